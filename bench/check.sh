#!/usr/bin/env bash
# shellcheck disable=SC2086,SC2206  # lists of names are split into words on purpose
# SPDX-License-Identifier: Apache-2.0
# The quick token check, for CI: builds kvo_tokensum and every peer scanner,
# and checks that each peer makes kvo's tokens (count and checksum over kind,
# range and text), and that kvo's token list and its compact token table
# agree with each other, automatically, on one thread and in small chunks
# (kvo_tokensum's setups), on small corpora of every variant and seed 1 and 2
# and on a few hundred small files of edge cases (gen_edge_cases.py). Exits 1
# on the first difference, printing every program's line for that file.
#
#   bash bench/check.sh            (CHECK_MB sets the corpus size, default 1)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

bench_need cmake ninja g++ make python3 flex re2c
bench_build kvo_tokensum
bench_build_peers $ALL_PEERS

files=0
for seed in 1 2; do
    dir=$(bench_corpora "${CHECK_MB:-1}" "$seed" code dense idents)
    for v in code dense idents; do
        line=$(bench_check "$dir/$v/source.kvo" $ALL_PEERS) || exit 1
        echo "$v seed $seed: $line"
        files=$((files + 1))
    done
done

edge="$WORKDIR/edge-cases"
rm -rf "$edge"
python3 bench/gen_edge_cases.py "$edge"
# One kvo_tokensum call for all files; then each peer on each file.
kvo_lines=$("$BUILD_DIR/bench/kvo_tokensum" "$edge"/*.kvo)
for p in $ALL_PEERS; do
    peer_lines=$(for f in "$edge"/*.kvo; do
        out=$("$PEER_DIR/$p" --sum "$f" 2>&1) || out="failed: $out"
        echo "$f default: $out"
    done)
    if [ "$peer_lines" != "$(grep ' default: ' <<<"$kvo_lines")" ]; then
        echo "!! $p differs from kvo on edge cases:" >&2
        diff <(grep ' default: ' <<<"$kvo_lines") <(echo "$peer_lines") | head -20 >&2
        exit 1
    fi
done
# Every other way of running kvo's tokenizer must agree with its default.
while IFS= read -r l; do
    f=${l%% *}
    [ "${l#*: }" = "$(grep -F "$f default: " <<<"$kvo_lines" | sed 's/^[^:]*: //')" ] ||
        { echo "!! kvo's setups differ on $f:" >&2; grep -F "$f " <<<"$kvo_lines" >&2; exit 1; }
done < <(grep -v ' default: ' <<<"$kvo_lines" || true)
edge_files=("$edge"/*.kvo)
n=${#edge_files[@]}
echo "edge cases: kvo and $ALL_PEERS agree on all $n files"
echo "ok: $ALL_PEERS make kvo's token list and table on $files corpora and $n edge-case files"

# The tree peer against kvo, byte for byte.
bash bench/check_trees.sh
