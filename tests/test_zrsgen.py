"""Tests of the schema generator: parsing, checking, layout, emission, and
the order of its phases."""
import ast
import os
import shutil
import subprocess
import tempfile
import unittest

import zrsgen
from zrsgen.entry_points import emit_protocol_source
from zrsgen.header import emit_header, exported_signatures
from zrsgen.model import UNBOUNDED, SchemaError
from zrsgen.records import chunks, emit_records_source
from zrsgen.rpcgen import rpcgen_source
from zrsgen.schema import load
from zrsgen.tree import outputs, write_if_changed


def schema_of(files):
    """Loads a schema from {"Proto/file.x": text}."""
    with tempfile.TemporaryDirectory() as d:
        for rel, text in files.items():
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as fh:
                fh.write(text)
        return load(d)


class Parsing(unittest.TestCase):
    def test_every_field_form(self):
        s = schema_of({"P/a.x": """
            struct E1 { u_long value; };
            enum Color { RED = 0, BLUE = -2 };
            typedef string ReqId<255>;
            struct All {
                int a; unsigned int b; bool c; short d; u_short e; char f; u_char g;
                float h; long j; u_long k; longlong_t l; u_longlong_t m; hyper n;
                string s1<>; string s2<16>; opaque o1[5]; opaque o2<>; opaque o3<9>;
                char cv[3]; E1 rv[2]; E1 arr<>; int iarr<4>; E1 *ptr; Color col;
                ReqId rid; secret string pw<>; secret char spw[8];
            };
            typedef All AllAgain;
            messages P { P_A = 0x10 : All; P_B = 0x11 : AllAgain; P_MAX = 0x1F; };
        """})
        t = s.types["All"]
        forms = {f.name: (f.form, f.elem, f.n, f.bound, f.secret) for f in t.fields}
        self.assertEqual(forms["b"], ("one", "u_int", 0, UNBOUNDED, False))
        self.assertEqual(forms["s2"], ("string", None, 0, 16, False))
        self.assertEqual(forms["o1"], ("opaque", None, 5, UNBOUNDED, False))
        self.assertEqual(forms["o3"], ("bytes", None, 0, 9, False))
        self.assertEqual(forms["cv"], ("vector", "char", 3, UNBOUNDED, False))
        self.assertEqual(forms["arr"], ("array", "E1", 0, UNBOUNDED, False))
        self.assertEqual(forms["iarr"][3], 4)
        self.assertEqual(forms["ptr"][0], "pointer")
        self.assertTrue(forms["pw"][4] and forms["spw"][4])
        self.assertEqual(s.types["ReqId"].bound, 255)
        self.assertEqual(s.types["AllAgain"].target, "All")
        msgs = s.protocols[0].messages
        self.assertEqual([(m.name, m.value, m.type) for m in msgs],
                         [("P_A", 0x10, "All"), ("P_B", 0x11, "AllAgain"), ("P_MAX", 0x1F, None)])

    def test_enumerators_without_values_follow_the_one_before(self):
        s = schema_of({"P/a.x": "enum Open {}; enum Some { A, B = 5, C, D = -1, E };"})
        self.assertEqual(s.types["Open"].enumerators, [])
        self.assertEqual(s.types["Some"].enumerators,
                         [("A", 0), ("B", 5), ("C", 6), ("D", -1), ("E", 0)])

    def test_errors_name_the_place(self):
        bad = {
            "unknown type": "struct A { Nope x; };",
            "repeated": "struct A { int x; int x; };",
            "already declared": "struct A { int x; }; struct A { int y; };",
            "secret applies": "struct A { secret int x; };",
            "contains itself": "struct A { B b; }; struct B { A a; };",
            "no dumper": "struct A { double d; };",
            "expected": "struct A { int x }",
            "already names": "struct A { int x; }; messages P { X = 1 : A; Y = 1 : A; };",
            "in the folder": "struct A { int x; }; messages Q { X = 1 : A; };",
        }
        for what, text in bad.items():
            with self.subTest(what):
                with self.assertRaises(SchemaError) as cm:
                    schema_of({"P/a.x": text})
                self.assertIn(what, str(cm.exception))
                self.assertIn("a.x:", str(cm.exception))


class Layout(unittest.TestCase):
    def test_lp64_sizes(self):
        s = schema_of({"P/a.x": """
            struct Bytes33 { opaque a[11]; opaque b[11]; opaque c[11]; };
            struct Hdr { u_long myVersion; string machine<>; u_long processId; u_long threadId; };
            struct Pair { int n; int list<>; };
            struct Mixed { char c; short s; int i; char d; u_long l; };
            struct Nest { char c; Bytes33 b; };
            struct Vec { char v[5]; };
            typedef Hdr Hdr2;
        """})
        sizes = {n: s.layout(n, ()) for n in s.types}
        self.assertEqual(sizes["Bytes33"], (33, 1))
        self.assertEqual(sizes["Hdr"], (32, 8))
        self.assertEqual(sizes["Pair"], (24, 8))   # count at 8, pointer at 16
        self.assertEqual(sizes["Mixed"], (24, 8))
        self.assertEqual(sizes["Nest"], (34, 1))
        self.assertEqual(sizes["Vec"], (5, 1))
        self.assertEqual(sizes["Hdr2"], (32, 8))


