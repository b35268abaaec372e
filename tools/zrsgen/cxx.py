"""Texts the C++ writers share: a C string literal of any text, and the
banner lines that frame a protocol's message dump.
"""

from .model import Protocol


def c_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def banner(p: Protocol, which: str) -> str:
    return f"Debug {which} (Message in {p.name} subsystem) ****"
