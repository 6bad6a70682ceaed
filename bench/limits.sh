#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kvo at its size limit: the largest source it takes, 2,147,483,647 bytes of
# ";" (one token per byte, the most tokens a source can hold), must run to
# exit 0 within a peak RSS of 19 GiB; and a 1 GiB `code` corpus must print
# its first expression's tree, the one a file of that first line alone
# prints. Makes both sources (or reuses them), runs kvo once on each under
# /usr/bin/time, and reports wall time, CPU time and peak RSS. Exits 1 when
# a run misses.
#
#   bash bench/limits.sh
#
# Knobs, from the environment [default]:
#   SEMI_BYTES     size of the ";" source             [2147483647]
#   CODE_MB        size of the code corpus, MiB       [1024]
#   RSS_LIMIT_GIB  the peak RSS allowed on the ";" source   [19]
#   WORKDIR, JOBS as for run.sh. The sources stay in WORKDIR/limits/ and in
#   WORKDIR/corpora/ (3 GiB at full size) for the next run.
#   MEMORY_CHECK=0 runs even when the memory available looks short
# Small sizes (SEMI_BYTES=16777216 CODE_MB=16) make a quick dry run. Before
# each run it checks that the machine has the memory that the size calls for
# (the RSS limit scaled to the size) and stops if not.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

SEMI_BYTES=${SEMI_BYTES:-2147483647}
CODE_MB=${CODE_MB:-1024}
RSS_LIMIT_GIB=${RSS_LIMIT_GIB:-19}
[[ $SEMI_BYTES =~ ^[0-9]+$ && $CODE_MB =~ ^[0-9]+$ && $RSS_LIMIT_GIB =~ ^[0-9]+$ ]] ||
    { echo "SEMI_BYTES, CODE_MB and RSS_LIMIT_GIB are whole numbers" >&2; exit 2; }

bench_need cmake ninja g++ python3 /usr/bin/time
bench_build kvo
kvo="$BUILD_DIR/kvo-limits"
cp "$BUILD_DIR/kvo" "$kvo"
echo "kvo: $(bench_commit); nproc $(nproc);" \
    "$(awk '/MemTotal/{printf "%.1f GiB RAM", $2/1048576}' /proc/meminfo); kernel $(uname -r)"

GIB=$((1024 * 1024 * 1024))
# memory_for BYTES: stops unless the memory available now holds the RSS
# limit's share for a source of BYTES bytes.
memory_for() {
    local need_kib available_kib
    need_kib=$(awk -v b="$1" -v l="$RSS_LIMIT_GIB" 'BEGIN{printf "%d", l * 1048576 * b / 2147483647}')
    available_kib=$(awk '/MemAvailable/{print $2}' /proc/meminfo)
    if [ "$available_kib" -lt "$need_kib" ] && [ "${MEMORY_CHECK:-1}" != 0 ]; then
        echo "!! $((available_kib / 1024)) MiB available, and a source of $1 bytes may need" \
            "$((need_kib / 1024)) MiB: not run (MEMORY_CHECK=0 runs it all the same)" >&2
        exit 1
    fi
}

# run_kvo DIR OUT: kvo in DIR under /usr/bin/time, its output in OUT; sets
# RC, WALL, CPU and RSS_KIB.
run_kvo() {
    local tf
    tf=$(mktemp)
    (cd "$1" && /usr/bin/time -f '%e %U %S %M %x' -o "$tf" "$kvo" >"$2" 2>"$2.stderr") || true
    local user sys
    read -r WALL user sys RSS_KIB RC < <(tail -1 "$tf")
    CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.1f", u + s}')
    rm -f "$tf"
}

# describe BYTES FULL: time and memory of the last run_kvo, on BYTES bytes;
# on fewer than FULL, the RSS that FULL would take at the same rate too.
describe() {
    awk -v w="$WALL" -v c="$CPU" -v r="$RSS_KIB" -v b="$1" -v f="$2" -v rc="$RC" 'BEGIN{
        printf "exit %s, %.1f s wall, %s s CPU, peak RSS %.2f GiB (%.2f bytes a source byte",
            rc, w, c, r / 1048576, r * 1024 / b
        if (b < f) printf "; %.1f GiB at %d bytes", r * 1024 / b * f / 2^30, f
        printf ")" }'
}

status=0
dir="$WORKDIR/limits/semicolons-$SEMI_BYTES"
file="$dir/source.kvo"
if [ "$(stat -c %s "$file" 2>/dev/null || echo none)" != "$SEMI_BYTES" ]; then
    mkdir -p "$dir"
    echo "== writing $SEMI_BYTES bytes of ';' to ${file#"$(pwd)"/}" >&2
    head -c "$SEMI_BYTES" /dev/zero | tr '\0' ';' >"$file.part"
    mv "$file.part" "$file"
fi
echo "== $SEMI_BYTES bytes of \";\", one token per byte"
memory_for "$SEMI_BYTES"
run_kvo "$dir" "$dir/out"
line=$(describe "$SEMI_BYTES" 2147483647)
if [ "$RC" = 0 ] && [ "$RSS_KIB" -le $((RSS_LIMIT_GIB * GIB / 1024)) ]; then
    echo "$line; limit $RSS_LIMIT_GIB GiB: ok"
else
    echo "$line; limit $RSS_LIMIT_GIB GiB: MISSED"
    head -3 "$dir/out.stderr"
    status=1
fi

corpus=$(bench_corpora "$CODE_MB" 1 code)/code
bytes=$(stat -c %s "$corpus/source.kvo")
first="$WORKDIR/limits/first-line"
mkdir -p "$first"
head -1 "$corpus/source.kvo" >"$first/source.kvo"
echo "== code corpus, $bytes bytes; its first expression: $(cat "$first/source.kvo")"
memory_for "$bytes"
run_kvo "$first" "$first/out"
run_kvo "$corpus" "$corpus/out"
line=$(describe "$bytes" "$GIB")
if [ "$RC" = 0 ] && [ -s "$first/out" ] && cmp -s "$first/out" "$corpus/out"; then
    echo "$line; printed the tree of its first line ($(wc -l <"$first/out") lines): ok"
else
    echo "$line; the printout is not the tree of its first line: MISSED"
    head -3 "$corpus/out.stderr"
    status=1
fi
exit "$status"
