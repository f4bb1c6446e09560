#!/usr/bin/env bash
# Takes the screenshots of one screen and compares them with its golden pictures:
#   run_screen.sh ORVESSA ORVESSA_CLOUD PNG_COMPARE NAME.script OUT_DIR
# The app runs the commands of NAME.script on the demo content (screen_env.sh), then draws the
# screen in a portrait, a landscape and a narrow window in the light theme, and the portrait one
# in the dark theme: NAME_540x960.png, NAME_1600x900.png, NAME_360x640.png and
# NAME_dark_540x960.png, each of which must match its golden picture in golden/ (see
# png_compare.cpp); on a mismatch the actual picture and a diff are left in OUT_DIR. With
# ORVESSA_UPDATE_GOLDEN=1 the screenshots become the new golden pictures instead, and the
# portrait light one the README's copy in docs/screenshots/NAME.png (the same bytes, so the
# repository keeps one copy of each).
set -euo pipefail
app=$1
compare=$3
script=$4
out_dir=$5
name=$(basename "${script%.script}")
here=$(cd "$(dirname "$script")" && pwd)
source "$here/screen_env.sh" "$2"

shots=(540x960:light 1600x900:light 360x640:light 540x960:dark)
# The picture of a shot SIZE:THEME: NAME_SIZE.png, or NAME_THEME_SIZE.png in another theme than light.
shot_file() {
  local size=${1%%:*} theme=${1##*:}
  if [ "$theme" = light ]; then echo "${name}_$size.png"; else echo "${name}_${theme}_$size.png"; fi
}
settle=$(settle_frames "$script")
commands=""
for shot in "${shots[@]}"; do
  size=${shot%%:*}
  theme=${shot##*:}
  file=$(shot_file "$shot")
  commands+="resize ${size%x*} ${size#*x}"$'\n'"theme $theme"$'\n'
  [ "$settle" = 0 ] || commands+="frames $settle"$'\n'
  commands+="screenshot $data/$file"$'\n'
done
run_app "$app" "$script" <<<"$commands"
if [ "$status" -ne 0 ] || grep -q '^{"error"' "$data/out.jsonl"; then
  echo "screen $name: the app exited with status $status or reported an error:" >&2
  cat "$data/out.jsonl" "$data/stderr.txt" >&2
  exit 1
fi

failed=0
for shot in "${shots[@]}"; do
  file=$(shot_file "$shot")
  if [ ! -f "$data/$file" ]; then
    echo "screen $name: no screenshot $file" >&2
    failed=1
    continue
  fi
  if [ "${ORVESSA_UPDATE_GOLDEN:-}" = 1 ]; then
    mkdir -p "$here/golden"
    cp "$data/$file" "$here/golden/$file"
    echo "screen $name: golden picture written to $here/golden/$file"
    if [ "$file" = "${name}_540x960.png" ]; then
      mkdir -p "$here/../../docs/screenshots"
      cp "$data/$file" "$here/../../docs/screenshots/$name.png"
    fi
    continue
  fi
  "$compare" "$here/golden/$file" "$data/$file" "$out_dir" || failed=1
done
exit "$failed"
