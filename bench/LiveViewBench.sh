#!/usr/bin/env bash
# Live view under load: the frames per second each live-view client receives
# with 1 and with 10 viewers, and the frames per second the analysis worker
# analyses meanwhile, next to the same run without viewers. The program runs
# on a looping 1920 x 720 rendering of stereo-sim's "crossing" scene that the
# camera stand-in plays as fast as the frame road takes frames: once with the
# default pacing delays of the frame callback (60 ms + 20 ms per queued job)
# and once with none (the analysis worker then sets the pace, and jobs beyond
# 20 queued are dropped).
#   bench/LiveViewBench.sh            (builds Release into $BUILD_DIR, default "build")
#   DURATION=10 BUILD_DIR=build-x bench/LiveViewBench.sh
# Ten viewers are spread over the three streams: 4 on the live view, 3 on the
# right-hand view and 3 on the depth view. The server keeps 3 viewers per
# stream, so the fourth live viewer replaces the first (9 are served).
# The rendering is kept in $BUILD_DIR/bench-recordings for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
duration="${DURATION:-10}"
warmup="${WARMUP:-3}"

. bench/program.sh
build_release kestrine kestrine-demo

work="$(mktemp -d /tmp/kestrine-liveview-bench-XXXXXX)"
pid=""
viewer_pids=()
cleanup() {
  for v in ${viewer_pids[@]+"${viewer_pids[@]}"}; do kill "$v" 2>/dev/null || true; done
  stop_kestrine
  rm -rf "$work"
}

. bench/ports.sh
trap cleanup EXIT
port_wait_tries=600
analysed() { grep -c '^Analyze duration: ' "$work/kestrine.log" || true; }
now() { date +%s.%N; }

recording="$build_dir/bench-recordings/crossing-1920x720"
streams=(video video video video videoRight videoRight videoRight blob blob blob)

# $1: label, $2: number of viewers, then further param rows for kestrine-demo.
run_case() {
  local label="$1" viewers="$2"
  shift 2
  rm -rf "$work"/view-*
  prepare_root --scene crossing --size 1920x720 "$@"
  start_kestrine

  viewer_pids=()
  local i
  for ((i = 0; i < viewers; i++)); do
    curl -s -N --max-time "$duration" "http://127.0.0.1:$live_port/mjpg/${streams[i]}.mjpg" \
      -o "$work/view-$i" 2>/dev/null &
    viewer_pids+=($!)
  done
  local a0 a1 t0 t1
  a0="$(analysed)"
  t0="$(now)"
  sleep "$duration"
  a1="$(analysed)"
  t1="$(now)"
  for v in ${viewer_pids[@]+"${viewer_pids[@]}"}; do wait "$v" 2>/dev/null || true; done
  viewer_pids=()
  stop_kestrine

  local rates="" served=0 total=0 frames
  for ((i = 0; i < viewers; i++)); do
    frames="$(grep -ac '^Content-Type: image/jpeg' "$work/view-$i" 2>/dev/null || true)"
    rates+="$(awk -v f="$frames" -v d="$duration" 'BEGIN { printf "%.1f ", f / d }')"
    total=$((total + frames))
    [ "$frames" -gt 0 ] && served=$((served + 1))
  done
  awk -v label="$label" -v n="$viewers" -v a="$((a1 - a0))" -v t0="$t0" -v t1="$t1" -v total="$total" \
    -v served="$served" -v d="$duration" -v rates="$rates" 'BEGIN {
      line = sprintf("%-14s %2d viewers  analysis %5.1f fps", label, n, a / (t1 - t0))
      if (n > 0)
        line = line sprintf("  live view: %d served, %5.1f fps per served viewer, %6.1f fps in all  [%s]",
                            served, total / d / served, total / d, rates)
      print line
    }'
}

echo "== live view: ${duration}s per case after ${warmup}s of warm-up, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for viewers in 0 1 10; do
  run_case "default delays" "$viewers"
done
for viewers in 0 1 10; do
  run_case "no delays" "$viewers" --param StereoImageAnalyzeBaseDelay=0 --param StereoImageAnalyzeDelayToQueueSizeRate=0
done
