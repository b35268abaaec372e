"""Tests of the schema generator: parsing, checking, layout, emission, and
the order of its phases."""
import ast
import os
import shutil
import subprocess
import tempfile
import unittest

import zrsgen
from zrsgen.model import UNBOUNDED, SchemaError
from zrsgen.records import chunks
from zrsgen.rpcgen import rpcgen_source
from zrsgen.schema import load
from zrsgen.tree import outputs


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
        # Where each declaration is, for the comments of the generated code.
        self.assertEqual([(s.types[n].file, s.types[n].line) for n in ("E1", "All", "AllAgain")],
                         [("P/a.x", 2), ("P/a.x", 5), ("P/a.x", 12)])
        self.assertEqual((s.protocols[0].table_file, s.protocols[0].table_line), ("P/a.x", 13))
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


HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")


def golden_files():
    """tests/golden/generated/: relative path -> text."""
    root = os.path.join(GOLDEN, "generated")
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", newline="") as fh:
                files[os.path.relpath(path, root).replace(os.sep, "/")] = fh.read()
    return files


class GoldenOutput(unittest.TestCase):
    """tests/golden/protocols/ uses every field form and table form; what the
    generator makes of it is checked in under tests/golden/generated/, and
    tests/golden/refresh.sh rewrites it (see tests/golden/README.md)."""

    def test_the_output_is_the_golden_output_byte_for_byte(self):
        self.maxDiff = 20000
        expected = golden_files()
        actual = outputs(load(os.path.join(GOLDEN, "protocols")))
        self.assertEqual(sorted(actual), sorted(expected),
                         "files differ: run tests/golden/refresh.sh and read the diff")
        for rel, text in sorted(actual.items()):
            with self.subTest(rel):
                self.assertEqual(text, expected[rel],
                                 "run tests/golden/refresh.sh and read the diff")

    def test_the_golden_output_compiles_without_warnings(self):
        compilers = [c for c in ("g++", "clang++") if shutil.which(c)]
        if not compilers or not shutil.which("pkg-config"):
            self.skipTest("no C++ compiler")
        gen = os.path.join(GOLDEN, "generated")
        tirpc = subprocess.run(["pkg-config", "--cflags", "libtirpc"], capture_output=True,
                               text=True).stdout.split()
        sources = [os.path.join(gen, rel) for rel in sorted(golden_files())
                   if rel.endswith(".cpp")]
        self.assertTrue(sources)
        for cxx in compilers:
            with self.subTest(cxx):
                r = subprocess.run([cxx, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra",
                                    "-Werror", "-I", os.path.join(HERE, "..", "core"),
                                    "-I", os.path.join(gen, "include"), "-I", HERE, *tirpc,
                                    *sources], capture_output=True, text=True)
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
