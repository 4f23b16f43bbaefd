#!/usr/bin/env bash
# Usage: client_types.sh PYTHON
# `mypy --strict`, run by PYTHON, sees the installed textpeek with its types:
# textpeek.Answer is a class, not Any (an untyped import would be Any, and an
# Any goes into an int without a word). Exits 77 where PYTHON has no mypy.
set -eu
python="$1"
"$python" -c 'import mypy' 2>/dev/null || { echo "no mypy for $python: types not checked"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/user.py" <<'PY'
import textpeek


def first_hit(server: textpeek.Session) -> bytes:
    answer = server.find("error", "app.log")
    reveal_type(answer)
    return answer.content


wrong: int = textpeek.Answer(b"", b"done")
PY
got=$(cd "$work" && "$python" -m mypy --strict --no-incremental --cache-dir=/dev/null user.py 2>&1) && status=0 || status=$?
expected='user.py:6: note: Revealed type is "textpeek.Answer"
user.py:10: error: Incompatible types in assignment (expression has type "Answer", variable has type "int")  [assignment]
Found 1 error in 1 file (checked 1 source file)'
if [ "$status" -ne 1 ] || [ "$got" != "$expected" ]; then
  printf 'mypy (exit status %s) said:\n%s\nwhere it should say:\n%s\n' "$status" "$got" "$expected"
  exit 1
fi
echo "mypy --strict sees textpeek.Answer as a type"
