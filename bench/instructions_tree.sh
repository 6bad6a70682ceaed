#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions a node of the parse and of the printout of a huge first
# expression, counted by callgrind (one run each, on one core, so the
# printout is the one of one thread): the share of parseTree and of
# SyntaxTree::write, inclusive, over the tree's nodes (its printout's
# lines), on the tree inputs of bench/gen_trees.py of SIZE_MB MiB (default
# 4, a sixteenth of the tree benchmark's). A machine's load does not change
# the counts.
#
#   bash bench/instructions_tree.sh [SIZE_MB]
#
# kvo is built in build-instr/ as bench/instructions.sh builds it.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
# shellcheck source=bench/trees.sh
source bench/trees.sh

bench_need cmake ninja g++ python3 valgrind callgrind_annotate taskset
instr_build=$(bench_build_instr)
size=${1:-4}
read -r -a kinds <<<"${KINDS:-sum mix}"
dir=$(bench_trees "$size" "${kinds[@]}")
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# share FUNCTION: the inclusive instructions callgrind gave FUNCTION.
share() {
    callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null | python3 -c '
import sys
name = sys.argv[1]
found = [l.split()[0] for l in sys.stdin if name in l and l.rstrip().endswith("]")]
print(found[0].replace(",", ""))' "$1"
}

printf '%-8s %10s %12s %12s\n' input nodes "parse/node" "print/node"
for k in "${kinds[@]}"; do
    cd "$dir/$k"
    nodes=$("$instr_build/kvo" | wc -l)
    taskset -c "${CORE:-0}" valgrind --tool=callgrind --callgrind-out-file="$out" \
        "$instr_build/kvo" >/dev/null 2>&1
    parse=$(share 'kvo::parseTree(kvo::TokenTable const&) [')
    print=$(share 'kvo::SyntaxTree::write(int, kvo::TokenTable const&, kvo::WorkThreads&) const [')
    printf '%-8s %10s %12.1f %12.1f\n' "$k" "$nodes" "$(bc -l <<<"$parse / $nodes")" \
        "$(bc -l <<<"$print / $nodes")"
    cd - >/dev/null
done
