"""The checked schema -> src/<P>/records_NN.cpp: every type's routine xdr_<T>
(encode, decode, free, count) and dumper xdr_<T>_dbg, the size functions that
counting uses, and the fast paths that move runs of scalars in one piece.
"""

from typing import List, Optional

from .cxx import c_string, generated, origin, source
from .model import (ARRAY, BYTES, ONE, OPAQUE, POINTER, PRIMS, STRING, UNBOUNDED, VECTOR,
                    Field, Protocol, Type)
from .schema import Schema


def elem_xdr(name: str) -> str:
    return f"xdr_{PRIMS[name][3]}_nim" if name in PRIMS else f"xdr_{name}"


def elem_dbg(name: str) -> str:
    return f"xdr_{PRIMS[name][3]}_dbg" if name in PRIMS else f"xdr_{name}_dbg"


def bound_text(b: int) -> str:
    return "ZRS_UNBOUNDED" if b == UNBOUNDED else f"{b}u"


def field_xdr_call(schema: Schema, f: Field) -> str:
    m = f"objp->{f.member}"
    if f.form == STRING:
        return f"xdr_string_nim(xdrs, &{m}, {bound_text(f.bound)})"
    if f.form == OPAQUE:
        return f"xdr_opaque_nim(xdrs, {m}, {f.n}u)"
    if f.form == BYTES:
        return (f"xdr_bytes_nim(xdrs, &{m}.{f.member}_val, &{m}.{f.member}_len, "
                f"{bound_text(f.bound)})")
    if f.form == ARRAY:
        return (f"xdr_array_nim(xdrs, (char **)&{m}.{f.member}_val, &{m}.{f.member}_len, "
                f"{bound_text(f.bound)}, sizeof(*{m}.{f.member}_val), "
                f"(xdrproc_t){elem_xdr(f.elem)})")
    if f.form == VECTOR:
        return (f"xdr_vector_nim(xdrs, (char *){m}, {f.n}u, sizeof({m}[0]), "
                f"(xdrproc_t){elem_xdr(f.elem)})")
    if f.form == POINTER:
        return (f"xdr_pointer_nim(xdrs, (char **)&{m}, sizeof(*{m}), "
                f"(xdrproc_t){elem_xdr(f.elem)})")
    if f.elem in PRIMS:
        return f"{elem_xdr(f.elem)}(xdrs, &{m})"
    return f"xdr_{f.elem}(xdrs, &{m})"


def field_dbg_call(schema: Schema, f: Field) -> str:
    m = f"objp->{f.member}"
    nm = c_string(f.name)
    if f.secret:
        if f.form == STRING:
            return f"zrs_secret_string_dbg(cb, {m}, {nm}, d)"
        if f.form == OPAQUE:
            return f"zrs_secret_bytes_dbg(cb, {f.n}u, {nm}, d)"
        if f.form == BYTES:
            return f"zrs_secret_bytes_dbg(cb, {m}.{f.member}_len, {nm}, d)"
        if f.form == VECTOR:
            return f"zrs_secret_vector_dbg(cb, {f.n}u, {nm}, d)"
        return (f"zrs_secret_vector_dbg(cb, {m}.{f.member}_val ? {m}.{f.member}_len : 0, "
                f"{nm}, d)")
    if f.form == STRING:
        return f"xdr_string_dbg(cb, &{m}, {bound_text(f.bound)}, {nm}, d)"
    if f.form == OPAQUE:
        return f"xdr_opaque_dbg(cb, {m}, {f.n}u, {nm}, d)"
    if f.form == BYTES:
        return (f"xdr_bytes_dbg(cb, &{m}.{f.member}_val, &{m}.{f.member}_len, "
                f"{bound_text(f.bound)}, {nm}, d)")
    if f.form == ARRAY:
        return (f"xdr_array_dbg(cb, (char **)&{m}.{f.member}_val, &{m}.{f.member}_len, "
                f"{bound_text(f.bound)}, sizeof(*{m}.{f.member}_val), "
                f"(zrs_dbg_fn){elem_dbg(f.elem)}, {nm}, d)")
    if f.form == VECTOR:
        return (f"xdr_vector_dbg(cb, (char *){m}, {f.n}u, sizeof({m}[0]), "
                f"(zrs_dbg_fn){elem_dbg(f.elem)}, {nm}, d)")
    if f.form == POINTER:
        return (f"xdr_pointer_dbg(cb, (char **)&{m}, sizeof(*{m}), "
                f"(zrs_dbg_fn){elem_dbg(f.elem)}, {nm}, d)")
    if f.elem in PRIMS:
        return f"{elem_dbg(f.elem)}(cb, &{m}, {nm}, d)"
    return f"xdr_{f.elem}_dbg(cb, &{m}, {nm}, d)"


