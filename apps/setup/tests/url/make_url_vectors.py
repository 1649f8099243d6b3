"""Turns the URL vectors without a base URL into a C++ table (one initializer a line).

Strings become UTF-8 in octal escapes; a lone surrogate becomes U+FFFD, as a browser's
conversion of the input to a scalar-value string does.
"""
import json
import sys

FIELDS = ("protocol", "username", "password", "hostname", "port", "pathname", "search", "hash")


def literal(text):
    data = "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text).encode("utf-8")
    return '"' + "".join(f"\\{b:03o}" for b in data) + '"sv'


def main(source, output):
    with open(source, encoding="utf-8") as f:
        vectors = json.load(f)
    lines = []
    for v in vectors:
        if not isinstance(v, dict) or v.get("base") is not None:
            continue
        failure = bool(v.get("failure"))
        values = [literal(v.get(k, "")) for k in FIELDS]
        lines.append("{%s, %s, %s}," % (literal(v["input"]), "true" if failure else "false",
                                         ", ".join(values)))
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
