#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the README's example of walking a tree into a program and the text
# it must print: the ```cpp block that uses kvo::SyntaxView, its includes
# at the top and the rest as the body of main, and the ```tree block after
# it, its printout.
#
#   tests/readme_example.sh README.md OUT.cpp OUT.txt
set -euo pipefail
readme=$1 program=$2 expected=$3

awk -v program="$program" -v expected="$expected" '
    /^```cpp$/ { inCode = 1; block = ""; next }
    /^```tree$/ && taken { inText = 1; next }
    /^```$/ {
        if (inCode && block ~ /kvo::SyntaxView/ && !taken) { taken = block; }
        if (inText) { exit }
        inCode = 0
        next
    }
    inCode { block = block $0 "\n"; next }
    inText { printf "%s\n", $0 > expected }
    END {
        if (!taken) { print "readme_example: the README has no example of kvo::SyntaxView" > "/dev/stderr"; exit 1 }
        n = split(taken, lines, "\n")
        for (i = 1; i < n; ++i) if (lines[i] ~ /^#include/) print lines[i] > program
        print "\nint main() {" > program
        for (i = 1; i < n; ++i) if (lines[i] !~ /^#include/) print "    " lines[i] > program
        print "}" > program
    }
' "$readme"
test -s "$expected" || { echo "readme_example: no printout follows the example" >&2; exit 1; }
