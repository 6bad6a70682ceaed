#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compiles and runs every C++ example of the documents: each ```cpp block of
# the files given must be a complete program; it is compiled against the
# library with the project's warnings as errors, run, and what it prints
# compared with the ```text block that follows it, where one does (only
# blank lines between the two).
#
#   tests/doc_snippets.sh CXX "FLAGS" INCLUDE_DIR LIBRARY DOCUMENT...
#
# KVO_SNIPPET_RUNNER, when set, runs each program (an emulator for a build
# for another machine).
set -euo pipefail
if [ $# -lt 5 ]; then
    echo "usage: $0 CXX FLAGS INCLUDE_DIR LIBRARY DOCUMENT..." >&2
    exit 2
fi
cxx=$1 flags=$2 include=$3 library=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# N.cpp, N.txt (its shown output, if any) and N.where for each example.
for document in "$@"; do
    awk -v out="$work" -v name="$(basename "$(dirname "$document")")/$(basename "$document")" '
        BEGIN { n = 0; while ((getline line < (out "/count")) > 0) n = line }
        /^```/ {
            if (!open) {
                open = 1; kind = substr($0, 4)
                if (kind == "cpp") { ++n; print name ":" FNR > (out "/" n ".where"); printf "" > (out "/" n ".cpp") }
                else if (kind == "text" && after) { printf "" > (out "/" n ".txt") }
                else kind = ""
                if (kind != "text" || !after) after = 0
            } else {
                open = 0; after = kind == "cpp"
            }
            next
        }
        !open && $0 !~ /^ *$/ { after = 0 }
        open && kind == "cpp" { print > (out "/" n ".cpp") }
        open && kind == "text" { print > (out "/" n ".txt") }
        END { print n > (out "/count") }
    ' "$document"
done
count=$(cat "$work/count" 2>/dev/null || echo 0)
[ "$count" -gt 0 ] || { echo "doc_snippets: the documents hold no C++ example" >&2; exit 1; }

failed=0
for n in $(seq 1 "$count"); do
    where=$(sed 's|^\./||; s|^[^/]*/README.md|README.md|' "$work/$n.where")
    if ! grep -q '^int main(' "$work/$n.cpp"; then
        echo "doc_snippets: $where is not a complete program (no main)"
        failed=1
        continue
    fi
    # shellcheck disable=SC2086 # the flags are words
    if ! "$cxx" -std=c++20 $flags -Wall -Wextra -Wpedantic -Werror -I"$include" \
        -o "$work/$n" "$work/$n.cpp" "$library" -pthread 2>"$work/$n.log"; then
        echo "doc_snippets: $where does not compile:"
        head -n 20 "$work/$n.log" | sed 's/^/    /'
        failed=1
        continue
    fi
    # shellcheck disable=SC2086 # the emulator and its arguments are words
    if ! ${KVO_SNIPPET_RUNNER:-} "$work/$n" >"$work/$n.printed" 2>&1; then
        echo "doc_snippets: $where exits with a failure"
        failed=1
    elif [ -f "$work/$n.txt" ] &&
        ! diff -u --label "$where (shown)" --label "$where (printed)" "$work/$n.txt" "$work/$n.printed"; then
        failed=1
    else
        echo "doc_snippets: $where compiles and runs$([ -f "$work/$n.txt" ] && echo ", printing what it shows")"
    fi
done
exit "$failed"
