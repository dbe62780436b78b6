#!/usr/bin/env bash
# Installs the client the way a user would and starts the installed copy
# offscreen: it must find its language files, sound, pictures and help under
# the prefix, not in the build folder.
#   installed_client.sh prefix BUILD_DIR   cmake --install into a temporary prefix
#   installed_client.sh deb BUILD_DIR      cpack -G DEB, then dpkg-deb -x into a temporary root
set -euo pipefail
mode="$1"
build="$(cd "$2" && pwd)"
work="$(mktemp -d)"
client_pid=""
cleanup() {
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then kill -KILL "$client_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$mode" in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    root="$work/prefix"
    ;;
  deb)
    (cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) \
      || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    deb="$(ls "$work"/pkg/ombrix_*.deb)"
    depends="$(dpkg-deb -f "$deb" Depends)"
    for lib in libqt6widgets6 libqt6dbus6 libssl3; do
      grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    dpkg-deb -e "$deb" "$work/control"
    [ -x "$work/control/postinst" ] || fail "no postinst"
    grep -q update-desktop-database "$work/control/postinst" || fail "postinst refreshes no caches"
    dpkg-deb -c "$deb" > "$work/contents"
    grep -q " ./usr/bin/ombrix$" "$work/contents" || fail "the package does not install under /usr"
    dpkg-deb -x "$deb" "$work/root"
    root="$work/root/usr"
    ;;
  *) fail "unknown mode $mode" ;;
esac

data="$root/share/ombrix"
for f in bin/ombrix share/ombrix/lang/EN/main.obl share/ombrix/resource/income_message.wav \
         share/ombrix/pictures/ombrix.svg share/ombrix/help/index.html \
         share/applications/net.ombrix.Ombrix.desktop share/metainfo/net.ombrix.Ombrix.metainfo.xml \
         share/icons/hicolor/scalable/apps/ombrix.svg share/man/man1/ombrix.1.gz; do
  [ -e "$root/$f" ] || fail "$f is not installed"
done
[ -d "$root/lib/ombrix" ] || fail "no system plug-in folder"
for size in 16 22 24 32 48 64 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/ombrix.png"
  file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a $size px PNG"
done
man -l "$root/share/man/man1/ombrix.1.gz" 2>/dev/null | grep -q "settings.ini" || fail "the manual page does not render"

# The installed client, offscreen, with a settings file of its own.
home="$work/home"
mkdir -p "$home"
printf '[software\\ombrix]\nServerName="localhost"\nFAutoLogin=0\n' > "$home/settings.ini"
log="$work/client.log"
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 OMBRIX_HOME="$home" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/userdata" QT_LOGGING_RULES="ombrix.debug=true" \
  "$root/bin/ombrix" 2>"$log" &
client_pid=$!
# Until the main window is up (or the client died); ctest's timeout bounds it.
until grep -q "main window ready" "$log"; do
  kill -0 "$client_pid" 2>/dev/null || { cat "$log" >&2; fail "the installed client ended early"; }
  sleep 0.1
done
kill -TERM "$client_pid"
status=0
wait "$client_pid" || status=$?
client_pid=""
[ "$status" = 0 ] || { cat "$log" >&2; fail "the client exited with $status"; }

expect() { grep -qF -- "$1" "$log" || { cat "$log" >&2; fail "no line \"$1\""; }; }
expect "data folder: $data"
expect "language EN: $data/lang/EN/main.obl"
expect "sound: $data/resource/income_message.wav"
expect "picture: $data/pictures/ombrix.svg"
expect "help: $data/help/index.html"
if grep -q "missing:" "$log"; then cat "$log" >&2; fail "the client misses some of its data"; fi
echo "installed client ($mode) finds its data under $root"
