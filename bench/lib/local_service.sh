# Sourced by the figure scripts: a private desktop session and the local service on 127.0.0.1
# under the test profile, all stopped on exit.
#   local_service_start BUILD_DIR POLL_HOLD_SECONDS [SERVICE OPTION...]
#                                                     sets bin, work, origin (the service's
#                                                     output in $work/ds); add pids to `pids`
#   resident_maps PID                                 resident KiB per mapped file, largest last
source scripts/lib/session.sh

pids=()
local_service_stop() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  session_stop
  [ -n "${work:-}" ] && rm -rf "$work"
}

local_service_start() {
  bin=$1/bin
  work=$(mktemp -d)
  trap local_service_stop EXIT
  session_start
  export TOLVIN_TEST_PROFILE=1
  "$bin/tolvin-devservice" --port 0 --poll-hold "$2" --admin-key-file "$work/key" "${@:3}" \
    >"$work/ds" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$work/ds" && break; sleep 0.1; done
  origin=$(sed -n 's/.*listening on //p' "$work/ds")
}

resident_maps() {
  pmap -x "$1" | awk '$1 ~ /^0/ {kib[$NF == "]" ? "[anon]" : $NF] += $3} END {for (f in kib) print kib[f], f}' |
    sort -n | tail -30
}