# Kinds that the fast path moves as whole units: units per value.
INLINE_UNITS = {"int": 1, "u_int": 1, "bool": 1, "short": 1, "u_short": 1, "char": 1,
                "u_char": 1, "float": 1, "long": 1, "u_long": 1,
                "longlong_t": 2, "u_longlong_t": 2, "hyper": 2}


def inline_stem(schema: Schema, elem: Optional[str]) -> Optional[str]:
    """The helper stem of a kind the fast path handles, or None."""
    if elem in INLINE_UNITS:
        return elem
    if elem and elem in schema.types and schema.types[elem].kind == "enum":
        return "enum"
    return None


def inline_put(stem: str, expr: str) -> str:
    if INLINE_UNITS.get(stem) == 2:
        return f"zrs_put64(p, (uint64_t){expr});"
    return f"zrs_put(p, zrs_w_{stem}({expr}));"


def inline_get(schema: Schema, stem: str, elem: str, lvalue: str) -> str:
    if INLINE_UNITS.get(stem) == 2:
        return f"{lvalue} = ({PRIMS[elem][0]})zrs_get64(p);"
    if stem == "enum":
        return f"{lvalue} = (enum {elem})zrs_r_enum(zrs_get(p));"
    return f"{lvalue} = zrs_r_{stem}(zrs_get(p));"


def size_expr(schema: Schema, name: str, ptr: str) -> str:
    """The encoded size of the value of type `name` at `ptr`."""
    fixed = schema.wire_fixed(name)
    if fixed is not None:
        return f"{fixed}u"
    return f"zrs_size_{name}({ptr})"


def elem_size_expr(schema: Schema, elem: str, ptr: str) -> str:
    if elem in PRIMS:
        return f"{schema.wire_fixed(elem)}u"
    return size_expr(schema, elem, ptr)


def emit_size_function(schema: Schema, t: Type) -> List[str]:
    """zrs_size_<T>: what a counting pass over a T adds, worked out directly
    (the counted sizes of the primitive wrappers, summed)."""
    head = [origin(t.file, t.line),
            f"static inline uint64_t zrs_size_{t.name}(const {t.name} *objp)"]
    if t.kind == "record_alias":
        return head + ["{", f"    return {size_expr(schema, t.target, 'objp')};", "}", ""]
    fixed = sum(schema.field_wire_fixed(f) or 0 for f in t.fields)
    out = head + ["{", f"    uint64_t n = {fixed}u;"]
    for f in t.fields:
        if schema.field_wire_fixed(f) is not None:
            continue
        m = f"objp->{f.member}"
        if f.form == STRING or (f.form == ONE and schema.types[f.elem].kind == "string_alias"):
            out.append(f"    n += zrs_size_string({m});")
        elif f.form == BYTES:
            out.append(f"    n += zrs_size_bytes({m}.{f.member}_len);")
        elif f.form == POINTER:
            out.append(f"    n += 4;")
            out.append(f"    if ({m} != NULL)")
            out.append(f"        n += {elem_size_expr(schema, f.elem, m)};")
        elif f.form == ARRAY:
            w = schema.wire_fixed(f.elem)
            if w is not None:
                out.append(f"    n += 4 + (uint64_t){m}.{f.member}_len * {w}u;")
            else:
                out.append(f"    n += 4;")
                out.append(f"    for (u_int i = 0; i < {m}.{f.member}_len; i++)")
                out.append(f"        n += {size_expr(schema, f.elem, f'&{m}.{f.member}_val[i]')};")
        elif f.form == VECTOR:
            out.append(f"    for (u_int i = 0; i < {f.n}u; i++)")
            out.append(f"        n += {size_expr(schema, f.elem, f'&{m}[i]')};")
        else:
            out.append(f"    n += {size_expr(schema, f.elem, f'&{m}')};")
    out += ["    return n;", "}", ""]
    return out


