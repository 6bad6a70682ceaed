#!/usr/bin/env bash
# shellcheck disable=SC2086,SC2206  # lists of names are split into words on purpose
# SPDX-License-Identifier: Apache-2.0
# How the whole run scales with cores: times kvo and the peer scanners on
# one corpus under `taskset -c 0-(N-1)` for N = 1, 2, 4, 8 and all cores,
# and draws the median wall time against N with gnuplot.
#
#   bench/scale.sh [SIZE_MB]          (default 128)
#   bench/scale.sh --redraw DIR       draws DIR's results again, after a
#                                     change to the picture (no timing)
#
# It builds what run.sh builds, makes or reuses the corpus with
# bench/gen_corpus.py, checks that every peer makes kvo's token list on it,
# then times each program at each core count with hyperfine and writes, in
# WORKDIR/scale-DATE-SIZEmb/: scale.tsv (cores, program, median, min and max
# wall seconds, MiB/s) and scale.png, which it also copies to OUT when set.
# A peer scans on one thread wherever it runs; its line shows what the
# cores do to the rest (the page faults of the memory it touches).
#
# Knobs, from the environment [default]:
#   VARIANT   corpus variant                      [code]
#   SEED      generator seed                      [1]
#   CORES     core counts                         [1 2 4 8 and nproc, up to nproc]
#   PROGRAMS  the peers timed beside kvo          [flex flex_full re2c re2c_tuned re2c_compact]
#   RUNS      hyperfine runs at each point        [5 up to 32 MiB, else 3]
#   WARMUP    hyperfine warm-up runs              [1]
#   OUT       a copy of the picture, e.g. docs/scaling.png   [none]
#   WORKDIR, JOBS as for run.sh
# Missing tools (those of run.sh, and gnuplot-nox) are installed with
# apt-get when running as root; otherwise it says what to install.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

# draw: scale.png from $RES/scale.tsv and $RES/plot.env, which holds the
# run's settings. One line a program, the spread of its runs as error bars;
# both axes on a log scale, so that equal ratios look alike wherever they are.
draw() {
    local VARIANT SIZE_MB RUNS all PROGRAMS counts commit bytes_a_token
    # shellcheck source=/dev/null
    source "$RES/plot.env"
    local png="$RES/scale.png" p key width sep=""
    {
        echo "set terminal pngcairo size 1000,560 font 'sans,11'"
        echo "set output '$png'"
        printf 'set title "kvo and the peer scanners: the whole run on the %s corpus, %s MiB (%s bytes a token)\\n' \
            "$VARIANT" "$SIZE_MB" "$bytes_a_token"
        printf 'median of %s runs, bars from the fastest to the slowest; kvo %s, %s cores in all" noenhanced\n' \
            "$RUNS" "$commit" "$all"
        echo "set xlabel 'cores: taskset -c 0-(N-1)'"
        echo "set ylabel 'wall time, seconds'"
        echo "set logscale xy 2"
        echo "set xtics (${counts// /,})"
        echo "set xrange [0.8:$((${counts##* } * 5 / 4 + 1))]"
        echo "set ytics (0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100)"
        echo "set format y '%g'"
        echo "set grid"
        echo "set key outside right center noenhanced"
        printf "set datafile separator '\\t'\n"
        printf 'plot '
        for p in kvo $PROGRAMS; do
            awk -F'\t' -v p="$p" '$2 == p' "$RES/scale.tsv" >"$RES/$p.dat"
            if [ "$p" = kvo ]; then key="kvo (a thread a core)" width=3; else key="$p (one thread)" width=1.5; fi
            printf "%s'%s' using 1:3:4:5 with yerrorlines lw %s title '%s'" "$sep" "$RES/$p.dat" "$width" "$key"
            sep=", "
        done
        echo
    } >"$RES/scale.gp"
    gnuplot "$RES/scale.gp"
    echo "picture: ${png#"$(pwd)"/}"
    if [ -n "${OUT:-}" ]; then
        cp "$png" "$OUT"
        echo "copied to $OUT"
    fi
}

