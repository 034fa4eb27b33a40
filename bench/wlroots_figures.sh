#!/usr/bin/env bash
# The wlroots backend's figures beside the X11 backend's, in one run: an Xvfb session of
# 1920x1080 for the X11 side, a private sway desktop for the other.
# Usage: bench/wlroots_figures.sh [runs]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/session.sh
trap session_stop EXIT
SESSION_SCREEN=1920x1080 session_start
build/bin/wlroots_figures "$@"
