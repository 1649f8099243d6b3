"""Fixtures of the whole-program tests: the programs and their test variants, a private clone of
the build's prefix per file, the payload server on the built-in URL's port, the UI session."""
import contextlib
import shutil
import zipfile
from pathlib import Path

import pytest

from support.build import required
from support.installation import BUILT_IN_PORT, remove_installation, wait_for
from support.payload_server import Behaviour, PayloadServer
from support.product import PAYLOAD_FILE_NAME
from support.ui_driver import UiSession
from support.wine import HANG_SECONDS, Wine, windows_path


def _session_name(request):
    return Path(request.config.args[0]).stem if request.config.args else "session"


@pytest.fixture(scope="session")
def setup_exe():
    return Path(required("QUENWICK_SETUP_EXE"))


# The test variants of the programs and the lock holder (program/CMakeLists.txt).
@pytest.fixture(scope="session")
def plain_http_setup():
    """The setup linked with a payload URL that is not https (http://localhost:47448/…)."""
    return Path(required("QUENWICK_PLAIN_HTTP_SETUP_EXE"))


@pytest.fixture(scope="session")
def crashable_setup():
    """The setup that can end itself after any change it makes (QUENWICK_CRASH_AT)."""
    return Path(required("QUENWICK_CRASHABLE_SETUP_EXE"))


@pytest.fixture(scope="session")
def short_wait_setup():
    return Path(required("QUENWICK_SHORT_WAIT_SETUP_EXE"))


@pytest.fixture(scope="session")
def short_wait_uninstaller():
    return Path(required("QUENWICK_SHORT_WAIT_UNINSTALL_EXE"))


@pytest.fixture(scope="session")
def lock_holder():
    return Path(required("QUENWICK_RUN_LOCK_HOLDER_EXE"))


@pytest.fixture
def lock_held(wine, lock_holder, tmp_path):
    """`with lock_held():` a run that never ends holds the lock (it has said so by creating a
    file) until the block ends; it is then killed, as a run is killed."""
    @contextlib.contextmanager
    def hold():
        said = tmp_path / "holding"
        holder = wine.start(lock_holder, windows_path(said))
        try:
            wait_for(lambda: said.exists() or holder.poll() is not None, "lock holder")
            assert holder.poll() is None, f"run_lock_holder ended with {holder.returncode}"
            yield holder
        finally:
            holder.kill()
            holder.wait(timeout=HANG_SECONDS)

    return hold


@pytest.fixture(scope="session")
def support_dir(build_dir):
    """Where the build puts the stand-ins and the test tools."""
    return build_dir / "apps" / "setup" / "tests" / "support"


@pytest.fixture(scope="session")
def wine(request, build_dir):
    """A private clone of the build's prefix for this pytest session. A file whose tests drive
    windows overrides this with the prefix of its UI session (`ui_session.wine`)."""
    prefix = build_dir / "wineprefixes" / _session_name(request)
    w = Wine.clone(required("QUENWICK_WINEPREFIX"), prefix)
    yield w
    w.stop(remove=True)


@pytest.fixture(scope="session")
def ui_session(request, build_dir, support_dir):
    """Xvfb on a free display and a private clone of the build's prefix that draws on it, for
    this pytest session; both stopped at its end."""
    name = _session_name(request)
    with UiSession(required("QUENWICK_WINEPREFIX"), build_dir / "wineprefixes" / name,
                   support_dir / "dialog_reader.exe", build_dir / "ui-artifacts") as session:
        yield session


@pytest.fixture
def ui(ui_session, request):
    """The UI session for one test: its screenshots go to ui-artifacts/<test>/ in the build
    tree, and a program it leaves running is ended afterwards."""
    ui_session.artifacts_for(request.node.name)
    yield ui_session
    ui_session.end_programs()


@pytest.fixture(scope="session")
def sample_payload(build_dir):
    """The sample payload the build assembled, whose digest the default build embeds."""
    return build_dir / "payload" / PAYLOAD_FILE_NAME


@pytest.fixture(scope="session")
def members(sample_payload):
    """The two program files of the sample payload."""
    with zipfile.ZipFile(sample_payload) as archive:
        return {name: archive.read(name) for name in ("quenwick.exe", "quenwick-uninstall.exe")}


@pytest.fixture(scope="session")
def server(sample_payload, authority):
    """The local HTTPS payload server on the built-in URL's port, serving the sample payload."""
    payload = sample_payload.read_bytes()
    with PayloadServer(payload, authority / "localhost.pem", authority / "localhost.key",
                       port=BUILT_IN_PORT) as s:
        yield s


@pytest.fixture
def serve(server):
    """The server as each test wants it; plain service again afterwards."""
    def configure(behaviour=None):
        server.behaviour = behaviour or Behaviour()
        server.requests.clear()
        return server
    yield configure
    server.behaviour.release()  # a response the test left held goes on, and its client ends
    server.behaviour = Behaviour()


@pytest.fixture
def clean(wine):
    """Each test starts without an uninstall entry, preference or shortcuts, with an empty
    temporary folder."""
    remove_installation(wine)
    # The prefix was cloned while other tests ran in the build's prefix: their scratch folders
    # may have come along.
    for entry in wine.temp_dir.iterdir():
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()
    return wine


@pytest.fixture(scope="session")
def read_shortcut(wine, support_dir):
    """The fields of a shell link as the shell reads them back, or None when unreadable."""
    reader = support_dir / "shortcut_reader.exe"

    def read(path):
        result = wine.run(reader, path)
        fields = dict(line.split("=", 1) for line in result.stdout.decode("utf-8").splitlines()
                      if "=" in line)
        # The reader names every file it was given; without that it never ran.
        assert "file" in fields, f"shortcut_reader did not run ({result.returncode}): {result!r}"
        return None if result.returncode != 0 else fields

    return read