class Emission(unittest.TestCase):
    def test_routines_make_one_call_per_field_in_order(self):
        s = schema_of({"P/a.x": """
            struct Item { string class<>; };
            struct R { u_long id; Item items<>; secret string pw<>; char tag[2]; int n; };
            messages P { P_R = 0x7 : R; P_ALONE = 0x8; };
        """})
        p = s.protocols[0]
        src = emit_records_source(s, p, p.types)
        body = src[src.index("int xdr_R(XDR"):src.index("int xdr_R_dbg(")]
        encode = body[body.index("if (op == XDR_ENCODE)"):body.index("if (op == XDR_DECODE)")]
        decode = body[body.index("if (op == XDR_DECODE)"):body.index("if (op == XDR_FREE)")]
        free_part = body[body.index("if (op == XDR_FREE)"):body.index("/* Field by field")]
        count_part = encode[:encode.index("return 1;")]
        general = body[body.index("/* Field by field"):]
        # The field-by-field path: every field, in declaration order.
        order = [general.index(c) for c in (
            "xdr_u_long_nim(xdrs, &objp->id)",
            "xdr_array_nim(xdrs, (char **)&objp->items.items_val",
            "xdr_string_nim(xdrs, &objp->pw, ZRS_UNBOUNDED)",
            "xdr_vector_nim(xdrs, (char *)objp->tag, 2u",
            "xdr_int_nim(xdrs, &objp->n)")]
        self.assertEqual(order, sorted(order))
        # Free visits the fields that can hold memory, and only those.
        self.assertIn("items_val", free_part)
        self.assertIn("free(objp->pw);", free_part)
        self.assertNotIn("objp->id", free_part)
        self.assertNotIn("objp->tag", free_part)
        # Encoding and decoding: only a memory stream takes the cursor; runs
        # in one piece at the cursor, joining the field-by-field path at
        # the run that finds no room, with the stream brought up to the
        # cursor first once the cursor has moved; strings at the cursor;
        # the stream brought up to date around the routine of the list.
        for part, string in ((encode, "zrs_put_string_at"), (decode, "zrs_get_string_at")):
            steps = [part.index(c) for c in (
                "if (!zrs_is_memory_stream(xdrs))\n            goto field_0;",
                "p = zrs_cursor(xdrs);\n        end = zrs_limit(xdrs);",
                "if (!zrs_fits(p, end, 4u))\n            goto field_0;",
                "zrs_commit(xdrs, p, end);\n        if (!xdr_array_nim(",
                "return 0;\n        p = zrs_cursor(xdrs);\n        end = zrs_limit(xdrs);",
                f"if ((p = {string}(xdrs, p, end, &objp->pw, ZRS_UNBOUNDED)) == NULL)",
                "if (!zrs_fits(p, end, 12u)) {\n            zrs_commit(xdrs, p, end);\n"
                "            goto field_3;\n        }",
                "zrs_commit(xdrs, p, end);\n        return 1;")]
            self.assertEqual(steps, sorted(steps))
        # Any other stream first tries the whole record at once (its size
        # varies: an encoding counts it), then goes field by field.
        entry = body[body.index("field_0:\n"):body.index("/* Field by field")]
        self.assertIn("if (!zrs_is_memory_stream(xdrs)) {\n"
                      "        const int whole = zrs_whole_record(xdrs, (zrs_record_fn)xdr_R, "
                      "objp, 0u);\n        if (whole >= 0)\n            return whole;\n    }", entry)
        self.assertTrue(general.split("\n")[1].endswith("if (!xdr_u_long_nim(xdrs, &objp->id))"))
        self.assertIn("field_3:\n    if (!xdr_vector_nim(xdrs, (char *)objp->tag", general)
        # Counting adds the size worked out directly: id, tag and n at once
        # (4 + 8 + 4), then the list and the string.
        self.assertIn("zrs_count(xdrs, zrs_size_R(objp));", count_part)
        size_fn = src[src.index("uint64_t zrs_size_R(const R *objp)\n{"):]
        size_fn = size_fn[:size_fn.index("\n}\n")]
        self.assertIn("uint64_t n = 16u;", size_fn)
        self.assertIn("zrs_size_Item(&objp->items.items_val[i])", size_fn)
        self.assertIn("zrs_size_string(objp->pw)", size_fn)
        self.assertIn('zrs_secret_string_dbg(cb, objp->pw, "pw", d)', src)
        # A keyword as a field name keeps its name in the dump only.
        self.assertIn('xdr_string_dbg(cb, &objp->class_, ZRS_UNBOUNDED, "class", d)', src)
        proto = emit_protocol_source(s, p)
        # Close identifiers: one table lookup for the type and the name;
        # the type gives the routine and the size.
        self.assertIn("static const uint16_t k_type[1] = {", proto)
        self.assertIn("{NULL, 0},\n    {(zrs_record_fn)xdr_R, sizeof(R)},\n};", proto)
        self.assertIn('"P_ALONE",', proto)

    def test_records_without_runs_or_strings_take_no_cursor(self):
        s = schema_of({"P/a.x": """
            struct In { int a; string s<>; };
            struct Two { In x; In y<>; };
            struct Wrap { In x; };
            struct List { In xs<>; };
            struct Fixed { int a; opaque b[5]; };
        """})
        p = s.protocols[0]
        src = emit_records_source(s, p, p.types)

        def body(name):
            b = src[src.index(f"int xdr_{name}(XDR"):]
            return b[:b.index("\n}\n")]
        # Nothing for a cursor to move: the field-by-field path does it all,
        # after the whole record at once for any other stream.
        self.assertNotIn("zrs_cursor", body("Two"))
        self.assertNotIn("field_0:", body("Two"))
        self.assertIn("zrs_whole_record(xdrs, (zrs_record_fn)xdr_Two, objp, 0u)", body("Two"))
        # A record of a fixed size can be decoded whole too.
        self.assertIn("zrs_whole_record(xdrs, (zrs_record_fn)xdr_Fixed, objp, 12u)",
                      body("Fixed"))
        # One nested record: its routine does everything, counting included.
        self.assertEqual(body("Wrap").split("\n")[2:],
                         ["    return xdr_In(xdrs, &objp->x);"])
        # One list: counting stays here, worked out directly.
        self.assertIn("zrs_count(xdrs, zrs_size_List(objp));", body("List"))

    def test_far_apart_identifiers_use_a_switch(self):
        s = schema_of({"P/a.x": """
            struct R { int a; };
            messages P { P_A = 0x10 : R; P_B = 0x10000 : R; P_MAX = 0xFFFFFF; };
        """})
        proto = emit_protocol_source(s, s.protocols[0])
        self.assertNotIn("k_type", proto)
        self.assertIn("case P_A:\n    case P_B:\n        return 1;", proto)
        self.assertIn('case P_MAX:\n        return "P_MAX";', proto)

    def test_wire_sizes_and_ownership(self):
        s = schema_of({"P/a.x": """
            enum E { A = 1 };
            struct Fixed { u_long a; longlong_t b; opaque c[5]; char d[3]; E e; };
            struct Var { Fixed f; string s<>; };
            struct Ptr { Fixed *p; };
        """})
        self.assertEqual(s.wire_fixed("Fixed"), 4 + 8 + 8 + 12 + 4)
        self.assertIsNone(s.wire_fixed("Var"))
        self.assertFalse(s.owns("Fixed"))
        self.assertTrue(s.owns("Var"))
        self.assertTrue(s.owns("Ptr"))

    def test_chunks_split_large_protocols(self):
        text = "".join(f"struct T{i} {{ int a; int b; int c; }};\n" for i in range(500))
        s = schema_of({"P/a.x": text})
        groups = chunks(s.protocols[0], budget=100)
        self.assertGreater(len(groups), 1)
        self.assertEqual(sum(len(g) for g in groups), 500)

    def test_cross_protocol_use_includes_the_other_header(self):
        s = schema_of({"A/a.x": "struct Hdr { int v; };",
                       "B/b.x": "struct Msg { Hdr h; }; messages B { B_MSG = 1 : Msg; };"})
        header = emit_header(s, s.protocols[1])
        self.assertIn("#include <zrsmsg/A.h>", header)

    def test_exported_signatures(self):
        s = schema_of({"P/a.x": "typedef string Id<9>; struct R { int a; }; typedef R R2;"
                                " messages P { P_R = 1 : R; };"})
        sigs = exported_signatures(s)
        self.assertIn("xdr_Id(__rpc_xdr*, char**)", sigs)
        self.assertIn("xdr_R2_dbg(void (*)(char const*), R*, char const*, unsigned int)", sigs)
        self.assertIn("zrsProt_P(__rpc_xdr*, unsigned long, char*, unsigned long*, int*)", sigs)


