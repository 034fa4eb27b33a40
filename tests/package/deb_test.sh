#!/usr/bin/env bash
# The .deb as a person meets it: built from the build tree by scripts/package (which fails on
# any lintian error), installed with dpkg -i, run, checked as the desktop reads it, and
# removed with dpkg -r leaving no file of it behind. Needs root; skipped (77) without it, and
# when a tolvin package is installed already (it is not this test's to replace).
# Usage: deb_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1 bin=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: dpkg -i needs root"; exit 77; }
if dpkg-query -W -f='${Status}' tolvin 2>/dev/null | grep -q installed; then
  echo "skipped: a tolvin package is installed on this computer"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvin-deb-test.XXXXXX")
installed=""
cleanup() {
  [ -z "$installed" ] || dpkg -r tolvin >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^project(Tolvin VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
"$source_dir/scripts/package" --bin "$bin" "$work" >/dev/null 2>"$work/package.err" ||
  fail "scripts/package: $(cat "$work/package.err")"
deb=$(ls "$work"/tolvin_"$version"_*.deb)
installed=1
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.out")"
dpkg -L tolvin >"$work/files"

# The command, through its link, names the bundle's version, as About does.
[ "$(readlink /usr/bin/tolvin)" = /opt/tolvin/Tolvin.app/Contents/Linux/tolvin ] ||
  fail "/usr/bin/tolvin is not the bundle's executable"
[ "$(tolvin --version)" = "$version" ] || fail "tolvin --version: $(tolvin --version)"
# It runs on this session from where the package put it, and knows it is the system's to update.
tolvin doctor >"$work/doctor.out" 2>&1 || true
grep -q "Installed: by the system's package manager, in /opt/tolvin/Tolvin.app." "$work/doctor.out" ||
  fail "tolvin doctor: $(cat "$work/doctor.out")"
grep -q "update it there." "$work/doctor.out" || fail "tolvin doctor: $(cat "$work/doctor.out")"
grep -q "<string>$version</string>" /opt/tolvin/Tolvin.app/Contents/Info.plist ||
  fail "the bundle is not version $version"

entry=/usr/share/applications/app.tolvin.Tolvin.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qx 'Exec="tolvin"' "$entry" || fail "$entry does not start tolvin"
grep -qx 'Icon=app.tolvin.Tolvin' "$entry" || fail "$entry has another icon"
for size in 16 22 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/app.tolvin.Tolvin.png
  file -b "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "$icon: $(file -b "$icon" 2>&1)"
done
metainfo=/usr/share/metainfo/app.tolvin.Tolvin.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.out" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.out")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "$metainfo names another release"
grep -q "<launchable type=\"desktop-id\">app.tolvin.Tolvin.desktop</launchable>" "$metainfo" ||
  fail "$metainfo does not launch the desktop entry"

# The headless agent's units, as systemd reads them (offline: no systemd need run here).
for unit in /usr/lib/systemd/user/tolvin-agent.service /usr/lib/systemd/system/tolvin-agent@.service; do
  grep -qx 'ExecStart=/opt/tolvin/Tolvin.app/Contents/Linux/tolvin-agent' "$unit" ||
    fail "$unit does not start the bundle's tolvin-agent"
done
[ -x /opt/tolvin/Tolvin.app/Contents/Linux/tolvin-agent ] || fail "tolvin-agent is not installed"
systemd-analyze verify --man=no /usr/lib/systemd/system/tolvin-agent@.service >"$work/verify.out" 2>&1 ||
  fail "systemd-analyze verify tolvin-agent@.service: $(cat "$work/verify.out")"
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no \
  /usr/lib/systemd/user/tolvin-agent.service >"$work/verify.out" 2>&1 ||
  fail "systemd-analyze --user verify tolvin-agent.service: $(cat "$work/verify.out")"
[ -f /usr/share/man/man1/tolvin.1.gz ] || fail "the manual page the units name is not installed"

# Depends were computed from the binaries: the libraries they load, not a hand-written list.
depends=$(dpkg-query -W -f='${Depends}' tolvin)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsecret-1-0 libplist3; do
  case "$depends" in *"$library "*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done
# And the libraries they load themselves at run time (dlopen), which their links do not show:
# every soname the sources name, each as the installed package that ships it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
loaded=$(grep -rhoE '"lib[A-Za-z0-9_+.-]+\.so\.[0-9]+"' "$source_dir/src" | tr -d '"' | sort -u)
[ -n "$loaded" ] || fail "no library loaded at run time is named in $source_dir/src"
for soname in $loaded; do
  shipped=$(dpkg-query -S "/usr/lib/$multiarch/$soname" "/lib/$multiarch/$soname" 2>/dev/null |
    head -n 1) || true
  package=${shipped%%:*}
  [ -n "$package" ] || fail "no installed package ships $soname, which Tolvin loads"
  case ", $depends," in
    *", $package "* | *", $package,"*) ;;
    *) fail "Depends lacks $package, whose $soname Tolvin loads: $depends" ;;
  esac
done

dpkg -r tolvin >"$work/dpkg.out" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.out")"
installed=""
status=$(dpkg-query -W -f='${Status}' tolvin 2>/dev/null || true)
case "$status" in "" | *not-installed) ;; *) fail "dpkg still has tolvin: $status" ;; esac
left=()
while read -r path; do
  # Folders other packages own (/usr/share/...) stay; everything of this package goes.
  if [ -L "$path" ] || [ -f "$path" ]; then left+=("$path"); fi
  case "$path" in /opt/tolvin*) [ ! -e "$path" ] || left+=("$path") ;; esac
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after dpkg -r: ${left[*]}"
echo "ok: tolvin $version installed, ran and was removed"
