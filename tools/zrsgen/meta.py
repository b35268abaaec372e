"""The checked schema -> meta/*.cpp: the test-only description of every
record, field and message (tests/zrs_meta.h), which the generic walk, the
fuzz target and the benchmarks read.
"""

from typing import List

from .cxx import WIDTH, banner, c_string, generated, source
from .model import ARRAY, BYTES, ONE, OPAQUE, POINTER, PRIMS, STRING, VECTOR, Protocol
from .schema import Schema


KIND_ENUM = {
    "int": "ZK_INT", "u_int": "ZK_U_INT", "bool": "ZK_BOOL", "short": "ZK_SHORT",
    "u_short": "ZK_U_SHORT", "char": "ZK_CHAR", "u_char": "ZK_U_CHAR",
    "float": "ZK_FLOAT", "double": "ZK_DOUBLE", "long": "ZK_LONG", "u_long": "ZK_U_LONG",
    "longlong_t": "ZK_LONGLONG", "u_longlong_t": "ZK_U_LONGLONG", "hyper": "ZK_LONGLONG",
}

FORM_ENUM = {ONE: "ZF_ONE", STRING: "ZF_STRING", OPAQUE: "ZF_OPAQUE", BYTES: "ZF_BYTES",
             VECTOR: "ZF_VECTOR", ARRAY: "ZF_ARRAY", POINTER: "ZF_POINTER"}

TYPE_KIND_ENUM = {"struct": "ZT_STRUCT", "enum": "ZT_ENUM", "string_alias": "ZT_STRING_ALIAS",
                  "record_alias": "ZT_RECORD_ALIAS"}


def meta_id(name: str) -> str:
    return f"zrs_meta_type_{name}"


def lambda_lines(head: str, body: str) -> List[str]:
    """A lambda as an element of an initializer: on one line where it fits."""
    one = f"    {head} {{ {body} }},"
    if len(one) <= WIDTH:
        return [one]
    return [f"    {head} {{", f"        {body}", "    },"]


def emit_meta_source(schema: Schema, p: Protocol) -> str:
    out = [generated(f"from protocols/{p.name}/"),
           f"#include <zrsmsg/{p.name}.h>", '#include "zrs_meta.h"', "", "#include <cstddef>", ""]
    referenced = set()
    for t in p.types:
        referenced.update(schema.refs(t))
    for m in p.messages:
        if m.type:
            referenced.add(m.type)
    for r in sorted(referenced):
        if schema.types[r].protocol != p.name:
            out.append(f"extern const zrs_meta_type {meta_id(r)};")
    for t in p.types:
        out.append(f"extern const zrs_meta_type {meta_id(t.name)};")
    out.append("")
    for t in p.types:
        fields_ref = "nullptr"
        enums_ref = "nullptr"
        if t.kind == "struct":
            rows = []
            for f in t.fields:
                if f.elem in PRIMS:
                    kind, sub = KIND_ENUM[f.elem], "nullptr"
                elif f.elem:
                    kind, sub = "ZK_TYPE", "&" + meta_id(f.elem)
                else:
                    kind, sub = {STRING: "ZK_STRING", OPAQUE: "ZK_OPAQUE",
                                 BYTES: "ZK_OPAQUE"}[f.form], "nullptr"
                if f.form in (ARRAY, BYTES):
                    esize = (f"sizeof(*(({t.name} *)0)->{f.member}.{f.member}_val)"
                             if f.form == ARRAY else "1")
                elif f.form == VECTOR:
                    esize = f"sizeof((({t.name} *)0)->{f.member}[0])"
                elif f.form == POINTER:
                    esize = f"sizeof(*(({t.name} *)0)->{f.member})"
                else:
                    esize = f"sizeof((({t.name} *)0)->{f.member})"
                rows.append(f"    {{{c_string(f.name)}, offsetof({t.name}, {f.member}), "
                            f"{FORM_ENUM[f.form]}, {kind}, {1 if f.secret else 0}, {f.n}u, "
                            f"{f.bound:#x}u, (uint32_t){esize}, {sub}}},")
            fields_ref = f"zrs_meta_fields_{t.name}"
            out.append(f"static const zrs_meta_field {fields_ref}[] = {{")
            out += rows
            out.append("};")
        elif t.kind == "enum" and t.enumerators:
            enums_ref = f"zrs_meta_enums_{t.name}"
            vals = ", ".join(str(v) for _, v in t.enumerators)
            out.append(f"static const int32_t {enums_ref}[] = {{{vals}}};")
        nfields = len(t.fields) if t.kind == "struct" else len(t.enumerators)
        target = "&" + meta_id(t.target) if t.kind == "record_alias" else "nullptr"
        out += [f"const zrs_meta_type {meta_id(t.name)} = {{",
                f"    {c_string(t.name)}, {c_string(p.name)}, {TYPE_KIND_ENUM[t.kind]}, "
                f"sizeof({t.name}), {t.bound:#x}u, {target},",
                f"    {fields_ref}, {enums_ref}, {nfields}u,"]
        out += lambda_lines("[](XDR *x, void *r) -> int",
                            f"return xdr_{t.name}(x, ({t.name} *)r);")
        out += lambda_lines("[](zrs_line_fn cb, void *r, const char *n, u_int d) -> int",
                            f"return xdr_{t.name}_dbg(cb, ({t.name} *)r, n, d);")
        out += ["};", ""]
    out.append(f"static const zrs_meta_type *const zrs_meta_types_{p.name}[] = {{")
    out += [f"    &{meta_id(t.name)}," for t in p.types]
    out += ["};", ""]
    if p.messages:
        out.append(f"static const zrs_meta_message zrs_meta_messages_{p.name}[] = {{")
        for m in p.messages:
            tref = "&" + meta_id(m.type) if m.type else "nullptr"
            out.append(f"    {{{m.value:#010x}u, {c_string(m.name)}, {tref}}},")
        out += ["};", ""]
    msgs = f"zrs_meta_messages_{p.name}" if p.messages else "nullptr"
    out += [f"extern const zrs_meta_protocol zrs_meta_protocol_{p.name};",
            f"const zrs_meta_protocol zrs_meta_protocol_{p.name} = {{",
            f"    {c_string(p.name)}, zrs_meta_types_{p.name}, {len(p.types)}u, {msgs}, "
            f"{len(p.messages)}u,"]
    if p.has_table:
        out += [f"    zrsProt_{p.name}, dbg_{p.name}, ZRS_{p.name}_PM_STRING,"]
    else:
        out += ["    nullptr, nullptr, nullptr,"]
    out += [f"    {c_string(banner(p, 'start'))}, {c_string(banner(p, 'end'))},", "};", ""]
    return source(out)


def emit_meta_index(schema: Schema) -> str:
    out = [generated(), '#include "zrs_meta.h"', ""]
    for p in schema.protocols:
        out.append(f"extern const zrs_meta_protocol zrs_meta_protocol_{p.name};")
    out += ["", "const zrs_meta_protocol *const zrs_meta_protocols[] = {"]
    out += [f"    &zrs_meta_protocol_{p.name}," for p in schema.protocols]
    out += ["};", f"const unsigned zrs_meta_nprotocols = {len(schema.protocols)};", ""]
    return source(out)
