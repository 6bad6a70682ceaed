#!/usr/bin/env bash
# shellcheck disable=SC2086,SC2206  # lists of names are split into words on purpose
# SPDX-License-Identifier: Apache-2.0
# Times kvo beside the peer scanners of bench/peers, with nothing from
# outside the repository but Debian packages.
#
#   bench/run.sh [SIZE_MB]            whole program on SIZE_MB MiB corpora (default 128)
#   bench/run.sh --micro [ARGS...]    the Google Benchmark binary on MICRO_MB MiB
#                                     corpora (default 4); ARGS go to it
#
# It builds kvo and kvo_tokensum in build-bench/ (nothing else: not the
# Google Benchmark binary, which only --micro needs) and the peers in
# build-bench/peers/ (flex, flex_full, re2c; re2c_tuned: a counting pass, the
# list reserved to the exact count, no teardown at exit; and re2c_compact,
# the one to beat: 8-byte rows, every word its own rule, no teardown), makes or
# reuses the corpora with bench/gen_corpus.py (the one generator, also of the
# micro benchmarks), checks on every corpus that every peer makes kvo's
# tokens, and kvo's list and table the same (count and checksum over kind,
# range and text; it stops if not), then
# runs every program in the corpus folder (kvo reads ./source.kvo, a peer is
# given source.kvo) under hyperfine and once more under /usr/bin/time for the
# peak RSS, and prints per corpus: median wall time, spread, user and system
# CPU, MiB/s, Mtok/s, peak RSS and the ratio kvo median / program median.
#
# Knobs, from the environment [default]:
#   VARIANTS  corpus variants                      [code dense idents]
#   SEED      generator seed                       [1]
#   RUNS      hyperfine runs a round               [5 up to 32 MiB, else 3]
#   WARMUP    hyperfine warm-up runs               [1]
#   ROUNDS    rounds; each times every program once more, in turn, so that
#             slow drifts of the machine hit all alike   [1]
#   PROGRAMS  the peers timed beside kvo           [flex flex_full re2c re2c_tuned re2c_compact]
#   WORKDIR   corpora and results                  [build-bench/work]
#   PIN       CPUs for every program, as `taskset -c PIN` (e.g. PIN=0,1)  [none]
#   THP=1     every program with GLIBC_TUNABLES=glibc.malloc.hugetlb=1
#   JOBS      build jobs                           [8]
# Missing tools (cmake ninja-build g++ make python3 flex re2c hyperfine time,
# and for --micro libbenchmark-dev) are installed with apt-get when running
# as root; otherwise it says what to install. git is not needed: without it
# the commit is reported as "unknown".
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

if [ "${1:-}" = --micro ]; then
    shift
    bench_need cmake ninja g++ python3
    bench_need_packages libbenchmark-dev
    bench_build_micro
    dir=$(bench_corpora "${MICRO_MB:-4}" "${SEED:-1}" ${VARIANTS:-code dense idents})
    exec "$BUILD_DIR/bench/kvo_bench" --corpus_dir="$dir" "$@"
fi

