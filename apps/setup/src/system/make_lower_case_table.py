#!/usr/bin/python3
"""Writes lower_case_table.inc, the tables behind unicode_lower(), from the Unicode Character
Database (Debian's unicode-data package: /usr/share/unicode).

  make_lower_case_table.py [--ucd DIR] [--output FILE]   write the table
  make_lower_case_table.py [--ucd DIR] --check FILE      exit 1 when FILE is not what we'd write

The full lower-case mapping without a language: the simple mappings of UnicodeData.txt, replaced
by the unconditional entries of SpecialCasing.txt (the one-to-many mappings such as U+0130), and
the Final_Sigma context for U+03A3, which needs the Cased and Case_Ignorable properties of
DerivedCoreProperties.txt. Language-specific entries (lt, tr, az) are left out.
"""
import argparse
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_OUTPUT = HERE / "lower_case_table.inc"
CAPITAL_SIGMA, FINAL_SIGMA = 0x03A3, 0x03C2
MAX_SPECIAL = 3  # the longest one-to-many mapping the C++ side holds


def data_lines(path):
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield [field.strip() for field in line.split(";")]


def simple_lower(ucd):
    """{code point: lower-case code point} for every code point whose mapping is not itself."""
    mapping = {}
    for fields in data_lines(ucd / "UnicodeData.txt"):
        if fields[13]:
            code, lower = int(fields[0], 16), int(fields[13], 16)
            if lower != code:
                mapping[code] = lower
    return mapping


def special_lower(ucd, simple):
    """{code point: [code points]} for the unconditional one-to-many lower-case mappings.
    Checks that the only conditional mapping without a language is the final sigma."""
    special = {}
    final_sigma_seen = False
    for fields in data_lines(ucd / "SpecialCasing.txt"):
        code = int(fields[0], 16)
        lower = [int(c, 16) for c in fields[1].split()]
        condition = fields[4] if len(fields) > 4 else ""
        if condition:
            words = condition.split()
            if any(re.fullmatch(r"[a-z]{2,3}", w) for w in words):
                continue  # language-specific
            if words == ["Final_Sigma"] and code == CAPITAL_SIGMA and lower == [FINAL_SIGMA]:
                final_sigma_seen = True
                continue
            sys.exit(f"unexpected condition {condition!r} for U+{code:04X}")
        if len(lower) == 1:
            if simple.get(code, code) != lower[0]:
                sys.exit(f"U+{code:04X}: SpecialCasing and UnicodeData disagree")
            continue
        if len(lower) > MAX_SPECIAL:
            sys.exit(f"U+{code:04X}: lower-case mapping longer than {MAX_SPECIAL}")
        special[code] = lower
    if not final_sigma_seen:
        sys.exit("SpecialCasing.txt has no Final_Sigma entry for U+03A3")
    return special


def property_ranges(ucd, name):
    """Sorted, merged [first, last] ranges of a property of DerivedCoreProperties.txt."""
    ranges = []
    for fields in data_lines(ucd / "DerivedCoreProperties.txt"):
        if fields[1] != name:
            continue
        first, _, last = fields[0].partition("..")
        ranges.append([int(first, 16), int(last or first, 16)])
    ranges.sort()
    merged = []
    for first, last in ranges:
        if merged and first <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], last)
        else:
            merged.append([first, last])
    if not merged:
        sys.exit(f"DerivedCoreProperties.txt has no {name}")
    return merged


def lower_runs(simple):
    """Runs [first, last, stride, delta]: first, first + stride, ... up to last map to code +
    delta. Runs are disjoint and sorted, and no mapped code point lies inside another run."""
    runs = []
    for code in sorted(simple):
        delta = simple[code] - code
        if runs:
            first, last, stride, run_delta = runs[-1]
            step = code - last
            if run_delta == delta and ((first == last and step in (1, 2)) or step == stride):
                runs[-1] = [first, code, step, delta]
                continue
        runs.append([code, code, 1, delta])
    return runs


def ucd_version(ucd):
    first_line = (ucd / "DerivedCoreProperties.txt").read_text(encoding="utf-8").splitlines()[0]
    match = re.search(r"(\d+\.\d+\.\d+)", first_line)
    return match.group(1) if match else "unknown"


def rows(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(items[i:i + per_line]))
    return "\n".join(lines)


def render(ucd):
    simple = simple_lower(ucd)
    special = special_lower(ucd, simple)
    runs = lower_runs(simple)
    cased = property_ranges(ucd, "Cased")
    ignorable = property_ranges(ucd, "Case_Ignorable")

    def hex_(c):
        return f"0x{c:04X}"

    run_items = [f"{{{hex_(f)}, {hex_(l)}, {s}, {d}}}," for f, l, s, d in runs]
    special_items = [
        "{" + hex_(code) + ", {" + ", ".join(hex_(c) for c in (lower + [0] * MAX_SPECIAL)[:MAX_SPECIAL])
        + "}},"
        for code, lower in sorted(special.items())
    ]
    return f"""\
// Generated by make_lower_case_table.py from the Unicode Character Database {ucd_version(ucd)}.
// Do not edit; run the script again instead.

// Simple lower-case mappings as runs: first, first + stride, ... up to last map to code + delta.
constexpr LowerRun kLowerRuns[] = {{
{rows(run_items, 3)}
}};

// Unconditional one-to-many lower-case mappings (unused slots are 0).
constexpr LowerSpecial kLowerSpecial[] = {{
{rows(special_items, 2)}
}};

// Code points with the Cased property.
constexpr CodeRange kCased[] = {{
{rows([f"{{{hex_(f)}, {hex_(l)}}}," for f, l in cased], 5)}
}};

// Code points with the Case_Ignorable property.
constexpr CodeRange kCaseIgnorable[] = {{
{rows([f"{{{hex_(f)}, {hex_(l)}}}," for f, l in ignorable], 5)}
}};
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", type=Path, default=Path("/usr/share/unicode"))
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT)
    parser.add_argument("--check", type=Path, help="compare with this file instead of writing")
    args = parser.parse_args()
    text = render(args.ucd)
    if args.check:
        if args.check.read_text(encoding="utf-8") != text:
            print(f"{args.check} is not current: run {Path(__file__).name} again", file=sys.stderr)
            return 1
        return 0
    args.output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
