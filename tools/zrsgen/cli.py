"""zrsgen: turns the protocol schemas (protocols/<P>/*.x) into C++.

The command line: a schema folder -> counts, sizes, the list of files, the
generated tree, or an rpcgen form. The language is in protocols/SCHEMA.md.

  python3 tools/zrsgen check    SCHEMA_DIR          parse, resolve, print counts
  python3 tools/zrsgen sizes    SCHEMA_DIR [-p P]   in-memory size of each type
  python3 tools/zrsgen list     SCHEMA_DIR          files that `generate` writes
  python3 tools/zrsgen generate SCHEMA_DIR OUT_DIR  write headers and sources
  python3 tools/zrsgen rpcgen   SCHEMA_DIR OUT.x -t T1,T2   the named types (and
                                       what they use) for rpcgen, for comparison

`generate` rewrites a file only when its text changes, so that a schema edit
recompiles only what it touches.
"""

import argparse
import os
import sys

from .model import SchemaError
from .rpcgen import rpcgen_source
from .schema import Schema, load
from .tree import outputs, write_if_changed


def cmd_check(schema: Schema):
    total_types = total_served = 0
    for p in schema.protocols:
        kinds = {}
        for t in p.types:
            kinds[t.kind] = kinds.get(t.kind, 0) + 1
        served = [m for m in p.messages if m.type]
        carried = {m.type for m in served}
        print(f"{p.name}: {len(p.types)} types ({', '.join(f'{v} {k}' for k, v in sorted(kinds.items()))}); "
              f"{len(served)} identifiers on {len(carried)} types, "
              f"{len(p.messages) - len(served)} names alone; files: {len(p.files)}")
        total_types += len(p.types)
        total_served += len(served)
    print(f"total: {total_types} types, {total_served} served identifiers")


def main(argv=None):
    ap = argparse.ArgumentParser(prog="zrsgen", description=__doc__.splitlines()[0])
    ap.add_argument("command", choices=["check", "sizes", "list", "generate", "rpcgen"])
    ap.add_argument("schema_dir")
    ap.add_argument("out_dir", nargs="?")
    ap.add_argument("-p", "--protocol")
    ap.add_argument("--stamp", help="file to touch after generating")
    ap.add_argument("-t", "--types", help="rpcgen: comma-separated root types")
    args = ap.parse_args(argv)
    try:
        schema = load(args.schema_dir)
    except SchemaError as e:
        print(f"zrsgen: {e}", file=sys.stderr)
        return 1
    if args.command == "check":
        cmd_check(schema)
    elif args.command == "sizes":
        for p in schema.protocols:
            if args.protocol and p.name != args.protocol:
                continue
            for t in p.types:
                size, align = schema.layout(t.name, ())
                print(f"{p.name}\t{t.name}\t{size}\t{align}")
    elif args.command == "rpcgen":
        if not args.out_dir or not args.types:
            ap.error("rpcgen needs OUT.x and --types")
        try:
            text = rpcgen_source(schema, args.types.split(","))
        except SchemaError as e:
            print(f"zrsgen: {e}", file=sys.stderr)
            return 1
        write_if_changed(args.out_dir, text)
    elif args.command == "list":
        print(";".join(sorted(outputs(schema))))
    else:
        if not args.out_dir:
            ap.error("generate needs OUT_DIR")
        for rel, text in outputs(schema).items():
            write_if_changed(os.path.join(args.out_dir, rel), text)
        if args.stamp:
            with open(args.stamp, "w", encoding="utf-8") as fh:
                fh.write("")
    return 0
