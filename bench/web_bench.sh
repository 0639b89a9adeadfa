#!/usr/bin/env bash
# Throughput and latency of the embedded web server next to nginx, both
# serving the same 4 KiB file on loopback, measured with wrk over 10
# keep-alive connections in one run.
#
#   bash bench/web_bench.sh            # builds orvexd (Release) if ORVEXD is not set
#   ORVEXD=/path/to/orvexd DURATION=10s THREADS=2 NGINX_WORKERS=2 bash bench/web_bench.sh
#
# Not a test: the figures depend on the machine. Record them in the README.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
DURATION=${DURATION:-10s}
THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-10}
NGINX_WORKERS=${NGINX_WORKERS:-2}
ORVEX_PORT=${ORVEX_PORT:-18080}
ORVEX_PORT_KA=$((ORVEX_PORT + 1))
NGINX_PORT=${NGINX_PORT:-18090}

need() { command -v "$1" >/dev/null 2>&1; }
if ! need wrk || { ! need nginx && [ ! -x /usr/sbin/nginx ]; }; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y wrk nginx-light >/dev/null 2>&1 || $SUDO apt-get install -y wrk nginx >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ -z "${ORVEXD:-}" ]; then
  BUILD="$REPO/build-bench"
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVX_SANITIZE=OFF >/dev/null
  cmake --build "$BUILD" -j3 --target orvexd >/dev/null
  ORVEXD="$BUILD/bin/orvexd"
fi

WORK=$(mktemp -d /tmp/orvex-bench-XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/htdocs" "$WORK/nginx"
head -c 4096 /dev/urandom > "$WORK/htdocs/file4k.bin"
chmod -R a+rX "$WORK"

# orvexd twice: with the keep-alive maximum the agent ships (30 requests per
# connection) and with nginx's default of 1000.
"$ORVEXD" -p "$ORVEX_PORT" "$WORK/htdocs" >"$WORK/orvex30.log" 2>&1 &
PIDS+=($!)
"$ORVEXD" -p "$ORVEX_PORT_KA" -k 1000 "$WORK/htdocs" >"$WORK/orvex1000.log" 2>&1 &
PIDS+=($!)

USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user root root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
$USER_LINE
worker_processes $NGINX_WORKERS;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/htdocs;
  }
}
CONF
"$NGINX" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" >/dev/null 2>&1 &
PIDS+=($!)

for port in "$ORVEX_PORT" "$ORVEX_PORT_KA" "$NGINX_PORT"; do
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/file4k.bin" && break
    sleep 0.1
  done
done

# Prints "requests/s avg-latency p50 p99" for one server. The server keeps a
# connection open only for a client that asks with "Connection: keep-alive"
# (HTTP/1.1 alone does not), so wrk sends the header to every server.
measure() {
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -H "Connection: keep-alive" \
    "http://127.0.0.1:$1/file4k.bin")
  local rps avg p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  avg=$(awk '/^    Latency/ {print $2; exit}' <<<"$out")
  p50=$(awk '/^ +50%/ {print $2}' <<<"$out")
  p99=$(awk '/^ +99%/ {print $2}' <<<"$out")
  echo "$rps $avg $p50 $p99"
}

read -r o30_rps o30_avg o30_p50 o30_p99 < <(measure "$ORVEX_PORT")
read -r o1k_rps o1k_avg o1k_p50 o1k_p99 < <(measure "$ORVEX_PORT_KA")
read -r ng_rps ng_avg ng_p50 ng_p99 < <(measure "$NGINX_PORT")

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, 4096-byte file, loopback; nginx $NGINX_WORKERS worker(s)"
printf '%-26s %12s %10s %10s %10s %8s\n' server "requests/s" "avg" "p50" "p99" "vs nginx"
row() { printf '%-26s %12s %10s %10s %10s %8s\n' "$1" "$2" "$3" "$4" "$5" "$(awk -v a="$2" -v b="$ng_rps" 'BEGIN {printf "%.2f", a / b}')"; }
row "orvexd (KeepAlive 30)" "$o30_rps" "$o30_avg" "$o30_p50" "$o30_p99"
row "orvexd (KeepAlive 1000)" "$o1k_rps" "$o1k_avg" "$o1k_p50" "$o1k_p99"
row "nginx" "$ng_rps" "$ng_avg" "$ng_p50" "$ng_p99"
