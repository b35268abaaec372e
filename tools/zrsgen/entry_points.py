"""A protocol's message table -> src/<P>/protocol.cpp: the dispatcher
zrsProt_<P>, the message dumper dbg_<P> and the name function
ZRS_<P>_PM_STRING.
"""

from typing import Dict, List, Tuple

from .cxx import banner, c_string, generated, origin, source
from .model import Message, Protocol
from .schema import Schema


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
    out = [generated(f"from protocols/{p.name}/"),
           f"#include <zrsmsg/{p.name}.h>", '#include "zrs_internal.h"', ""]
    groups = served_groups(p)
    out += emit_selector(p, groups)
    # The dispatcher: one lookup gives the record's routine and size.
    out += ["/* Each record type served, by type_of: its routine and its size. */",
            "static const zrs_served k_served[] = {", "    {NULL, 0},"]
    for tname, _ in groups:
        out.append(f"    {{(zrs_record_fn)xdr_{tname}, sizeof({tname})}},")
    table = origin(p.table_file, p.table_line)
    out += ["};", "", table,
            f"int zrsProt_{p.name}(XDR *xdrs, uint64_t id, char *buf, uint64_t *len, "
            f"int *found)", "{", "    const zrs_served &s = k_served[type_of(id)];",
            "    *found = 0;", "    if (s.xdr == NULL)", "        return 1;",
            "    if (!zrs_accept(xdrs, len, found, s.size))", "        return 0;",
            "    return s.xdr(xdrs, buf);", "}", ""]
    out += [table, f"int dbg_{p.name}(uint64_t id, const char *buf, zrs_line_fn cb)", "{",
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
    out += [table, f"const char *ZRS_{p.name}_PM_STRING(uint32_t id)", "{"]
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
    return source(out)
