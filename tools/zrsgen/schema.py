"""Parsed protocols -> the checked schema: load() parses every protocols/<P>/
folder, and Schema resolves the names across protocols, refuses what cannot
be generated, and works out the LP64 layout, fixed wire sizes and ownership.
"""

import os
import re
from typing import Dict, List, Optional, Tuple

from .model import (ARRAY, BYTES, ONE, OPAQUE, POINTER, PRIMS, STRING, VECTOR, Field, Protocol,
                    SchemaError, Type)
from .parse import Parser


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
                elif t.kind == "record_alias":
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
        if u.kind == "string_alias" and f.form != ONE:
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
        elif t.kind == "string_alias":
            res = (8, 8)
        elif t.kind == "record_alias":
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
        if t.kind == "string_alias":
            return None
        if t.kind == "record_alias":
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
        if t.kind == "string_alias":
            return True
        if t.kind == "record_alias":
            return self.owns(t.target)
        return any(self.field_owns(f) for f in t.fields)

    def field_owns(self, f: Field) -> bool:
        if f.form in (STRING, BYTES, ARRAY, POINTER):
            return True
        if f.form == OPAQUE:
            return False
        return self.owns(f.elem)

    def string_bound(self, f: Field) -> Optional[int]:
        """The bound of a string field (or of a field of a second name for a
        string), else None."""
        if f.form == STRING:
            return f.bound
        if f.form == ONE and f.elem in self.types and self.types[f.elem].kind == "string_alias":
            return self.types[f.elem].bound
        return None

    def deps(self, t: Type) -> List[str]:
        """Types whose complete definition t needs (by value)."""
        if t.kind == "record_alias":
            return [t.target]
        if t.kind != "struct":
            return []
        return [f.elem for f in t.fields
                if f.form in (ONE, VECTOR) and f.elem not in PRIMS and f.elem]

    def refs(self, t: Type) -> List[str]:
        """Every type that t names."""
        if t.kind == "record_alias":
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
                Parser(fh.read(), os.path.relpath(path), p, f"{name}/{fn}").parse()
            p.files.append(path)
        protocols.append(p)
    return Schema(protocols)
