#!/usr/bin/env bash
# Builds the libFuzzer target with clang++ into the build directory $1
# (default build-fuzz) and fuzzes the front end for FUZZ_SECONDS (default 60)
# from the seed corpus. Exits non-zero on any crash, leak, timeout, memory
# blow-up or sanitizer report; the input that caused it is kept as
# $1/fuzz-artifacts/crash-* (or leak-*, timeout-*, oom-*).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DKVO_BUILD_FUZZ=ON \
    -DKVO_BUILD_TESTS=OFF \
    -DKVO_WERROR=ON
cmake --build "$build" --target kvo_fuzz

# New inputs go to a scratch copy so that a run leaves the seeds untouched.
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp fuzz/corpus/* "$work/corpus/"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
log="$build/fuzz.log"

# The parser recurses once per nesting level; at -max_len=4096 that needs a
# few MiB under the sanitizers, so leave room where the limit allows it.
stack=$(ulimit -s)
if [ "$stack" != unlimited ] && [ "$stack" -lt 65536 ]; then
    ulimit -s 65536 2>/dev/null || true
fi

status=0
ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:${ASAN_OPTIONS:-}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    "$build/fuzz/kvo_fuzz" "$work/corpus" \
    -dict=fuzz/kvo.dict \
    -max_len=4096 \
    -timeout=10 \
    -rss_limit_mb=4096 \
    -max_total_time="$seconds" \
    -use_value_profile=1 \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/" \
    >"$log" 2>&1 || status=$?

# A report that did not stop the run still counts as a finding.
if [ "$status" -eq 0 ] && grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|kvo_fuzz: ' "$log"; then
    status=1
fi
if [ "$status" -ne 0 ]; then
    cat "$log"
    echo "fuzz: finding (exit status $status); inputs in $artifacts:" >&2
    ls -l "$artifacts" >&2
    exit "$status"
fi
grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' "$log"
