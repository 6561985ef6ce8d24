# Sourced by the benchmark scripts (start_kestrine needs ports.sh): the program of "$build_dir"
# on a device root in "$work/root" that kestrine-demo prepares from the
# rendering in "$recording" (rendered there on its first use).
# prepare_root: the root, kestrine-demo's lines in "$work/prepare.txt".
# start_kestrine: the program on it, the camera stand-in playing the
# rendering in a loop as fast as the frame road takes frames, its lines in
# "$work/kestrine.log"; returns once the live view listens and "$warmup"
# seconds have passed. Sets pid, live_port and api_port.
# build_release: the named targets, Release, into "$build_dir" (none with NO_BUILD set).

build_release() { # targets
  [ -z "${NO_BUILD:-}" ] || return 0
  . scripts/ccache-env
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build_dir" --target "$@" -j 3 > /dev/null
}

prepare_root() { # kestrine-demo prepare arguments after the recording
  rm -rf "$work/root"
  mkdir -p "$work/root"
  KESTRINE_ROOT="$work/root" "$build_dir/kestrine-demo" prepare --recording "$recording" "$@" > "$work/prepare.txt"
}

start_kestrine() { # after prepare_root; returns once the live view listens and the warm-up has passed
  local video
  video="$(sed -n 's/^video: //p' "$work/prepare.txt")"
  live_port="$(free_port)"
  api_port="$(free_port)"
  KESTRINE_ROOT="$work/root" KESTRINE_CAMERA_SOURCE="$video" KESTRINE_CAMERA_PACING=fast \
    KESTRINE_CAMERA_LOOP=1 KESTRINE_LIVE_VIEW_PORT="$live_port" KESTRINE_WEB_API_PORT="$api_port" \
    "$build_dir/kestrine" --verbose > "$work/kestrine.log" 2>&1 &
  pid=$!
  wait_port "$live_port"
  sleep "$warmup"
}

stop_kestrine() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
