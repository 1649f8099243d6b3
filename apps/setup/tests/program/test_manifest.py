"""The package-manager manifest: written by scripts/make-manifest.py from the build, valid
against the manifest schemas, in step with the copy in docs/manifest, and true of the real
setup under Wine (its switches install into the folder it names, its Apps & Features entry is
the uninstall entry the setup writes, its exit codes are the setup's)."""
import contextlib
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import jsonschema
import pytest
import yaml

from support.build import SOURCE_DIR
from support.installation import exit_codes, files_in, reg_values, windows_command_line
from support.payload_server import Behaviour
from support.product import VERSION

SCHEMAS = Path(__file__).resolve().parent / "data" / "winget-manifest-1.10.0"
CHECKED_IN = SOURCE_DIR / "docs" / "manifest"
GENERATOR = SOURCE_DIR / "scripts" / "make-manifest.py"
# Another version of the same length as the setup's, for a build of another version.
OTHER_VERSION = VERSION[:-1] + ("2" if VERSION.endswith("1") else "1")
# What depends on the build tree and the signing key rather than on the source.
PER_BUILD = ("InstallerUrl", "InstallerSha256")


def load(folder):
    """{file name: parsed YAML} of the manifest files in a folder."""
    return {p.name: yaml.safe_load(p.read_text(encoding="utf-8"))
            for p in sorted(Path(folder).glob("*.yaml"))}


def by_type(manifest):
    return {m["ManifestType"]: m for m in manifest.values()}


