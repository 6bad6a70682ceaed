#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file of the repository states its license at its head: a line
# "SPDX-License-Identifier: Apache-2.0" in its own comment syntax, first or
# just after a shebang line (and the shellcheck directives that must stand
# there). The sources are the tracked files (git ls-files) or, outside a
# checkout, every file; a source is C++ (.cpp .h .def), a scanner definition
# (.re .l), a shell or Python script (.sh .py, .ci/run), a CMake file
# (CMakeLists.txt .cmake .cmake.in), a Makefile or the pkg-config template
# (.pc.in). LICENSE must hold the license's text.
#
# usage: license_test.sh [SOURCE_DIR]
set -euo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$source_dir"

fail() {
    printf 'license_test: %s\n' "$*" >&2
    exit 1
}

grep -q '^ *Apache License$' LICENSE && grep -q '^ *Version 2.0, January 2004$' LICENSE ||
    fail "LICENSE does not hold the text of the Apache License 2.0"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files)
else
    files=$(find . -path './build*' -prune -o -type f -print | sed 's|^\./||')
fi

checked=0 missing=()
while IFS= read -r file; do
    case "$file" in
    *.cpp | *.h | *.def | *.re) marker='// SPDX-License-Identifier: Apache-2.0' ;;
    *.l) marker='/* SPDX-License-Identifier: Apache-2.0 */' ;;
    *.sh | *.py | *.cmake | *.cmake.in | *.pc.in | */CMakeLists.txt | CMakeLists.txt | \
        */Makefile | Makefile | .ci/run)
        marker='# SPDX-License-Identifier: Apache-2.0' ;;
    *) continue ;;
    esac
    [ -f "$file" ] || continue
    checked=$((checked + 1))
    # The head: past a shebang and the shellcheck directives after it.
    head=$(awk 'NR == 1 && /^#!/ { next } /^# shellcheck / { next } { print; exit }' "$file")
    [ "$head" = "$marker" ] || missing+=("$file")
done <<<"$files"

[ "$checked" -gt 0 ] || fail "found no source files in $source_dir"
if [ ${#missing[@]} -gt 0 ]; then
    printf 'license_test: %s does not begin with its SPDX line\n' "${missing[@]}" >&2
    exit 1
fi
echo "license_test: all $checked source files begin with SPDX-License-Identifier: Apache-2.0"
