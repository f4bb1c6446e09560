# Sourced by the screen tests: a fresh data folder ($data) gets the demo catalogue, dated from a
# fixed day ($now), served on a free loopback port, and a config file that points the app at it
# (whose user has allowed notifications, so no permission prompt covers the screen). The server
# stops and the folder goes when the sourcing script exits.
#   screen_env.sh ORVESSA_CLOUD   (as `source screen_env.sh "$cloud"`)
# run_app SCRIPT [ARGS…] then runs the app headless on a virtual clock with the device on that same
# day and online (whatever this machine's network, so the pictures do not depend on it), feeding
# it its standard input after the commands of SCRIPT (a first line "#!args …" of the
# script gives the app extra arguments); its answers go to $data/out.jsonl, its errors to
# $data/stderr.txt, and its exit status to $status.
now=2024-04-02T09:00:00-03:00
env_cloud=$1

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

"$env_cloud" --docstore "sqlite:$data/cloud/docstore.sqlite" --storage "dir:$data/cloud/bucket" \
  demo "$data/demo" --port "$port" --now "$now" >"$data/demo.log"
"$env_cloud" serve --root "$data/demo" --port "$port" >"$data/server.log" 2>&1 &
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

# run_app ORVESSA SCRIPT: the commands of SCRIPT, then those on standard input, then quit.
run_app() {
  local app=$1 script=$2
  local extra=() first
  first=$(head -n 1 "$script")
  if [[ "$first" == '#!args '* ]]; then
    read -r -a extra <<<"${first#\#!args }"
  fi
  status=0
  {
    echo "now $now"
    echo "online yes"
    cat "$script"
    echo
    cat
    echo "quit"
  } | "$app" --headless --fast --data-dir "$data" --config "$data/config.json" "${extra[@]}" --script - \
    >"$data/out.jsonl" 2>"$data/stderr.txt" || status=$?
}

# The frames a screen runs after each change of size, scale or theme before it is looked at: a line
# "#!settle N" in the script says how many (the start-up screen takes none, as its first frame
# leaves it).
settle_frames() {
  local line
  line=$(grep -m 1 '^#!settle ' "$1" || true)
  if [ -n "$line" ]; then echo "${line#\#!settle }"; else echo 2; fi
}
