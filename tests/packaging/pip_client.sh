#!/usr/bin/env bash
# Usage: pip_client.sh BINARY SOURCE_DIR PYTHON
# `pip install ./clients/python` in a virtual environment that sees the
# system's packages, without network (Debian's setuptools builds it): the
# module imports from the environment, drives the built server, carries its
# licence and types, and uninstalls without a trace. Skipped (77) where
# PYTHON lacks venv, pip or setuptools.
set -eu
binary="$1" source="$2" python="$3"
[ -x "$python" ] || { echo "no python3: skipped"; exit 77; }
"$python" -c 'import ensurepip, setuptools, wheel' 2>/dev/null ||
  { echo "$python lacks venv, setuptools or wheel: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so that the build leaves nothing in the source tree.
cp -rL "$source/clients/python" "$work/client"
rm -rf "$work/client/build" "$work/client/"*.egg-info "$work/client/__pycache__"
"$python" -m venv --system-site-packages "$work/venv"
venv_python="$work/venv/bin/python"
export PIP_CACHE_DIR="$work/pip-cache" PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
(cd "$work" && "$venv_python" -m pip install --quiet --no-index --no-build-isolation ./client) ||
  { echo "pip install failed"; exit 1; }

site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
where=$(cd "$work" && "$venv_python" -c 'import textpeek; print(textpeek.__file__)')
[ "$where" = "$site/textpeek/__init__.py" ] || { echo "textpeek imported from $where, not from $site"; exit 1; }
[ -f "$site/textpeek/py.typed" ] || { echo "no py.typed in the installed package"; exit 1; }
"$venv_python" - "$source/LICENSE" <<'PY'
import sys
from importlib import metadata
dist = metadata.distribution("textpeek")
assert dist.read_text("LICENSE") == open(sys.argv[1]).read(), "the licence is not in the package"
assert dist.metadata["Requires-Python"] == ">=3.9", dist.metadata["Requires-Python"]
assert "Typing :: Typed" in dist.metadata.get_all("Classifier"), "not classified as typed"
assert "pip install ./clients/python" in dist.metadata["Description"], "no description from the README"
PY

# A short session against the built server, on a file whose last line is
# "done" without a line feed.
printf 'first\nsecond\ndone' >"$work/notes.txt"
got=$(cd "$work" && "$venv_python" - "$binary" <<'PY'
import sys
import textpeek
with textpeek.Session(binary=sys.argv[1]) as server:
    for answer in (server.show("notes.txt"), server.range(2, 2, "notes.txt"), server.show("missing.txt")):
        print(answer.content, answer.end)
PY
)
expected="b'first\\nsecond\\ndone' b'done'
b'second\\n' b'done'
b'' b'ERROR: FILE missing.txt NOT FOUND'"
[ "$got" = "$expected" ] || { printf 'the session answered:\n%s\nnot:\n%s\n' "$got" "$expected"; exit 1; }

types_status=0
"$(dirname "$0")/client_types.sh" "$venv_python" || types_status=$?
[ "$types_status" -eq 0 ] || [ "$types_status" -eq 77 ] || exit 1

"$venv_python" -m pip uninstall --quiet --yes textpeek
left=$(find "$site" -maxdepth 1 -name 'textpeek*')
[ -z "$left" ] || { echo "left after pip uninstall: $left"; exit 1; }
echo "pip installs the client, which drives the server"
exit "$types_status"
