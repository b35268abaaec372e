"""Schema text -> tokens -> the model: the lexer and the parser of the
language of protocols/SCHEMA.md. A Parser reads one .x file into its
Protocol; names are resolved across files and protocols later (schema.py).
"""

import re

from .model import (ARRAY, BYTES, ONE, OPAQUE, POINTER, PRIMS, STRING, UNBOUNDED, VECTOR,
                    Field, Message, Protocol, SchemaError, Type)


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
    """Reads `text`, the file at `path` (the name errors give); `source` is
    its name from the schema folder (AppMgr/appmgr.x), which the generated
    code gives with the line of each declaration."""

    def __init__(self, text: str, path: str, protocol: Protocol, source: str = ""):
        self.toks = tokenize(text, path)
        self.i = 0
        self.path = path
        self.source = source or path
        self.proto = protocol

    def where(self):
        return f"{self.path}:{self.toks[self.i][2]}"

    def line(self):
        return self.toks[self.i][2]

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
        where, line = self.where(), self.line()
        name = self.ident()
        t = Type(name, "struct", self.proto.name, where, file=self.source, line=line)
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
        where, line = self.where(), self.line()
        name = self.ident()
        t = Type(name, "enum", self.proto.name, where, file=self.source, line=line)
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
        where, line = self.where(), self.line()
        base = self.parse_type_word()
        name = self.ident()
        if base == "string":
            self.expect("<")
            bound = UNBOUNDED if self.peek()[1] == ">" else self.number()
            self.expect(">")
            t = Type(name, "string_alias", self.proto.name, where, bound=bound,
                     file=self.source, line=line)
        elif base in PRIMS or base == "opaque":
            self.fail(f"typedef {name}: only strings and records may have a second name")
        else:
            t = Type(name, "record_alias", self.proto.name, where, target=base,
                     file=self.source, line=line)
        self.expect(";")
        self.proto.types.append(t)

    def parse_messages(self):
        line = self.line()
        name = self.ident()
        if name != self.proto.name:
            self.fail(f"message table {name!r} in the folder of protocol {self.proto.name!r}")
        if self.proto.has_table:
            self.fail(f"second message table for {name}")
        self.proto.has_table = True
        self.proto.table_file, self.proto.table_line = self.source, line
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
