"""Named types of the checked schema, with all they use -> the same types in
rpcgen's language, for the benchmarks against rpcgen's code.
"""

from typing import List

from .cxx import generated
from .model import (ARRAY, BYTES, OPAQUE, POINTER, PRIMS, STRING, UNBOUNDED, VECTOR,
                    SchemaError)
from .schema import Schema


RPCGEN_KINDS = {
    "int": "int", "u_int": "unsigned int", "bool": "bool", "short": "short",
    "u_short": "unsigned short", "char": "char", "u_char": "unsigned char",
    "float": "float", "double": "double",
    # rpcgen's long is the platform's long (64 bits here) and one unit on
    # the wire: the same memory and wire form as ours.
    "long": "long", "u_long": "unsigned long",
    "longlong_t": "hyper", "u_longlong_t": "unsigned hyper", "hyper": "hyper",
}


def rpcgen_source(schema: Schema, roots: List[str], prefix: str = "rpcgen_") -> str:
    """The named types and everything they use, in rpcgen's language, each
    type and enumerator renamed with the prefix. The records keep our
    in-memory layout, so one record can be handed to both codes."""
    order, seen = [], set()

    def visit(name):
        if name in seen or name in PRIMS:
            return
        if name not in schema.types:
            raise SchemaError(f"unknown type {name}")
        seen.add(name)
        for r in schema.refs(schema.types[name]):
            visit(r)
        order.append(schema.types[name])

    for r in roots:
        visit(r)

    def tname(n):
        return RPCGEN_KINDS[n] if n in PRIMS else prefix + n

    def bound(b):
        return "" if b == UNBOUNDED else str(b)

    out = [generated("for rpcgen")]
    for t in order:
        if t.kind == "enum":
            body = ",\n".join(f"    {prefix}{n} = {v}" for n, v in t.enumerators)
            out.append(f"enum {prefix}{t.name} {{\n{body}\n}};")
        elif t.kind == "string_alias":
            out.append(f"typedef string {prefix}{t.name}<{bound(t.bound)}>;")
        elif t.kind == "record_alias":
            out.append(f"typedef {prefix}{t.target} {prefix}{t.name};")
        else:
            out.append(f"struct {prefix}{t.name} {{")
            for f in t.fields:
                name = f"f_{f.name}"
                if f.form == STRING:
                    out.append(f"    string {name}<{bound(f.bound)}>;")
                elif f.form == OPAQUE:
                    out.append(f"    opaque {name}[{f.n}];")
                elif f.form == BYTES:
                    out.append(f"    opaque {name}<{bound(f.bound)}>;")
                elif f.form == VECTOR:
                    out.append(f"    {tname(f.elem)} {name}[{f.n}];")
                elif f.form == ARRAY:
                    out.append(f"    {tname(f.elem)} {name}<{bound(f.bound)}>;")
                elif f.form == POINTER:
                    out.append(f"    {tname(f.elem)} *{name};")
                else:
                    out.append(f"    {tname(f.elem)} {name};")
            out.append("};")
    return "\n".join(out) + "\n"
