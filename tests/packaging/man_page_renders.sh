#!/usr/bin/env bash
# The man page renders with no warning at all. Skipped (77) without groff.
set -u
page="$1"
command -v groff >/dev/null || { echo "groff is not installed: skipped"; exit 77; }
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION COMMANDS ANSWERS LIMITS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^\.SH \"\?$section\"\?$" "$page" || { echo "missing section $section"; exit 1; }
done
echo "man page renders cleanly"
