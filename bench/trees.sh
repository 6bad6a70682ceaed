# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# Shared by the tree scripts (sourced, from the project root): the tree
# inputs of bench/gen_trees.py, made or reused.

TREE_KINDS="sum mix prefix postfix flat"

# bench_trees SIZE_MB KIND...: makes (or reuses) DIR/KIND/source.kvo; prints DIR.
bench_trees() {
    local size=$1 k
    shift
    local dir="$WORKDIR/trees/${size}mb"
    local stamp
    stamp="$(md5sum <bench/gen_trees.py | cut -c1-12) $size"
    for k in "$@"; do
        if [ -f "$dir/$k/source.kvo" ] && [ "$(cat "$dir/$k/.stamp" 2>/dev/null)" = "$stamp $k" ]; then
            continue
        fi
        python3 bench/gen_trees.py "$dir" "$size" "$k" >&2
        echo "$stamp $k" >"$dir/$k/.stamp"
    done
    echo "$dir"
}
