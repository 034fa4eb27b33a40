# Sourced by scripts/test and scripts/run: starts a private desktop session for Tolvin and
# stops it again on exit. Sets DISPLAY (Xvfb + openbox), DBUS_SESSION_BUS_ADDRESS (with an
# unlocked gnome-keyring and the accessibility bus) and XDG_* folders under a temporary
# directory.
#   session_start [--keep-display]   start what is missing (screen size: $SESSION_SCREEN,
#                                    default 1920x1080)
#   session_stop                     stop what session_start started

session_pids=()
session_dir=""

session_stop() {
  local pid
  for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${session_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  session_pids=()
  [ -n "$session_dir" ] && rm -rf "$session_dir"
  session_dir=""
}

session_wait_for() {  # session_wait_for SECONDS COMMAND...
  local limit=$(($1 * 10)); shift
  local i
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

session_start() {
  # An X11 session for everyone: a Wayland desktop around the run (or a test's own private
  # one) must never draw the tests' windows or take their input.
  unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE
  local keep_display=0
  [ "${1:-}" = "--keep-display" ] && keep_display=1
  session_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvin-session.XXXXXX")
  export XDG_CONFIG_HOME="$session_dir/config" XDG_DATA_HOME="$session_dir/data"
  export XDG_STATE_HOME="$session_dir/state" XDG_CACHE_HOME="$session_dir/cache"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  # The desktop's settings (GSettings) are the session's own, in memory: nothing is written to
  # a dconf database, and no dconf client thread runs in the tested processes.
  export GSETTINGS_BACKEND=memory
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"

  if [ "$keep_display" -eq 0 ] || [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number and writes it to the pipe.
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 "${SESSION_SCREEN:-1920x1080}x24" -nolisten tcp -noreset \
      >"$session_dir/xvfb.log" 2>&1 &
    session_pids+=($!)
    local number
    read -r -t 20 number <&"$displayfd" || { echo "session: Xvfb did not start" >&2; return 1; }
    exec {displayfd}>&-
    export DISPLAY=":$number"
    openbox --sm-disable >"$session_dir/openbox.log" 2>&1 &
    session_pids+=($!)
    session_wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
      { echo "session: openbox did not start" >&2; return 1; }
  fi

  # The system's session bus set-up, except that the bus never starts a notification server on
  # demand (an installed daemon's service file would): tests bring their own, or none. Nor the
  # desktop portals: this is a plain X11 desktop (the Wayland tests start a desktop of their
  # own with its portals), and portals started on demand here would join the accessibility bus
  # and outlive the tests.
  mkdir -p "$session_dir/bus-services"
  local service
  for service in /usr/share/dbus-1/services/*.service; do
    grep -qE '^Name=(org\.freedesktop\.Notifications|org\.freedesktop\.(impl\.)?portal\..*)$' \
      "$service" || ln -s "$service" "$session_dir/bus-services/"
  done
  sed -e "s|<standard_session_servicedirs */>|<servicedir>$session_dir/bus-services</servicedir>|" \
    -e 's|<includedir>session.d</includedir>|<includedir>/usr/share/dbus-1/session.d</includedir>|' \
    /usr/share/dbus-1/session.conf >"$session_dir/bus.conf"
  local address
  address=$(dbus-daemon --config-file="$session_dir/bus.conf" --fork --print-address=1 \
    --print-pid=1 --address="unix:path=$XDG_RUNTIME_DIR/bus") ||
    { echo "session: no D-Bus" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$address" | sed -n 1p)
  session_pids+=($(printf '%s\n' "$address" | sed -n 2p))

  # The accessibility bus (AT-SPI), on which GTK windows show their labels and buttons.
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$session_dir/atspi.log" 2>&1 &
  session_pids+=($!)
  session_wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress || { echo "session: no accessibility bus" >&2; return 1; }
  # Named in the environment, where clients look first: a test whose own session bus starts an
  # accessibility bus of its own writes that one's address on the shared display's root window,
  # and once the test's folder is gone every later window would look there in vain.
  local a11y
  a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress | tr -d '[:space:]')
  [ -n "$a11y" ] && export AT_SPI_BUS_ADDRESS="$a11y"

  # A throwaway, unencrypted login keyring as the default collection: nothing to unlock and
  # no prompt, which a headless session could not answer.
  mkdir -m 700 -p "$XDG_DATA_HOME/keyrings"
  printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    >"$XDG_DATA_HOME/keyrings/login.keyring"
  printf 'login' >"$XDG_DATA_HOME/keyrings/default"
  gnome-keyring-daemon --start --foreground --components=secrets </dev/null \
    >"$session_dir/keyring.log" 2>&1 &
  session_pids+=($!)
  session_wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping ||
    { echo "session: the secret service does not answer" >&2; return 1; }
}
