#!/usr/bin/env bash
# Installs into a scratch prefix and talks to the installed binary.
set -eu
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/textpeek"
test -f "$prefix/share/man/man1/textpeek.1"
printf 'hello\nworld\n' >"$prefix/f.txt"
got=$(printf 's 2 to 2 of %s\nq\n' "$prefix/f.txt" | "$prefix/bin/textpeek")
[ "$got" = $'world\ndone' ] || { echo "unexpected answer: $got"; exit 1; }
"$prefix/bin/textpeek" --version | grep -qx 'textpeek [0-9.]*'
echo "installed binary answers"
