#!/usr/bin/env bash
# Installs into a scratch prefix and talks to the installed binary.
set -eu
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/textpeek"
test -f "$prefix/share/man/man1/textpeek.1"
test -f "$prefix/lib/python3/dist-packages/textpeek.py"
printf 'hello\nworld\n' >"$prefix/f.txt"
got=$(printf 's 2 to 2 of %s\nq\n' "$prefix/f.txt" | "$prefix/bin/textpeek")
[ "$got" = $'world\ndone' ] || { echo "unexpected answer: $got"; exit 1; }
"$prefix/bin/textpeek" --version | grep -qx 'textpeek [0-9.]*'
# The installed module drives the installed binary.
if command -v python3 >/dev/null; then
  got=$(cd "$prefix" && PYTHONPATH="$prefix/lib/python3/dist-packages" python3 -c '
import sys, textpeek
with textpeek.Session(sys.argv[1]) as s:
    print(s.range(2, 2, "f.txt"))' "$prefix/bin/textpeek")
  [ "$got" = "Answer(content=b'world\\n' (6 bytes), end=b'done')" ] || { echo "unexpected answer from the module: $got"; exit 1; }
fi
echo "installed binary and module answer"
