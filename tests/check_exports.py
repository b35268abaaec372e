#!/usr/bin/env python3
"""Checks that the shared object exports exactly the library's interface:
the core's wrappers and dumpers, and the generated record and protocol
routines with their parameter types, and nothing else."""
import re
import subprocess
import sys

CORE_PLAIN = [f"xdr_{k}_nim" for k in (
    "bool char u_char short u_short enum int u_int float long u_long u_longlong_t "
    "longlong_t hyper string opaque bytes array vector reference pointer").split()]
CORE_PLAIN += [f"xdr_{k}_dbg" for k in (
    "long u_long short u_short int u_int enum bool longlong_t u_longlong_t hyper "
    "u_hyper float char u_char string opaque bytes array vector pointer").split()]
CORE_QUALIFIED = ["xdr_double_nim(__rpc_xdr*, double*)"]


def main(lib, exports_txt):
    assert len(CORE_PLAIN) + len(CORE_QUALIFIED) == 43
    nm = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                        capture_output=True, text=True).stdout
    mangled = [line.split()[-1] for line in nm.splitlines()
               if line.split()[-2] in ("T", "W", "D", "B", "R", "V")]
    demangled = subprocess.run(["c++filt"], input="\n".join(mangled), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    exported = set(demangled)
    with open(exports_txt, encoding="utf-8") as fh:
        expected = set(line.strip() for line in fh if line.strip())
    expected |= set(CORE_PLAIN) | set(CORE_QUALIFIED)
    missing = sorted(expected - exported)
    extra = sorted(exported - expected)
    for name in missing[:20]:
        print("missing:", name)
    for name in extra[:20]:
        print("unexpected:", name)
    soname = re.search(r"SONAME\s+(\S+)",
                       subprocess.run(["objdump", "-p", lib], check=True,
                                      capture_output=True, text=True).stdout)
    if not soname or not re.fullmatch(r"libzrsmsg\.so\.\d+", soname.group(1)):
        print("SONAME is not versioned:", soname and soname.group(1))
        return 1
    print(f"{len(exported)} exported symbols, {len(missing)} missing, {len(extra)} unexpected")
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
