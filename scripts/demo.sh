#!/bin/bash
# The main job: set-up, build, then a silent installation under Wine from the local HTTPS
# payload server into a folder of a demo prefix, and a second run over the running application
# to show an update. Prints what was installed after each run. Then the interactive
# installation with its windows on a private X display, driven with the keyboard
# (scripts/demo-interactive.py), with a screenshot of every page. Last, the uninstall entry's
# quiet command, run as Installed apps runs it, removes the demo installation, and what is left
# of it is shown.
set -euo pipefail
. "$(dirname "$0")/fixed-address-layout.sh"
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default --target quenwick_setup shortcut_reader quenwick_sample_payload \
  dialog_reader command_runner desktop_holder

build=$PWD/build/default
prefix=$build/demo-prefix
payload=$build/payload/QuenwickPayload-$(cat VERSION).zip
setup_exe=$build/apps/setup/src/main/quenwick-setup.exe
reader=$build/apps/setup/tests/support/shortcut_reader.exe
runner=$build/apps/setup/tests/support/command_runner.exe
folder='C:\Quenwick Demo'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenwick'

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
scripts/wine-prefix.sh clone "$build/wineprefix" "$prefix"

# Only what this script starts is stopped: the payload server, the application it starts, and
# the demo prefix's wineserver.
server_pid= app_pid=
finish() {
  set +e
  if [ -n "$app_pid" ]; then kill "$app_pid"; wait "$app_pid"; fi 2>/dev/null
  if [ -n "$server_pid" ]; then kill "$server_pid"; wait "$server_pid"; fi 2>/dev/null
  scripts/wine-prefix.sh stop "$prefix"
}
trap finish EXIT
scripts/wine-prefix.sh start "$prefix" "$build/apps/setup/tests/support/desktop_holder.exe"

PYTHONPATH=apps/setup/tests /usr/bin/python3 -m support.payload_server --payload "$payload" --port 47448 &
server_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/47448) 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the payload server did not start" >&2; exit 1; }
  sleep 0.1
done

user_dir=$(ls -d "$prefix"/drive_c/users/*/ | grep -v /Public/ | head -n 1)
install_dir=$prefix/drive_c/Quenwick\ Demo
windows() { echo "Z:${1//\//\\}"; }

show() {
  echo "--- files in $folder"
  (cd "$install_dir" && for f in *; do printf '  %-24s %12s bytes\n' "$f" "$(stat -c %s "$f")"; done)
  echo "--- uninstall entry ($uninstall_key)"
  wine reg query "$uninstall_key" | tr -d '\r' | sed -n 's/^ \{4\}/  /p'
  echo "--- automatic updates (HKCU\\Software\\Quenwick)"
  wine reg query 'HKCU\Software\Quenwick' | tr -d '\r' | sed -n 's/^ \{4\}/  /p'
  echo "--- shortcuts"
  local place lnk
  for place in "Start menu:Programs" "Desktop:Desktop"; do
    if [ "${place#*:}" = Programs ]; then
      lnk="${user_dir}AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quenwick.lnk"
    else
      lnk="${user_dir}Desktop/Quenwick.lnk"
    fi
    echo "  ${place%%:*} Quenwick.lnk"
    wine "$reader" "$(windows "$lnk")" | tr -d '\r' |
      sed -n 's/^target=/    target:            /p; s/^working_directory=/    working directory: /p'
  done
}

echo
echo "=== quenwick-setup.exe --silent --dir \"$folder\"   (payload served from https://localhost:47448)"
set +e
wine "$setup_exe" --silent --dir "$folder"
code=$?
set -e
show
echo "--- exit code: $code"

echo
echo "=== the installed Quenwick (a stand-in) is started; the setup runs again: an update"
# The stand-in writes its start line to its trace file once it runs: the update starts then.
trace=$build/demo-app-trace.txt
rm -f "$trace"
QUENWICK_STANDIN_TRACE=$(windows "$trace") wine "$install_dir/quenwick.exe" </dev/null >/dev/null 2>&1 &
app_pid=$!
for _ in $(seq 3000); do
  grep -q '^start' "$trace" 2>/dev/null && break
  kill -0 "$app_pid" 2>/dev/null || { echo "the installed Quenwick did not start" >&2; exit 1; }
  sleep 0.1
done
set +e
wine "$setup_exe" --silent --dir "$folder"
code=$?
set -e
show
echo "--- exit code: $code   (the running copy was set aside as quenwick.old and keeps running)"

# The payload server's port is needed again, by the interactive half's own (slower) server.
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
server_pid=

echo
echo "=== the interactive installation: windows on a private X display, driven with the keyboard"
/usr/bin/python3 scripts/demo-interactive.py --build "$build"

echo
echo "=== the uninstall entry's quiet command, run as Installed apps runs it (Quenwick still runs)"
quiet=$(wine reg query "$uninstall_key" /v QuietUninstallString | tr -d '\r' |
  sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
echo "  $quiet"
# The runner waits for the uninstaller and for the copy of itself that it starts in the
# temporary folder, and prints both exit codes.
wine "$runner" "$quiet" | tr -d '\r' | sed 's/^exit=\([0-9]*\)\t\(.*\)/  exit code \1: \2/'
if [ -n "$app_pid" ]; then wait "$app_pid" 2>/dev/null || true; app_pid=; fi

echo "--- what is left of Quenwick"
if [ -e "$install_dir" ]; then ls -A "$install_dir" | sed "s/^/  in $folder: /"; else echo "  $folder: gone"; fi
for key in "$uninstall_key" 'HKCU\Software\Quenwick'; do
  if wine reg query "$key" >/dev/null 2>&1; then echo "  $key: still there"; else echo "  $key: gone"; fi
done
for lnk in "${user_dir}AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quenwick.lnk" \
           "${user_dir}Desktop/Quenwick.lnk"; do
  if [ -e "$lnk" ]; then echo "  $(windows "$lnk"): still there"; else echo "  ${lnk#"$user_dir"}: gone"; fi
done
echo "--- the temporary folder (the next setup run deletes the uninstaller's copy)"
ls -A "${user_dir}Temp" | sed 's/^/  /'
