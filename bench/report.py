#!/usr/bin/env python3
"""Runs the benchmarks and prints, as a Markdown table, each figure as a
ratio to rpcgen's in the same run, then the library's build time from clean,
size, exported symbols and load time.

    python3 bench/report.py BUILD_DIR [--min-time SECONDS]
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time


def run_benchmarks(build, min_time, repetitions=9):
    """The best (lowest) CPU time of each benchmark over interleaved
    repetitions: on a shared machine interference only ever adds time."""
    out = subprocess.run(
        [os.path.join(build, "bench", "zrsmsg_bench"), "--benchmark_format=json",
         f"--benchmark_min_time={min_time}", f"--benchmark_repetitions={repetitions}",
         "--benchmark_enable_random_interleaving=true"],
        check=True, capture_output=True, text=True).stdout
    data = json.loads(out)
    times, order = {}, {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        kind, side, message = b["run_name"].split("/")  # kind/side/message
        key = (kind, side, message)
        times[key] = min(times.get(key, float("inf")), b["cpu_time"])  # ns
        order.setdefault(message, b["family_index"])
    return data["context"], times, sorted(order, key=order.get)


def build_time(source, jobs):
    """Seconds to build the library from clean (Release) with `jobs` jobs."""
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["cmake", "-S", source, "-B", d, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DZRSMSG_TESTS=OFF",
                        "-DZRSMSG_EXAMPLES=OFF"], check=True, capture_output=True)
        t0 = time.monotonic()
        subprocess.run(["cmake", "--build", d, "-j", str(jobs), "--target", "zrsmsg"],
                       check=True, capture_output=True)
        return time.monotonic() - t0


def stripped_size(path):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "stripped.so")
        subprocess.run(["strip", "-o", out, path], check=True)
        return os.path.getsize(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--source", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--two-jobs", action="store_true",
                    help="also time the build from clean with 2 jobs")
    args = ap.parse_args()

    context, t, messages = run_benchmarks(args.build, args.min_time)
    print(f"Machine: {platform.machine()}, {context.get('num_cpus')} CPUs at "
          f"{context.get('mhz_per_cpu')} MHz, {platform.platform()}")
    print()
    print("| message | encode vs rpcgen | decode+free vs rpcgen | count vs encode "
          "(speed-up) | count vs rpcgen's xdr_sizeof | dispatcher overhead | dump "
          "| record stream: encode, decode+free vs rpcgen |")
    print("|---|---|---|---|---|---|---|---|")
    for m in messages:
        enc, rpc_enc = t[("encode", "ours", m)], t[("encode", "rpcgen", m)]
        dec, rpc_dec = t[("decode_free", "ours", m)], t[("decode_free", "rpcgen", m)]
        cnt, rpc_cnt = t[("count", "ours", m)], t[("count", "rpcgen_xdr_sizeof", m)]
        direct = t[("encode", "direct", m)]
        dump = t[("dump", "ours", m)]
        renc = t[("record_encode", "ours", m)] / t[("record_encode", "rpcgen", m)]
        rdec = t[("record_decode_free", "ours", m)] / t[("record_decode_free", "rpcgen", m)]
        print(f"| {m} | {enc / rpc_enc:.2f} ({enc:.0f} ns) | {dec / rpc_dec:.2f} ({dec:.0f} ns) "
              f"| {enc / cnt:.1f}x ({cnt:.1f} ns) | {cnt / rpc_cnt:.2f} "
              f"| {enc - direct:+.1f} ns | {dump / 1000:.1f} us | {renc:.2f}, {rdec:.2f} |")

    lib = os.path.join(args.build, "libzrsmsg.so")
    real = os.path.realpath(lib)
    nm = subprocess.run(["nm", "-D", "--defined-only", real], check=True,
                        capture_output=True, text=True).stdout
    exported = sum(1 for line in nm.splitlines() if line.split()[-2] in "TWDBRV")
    loads = [float(subprocess.run([os.path.join(args.build, "bench", "zrsmsg_dlopen_time"), real],
                                  check=True, capture_output=True, text=True).stdout)
             for _ in range(21)]
    jobs = os.cpu_count()
    secs = build_time(os.path.abspath(args.source), jobs)
    secs2 = build_time(os.path.abspath(args.source), 2) if args.two_jobs else None
    print()
    print(f"- library build from clean: {secs:.1f} s with {jobs} parallel jobs"
          + (f", {secs2:.1f} s with 2" if secs2 is not None else ""))
    print(f"- shared object: {stripped_size(real) / 1e6:.2f} MB stripped "
          f"({os.path.getsize(real) / 1e6:.2f} MB as built), {exported} exported symbols")
    print(f"- dlopen with immediate binding: {statistics.median(loads):.0f} us (median of 21)")


if __name__ == "__main__":
    sys.exit(main())
