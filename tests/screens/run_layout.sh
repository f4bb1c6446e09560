#!/usr/bin/env bash
# The layout table test of one screen:
#   run_layout.sh ORVESSA ORVESSA_CLOUD LAYOUT_CHECK NAME.script
# brings the app to the screen of NAME.script on the demo content (as the screenshot test does),
# then lays it out at every window size and text scale and dumps it each time, all in one run;
# layout_check names every breach of the layout rules (see layout_rules.h).
set -euo pipefail
app=$1
check=$3
script=$4
name=$(basename "${script%.script}")
here=$(cd "$(dirname "$script")" && pwd)
source "$here/screen_env.sh" "$2"

run_app "$app" "$script" < <("$check" commands "$(settle_frames "$script")")
if [ "$status" -ne 0 ]; then
  echo "screen $name: the app exited with status $status:" >&2
  cat "$data/out.jsonl" "$data/stderr.txt" >&2
  exit 1
fi
"$check" check "$here/../../assets/scenes" "$name" <"$data/out.jsonl"
