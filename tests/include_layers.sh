#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Reads every `#include "..."` line under src/ and checks the layout's one
# rule of direction: the stages stand in the order
#     driver -> parse -> lex -> source -> base
# and a file includes only files of its own stage or of one further down.
# It also checks that no public header (one at the top of a stage's folder)
# includes an internal one (in a detail/ folder), since only the public ones
# are installed, and that the includes make no circle, a header and the
# source file of its name taken as one.
#
#   tests/include_layers.sh [SOURCE_DIR]          check; exit 1 on a fault
#   tests/include_layers.sh --draw [SOURCE_DIR]   the stages and the number
#                                                 of includes between them
#   tests/include_layers.sh --dot [SOURCE_DIR]    every file's includes, for
#                                                 Graphviz's dot
set -euo pipefail

mode=check
case "${1:-}" in
--draw | --dot)
    mode=${1#--}
    shift
    ;;
esac
root=${1:-$(dirname "${BASH_SOURCE[0]}")/..}
cd "$root/src"

stages=(base source lex parse driver)
rank() {
    local i
    for i in "${!stages[@]}"; do
        if [ "${stages[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

# "FILE TARGET" for every quoted include, TARGET resolved from FILE's folder.
edges=$(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.def' \) | sed 's|^\./||' |
    LC_ALL=C sort | while read -r file; do
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
        while read -r included; do
            target=$(realpath -m --relative-to=. "$(dirname "$file")/$included")
            echo "$file $target"
        done
done)

faults=0
fault() {
    echo "include_layers: $*" >&2
    faults=$((faults + 1))
}

declare -A between=()
while read -r file target; do
    [ -n "$file" ] || continue
    if [ ! -f "$target" ]; then
        fault "$file includes $target, which is not in src/"
        continue
    fi
    from=${file%%/*}
    to=${target%%/*}
    from_rank=$(rank "$from")
    to_rank=$(rank "$to")
    if [ "$from_rank" -lt 0 ] || [ "$to_rank" -lt 0 ]; then
        fault "$file or $target is in no stage (${stages[*]})"
        continue
    fi
    if [ "$to_rank" -gt "$from_rank" ]; then
        fault "$file includes $target: up from $from to $to"
    fi
    case $file in
    */detail/* | driver/*) ;;
    *.h | *.def)
        case $target in
        */detail/*) fault "public $file includes internal $target" ;;
        esac
        ;;
    esac
    key="$from $to"
    between[$key]=$((${between[$key]:-0} + 1))
done <<<"$edges"

# A header and the source file of the same name are one unit: the storage
# of the table including a scan that includes the table is a circle too.
# tsort fails on a circle and names its units.
units=$(printf '%s\n' "$edges" | sed 's/\.[a-z]*\( \|$\)/\1/g')
if ! loops=$(printf '%s\n' "$units" | tsort 2>&1 >/dev/null); then
    fault "the includes make a circle: $(echo "$loops" | tr '\n' ' ')"
fi

case $mode in
draw)
    for ((i = ${#stages[@]} - 1; i >= 0; i--)); do
        stage=${stages[$i]}
        files=$(find "$stage" -type f | wc -l)
        public=$(find "$stage" -maxdepth 1 -type f -name '*.h' | wc -l)
        [ "$stage" != driver ] || public=0
        printf '%-7s %2d files, %2d public headers\n' "$stage" "$files" "$public"
        line=""
        for ((j = i; j >= 0; j--)); do
            count=${between["$stage ${stages[$j]}"]:-0}
            if [ "$count" -gt 0 ]; then
                line+="  -> ${stages[$j]} ($count)"
            fi
        done
        printf '       %s\n' "${line:-  (includes nothing)}"
        [ "$i" -eq 0 ] || printf '          |\n'
    done
    ;;
dot)
    echo "digraph includes {"
    echo "  rankdir=TB; node [shape=box, fontsize=10];"
    for stage in "${stages[@]}"; do
        echo "  subgraph \"cluster_$stage\" { label=\"$stage\";"
        find "$stage" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.def' \) |
            LC_ALL=C sort | sed 's/.*/    "&";/'
        echo "  }"
    done
    while read -r file target; do
        [ -n "$file" ] && echo "  \"$file\" -> \"$target\";"
    done <<<"$edges"
    echo "}"
    ;;
esac

if [ "$faults" -gt 0 ]; then
    echo "include_layers: $faults faults" >&2
    exit 1
fi
[ "$mode" != check ] || echo "include_layers: every include runs down the stages, and none makes a circle"
