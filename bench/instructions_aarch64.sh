#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per byte of the whole program built for aarch64, on each of
# its scan paths (the rules, and the NEON block scan), counted under
# user-mode emulation, on INSTR_MB MiB corpora (default 16) of every
# variant: the emulator, run one instruction a block (-singlestep), logs
# each block it runs (-d exec,nochain), so the log's lines are the
# instructions run. The emulator's times say nothing; its counts do. Some
# minutes a corpus and path.
#
#   bash bench/instructions_aarch64.sh
#
# kvo is cross-compiled with the test seams in build-instr-aarch64/, as
# bench/instructions.sh builds it for this machine, so that
# KVO_TEST_SCAN_PATH can name the path.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

bench_need cmake ninja python3
bench_need_packages g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static
instr_build=$(absolute build-instr-aarch64)
cmake -S . -B "$instr_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_BUILD_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$instr_build" --parallel "${JOBS:-8}" --target kvo >/dev/null
size=${INSTR_MB:-16}
dir=$(bench_corpora "$size" 1 code dense idents)
bytes=$((size << 20))

# count: the instructions kvo runs in the current folder, on every thread.
count() {
    qemu-aarch64-static -L /usr/aarch64-linux-gnu -singlestep -d exec,nochain -D /dev/stdout \
        "$instr_build/kvo" | grep -c '^Trace'
}

empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
: >"$empty/source.kvo"
paths=(rules neon)
printf '%-8s' corpus
for p in "${paths[@]}"; do printf ' %12s' "kvo $p"; done
printf '\n'
for v in code dense idents; do
    printf '%-8s' "$v"
    for p in "${paths[@]}"; do
        n=$(cd "$dir/$v" && KVO_TEST_SCAN_PATH=$p count)
        printf ' %12s' "$(python3 -c "print(f'{$n / $bytes:.2f}')")"
    done
    printf '\n'
done
echo "(instructions per byte of the source, whole program, aarch64 under qemu-user)"
echo "an empty source, the start and the end alone: $(cd "$empty" && count) instructions"
