#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every shell example of the documents and compares its output where
# one is shown: the ```sh blocks of README.md and docs/*.md, each followed by
# an optional ```text block with the end of its output, and the "$ " lines of
# the manual page's .EX blocks, whose other lines are their output.
#
# The Markdown examples run in order, in one copy of the sources, with HOME
# inside it; the manual page's run in an empty directory with KVO_BINARY
# first on PATH. An install at the head of a one-line block, `sudo apt-get
# update && sudo apt-get install -y PKG...`, alone or followed by `&& REST`,
# is checked with apt-get --simulate, and REST is then taken as the block;
# any other `sudo` makes a block that only runs with KVO_EXAMPLES_AS_ROOT=1 as
# root (CI), and is reported as skipped otherwise. Two kinds of block are not
# run: `cmake --workflow --preset NAME` is the test suite itself, this script
# included, so NAME is only checked to be a workflow preset; the measurements
# (bench/run.sh, run_trees.sh, scale.sh, limits.sh, limits_tree.sh, hyperfine,
# instructions.sh, /usr/bin/time) take minutes or gigabytes: the README's
# timing is run by tests/bare_system_test.sh, the others by hand for the
# figures shown beside them.
#
# usage: doc_examples.sh KVO_BINARY
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 KVO_BINARY" >&2
    exit 2
fi

kvo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    printf 'doc_examples: %s\n' "$*" >&2
    exit 1
}

# --- Extraction: one N.sh per example, N.out with its shown output, N.where.
mkdir "$work/examples"
for doc in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    # Numbered on from the examples of the documents before.
    awk -v out="$work/examples" -v doc="${doc#"$source_dir"/}" \
        -v first="$(find "$work/examples" -name '*.where' | wc -l)" '
        BEGIN { n = first }
        function flush() { if (n) close(out "/" n ".sh") }
        /^ *```/ {
            fence = $0; sub(/^ */, "", fence); info = substr(fence, 4)
            if (!open) {
                open = 1; indent = index($0, "`") - 1; start = FNR
                if (info != "" && info !~ /^(sh|text|cmake|cpp|kvo|tree)$/) {
                    printf "%s:%d: a ```%s block: write shell examples as ```sh\n", doc, FNR, info > "/dev/stderr"
                    exit 3
                }
                kind = info
                if (kind == "sh") { ++n; printf "%s:%d\n", doc, FNR > (out "/" n ".where") }
                if (kind == "text") {
                    # After a C++ example, its printout: tests/doc_snippets.sh checks it.
                    if (last == "cpp" && blank_since_sh) {
                        kind = "cpp-text"
                    } else if (!(last == "sh" && blank_since_sh)) {
                        printf "%s:%d: a ```text block that follows no ```sh or ```cpp block\n", doc, FNR > "/dev/stderr"
                        exit 3
                    }
                }
            } else {
                open = 0; last = kind; blank_since_sh = 1
            }
            next
        }
        open && kind == "sh" { print substr($0, indent + 1) > (out "/" n ".sh"); next }
        open && kind == "text" { print substr($0, indent + 1) > (out "/" n ".out"); next }
        !open && $0 !~ /^ *$/ { blank_since_sh = 0 }
    ' "$doc" || fail "cannot read the examples of $doc"
done
markdown_examples=$(find "$work/examples" -name '*.sh' | wc -l)

