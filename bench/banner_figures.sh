#!/usr/bin/env bash
# Resident memory of `tolvin` (the desktop module) while its activity banner shows, against
# `tolvin --headless`, both paired with the local service, after one command, measured in one
# run. The service holds polls only 2 s, so the first agent's last poll is over before the
# second agent gets its command.
# Usage: bench/banner_figures.sh [build dir]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source bench/lib/local_service.sh
local_service_start "$build" 2
admin() {  # admin METHOD PATH [JSON]: the local service's admin API, answer on stdout
  python3 - "$origin" "$work/key" "$@" <<'PY'
import json, sys, urllib.request
origin, key, method, path = sys.argv[1:5]
data = sys.argv[5].encode() if len(sys.argv) > 5 else None
req = urllib.request.Request(origin + path, method=method, data=data,
    headers={"authorization": "Bearer " + open(key).read().strip(),
             "content-type": "application/json"})
print(urllib.request.urlopen(req).read().decode())
PY
}
device=$(admin POST /admin/devices '{"user": "bench", "name": "bench"}')
printf '%s\n' "$device" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])' |
  "$bin/tolvin" pair --server "$origin"
device_id=$(printf '%s\n' "$device" | python3 -c 'import json, sys; print(json.load(sys.stdin)["deviceId"])')

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
mib() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MiB ($1 KiB)"; }
command() {  # command ACTION: sends it and waits for its result
  local id
  id=$(admin POST /admin/commands "{\"deviceId\": \"$device_id\", \"action\": \"$1\"}" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
  admin GET "/admin/results/$id?wait=20" | python3 -c 'import json, sys; r = json.load(sys.stdin)
sys.exit(0 if r.get("ok") else "the command got no answer: %s" % r)'
}

"$bin/tolvin" --headless &
agent=$!
pids+=($agent)
sleep 3
command cursor_position
sleep 2
headless=$(rss "$agent")
kill "$agent"
wait "$agent" 2>/dev/null || true
sleep 3  # its last poll ends at the service

"$bin/tolvin" &
agent=$!
pids+=($agent)
sleep 3
command cursor_position
sleep 2  # the banner is up for 8 s after the command
banner=$(rss "$agent")
window=$(xwininfo -root -tree | awk '/"Tolvin agent"/ && !w {w = $1} END {print w}')
state=$([ -n "$window" ] && xwininfo -id "$window" | sed -n 's/.*Map State: //p' || echo none)

echo "after one command, paired and polling:"
if [ -n "${SHOW_MAPS:-}" ]; then resident_maps "$agent"; fi
echo "  tolvin --headless:           $(mib "$headless")"
echo "  tolvin, its banner showing:  $(mib "$banner")   (the banner: $state)"
