#!/usr/bin/env python3
"""zrsgen: turns the protocol schemas (protocols/<P>/*.x) into C++.

The schema language is described in protocols/SCHEMA.md. Commands:

  zrsgen.py check    SCHEMA_DIR            parse, resolve, print counts
  zrsgen.py sizes    SCHEMA_DIR [-p P]     in-memory size of each type
  zrsgen.py list     SCHEMA_DIR            files that `generate` writes
  zrsgen.py generate SCHEMA_DIR OUT_DIR    write headers and sources
  zrsgen.py rpcgen   SCHEMA_DIR OUT.x -t T1,T2   the named types (and what
                                         they use) for rpcgen, for comparison

`generate` rewrites a file only when its text changes, so that a schema edit
recompiles only what it touches.
"""

import argparse
import os
import re
import sys
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

# ---------------------------------------------------------------------------
# The model

# Primitive kinds: name -> (C type, size, alignment, wrapper/dumper stem).
PRIMS = {
    "int": ("int", 4, 4, "int"),
    "u_int": ("u_int", 4, 4, "u_int"),
    "bool": ("bool_t", 4, 4, "bool"),
    "short": ("short", 2, 2, "short"),
    "u_short": ("u_short", 2, 2, "u_short"),
    "char": ("char", 1, 1, "char"),
    "u_char": ("u_char", 1, 1, "u_char"),
    "float": ("float", 4, 4, "float"),
    "double": ("double", 8, 8, "double"),
    "long": ("long", 8, 8, "long"),
    "u_long": ("u_long", 8, 8, "u_long"),
    "longlong_t": ("longlong_t", 8, 8, "longlong_t"),
    "u_longlong_t": ("u_longlong_t", 8, 8, "u_longlong_t"),
    "hyper": ("longlong_t", 8, 8, "hyper"),
}

UNBOUNDED = 0xFFFFFFFF

# Names that cannot be members of a C++ struct as they stand.
CXX_RESERVED = set(
    """alignas alignof and and_eq asm auto bitand bitor bool break case catch
    char char8_t char16_t char32_t class compl concept const consteval constexpr
    constinit const_cast continue co_await co_return co_yield decltype default
    delete do double dynamic_cast else enum explicit export extern false float
    for friend goto if inline int long mutable namespace new noexcept not not_eq
    nullptr operator or or_eq private protected public register reinterpret_cast
    requires return short signed sizeof static static_assert static_cast struct
    switch template this thread_local throw true try typedef typeid typename
    union unsigned using virtual void volatile wchar_t while xor xor_eq
    errno stdin stdout stderr TRUE FALSE NULL major minor makedev assert
    offsetof EOF""".split())

# Field forms.
ONE, STRING, OPAQUE, BYTES, VECTOR, ARRAY, POINTER = (
    "one", "string", "opaque", "bytes", "vector", "array", "pointer")


class SchemaError(Exception):
    pass


@dataclass
class Field:
    name: str
    form: str                   # one of the forms above
    elem: Optional[str] = None  # primitive kind or type name (not for string/opaque/bytes)
    n: int = 0                  # vector length or opaque size
    bound: int = UNBOUNDED      # string, bytes and array bound
    secret: bool = False
    where: str = ""

    @property
    def member(self) -> str:
        return self.name + "_" if self.name in CXX_RESERVED else self.name


@dataclass
class Type:
    name: str
    kind: str                   # struct, enum, strdef, recdef
    protocol: str
    where: str
    fields: List[Field] = field(default_factory=list)
    enumerators: List[Tuple[str, int]] = field(default_factory=list)
    bound: int = UNBOUNDED      # strdef
    target: Optional[str] = None  # recdef


@dataclass
class Message:
    name: str
    value: int
    type: Optional[str]
    where: str


@dataclass
class Protocol:
    name: str
    files: List[str] = field(default_factory=list)
    types: List[Type] = field(default_factory=list)
    messages: List[Message] = field(default_factory=list)
    has_table: bool = False


# ---------------------------------------------------------------------------
# Lexer and parser

TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>/\*.*?\*/|//[^\n]*)
  | (?P<num>-?(?:0[xX][0-9a-fA-F]+|\d+))
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[{}();:=<>\[\]*,])
""", re.S | re.X)


def tokenize(text: str, path: str):
    pos, line = 0, 1
    out = []
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise SchemaError(f"{path}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        val = m.group(kind)
        if kind in ("num", "ident", "punct"):
            out.append((kind, val, line))
        line += val.count("\n")
        pos = m.end()
    out.append(("eof", "", line))
    return out


class Parser:
    def __init__(self, text: str, path: str, protocol: Protocol):
        self.toks = tokenize(text, path)
        self.i = 0
        self.path = path
        self.proto = protocol

    def where(self):
        return f"{self.path}:{self.toks[self.i][2]}"

    def fail(self, msg):
        raise SchemaError(f"{self.where()}: {msg}")

    def peek(self, k=0):
        return self.toks[self.i + k]

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def expect(self, val):
        t = self.next()
        if t[1] != val:
            self.i -= 1
            self.fail(f"expected {val!r}, found {t[1]!r}")
        return t

    def ident(self):
        t = self.next()
        if t[0] != "ident":
            self.i -= 1
            self.fail(f"expected a name, found {t[1]!r}")
        return t[1]

    def number(self):
        t = self.next()
        if t[0] != "num":
            self.i -= 1
            self.fail(f"expected a number, found {t[1]!r}")
        return int(t[1], 0)

    def parse(self):
        while self.peek()[0] != "eof":
            word = self.ident()
            if word == "struct":
                self.parse_struct()
            elif word == "enum":
                self.parse_enum()
            elif word == "typedef":
                self.parse_typedef()
            elif word == "messages":
                self.parse_messages()
            else:
                self.i -= 1
                self.fail(f"unknown declaration {word!r}")

    def parse_struct(self):
        where = self.where()
        name = self.ident()
        t = Type(name, "struct", self.proto.name, where)
        self.expect("{")
        while self.peek()[1] != "}":
            t.fields.append(self.parse_field())
        self.expect("}")
        self.expect(";")
        if not t.fields:
            raise SchemaError(f"{where}: struct {name} has no fields")
        self.proto.types.append(t)

    def parse_type_word(self):
        word = self.ident()
        if word == "unsigned":
            if self.peek()[1] in ("int", "short", "char", "long", "hyper"):
                base = self.ident()
                return {"int": "u_int", "short": "u_short", "char": "u_char",
                        "long": "u_long", "hyper": "u_longlong_t"}[base]
            return "u_int"
        if word == "struct":
            return self.ident()
        return word

    def parse_field(self) -> Field:
        where = self.where()
        secret = False
        if self.peek()[1] == "secret":
            self.next()
            secret = True
        elem = self.parse_type_word()
        pointer = False
        if self.peek()[1] == "*":
            self.next()
            pointer = True
        name = self.ident()
        f = Field(name, ONE, elem, secret=secret, where=where)
        nxt = self.peek()[1]
        if pointer:
            if elem in ("string", "opaque"):
                self.fail(f"{name}: a pointer to {elem} is not supported")
            f.form = POINTER
        elif nxt == "[":
            self.next()
            f.n = self.number()
            self.expect("]")
            if elem == "string":
                self.fail(f"{name}: use string {name}<N> for a bounded string")
            f.form = OPAQUE if elem == "opaque" else VECTOR
            if f.n <= 0 and f.form == VECTOR:
                self.fail(f"{name}: a vector needs at least one element")
        elif nxt == "<":
            self.next()
            if self.peek()[1] != ">":
                f.bound = self.number()
            self.expect(">")
            f.form = {"string": STRING, "opaque": BYTES}.get(elem, ARRAY)
        elif elem in ("string", "opaque"):
            self.fail(f"{name}: {elem} needs <> or [N]")
        if f.form in (STRING, OPAQUE, BYTES):
            f.elem = None
        self.expect(";")
        return f

    def parse_enum(self):
        where = self.where()
        name = self.ident()
        t = Type(name, "enum", self.proto.name, where)
        self.expect("{")
        # An enumerator without a value follows the one before it (the first
        # is 0), as in C; an enumeration may name no values at all.
        value = 0
        while self.peek()[1] != "}":
            ename = self.ident()
            if self.peek()[1] == "=":
                self.next()
                value = self.number()
            t.enumerators.append((ename, value))
            value += 1
            if self.peek()[1] != ",":
                break
            self.next()
        self.expect("}")
        self.expect(";")
        self.proto.types.append(t)

    def parse_typedef(self):
        where = self.where()
        base = self.parse_type_word()
        name = self.ident()
        if base == "string":
            self.expect("<")
            bound = UNBOUNDED if self.peek()[1] == ">" else self.number()
            self.expect(">")
            t = Type(name, "strdef", self.proto.name, where, bound=bound)
        elif base in PRIMS or base == "opaque":
            self.fail(f"typedef {name}: only strings and records may have a second name")
        else:
            t = Type(name, "recdef", self.proto.name, where, target=base)
        self.expect(";")
        self.proto.types.append(t)

    def parse_messages(self):
        name = self.ident()
        if name != self.proto.name:
            self.fail(f"message table {name!r} in the folder of protocol {self.proto.name!r}")
        if self.proto.has_table:
            self.fail(f"second message table for {name}")
        self.proto.has_table = True
        self.expect("{")
        while self.peek()[1] != "}":
            mwhere = self.where()
            mname = self.ident()
            self.expect("=")
            value = self.number()
            mtype = None
            if self.peek()[1] == ":":
                self.next()
                mtype = self.ident()
            self.expect(";")
            self.proto.messages.append(Message(mname, value, mtype, mwhere))
        self.expect("}")
        self.expect(";")


# ---------------------------------------------------------------------------
# Loading and checking

class Schema:
    def __init__(self, protocols: List[Protocol]):
        self.protocols = protocols
        self.types: Dict[str, Type] = {}
        for p in protocols:
            for t in p.types:
                if t.name in self.types:
                    raise SchemaError(f"{t.where}: type {t.name} already declared at "
                                      f"{self.types[t.name].where}")
                if t.name in PRIMS or t.name in ("string", "opaque", "secret"):
                    raise SchemaError(f"{t.where}: {t.name} is a reserved word")
                self.types[t.name] = t
        self._layout: Dict[str, Tuple[int, int]] = {}
        self.check()

    def check(self):
        globals_seen: Dict[str, str] = {n: t.where for n, t in self.types.items()}

        def claim(name, where):
            if name in globals_seen:
                raise SchemaError(f"{where}: name {name} already used at {globals_seen[name]}")
            globals_seen[name] = where

        for p in self.protocols:
            for t in p.types:
                if t.kind == "struct":
                    seen = set()
                    for f in t.fields:
                        if f.name in seen:
                            raise SchemaError(f"{f.where}: field {f.name} repeated in {t.name}")
                        seen.add(f.name)
                        self.check_field(t, f)
                elif t.kind == "enum":
                    for en, ev in t.enumerators:
                        claim(en, t.where)
                        if not -2**31 <= ev < 2**31:
                            raise SchemaError(f"{t.where}: {en} does not fit 32 bits")
                elif t.kind == "recdef":
                    target = self.types.get(t.target)
                    if target is None:
                        raise SchemaError(f"{t.where}: unknown type {t.target}")
                    if target.kind != "struct":
                        raise SchemaError(f"{t.where}: {t.name} must name a struct")
            values: Dict[int, str] = {}
            for m in p.messages:
                claim(m.name, m.where)
                if not 0 <= m.value <= 0xFFFFFFFF:
                    raise SchemaError(f"{m.where}: {m.name} does not fit 32 bits")
                if m.value in values:
                    raise SchemaError(f"{m.where}: value {m.value:#x} already names "
                                      f"{values[m.value]}")
                values[m.value] = m.name
                if m.type is not None and m.type not in self.types:
                    raise SchemaError(f"{m.where}: unknown type {m.type}")
        for t in self.types.values():
            self.layout(t.name, ())

    def check_field(self, t: Type, f: Field):
        if f.secret and not (f.form in (STRING, OPAQUE, BYTES) or
                             (f.form in (VECTOR, ARRAY) and f.elem in ("char", "u_char"))):
            raise SchemaError(f"{f.where}: secret applies to strings, byte fields and "
                              f"char vectors, not to {f.name}")
        if f.elem is None:
            return
        if f.elem == "double":
            raise SchemaError(f"{f.where}: {t.name}.{f.name}: double has a wrapper for callers "
                              f"but no dumper, and is no field kind of the records")
        if f.elem in PRIMS:
            return
        u = self.types.get(f.elem)
        if u is None:
            raise SchemaError(f"{f.where}: unknown type {f.elem} (field {t.name}.{f.name})")
        if u.kind == "strdef" and f.form != ONE:
            raise SchemaError(f"{f.where}: {f.elem} may only be nested by value")

    # In-memory layout on an LP64 target.
    def layout(self, name: str, stack) -> Tuple[int, int]:
        if name in PRIMS:
            return PRIMS[name][1], PRIMS[name][2]
        if name in self._layout:
            return self._layout[name]
        if name in stack:
            raise SchemaError(f"{self.types[name].where}: {name} contains itself")
        t = self.types[name]
        if t.kind == "enum":
            res = (4, 4)
        elif t.kind == "strdef":
            res = (8, 8)
        elif t.kind == "recdef":
            res = self.layout(t.target, stack + (name,))
        else:
            off, align = 0, 1
            for f in t.fields:
                size, a = self.field_layout(f, stack + (name,))
                off = (off + a - 1) // a * a + size
                align = max(align, a)
            res = ((off + align - 1) // align * align, align)
        self._layout[name] = res
        return res

    def field_layout(self, f: Field, stack=()) -> Tuple[int, int]:
        if f.form in (STRING, POINTER):
            return 8, 8
        if f.form in (BYTES, ARRAY):
            return 16, 8
        if f.form == OPAQUE:
            return f.n, 1
        size, align = self.layout(f.elem, stack)
        if f.form == VECTOR:
            return size * f.n, align
        return size, align

    def size(self, name: str) -> int:
        return self.layout(name, ())[0]

    # Wire size when it does not depend on the values, else None.
    def wire_fixed(self, name: str) -> Optional[int]:
        if name in PRIMS:
            return 8 if name in ("double", "longlong_t", "u_longlong_t", "hyper") else 4
        t = self.types[name]
        if t.kind == "enum":
            return 4
        if t.kind == "strdef":
            return None
        if t.kind == "recdef":
            return self.wire_fixed(t.target)
        total = 0
        for f in t.fields:
            w = self.field_wire_fixed(f)
            if w is None:
                return None
            total += w
        return total

    def field_wire_fixed(self, f: Field) -> Optional[int]:
        if f.form in (STRING, BYTES, ARRAY, POINTER):
            return None
        if f.form == OPAQUE:
            return (f.n + 3) // 4 * 4
        w = self.wire_fixed(f.elem)
        if w is None:
            return None
        return w * f.n if f.form == VECTOR else w

    # Whether decoding may allocate memory that the free operation releases.
    def owns(self, name: str) -> bool:
        if name in PRIMS:
            return False
        t = self.types[name]
        if t.kind == "enum":
            return False
        if t.kind == "strdef":
            return True
        if t.kind == "recdef":
            return self.owns(t.target)
        return any(self.field_owns(f) for f in t.fields)

    def field_owns(self, f: Field) -> bool:
        if f.form in (STRING, BYTES, ARRAY, POINTER):
            return True
        if f.form == OPAQUE:
            return False
        return self.owns(f.elem)

    def deps(self, t: Type) -> List[str]:
        """Types whose complete definition t needs (by value)."""
        if t.kind == "recdef":
            return [t.target]
        if t.kind != "struct":
            return []
        return [f.elem for f in t.fields
                if f.form in (ONE, VECTOR) and f.elem not in PRIMS and f.elem]

    def refs(self, t: Type) -> List[str]:
        """Every type that t names."""
        if t.kind == "recdef":
            return [t.target]
        if t.kind != "struct":
            return []
        return [f.elem for f in t.fields if f.elem and f.elem not in PRIMS]


def load(schema_dir: str) -> Schema:
    protocols = []
    for name in sorted(os.listdir(schema_dir)):
        folder = os.path.join(schema_dir, name)
        if not os.path.isdir(folder):
            continue
        files = sorted(f for f in os.listdir(folder) if f.endswith(".x"))
        if not files:
            continue
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise SchemaError(f"{folder}: a protocol folder must be a C identifier")
        p = Protocol(name)
        for fn in files:
            path = os.path.join(folder, fn)
            with open(path, encoding="utf-8") as fh:
                Parser(fh.read(), os.path.relpath(path), p).parse()
            p.files.append(path)
        protocols.append(p)
    return Schema(protocols)


# ---------------------------------------------------------------------------
# C++ emission

def c_member_type(schema: Schema, name: str) -> str:
    """The type of a member holding a `name` by value (elaborated, so that a
    member may share its name with a type)."""
    if name in PRIMS:
        return PRIMS[name][0]
    t = schema.types[name]
    if t.kind == "strdef":
        return "char *"
    if t.kind == "recdef":
        return c_member_type(schema, t.target)
    return ("enum " if t.kind == "enum" else "struct ") + name


def elem_xdr(name: str) -> str:
    return f"xdr_{PRIMS[name][3]}_nim" if name in PRIMS else f"xdr_{name}"


def elem_dbg(name: str) -> str:
    return f"xdr_{PRIMS[name][3]}_dbg" if name in PRIMS else f"xdr_{name}_dbg"


def bound_text(b: int) -> str:
    return "ZRS_UNBOUNDED" if b == UNBOUNDED else f"{b}u"


def c_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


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


def emit_struct_def(schema: Schema, t: Type) -> List[str]:
    if t.kind == "enum":
        lines = [f"enum {t.name} : int {{"]
        for i, (en, ev) in enumerate(t.enumerators):
            sep = "," if i + 1 < len(t.enumerators) else ""
            lines.append(f"    {en} = {ev}{sep}")
        lines.append("};")
        return lines
    if t.kind == "strdef":
        return [f"typedef char *{t.name};"]
    if t.kind == "recdef":
        return [f"typedef struct {t.target} {t.name};"]
    lines = [f"struct {t.name} {{"]
    for f in t.fields:
        m = f.member
        if f.form == STRING:
            lines.append(f"    char *{m};")
        elif f.form == OPAQUE:
            lines.append(f"    char {m}[{f.n}];")
        elif f.form == BYTES:
            lines.append(f"    struct {{ u_int {m}_len; char *{m}_val; }} {m};")
        elif f.form == ARRAY:
            ct = c_member_type(schema, f.elem)
            lines.append(f"    struct {{ u_int {m}_len; {ct} *{m}_val; }} {m};")
        elif f.form == POINTER:
            lines.append(f"    {c_member_type(schema, f.elem)} *{m};")
        elif f.form == VECTOR:
            lines.append(f"    {c_member_type(schema, f.elem)} {m}[{f.n}];")
        else:
            lines.append(f"    {c_member_type(schema, f.elem)} {m};")
    lines.append("};")
    return lines


def emit_header(schema: Schema, p: Protocol) -> str:
    guard = f"ZRSMSG_{p.name.upper()}_H"
    out = [f"/* Generated by tools/zrsgen.py from protocols/{p.name}/. Do not edit. */",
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
    return "\n".join(out)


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
        return f"zrs_put64(buf, (uint64_t){expr});"
    return f"zrs_put(buf, zrs_w_{stem}({expr}));"


def inline_get(schema: Schema, stem: str, elem: str, lvalue: str) -> str:
    if INLINE_UNITS.get(stem) == 2:
        return f"{lvalue} = ({PRIMS[elem][0]})zrs_get64(buf);"
    if stem == "enum":
        return f"{lvalue} = (enum {elem})zrs_r_enum(zrs_get(buf));"
    return f"{lvalue} = zrs_r_{stem}(zrs_get(buf));"


def emit_inline_block(schema: Schema, fields: List[Field]) -> List[str]:
    """A run of scalar fields, or one vector of scalars, moved in one piece
    where the stream allows it, else field by field."""
    units, puts, gets = 0, [], []
    for f in fields:
        stem = inline_stem(schema, f.elem)
        u = INLINE_UNITS.get(stem, 1)
        m = f"objp->{f.member}"
        if f.form == VECTOR:
            units += u * f.n
            puts.append(f"for (u_int i = 0; i < {f.n}u; i++)")
            puts.append("    " + inline_put(stem, f"{m}[i]"))
            gets.append(f"for (u_int i = 0; i < {f.n}u; i++)")
            gets.append("    " + inline_get(schema, stem, f.elem, f"{m}[i]"))
        else:
            units += u
            puts.append(inline_put(stem, m))
            gets.append(inline_get(schema, stem, f.elem, m))
    out = ["    if ((op == XDR_ENCODE || op == XDR_DECODE) &&",
           f"        (buf = zrs_inline(xdrs, {units * 4}u)) != NULL) {{",
           "        if (op == XDR_ENCODE) {"]
    out += ["            " + x for x in puts]
    out += ["        } else {"]
    out += ["            " + x for x in gets]
    out += ["        }", "    } else {"]
    for f in fields:
        out += [f"        if (!{field_xdr_call(schema, f)})", "            return 0;"]
    out.append("    }")
    return out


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
    head = f"static inline uint64_t zrs_size_{t.name}(const {t.name} *objp)"
    if t.kind == "strdef":
        return [head, "{", "    return zrs_size_string(*objp);", "}", ""]
    if t.kind == "recdef":
        return [head, "{", f"    return {size_expr(schema, t.target, 'objp')};", "}", ""]
    out = [head, "{",
           f"    uint64_t n = {sum(schema.field_wire_fixed(f) or 0 for f in t.fields)}u;"]
    for f in t.fields:
        if schema.field_wire_fixed(f) is not None:
            continue
        m = f"objp->{f.member}"
        if f.form == STRING or (f.form == ONE and schema.types[f.elem].kind == "strdef"):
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


def size_closure(schema: Schema, types: List[Type]) -> List[Type]:
    """The types of variable size that counting these types reaches."""
    out, seen = [], set()

    def visit(name):
        if name in seen or name in PRIMS:
            return
        seen.add(name)
        t = schema.types[name]
        for r in schema.refs(t):
            visit(r)
        if schema.wire_fixed(name) is None and t.kind != "enum":
            out.append(t)

    for t in types:
        visit(t.name)
    return out


def emit_struct_xdr_body(schema: Schema, t: Type) -> List[str]:
    """Encode, decode, free and count for a structure: the fields in order,
    each through its routine, with three shortcuts that keep the wire form
    and the results: counting adds the fixed part of the size at once, the
    free operation visits only the fields that can hold memory, and runs of
    scalar fields move in one piece where the stream allows it."""
    out = ["    const unsigned op = zrs_op(xdrs);"]
    owning = [f for f in t.fields if schema.field_owns(f)]
    out.append("    if (op == XDR_FREE) {")
    for f in owning:
        out += [f"        if (!{field_xdr_call(schema, f)})", "            return 0;"]
    out += ["        return 1;", "    }"]
    out += ["    if (zrs_is_counting(xdrs)) {",
            f"        zrs_count(xdrs, {size_expr(schema, t.name, 'objp')});",
            "        return 1;", "    }"]
    if any(inline_stem(schema, f.elem) and f.form in (ONE, VECTOR) for f in t.fields):
        out.append("    int32_t *buf;")
    run: List[Field] = []

    def flush():
        if run:
            out.extend(emit_inline_block(schema, run))
            run.clear()

    for f in t.fields:
        if inline_stem(schema, f.elem) and f.form == ONE:
            run.append(f)
            continue
        flush()
        if inline_stem(schema, f.elem) and f.form == VECTOR:
            out.extend(emit_inline_block(schema, [f]))
        else:
            out += [f"    if (!{field_xdr_call(schema, f)})", "        return 0;"]
    flush()
    out.append("    return 1;")
    return out


def emit_routines(schema: Schema, t: Type) -> List[str]:
    sig = f"int xdr_{t.name}(XDR *xdrs, {t.name} *objp)"
    dsig = (f"int xdr_{t.name}_dbg(zrs_line_fn cb, {t.name} *objp, const char *name, "
            f"u_int depth)")
    out = [sig, "{"]
    if t.kind == "enum":
        out.append("    return xdr_enum_nim(xdrs, (enum_t *)objp);")
    elif t.kind == "strdef":
        out.append(f"    return xdr_string_nim(xdrs, objp, {bound_text(t.bound)});")
    elif t.kind == "recdef":
        out.append(f"    return xdr_{t.target}(xdrs, objp);")
    else:
        out += emit_struct_xdr_body(schema, t)
    out += ["}", "", dsig, "{", "    zrs_dbg_start(cb, name, depth);",
            "    const u_int d = depth + 1;"]
    if t.kind == "enum":
        out.append('    xdr_enum_dbg(cb, (enum_t *)objp, "", d);')
    elif t.kind == "strdef":
        out.append(f"    xdr_string_dbg(cb, objp, {bound_text(t.bound)}, "
                   f"{c_string(t.name)}, d);")
    elif t.kind == "recdef":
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
    out = [f"/* Generated by tools/zrsgen.py from protocols/{p.name}/. Do not edit. */",
           f"#include <zrsmsg/{p.name}.h>", '#include "zrs_internal.h"', ""]
    for t in types:
        out.append(f"static_assert(sizeof({t.name}) == {schema.size(t.name)}, "
                   f"\"layout of {t.name}\");")
    out.append("")
    sized = size_closure(schema, types)
    for t in sized:
        out.append(f"static inline uint64_t zrs_size_{t.name}(const {t.name} *objp);")
    out.append("")
    for t in sized:
        out += emit_size_function(schema, t)
    for t in types:
        out += emit_routines(schema, t)
    return "\n".join(out)


def banner(p: Protocol, which: str) -> str:
    return f"Debug {which} (Message in {p.name} subsystem) ****"


def served_groups(p: Protocol) -> List[Tuple[str, List[Message]]]:
    """Served identifiers grouped by record type, in table order."""
    groups: Dict[str, List[Message]] = {}
    for m in p.messages:
        if m.type:
            groups.setdefault(m.type, []).append(m)
    return list(groups.items())


def dense(ids: List[int]) -> bool:
    """Whether a table indexed by identifier - lowest serves these ids."""
    return bool(ids) and max(ids) - min(ids) < max(64, 4 * len(ids))


def emit_selector(p: Protocol, groups) -> List[str]:
    """type_of(id): 1 + the index of the identifier's record type in
    `groups`, 0 for an identifier the protocol does not serve. One table
    lookup where the identifiers lie close together, else a switch."""
    ids = [m.value for _, ms in groups for m in ms]
    out = []
    if dense(ids):
        base, span = min(ids), max(ids) - min(ids) + 1
        slot = [0] * span
        for i, (_, ms) in enumerate(groups):
            for m in ms:
                slot[m.value - base] = i + 1
        out.append(f"static const uint16_t k_type[{span}] = {{")
        for k in range(0, span, 16):
            out.append("    " + ", ".join(str(v) for v in slot[k:k + 16]) + ",")
        out += ["};", "", "static inline unsigned type_of(uint64_t id)", "{",
                f"    const uint64_t k = id - {base:#x}u;",
                f"    return k < {span}u ? k_type[k] : 0;", "}", ""]
    else:
        out += ["static inline unsigned type_of(uint64_t id)", "{", "    switch (id) {"]
        for i, (_, ms) in enumerate(groups):
            for m in ms:
                out.append(f"    case {m.name}:")
            out.append(f"        return {i + 1};")
        out += ["    default:", "        return 0;", "    }", "}", ""]
    return out


def emit_protocol_source(schema: Schema, p: Protocol) -> str:
    out = [f"/* Generated by tools/zrsgen.py from protocols/{p.name}/. Do not edit. */",
           f"#include <zrsmsg/{p.name}.h>", '#include "zrs_internal.h"', ""]
    groups = served_groups(p)
    out += emit_selector(p, groups)
    out += [f"int zrsProt_{p.name}(XDR *xdrs, uint64_t id, char *buf, uint64_t *len, "
            f"int *found)", "{", "    *found = 0;", "    switch (type_of(id)) {"]
    for i, (tname, _) in enumerate(groups):
        out += [f"    case {i + 1}:",
                f"        if (!zrs_accept(xdrs, len, found, sizeof({tname})))",
                "            return 0;",
                f"        return xdr_{tname}(xdrs, ({tname} *)buf);"]
    out += ["    default:", "        return 1;", "    }", "}", ""]
    out += [f"int dbg_{p.name}(uint64_t id, const char *buf, zrs_line_fn cb)", "{",
            "    if (cb == NULL || buf == NULL)", "        return 1;",
            f"    cb({c_string(banner(p, 'start'))});", "    int r = 1;",
            "    switch (type_of(id)) {"]
    for i, (tname, _) in enumerate(groups):
        out += [f"    case {i + 1}:",
                f"        r = xdr_{tname}_dbg(cb, ({tname} *)buf, {c_string(tname)}, 1);",
                "        break;"]
    out += ["    default:", "        break;", "    }",
            f"    cb({c_string(banner(p, 'end'))});", "    return r;", "}", ""]
    ids = [m.value for m in p.messages]
    out += [f"const char *ZRS_{p.name}_PM_STRING(uint32_t id)", "{"]
    if dense(ids):
        base, span = min(ids), max(ids) - min(ids) + 1
        names = ["NULL"] * span
        for m in p.messages:
            names[m.value - base] = c_string(m.name)
        out.append(f"    static const char *const names[{span}] = {{")
        out += [f"        {n}," for n in names]
        out += ["    };", f"    const uint32_t k = id - {base:#x}u;",
                f"    return k < {span}u && names[k] != NULL ? names[k] : \"UNKNOWN\";", "}", ""]
    else:
        out.append("    switch (id) {")
        for m in p.messages:
            out.append(f"    case {m.name}:")
            out.append(f"        return {c_string(m.name)};")
        out += ["    default:", '        return "UNKNOWN";', "    }", "}", ""]
    return "\n".join(out)


# Test-only descriptions of every record (see tests/zrs_meta.h).
KIND_ENUM = {
    "int": "ZK_INT", "u_int": "ZK_U_INT", "bool": "ZK_BOOL", "short": "ZK_SHORT",
    "u_short": "ZK_U_SHORT", "char": "ZK_CHAR", "u_char": "ZK_U_CHAR",
    "float": "ZK_FLOAT", "double": "ZK_DOUBLE", "long": "ZK_LONG", "u_long": "ZK_U_LONG",
    "longlong_t": "ZK_LONGLONG", "u_longlong_t": "ZK_U_LONGLONG", "hyper": "ZK_LONGLONG",
}
FORM_ENUM = {ONE: "ZF_ONE", STRING: "ZF_STRING", OPAQUE: "ZF_OPAQUE", BYTES: "ZF_BYTES",
             VECTOR: "ZF_VECTOR", ARRAY: "ZF_ARRAY", POINTER: "ZF_POINTER"}
TYPE_KIND_ENUM = {"struct": "ZT_STRUCT", "enum": "ZT_ENUM", "strdef": "ZT_STRDEF",
                  "recdef": "ZT_RECDEF"}


def meta_id(name: str) -> str:
    return f"zrs_meta_type_{name}"


def emit_meta_source(schema: Schema, p: Protocol) -> str:
    out = [f"/* Generated by tools/zrsgen.py from protocols/{p.name}/. Do not edit. */",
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
        target = "&" + meta_id(t.target) if t.kind == "recdef" else "nullptr"
        out += [f"const zrs_meta_type {meta_id(t.name)} = {{",
                f"    {c_string(t.name)}, {c_string(p.name)}, {TYPE_KIND_ENUM[t.kind]}, "
                f"sizeof({t.name}), {t.bound:#x}u, {target},",
                f"    {fields_ref}, {enums_ref}, {nfields}u,",
                f"    [](XDR *x, void *r) -> int {{ return xdr_{t.name}(x, ({t.name} *)r); }},",
                f"    [](zrs_line_fn cb, void *r, const char *n, u_int d) -> int "
                f"{{ return xdr_{t.name}_dbg(cb, ({t.name} *)r, n, d); }},",
                "};", ""]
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
    return "\n".join(out)


def emit_meta_index(schema: Schema) -> str:
    out = ["/* Generated by tools/zrsgen.py. Do not edit. */", '#include "zrs_meta.h"', ""]
    for p in schema.protocols:
        out.append(f"extern const zrs_meta_protocol zrs_meta_protocol_{p.name};")
    out += ["", "const zrs_meta_protocol *const zrs_meta_protocols[] = {"]
    out += [f"    &zrs_meta_protocol_{p.name}," for p in schema.protocols]
    out += ["};", f"const unsigned zrs_meta_nprotocols = {len(schema.protocols)};", ""]
    return "\n".join(out)


def emit_umbrella(schema: Schema) -> str:
    out = ["/* Generated by tools/zrsgen.py. Do not edit. */",
           "#ifndef ZRSMSG_PROTOCOLS_H", "#define ZRSMSG_PROTOCOLS_H", ""]
    out += [f"#include <zrsmsg/{p.name}.h>" for p in schema.protocols]
    out += ["", "#endif", ""]
    return "\n".join(out)


def exported_signatures(schema: Schema) -> List[str]:
    """The library's exported functions, as a demangler writes them."""
    cb = "void (*)(char const*)"
    out = []
    for p in schema.protocols:
        for t in p.types:
            ptr = "char**" if t.kind == "strdef" else (
                f"{t.target}*" if t.kind == "recdef" else f"{t.name}*")
            out.append(f"xdr_{t.name}(__rpc_xdr*, {ptr})")
            out.append(f"xdr_{t.name}_dbg({cb}, {ptr}, char const*, unsigned int)")
        if p.has_table:
            out.append(f"zrsProt_{p.name}(__rpc_xdr*, unsigned long, char*, unsigned long*, int*)")
            out.append(f"dbg_{p.name}(unsigned long, char const*, {cb})")
            out.append(f"ZRS_{p.name}_PM_STRING(unsigned int)")
    return sorted(out)