@pytest.fixture(scope="module")
def generated(build_dir, tmp_path_factory):
    out = tmp_path_factory.mktemp("manifest")
    subprocess.run([sys.executable, str(GENERATOR), "--build", str(build_dir), "--out", str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    return load(out)


@pytest.fixture(scope="module")
def installer(generated):
    return by_type(generated)["installer"]


@pytest.mark.parametrize("which", ["generated", "checked in"])
def test_three_files_validate_against_their_schemas(generated, which):
    manifest = generated if which == "generated" else load(CHECKED_IN)
    assert sorted(by_type(manifest)) == ["defaultLocale", "installer", "version"]
    identifier = manifest[next(iter(manifest))]["PackageIdentifier"]
    assert sorted(manifest) == sorted([f"{identifier}.yaml", f"{identifier}.installer.yaml",
                                       f"{identifier}.locale.en-US.yaml"])
    for name, content in manifest.items():
        kind = content["ManifestType"]
        schema = json.loads((SCHEMAS / f"manifest.{kind}.1.10.0.json").read_text(encoding="utf-8"))
        errors = [e.message for e in jsonschema.Draft7Validator(schema).iter_errors(content)]
        assert errors == [], name
        assert content["ManifestVersion"] == "1.10.0"
        assert (content["PackageIdentifier"], content["PackageVersion"]) == (identifier, VERSION)


def test_checked_in_copy_is_current(generated):
    # Everything but the installer's URL and hash comes from the source: regenerate docs/manifest
    # with scripts/make-manifest.py when this fails.
    def source_part(manifest):
        manifest = json.loads(json.dumps(manifest))
        for installer in by_type(manifest)["installer"]["Installers"]:
            for key in PER_BUILD:
                installer.pop(key)
        return manifest

    assert source_part(load(CHECKED_IN)) == source_part(generated)


def test_installer_is_the_signed_executable(installer, setup_exe, build_dir):
    [entry] = installer["Installers"]
    assert entry["InstallerSha256"] == hashlib.sha256(setup_exe.read_bytes()).hexdigest().upper()
    unsigned = setup_exe.parent / "unsigned" / setup_exe.name
    assert unsigned.read_bytes() != setup_exe.read_bytes()
    assert entry["InstallerUrl"].startswith("https://")


def manifest_of_version(build_dir, setup_exe, folder, version, installer_url=""):
    """make-manifest.py run on a build of another version as far as it can see one: the build's
    cache with QUENWICK_INSTALLER_URL set to `installer_url`, and the setup whose version
    resource names `version` (as long as the real one). The result and the manifest."""
    build = folder / "build"
    exe = build / "apps" / "setup" / "src" / "main" / setup_exe.name
    exe.parent.mkdir(parents=True)
    cache = (build_dir / "CMakeCache.txt").read_text(encoding="utf-8")
    (build / "CMakeCache.txt").write_text(
        re.sub(r"^QUENWICK_INSTALLER_URL:(\w+)=.*$", rf"QUENWICK_INSTALLER_URL:\1={installer_url}",
               cache, flags=re.MULTILINE), encoding="utf-8")
    assert len(version) == len(VERSION)
    exe.write_bytes(setup_exe.read_bytes().replace(VERSION.encode("utf-16-le"),
                                                   version.encode("utf-16-le")))
    out = folder / "manifest"
    result = subprocess.run([sys.executable, str(GENERATOR), "--build", str(build),
                             "--out", str(out)], capture_output=True, text=True)
    return result, load(out) if result.returncode == 0 else None


def test_two_versions_never_share_an_installer_url(generated, installer, build_dir, setup_exe,
                                                   tmp_path):
    # Each release's manifest names its own setup, which the next release never replaces: an
    # older manifest's InstallerSha256 stays true of the file its InstallerUrl names.
    result, later = manifest_of_version(build_dir, setup_exe, tmp_path, OTHER_VERSION)

    assert result.returncode == 0, result.stderr
    later = by_type(later)["installer"]
    assert later["PackageVersion"] == OTHER_VERSION
    urls = [m["Installers"][0]["InstallerUrl"] for m in (installer, later)]
    assert urls[0] != urls[1]
    payload_folder = os.environ["QUENWICK_PAYLOAD_URL"].rsplit("/", 1)[0]
    assert urls == [f"{payload_folder}/{VERSION}/quenwick-setup.exe",
                    f"{payload_folder}/{OTHER_VERSION}/quenwick-setup.exe"]


@pytest.mark.parametrize("url, accepted", [
    (f"https://downloads.example/quenwick/{VERSION}/quenwick-setup.exe", True),
    (f"https://downloads.example/quenwick/quenwick-setup-{VERSION}.exe", True),
    ("https://downloads.example/quenwick/quenwick-setup.exe", False),
    (f"https://{VERSION}.downloads.example/quenwick-setup.exe", False),
    (f"https://downloads.example/quenwick/{VERSION}0/quenwick-setup.exe", False),
])
def test_a_set_installer_url_must_name_the_version(build_dir, setup_exe, tmp_path, url, accepted):
    result, manifest = manifest_of_version(build_dir, setup_exe, tmp_path, VERSION, url)

    if accepted:
        assert result.returncode == 0, result.stderr
        assert by_type(manifest)["installer"]["Installers"][0]["InstallerUrl"] == url
    else:
        assert result.returncode != 0
        assert f"must name the version {VERSION}" in result.stderr


def command_line(installer, mode, folder):
    """The arguments the package manager passes: the mode's switch, then the install-location
    switch with the folder in place of <INSTALLPATH>, split by the Windows rules (no backslash
    in these precedes a double quote, so the POSIX splitter with literal backslashes agrees)."""
    switches = installer["InstallerSwitches"]
    text = switches[mode] + " " + switches["InstallLocation"].replace("<INSTALLPATH>", folder)
    return shlex.split(text.replace("\\", "\\\\"))


@pytest.mark.parametrize("mode", ["Silent", "SilentWithProgress"])
def test_switches_install_into_the_named_folder_with_the_named_entry(
        clean, setup_exe, serve, members, installer, mode):
    wine = clean
    serve()
    folder = rf"C:\Package Manager\Quenwick {mode}"

    result = wine.run(setup_exe, *command_line(installer, mode, folder), timeout=300)

    assert result.returncode == 0, "0 is the package manager's default success code"
    assert (result.stdout, result.stderr) == (b"", b"")
    installed = wine.linux_path(folder)
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    for name, data in members.items():
        assert (installed / name).read_bytes() == data, name
    # The uninstall entry is the key the manifest names, with the values it lists.
    key = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{installer['ProductCode']}"
    values = reg_values(wine, key)
    [entry] = installer["AppsAndFeaturesEntries"]
    for name in ("DisplayName", "Publisher", "DisplayVersion"):
        assert values[name] == ("REG_SZ", entry[name]), name
    assert entry["ProductCode"] == installer["ProductCode"]
    assert values["InstallLocation"] == ("REG_SZ", folder)


@pytest.mark.parametrize("case, code, response", [
    ("download fails", 1, "noNetwork"),
    ("unusable built-in URL", 2, "contactSupport"),
    ("another run in progress", 1618, "installInProgress"),
])
def test_failure_exit_codes_are_the_listed_ones(clean, setup_exe, plain_http_setup, short_wait_setup,
                                                lock_held, serve, support_dir, installer,
                                                case, code, response):
    wine = clean
    serve(Behaviour(status=404))
    program, env, held = setup_exe, None, contextlib.nullcontext()
    if case == "unusable built-in URL":
        # The setup linked with a plain-http URL: the product's main flow otherwise.
        program = plain_http_setup
    elif case == "another run in progress":
        # A run that never ends holds the lock; the short-wait variant of the setup (the
        # product's main flow with a bound the test shortens) waits for it in vain.
        program, env = short_wait_setup, {"QUENWICK_RUN_LOCK_WAIT_MS": "1000"}
        held = lock_held()

    with held:
        # Run through the command runner, which reads the whole exit code (a Linux exit status
        # keeps only its low 8 bits).
        result = wine.run(support_dir / "command_runner.exe",
                          windows_command_line(program, *command_line(
                              installer, "Silent", r"C:\Package Manager\Failed")),
                          timeout=300, env=env)

    assert exit_codes(result.stdout)[0][0] == code, result.stdout
    listed = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in installer["ExpectedReturnCodes"]}
    assert sorted(listed) == [1, 2, 1618]
    assert listed[code] == response
