"""The payload archive, packed deterministically: the same member bytes always give the same
archive bytes, whatever the host, its clock, time zone, umask or file system.

- the members in the order given (the payload: quenwick.exe, then quenwick-uninstall.exe);
- one fixed modification time for every member, never a file's own;
- fixed attributes: made on MS-DOS (attribute byte only), FILE_ATTRIBUTE_ARCHIVE, no Unix mode;
- deflate at zlib level 6, named rather than left to a default (stored on request).

The bytes also depend on the zlib that deflates (Debian's zlib1g, through Python's zipfile), so
two packings compare equal on the same Debian packages.

scripts/make-release-payload.py packs the release payload with it, and
apps/setup/tests/support/make_payload.py the sample payload.
"""
import io
import zipfile

MEMBERS = ("quenwick.exe", "quenwick-uninstall.exe")
TIMESTAMP = (2024, 6, 1, 12, 0, 0)
DEFLATE_LEVEL = 6
ATTRIBUTE_ARCHIVE = 0x20


def pack(members, comment=b"", compression=zipfile.ZIP_DEFLATED):
    """A ZIP image of (name, bytes) members in the given order."""
    out = io.BytesIO()
    level = DEFLATE_LEVEL if compression == zipfile.ZIP_DEFLATED else None
    with zipfile.ZipFile(out, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=TIMESTAMP)
            info.compress_type = compression
            info.create_system = 0          # MS-DOS attributes, whatever the host
            info.external_attr = ATTRIBUTE_ARCHIVE
            archive.writestr(info, data, compress_type=compression, compresslevel=level)
        archive.comment = comment
    return out.getvalue()
