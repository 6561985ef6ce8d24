#!/usr/bin/env bash
# The calibration endpoints behind nginx: requests per second and 99th
# percentile of the three job-result endpoints (wrk, 1 and 16 connections),
# and the latency of a job start (curl, 20 starts) against the frame period
# of the stand-in analysis worker, which takes a request at its next frame.
#   bench/CalibrationEndpointsBench.sh
#   DURATION=5 FRAME_PERIODS="33 100" BUILD_DIR=build-x bench/CalibrationEndpointsBench.sh
# HTTP_LOG_LEVEL sets the level of the "HttpHandler" log channel (default 2:
# every request writes one row to the log database).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
duration="${DURATION:-5}"
frame_periods="${FRAME_PERIODS:-33 100}"

. bench/program.sh
build_release webapi-serve

work="$(mktemp -d /tmp/kestrine-calibration-bench-XXXXXX)"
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

start_serve() { # $1: frame period in ms
  fcgi_port="$(free_port)"
  FRAME_MS="$1" "$build_dir/webapi-serve" "$work/root" "$fcgi_port" "${HTTP_LOG_LEVEL:-2}" > "$work/serve.log" 2>&1 &
  serve_pid=$!
  wait_port "$fcgi_port"
}
stop_serve() { kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true; serve_pid=""; }

run_wrk() { # $1 url, $2 connections, $3 label
  local threads=1
  [ "$2" -ge 4 ] && threads=4
  wrk -t "$threads" -c "$2" -d "${duration}s" --latency "$1" > "$work/wrk.txt"
  local rps p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")"
  p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
  errors="$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' "$work/wrk.txt")"
  printf "%-48s %5s %12s %10s  %s\n" "$3" "$2" "$rps" "$p99" "$errors"
}

first=1
for period in $frame_periods; do
  start_serve "$period"
  start_nginx "$fcgi_port"
  base="http://127.0.0.1:$http_port/pi-cgi"
  curl -sf "$base/getCeilingHeightEstimationResult.cgi" > /dev/null
  if [ "$first" = 1 ]; then
    printf "%-48s %5s %12s %10s\n" "result endpoint" "conns" "requests/s" "p99"
    for conns in 1 16; do
      for endpoint in getCeilingHeightEstimationResult getCeilingHeightCalibrationWalkTestProgress \
                      getCeilingHeightCalibrationResult; do
        run_wrk "$base/$endpoint.cgi" "$conns" "$endpoint.cgi"
      done
    done
    printf "\n%-14s %10s %10s %10s %10s\n" "frame period" "starts" "mean ms" "max ms" "answer"
    first=0
  fi
  : > "$work/latency.txt"
  for _ in $(seq 1 20); do
    curl -s -o "$work/answer.json" -w '%{time_total}\n' "$base/startCeilingHeightEstimation.cgi" >> "$work/latency.txt"
  done
  answer="$(grep -o '"message": "[^"]*"' "$work/answer.json" | head -1)"
  awk -v period="$period" -v answer="$answer" '{ s += $1; if ($1 > m) m = $1; n++ }
    END { printf "%-14s %10d %10.1f %10.1f %s\n", period " ms", n, 1000 * s / n, 1000 * m, answer }' "$work/latency.txt"
  stop_nginx
  stop_serve
done
