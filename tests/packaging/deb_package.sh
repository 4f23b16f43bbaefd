#!/usr/bin/env bash
# Usage: deb_package.sh BUILD_DIR SOURCE_DIR PYTHON
# Builds the Debian package and checks what it holds; lintian must find no
# error and no warning but those the package overrides, each with its reason.
# Skipped (77) without the dpkg tools; the lintian and mypy checks are
# skipped, and the test with them, where those are missing.
set -eu
build="$1" source="$2" python="$3"
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || { echo "no dpkg tools: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/textpeek_*_*.deb)
echo "built $(basename "$deb")"
fail() { echo "$*"; exit 1; }
skipped=0

contents=$(dpkg-deb -c "$deb")
for file in usr/bin/textpeek usr/share/man/man1/textpeek.1.gz usr/share/doc/textpeek/copyright \
            usr/share/doc/textpeek/changelog.Debian.gz usr/share/lintian/overrides/textpeek \
            usr/lib/python3/dist-packages/textpeek/__init__.py usr/lib/python3/dist-packages/textpeek/py.typed; do
  grep -q " \./$file\$" <<<"$contents" || fail "no $file in the package"
done
dpkg-deb -f "$deb" Suggests | grep -qx 'python3' || fail "python3 is not suggested"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libc6 (>= ' <<<"$depends" || fail "shared library dependencies missing"
# Only the libraries dpkg-shlibdeps names, none of them essential: the tools
# `d` runs (/bin/sh, ls) are, and are not named.
while read -r dependency version; do
  [[ "$dependency" =~ ^lib ]] || fail "unexpected dependency: $dependency $version"
  [ "$(dpkg-query -W -f='${Essential}' "$dependency" 2>/dev/null)" != yes ] || fail "depends on the essential $dependency"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
dpkg-deb -f "$deb" Description | grep -q 'command server' || fail "no description"
dpkg-deb -f "$deb" Maintainer | grep -q '^textpeek developers <' || fail "the maintainer is not the project"

root="$out/root"
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/textpeek/changelog.Debian.gz" | head -1 | grep -q "^textpeek ($version) " ||
  fail "the changelog's last entry is not for $version"
# The copyright file carries the licence's own words.
sed -n '/^Permission/,$p' "$source/LICENSE" >"$out/licence"
awk '/^License: Expat$/ { text = ""; next } /^ / { text = text $0 "\n" } END { printf "%s", text }' \
    "$root/usr/share/doc/textpeek/copyright" | sed 's/^ //; s/^\.$//' |
  cmp -s - "$out/licence" || fail "the copyright file does not hold the text of LICENSE"
cmp -s "$root/usr/lib/python3/dist-packages/textpeek/__init__.py" "$source/clients/python/textpeek.py" ||
  fail "the packaged module is not clients/python/textpeek.py"

if command -v lintian >/dev/null; then
  report=$(lintian --display-info --display-experimental --pedantic --show-overrides "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  printf '%s\n' "$report"
  # Errors, warnings, and overrides that no longer match what lintian says.
  if grep -E '^[EW]: |unused-override|mismatched-override' <<<"$report" >/dev/null; then
    fail "lintian: errors or warnings"
  fi
  echo "lintian: no error, no warning beyond the overrides"
else
  echo "no lintian: the package is not linted"
  skipped=1
fi

# The packaged module is typed for mypy: copied into the site-packages of an
# environment, as it lies in Debian's /usr/lib/python3/dist-packages.
if [ -x "$python" ] && "$python" -c 'import ensurepip' 2>/dev/null; then
  "$python" -m venv --without-pip --system-site-packages "$out/venv"
  site=$("$out/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  cp -r "$root/usr/lib/python3/dist-packages/textpeek" "$site/"
  "$(dirname "$0")/client_types.sh" "$out/venv/bin/python" || { status=$?; [ "$status" -eq 77 ] || exit 1; skipped=1; }
else
  echo "no python3 with venv: the packaged module's types are not checked"
  skipped=1
fi
[ "$skipped" -eq 0 ] || exit 77
