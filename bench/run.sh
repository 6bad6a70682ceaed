#!/usr/bin/env bash
# Builds kvo optimised in build-bench/ and times it beside the tokenizer peers.
#
#   bench/run.sh [SIZE_MB]            whole program on SIZE_MB MiB corpora (default 128)
#   bench/run.sh --micro [ARGS...]    the Google Benchmark binary; ARGS go to it
#
# The timing run is ../shared/bench/run.sh (relative to the project root; set
# KVO_PEERS to use another copy). It prints, per corpus variant, median wall
# time, MiB/s and peak RSS of the peers and of kvo, and kvo's ratio to each.
# Its knobs pass through the environment: VARIANTS, RUNS, ROUNDS, WARMUP,
# PROGRAMS, SEED, WORKDIR, THP, PIN (see the head of that script).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=build-bench
PEERS=${KVO_PEERS:-../shared/bench}

# g++ unless CXX says otherwise: the peers are built with g++ -O2, and the
# "bench" preset names g++ too, so either may configure this directory first.
configure() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="${CXX:-g++}" -DKVO_BUILD_BENCHMARKS=ON >/dev/null
}

if [ "${1:-}" = --micro ]; then
    shift
    configure
    cmake --build "$BUILD_DIR" --target kvo_bench
    exec "$BUILD_DIR/bench/kvo_bench" "$@"
fi

SIZE_MB=${1:-128}
[ $# -le 1 ] || { echo "usage: $0 [SIZE_MB] | --micro [ARGS...]" >&2; exit 2; }
[ -x "$PEERS/run.sh" ] || { echo "no peer bench at $PEERS/run.sh (set KVO_PEERS)" >&2; exit 2; }
configure
cmake --build "$BUILD_DIR" --target kvo
# A copy that no build touches, so one binary is timed from start to end even
# when build-bench is rebuilt meanwhile.
cp "$BUILD_DIR/kvo" "$BUILD_DIR/kvo-timed"
echo "kvo: $(git rev-parse --short HEAD 2>/dev/null || echo '?')$(git diff --quiet HEAD -- src 2>/dev/null || echo ' with uncommitted changes in src/')"
exec "$PEERS/run.sh" "$SIZE_MB" "$BUILD_DIR/kvo-timed"
