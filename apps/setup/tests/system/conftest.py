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


@pytest.fixture(scope="session")
def sample_payload(build_dir):
    """The sample payload the build assembled, whose digest the default build embeds."""
    return build_dir / "payload" / "QuenwickPayload-0.4.48.zip"


@pytest.fixture(scope="session")
def authority(build_dir):
    return build_dir / "test-authority"


@pytest.fixture(scope="session")
def read_shortcut(wine, build_dir):
    """The fields of a shell link as the shell reads them back, or None when unreadable."""
    reader = build_dir / "apps" / "setup" / "tests" / "support" / "shortcut_reader.exe"

    def read(path):
        result = wine.run(reader, path, timeout=60)
        fields = dict(line.split("=", 1) for line in result.stdout.decode("utf-8").splitlines()
                      if "=" in line)
        return None if result.returncode != 0 else fields

    return read
