#!/usr/bin/env bash
# A throwaway S3-compatible object store for the tests and the benchmarks: OpenStack Swift from
# Debian's packages (proxy, account, container and object servers, and memcached), with the s3api
# middleware in the proxy's pipeline and a tempauth user, on 127.0.0.1 only.
#
#   swift_server.sh start STATE   build one-replica rings over one device in a new temporary folder,
#                                 start the servers at free ports and make the test bucket
#   swift_server.sh stop STATE    stop them and remove the folder
#
# STATE is a folder of the caller's (the build folder's swift/, say). `start` writes there:
#   endpoint            the S3 endpoint, http://127.0.0.1:PORT
#   access_key_id       the test user's access key (ACCOUNT:USER, as tempauth names it)
#   secret_access_key   its secret, new at every start
#   bucket              a bucket made for the tests
#   folder              the servers' temporary folder
# A `start` over a STATE whose servers are still running (a test run that was killed) stops those
# first. The servers read Debian's /etc/swift/swift.conf (the hash path and the storage policy);
# everything else, rings included, comes from the temporary folder.
#
# As root the servers drop to Debian's `swift` system user, which then owns the devices folder.
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
  echo "usage: swift_server.sh start|stop STATE" >&2
  exit 2
fi

python=/usr/bin/python3
for tool in swift-ring-builder swift-proxy-server swift-account-server swift-container-server \
  swift-object-server memcached curl; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "swift_server.sh: $tool is missing (install Debian's swift packages: scripts/deps.sh)" >&2
    exit 1
  fi
done
if [ ! -f /etc/swift/swift.conf ]; then
  echo "swift_server.sh: /etc/swift/swift.conf is missing (it comes with Debian's swift package)" >&2
  exit 1
fi
memcached_bin=$(command -v memcached || echo /usr/bin/memcached)

folder_of() {
  [ -f "$state/folder" ] && cat "$state/folder" || true
}

