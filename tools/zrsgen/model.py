"""The schema as data, which the parser fills and every later phase reads:
protocols, their types (structures, enumerations, second names), fields and
message identifiers, and the primitive kinds with their C types and sizes.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Tuple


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
    kind: str                   # struct, enum, string_alias, record_alias
    protocol: str
    where: str
    fields: List[Field] = field(default_factory=list)
    enumerators: List[Tuple[str, int]] = field(default_factory=list)
    bound: int = UNBOUNDED      # string_alias
    target: Optional[str] = None  # record_alias
    file: str = ""              # its schema file, from the schema folder (AppMgr/appmgr.x)
    line: int = 0               # and the line of its name there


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
    table_file: str = ""        # where the message table is, as Type.file and Type.line
    table_line: int = 0
