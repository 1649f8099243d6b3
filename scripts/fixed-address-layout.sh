# Sourced first by every script that starts Wine programs (`. scripts/fixed-address-layout.sh`):
# runs the script again with the address space randomization of Linux turned off for it, and so
# for every process it starts (child processes keep the setting). Python code gets the same from
# apps/setup/tests/support/wine.py.
#
# Why: Wine needs a few fixed addresses of the 64-bit address space before it can run a program,
# first the shared user data at 0x7ffe0000. Its preloader would keep them free, but Debian's
# wine 8 comes without one, so nothing does before the C library places its heap. wine64 is a
# program at a fixed address (0x7d000000), and the kernel starts the heap of such a program at a
# random distance of up to 1 GiB after it. Now and then (measured: 2 of 6,800 `wine reg` runs,
# each two Wine processes) the heap covers 0x7ffe0000, and that Wine process ends at once
# ("failed to map the shared user data: c0000018", printed only when WINEDEBUG shows errors).
# What a test sees is a program that never ran: no output, or from `wine reg`, whose start.exe
# starts reg.exe, "ShellExecuteEx failed: Internal error". Without randomization the heap starts
# right after wine64, 47 MiB below that address.
if [ $(( 0x$(cat /proc/self/personality) & 0x40000 )) -eq 0 ]; then
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi
