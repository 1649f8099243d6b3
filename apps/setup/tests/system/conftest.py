import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from wine import Wine  # noqa: E402


def _required(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set: run the whole-program tests through ctest", returncode=2)
    return value


@pytest.fixture(scope="session")
def build_dir():
    return Path(_required("QUENWICK_BUILD_DIR"))


@pytest.fixture(scope="session")
def setup_exe():
    return Path(_required("QUENWICK_SETUP_EXE"))


@pytest.fixture(scope="session")
def wine(request, build_dir):
    """A private clone of the build's prefix for this pytest session."""
    name = Path(request.config.args[0]).stem if request.config.args else "session"
    prefix = build_dir / "wineprefixes" / name
    w = Wine.clone(_required("QUENWICK_WINEPREFIX"), prefix)
    yield w
    w.stop(remove=True)
