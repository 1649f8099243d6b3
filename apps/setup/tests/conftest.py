"""Fixtures of every pytest file of the setup's tests: the build ctest tests."""
from pathlib import Path

import pytest

from support.build import required


@pytest.fixture(scope="session")
def build_dir():
    return Path(required("QUENWICK_BUILD_DIR"))


@pytest.fixture(scope="session")
def authority(build_dir):
    """The build's test authority: its root, the local servers' localhost certificate, the
    code-signing and time-stamping certificates."""
    return build_dir / "test-authority"
