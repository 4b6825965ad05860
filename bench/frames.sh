# The frame benchmark, sourced by bench/run for `bench/run frames`: what one
# frame of the simulated camera's image costs the service that publishes it
# and the web server that serves it to the console.
# shellcheck shell=bash

frame_runs=${BENCH_FRAME_RUNS:-51}          # timed frame program runs
frame_requests=${BENCH_FRAME_REQUESTS:-200} # frame requests through the server
frame_ticks=${BENCH_FRAME_TICKS:-300}       # timed service frames

frame_row() { printf '%-34s %14s  %s\n' "$@"; }

# Instructions of FUNCTION per frame: callgrind over `frames` service frames,
# counting only inside that function.
frame_function_ir() {
  local function=$1 frames=20 ir
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --toggle-collect="$function" \
    "$build/floors/frame_publish" "$frames" "/dev/shm/bench-frames-$$" >/dev/null 2>"$work/vg.log" ||
    die "frame_publish failed under callgrind"
  ir=$(sed -n 's/^summary: *//p' "$work/cg.out")
  echo $((ir / frames))
}

frames() {
  # shellcheck source=bench/load.sh
  source "$here/load.sh"
  start_serve
  local cxx
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  # shellcheck disable=SC2086 # opt_flags is a list of flags
  "$cxx" -std=c++20 $opt_flags -Wall -Wextra -Werror -I"$root/platform/frames" \
    -I"$root/platform/imagecontrol" -o "$build/floors/frame_publish" "$here/tools/frame_publish.cpp" \
    "$root/platform/frames/frame_file.cpp" "$root/platform/imagecontrol/simulation.cpp" ||
    die "frame_publish does not build"

  echo
  echo "== the service: one frame of 384 x 288 (a new one ten times a second)"
  local tick_us publish_us
  read -r tick_us publish_us < <("$build/floors/frame_publish" "$frame_ticks" "/dev/shm/bench-frames-$$")
  frame_row "step" "instructions" "median time"
  frame_row "render and measure the scene" "$(frame_function_ir 'imagecontrol::camera_tick*')" \
    "$tick_us us"
  frame_row "publish it in the frame file" "$(frame_function_ir 'frames::frame_writer_publish*')" \
    "$publish_us us"

  echo
  echo "== the server: one frame request (221,200 bytes of body)"
  local pid frames_path
  pid=$(cat "$work/state/run/imagecontrol.pid")
  frames_path=$(tr '\0' '\n' <"/proc/$pid/cmdline" | sed -n '/^--frames$/{n;p}')
  [[ -n $frames_path ]] || die "the service publishes no frames"
  local program=$build/bin/thermalframe env_vars=(REQUEST_METHOD=GET "IMAGECONTROL_FRAMES=$frames_path")
  local i status ms times=() floor_times=() ir
  env -i "${env_vars[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    "$program" >"$work/out" 2>"$work/vg.log"
  head -c 15 "$work/out" | grep -q '^Status: 200 OK' || die "thermalframe did not answer a frame"
  ir=$(sed -n 's/^summary: *//p' "$work/cg.out")
  for ((i = 0; i < frame_runs; i++)); do
    read -r status ms < <(env -i "${env_vars[@]}" "$build/floors/walltime" "$work/out" "$program")
    times+=("$ms")
    read -r status ms < <(env -i "$build/floors/walltime" "$work/out" "$build/floors/minimal_cgi")
    floor_times+=("$ms")
  done
  frame_row "measure" "instructions" "median time"
  frame_row "thermalframe, spawn to exit" "$ir" "$(median "${times[@]}") ms"
  frame_row "minimal_cgi, spawn to exit" "" "$(median "${floor_times[@]}") ms"

  # Through lighttpd: one client, one connection, requests back to back.
  local url=${load_base%/cgi-bin/thermal}/platform/thermalframe lighttpd ticks_before ticks_after
  lighttpd=$(cat "$work/state/run/lighttpd.pid")
  ticks_before=$(awk '{print $14 + $15}' "/proc/$lighttpd/stat")
  mapfile -t times < <(for ((i = 0; i < frame_requests; i++)); do echo "url = \"$url\""; echo "output = /dev/null"; done |
    curl -s -K - -w '%{http_code} %{time_total}\n')
  ticks_after=$(awk '{print $14 + $15}' "/proc/$lighttpd/stat")
  local ok=0 totals=()
  for i in "${times[@]}"; do
    [[ $i == 200\ * ]] && ok=$((ok + 1))
    totals+=("$(awk -v t="${i#* }" 'BEGIN { printf "%.3f", t * 1000 }')")
  done
  ((ok == frame_requests)) || die "$((frame_requests - ok)) of $frame_requests frame requests failed"
  frame_row "GET /platform/thermalframe" "" "$(median "${totals[@]}") ms (curl, $frame_requests requests)"
  frame_row "lighttpd's own processor time" "" \
    "$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v n="$frame_requests" \
      'BEGIN { printf "%.3f", t * 1000 / hz / n }') ms per request"
}
