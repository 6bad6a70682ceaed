#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions and mispredicted branches of the whole program, counted by
# cachegrind (one run each, no cache simulation, its branch model on): kvo
# on each scan path this CPU has, and the compact peer, on INSTR_MB MiB
# corpora (default 16) of every variant, per byte of the source and per
# token. A machine's load does not change the counts, so they compare
# commits where wall times cannot. The branch model is cachegrind's own
# (a table of two-bit counters), not the CPU's: its figures compare builds,
# not machines.
#
#   bash bench/instructions.sh
#
# kvo is built with the test seams (in build-instr/), so that
# KVO_TEST_SCAN_PATH can name the path; a path the CPU lacks is left out.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

bench_need cmake ninja g++ make python3 re2c valgrind
instr_build=$(bench_build_instr)
bench_build_peers re2c_compact
size=${INSTR_MB:-16}
dir=$(bench_corpora "$size" 1 code dense idents)
bytes=$((size << 20))

# count COMMAND...: the instructions and the mispredicted branches
# (conditional and indirect) cachegrind counts for COMMAND, run in the
# corpus folder, as two numbers.
count() {
    valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes --cachegrind-out-file=/dev/null \
        "$@" 2>&1 >/dev/null | python3 -c '
import re, sys
text = sys.stdin.read().replace(",", "")
refs = re.search(r"I\s+refs:\s+(\d+)", text).group(1)
mis = re.search(r"Mispredicts:\s+(\d+)", text)
print(refs, mis.group(1))'
}

paths=(rules)
grep -qw avx2 /proc/cpuinfo && grep -qw bmi1 /proc/cpuinfo && paths+=(avx2)
programs=()
for p in "${paths[@]}"; do programs+=("kvo $p"); done
programs+=(peer)
printf '%-8s %10s' corpus tokens
for p in "${programs[@]}"; do printf ' | %-23s' "$p"; done
printf '\n%-8s %10s' "" ""
for _ in "${programs[@]}"; do printf ' | %7s %7s %7s' ins/B ins/tok mis/tok; done
printf '\n'
for v in code dense idents; do
    file=$dir/$v/source.kvo
    tokens=$("$PEER_DIR/re2c_compact" --sum "$file" | sed -n 's/^\([0-9]*\) tokens.*/\1/p')
    printf '%-8s %10s' "$v" "$tokens"
    for p in "${programs[@]}"; do
        if [ "$p" = peer ]; then
            read -r n m < <(cd "$dir/$v" && count "$PEER_DIR/re2c_compact" source.kvo)
        else
            read -r n m < <(cd "$dir/$v" && KVO_TEST_SCAN_PATH=${p#kvo } count "$instr_build/kvo")
        fi
        printf ' | %s' "$(python3 -c "print(f'{$n / $bytes:7.2f} {$n / $tokens:7.1f} {$m / $tokens:7.3f}')")"
    done
    printf '\n'
done
echo "(whole program, cachegrind: instructions a byte and a token, mispredicted branches a token)"
