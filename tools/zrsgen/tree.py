"""The checked schema -> the generated tree: every file's path and text from
the writers, and writing a file only when its text changes.
"""

import os
from typing import Dict

from .entry_points import emit_protocol_source
from .header import emit_header, emit_umbrella, exported_signatures
from .meta import emit_meta_index, emit_meta_source
from .records import chunks, emit_records_source
from .schema import Schema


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
