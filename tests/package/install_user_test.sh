#!/usr/bin/env bash
# scripts/install-user as a person without root runs it, with HOME in a folder of the test's
# own (reached through a link, as homes on some systems are): from a bundle folder, again from a
# release zip of a newer version (replacing the first), then --uninstall, which leaves no file
# or folder of it behind (its login entry included) and nothing of anyone else's is touched.
# Usage: install_user_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1 bin=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvin-user-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home with spaces"
# Tolvin's login entry where it goes by default: under HOME.
unset XDG_CONFIG_HOME
mkdir -p "$work/real home"
ln -s "real home" "$HOME"
install_user() { "$source_dir/scripts/install-user" "$@" >"$work/out" 2>&1 || fail "install-user $*: $(cat "$work/out")"; }
# Only what the script wrote: no file of the test's own is in HOME.
files_in_home() { (cd "$HOME" && find . -type f -o -type l | sort); }

"$source_dir/scripts/bundle" --bin "$bin" --version 1.2.3 "$work/one" >/dev/null
"$source_dir/scripts/bundle" --bin "$bin" --version 1.10.0 "$work/two" >/dev/null

app="$HOME/.local/share/Tolvin/Tolvin.app"
link="$HOME/.local/bin/tolvin"
entry="$HOME/.local/share/applications/app.tolvin.Tolvin.desktop"
check_installed() {
  local version=$1 size icon
  [ "$(readlink "$link")" = "$app/Contents/Linux/tolvin" ] || fail "$link is not the bundle's"
  [ "$("$link" --version)" = "$version" ] || fail "tolvin --version: $("$link" --version)"
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  grep -qxF "Exec=\"$link\"" "$entry" || fail "$entry does not start $link: $(grep Exec "$entry")"
  for size in 16 22 24 32 48 64 128 256; do
    icon="$HOME/.local/share/icons/hicolor/${size}x$size/apps/app.tolvin.Tolvin.png"
    file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
  done
  # The bundle as it was signed for: every file's bits, so its signature still holds.
  diff <(cd "$2" && find . -printf '%P %m\n' | sort) <(cd "$app" && find . -printf '%P %m\n' | sort) ||
    fail "the installed bundle differs from $2"
}

unit="$HOME/.config/systemd/user/tolvin-agent.service"
check_unit() {
  grep -qxF 'ExecStart=%h/.local/share/Tolvin/Tolvin.app/Contents/Linux/tolvin-agent' "$unit" ||
    fail "$unit does not start the installed tolvin-agent: $(grep ExecStart "$unit")"
  [ -x "$app/Contents/Linux/tolvin-agent" ] || fail "tolvin-agent is not installed"
  mkdir -p -m 700 "$work/runtime"
  XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no "$unit" >"$work/verify" 2>&1 ||
    fail "systemd-analyze --user verify $unit: $(cat "$work/verify")"
}

install_user "$work/one/Tolvin.app"
check_installed 1.2.3 "$work/one/Tolvin.app"
check_unit
first=$(files_in_home)
install_user "$work/two/Tolvin.zip"
check_installed 1.10.0 "$work/two/Tolvin.app"
check_unit
# A unit of the person's own of that name is never replaced, nor removed.
echo '# mine' >"$unit"
install_user "$work/two/Tolvin.zip"
[ "$(cat "$unit")" = '# mine' ] || fail "install-user replaced the person's own $unit"
rm "$unit"
install_user "$work/two/Tolvin.zip"
[ "$(files_in_home)" = "$first" ] || fail "a second install left other files: $(files_in_home)"

# A command of another program at ~/.local/bin/tolvin is never replaced.
rm "$link"
echo '#!/bin/sh' >"$link"
"$source_dir/scripts/install-user" "$work/one/Tolvin.app" >/dev/null 2>&1 &&
  fail "install-user replaced another program's $link"
[ "$(cat "$link")" = '#!/bin/sh' ] || fail "$link was changed"
grep -q "1.10.0" "$app/Contents/Info.plist" || fail "a refused install touched the bundle"
rm "$link"
ln -s "$app/Contents/Linux/tolvin" "$link"

# The login entry as Tolvin writes it ("Open at Login"): the running executable by its real
# path, quoted for the spaces in it.
autostart="$HOME/.config/autostart/app.tolvin.Tolvin.desktop"
login_entry() {
  mkdir -p "$(dirname "$autostart")"
  printf '[Desktop Entry]\nType=Application\nName=Tolvin\nExec=%s --background\n' "$1" >"$autostart"
}
login_entry "\"$(cd -P "$app" && pwd)/Contents/Linux/tolvin\""

# Staged updates go too, and the login entry that starts this bundle; settings stay.
mkdir -p "$HOME/.local/share/Tolvin/Updates/9.9.9" "$HOME/.config/app.tolvin.Tolvin"
echo x >"$HOME/.local/share/Tolvin/Updates/9.9.9/Tolvin.zip"
echo '{}' >"$HOME/.config/app.tolvin.Tolvin/settings.json"
install_user --uninstall
[ "$(files_in_home)" = "./.config/app.tolvin.Tolvin/settings.json" ] ||
  fail "left after --uninstall: $(files_in_home)"
[ ! -e "$HOME/.local/share/Tolvin" ] || fail "the Tolvin folder is left"
[ ! -e "$HOME/.local/share/icons" ] || fail "icon folders are left: $(find "$HOME/.local/share/icons")"

# Others' files stay: a login entry that starts the package's tolvin, another program's icon
# (and the folders that hold it); the folders only Tolvin's icons were in go.
install_user "$work/one/Tolvin.app"
login_entry /usr/bin/tolvin
other="$HOME/.local/share/icons/hicolor/48x48/apps/org.example.Other.png"
echo png >"$other"
install_user --uninstall
[ -f "$autostart" ] || fail "--uninstall removed a login entry that starts another copy"
[ -f "$other" ] || fail "--uninstall removed another program's icon"
folders=$(cd "$HOME/.local/share/icons" && find . -type d | sort | tr '\n' ' ')
[ "$folders" = ". ./hicolor ./hicolor/48x48 ./hicolor/48x48/apps " ] ||
  fail "icon folders after --uninstall: $folders"
echo "ok: installed from a folder, replaced from a zip, uninstalled"
