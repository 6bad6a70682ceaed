#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of BUILD_DIR (a build for the /usr prefix with
# Debian's flags, the deb preset's), checks its metadata and contents and has lintian
# check it (an error fails, warnings are shown), installs it with dpkg, runs
# the installed kvo on the example and a C++ program built against the
# installed library, finds the manual page with man, and removes the package
# again. It changes the system, so it needs root and is run by .ci/run, not
# by ctest; with --no-install it stops before the install and needs no root.
set -euo pipefail

install=1
if [ "${1:-}" = --no-install ]; then
    install=0
    shift
fi
if [ $# -ne 1 ]; then
    echo "usage: $0 [--no-install] BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)

fail() {
    printf 'deb_test: %s\n' "$*" >&2
    exit 1
}
[ "$install" -eq 0 ] || [ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
# Never remove a package that was there before.
if [ "$install" -eq 1 ] && dpkg-query -W -f '${Status}' kvo 2>/dev/null | grep -q 'installed'; then
    fail "a kvo package is installed already; remove it first"
fi

work=$(mktemp -d)
installed=0
cleanup() {
    [ "$installed" -eq 0 ] || dpkg -r kvo >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

grep -qx 'KVO_DEBIAN_FLAGS:BOOL=ON' "$build/CMakeCache.txt" ||
    fail "$build is not built with Debian's flags: use the deb preset (cmake --preset deb)"
rm -f "$build"/kvo_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
debs=("$build"/kvo_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single kvo_*.deb"
deb=${debs[0]}

# Metadata: what dpkg and apt show a user.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kvo ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "version $(field Version), not $version-1"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "architecture $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    fail "maintainer is not 'Name <address>': $(field Maintainer)"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] ||
    fail "no long description below the summary: $description"
summary=$(printf '%s\n' "$description" | head -n 1)
[ ${#summary} -le 80 ] || fail "the summary is longer than 80 characters: $summary"
depends=$(field Depends)
for library in libc6 libstdc++6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

# Contents: everything under /usr, the program, its manual page (compressed,
# as Debian's are), the language page it points to, the copyright and the
# changelog, the library, its headers and both package files.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
if printf '%s\n' "$contents" | grep -v -e '^\./$' -e '^\./usr/' >/dev/null; then
    fail "files outside /usr: $(printf '%s\n' "$contents" | grep -v '^\./usr/')"
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo "$(uname -m)-linux-gnu")
for file in usr/bin/kvo usr/share/man/man1/kvo.1.gz usr/share/doc/kvo/language.md \
    usr/share/doc/kvo/copyright usr/share/doc/kvo/changelog.Debian.gz \
    "usr/lib/$multiarch/libkvofrontend.a" \
    "usr/lib/$multiarch/cmake/kvo/kvoConfig.cmake" \
    "usr/lib/$multiarch/cmake/kvo/kvoConfigVersion.cmake" \
    "usr/lib/$multiarch/pkgconfig/kvo.pc" \
    usr/include/kvo/parse/Parser.h usr/include/kvo/lex/Tokenizer.h; do
    printf '%s\n' "$contents" | grep -qx "\./$file" || fail "the package lacks /$file"
done

# The copyright file is in Debian's machine-readable format and names the
# license, whose text is Debian's own.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kvo/copyright >"$work/copyright"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$work/copyright" &&
    grep -qx 'License: Apache-2.0' "$work/copyright" &&
    grep -q '/usr/share/common-licenses/Apache-2.0' "$work/copyright" ||
    fail "the copyright file is not in the machine-readable format naming Apache-2.0"

# Debian's own checks of a package: an error fails, a warning is shown, and
# so is every hint; a hardening hint fails too (the build must have Debian's
# flags: hardening with bind-now and fortified calls).
lintian --pedantic -I --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian found errors"; }
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/lintian: /' || true
if grep -q ' hardening-' "$work/lintian.log"; then
    fail "lintian finds the binaries not hardened: build with the deb preset"
fi

if [ "$install" -eq 0 ]; then
    echo "deb_test: $(basename "$deb") built and checked; not installed (--no-install)"
    exit 0
fi

dpkg -i "$deb" >"$work/dpkg.log" || { cat "$work/dpkg.log" >&2; exit 1; }
installed=1

printf '%s\n' \
    ' BinaryExpressionNode EQUAL_EQUAL( == )' \
    '    IdentifierNode {x}' \
    '    BinaryExpressionNode LSHIFT( << )' \
    '        LiteralNode {4}' \
    '        BinaryExpressionNode MINUS( - )' \
    '            BinaryExpressionNode STAR( * )' \
    '                LiteralNode {3}' \
    '                BinaryExpressionNode PLUS( + )' \
    '                    LiteralNode {2}' \
    '                    LiteralNode {1}' >"$work/expected"
(cd "$source_dir/examples" && /usr/bin/kvo) >"$work/printout"
diff -u "$work/expected" "$work/printout"

[ "$(man -w kvo)" = /usr/share/man/man1/kvo.1.gz ] || fail "man -w kvo: $(man -w kvo)"
# The page the manual page's SEE ALSO names is where it says.
zcat /usr/share/man/man1/kvo.1.gz | grep -q '^\.RI ( /usr/share/doc/kvo/language\.md$' ||
    fail "the manual page does not point to /usr/share/doc/kvo/language.md"
[ -f /usr/share/doc/kvo/language.md ] || fail "/usr/share/doc/kvo/language.md is not installed"

# The installed library, used the way a build without CMake uses it. Its
# directories are checked by name, since under /usr the compiler's own search
# paths would hide a wrong one.
for variable in "includedir /usr/include" "libdir /usr/lib/$multiarch"; do
    set -- $variable
    value=$(PKG_CONFIG_PATH='' pkg-config --variable="$1" kvo)
    [ "$(realpath -m "$value")" = "$2" ] || fail "kvo.pc has $1 $value, not $2"
done
# shellcheck disable=SC2046 # the flags are words
g++ -Wall -Wextra -Wpedantic -o "$work/consumer" "$here/consumer/main.cpp" \
    $(PKG_CONFIG_PATH='' pkg-config --cflags --libs kvo)
"$work/consumer" >"$work/consumed"
printf '%s\n' \
    ' BinaryExpressionNode PLUS( + )' \
    '    BinaryExpressionNode STAR( * )' \
    '        LiteralNode {3}' \
    '        LiteralNode {2}' \
    '    LiteralNode {1}' | diff -u - "$work/consumed"

dpkg -r kvo >"$work/dpkg.log" || { cat "$work/dpkg.log" >&2; exit 1; }
installed=0
[ ! -e /usr/bin/kvo ] || fail "/usr/bin/kvo is still there after dpkg -r"
[ ! -e "/usr/lib/$multiarch/pkgconfig/kvo.pc" ] || fail "kvo.pc is still there after dpkg -r"
echo "deb_test: $(basename "$deb") built, installed, run and removed"
