#!/usr/bin/env bash
# The embedded web server (orvexd) next to nginx on loopback, four cases:
#   a  wrk -t2 -c10,  keep-alive, 4 KiB file
#   b  wrk -t4 -c100, keep-alive, 4 KiB file
#   c  wrk -t2 -c10,  keep-alive, 1 MiB file
#   d  wrk -t2 -c10,  a new connection per request, 4 KiB file
# Each case runs three times per server, the servers taking turns, and the
# median of each figure is reported: requests/s, p50 and p99 latency, CPU
# time per request (from /proc/PID/stat of the server's processes before and
# after the run) and the ratios to nginx.
#
#   bash bench/web_bench.sh            # builds orvexd (Release) when ORVEXD is not set
#   ORVEXD=/path/to/orvexd DURATION=10s NGINX_WORKERS=2 KEEPALIVE=1000 bash bench/web_bench.sh
#
# Not a test: the figures depend on the machine and its load. Record them in
# docs/performance.md. Targets: requests/s at least nginx's, p99 at most 2x
# nginx's, CPU per request at most 1.5x nginx's.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
DURATION=${DURATION:-10s}
RUNS=${RUNS:-3}
NGINX_WORKERS=${NGINX_WORKERS:-2}
# Requests per kept connection, the same for both servers (nginx's default).
KEEPALIVE=${KEEPALIVE:-1000}
ORVEX_PORT=${ORVEX_PORT:-18080}
NGINX_PORT=${NGINX_PORT:-18090}

need() { command -v "$1" >/dev/null 2>&1; }
if ! need wrk || { ! need nginx && [ ! -x /usr/sbin/nginx ]; }; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y wrk nginx-light >/dev/null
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
head -c 1048576 /dev/urandom > "$WORK/htdocs/file1m.bin"
chmod -R a+rX "$WORK"

"$ORVEXD" -p "$ORVEX_PORT" -k "$KEEPALIVE" "$WORK/htdocs" >"$WORK/orvexd.log" 2>&1 &
ORVEX_PID=$!
PIDS+=("$ORVEX_PID")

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
  keepalive_requests $KEEPALIVE;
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
NGINX_PID=$!
PIDS+=("$NGINX_PID")

for port in "$ORVEX_PORT" "$NGINX_PORT"; do
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/file4k.bin" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "http://127.0.0.1:$port/file4k.bin" || { echo "server on port $port did not start" >&2; exit 1; }
done

# CPU ticks (user + system) of a process and its children (nginx's workers).
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$pid/stat")))
  done
  echo "$total"
}
TICKS=$(getconf CLK_TCK)

# wrk latency text (123.45us, 1.20ms, 2.00s) in milliseconds.
to_ms() { awk -v v="$1" 'BEGIN { u = v; sub(/[0-9.]+/, "", u); n = v + 0;
  if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000; printf "%.3f", n }'; }

# One wrk run: prints "requests/s p50-ms p99-ms cpu-us-per-request".
measure() {
  local case=$1 port=$2 pid=$3 args header file
  case $case in
    a) args="-t2 -c10"; header="Connection: keep-alive"; file=file4k.bin ;;
    b) args="-t4 -c100"; header="Connection: keep-alive"; file=file4k.bin ;;
    c) args="-t2 -c10"; header="Connection: keep-alive"; file=file1m.bin ;;
    d) args="-t2 -c10"; header="Connection: close"; file=file4k.bin ;;
  esac
  local before after out
  before=$(cpu_ticks "$pid")
  # shellcheck disable=SC2086
  out=$(wrk $args -d"$DURATION" --latency -H "$header" "http://127.0.0.1:$port/$file")
  after=$(cpu_ticks "$pid")
  local rps p50 p99 requests
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(to_ms "$(awk '/^ +50%/ {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '/^ +99%/ {print $2}' <<<"$out")")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  awk -v r="$rps" -v a="$p50" -v b="$p99" -v t=$((after - before)) -v hz="$TICKS" -v n="$requests" \
    'BEGIN { printf "%s %s %s %.2f\n", r, a, b, (n > 0 ? t / hz * 1e6 / n : 0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A RESULT
CASES=(a b c d)
for run in $(seq "$RUNS"); do
  for case in "${CASES[@]}"; do
    # The servers take turns, and which one goes first alternates by run.
    if ((run % 2)); then order="orvexd nginx"; else order="nginx orvexd"; fi
    for server in $order; do
      if [ "$server" = orvexd ]; then line=$(measure "$case" "$ORVEX_PORT" "$ORVEX_PID")
      else line=$(measure "$case" "$NGINX_PORT" "$NGINX_PID"); fi
      RESULT[$server,$case,$run]=$line
      echo "run $run case $case $server: $line" >&2
    done
  done
done

figure() {  # server case column -> median over the runs
  local run
  for run in $(seq "$RUNS"); do awk -v c="$3" '{ print $c }' <<<"${RESULT[$1,$2,$run]}"; done | median
}

declare -A TITLE=([a]="a: -t2 -c10 keep-alive, 4 KiB" [b]="b: -t4 -c100 keep-alive, 4 KiB"
                  [c]="c: -t2 -c10 keep-alive, 1 MiB" [d]="d: -t2 -c10 new connection, 4 KiB")
echo
echo "loopback, wrk -d$DURATION, median of $RUNS runs each; nginx $NGINX_WORKERS workers, sendfile on, access log off;"
echo "both servers keep up to $KEEPALIVE requests per connection; $(nproc) CPUs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-32s | %-6s | %10s | %8s | %8s | %11s | %5s | %5s | %5s |\n' case server "requests/s" "p50 ms" "p99 ms" \
  "CPU us/req" "rps x" "p99 x" "CPU x"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..34})" "--------" "------------" "----------" \
  "----------" "-------------" "-------" "-------" "-------"
for case in "${CASES[@]}"; do
  n_rps=$(figure nginx "$case" 1); n_p99=$(figure nginx "$case" 3); n_cpu=$(figure nginx "$case" 4)
  for server in orvexd nginx; do
    rps=$(figure "$server" "$case" 1); p50=$(figure "$server" "$case" 2)
    p99=$(figure "$server" "$case" 3); cpu=$(figure "$server" "$case" 4)
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
    printf '| %-32s | %-6s | %10.0f | %8.3f | %8.3f | %11.2f | %5s | %5s | %5s |\n' "${TITLE[$case]}" "$server" \
      "$rps" "$p50" "$p99" "$cpu" "$(ratio "$rps" "$n_rps")" "$(ratio "$p99" "$n_p99")" "$(ratio "$cpu" "$n_cpu")"
  done
done
echo
echo "targets for orvexd: rps x >= 1.00, p99 x <= 2.00, CPU x <= 1.50"