EVERY_FORM = """
    enum Color { RED = 0, BLUE = -2, GREEN = 0x7fffffff };
    enum Open {};
    typedef string ReqId<255>;
    struct Leaf { u_long value; string text<>; };
    struct Fixed { int a; Color c; char v[3]; opaque o[5]; longlong_t big; };
    struct All {
        int a; unsigned int b; bool c; short d; u_short e; char f; u_char g;
        float h; long j; u_long k; longlong_t l; u_longlong_t m; hyper n;
        string s1<>; string s2<16>; opaque o1[5]; opaque o2<>; opaque o3<9>;
        char cv[3]; u_char ucv[2]; int iv[2]; Color colors[2]; Leaf rv[2];
        Leaf arr<>; int iarr<4>; Color carr<>; Leaf *ptr; char *cptr; Color col;
        ReqId rid; Fixed fx; secret string pw<>; secret char spw[8]; secret opaque sk[4];
        secret opaque sb<>; int class; string delete<>; Open open; Open opens<>;
    };
    typedef All AllAgain;
    messages Forms { F_ALL = 0x10 : All; F_AGAIN = 0x11 : AllAgain; F_COLOR = 0x12 : Color;
                     F_ID = 0x13 : ReqId; F_MAX = 0xFFFFFF; };
"""