def outputs(schema: Schema) -> Dict[str, str]:
    """Every generated file: relative path -> text."""
    files = {"include/zrsmsg/protocols.h": emit_umbrella(schema),
             "meta/meta_index.cpp": emit_meta_index(schema),
             "exports.txt": "\n".join(exported_signatures(schema)) + "\n"}
    for p in schema.protocols:
        files[f"include/zrsmsg/{p.name}.h"] = emit_header(schema, p)
        for i, group in enumerate(chunks(p)):
            files[f"src/{p.name}/records_{i:02d}.cpp"] = emit_records_source(schema, p, group)
        if p.has_table:
            files[f"src/{p.name}/protocol.cpp"] = emit_protocol_source(schema, p)
        files[f"meta/meta_{p.name}.cpp"] = emit_meta_source(schema, p)
    return files


def write_if_changed(path: str, text: str):
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(text)
    os.replace(tmp, path)


# ---------------------------------------------------------------------------
# An rpcgen form of some records, for benchmarks against rpcgen's code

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

    out = ["/* Generated by tools/zrsgen.py for rpcgen. Do not edit. */"]
    for t in order:
        if t.kind == "enum":
            body = ",\n".join(f"    {prefix}{n} = {v}" for n, v in t.enumerators)
            out.append(f"enum {prefix}{t.name} {{\n{body}\n}};")
        elif t.kind == "strdef":
            out.append(f"typedef string {prefix}{t.name}<{bound(t.bound)}>;")
        elif t.kind == "recdef":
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


# ---------------------------------------------------------------------------
# Commands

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
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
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


if __name__ == "__main__":
    sys.exit(main())
