#!/usr/bin/env bash
# Sets everything up on a fresh machine and starts the app on the embedded cloud: installs the
# missing system packages, builds, and runs the app. Extra arguments go to the app, e.g.
#   ./run.sh --headless --script -      (type automation commands on stdin)
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target orvessa orvessa-cloud

if [ $# -gt 0 ]; then
  exec build/orvessa "$@"
fi
# Without arguments: a short headless tour of the app.
exec build/orvessa --headless --fast --script assets/tour.script
