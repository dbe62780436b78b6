#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked, throwaway
# gnome-keyring, and with HOME and the XDG folders in a temporary folder, so
# that neither the user's session nor their secrets are touched.
# Needs dbus-run-session (dbus), gnome-keyring-daemon (gnome-keyring) and
# secret-tool (libsecret-tools).
set -eu

for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring.sh: $tool is missing (packages dbus, gnome-keyring, libsecret-tools)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
# QtKeychain picks its backend from the desktop; leave it to the Secret Service.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY

# --unlock reads the password for a new "login" keyring from standard input
# and makes it the default collection. The daemon ends with the bus.
status=0
# shellcheck disable=SC2016
dbus-run-session -- sh -c '
  printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec "$@"
' with-keyring "$@" || status=$?
exit "$status"
