#!/bin/sh
# Runs a command on a display of its own that has a system tray: a virtual X
# server (Xvfb) on a display number it picks itself, and a small XEmbed tray
# (trayer) on it. Both are ended by process id when the command ends.
# Needs Xvfb (xvfb) and trayer (trayer).
set -eu

for tool in Xvfb trayer; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-tray.sh: $tool is missing (packages xvfb, trayer)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
xvfb=""
tray=""
cleanup() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "with-tray.sh: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$scratch/trayer.log" 2>&1 &
tray=$!

# The test waits for the tray to take its selection.
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
status=0
"$@" || status=$?
exit "$status"