stop_servers() {
  local folder=$1 pid
  [ -n "$folder" ] && [ -d "$folder" ] || return 0
  for pidfile in "$folder"/run/*.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
  done
  for pidfile in "$folder"/run/*.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
}

# Whether a folder keeps user extended attributes: the object server keeps each object's metadata
# (its name, type, ETag, time) in them and refuses a device without them. ext4 keeps them (all of a
# file's in one block, plenty for an object's few hundred bytes), tmpfs only from Linux 6.6 on.
keeps_xattrs() {
  "$python" - "$1" <<'EOF' 2>/dev/null
import os, sys, tempfile
with tempfile.NamedTemporaryFile(dir=sys.argv[1]) as f:
    os.setxattr(f.name, "user.orvessa.probe", b"x" * 254)
    assert os.getxattr(f.name, "user.orvessa.probe") == b"x" * 254
EOF
}

# Free TCP ports on 127.0.0.1, held open together so that they differ, then released for the servers.
free_ports() {
  "$python" - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

wait_port() {
  local name=$1 port=$2 log=$3
  for _ in $(seq 200); do
    if "$python" -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 0.2)" "$port" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "swift_server.sh: the $name server did not listen on port $port; its log:" >&2
  cat "$log" >&2 || true
  return 1
}

start_daemon() {
  local name=$1
  shift
  "$@" >"$folder/log/$name.log" 2>&1 &
  echo $! >"$folder/run/$name.pid"
}

case "$command" in
start)
  mkdir -p "$state"
  old=$(folder_of)
  if [ -n "$old" ]; then
    stop_servers "$old"
    rm -rf "$old"
  fi
  rm -f "$state/endpoint" "$state/access_key_id" "$state/secret_access_key" "$state/bucket" "$state/folder"

  base=${TMPDIR:-/tmp}
  if ! keeps_xattrs "$base"; then
    base=/dev/shm
    if ! keeps_xattrs "$base"; then
      echo "swift_server.sh: neither ${TMPDIR:-/tmp} nor /dev/shm keeps user extended attributes, which Swift's object server needs" >&2
      exit 1
    fi
  fi
  folder=$(mktemp -d "$base/orvessa-swift.XXXXXX")
  chmod 755 "$folder"
  mkdir -p "$folder/etc" "$folder/devices/d1" "$folder/cache" "$folder/run" "$folder/log"
  if [ "$(id -u)" -eq 0 ]; then
    user=swift
    chown -R swift: "$folder/devices" "$folder/cache"
  else
    user=$(id -un)
  fi

  read -r proxy_port account_port container_port object_port memcached_port <<<"$(free_ports 5)"
  account=orvessa
  tester=tester
  access_key="$account:$tester"
  secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  etc=$folder/etc

  for ring in account:$account_port container:$container_port object:$object_port; do
    name=${ring%%:*}
    port=${ring#*:}
    (
      cd "$etc"
      swift-ring-builder "$name.builder" create 6 1 1 >/dev/null
      swift-ring-builder "$name.builder" add "r1z1-127.0.0.1:$port/d1" 1 >/dev/null
      swift-ring-builder "$name.builder" rebalance >/dev/null
    ) || {
      echo "swift_server.sh: building the $name ring failed" >&2
      exit 1
    }
  done

  common="[DEFAULT]
bind_ip = 127.0.0.1
workers = 0
user = $user
swift_dir = $etc
devices = $folder/devices
mount_check = false
disable_fallocate = true
log_level = WARNING
"
  for server in account container object; do
    eval "port=\$${server}_port"
    {
      printf '%s' "$common"
      echo "bind_port = $port"
      echo
      echo "[pipeline:main]"
      echo "pipeline = $server-server"
      echo
      echo "[app:$server-server]"
      echo "use = egg:swift#$server"
      [ "$server" = object ] && echo "recon_cache_path = $folder/cache"
      echo
    } >"$etc/$server-server.conf"
  done
  cat >"$etc/proxy-server.conf" <<EOF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = $proxy_port
workers = 0
user = $user
swift_dir = $etc
log_level = WARNING

[pipeline:main]
pipeline = catch_errors gatekeeper healthcheck proxy-logging cache listing_formats s3api tempauth copy slo dlo proxy-logging proxy-server

[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true

[filter:catch_errors]
use = egg:swift#catch_errors

[filter:gatekeeper]
use = egg:swift#gatekeeper

[filter:healthcheck]
use = egg:swift#healthcheck

[filter:proxy-logging]
use = egg:swift#proxy_logging

[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:$memcached_port

[filter:listing_formats]
use = egg:swift#listing_formats

[filter:s3api]
use = egg:swift#s3api
location = us-east-1

[filter:tempauth]
use = egg:swift#tempauth
user_${account}_${tester} = $secret .admin

[filter:copy]
use = egg:swift#copy

[filter:slo]
use = egg:swift#slo

[filter:dlo]
use = egg:swift#dlo
EOF
  chmod 600 "$etc/proxy-server.conf"
  [ "$user" = swift ] && chown swift: "$etc/proxy-server.conf"

  printf '%s\n' "$folder" >"$state/folder"
  memcached_user=()
  [ "$(id -u)" -eq 0 ] && memcached_user=(-u swift)
  start_daemon memcached "$memcached_bin" -l 127.0.0.1 -p "$memcached_port" -U 0 -m 16 "${memcached_user[@]}"
  for server in account container object proxy; do
    start_daemon "$server" "swift-$server-server" "$etc/$server-server.conf" --verbose
  done
  for server in memcached account container object proxy; do
    eval "port=\$${server}_port"
    wait_port "$server" "$port" "$folder/log/$server.log" || {
      stop_servers "$folder"
      rm -rf "$folder"
      rm -f "$state/folder"
      exit 1
    }
  done

  endpoint="http://127.0.0.1:$proxy_port"
  bucket=orvessa-tests
  netrc="$folder/run/netrc"
  (umask 077 && printf 'machine 127.0.0.1 login %s password %s\n' "$access_key" "$secret" >"$netrc")
  made=0
  for _ in $(seq 50); do
    status=$(curl -s -o "$folder/log/bucket.out" -w '%{http_code}' --netrc-file "$netrc" \
      --aws-sigv4 "aws:amz:us-east-1:s3" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" -X PUT "$endpoint/$bucket" || true)
    if [ "$status" = 200 ]; then
      made=1
      break
    fi
    sleep 0.2
  done
  rm -f "$netrc"
  if [ "$made" != 1 ]; then
    echo "swift_server.sh: making the test bucket failed (HTTP $status):" >&2
    cat "$folder/log/bucket.out" "$folder/log/proxy.log" >&2 || true
    stop_servers "$folder"
    rm -rf "$folder"
    rm -f "$state/folder"
    exit 1
  fi

  printf '%s\n' "$endpoint" >"$state/endpoint"
  printf '%s\n' "$access_key" >"$state/access_key_id"
  (umask 077 && printf '%s\n' "$secret" >"$state/secret_access_key")
  printf '%s\n' "$bucket" >"$state/bucket"
  ;;
stop)
  folder=$(folder_of)
  stop_servers "$folder"
  [ -n "$folder" ] && rm -rf "$folder"
  rm -f "$state/endpoint" "$state/access_key_id" "$state/secret_access_key" "$state/bucket" "$state/folder"
  ;;
*)
  echo "swift_server.sh: unknown command '$command'" >&2
  exit 2
  ;;
esac
