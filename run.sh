#!/usr/bin/env bash
# Sets everything up on a fresh machine and starts the app on the embedded cloud: installs the
# missing system packages, builds, prepares the demo content on first use, starts the local
# content server and runs the app: in a window when there is a display, otherwise a short
# headless tour of the screens that leaves a screenshot of each in a folder it names. Extra
# arguments go to the app, e.g.
#   ./run.sh --headless --script -      (type automation commands on stdin)
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target orvessa orvessa-cloud

# The data folder the app is about to use: the one given with --data-dir, or the XDG default.
data=""
own_config=no
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --data-dir) data="${args[i + 1]:-}" ;;
    --config) own_config=yes ;;
  esac
done
if [ -z "$data" ]; then
  if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
    data="$XDG_DATA_HOME/orvessa"
  else
    data="$HOME/.local/share/orvessa"
  fi
fi
data=$(realpath -m -- "$data")
demo="$data/demo"
port=8765

# First use: the demo catalogue goes into the document store and the bucket the app reads by
# default, and its covers and Bible database into the folder the content server publishes.
if [ ! -f "$demo/.prepared" ]; then
  echo "Preparing the demo content in $demo"
  build/orvessa-cloud --docstore "sqlite:$data/cloud/docstore.sqlite" --storage "dir:$data/cloud/bucket" \
    demo "$demo" --port "$port"
  touch "$demo/.prepared"
fi

# The content server lives as long as this script. Its log stays outside the folder it serves.
server_log="$data/demo-server.log"
build/orvessa-cloud serve --root "$demo" --port "$port" >"$server_log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do
  grep -q '^listening on' "$server_log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "error: the content server could not start on 127.0.0.1:$port (is another one running?):" >&2
    cat "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^listening on' "$server_log" || { echo "error: the content server did not start on port $port" >&2; exit 1; }

# The app takes the Bible database and the sample cover from that server, unless the caller
# brought a config file of their own.
app_args=()
if [ "$own_config" = no ]; then
  config="$data/demo-config.json"
  # The house adverts need an application key; the demo makes one of its own, once, and keeps
  # it (like the config that names it) readable by this user only.
  key_file="$data/demo-app-key"
  if [ ! -s "$key_file" ]; then
    (umask 077 && od -An -N24 -tx1 /dev/urandom | tr -d ' \n' >"$key_file")
  fi
  # demo_config FILE [interstitial|tour]: the config, with the full-screen advert only when asked;
  # the tour's answers the notification permission prompt itself, since nobody is there to.
  demo_config() {
    local interstitial="" permission=""
    if [ "${2:-}" = interstitial ]; then
      interstitial=",
    \"interstitial_image\": \"http://127.0.0.1:$port/capas/capa_exemplo.jpg\""
    fi
    if [ "${2:-}" = tour ]; then
      permission="
  \"notification_permission\": \"allow\","
    fi
    (umask 077 && cat >"$1" <<EOF
{
  "bible_database_url": "http://127.0.0.1:$port/NVI.sqlite",
  "sample_cover_url": "http://127.0.0.1:$port/capas/capa_exemplo.jpg",
  "appKey": "$(cat "$key_file")",$permission
  "house_ads": {
    "banner_image": "http://127.0.0.1:$port/capas/capa_exemplo.jpg"$interstitial
  }
}
EOF
    )
  }
  demo_config "$config" interstitial
  app_args+=(--config "$config")
fi

status=0
if [ $# -gt 0 ]; then
  build/orvessa "${app_args[@]}" "$@" || status=$?
elif [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  build/orvessa "${app_args[@]}" || status=$?
else
  # No display: a short headless tour of the app, with a screenshot of every screen it visits.
  shots="$data/screenshots"
  mkdir -p "$shots"
  echo "No display: running the headless tour; its screenshots go to $shots"
  # Nobody is there to close a full-screen advert, which would cover the screens photographed
  # behind it; the tour runs without one.
  tour_config="$data/demo-tour-config.json"
  demo_config "$tour_config" tour
  build/orvessa --config "$tour_config" --headless --fast --script assets/tour.script --screenshot-dir "$shots" ||
    status=$?
fi
exit "$status"
