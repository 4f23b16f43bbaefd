#!/usr/bin/env bash
# Usage: install_runs.sh BUILD_DIR SOURCE_DIR PYTHON
# Installs into a scratch prefix and talks to the installed binary, and
# checks that the Python client lands where the prefix's Python looks: a
# prefix with a Python of its own (a virtual environment made there) imports
# it from its site-packages, and PYTHON, staged through DESTDIR, finds it
# under /usr/local and /usr.
set -eu
build="$1" source="$2" python="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
have_venv=false
if [ -x "$python" ] && "$python" -c 'import ensurepip' 2>/dev/null; then
  "$python" -m venv --without-pip --system-site-packages "$prefix"
  have_venv=true
fi
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/textpeek"
zcat "$prefix/share/man/man1/textpeek.1.gz" | cmp -s - "$source/doc/textpeek.1" ||
  { echo "the installed man page is not doc/textpeek.1, compressed"; exit 1; }
printf 'hello\nworld\n' >"$work/f.txt"
got=$(printf 's 2 to 2 of %s\nq\n' "$work/f.txt" | "$prefix/bin/textpeek")
[ "$got" = $'world\ndone' ] || { echo "unexpected answer: $got"; exit 1; }
"$prefix/bin/textpeek" --version | grep -qx 'textpeek [0-9.]*'

if ! $have_venv; then
  echo "installed binary answers; no python3 with venv: the client's place is not checked"
  exit 77
fi

# The prefix's own Python imports the installed module, typed, and it drives
# the installed binary. (The environment sees the system's packages for mypy;
# the module must still come from the prefix.)
got=$(cd "$work" && "$prefix/bin/python" - "$prefix/bin/textpeek" <<'PY'
import os, sys, sysconfig
import textpeek
module = os.path.dirname(textpeek.__file__)
assert module == os.path.join(sysconfig.get_path("purelib"), "textpeek"), module
assert os.path.isfile(os.path.join(module, "py.typed")), "no py.typed beside the module"
with textpeek.Session(binary=sys.argv[1]) as server:
    answer = server.range(2, 2, "f.txt")
    print(answer.content, answer.end)
PY
)
[ "$got" = "b'world\\n' b'done'" ] || { echo "unexpected answer from the module: $got"; exit 1; }
types_status=0
"$(dirname "$0")/client_types.sh" "$prefix/bin/python" || types_status=$?
[ "$types_status" -eq 0 ] || [ "$types_status" -eq 77 ] || exit 1

# PYTHON's own prefixes, staged: the module lands in a directory PYTHON
# searches, and under /usr in Debian's place for the modules of packages.
for system_prefix in /usr/local /usr; do
  stage="$work/stage$system_prefix"
  DESTDIR="$stage" cmake --install "$build" --prefix "$system_prefix" >/dev/null
  found=$("$python" - "$stage" <<'PY'
import os, site, sys
stage = sys.argv[1]
searched = [d for d in site.getsitepackages() if os.path.isfile(stage + d + "/textpeek/__init__.py")]
print(searched[0] if searched else "")
PY
)
  installed=$(cd "$stage" && find . -name __init__.py -path '*/textpeek/*' | sed 's|^\.||; s|/textpeek/__init__.py$||')
  [ -n "$found" ] || { echo "under $system_prefix the module went to $installed, where $python does not look"; exit 1; }
  if [ "$system_prefix" = /usr ] && "$python" -c 'import site, sys; sys.exit("/usr/lib/python3/dist-packages" not in site.getsitepackages())'; then
    [ "$found" = /usr/lib/python3/dist-packages ] || { echo "under /usr the module went to $found"; exit 1; }
  fi
  echo "under $system_prefix: $found"
done
echo "installed binary and module answer"
exit "$types_status"
