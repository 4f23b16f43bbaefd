#!/usr/bin/env bash
# Usage: configure_options.sh SOURCE_DIR GENERATOR
# Configures the project afresh, in a scratch build tree: without GoogleTest
# it still configures the server (the tests it needs are left out, with a
# message), and TEXTPEEK_PYTHON_INSTALL_DIR puts the Python client where it
# says, relative to the prefix or absolute.
set -eu
source="$1" generator="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

log=$(cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
            -DTEXTPEEK_PYTHON_INSTALL_DIR=share/textpeek/python 2>&1) || { echo "$log"; fail "configure failed without GoogleTest"; }
grep -q 'GoogleTest not found' <<<"$log" || { echo "$log"; fail "no word that the tests are left out"; }
cmake --build "$work/build" --target textpeek -- -n >/dev/null || fail "no textpeek target without GoogleTest"
tests=$(ctest --test-dir "$work/build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
grep -qx 'deb_package' <<<"$tests" || fail "the packaging tests are gone without GoogleTest"
! grep -q '^e2e\|^small_blocks\.' <<<"$tests" || fail "GoogleTest tests without GoogleTest"

# Only the client's component: nothing else needs to be built for it.
install_client() { cmake --install "$work/build" --component python_client --prefix "$1" >/dev/null; }
install_client "$work/prefix"
for file in __init__.py py.typed; do
  [ -f "$work/prefix/share/textpeek/python/textpeek/$file" ] || fail "relative: no $file under the prefix's share/textpeek/python"
done
cmake -DTEXTPEEK_PYTHON_INSTALL_DIR="$work/elsewhere" "$work/build" >/dev/null 2>&1
install_client "$work/prefix2"
[ -f "$work/elsewhere/textpeek/__init__.py" ] || fail "absolute: the module is not in $work/elsewhere"
[ ! -e "$work/prefix2" ] || fail "absolute: something went under the prefix: $(find "$work/prefix2")"
echo "configures without GoogleTest; the client goes where TEXTPEEK_PYTHON_INSTALL_DIR says"