class GeneratedCodeCompiles(unittest.TestCase):
    def test_every_field_form(self):
        cxx = shutil.which("g++") or shutil.which("c++")
        if not cxx or not shutil.which("pkg-config"):
            self.skipTest("no C++ compiler")
        here = os.path.dirname(os.path.abspath(__file__))
        core = os.path.join(here, "..", "core")
        tirpc = subprocess.run(["pkg-config", "--cflags", "libtirpc"], capture_output=True,
                               text=True).stdout.split()
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "schema", "Forms"))
            with open(os.path.join(d, "schema", "Forms", "forms.x"), "w") as fh:
                fh.write(EVERY_FORM)
            schema = load(os.path.join(d, "schema"))
            out = os.path.join(d, "gen")
            for rel, text in outputs(schema).items():
                write_if_changed(os.path.join(out, rel), text)
            sources = [os.path.join(out, rel) for rel in outputs(schema)
                       if rel.endswith(".cpp")]
            r = subprocess.run([cxx, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra",
                                "-Werror", "-I", core, "-I", os.path.join(out, "include"),
                                "-I", here, *tirpc, *sources], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr[-3000:])


class RpcgenForm(unittest.TestCase):
    def test_types_and_what_they_use_in_rpcgen_language(self):
        s = schema_of({"P/a.x": """
            enum E { ONE = 1 };
            typedef string Id<9>;
            struct In { u_long v; };
            struct Out { In list<>; longlong_t big; u_longlong_t ubig; Id id; E e;
                         opaque raw<>; char c[4]; In *opt; secret string pw<3>; };
            struct Unused { int x; };
        """})
        text = rpcgen_source(s, ["Out"])
        self.assertNotIn("Unused", text)
        self.assertLess(text.index("struct rpcgen_In"), text.index("struct rpcgen_Out"))
        for line in ("rpcgen_In f_list<>;", "hyper f_big;", "unsigned hyper f_ubig;",
                     "rpcgen_Id f_id;", "rpcgen_E f_e;", "opaque f_raw<>;", "char f_c[4];",
                     "rpcgen_In *f_opt;", "string f_pw<3>;", "unsigned long f_v;",
                     "typedef string rpcgen_Id<9>;", "rpcgen_ONE = 1"):
            self.assertIn(line, text)


class Phases(unittest.TestCase):
    # The generator's modules in pipeline order; each imports only those before it.
    ORDER = ["model", "parse", "schema", "cxx", "header", "records", "entry_points", "meta",
             "rpcgen", "tree", "cli"]

    def test_imports_run_from_the_command_line_down_to_the_model(self):
        folder = os.path.dirname(zrsgen.__file__)
        modules = sorted(f[:-3] for f in os.listdir(folder) if f.endswith(".py"))
        self.assertEqual(modules, sorted(self.ORDER + ["__init__", "__main__"]))
        for i, name in enumerate(self.ORDER):
            with open(os.path.join(folder, name + ".py")) as fh:
                tree = ast.parse(fh.read())
            self.assertTrue(ast.get_docstring(tree), name)
            imported = {n.module for n in ast.walk(tree)
                        if isinstance(n, ast.ImportFrom) and n.level == 1}
            self.assertLessEqual(imported, set(self.ORDER[:i]), name)
            self.assertFalse([n for n in ast.walk(tree) if isinstance(n, ast.ImportFrom)
                              and (n.module or "").startswith("zrsgen")], name)


class TheProjectSchema(unittest.TestCase):
    def test_loads(self):
        d = os.environ.get("ZRS_SCHEMA_DIR")
        if not d:
            self.skipTest("ZRS_SCHEMA_DIR not set")
        s = load(d)
        self.assertTrue(s.protocols)


if __name__ == "__main__":
    unittest.main()
