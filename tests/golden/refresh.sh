#!/bin/sh
# Rewrites the golden output (tests/golden/generated/) from the golden schema
# (tests/golden/protocols/) with the generator as it stands. Run it after a
# change to the generator's output, and read the diff before committing it.
set -e
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$here/generated"
python3 "$here/../../tools/zrsgen" generate "$here/protocols" "$here/generated"
