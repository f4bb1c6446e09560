#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and the benchmarks, from Debian's postgresql package.
#
#   pg_server.sh start STATE [SETTING=VALUE …]   initdb a fresh cluster in a new temporary folder and
#                                                start it on a Unix socket in that folder only
#   pg_server.sh stop STATE                      stop it and remove its folder
#   pg_server.sh halt STATE / resume STATE       stop it keeping its data / start it again (the
#                                                fault tests take the server away under a store)
#
# STATE is a folder of the caller's (the build folder's pg/, say). `start` writes there:
#   location   the superuser's address, postgresql://USER:PASSWORD@/postgres?host=SOCKET_FOLDER
#   folder     the cluster's temporary folder
# A `start` over a STATE whose server is still running (a test run that was killed) stops that one
# first. The server listens on no TCP port, so servers of several build folders never clash.
#
# initdb refuses to run as root; as root the server runs as Debian's `postgres` system user, which
# then owns the temporary folder.
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
  echo "usage: pg_server.sh start|stop|halt|resume STATE [SETTING=VALUE …]" >&2
  exit 2
fi
shift 2

bin=${ORVESSA_PG_BIN:-}
if [ -z "$bin" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && bin=$candidate
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg_server.sh: no PostgreSQL server binaries (install Debian's postgresql: scripts/deps.sh)" >&2
  exit 1
fi

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

folder_of() {
  [ -f "$state/folder" ] && cat "$state/folder" || true
}

stop_server() {
  local folder=$1
  [ -n "$folder" ] && [ -d "$folder/data" ] || return 0
  as_server "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
}

start_server() {
  local folder=$1
  if ! as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start >/dev/null; then
    echo "pg_server.sh: the server did not start; its log:" >&2
    cat "$folder/server.log" >&2 || true
    exit 1
  fi
}

case "$command" in
start)
  mkdir -p "$state"
  old=$(folder_of)
  if [ -n "$old" ]; then
    stop_server "$old"
    rm -rf "$old"
  fi
  rm -f "$state/location" "$state/folder"
  # Short, so that the socket's path stays within the 107 bytes a Unix socket address may hold.
  folder=$(mktemp -d /tmp/orvessa-pg.XXXXXX)
  chmod 755 "$folder"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$folder"
  fi
  user=orvessa
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf '%s\n' "$password" >"$folder/pwfile"
  chmod 644 "$folder/pwfile"
  as_server "$bin/initdb" -D "$folder/data" -U "$user" --pwfile="$folder/pwfile" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 || {
    echo "pg_server.sh: initdb failed:" >&2
    cat "$folder/initdb.log" >&2
    exit 1
  }
  rm -f "$folder/pwfile"
  {
    echo "listen_addresses = ''"
    echo "unix_socket_directories = '$folder'"
    echo "max_connections = 400"
    echo "fsync = off"
    echo "full_page_writes = off"
    for setting in "$@"; do
      echo "${setting%%=*} = '${setting#*=}'"
    done
  } >>"$folder/data/postgresql.conf"
  start_server "$folder"
  printf '%s\n' "$folder" >"$state/folder"
  printf 'postgresql://%s:%s@/postgres?host=%s\n' "$user" "$password" "$folder" >"$state/location"
  ;;
stop)
  folder=$(folder_of)
  stop_server "$folder"
  [ -n "$folder" ] && rm -rf "$folder"
  rm -f "$state/location" "$state/folder"
  ;;
halt)
  folder=$(folder_of)
  as_server "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null
  ;;
resume)
  start_server "$(folder_of)"
  ;;
*)
  echo "pg_server.sh: unknown command '$command'" >&2
  exit 2
  ;;
esac
