"""What the tests know of the product they test: its version, from the one file that gives it to
the build (VERSION at the top of the source tree), and the names that carry it."""
from .build import SOURCE_DIR

VERSION = (SOURCE_DIR / "VERSION").read_text(encoding="ascii").strip()
# The payload archive's file name, the last segment of the payload URL.
PAYLOAD_FILE_NAME = f"QuenwickPayload-{VERSION}.zip"
