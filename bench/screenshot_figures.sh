#!/usr/bin/env bash
# Screenshot figures at 1920x1080 and 3840x2160 beside two reference pipelines:
#   (a) scrot to a PNG file, ImageMagick convert -resize 1280x -quality 70, base64;
#   (b) Python with Pillow: ImageGrab.grab, LANCZOS resize to 1280 wide, JPEG 70, Base64.
# Usage: bench/screenshot_figures.sh [build dir]   (after scripts/build; needs scripts/setup's
# scrot, imagemagick and python3-pil)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
work=$(mktemp -d)
source scripts/lib/session.sh
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  session_stop
}
trap 'cleanup; rm -rf "$work"' EXIT

median_ms() {  # median_ms RUNS COMMAND...: wall time of COMMAND, median over RUNS
  local runs=$1; shift
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    echo $(((e - s) / 1000))
  done | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

for size in 1920x1080 3840x2160; do
  SESSION_SCREEN=$size session_start
  # Something to look at: the coloured test window and a window of text.
  "$bin/tolvin-test-window" --blocks >/dev/null &
  pids+=($!)
  "$bin/tolvin-test-window" >/dev/null &
  pids+=($!)
  sleep 2

  echo "== $size"
  "$bin/screenshot_bench" 1000 | tee "$work/ours.txt"
  cat >"$work/pil.py" <<'PY'
import base64, io, sys, time
from PIL import Image, ImageGrab
times = []
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    img = ImageGrab.grab(xdisplay=None)
    w = min(img.width, 1280)
    img = img.convert("RGB").resize((w, img.height * w // img.width), Image.LANCZOS)
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=70)
    base64.b64encode(buf.getvalue())
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print("reference (b) Pillow in-process: median %.1f ms" % times[len(times) // 2])
PY
  /usr/bin/python3 "$work/pil.py" 30 | tee "$work/pil.txt"
  pipeline_a() {
    scrot -o "$work/shot.png" && convert "$work/shot.png" -resize 1280x -quality 70 "$work/shot.jpg" &&
      base64 -w0 "$work/shot.jpg" >"$work/shot.b64"
  }
  scrot_ms=$(median_ms 15 pipeline_a)
  echo "reference (a) scrot + convert + base64: median $scrot_ms ms"
  # The ratios, which hold from one machine to another where absolute times do not.
  ours=$(sed -n 's/^screenshot median \([0-9.]*\) ms.*/\1/p' "$work/ours.txt")
  pil=$(sed -n 's/.*Pillow in-process: median \([0-9.]*\) ms.*/\1/p' "$work/pil.txt")
  awk -v o="$ours" -v p="$pil" -v s="$scrot_ms" \
    'BEGIN {printf "ratios: %.1fx faster than Pillow, %.0fx faster than scrot + convert\n", p / o, s / o}'
  cleanup
done
