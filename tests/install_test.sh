#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a fresh prefix and checks what landed
# there: the headers, the package files and a manual page that renders
# cleanly. Then builds a consumer project against the installed package and
# compares its printout, and that of the installed kvo, with the expected tree.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

# A value of the build's cache, so the consumer is built the way the
# library was and the checks follow its install directories.
cached() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

cmake --install "$build" --prefix "$prefix"

includedir=$(cached CMAKE_INSTALL_INCLUDEDIR)
mandir=$(cached CMAKE_INSTALL_MANDIR)
# Left empty in the cache, it follows the data root, as GNUInstallDirs does.
[ -n "$mandir" ] || mandir="$(cached CMAKE_INSTALL_DATAROOTDIR)/man"
bindir=$(cached CMAKE_INSTALL_BINDIR)
libdir=$(cached CMAKE_INSTALL_LIBDIR)

expected_headers="core/Lexer.h
core/Parser/ASTNode.h
core/Parser/Parser.h
core/Parser/ParserToken.h
core/Tokenizer.h
core/Tools.h
core/Vocabulary.def"
headers=$(cd "$prefix/$includedir/kvo" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$headers" != "$expected_headers" ]; then
    printf 'installed headers differ:\n%s\n' "$headers" >&2
    exit 1
fi
for file in "$mandir/man1/kvo.1" "$libdir/cmake/kvo/kvoConfig.cmake" \
    "$libdir/cmake/kvo/kvoConfigVersion.cmake"; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

# The manual page must render without a single warning.
if command -v groff >/dev/null; then
    warnings=$(groff -ww -man -Tutf8 "$prefix/$mandir/man1/kvo.1" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf 'kvo.1 does not render cleanly:\n%s\n' "$warnings" >&2
        exit 1
    fi
else
    echo "groff is missing: the manual page is not rendered" >&2
fi

sanitize=$(cached KVO_SANITIZE)
flags=""
[ -z "$sanitize" ] || flags="-fsanitize=$sanitize"
cmake -S "$here/consumer" -B "$work/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
    -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build "$work/build"
# The package found must be the one just installed, not one of the system.
found=$(sed -n 's/^kvo_DIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")
if [ "$found" != "$prefix/$libdir/cmake/kvo" ]; then
    echo "the consumer found kvo in $found" >&2
    exit 1
fi

printf '%s\n' \
    ' BinaryExpressionNode PLUS( + )' \
    '    BinaryExpressionNode STAR( * )' \
    '        LiteralNode {3}' \
    '        LiteralNode {2}' \
    '    LiteralNode {1}' >"$work/expected"

"$work/build/kvo_consumer" >"$work/consumed"
diff -u "$work/expected" "$work/consumed"

mkdir "$work/run"
printf '1 + 2 * 3' >"$work/run/source.kvo"
(cd "$work/run" && "$prefix/$bindir/kvo") >"$work/ran"
diff -u "$work/expected" "$work/ran"
