#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Coverage of src/ by the test suite: builds the `coverage` preset (g++ with
# its counters, optimised as the tests' own build is, so that the stack
# bounds the limit tests hold to are those of every build), runs every test
# but the slow ones and the install test (whose consumer would need the
# counters' library too), and prints
# line, function and branch coverage per file and in all, with gcovr. Branches
# that only throw, and those the compiler marks unreachable, are left out.
# Fails when a figure falls below its gate, which stands a little below the
# figures the suite reaches, for the paths that depend on timing.
#
#   bash tests/coverage.sh        (gates: LINE_GATE, BRANCH_GATE, in percent)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

LINE_GATE=${LINE_GATE:-97.3}
BRANCH_GATE=${BRANCH_GATE:-79.6}

cmake --preset coverage
cmake --build --preset coverage
# Counters of an earlier run would add to this one's, and the build's own
# listing of the tests writes some. The limit sweep runs kvo as other users
# too: the counters must be writable to them, in folders they may write in.
find build-coverage -name '*.gcda' -delete
find build-coverage -type d -exec chmod a+rwx {} +
# Unless the build tree lies where they cannot reach it: then those runs
# are left out, and their paths with them.
left_out='^install_and_consume$'
dir=$PWD/build-coverage
while [ "$dir" != / ]; do
    case $(stat -c %A "$dir") in
    *x | *t) ;;
    *)
        echo "coverage: other users cannot reach $dir: the limit sweep is left out"
        left_out='^(install_and_consume|limit_sweep)$'
        break
        ;;
    esac
    dir=$(dirname "$dir")
done
(umask 000 && ctest --preset coverage -E "$left_out")

report=(gcovr --root . --object-directory build-coverage --filter 'src/'
    --exclude-throw-branches --exclude-unreachable-branches)
echo "== lines, per file"
"${report[@]}" --txt
echo "== branches, per file"
"${report[@]}" --txt --branches
echo "== in all (gates: lines $LINE_GATE %, branches $BRANCH_GATE %)"
# gcovr replaces the file it writes: its report goes to the build tree, never
# to a device such as /dev/null, which it would turn into a plain file.
"${report[@]}" --print-summary --txt build-coverage/coverage.txt \
    --fail-under-line "$LINE_GATE" --fail-under-branch "$BRANCH_GATE"
