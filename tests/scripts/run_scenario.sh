#!/usr/bin/env bash
# Runs one headless scenario: tests/scripts/NAME.script against a fresh data folder.
#   run_scenario.sh ORVESSA ORVESSA_CLOUD NAME.script
# Lines starting with "!" are shell commands run here, not sent to the app, once the app has
# answered every line before them (the editors' tool writing while the app runs, say). They see
# $DATA (the data folder), $DOCSTORE (its document store location), $CLOUD (the tool) and
# $FIXTURES (tests/scripts/fixtures).
# A server such a line starts in the background must serve a folder under $DATA: it is stopped when
# the run ends. $PORT is a free loopback port for it. A NAME.config.json beside the script is the
# app's config file, with every "$DATA" and "$PORT" in it replaced first.
# Everything else goes to the app's stdin. The run passes when the app exits 0 and every line of
# NAME.expect (if present) occurs in its output, in that order.
set -euo pipefail
app=$1
export CLOUD=$2
script=$3
expect="${script%.script}.expect"

export DATA
DATA=$(mktemp -d "${TMPDIR:-/tmp}/orvessa-scenario.XXXXXX")
trap 'pkill -f -- "--root $DATA" 2>/dev/null || true; rm -rf "$DATA"' EXIT
export DOCSTORE="sqlite:$DATA/cloud/docstore.sqlite"
# Files the scripts copy into $DATA (a cover picture to serve, say).
export FIXTURES
FIXTURES="$(cd "$(dirname "$script")" && pwd)/fixtures"
export PORT
# A port nothing answers on, below the kernel's range of ephemeral ports: a port in that range may
# be the local end of another test's connection, which nothing answers on but a server cannot bind.
low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
while PORT=$((10000 + RANDOM % (low - 10000))); (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do :; done
# `! wait_for_server` in a script waits (up to 30 s) until the server it started answers on $PORT.
wait_for_server() {
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing answers on port $PORT" >&2
  return 1
}
export -f wait_for_server
out="$DATA/out.jsonl"
: >"$out"

# A first line "#!args …" gives the app extra arguments (e.g. --scene Cloud_Sample); $FIXTURES there
# names the fixtures folder (a folder of scenes for --scenes, say).
extra=()
first=$(head -n 1 "$script")
if [[ "$first" == '#!args '* ]]; then
  first=${first//\$FIXTURES/$FIXTURES}
  read -r -a extra <<<"${first#\#!args }"
fi

config="${script%.script}.config.json"
if [ -f "$config" ]; then
  sed -e "s|\$DATA|$DATA|g" -e "s|\$PORT|$PORT|g" "$config" >"$DATA/config.json"
  extra+=(--config "$DATA/config.json")
fi

coproc APP { "$app" --headless --fast --data-dir "$DATA" "${extra[@]}" --script - 2>"$DATA/stderr.txt"; }
# Bash forgets the coprocess's descriptors and pid once it exits; keep copies.
app_pid=$APP_PID
exec {app_in}>&"${APP[1]}" {app_out}<&"${APP[0]}"

# Reads answers until the "scene" answer that marks the sync point.
sync_app() {
  echo "scene" >&"$app_in"
  local line
  while IFS= read -r line <&"$app_out"; do
    printf '%s\n' "$line" >>"$out"
    # Only the bare answer marks the point: a `dump` answer also starts with the scene's name.
    if [[ "$line" =~ ^\{\"scene\":\"[^\"]*\"\}$ ]]; then
      return 0
    fi
  done
  return 1
}

while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '!'*)
      sync_app || { echo "the app ended before: ${line#!}" >&2; break; }
      bash -c "${line#!}" >>"$DATA/commands.txt" 2>&1 || { echo "command failed: ${line#!}" >&2; cat "$DATA/commands.txt" >&2; exit 1; }
      ;;
    *) printf '%s\n' "$line" >&"$app_in" ;;
  esac
done <"$script"
exec {app_in}>&-
[ -n "${APP[1]:-}" ] && eval "exec ${APP[1]}>&-"
cat <&"$app_out" >>"$out" || true
status=0
wait "$app_pid" || status=$?

cat "$out"
if [ "$status" -ne 0 ]; then
  echo "scenario $(basename "$script"): the app exited with status $status" >&2
  cat "$DATA/stderr.txt" >&2
  exit 1
fi
if [ -f "$expect" ]; then
  pos=0
  while IFS= read -r want || [ -n "$want" ]; do
    [ -z "$want" ] && continue
    found=$(tail -n +"$((pos + 1))" "$out" | grep -n -F -m1 -- "$want" | cut -d: -f1 || true)
    if [ -z "$found" ]; then
      echo "scenario $(basename "$script"): expected, after line $pos of the output: $want" >&2
      exit 1
    fi
    pos=$((pos + found))
  done <"$expect"
fi
echo "scenario $(basename "$script"): passed"
