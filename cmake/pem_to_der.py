#!/usr/bin/python3
"""Converts a PEM file of certificates into the form the setup embeds: the DER bytes of every
"CERTIFICATE" block, in the file's order, one after another.

Text outside the blocks (comments, other block types) is ignored. A block that is unterminated,
whose base64 is invalid, or whose bytes are not exactly one DER SEQUENCE fails the conversion, as
does a file without any certificate: a setup that could trust nobody is never built. The output
is rewritten only when its bytes change.

    pem_to_der.py INPUT.pem OUTPUT.der
"""
import base64
import binascii
import sys
from pathlib import Path

BEGIN = b"-----BEGIN CERTIFICATE-----"
END = b"-----END CERTIFICATE-----"


def der_length(der):
    """The length of the DER SEQUENCE at the start of `der` (header included), or None."""
    if len(der) < 2 or der[0] != 0x30:
        return None
    first = der[1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    if count == 0 or count > 4 or len(der) < 2 + count:
        return None
    return 2 + count + int.from_bytes(der[2:2 + count], "big")


def certificates(pem):
    """The DER bytes of each certificate block of `pem` (bytes); ValueError when one is bad."""
    found = []
    at = 0
    while (at := pem.find(BEGIN, at)) != -1:
        body = at + len(BEGIN)
        end = pem.find(END, body)
        if end == -1:
            raise ValueError(f"certificate {len(found) + 1} is unterminated")
        text = b"".join(pem[body:end].split())
        try:
            der = base64.b64decode(text, validate=True)
        except binascii.Error as error:
            raise ValueError(f"certificate {len(found) + 1} has invalid base64: {error}") from None
        if der_length(der) != len(der):
            raise ValueError(f"certificate {len(found) + 1} is not one DER certificate")
        found.append(der)
        at = end + len(END)
    return found


def main():
    source, target = Path(sys.argv[1]), Path(sys.argv[2])
    try:
        found = certificates(source.read_bytes())
    except ValueError as error:
        sys.exit(f"{source}: {error}")
    if not found:
        sys.exit(f"{source}: no certificate")
    der = b"".join(found)
    if not target.exists() or target.read_bytes() != der:
        partial = target.with_name(target.name + ".tmp")
        partial.write_bytes(der)
        partial.replace(target)


if __name__ == "__main__":
    main()
