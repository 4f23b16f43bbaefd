#!/usr/bin/env bash
# Builds the Debian package and checks what it holds. Skipped (77) where the
# Debian tools are missing.
set -eu
build="$1"
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || { echo "no dpkg tools: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/textpeek_*_*.deb)
echo "built $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/textpeek$' <<<"$contents" || { echo "no binary in package"; exit 1; }
grep -q '\./usr/share/man/man1/textpeek\.1' <<<"$contents" || { echo "no man page in package"; exit 1; }
grep -q '\./usr/lib/python3/dist-packages/textpeek\.py$' <<<"$contents" || { echo "no Python module in package"; exit 1; }
dpkg-deb -f "$deb" Suggests | grep -qx 'python3' || { echo "python3 is not suggested"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libc6' <<<"$depends" || { echo "shared library dependencies missing"; exit 1; }
dpkg-deb -f "$deb" Description | grep -q 'command server' || { echo "no description"; exit 1; }
