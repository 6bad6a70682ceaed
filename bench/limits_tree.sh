#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kvo on one huge tree: "-" and a balanced sum of TREE_MB MiB (default 1024,
# 2^28 additions, 537 million nodes) must run to exit 0 within a peak RSS of
# RSS_LIMIT_GIB (default 12). Makes the source (or reuses it), runs kvo once
# under /usr/bin/time with its printout (some 64 GB) to /dev/null, and
# reports wall time, CPU time, peak RSS and the bytes of RSS per node and per
# source byte. Exits 1 when the run misses.
#
#   bash bench/limits_tree.sh          (TREE_MB=64 makes a quick dry run)
#
# MEMORY_CHECK=0 runs even when the memory available looks short; WORKDIR
# and JOBS as for run.sh.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
# shellcheck source=bench/trees.sh
source bench/trees.sh

TREE_MB=${TREE_MB:-1024}
RSS_LIMIT_GIB=${RSS_LIMIT_GIB:-12}
bench_need cmake ninja g++ python3 bc /usr/bin/time
bench_build kvo

available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
needed_kib=$((RSS_LIMIT_GIB * 1024 * 1024 * TREE_MB / 1024 + 2 * 1024 * 1024))
if [ "${MEMORY_CHECK:-1}" = 1 ] && [ "$available_kib" -lt "$needed_kib" ]; then
    echo "limits_tree: $((available_kib / 1024)) MiB available, $((needed_kib / 1024)) MiB wanted" >&2
    exit 1
fi

dir=$(bench_trees "$TREE_MB" sum)
commit=$(bench_commit)
cd "$dir/sum"
bytes=$(stat -c %s source.kvo)
# "-" and 2^(d+1) - 1 nodes of the sum, in 2^(d+2) - 2 bytes.
nodes=$(((bytes + 2) / 2))
log=$(mktemp)
status=0
/usr/bin/time -f '%e %U %S %M' -o "$log" "$BUILD_DIR/kvo" >/dev/null || status=$?
read -r wall user sys rss_kib <"$log"
rm -f "$log"
echo "commit $commit; $(nproc) CPUs; $(uptime)"
echo "balanced sum of $bytes bytes, $nodes nodes: exit $status, ${wall} s wall," \
    "${user} s user, ${sys} s system, peak RSS $((rss_kib / 1024)) MiB"
echo "RSS per node: $(echo "$rss_kib * 1024 / $nodes" | bc -l | cut -c1-5) bytes;" \
    "per source byte: $(echo "$rss_kib * 1024 / $bytes" | bc -l | cut -c1-5) bytes"
[ "$status" -eq 0 ] && [ "$rss_kib" -le $((RSS_LIMIT_GIB * 1024 * 1024)) ]
