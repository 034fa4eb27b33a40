#!/usr/bin/env bash
# The agent image's figures: its size, the time from `podman run` to each agent's first answer
# (a screenshot queued at once: its first poll takes it), the resident memory of one idle
# container (agent, display, window manager and tini, summed), and how many idle containers
# that makes fit in 4 GiB. ImageTest measures them (as root, with podman) and prints them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build default image_tests tolvin tolvin-desktop tolvin-sign tolvin-devservice \
  tolvin-test-window >/dev/null
line=$(build/bin/image_tests --gtest_filter='ImageTest.*' | grep '^figures:') ||
  { echo "image_figures: ImageTest printed no figures (skipped or failed)" >&2; exit 1; }
echo "$line"
kib=$(echo "$line" | sed -n 's/.*idle container \([0-9]*\) KiB.*/\1/p')
echo "idle containers in 4 GiB: $((4 * 1024 * 1024 / kib))"
