#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer target with clang++ into the build directory $1
# (default build-fuzz) and fuzzes the front end for FUZZ_SECONDS (default 60)
# from the seed corpus, with FUZZ_JOBS workers (default 1; e.g. $(nproc)),
# on inputs of up to 64 KiB. Exits non-zero on any crash, leak, timeout,
# memory blow-up or sanitizer report; the input that caused it is kept as
# $1/fuzz-artifacts/crash-* (or leak-*, timeout-*, oom-*).
#
# FUZZ_TARGET picks the target: kvo_fuzz (default), the whole front end,
# kvo_fuzz_parallel, the parallel scan against the scan on one thread, or
# kvo_fuzz_paths, every scan path the CPU runs against the lexical rules.
# FUZZ_SANITIZERS picks the sanitizers (default address,undefined; "thread"
# for the races of the parallel scan, in a build directory of its own).
#
# FUZZ_VALUE_PROFILE=1 adds comparison operands to the coverage signal: it
# finds some comparisons sooner, at about half the executions per second.
# The dictionary already holds every word of the language's tables.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
value_profile=${FUZZ_VALUE_PROFILE:-0}
target=${FUZZ_TARGET:-kvo_fuzz}
sanitizers=${FUZZ_SANITIZERS:-address,undefined}

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DKVO_BUILD_FUZZ=ON \
    -DKVO_BUILD_TESTS=OFF \
    -DKVO_WERROR=ON \
    -DKVO_FUZZ_SANITIZERS="$sanitizers"
cmake --build "$build" --target "$target"

# New inputs go to a scratch copy so that a run leaves the seeds untouched.
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp fuzz/corpus/* "$work/corpus/"
artifacts="$(pwd)/$build/fuzz-artifacts"
mkdir -p "$artifacts"
log="$(pwd)/$build/fuzz.log"
rm -f "$build"/fuzz-*.log
parallel=()
if [ "$jobs" -gt 1 ]; then
    parallel=(-jobs="$jobs" -workers="$jobs")
fi

# The deep seeds take thousands of times longer per run than the short ones;
# weighing each input's energy by its run time keeps them from crowding out
# the rest. The library keeps its stacks on the heap for deep inputs, so
# the fuzzer's thread needs nothing beyond the default.
status=0
(
    cd "$work"
    ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    TSAN_OPTIONS="halt_on_error=1:suppressions=$OLDPWD/fuzz/tsan.supp:${TSAN_OPTIONS:-}" \
        "$OLDPWD/$build/fuzz/$target" corpus \
        -dict="$OLDPWD/fuzz/kvo.dict" \
        -max_len=65536 \
        -timeout=30 \
        -rss_limit_mb=4096 \
        -max_total_time="$seconds" \
        -use_value_profile="$value_profile" \
        -entropic_scale_per_exec_time=1 \
        -print_final_stats=1 \
        -artifact_prefix="$artifacts/" \
        "${parallel[@]}"
) >"$log" 2>&1 || status=$?
# With several workers each also writes a log of its own, which the main
# process copies into its own when the worker ends; they are kept for a look.
for worker in "$work"/fuzz-*.log; do
    [ -e "$worker" ] && cp "$worker" "$build/"
done
logs=("$log")

# A report that did not stop the run still counts as a finding.
if [ "$status" -eq 0 ] && cat "${logs[@]}" 2>/dev/null |
    grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer|runtime error:|kvo_fuzz: |ERROR: libFuzzer'; then
    status=1
fi
if [ "$status" -ne 0 ]; then
    cat "${logs[@]}" 2>/dev/null | tail -200
    echo "fuzz: finding (exit status $status); inputs in $artifacts:" >&2
    ls -l "$artifacts" >&2
    exit "$status"
fi
cat "${logs[@]}" 2>/dev/null | grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' || true
cat "${logs[@]}" 2>/dev/null | awk '/^stat::number_of_executed_units:/ { runs += $2; workers += 1 }
    END { printf "fuzz: %d runs by %d worker(s) in %s s\n", runs, workers, "'"$seconds"'" }'