def run_bytes(schema: Schema, f: Field) -> Optional[int]:
    """Wire bytes of a field that a run moves in one piece (a scalar, a
    scalar vector or a fixed byte field), else None."""
    if f.form == OPAQUE:
        return (f.n + 3) // 4 * 4
    stem = inline_stem(schema, f.elem)
    if stem is None or f.form not in (ONE, VECTOR):
        return None
    return 4 * INLINE_UNITS.get(stem, 1) * (f.n if f.form == VECTOR else 1)


def hands_over(schema: Schema, t: Type) -> bool:
    """Whether t's routine is its one field's routine (a field that is not a
    scalar), which does every operation for it."""
    return (t.kind == "struct" and len(t.fields) == 1 and
            run_bytes(schema, t.fields[0]) is None)


def counts_with_size_function(schema: Schema, t: Type) -> bool:
    """Whether t's routine counts through zrs_size_<T>: a structure of a
    size that varies, unless it hands over to a nested record, which counts
    itself."""
    if t.kind != "struct" or schema.wire_fixed(t.name) is not None:
        return False
    f = t.fields[0]
    return not (hands_over(schema, t) and f.form == ONE and
                schema.types[f.elem].kind == "struct")


def size_closure(schema: Schema, types: List[Type]) -> List[Type]:
    """The types of variable size that counting these types reaches, each
    after those its size function uses."""
    out, seen = [], set()

    def visit(name):
        if name in seen or name in PRIMS:
            return
        seen.add(name)
        t = schema.types[name]
        for r in schema.refs(t):
            visit(r)
        # (A string's size is worked out in place, whatever its name.)
        if schema.wire_fixed(name) is None and t.kind not in ("enum", "string_alias"):
            out.append(t)

    for t in types:
        visit(t.name)
    return out


# The most bytes one run of fixed-size fields takes from the stream at once
# (a record stream's buffer is a few kilobytes).
RUN_LIMIT = 1024


def free_lines(schema: Schema, f: Field) -> List[str]:
    """What the free operation does for one field that can hold memory:
    what its routine would do, written out where that is a plain free."""
    m = f"objp->{f.member}"
    if schema.string_bound(f) is not None:
        return [f"free({m});", f"{m} = NULL;"]
    if f.form == BYTES or (f.form == ARRAY and not schema.owns(f.elem)):
        v = f"{m}.{f.member}_val"
        return [f"free({v});", f"{v} = NULL;"]
    return [f"if (!{field_xdr_call(schema, f)})", "    return 0;"]


