#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per byte of the whole program, counted by cachegrind (one run
# each, no cache simulation): kvo on each scan path this CPU has, and the
# compact peer, on INSTR_MB MiB corpora (default 16) of every variant. A
# machine's load does not change the counts, so they compare commits where
# wall times cannot.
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
instr_build=$(absolute build-instr)
cmake -S . -B "$instr_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DKVO_BUILD_TESTS=ON >/dev/null
cmake --build "$instr_build" --parallel "${JOBS:-8}" --target kvo >/dev/null
bench_build_peers re2c_compact
size=${INSTR_MB:-16}
dir=$(bench_corpora "$size" 1 code dense idents)
bytes=$((size << 20))

# count COMMAND...: the instructions cachegrind counts for COMMAND, run in
# the corpus folder.
count() {
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*I *refs: *//p' | tr -d ,
}

paths=(rules)
grep -qw avx2 /proc/cpuinfo && grep -qw bmi1 /proc/cpuinfo && paths+=(avx2)
printf '%-8s' corpus
for p in "${paths[@]}"; do printf ' %12s' "kvo $p"; done
printf ' %12s\n' peer
for v in code dense idents; do
    printf '%-8s' "$v"
    for p in "${paths[@]}"; do
        n=$(cd "$dir/$v" && KVO_TEST_SCAN_PATH=$p count "$instr_build/kvo")
        printf ' %12s' "$(python3 -c "print(f'{$n / $bytes:.2f}')")"
    done
    n=$(cd "$dir/$v" && count "$PEER_DIR/re2c_compact" source.kvo)
    printf ' %12s\n' "$(python3 -c "print(f'{$n / $bytes:.2f}')")"
done
echo "(instructions per byte of the source, whole program, cachegrind)"