# The manual page: roff escapes turned back into the bytes a user types.
awk -v out="$work/examples" -v first="$markdown_examples" '
    BEGIN { n = first }
    /^\.EX/ { ex = 1; ++n; printf "docs/kvo.1:%d\n", FNR > (out "/" n ".where"); next }
    /^\.EE/ { ex = 0; next }
    ex {
        unknown = $0
        gsub(/\\\(aq|\\\(dq|\\-|\\&|\\e/, "", unknown)
        if (unknown ~ /\\/) {
            printf "docs/kvo.1:%d: an escape the examples cannot read: %s\n", FNR, $0 > "/dev/stderr"
            exit 3
        }
        line = $0
        gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line); gsub(/\\-/, "-", line)
        gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
        if (line ~ /^\$ /) print substr(line, 3) > (out "/" n ".sh")
        else print line > (out "/" n ".out")
    }
' "$source_dir/docs/kvo.1" || fail "cannot read the examples of docs/kvo.1"
total=$(find "$work/examples" -name '*.sh' | wc -l)
last=$(find "$work/examples" -name '*.where' | wc -l)
[ "$markdown_examples" -gt 0 ] && [ "$total" -gt "$markdown_examples" ] ||
    fail "found $markdown_examples Markdown and $((total - markdown_examples)) manual page examples"

# What the README lists for the full checks is what .ci/run installs.
ci_packages=$(sed -n 's/^packages=(\(.*\))$/\1/p' "$source_dir/.ci/run" | tr ' ' '\n' | LC_ALL=C sort)
readme_packages=$(grep -h -- 'clang-tidy' "$work"/examples/*.sh | sed -n 's/.*apt-get install -y //p' |
    tr ' ' '\n' | LC_ALL=C sort)
[ -n "$ci_packages" ] && [ "$ci_packages" = "$readme_packages" ] ||
    fail "the README's packages for the full checks are not .ci/run's: $(
        diff <(printf '%s\n' "$readme_packages") <(printf '%s\n' "$ci_packages") | tr '\n' ' ')"

# --- Running.
copy="$work/copy"
mkdir -p "$copy/home" "$work/bin" "$work/man"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 tar -cf - --ignore-failed-read 2>/dev/null) | tar -xf - -C "$copy"
else
    (cd "$source_dir" && tar -cf - --exclude='./build*' .) | tar -xf - -C "$copy"
fi
ln -s "$kvo" "$work/bin/kvo"
as_root=0
[ "${KVO_EXAMPLES_AS_ROOT:-}" = 1 ] && [ "$(id -u)" -eq 0 ] && as_root=1

ran=0 skipped=0 checked=0
for number in $(seq 1 "$last"); do
    example="$work/examples/$number"
    # An .EX block without a "$ " line shows a printout, not a command.
    [ -f "$example.sh" ] || continue
    where=$(cat "$example.where")
    script="$example.sh"
    directory=$copy
    [ "$number" -le "$markdown_examples" ] || directory="$work/man"

    # The install at the head of the line is simulated: the names must be
    # packages apt can install. The rest of the line is the block.
    install_prefix='sudo apt-get update && sudo apt-get install -y '
    if grep -q '^sudo apt-get' "$script"; then
        if ! command -v apt-get >/dev/null; then
            echo "skipped $where: no apt-get here"
            skipped=$((skipped + 1))
            continue
        fi
        [ "$(wc -l <"$script")" -eq 1 ] || fail "$where: an apt-get block holds other lines too"
        line=$(cat "$script")
        [[ "$line" == "$install_prefix"* ]] ||
            fail "$where: not '${install_prefix}...', alone or followed by ' && ...'"
        line=${line#"$install_prefix"}
        packages=${line%% && *}
        rest=
        [ "$packages" = "$line" ] || rest=${line#* && }
        [[ "$rest" != *sudo* ]] || fail "$where: a sudo after the install"
        # shellcheck disable=SC2086 # a list of names
        (cd "$copy" && env -u MANPATH apt-get --simulate install -y $packages) \
            >"$example.simulated" 2>&1 || {
            tail -n 30 "$example.simulated" >&2
            fail "$where: apt-get cannot install $packages"
        }
        if [ -z "$rest" ]; then
            ran=$((ran + 1))
            continue
        fi
        printf '%s\n' "$rest" >"$example.rest"
        script="$example.rest"
    fi
    if grep -qE '^cmake --workflow --preset [a-z]+$' "$script"; then
        # The suite: the preset must be one, and the block nothing else.
        [ "$(wc -l <"$script")" -eq 1 ] || fail "$where: a workflow block holds other commands too"
        preset=$(sed 's/.* //' "$script")
        (cd "$copy" && cmake --workflow --list-presets) | grep -qx "  \"$preset\"" ||
            fail "$where: there is no workflow preset $preset"
        echo "checked $where: the workflow preset $preset is the suite itself, so not run in it"
        checked=$((checked + 1))
        continue
    elif grep -qE 'bench/(run|scale|limits|run_trees|limits_tree|instructions|instructions_tree|instructions_aarch64)\.sh|/usr/bin/time|hyperfine ' "$script"; then
        case $where in
        README.md:*) echo "skipped $where: a measurement (tests/bare_system_test.sh runs the README's)" ;;
        *) echo "skipped $where: a measurement, of minutes or gigabytes, run by hand for the figures beside it" ;;
        esac
        skipped=$((skipped + 1))
        continue
    elif grep -q '^sudo ' "$script"; then
        if [ "$as_root" -eq 0 ]; then
            echo "skipped $where: needs root (KVO_EXAMPLES_AS_ROOT=1)"
            skipped=$((skipped + 1))
            continue
        fi
        command -v sudo >/dev/null || { printf 'sudo() { "$@"; }\n'; cat "$example.sh"; } >"$example.root"
        [ ! -f "$example.root" ] || script="$example.root"
    fi

    # Only the manual page's `kvo` is the one under test; the README's is the
    # one its own commands install.
    path=$PATH
    [ "$number" -le "$markdown_examples" ] || path="$work/bin:$PATH"
    status=0
    # MANPATH would keep man from finding pages beside the directories on PATH.
    (cd "$directory" && HOME="$copy/home" PATH="$path" env -u MANPATH bash -eo pipefail "$script") \
        >"$example.got" 2>"$example.err" || status=$?
    if [ "$status" -ne 0 ]; then
        printf '%s failed with status %d:\n' "$where" "$status" >&2
        sed 's/^/    /' "$example.sh" >&2
        tail -n 30 "$example.got" "$example.err" >&2
        exit 1
    fi
    if [ -f "$example.out" ]; then
        if [ "$number" -le "$markdown_examples" ]; then
            # A build prints its own lines first; the shown part is the end.
            tail -n "$(wc -l <"$example.out")" "$example.got" >"$example.end"
        else
            cp "$example.got" "$example.end"
        fi
        diff -u --label "$where (shown)" --label "$where (printed)" "$example.out" "$example.end" >&2 ||
            fail "$where prints other than it shows"
    fi
    ran=$((ran + 1))
done

# The first README command builds the program without looking for GoogleTest.
if [ -f "$copy/build-release/CMakeCache.txt" ] && grep -q '^GTest_DIR' "$copy/build-release/CMakeCache.txt"; then
    fail "the release build looked for GoogleTest"
fi
echo "doc_examples: $ran of $total examples ran as shown, $checked checked against the presets, $skipped skipped"
