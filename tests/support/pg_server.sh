#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and the benchmarks, from Debian's postgresql package.
#
#   pg_server.sh start STATE [SETTING=VALUE …]   initdb a fresh cluster in a new temporary folder and
#                                                start it on a Unix socket in that folder only
#   pg_server.sh stop STATE                      stop it and remove its folder
#   pg_server.sh halt STATE / resume STATE       stop it keeping its data / start it again (the
#                                                fault tests take the server away under a store)
#   pg_server.sh standby STATE                   a streaming standby of STATE's server
#                                                (pg_basebackup -R of it into a folder of its own,
#                                                started on a socket there), for reads from a replica
#   pg_server.sh pooler STATE                    PgBouncer in transaction mode in front of STATE's
#                                                server, on a socket in a folder of its own
#
# `stop` stops the standby and the pooler too.
# STATE is a folder of the caller's (the build folder's pg/, say). `start` writes there:
#   location   the superuser's address, postgresql://USER:PASSWORD@/postgres?host=SOCKET_FOLDER
#   folder     the cluster's temporary folder
# and `standby` / `pooler` write standby_location and standby_folder / pooler_location and
# pooler_folder, the locations in the same form (the same user and password).
# A `start` over a STATE whose server is still running (a test run that was killed) stops that one
# first. The server listens on no TCP port, so servers of several build folders never clash.
#
# initdb refuses to run as root; as root the server runs as Debian's `postgres` system user, which
# then owns the temporary folder.
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
  echo "usage: pg_server.sh start|stop|halt|resume|standby|pooler STATE [SETTING=VALUE …]" >&2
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

# A new temporary folder the server's user may write.
new_folder() {
  local folder
  folder=$(mktemp -d "/tmp/orvessa-$1.XXXXXX")
  chmod 755 "$folder"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$folder"
  fi
  printf '%s\n' "$folder"
}

# The password of the superuser's location.
password_of() {
  local location
  location=$(cat "$state/location")
  location=${location#postgresql://*:}
  printf '%s\n' "${location%%@*}"
}

stop_extras() {
  local folder
  if [ -f "$state/standby_folder" ]; then
    folder=$(cat "$state/standby_folder")
    stop_server "$folder"
    rm -rf "$folder"
  fi
  if [ -f "$state/pooler_folder" ]; then
    folder=$(cat "$state/pooler_folder")
    if [ -f "$folder/pgbouncer.pid" ]; then
      kill "$(cat "$folder/pgbouncer.pid")" 2>/dev/null || true
      for _ in $(seq 50); do
        [ -f "$folder/pgbouncer.pid" ] || break
        sleep 0.1
      done
    fi
    rm -rf "$folder"
  fi
  rm -f "$state/standby_folder" "$state/standby_location" "$state/pooler_folder" "$state/pooler_location"
}

case "$command" in
start)
  mkdir -p "$state"
  stop_extras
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
  stop_extras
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
standby)
  primary=$(folder_of)
  folder=$(new_folder pgs)
  # The password reaches pg_basebackup, and the standby's connection to its primary, through a
  # password file only the server's user reads.
  printf '*:*:*:*:%s\n' "$(password_of)" >"$folder/pgpass"
  chmod 600 "$folder/pgpass"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$folder/pgpass"
  fi
  as_server "$bin/pg_basebackup" -D "$folder/data" -R -X stream -c fast \
    -d "host=$primary user=orvessa passfile=$folder/pgpass" >"$folder/basebackup.log" 2>&1 || {
    echo "pg_server.sh: pg_basebackup failed:" >&2
    cat "$folder/basebackup.log" >&2
    exit 1
  }
  # Later lines win: the standby's own socket folder.
  echo "unix_socket_directories = '$folder'" >>"$folder/data/postgresql.conf"
  start_server "$folder"
  printf '%s\n' "$folder" >"$state/standby_folder"
  sed "s|host=$primary|host=$folder|" "$state/location" >"$state/standby_location"
  ;;
pooler)
  primary=$(folder_of)
  command -v pgbouncer >/dev/null 2>&1 || [ -x /usr/sbin/pgbouncer ] || {
    echo "pg_server.sh: no pgbouncer (install Debian's pgbouncer: scripts/deps.sh)" >&2
    exit 1
  }
  pgbouncer=$(command -v pgbouncer || echo /usr/sbin/pgbouncer)
  folder=$(new_folder pgb)
  printf '"orvessa" "%s"\n' "$(password_of)" >"$folder/userlist.txt"
  chmod 600 "$folder/userlist.txt"
  cat >"$folder/pgbouncer.ini" <<INI
[databases]
* = host=$primary port=5432

[pgbouncer]
listen_port = 6432
unix_socket_dir = $folder
auth_type = scram-sha-256
auth_file = $folder/userlist.txt
pool_mode = transaction
max_client_conn = 2000
default_pool_size = 10
logfile = $folder/pgbouncer.log
pidfile = $folder/pgbouncer.pid
INI
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$folder/userlist.txt" "$folder/pgbouncer.ini"
  fi
  as_server "$pgbouncer" -d "$folder/pgbouncer.ini" >/dev/null 2>&1 || {
    echo "pg_server.sh: pgbouncer did not start; its log:" >&2
    cat "$folder/pgbouncer.log" >&2 || true
    exit 1
  }
  for _ in $(seq 100); do
    [ -S "$folder/.s.PGSQL.6432" ] && break
    sleep 0.05
  done
  [ -S "$folder/.s.PGSQL.6432" ] || {
    echo "pg_server.sh: pgbouncer made no socket; its log:" >&2
    cat "$folder/pgbouncer.log" >&2 || true
    exit 1
  }
  printf '%s\n' "$folder" >"$state/pooler_folder"
  sed "s|host=$primary|host=$folder\&port=6432|" "$state/location" >"$state/pooler_location"
  ;;
*)
  echo "pg_server.sh: unknown command '$command'" >&2
  exit 2
  ;;
esac
