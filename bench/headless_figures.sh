#!/usr/bin/env bash
# Resident memory and CPU of `tolvin --headless`, paired and idle while the local service holds
# its poll open, beside the least the same libraries need on their own (bench/library_floor.c).
# Usage: bench/headless_figures.sh [build dir]   (after scripts/build; SHOW_MAPS=1 lists the
# resident memory of each mapped file)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source bench/lib/local_service.sh
local_service_start "$build" 25
python3 - "$origin" "$work/key" <<'PY' | "$bin/tolvin" pair --server "$origin"
import json, sys, urllib.request
origin, key = sys.argv[1], open(sys.argv[2]).read().strip()
req = urllib.request.Request(origin + "/admin/devices", method="POST",
    data=json.dumps({"user": "bench", "name": "bench"}).encode(),
    headers={"authorization": "Bearer " + key, "content-type": "application/json"})
print(json.load(urllib.request.urlopen(req))["token"])
PY

"$bin/tolvin" --headless &
agent=$!
pids+=($agent)
sleep 3
if [ -n "${SHOW_MAPS:-}" ]; then resident_maps "$agent"; fi
ticks() { awk '{print $14 + $15}' "/proc/$agent/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
mib() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MiB ($1 KiB)"; }
rollup() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$agent/smaps_rollup"; }
rss_kib=$(awk '/^VmRSS/ {print $2}' "/proc/$agent/status")
private_kib=$(($(rollup Private_Clean) + $(rollup Private_Dirty)))
echo "tolvin --headless, paired, idle in a held poll:"
echo "  resident memory: $(mib "$rss_kib")"
echo "    of which private to the process: $(mib "$private_kib"); proportional share: $(mib "$(rollup Pss)")"
echo "  CPU over 10 s:   $((after - before)) clock ticks (1 tick = 10 ms)"
app_id=$(sed -n 's/^#define TOLVIN_APP_ID "\(.*\)"$/\1/p' "$build/generated/build_config.h")
echo "the libraries alone (C, one thread):"
echo "  $("$bin/library_floor" "$origin/" "$app_id.test" token)"
