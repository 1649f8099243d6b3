"""The setup started as a program: exit codes and silence."""


def test_silent_run_exits_0_and_prints_nothing(wine, setup_exe):
    result = wine.run(setup_exe, "--silent")
    assert result.returncode == 0
    assert result.stdout == b""
    assert result.stderr == b""
