#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tree check: builds kvo and the tree peer, and checks that the peer
# prints kvo's syntax tree byte for byte on every tree input of
# bench/gen_trees.py (the flat chain excepted: its 20 GB printout is
# compared by its checksum only in run_trees.sh), of CHECK_TREE_MB MiB
# (default 1). Exits 1 on the first difference.
#
#   bash bench/check_trees.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
# shellcheck source=bench/trees.sh
source bench/trees.sh

bench_need cmake ninja g++ make python3
bench_build kvo
bench_build_peers tree_peer

dir=$(bench_trees "${CHECK_TREE_MB:-1}" sum mix prefix postfix)
for k in sum mix prefix postfix; do
    (cd "$dir/$k" && cmp <("$BUILD_DIR/kvo") <("$PEER_DIR/tree_peer" source.kvo)) ||
        { echo "!! tree_peer's printout differs from kvo's on $k" >&2; exit 1; }
    echo "$k: tree_peer prints kvo's tree ($(wc -c <"$dir/$k/source.kvo") bytes of source)"
done