if [ "${1:-}" = --redraw ]; then
    if [ $# -ne 2 ] || [ ! -f "$2/plot.env" ]; then
        echo "usage: $0 --redraw DIR (a folder of scale.sh's results)" >&2
        exit 2
    fi
    bench_need gnuplot
    RES=$(absolute "$2")
    draw
    exit 0
fi

SIZE_MB=${1:-128}
if [ $# -gt 1 ] || ! [[ $SIZE_MB =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    echo "usage: $0 [SIZE_MB]" >&2
    exit 2
fi
VARIANT=${VARIANT:-code}
SEED=${SEED:-1}
PROGRAMS=${PROGRAMS:-$ALL_PEERS}
for p in $PROGRAMS; do
    [[ " $ALL_PEERS " == *" $p "* ]] || { echo "unknown program '$p' (known: $ALL_PEERS)" >&2; exit 2; }
done
if [ -z "${RUNS:-}" ]; then
    if awk "BEGIN{exit !($SIZE_MB <= 32)}"; then RUNS=5; else RUNS=3; fi
fi
WARMUP=${WARMUP:-1}
all=$(nproc)
CORES=${CORES:-1 2 4 8 $all}
counts=()
for n in $CORES; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "CORES: '$n' is not a count" >&2; exit 2; }
    [ "$n" -le "$all" ] && [[ " ${counts[*]} " != *" $n "* ]] && counts+=("$n")
done
[ ${#counts[@]} -gt 0 ] || { echo "CORES: none of '$CORES' is at most $all" >&2; exit 2; }

bench_need cmake ninja g++ make python3 flex re2c hyperfine taskset gnuplot
bench_build kvo kvo_tokensum
cp "$BUILD_DIR/kvo" "$BUILD_DIR/kvo-timed"
bench_build_peers $PROGRAMS

RES="$WORKDIR/scale-$(date +%Y%m%d-%H%M%S)-${SIZE_MB}mb"
mkdir -p "$RES"
dir="$(bench_corpora "$SIZE_MB" "$SEED" "$VARIANT")/$VARIANT"
line=$(bench_check "$dir/source.kvo" $PROGRAMS) || exit 1
echo "check $VARIANT: kvo and ${PROGRAMS// /, } all make $line"
bytes=$(stat -c %s "$dir/source.kvo")
commit=$(bench_commit)
echo "kvo: $commit; nproc $all; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

TSV="$RES/scale.tsv"
printf 'cores\tprogram\tmedian_s\tmin_s\tmax_s\tmib_s\n' >"$TSV"
for n in "${counts[@]}"; do
    for p in kvo $PROGRAMS; do
        if [ "$p" = kvo ]; then cmd="$BUILD_DIR/kvo-timed"; else cmd="$PEER_DIR/$p source.kvo"; fi
        j="$RES/$p-$n.json"
        (cd "$dir" && hyperfine -N --style basic --output=null --warmup "$WARMUP" --runs "$RUNS" \
            --export-json "$j" -n "$p" "taskset -c 0-$((n - 1)) $cmd" >>"$RES/hyperfine.log" 2>&1) ||
            { echo "!! $p on $n cores: hyperfine failed, see $RES/hyperfine.log" >&2; exit 1; }
        python3 - "$j" "$n" "$p" "$bytes" >>"$TSV" <<'EOF'
import json, statistics, sys
path, cores, name, nbytes = sys.argv[1:]
times = json.load(open(path))["results"][0]["times"]
median = statistics.median(times)
print("%s\t%s\t%.4f\t%.4f\t%.4f\t%.1f" % (cores, name, median, min(times), max(times),
                                         int(nbytes) / 1048576 / median))
EOF
        tail -1 "$TSV" | awk -F'\t' '{printf "%3s cores  %-13s %8.3f s  %8.1f MiB/s\n", $1, $2, $3, $6}'
    done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
{
    echo "VARIANT=$VARIANT SIZE_MB=$SIZE_MB RUNS=$RUNS all=$all"
    echo "PROGRAMS='$PROGRAMS' counts='${counts[*]}' commit='$commit'"
    echo "bytes_a_token=$(awk -v b="$bytes" -v t="${line%% tokens*}" 'BEGIN{printf "%.2f", b / t}')"
} >"$RES/plot.env"
draw

