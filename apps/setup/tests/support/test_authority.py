"""Test certificate authorities made with openssl: a root and server certificates it signs,
and self-signed server certificates.

The default build trusts only the authority that this script makes in its build tree at
configure time (build/<preset>/test-authority/root.pem); tests make further authorities of
their own in temporary folders. Nothing is ever added to the host's certificate store.

    test_authority.py DIR [--server HOST]... [--code-signing] [--timestamping]
        make DIR/root.{pem,key} unless present, DIR/HOST.{pem,key} for each HOST unless present,
        with --code-signing DIR/codesign.{pem,key} unless present (the default build signs
        its executable with it), and with --timestamping DIR/timestamping.{pem,key} unless
        present (the local time-stamp authority of timestamp_server.py signs with it)
"""
import argparse
import secrets
import subprocess
import tempfile
from pathlib import Path


def _openssl(*args, cwd=None):
    subprocess.run(["openssl", *map(str, args)], check=True, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_authority(folder, name="Quenwick Test Authority"):
    """DIR/root.pem and DIR/root.key; kept when both exist already. Returns the certificate."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cert, key = folder / "root.pem", folder / "root.key"
    if cert.exists() and key.exists():
        return cert
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
             "-subj", f"/CN={name}", "-keyout", key, "-out", cert,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-addext", "subjectKeyIdentifier=hash")
    return cert


def issue(authority, host, cert_path, key_path, days=825, ca=False, code_signing=False,
          timestamping=False):
    """A server certificate for `host` (subject alternative name DNS:host) signed by the
    authority in folder `authority` (its root.pem and root.key). With ca=True, an intermediate
    authority named `host` instead: put its files in a folder as root.pem and root.key to issue
    certificates from it. With code_signing=True, a code-signing certificate whose subject is
    `host`. With timestamping=True, a time-stamping certificate (extended key usage
    timeStamping, critical, as RFC 3161 requires of a time-stamp authority) whose subject is
    `host`."""
    authority = Path(authority)
    if timestamping:
        extensions = ("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=critical,timeStamping\n"
                      "subjectKeyIdentifier=hash\n")
    elif code_signing:
        extensions = ("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=codeSigning\n"
                      "subjectKeyIdentifier=hash\n")
    elif ca:
        extensions = ("basicConstraints=critical,CA:TRUE,pathlen:0\n"
                      "keyUsage=critical,keyCertSign,cRLSign\n"
                      "subjectKeyIdentifier=hash\n")
    else:
        extensions = ("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n"
                      f"subjectAltName=DNS:{host}\n")
    with tempfile.TemporaryDirectory() as tmp:
        csr = Path(tmp) / "server.csr"
        ext = Path(tmp) / "server.ext"
        ext.write_text(extensions + "authorityKeyIdentifier=keyid\n", encoding="ascii")
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}",
                 "-keyout", key_path, "-out", csr)
        _openssl("x509", "-req", "-in", csr, "-CA", authority / "root.pem",
                 "-CAkey", authority / "root.key", "-set_serial", secrets.randbits(63),
                 "-days", days, "-sha256", "-extfile", ext, "-out", cert_path)
    return Path(cert_path), Path(key_path)


def self_signed(host, cert_path, key_path, days=825):
    """A server certificate for `host` (subject alternative name DNS:host) that signs itself:
    no authority vouches for it."""
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", days,
             "-subj", f"/CN={host}", "-keyout", key_path, "-out", cert_path,
             "-addext", "basicConstraints=critical,CA:FALSE",
             "-addext", "keyUsage=critical,digitalSignature,keyEncipherment",
             "-addext", "extendedKeyUsage=serverAuth",
             "-addext", f"subjectAltName=DNS:{host}")
    return Path(cert_path), Path(key_path)


def _issued_once(authority, name, subject, **kind):
    """DIR/NAME.pem and DIR/NAME.key for `subject`, issued by `issue` unless both are present."""
    authority = Path(authority)
    cert, key = authority / f"{name}.pem", authority / f"{name}.key"
    if not (cert.exists() and key.exists()):
        issue(authority, subject, cert, key, **kind)
    return cert, key


def server_certificate(authority, host):
    """DIR/HOST.pem and DIR/HOST.key, made once."""
    return _issued_once(authority, host, host)


def code_signing_certificate(authority):
    """DIR/codesign.pem and DIR/codesign.key, made once."""
    return _issued_once(authority, "codesign", "Quenwick Test Code Signing", code_signing=True)


def timestamping_certificate(authority):
    """DIR/timestamping.pem and DIR/timestamping.key, made once."""
    return _issued_once(authority, "timestamping", "Quenwick Test Time Stamping",
                        timestamping=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--server", action="append", default=[])
    parser.add_argument("--code-signing", action="store_true")
    parser.add_argument("--timestamping", action="store_true")
    args = parser.parse_args()
    make_authority(args.folder)
    for host in args.server:
        server_certificate(args.folder, host)
    if args.code_signing:
        code_signing_certificate(args.folder)
    if args.timestamping:
        timestamping_certificate(args.folder)


if __name__ == "__main__":
    main()
