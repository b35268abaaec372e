"""The checked schema -> include/zrsmsg/<P>.h (types in dependency order,
message identifiers, the routines' declarations), the umbrella protocols.h,
and exports.txt (those routines as a demangler writes them).
"""

from typing import List, Optional

from .cxx import WIDTH, generated, source
from .model import (ARRAY, BYTES, OPAQUE, POINTER, PRIMS, STRING, UNBOUNDED, VECTOR, Protocol,
                    Type)
from .schema import Schema


def c_member_type(schema: Schema, name: str) -> str:
    """The type of a member holding a `name` by value (elaborated, so that a
    member may share its name with a type)."""
    if name in PRIMS:
        return PRIMS[name][0]
    t = schema.types[name]
    if t.kind == "string_alias":
        return "char *"
    if t.kind == "record_alias":
        return c_member_type(schema, t.target)
    return ("enum " if t.kind == "enum" else "struct ") + name


def ordered_types(schema: Schema, p: Protocol) -> List[Type]:
    """The protocol's types with every by-value dependency first."""
    out, done = [], set()
    mine = {t.name for t in p.types}

    def visit(t: Type, stack=()):
        if t.name in done:
            return
        for d in schema.deps(t):
            if d in mine and d not in stack:
                visit(schema.types[d], stack + (t.name,))
        done.add(t.name)
        out.append(t)

    for t in p.types:
        visit(t)
    return out


def protocol_deps(schema: Schema, p: Protocol) -> List[str]:
    deps = set()
    for t in p.types:
        for r in schema.refs(t):
            owner = schema.types[r].protocol
            if owner != p.name:
                deps.add(owner)
    for m in p.messages:
        if m.type and schema.types[m.type].protocol != p.name:
            deps.add(schema.types[m.type].protocol)
    return sorted(deps)


def counted_member(m: str, elem: str) -> List[str]:
    """The member of a counted field: its count and its elements' pointer,
    on one line where they fit."""
    one = f"    struct {{ u_int {m}_len; {elem} *{m}_val; }} {m};"
    if len(one) <= WIDTH:
        return [one]
    return ["    struct {", f"        u_int {m}_len;", f"        {elem} *{m}_val;", f"    }} {m};"]


def bound_note(bound: Optional[int]) -> str:
    """What a string member's line says of its bound: a decode into a null
    pointer does not hold the string to it, so callers must see it."""
    if bound is None or bound == UNBOUNDED:
        return ""
    return f" /* at most {bound} bytes; see README on bounds */"


def emit_struct_def(schema: Schema, t: Type) -> List[str]:
    if t.kind == "enum":
        lines = [f"enum {t.name} : int {{"]
        for i, (en, ev) in enumerate(t.enumerators):
            sep = "," if i + 1 < len(t.enumerators) else ""
            lines.append(f"    {en} = {ev}{sep}")
        lines.append("};")
        return lines
    if t.kind == "string_alias":
        return [f"typedef char *{t.name};{bound_note(t.bound)}"]
    if t.kind == "record_alias":
        return [f"typedef struct {t.target} {t.name};"]
    lines = [f"struct {t.name} {{"]
    for f in t.fields:
        m = f.member
        if f.form == STRING:
            lines.append(f"    char *{m};{bound_note(f.bound)}")
        elif f.form == OPAQUE:
            lines.append(f"    char {m}[{f.n}];")
        elif f.form == BYTES:
            lines += counted_member(m, "char")
        elif f.form == ARRAY:
            lines += counted_member(m, c_member_type(schema, f.elem))
        elif f.form == POINTER:
            lines.append(f"    {c_member_type(schema, f.elem)} *{m};")
        elif f.form == VECTOR:
            lines.append(f"    {c_member_type(schema, f.elem)} {m}[{f.n}];")
        else:
            lines.append(f"    {c_member_type(schema, f.elem)} {m};"
                         f"{bound_note(schema.string_bound(f))}")
    lines.append("};")
    return lines


def emit_header(schema: Schema, p: Protocol) -> str:
    guard = f"ZRSMSG_{p.name.upper()}_H"
    out = [generated(f"from protocols/{p.name}/"),
           f"#ifndef {guard}", f"#define {guard}", "", "#include <zrsmsg/core.h>"]
    for d in protocol_deps(schema, p):
        out.append(f"#include <zrsmsg/{d}.h>")
    out.append("")
    structs = [t for t in p.types if t.kind == "struct"]
    if structs:
        for t in structs:
            out.append(f"struct {t.name};")
        out.append("")
    for t in ordered_types(schema, p):
        out += emit_struct_def(schema, t)
        out.append("")
    if p.messages:
        out.append(f"/* Message identifiers of {p.name}. */")
        for m in p.messages:
            out.append(f"constexpr uint32_t {m.name} = {m.value:#010x}u;")
        out.append("")
    for t in p.types:
        out.append(f"ZRS_API int xdr_{t.name}(XDR *xdrs, {t.name} *objp);")
        out.append(f"ZRS_API int xdr_{t.name}_dbg(zrs_line_fn cb, {t.name} *objp, "
                   f"const char *name, u_int depth);")
    if p.has_table:
        out += ["",
                f"ZRS_API int zrsProt_{p.name}(XDR *xdrs, uint64_t id, char *buf, "
                f"uint64_t *len, int *found);",
                f"ZRS_API int dbg_{p.name}(uint64_t id, const char *buf, zrs_line_fn cb);",
                f"ZRS_API const char *ZRS_{p.name}_PM_STRING(uint32_t id);"]
    out += ["", f"#endif /* {guard} */", ""]
    return source(out)


def emit_umbrella(schema: Schema) -> str:
    out = [generated(),
           "#ifndef ZRSMSG_PROTOCOLS_H", "#define ZRSMSG_PROTOCOLS_H", ""]
    out += [f"#include <zrsmsg/{p.name}.h>" for p in schema.protocols]
    out += ["", "#endif", ""]
    return source(out)


def exported_signatures(schema: Schema) -> List[str]:
    """The library's exported functions, as a demangler writes them."""
    cb = "void (*)(char const*)"
    out = []
    for p in schema.protocols:
        for t in p.types:
            ptr = "char**" if t.kind == "string_alias" else (
                f"{t.target}*" if t.kind == "record_alias" else f"{t.name}*")
            out.append(f"xdr_{t.name}(__rpc_xdr*, {ptr})")
            out.append(f"xdr_{t.name}_dbg({cb}, {ptr}, char const*, unsigned int)")
        if p.has_table:
            out.append(f"zrsProt_{p.name}(__rpc_xdr*, unsigned long, char*, unsigned long*, int*)")
            out.append(f"dbg_{p.name}(unsigned long, char const*, {cb})")
            out.append(f"ZRS_{p.name}_PM_STRING(unsigned int)")
    return sorted(out)
