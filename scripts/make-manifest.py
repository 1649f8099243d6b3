#!/usr/bin/python3
"""Writes the package-manager manifest of a built quenwick-setup.exe: the three files of the
multi-file Windows Package Manager form (version, installer, defaultLocale; manifest version
1.10.0).

Everything comes from the build: the product name, publisher and version from the executable's
version resource (the same texts the setup writes into its uninstall entry), the installer's
SHA-256 from the signed executable, and the installer URL from the build setting
QUENWICK_INSTALLER_URL (empty: quenwick-setup.exe in a folder named after the version beside the
payload, as in https://<payload host>/<version>/quenwick-setup.exe). The URL must name the
version: every release's manifest then points at its own file, which the next release never
replaces, so that no published manifest's InstallerSha256 ever goes stale. The rest describes the setup's command line and exit codes, which are
fixed: "--silent" installs without any window, "--dir FOLDER" chooses the folder, exit code 0
means installed.

    scripts/make-manifest.py [--build build/release] [--out docs/manifest] [--license TEXT]
"""
import argparse
import hashlib
import re
import sys
import textwrap
from pathlib import Path

import pefile
import yaml

ROOT = Path(__file__).resolve().parents[1]
EXE = Path("apps") / "setup" / "src" / "main" / "quenwick-setup.exe"
MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
SCHEMA = "https://aka.ms/winget-manifest.{}.1.10.0.schema.json"

# Exit codes other than 0, with the package manager's closest standard response and why.
EXPECTED_RETURN_CODES = [
    (1, "noNetwork",
     "not installed: the installation failed (or, run interactively, was cancelled). The setup "
     "carries no program files: its payload download (HTTPS, verified by size and SHA-256) is "
     "the step that fails in practice, and retrying with a working connection is the remedy. "
     "Local failures (disk full, no access) share this code."),
    (2, "contactSupport",
     "the download URL built into the setup is unusable: the setup itself is broken and no "
     "retry or setting on the user's side helps."),
    (1618, "installInProgress",
     "another installation or removal of Quenwick for the same user did not end within ten "
     "minutes; nothing was changed, and retrying once it has ended is the remedy."),
]


def version_strings(exe):
    pe = pefile.PE(str(exe), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def cache_value(build, name):
    text = (Path(build) / "CMakeCache.txt").read_text(encoding="utf-8")
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return found.group(1) if found else ""


def installer_url(build, version):
    """QUENWICK_INSTALLER_URL, or when it is empty quenwick-setup.exe in a folder named after
    `version` in the payload's folder on the payload download server. Exits when the URL does
    not name the version as one of its path segments."""
    url = cache_value(build, "QUENWICK_INSTALLER_URL")
    if not url:
        payload_url = cache_value(build, "QUENWICK_PAYLOAD_URL")
        if not payload_url:
            sys.exit(f"{build}: neither QUENWICK_INSTALLER_URL nor QUENWICK_PAYLOAD_URL is set")
        url = f"{payload_url.rsplit('/', 1)[0]}/{version}/quenwick-setup.exe"
    path = url.split("://", 1)[-1].split("?", 1)[0].split("#", 1)[0].partition("/")[2]
    if not re.search(rf"(?<![0-9.]){re.escape(version)}(?![0-9]|\.[0-9])", path):
        sys.exit(f"QUENWICK_INSTALLER_URL must name the version {version} in its path (for "
                 f"example .../{version}/quenwick-setup.exe), so that the next release never "
                 f"replaces the file this manifest's InstallerSha256 describes: {url}")
    return url


def product(exe):
    """The product name, publisher and version of the executable's version resource."""
    strings = version_strings(exe)
    return strings["ProductName"], strings["CompanyName"], strings["ProductVersion"]


def manifests(exe, installer_url, license_text):
    """The three manifests as {file name: (manifest type, dict)}."""
    name, publisher, version = product(exe)
    identifier = f"{publisher}.{name}"
    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    footer = {"ManifestVersion": MANIFEST_VERSION}
    entry = {"DisplayName": name, "Publisher": publisher, "DisplayVersion": version,
             "ProductCode": name}
    installer = {
        **common,
        "Platform": ["Windows.Desktop"],
        "MinimumOSVersion": "10.0.0.0",
        "InstallerType": "exe",
        "Scope": "user",
        "InstallModes": ["interactive", "silent", "silentWithProgress"],
        # The setup has no mode that shows progress without asking: both non-interactive modes
        # install silently.
        "InstallerSwitches": {"Silent": "--silent", "SilentWithProgress": "--silent",
                              "InstallLocation": '--dir "<INSTALLPATH>"'},
        "ExpectedReturnCodes": [{"InstallerReturnCode": code, "ReturnResponse": response}
                                for code, response, _ in EXPECTED_RETURN_CODES],
        "UpgradeBehavior": "install",
        # The uninstall entry's key name under ...\CurrentVersion\Uninstall.
        "ProductCode": name,
        "AppsAndFeaturesEntries": [entry],
        "InstallationMetadata": {
            "DefaultInstallLocation": rf"%LOCALAPPDATA%\Programs\{name}",
            "Files": [{"RelativeFilePath": "quenwick.exe", "FileType": "launch"},
                      {"RelativeFilePath": "quenwick-uninstall.exe", "FileType": "uninstall"}],
        },
        "Installers": [{
            "Architecture": "x64",
            "InstallerUrl": installer_url,
            "InstallerSha256": hashlib.sha256(Path(exe).read_bytes()).hexdigest().upper(),
        }],
        "ManifestType": "installer", **footer,
    }
    locale = {
        **common,
        "PackageLocale": LOCALE,
        "Publisher": publisher,
        "PackageName": name,
        "License": license_text,
        "ShortDescription": f"{name}, a native Discord client for Windows.",
        "ManifestType": "defaultLocale", **footer,
    }
    version_manifest = {**common, "DefaultLocale": LOCALE, "ManifestType": "version", **footer}
    return {
        f"{identifier}.yaml": version_manifest,
        f"{identifier}.installer.yaml": installer,
        f"{identifier}.locale.{LOCALE}.yaml": locale,
    }


def render(manifest):
    comments = ["Generated by scripts/make-manifest.py from a build of quenwick-setup.exe; do not "
                "edit."]
    if manifest["ManifestType"] == "installer":
        comments.append("Exit code 0: installed (the package manager's default success code).")
        comments += [f"Exit code {code} ({response}): {reason}"
                     for code, response, reason in EXPECTED_RETURN_CODES]
    lines = [f"# yaml-language-server: $schema={SCHEMA.format(manifest['ManifestType'])}"]
    for comment in comments:
        lines += textwrap.wrap(comment, width=98, initial_indent="# ", subsequent_indent="#   ")
    text = yaml.safe_dump(manifest, sort_keys=False, allow_unicode=True, width=100)
    return "\n".join(lines) + "\n\n" + text


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "release")
    parser.add_argument("--out", type=Path, default=ROOT / "docs" / "manifest")
    parser.add_argument("--license", default="Proprietary")
    args = parser.parse_args()
    exe = args.build / EXE
    if not exe.exists():
        sys.exit(f"{exe} is missing: build first")
    args.out.mkdir(parents=True, exist_ok=True)
    url = installer_url(args.build, product(exe)[2])
    for name, manifest in manifests(exe, url, args.license).items():
        (args.out / name).write_text(render(manifest), encoding="utf-8")
        print(args.out / name)


if __name__ == "__main__":
    main()
