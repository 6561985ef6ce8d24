#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of the web API behind nginx:
# count.cgi and a daily data request (data.json of today, 96 bins over 1440
# rows), with wrk at 1 and 16 connections, with one upstream connection per
# request and with kept upstream connections. Then, on a counting table of a
# year (SEED_DAYS=366), count.cgi at 16 connections while 4 connections keep
# asking for the whole year as data.json (the p99 of count.cgi is the figure).
#   bench/WebApiBench.sh            (builds Release into $BUILD_DIR, default "build")
#   DURATION=10 BUILD_DIR=build-x bench/WebApiBench.sh
# HTTP_LOG_LEVEL sets the level of the "HttpHandler" log channel (default 2:
# every request but count.cgi writes one row to the log database).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
duration="${DURATION:-10}"

. bench/program.sh
build_release webapi-serve

work="$(mktemp -d /tmp/kestrine-webapi-bench-XXXXXX)"
chmod 755 "$work"
serve_pid=""
cleanup() {
  stop_nginx
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. bench/ports.sh
. bench/nginx.sh

start_serve() { # $1: days of counting rows
  fcgi_port="$(free_port)"
  rm -rf "$work/root"
  SEED_DAYS="$1" "$build_dir/webapi-serve" "$work/root" "$fcgi_port" "${HTTP_LOG_LEVEL:-2}" \
    > "$work/serve.log" 2>&1 &
  serve_pid=$!
  for _ in $(seq 1 1200); do port_in_use "$fcgi_port" && return 0; sleep 0.05; done
  echo "webapi-serve did not start" >&2; return 1
}
stop_serve() {
  kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true; serve_pid=""
}
start_serve 1

run_wrk() { # $1 url, $2 connections
  local threads=1
  [ "$2" -ge 4 ] && threads=4
  wrk -t "$threads" -c "$2" -d "${duration}s" --timeout 30s --latency "$1" > "$work/wrk.txt"
  local rps p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")"
  p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
  errors="$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' "$work/wrk.txt")"
  printf "%-22s %-6s %5s %12s %10s  %s\n" "$3" "$4" "$2" "$rps" "$p99" "$errors"
}

printf "%-22s %-6s %5s %12s %10s\n" "request" "keep" "conns" "requests/s" "p99"
for keep in 0 1; do
  start_nginx "$fcgi_port" "$keep"
  base="http://127.0.0.1:$http_port/pi-cgi"
  curl -sf "$base/count.cgi" > /dev/null
  curl -sf "$base/data.json" > /dev/null
  for conns in 1 16; do
    run_wrk "$base/count.cgi" "$conns" "count.cgi" "$([ $keep = 1 ] && echo on || echo off)"
    run_wrk "$base/data.json" "$conns" "data.json (today)" "$([ $keep = 1 ] && echo on || echo off)"
  done
  stop_nginx
done
stop_serve

# A year of rows; year-long data.json requests beside count.cgi.
start_serve 366
start_nginx "$fcgi_port" 1
base="http://127.0.0.1:$http_port/pi-cgi"
year="$(date -d '-365 days' +%Y%m%d)-$(date +%Y%m%d)"
curl -sf "$base/data.json?date=$year" > "$work/year.json"
echo "year-long data.json: $(wc -c < "$work/year.json") bytes"
wrk -t 2 -c 4 -d "$((duration + 2))s" --timeout 30s --latency "$base/data.json?date=$year" > "$work/wrk-year.txt" &
year_pid=$!
sleep 1
run_wrk "$base/count.cgi" 16 "count.cgi beside year" "on"
wait "$year_pid" || true
printf "%-22s %-6s %5s %12s %10s\n" "data.json (year)" "on" 4 \
  "$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk-year.txt")" "$(awk '$1 == "99%" {print $2}' "$work/wrk-year.txt")"
stop_nginx