def emit_struct_xdr_body(schema: Schema, t: Type) -> List[str]:
    """Encode, decode, free and count for a structure: the fields in order,
    with the wire form and the results of the field-by-field path (the last
    section, which every other operation takes). On a memory stream,
    encoding and decoding move the fields through the buffer with a cursor
    of their own (see fast_section); counting adds the size worked out
    directly; the free operation visits only the fields that can hold
    memory."""
    # The fields in order, grouped into runs of scalars, scalar vectors and
    # fixed byte fields of up to RUN_LIMIT bytes in all; other fields alone.
    runs: List[List[Field]] = []
    is_run: List[bool] = []
    size = 0
    for f in t.fields:
        n = run_bytes(schema, f)
        if n is not None and runs and is_run[-1] and size + n <= RUN_LIMIT:
            runs[-1].append(f)
            size += n
        else:
            runs.append([f])
            is_run.append(n is not None)
            size = n or 0
    if hands_over(schema, t):
        # One field that is not a scalar: its routine does every operation
        # just as this record's would. A nested record counts itself as
        # quickly as this one could; other fields count quicker here.
        f = t.fields[0]
        if f.form == ONE and schema.types[f.elem].kind == "struct":
            return [f"    return {field_xdr_call(schema, f)};"]
        return ["    if (zrs_is_counting(xdrs)) {",
                f"        zrs_count(xdrs, {size_expr(schema, t.name, 'objp')});",
                "        return 1;", "    }",
                f"    return {field_xdr_call(schema, t.fields[0])};"]
    # A run, or a string, is what the cursor moves; without one there is
    # nothing to gain over the field-by-field path.
    fast = any(is_run) or any(schema.string_bound(g[0]) is not None for g in runs)
    # Labels where a run that finds no room joins the path, named after the
    # run's first field (a run that is the first field joins at the top,
    # field_by_field, where other streams come in).
    labels = {i for i, r in enumerate(is_run) if r and i > 0}
    out = ["    const unsigned op = zrs_op(xdrs);"]
    if fast:
        out.append("    char *p, *end;")
    out += ["    if (op == XDR_ENCODE) {", "        if (zrs_is_counting(xdrs)) {",
            f"            zrs_count(xdrs, {size_expr(schema, t.name, 'objp')});",
            "            return 1;", "        }"]
    if fast:
        out += fast_section(schema, runs, is_run, True) + ["    }",
                                                           "    if (op == XDR_DECODE) {"]
        out += fast_section(schema, runs, is_run, False)
    out.append("    }")
    out.append("    if (op == XDR_FREE) {")
    for f in t.fields:
        if schema.field_owns(f):
            out += ["        " + x for x in free_lines(schema, f)]
    out += ["        return 1;", "    }"]
    # Where any other stream comes in: the whole record at once if the
    # stream hands its bytes over so (see zrs_whole_record).
    fixed = schema.wire_fixed(t.name)
    out += (["field_by_field:"] if fast else []) + [
            "    /* Another stream: the whole record at once, where it hands the bytes over. */",
            "    if (!zrs_is_memory_stream(xdrs)) {",
            f"        const int whole = zrs_whole_record(xdrs, (zrs_record_fn)xdr_{t.name}, "
            f"objp, {fixed if fixed is not None and fixed <= 0xFFFFFFFF else 0}u);",
            "        if (whole >= 0)", "            return whole;", "    }",
            "    /* Field by field, as the primitive routines answer the operation. */"]
    for i, g in enumerate(runs):
        if i in labels:
            out.append(f"{run_label(runs, i)}:")
        for f in g:
            out += [f"    if (!{field_xdr_call(schema, f)})", "        return 0;"]
    out.append("    return 1;")
    return out


def run_label(runs: List[List[Field]], i: int) -> str:
    """The label of the field-by-field path where runs[i] begins: at_<member>
    of its first field, or the top, field_by_field, for the first field."""
    return f"at_{runs[i][0].member}" if i > 0 else "field_by_field"


def fast_section(schema: Schema, runs: List[List[Field]], is_run: List[bool],
                 put: bool) -> List[str]:
    """Encoding (put) or decoding of a record through a memory stream's
    buffer. The cursor p and the buffer's end live in registers; runs and
    strings move at p, and the stream is brought up to p (committed) only
    where another routine takes over: a nested record, an array or a byte
    string, which the stream serves, and a run that finds no room, which
    joins the field-by-field path at that run's first field (at_<member>),
    so the results are those of that path by construction. Any other stream
    enters that path at its top (field_by_field), where the whole record may
    still go at once."""
    lines = ["if (!zrs_is_memory_stream(xdrs))", "    goto field_by_field;"]
    # Where the stream stands: "stream" (p to be loaded from it), "synced"
    # (p loaded and not moved since) or "moved" (the stream is behind p).
    state = "stream"

    def cursor():
        nonlocal state
        if state == "stream":
            lines.extend(["p = zrs_cursor(xdrs);", "end = zrs_limit(xdrs);"])
            state = "synced"

    def commit():
        nonlocal state
        if state == "moved":
            lines.append("zrs_commit(xdrs, p, end);")
        state = "stream"

    last = len(runs) - 1
    for i, g in enumerate(runs):
        if is_run[i]:
            cursor()
            n = sum(run_bytes(schema, f) for f in g)
            if state == "moved":
                lines += [f"if (!zrs_fits(p, end, {n}u)) {{", "    zrs_commit(xdrs, p, end);",
                          f"    goto {run_label(runs, i)};", "}"]
            else:
                lines += [f"if (!zrs_fits(p, end, {n}u))", f"    goto {run_label(runs, i)};"]
            for f in g:
                stem, m = inline_stem(schema, f.elem), f"objp->{f.member}"
                if f.form == OPAQUE:
                    fn = "zrs_put_opaque" if put else "zrs_get_opaque"
                    lines.append(f"{fn}(p, {m}, {f.n}u);")
                elif f.form == VECTOR:
                    lines.append(f"for (u_int i = 0; i < {f.n}u; i++)")
                    lines.append("    " + (inline_put(stem, f"{m}[i]") if put
                                           else inline_get(schema, stem, f.elem, f"{m}[i]")))
                else:
                    lines.append(inline_put(stem, m) if put
                                 else inline_get(schema, stem, f.elem, m))
            state = "moved"
            continue
        f = g[0]
        bound = schema.string_bound(f)
        if bound is not None:
            cursor()
            fn = "zrs_put_string_at" if put else "zrs_get_string_at"
            lines += [f"if ((p = {fn}(xdrs, p, end, &objp->{f.member}, "
                      f"{bound_text(bound)})) == NULL)", "    return 0;"]
            state = "moved"
            continue
        commit()
        call = field_xdr_call(schema, f)
        if i == last:
            lines.append(f"return {call};")
            return ["        " + x for x in lines]
        lines += [f"if (!{call})", "    return 0;"]
    commit()
    lines.append("return 1;")
    return ["        " + x for x in lines]


