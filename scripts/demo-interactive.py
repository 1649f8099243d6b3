#!/usr/bin/python3
"""The interactive half of the demo: quenwick-setup.exe with its windows, on a private X display
(Xvfb), driven with the keyboard as a person would, in a prefix of its own that is cloned from
the build's prefix and removed at the end. The payload comes from the local HTTPS payload server
on the built-in URL's port, sent at a pace at which the progress page can be seen; the server
holds the second half of it until the progress page has been shown, so that the page is seen
however busy the machine.

It prints every page as the dialog shows it and keeps a screenshot of each in the output folder:
the confirm page, the folder picker, the confirm page for the picked folder, the progress page
and the success page; "Start Quenwick" then starts the installed (stand-in) application.

    demo-interactive.py [--build build/default] [--out build/default/demo-screenshots]
"""
import argparse
import shutil
import sys
from pathlib import Path

import source_tree  # first: the support package on the import path
from support.installation import BUILT_IN_PORT, files_in, standin_start_line
from support.payload_server import Behaviour, PayloadServer
from support.product import PAYLOAD_FILE_NAME, VERSION
from support.ui_driver import UiSession
from support.wine import windows_path

SOURCE = source_tree.ROOT

PICKER = "Where should Quenwick be installed?"
# About three seconds for the 24 MB payload.
RATE = 8_000_000


def show(page):
    print(f"  [{page.main_instruction}]")
    for line in (page.content or "").split("\n"):
        print(f"    {line}" if line else "")
    if page.progress is not None:
        print(f"    progress bar: {page.progress.pos} of {page.progress.max}")
    if page.checkbox is not None:
        print(f"    [{'x' if page.checkbox.checked else ' '}] {page.checkbox.text}")
    print("    buttons: " + "  ".join(f"[{b.text}]" + (" (default)" if b.default else "")
                                      + ("" if b.enabled else " (greyed)") for b in page.buttons))


def step(text):
    print(f"\n--- {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=SOURCE / "build" / "default")
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    out = (args.out or build / "demo-screenshots").resolve()
    shutil.rmtree(out, ignore_errors=True)
    setup_exe = build / "apps" / "setup" / "src" / "main" / "quenwick-setup.exe"
    support = build / "apps" / "setup" / "tests" / "support"
    authority = build / "test-authority"
    payload = (build / "payload" / PAYLOAD_FILE_NAME).read_bytes()

    with PayloadServer(payload, authority / "localhost.pem", authority / "localhost.key",
                       port=BUILT_IN_PORT,
                       behaviour=Behaviour(rate=RATE, hold_after=len(payload) // 2)) as server, \
            UiSession(build / "wineprefix", build / "demo-ui-prefix",
                      support / "dialog_reader.exe", out) as ui:
        wine = ui.wine
        print(f"Xvfb on display {ui.display.name}; prefix {wine.prefix}")
        # Where Windows keeps per-user programs; Wine does not know that folder, so the demo
        # names it.
        first = f"C:\\users\\{wine.user_dir.name}\\AppData\\Local\\Programs\\Quenwick"
        wine.linux_path(r"C:\Apps").mkdir(parents=True, exist_ok=True)
        trace = build / "demo-ui-trace.txt"
        trace.unlink(missing_ok=True)

        step(f'quenwick-setup.exe --dir "{first}"')
        setup = ui.start(setup_exe, "--dir", first,
                         env={"QUENWICK_STANDIN_TRACE": windows_path(trace)})
        ui.wait_for_window()
        show(ui.wait_for_page(f"Install Quenwick {VERSION}"))

        step('"Change folder…": the folder picker; C:\\Apps is typed in')
        ui.key("Tab", "Return")
        ui.wait_for_window(PICKER)
        ui.type(r"C:\Apps")
        ui.wait_for_page(title=PICKER, until=lambda p: p.edits == (r"C:\Apps",))
        ui.key("Return")
        ui.wait_for_no_window(PICKER)
        step("the confirm page for the picked folder (Quenwick is appended to it)")
        show(ui.wait_for_page(f"Install Quenwick {VERSION}",
                              until=lambda p: p.enabled and p.content.endswith(r"C:\Apps\Quenwick")))

        step('"Install"')
        ui.key("Return")
        show(ui.wait_for_page("Installing Quenwick…",
                              until=lambda p: p.progress is not None and p.progress.pos > 100))
        server.behaviour.release()
        show(ui.wait_for_page(f"Quenwick {VERSION} is installed"))

        step('"Start Quenwick"')
        ui.key("Return")
        code = ui.wait_for_exit(setup)
        print(f"  exit code: {code}")
        line = standin_start_line(trace)
        if line:
            command, _, directory = line.removeprefix("start ").partition("\tin ")
            print(f"  the installed application started: {command}, in {directory}")
        else:
            print("  the installed application did not start")
        folder = wine.linux_path(r"C:\Apps\Quenwick")
        print(f"  files in C:\\Apps\\Quenwick: {', '.join(files_in(folder) or [])}")
        for place, lnk in (("Start menu", wine.programs_dir / "Quenwick.lnk"),
                           ("desktop", wine.desktop_dir / "Quenwick.lnk")):
            print(f"  {place} shortcut: {'present' if lnk.exists() else 'absent'}")

    print(f"\nScreenshots of every page: {out}")
    for shot in sorted(out.iterdir()):
        print(f"  {shot.name}")
    return 0 if code == 0 and line else 1


if __name__ == "__main__":
    sys.exit(main())
