#!/usr/bin/env bash
# Counting on a busy host: the program counts a long rendered stream of
# single walkers in both directions (stereo-sim's "random" scene, WALKERS
# walkers over DURATION seconds) while BUSY processes spin on the processors
# and a disk writer writes and syncs, once with the camera stand-in playing
# as fast as buffers return and once in real time (frames dropped when no
# buffer is free), RUNS times each. Each run prints the frames analysed, what
# the program counted and the ground truth; the script ends with status 1
# when any run missed its ground truth.
#   bench/BusyHostCountingBench.sh             (builds Release into $BUILD_DIR, default "build")
#   WALKERS=110 DURATION=300 RUNS=2 PACINGS="fast realtime" BUSY=16 bench/BusyHostCountingBench.sh
#   NO_BUILD=1 BUILD_DIR=build-bench bench/BusyHostCountingBench.sh   (the binaries as they are)
#   PARAMS="speckleWindowSize=50" bench/BusyHostCountingBench.sh   (device settings, NAME=VALUE each)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
walkers="${WALKERS:-110}"
duration="${DURATION:-300}"
runs="${RUNS:-1}"
pacings="${PACINGS:-fast realtime}"
busy="${BUSY:-16}"
seed="${SEED:-3}"
params=()
for p in ${PARAMS:-}; do params+=(--param "$p"); done

. bench/program.sh
build_release kestrine kestrine-demo

work="$(mktemp -d /tmp/kestrine-busy-bench-XXXXXX)"
pid=""
load_pids=()
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  for p in ${load_pids[@]+"${load_pids[@]}"}; do kill "$p" 2>/dev/null || true; done
  for p in ${load_pids[@]+"${load_pids[@]}"}; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. bench/ports.sh
recording="$build_dir/bench-recordings/random-$walkers-$duration-$seed-1920x720"
log="$work/kestrine.log"
analysed() { grep -cs '^Analyze duration: ' "$log" || true; }

start_load() {
  for _ in $(seq 1 "$busy"); do
    bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
  bash -c 'while :; do dd if=/dev/zero of="$1/disk" bs=1M count=64 conv=fsync status=none; sync; done' \
    writer "$work" &
  load_pids+=($!)
}

# $1 pacing, $2 run number. Prints one line; status 1 when the counts miss the ground truth.
count_once() {
  local pacing="$1" run="$2"
  prepare_root --scene random --walkers "$walkers" --duration "$duration" --seed "$seed" --size 1920x720 \
    ${params[@]+"${params[@]}"}
  local video frames
  video="$(sed -n 's/^video: //p' "$work/prepare.txt")"
  frames="$(sed -n 's/^[a-z]* \([0-9]*\) frames .*/\1/p' "$work/prepare.txt")"
  # The previous run's log must not end this one before it starts.
  rm -f "$log"
  KESTRINE_ROOT="$work/root" KESTRINE_CAMERA_SOURCE="$video" KESTRINE_CAMERA_PACING="$pacing" \
    KESTRINE_CAMERA_LOOP=0 KESTRINE_LIVE_VIEW_PORT="$(free_port)" KESTRINE_WEB_API_PORT="$(free_port)" \
    "$build_dir/kestrine" --verbose > "$log" 2>&1 &
  pid=$!
  local start=$SECONDS limit=$((duration * 6 + 120))
  until grep -qs 'end of the frame source' "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $((SECONDS - start)) -gt "$limit" ]; then
      echo "busy-host: $pacing run $run: the program ended or the stream did not end in ${limit}s" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    sleep 1
  done
  local last=-1 now
  while now="$(analysed)"; [ "$now" != "$last" ]; do last="$now"; sleep 2; done
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
  local agree=0 report
  report="$(KESTRINE_ROOT="$work/root" "$build_dir/kestrine-demo" report --recording "$recording")" || agree=$?
  echo "busy-host: $pacing run $run: $frames frames, $(grep -c '^Current image processing queue size' "$log" || true)" \
    "handed to the analysis, $(analysed) analysed, $((SECONDS - start)) s;" \
    "$(echo "$report" | tr '\n' ' ')"
  return "$agree"
}

# The recording is rendered once, before the load starts.
KESTRINE_ROOT="$work/root" "$build_dir/kestrine-demo" prepare --recording "$recording" --scene random \
  --walkers "$walkers" --duration "$duration" --seed "$seed" --size 1920x720 | grep -v '^video: ' | sed 's/^/busy-host: /'
start_load
echo "busy-host: $busy busy processes and a syncing disk writer; load $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "${PARAMS:-}" ] || echo "busy-host: device settings $PARAMS"
failed=0
for run in $(seq 1 "$runs"); do
  for pacing in $pacings; do
    count_once "$pacing" "$run" || failed=1
  done
done
echo "busy-host: load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
