# What a desktop needs to list an installed bundle: its desktop entry and its icons in the
# hicolor theme. Sourced by scripts/package and scripts/install-user.

# The text value of KEY in the bundle's Info.plist (as scripts/bundle writes it).
bundle_plist_value() {
  sed -n "/<key>$2<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}" "$1/Contents/Info.plist"
}

# desktop_files_install BUNDLE SHARE EXEC
# Writes SHARE/applications/<identifier>.desktop from the bundle's entry, starting EXEC (a name
# on PATH or an absolute path), and SHARE/icons/hicolor/NxN/apps/<identifier>.png drawn from
# the bundle's icon. Prints the identifier.
desktop_files_install() {
  local bundle=$1 share=$2 exec=$3 id
  id=$(bundle_plist_value "$bundle" CFBundleIdentifier)
  [ -n "$id" ] || { echo "$bundle has no CFBundleIdentifier" >&2; return 1; }
  case "$exec" in
    *[\"\`\$\\%]* | *$'\n'*) echo "cannot start a program from $exec in a desktop entry" >&2; return 1 ;;
  esac
  mkdir -p "$share/applications"
  # The path quoted, as desktop entries quote arguments with spaces.
  awk -v exec="$exec" '/^Exec=/ { print "Exec=\"" exec "\""; next } { print }' \
    "$bundle/Contents/Resources/tolvin.desktop" >"$share/applications/$id.desktop"
  python3 "$(dirname "${BASH_SOURCE[0]}")/hicolor_icons.py" \
    "$bundle/Contents/Resources/icon.png" "$share" "$id"
  echo "$id"
}
