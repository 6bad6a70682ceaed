#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times how kvo takes its source in: a large file mapped and held under a
# read lease (what kvo does) against read into memory of its own, twice over
# to show one version (what kvo does where it cannot hold the file: here, as
# for any file another descriptor has open for writing, kvo's own inherited
# one). Whole runs of the bench build on the corpora of bench/gen_corpus.py,
# alternating, on one core and on all.
#
#   bench/source_in.sh [SIZE_MB]   (default 128)
#
# Knobs: VARIANTS [code dense idents], RUNS [7], PIN_ONE (the one core) [0],
# SEED [1], WORKDIR, JOBS, as for bench/run.sh.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

SIZE_MB=${1:-128}
VARIANTS=${VARIANTS:-code dense idents}
RUNS=${RUNS:-7}
PIN_ONE=${PIN_ONE:-0}
bench_need cmake ninja g++ python3 hyperfine taskset
bench_build kvo
cp "$BUILD_DIR/kvo" "$BUILD_DIR/kvo-source-in"
KVO="$BUILD_DIR/kvo-source-in"
CORPORA=$(bench_corpora "$SIZE_MB" "${SEED:-1}" $VARIANTS)
RES=$(mktemp -d)
trap 'rm -rf "$RES"' EXIT

echo "kvo: $(bench_commit); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-10s %-7s %9s %8s %8s\n' corpus cores source "median s" "user s" "sys s"
echo "(user and sys: means of the runs)"
for variant in $VARIANTS; do
    dir="$CORPORA/$variant"
    cat "$dir/source.kvo" >/dev/null
    for cores in one all; do
        pin=""
        [ "$cores" = one ] && pin="taskset -c $PIN_ONE "
        (cd "$dir" && hyperfine --style none --output=null --warmup 1 --runs "$RUNS" \
            --export-json "$RES/$variant-$cores.json" \
            -n mapped "${pin}$KVO" \
            -n read "bash -c \"exec 3>>source.kvo; exec ${pin}$KVO\"" >/dev/null 2>&1)
        python3 - "$RES/$variant-$cores.json" "$variant" "$cores" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print(f"{sys.argv[2]:<7} {sys.argv[3]:<10} {r['command']:<7} {statistics.median(r['times']):9.3f}"
          f" {r['user']:8.3f} {r['system']:8.3f}")
PY
    done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
