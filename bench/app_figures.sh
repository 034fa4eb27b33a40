#!/usr/bin/env bash
# The whole application's figures against the local service, paired, under the test profile:
#   - launch to the first app page's load-finished (the session probe that follows it at once
#     is the first request for /api/auth/get-session), median of RUNS launches;
#   - resident and proportional memory of the whole process tree (tolvin and WebKit's
#     processes) once the page has settled;
#   - CPU over 60 s of idle with the window hidden (closed), as a share of one core.
# Usage: bench/app_figures.sh [build dir] [runs]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
source bench/lib/local_service.sh
local_service_start "$build" 25 --log-requests

device=$(python3 - "$origin" "$work/key" <<'PY'
import json, sys, urllib.request
origin, key = sys.argv[1:3]
req = urllib.request.Request(origin + "/admin/devices", method="POST",
    data=json.dumps({"user": "bench", "name": "bench"}).encode(),
    headers={"authorization": "Bearer " + open(key).read().strip(),
             "content-type": "application/json"})
print(urllib.request.urlopen(req).read().decode())
PY
)
printf '%s\n' "$device" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])' |
  "$bin/tolvin" pair --server "$origin"
settings="$XDG_CONFIG_HOME/app.tolvin.Tolvin.test/settings.json"
python3 - "$settings" "$origin" <<'PY'
import json, sys
path, origin = sys.argv[1:3]
s = json.load(open(path))
s.update({"appURL": origin, "agentsAsked": True})
json.dump(s, open(path, "w"))
PY

# Every process under $1, itself included.
tree() {
  local all=" $1 " grew=1 pid ppid
  while [ $grew -eq 1 ]; do
    grew=0
    while read -r pid ppid; do
      case "$all" in *" $ppid "*) case "$all" in *" $pid "*) ;; *) all+="$pid "; grew=1 ;; esac ;; esac
    done < <(ps -e -o pid=,ppid=)
  done
  echo $all
}
sum_kib() {  # sum_kib FIELD PIDS...: the field of /proc/PID/smaps_rollup, summed, in KiB
  local field=$1 total=0 pid v; shift
  for pid in "$@"; do
    v=$(awk -v f="$field:" '$1 == f {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo $total
}
cpu_ticks() {  # user + system clock ticks of PIDS
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo $total
}
mib() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MiB"; }

launches=()
for run in $(seq "$runs"); do
  rm -rf "$XDG_DATA_HOME/app.tolvin.Tolvin"  # no website data from the run before
  : >"$work/ds.mark"
  before=$(wc -l <"$work/ds")
  start=$(date +%s%3N)
  "$bin/tolvin" &
  app=$!
  for _ in $(seq 300); do
    tail -n +"$((before + 1))" "$work/ds" | grep -q ' GET /api/auth/get-session' && break
    sleep 0.05
  done
  probe=$(tail -n +"$((before + 1))" "$work/ds" | awk '/ GET \/api\/auth\/get-session/ {print $1; exit}')
  [ -n "$probe" ] || { echo "run $run: the window never finished an app page" >&2; cat "$work/ds" >&2; exit 1; }
  launches+=($((probe - start)))
  echo "run $run: launch to the first app page: $((probe - start)) ms"
  if [ "$run" -lt "$runs" ]; then
    kill "$app"; wait "$app" 2>/dev/null || true
  fi
done
pids+=($app)
median=$(printf '%s\n' "${launches[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')

sleep 10  # the page settles, the agent sits in its long poll
procs=$(tree "$app")
rss=$(sum_kib Rss $procs)
pss=$(sum_kib Pss $procs)

# Hidden as a person hides it: the window manager's close, which keeps the app running.
window=$(xdotool search --onlyvisible --pid "$app" --name '^Tolvin$' 2>/dev/null | head -1 || true)
if [ -n "$window" ]; then
  xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+w
fi
sleep 5
hidden=$(xdotool search --onlyvisible --pid "$app" --name '^Tolvin$' 2>/dev/null | head -1 || true)
procs=$(tree "$app")
ticks0=$(cpu_ticks $procs)
sleep 60
ticks1=$(cpu_ticks $procs)
hz=$(getconf CLK_TCK)
cpu=$(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" 'BEGIN {printf "%.2f", 100 * t / hz / 60}')

echo "launch to the first app page's load-finished: median $median ms of $runs (${launches[*]})"
echo "process tree ($(echo $procs | wc -w) processes): resident $(mib "$rss"), proportional $(mib "$pss")"
echo "idle with the window ${hidden:+NOT }hidden, 60 s: $cpu% of one core"
