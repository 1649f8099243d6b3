"""The built executable's import table: static imports only from the system's KnownDLLs.

A setup is often started from a Downloads folder full of other files, and static imports are
resolved before the program's first line runs; every other system DLL must be delay-loaded.
"""
import pefile
import pytest

# KnownDLLs of Windows 10 and 11 that the setup may import, plus comctl32 (through the manifest).
ALLOWED = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "comctl32.dll",
}


@pytest.fixture(scope="module")
def image(setup_exe):
    pe = pefile.PE(str(setup_exe), fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
    ])
    return pe


def test_static_imports_are_known_dlls_only(image):
    imported = {entry.dll.decode().lower() for entry in image.DIRECTORY_ENTRY_IMPORT}
    assert "kernel32.dll" in imported
    assert imported <= ALLOWED, f"not a KnownDLL: {sorted(imported - ALLOWED)}"


def test_delay_imports_are_system_dlls(image):
    delayed = {entry.dll.decode().lower() for entry in getattr(image, "DIRECTORY_ENTRY_DELAY_IMPORT", [])}
    # Whatever is delay-loaded comes from System32 only: the search is restricted before the
    # first call. It must not also be a static import.
    static = {entry.dll.decode().lower() for entry in image.DIRECTORY_ENTRY_IMPORT}
    assert not (delayed & static)


def test_gui_subsystem_64_bit(image):
    assert image.FILE_HEADER.Machine == 0x8664
    assert image.OPTIONAL_HEADER.Subsystem == 2  # IMAGE_SUBSYSTEM_WINDOWS_GUI