SIZE_MB=${1:-128}
if [ $# -gt 1 ] || ! [[ $SIZE_MB =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    echo "usage: $0 [SIZE_MB] | --micro [ARGS...]" >&2
    exit 2
fi
VARIANTS=${VARIANTS:-code dense idents}
SEED=${SEED:-1}
if [ -z "${RUNS:-}" ]; then
    if awk "BEGIN{exit !($SIZE_MB <= 32)}"; then RUNS=5; else RUNS=3; fi
fi
WARMUP=${WARMUP:-1}
ROUNDS=${ROUNDS:-1}
PROGRAMS=${PROGRAMS:-$ALL_PEERS}
for p in $PROGRAMS; do
    [[ " $ALL_PEERS " == *" $p "* ]] || { echo "unknown program '$p' (known: $ALL_PEERS)" >&2; exit 2; }
done

tools=(cmake ninja g++ make python3 flex re2c hyperfine /usr/bin/time)
[ -n "${PIN:-}" ] && tools+=(taskset)
bench_need "${tools[@]}"
bench_build kvo kvo_tokensum
# A copy that no build touches, so one binary is timed from start to end even
# when build-bench is rebuilt meanwhile.
cp "$BUILD_DIR/kvo" "$BUILD_DIR/kvo-timed"
bench_build_peers $PROGRAMS

PREFIX=()
[ "${THP:-0}" = 1 ] && PREFIX=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
[ -n "${PIN:-}" ] && PREFIX+=(taskset -c "$PIN")
ROOT=$(pwd)
RES="$WORKDIR/results-$(date +%Y%m%d-%H%M%S)-${SIZE_MB}mb"
mkdir -p "$RES"
MANIFEST="$RES/manifest.tsv"
: >"$MANIFEST"

echo "== machine"
echo "nproc $(nproc); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //');" \
    "$(awk '/MemTotal/{printf "%.1f GiB RAM", $2/1048576}' /proc/meminfo); kernel $(uname -r)"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kvo: $(bench_commit); $(${CXX:-g++} --version | head -1), RelWithDebInfo (library -O3)"
make -s -C bench/peers flags
echo "runs: warm-up $WARMUP, $RUNS runs x $ROUNDS round(s); PIN=${PIN:-none}" \
    "(nproc there: $("${PREFIX[@]}" nproc)); THP=${THP:-0}; results in ${RES#"$ROOT"/}"

CORPORA=$(bench_corpora "$SIZE_MB" "$SEED" $VARIANTS)

# The command hyperfine runs (-N: split into words, no shell).
command_of() {
    local pre=""
    [ ${#PREFIX[@]} -gt 0 ] && pre="${PREFIX[*]} "
    if [ "$1" = kvo ]; then echo "${pre}$BUILD_DIR/kvo-timed"; else echo "${pre}$PEER_DIR/$1 source.kvo"; fi
}

c=$(command_of kvo)
echo "each program runs in the corpus folder as, e.g.: ${c//"$ROOT"\//}"

for variant in $VARIANTS; do
    dir="$CORPORA/$variant"
    # The check also warms the page cache.
    line=$(bench_check "$dir/source.kvo" $PROGRAMS) || exit 1
    echo "check $variant: kvo and ${PROGRAMS// /, } all make $line"
    tokens=${line%% tokens*}
    bytes=$(stat -c %s "$dir/source.kvo")

    names=($PROGRAMS kvo)
    declare -A JSONS=()
    for ((r = 1; r <= ROUNDS; r++)); do
        for n in "${names[@]}"; do
            j="$RES/$variant-$n-r$r.json"
            if ! (cd "$dir" && hyperfine -N --style basic --output=null --warmup "$WARMUP" \
                --runs "$RUNS" --export-json "$j" -n "$n" "$(command_of "$n")" >>"$RES/hyperfine.log" 2>&1); then
                echo "!! $variant $n: hyperfine failed (non-zero exit?), see $RES/hyperfine.log" >&2
                continue
            fi
            JSONS[$n]="${JSONS[$n]:-}${JSONS[$n]:+,}$j"
        done
    done
    for n in "${names[@]}"; do
        tf="$RES/$variant-$n.time"
        read -ra cmd <<<"$(command_of "$n")"
        (cd "$dir" && /usr/bin/time -f '%M %e %U %S %x' -o "$tf" "${cmd[@]}" >/dev/null 2>"$RES/$variant-$n.stderr") || true
        read -r rss _ _ _ rc < <(tail -1 "$tf")
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$variant" "$n" "$bytes" "$tokens" "$rss" "$rc" "${JSONS[$n]:-}" >>"$MANIFEST"
    done
    unset JSONS
done

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/summarize.py "$MANIFEST" | tee "$RES/summary.txt"