def emit_routines(schema: Schema, t: Type) -> List[str]:
    sig = f"int xdr_{t.name}(XDR *xdrs, {t.name} *objp)"
    dsig = (f"int xdr_{t.name}_dbg(zrs_line_fn cb, {t.name} *objp, const char *name, "
            f"u_int depth)")
    out = [origin(t.file, t.line), sig, "{"]
    if t.kind == "enum":
        out.append("    return xdr_enum_nim(xdrs, (enum_t *)objp);")
    elif t.kind == "string_alias":
        out.append(f"    return xdr_string_nim(xdrs, objp, {bound_text(t.bound)});")
    elif t.kind == "record_alias":
        out.append(f"    return xdr_{t.target}(xdrs, objp);")
    else:
        out += emit_struct_xdr_body(schema, t)
    out += ["}", "", origin(t.file, t.line), dsig, "{",
            "    zrs_dbg_start(cb, name, depth);", "    const u_int d = depth + 1;"]
    if t.kind == "enum":
        out.append('    xdr_enum_dbg(cb, (enum_t *)objp, "", d);')
    elif t.kind == "string_alias":
        out.append(f"    xdr_string_dbg(cb, objp, {bound_text(t.bound)}, "
                   f"{c_string(t.name)}, d);")
    elif t.kind == "record_alias":
        out.append(f"    if (!xdr_{t.target}_dbg(cb, objp, {c_string(t.name)}, d))")
        out.append("        return 0;")
    else:
        calls = [field_dbg_call(schema, f) for f in t.fields]
        if not any("objp" in c for c in calls):
            out.append("    (void)objp;")
        for c in calls:
            out.append(f"    if (!{c})")
            out.append("        return 0;")
    out += ["    return zrs_dbg_end(cb, name, depth);", "}", ""]
    return out


def type_weight(t: Type) -> int:
    return 4 + (len(t.fields) if t.kind == "struct" else 1)


def chunks(p: Protocol, budget: int = 900) -> List[List[Type]]:
    """Splits a protocol's types into translation units of similar size."""
    out, cur, w = [], [], 0
    for t in p.types:
        if cur and w + type_weight(t) > budget:
            out.append(cur)
            cur, w = [], 0
        cur.append(t)
        w += type_weight(t)
    if cur:
        out.append(cur)
    return out


def emit_records_source(schema: Schema, p: Protocol, types: List[Type]) -> str:
    out = [generated(f"from protocols/{p.name}/"),
           f"#include <zrsmsg/{p.name}.h>", '#include "zrs_internal.h"', ""]
    for t in types:
        out.append(f"static_assert(sizeof({t.name}) == {schema.size(t.name)}, "
                   f"\"layout of {t.name}\");")
    out.append("")
    # Only the size functions that this file's routines use, directly or
    # through another size function (an unused static function is a
    # warning).
    sized = size_closure(schema, [t for t in types if counts_with_size_function(schema, t)])
    for t in sized:
        out.append(f"static inline uint64_t zrs_size_{t.name}(const {t.name} *objp);")
    out.append("")
    for t in sized:
        out += emit_size_function(schema, t)
    for t in types:
        out += emit_routines(schema, t)
    return source(out)
