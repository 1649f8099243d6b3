"""The setup started as a program: the start-up steps, their exit codes, and silence."""
import pytest

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenwick"


# Without "--silent" the run shows its error box first; the UI tests read that one.
@pytest.mark.parametrize("args", [["--silent"], ["/S", "--dir", r"C:\Apps\Q"]],
                         ids=["silent", "silent with folder"])
def test_unusable_download_url_exits_2_at_once(wine, plain_http_setup, args):
    # A window would keep the process alive until the timeout.
    result = wine.run(plain_http_setup, *args)
    assert (result.returncode, result.stdout, result.stderr) == (2, b"", b"")
    assert not wine.linux_path(r"C:\Apps\Q").exists()


def test_silent_run_without_any_install_folder_exits_1(wine, setup_exe):
    # No "--dir", no recorded installation, and Wine has no per-user programs folder.
    wine.reg_delete_key(UNINSTALL_KEY)
    result = wine.run(setup_exe, "--silent")
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"")
    assert wine.reg_query(r"HKCU\Software\Quenwick", "AutoUpdate") is None

