#!/usr/bin/env bash
# Recording and captures in the running program: the frames per second the
# analysis worker analyses without a recording, while an offline-simulation
# recording (kind 3: the 1920 x 720 frame band at 2 Mbit/s) runs, and while a
# high-bit-rate one (kind 4) runs; then the latency of captureLive.cgi with a
# file name through nginx (the request, the analysis thread writing the file
# after its next frame, and the JPEG answer), as the median and the 90th
# percentile of CAPTURES requests.
# The program runs on a looping 1920 x 720 rendering of stereo-sim's
# "crossing" scene that the camera stand-in plays as fast as the frame road
# takes frames, with the default pacing delays; the recording's schedule row
# covers the whole day.
#   bench/RecordingBench.sh            (builds Release into $BUILD_DIR, default "build")
#   DURATION=10 CAPTURES=40 BUILD_DIR=build-x bench/RecordingBench.sh
#   NO_BUILD=1 BUILD_DIR=build-test bench/RecordingBench.sh   (the binaries as they are)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
duration="${DURATION:-10}"
warmup="${WARMUP:-3}"
captures="${CAPTURES:-40}"

. bench/program.sh
build_release kestrine kestrine-demo

work="$(mktemp -d /tmp/kestrine-recording-bench-XXXXXX)"
chmod 755 "$work"
pid=""
cleanup() {
  stop_nginx
  stop_kestrine
  rm -rf "$work"
}

. bench/ports.sh
. bench/nginx.sh
trap cleanup EXIT
port_wait_tries=600
nginx_worker_connections=64
analysed() { grep -c '^Analyze duration: ' "$work/kestrine.log" || true; }
now() { date +%s.%N; }

recording="$build_dir/bench-recordings/crossing-1920x720"

# $1: label, then param rows for kestrine-demo. Starts the program.
start_program() {
  local label="$1"
  shift
  prepare_root --scene crossing --size 1920x720 "$@"
  sqlite3 "$work/root/home/pi/Kestrine/kestrine" \
    "CREATE TABLE IF NOT EXISTS recordschedule (start TEXT, end TEXT); DELETE FROM recordschedule;
     INSERT INTO recordschedule VALUES ('00:00', '23:59');"
  start_kestrine
}

measure_analysis() { # $1: label
  local a0 a1 t0 t1
  a0="$(analysed)"
  t0="$(now)"
  sleep "$duration"
  a1="$(analysed)"
  t1="$(now)"
  awk -v label="$1" -v a="$((a1 - a0))" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%-34s analysis %5.1f fps\n", label, a / (t1 - t0) }'
}

# The recordings the stopped program left, with the frames ffprobe decodes.
report_files() {
  local file frames
  while IFS= read -r file; do
    frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
      -of csv=p=0 "$file" 2>/dev/null || echo "not decodable")"
    printf "  %s: %d bytes, width,height,frames %s\n" "$(basename "$file")" "$(stat -c %s "$file")" "$frames"
  done < <(find "$work/root/mnt/mmcblk0p4/OffLineStimulator" -name '*.h264' 2>/dev/null)
}

echo "== recording: ${duration}s per case after ${warmup}s of warm-up, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
start_program "no recording" --param Recording=0
measure_analysis "no recording"
start_nginx "$api_port"
: > "$work/latency.txt"
failed=0
for ((i = 0; i < captures; i++)); do
  out="$(curl -s -o "$work/capture.jpg" -w '%{http_code} %{time_total}' \
    "http://127.0.0.1:$http_port/pi-cgi/captureLive.cgi?bench_$i.jpg")"
  if [ "${out%% *}" = 200 ] && [ "$(head -c 2 "$work/capture.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ]; then
    echo "${out#* }" >> "$work/latency.txt"
  else
    failed=$((failed + 1))
  fi
done
sort -n "$work/latency.txt" | awk -v n="$captures" -v failed="$failed" '
  { v[NR] = $1 * 1000 }
  END {
    if (NR == 0) { printf "captureLive.cgi through nginx: no JPEG answer in %d requests\n", n; exit }
    printf "captureLive.cgi through nginx: %d requests, median %.1f ms, 90th percentile %.1f ms, %d failed\n",
           n, v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)], failed
  }'
stop_nginx
stop_kestrine

for kind in 3 4; do
  start_program "kind $kind" --param Recording=1 --param RecordPlusDepth="$kind"
  measure_analysis "recording kind $kind (1920x720 H.264)"
  stop_kestrine
  report_files
done
