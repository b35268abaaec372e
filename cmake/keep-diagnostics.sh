#!/bin/sh
# The compiler launcher of the project's own targets: runs one compile as
# given and keeps what the compiler printed (its warnings) in
# <object>.diagnostics beside the object, or no such file when it printed
# nothing. tools/test.sh fails on any such file, so a warning fails the test
# command even when the object was compiled by an earlier build and is not
# compiled again.
#   keep-diagnostics.sh COMPILER ARGUMENTS...    (the object follows -o)
obj=
prev=
for arg in "$@"; do
    [ "$prev" = "-o" ] && obj=$arg
    prev=$arg
done
[ -n "$obj" ] || exec "$@"
status=0
"$@" 2>"$obj.diagnostics" || status=$?
cat "$obj.diagnostics" >&2
[ -s "$obj.diagnostics" ] || rm -f "$obj.diagnostics"
exit $status
