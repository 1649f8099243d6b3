"""What a test knows of the source and build it tests: the source tree (QUENWICK_SOURCE_DIR, or
the tree that holds this package), and the settings ctest gives every pytest entry."""
import os
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("QUENWICK_SOURCE_DIR", Path(__file__).resolve().parents[4]))


def required(name):
    """The value of a setting ctest gives the test; a run without it ends the session, since
    nothing of the build can be found then."""
    value = os.environ.get(name)
    if not value:
        import pytest
        pytest.exit(f"{name} is not set: run the tests through ctest", returncode=2)
    return value
