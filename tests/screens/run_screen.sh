#!/usr/bin/env bash
# Takes the screenshot of one screen and compares it with its golden picture:
#   run_screen.sh ORVESSA ORVESSA_CLOUD PNG_COMPARE NAME.script OUT_DIR
# A fresh data folder gets the demo catalogue, dated from a fixed day, served on a free loopback
# port; the app runs headless on a virtual clock with the device on that same day (whose user has
# allowed notifications, so no permission prompt covers the screen), runs the
# commands of NAME.script (a first line "#!args …" gives the app extra arguments), then takes the
# screenshot. It must match golden/NAME.png (see png_compare.cpp); on a mismatch the actual
# picture and a diff are left in OUT_DIR. With ORVESSA_UPDATE_GOLDEN=1 the screenshot becomes the
# new golden picture instead, and the README's copy in docs/screenshots/ with it (the same bytes,
# so the repository keeps one copy of each).
set -euo pipefail
app=$1
cloud=$2
compare=$3
script=$4
out_dir=$5
name=$(basename "${script%.script}")
here=$(cd "$(dirname "$script")" && pwd)
golden="$here/golden/$name.png"
docs_copy="$here/../../docs/screenshots/$name.png"
now=2024-04-02T09:00:00-03:00

data=$(mktemp -d "${TMPDIR:-/tmp}/orvessa-screen.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

# A port nothing answers on, below the kernel's range of ephemeral ports (where another test's
# connection may hold the port without anything answering on it).
low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
while port=$((10000 + RANDOM % (low - 10000))); (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do :; done

"$cloud" --docstore "sqlite:$data/cloud/docstore.sqlite" --storage "dir:$data/cloud/bucket" \
  demo "$data/demo" --port "$port" --now "$now" >"$data/demo.log"
"$cloud" serve --root "$data/demo" --port "$port" >"$data/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q '^listening on' "$data/server.log" && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the content server did not start:" >&2; cat "$data/server.log" >&2; exit 1; }
  sleep 0.05
done
grep -q '^listening on' "$data/server.log" || { echo "the content server did not start on port $port" >&2; exit 1; }

cat >"$data/config.json" <<JSON
{
  "bible_database_url": "http://127.0.0.1:$port/NVI.sqlite",
  "sample_cover_url": "http://127.0.0.1:$port/capas/capa_exemplo.jpg",
  "notification_permission": "allow"
}
JSON

extra=()
first=$(head -n 1 "$script")
if [[ "$first" == '#!args '* ]]; then
  read -r -a extra <<<"${first#\#!args }"
fi

shot="$data/$name.png"
status=0
{
  echo "now $now"
  cat "$script"
  echo
  echo "screenshot $shot"
  echo "quit"
} | "$app" --headless --fast --data-dir "$data" --config "$data/config.json" "${extra[@]}" --script - \
  >"$data/out.jsonl" 2>"$data/stderr.txt" || status=$?
if [ "$status" -ne 0 ] || grep -q '^{"error"' "$data/out.jsonl" || [ ! -f "$shot" ]; then
  echo "screen $name: the app exited with status $status or reported an error:" >&2
  cat "$data/out.jsonl" "$data/stderr.txt" >&2
  exit 1
fi

if [ "${ORVESSA_UPDATE_GOLDEN:-}" = 1 ]; then
  mkdir -p "$(dirname "$golden")" "$(dirname "$docs_copy")"
  cp "$shot" "$golden"
  cp "$shot" "$docs_copy"
  echo "screen $name: golden picture written to $golden and $(realpath "$docs_copy")"
  exit 0
fi
"$compare" "$golden" "$shot" "$out_dir"
