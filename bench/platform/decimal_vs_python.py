#!/usr/bin/env python3
"""Times our 52-digit decimal beside Python's decimal on the same operands.

Runs the Ours rows of decimal_bench (JSON output), times the same operations
with Python's decimal in the same context, and prints per operation both
costs in ns/op and their ratio. Python's times are net of its empty loop over
the same operands, so they count the operation, not the iteration.

    bench/platform/decimal_vs_python.py [path/to/decimal_bench] [benchmark flags...]

The operands come from the same SplitMix64 stream as decimal_bench's, so both
sides work on identical values.
"""

import decimal
import json
import pathlib
import subprocess
import sys
import timeit

MASK = (1 << 64) - 1
POOL = 1024
CONTEXT = decimal.Context(prec=52, Emax=98304, Emin=-98303, clamp=1,
                          rounding=decimal.ROUND_HALF_EVEN)


def splitmix64(seed):
    state = seed
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        yield z ^ (z >> 31)


def operand_text(rng):
    """One operand as decimal_bench's makeOperand writes it."""
    count = 30 + next(rng) % 23
    digits = str(1 + next(rng) % 9) + "".join(str(next(rng) % 10) for _ in range(count - 1))
    adjusted = next(rng) % 41 - 20
    sign = "-" if next(rng) % 4 == 0 else ""
    if adjusted >= 0:
        return sign + digits[:adjusted + 1] + "." + digits[adjusted + 1:]
    if adjusted >= -6:
        return sign + "0." + "0" * (-adjusted - 1) + digits
    return sign + digits[0] + "." + digits[1:] + "E" + str(adjusted)


def pools():
    rng = splitmix64(1952)
    a = [operand_text(rng) for _ in range(POOL)]
    b = [operand_text(rng) for _ in range(POOL)]
    return a, b


def python_ns_per_op():
    texts_a, texts_b = pools()
    decimal.setcontext(CONTEXT)
    a = [CONTEXT.create_decimal(t) for t in texts_a]
    b = [CONTEXT.create_decimal(t) for t in texts_b]
    env = {
        "pairs": list(zip(a, b)),
        "roots": [abs(x) for x in a],
        "values": a,
        "texts": texts_a,
        "create": CONTEXT.create_decimal,
    }
    # Each statement runs once over the whole pool; the empty loop beside it
    # walks the same list the same way.
    cases = {
        "Add": ("for x, y in pairs: x + y", "for x, y in pairs: pass"),
        "Multiply": ("for x, y in pairs: x * y", "for x, y in pairs: pass"),
        "Divide": ("for x, y in pairs: x / y", "for x, y in pairs: pass"),
        "SquareRoot": ("for x in roots: x.sqrt()", "for x in roots: pass"),
        "FromText": ("for t in texts: create(t)", "for t in texts: pass"),
        "ToText": ("for x in values: str(x)", "for x in values: pass"),
    }
    number, repeat = 200, 5
    result = {}
    for op, (stmt, empty) in cases.items():
        full = min(timeit.repeat(stmt, globals=env, number=number, repeat=repeat))
        base = min(timeit.repeat(empty, globals=env, number=number, repeat=repeat))
        result[op] = (full - base) / (number * POOL) * 1e9
    return result


def ours_ns_per_op(binary, flags):
    """Median (or single) real time of each BM_Decimal_<Op>_Ours row, in ns."""
    out = subprocess.run(
        [binary, "--benchmark_filter=^BM_Decimal_.*_Ours$", "--benchmark_format=json"] + flags,
        check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    result = {}
    for row in json.loads(out)["benchmarks"]:
        kind = row.get("aggregate_name")
        op = row["run_name"].split("_")[2]
        ns = row["real_time"] * scale[row["time_unit"]]
        if kind == "median":  # with repetitions, the median replaces the single runs
            result[op] = ns
        elif kind is None:
            result.setdefault(op, ns)
    return result


def main():
    args = sys.argv[1:]
    binary = pathlib.Path(__file__).resolve().parents[2] / "build" / "bin" / "decimal_bench"
    if args and not args[0].startswith("-"):
        binary = pathlib.Path(args.pop(0))
    ours = ours_ns_per_op(str(binary), args)
    python = python_ns_per_op()
    print(f"{'operation':<12}{'ours ns/op':>12}{'Python ns/op':>14}{'Python/ours':>13}")
    for op, py in python.items():
        mine = ours.get(op)
        if mine is None:
            print(f"{op:<12}{'-':>12}{py:>14.1f}{'-':>13}")
        else:
            print(f"{op:<12}{mine:>12.1f}{py:>14.1f}{py / mine:>12.2f}x")


if __name__ == "__main__":
    main()
