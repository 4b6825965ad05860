# shellcheck shell=bash disable=SC2154 # work, note, finish: from bench/run
# The load benchmark, sourced by bench/run: requests per second through a
# running web server, with wrk, against the floor CGI programs behind the
# same server; meanwhile a writer sends valid iso_setlimits requests, all of
# which must succeed, and the store must pass its integrity check after.

load_seconds=${BENCH_LOAD_SECONDS:-10}
load_connections=${BENCH_LOAD_CONNECTIONS:-4}
load_threads=${BENCH_LOAD_THREADS:-2}
# The targets take turns in short rounds, so that a change in the machine's
# other load touches them alike; a rate is all requests over all rounds' time.
load_rounds=${BENCH_LOAD_ROUNDS:-5}
writer_pause=${BENCH_WRITER_PAUSE:-0.05}   # seconds between two writer requests
writer_max=${BENCH_WRITER_MAX:-5000}       # the writer stops after this many

# Rates, one row each:
#   target | floor | least ratio to the floor
load_targets='
minimal_cgi        | -           | -
gio_get            | -           | -
temp_getzonestatus | gio_get     | 0.9
iso_getlimits      | minimal_cgi | 0.6
'

load_usage() {
  cat >&2 <<'EOF'
usage: bench/run load [BASE_URL STORE_DB]
  Without arguments: builds as bench/run does, puts the floors minimal_cgi
  and gio_get into build-bench/cgi-bin/, and starts scripts/serve on a free
  port with a state folder of its own for the length of the run.
  With arguments, drives a server that runs already:
  BASE_URL  URL prefix under which the server runs the CGI programs, so that
            BASE_URL/temp_getzonestatus is zone status; the floors must be
            served under the same prefix as minimal_cgi and gio_get (their
            programs are in build-bench/floors/ after bench/run)
  STORE_DB  the parameter-store database the server's programs use
EOF
  exit 2
}

# A port on 127.0.0.1 that nothing listens on.
free_port() {
  local port
  for ((port = 18080; port < 18200; port++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# Starts scripts/serve on the bench's own build, floors included; sets
# load_base and load_db. The server is stopped with the other started
# processes when the bench ends.
load_base=
load_db=
start_serve() {
  local serve=${BENCH_SERVE:-$root/scripts/serve} port i
  [[ -x $serve ]] ||
    die "no $serve: start a server yourself and give BASE_URL STORE_DB (bench/run load -h)"
  build_all
  cp "$build/floors/minimal_cgi" "$build/floors/gio_get" "$build/cgi-bin/"
  port=$(free_port) || die "no free port on 127.0.0.1 between 18080 and 18199"
  "$serve" --port "$port" --state "$work/state" --build-dir "$build" --no-build --no-install \
    >"$work/serve.log" 2>&1 &
  started_pids+=($!)
  for ((i = 0; i < 600; i++)); do
    grep -q '^Ctrl-C stops everything' "$work/serve.log" && break
    kill -0 "${started_pids[-1]}" 2>/dev/null ||
      { tail -n 20 "$work/serve.log" >&2; die "scripts/serve did not start"; }
    sleep 0.1
  done
  ((i < 600)) || { tail -n 20 "$work/serve.log" >&2; die "scripts/serve did not start in 60 s"; }
  load_base=http://127.0.0.1:$port/cgi-bin/thermal
  load_db=$work/state/tressel.db
  echo "== serving $build/cgi-bin at $load_base (state $work/state)"
}

load_row() { printf '%-20s %12s  %-12s %6s  %-7s %s\n' "$@"; }

declare -A rate=() requests=() seconds=() errors=()

# One answer, checked before the load: HTTP 200 and no GeneralError.
answers() {
  local url=$1 code
  code=$(curl -s -o "$work/answer" -w '%{http_code}' --max-time 10 "$url") || return 1
  [[ $code == 200 ]] && ! grep -q '<GeneralError>' "$work/answer"
}

# One round of wrk on a target; adds its requests, time and errors.
drive() {
  local target=$1 url=$2 duration=$3 out=$work/wrk.$1 line n t e
  if ! wrk -t "$load_threads" -c "$load_connections" -d "$duration" --timeout 10s "$url" \
    >"$out" 2>&1; then
    note "wrk failed on $target: $(tail -n 1 "$out")"
    failed=$((failed + 1))
    return
  fi
  # "  2871 requests in 3.00s, 1.52MB read", and the failures when there are any
  line=$(awk '/ requests in / { sub(/s,$/, "", $4); print $1, $4 }
              /Non-2xx or 3xx responses:/ { e += $NF }
              /Socket errors:/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
              END { print e + 0 }' "$out" | tr '\n' ' ')
  read -r n t e <<<"$line"
  requests[$target]=$((${requests[$target]:-0} + n))
  seconds[$target]=$(awk -v a="${seconds[$target]:-0}" -v b="$t" 'BEGIN { print a + b }')
  errors[$target]=$((${errors[$target]:-0} + e))
}

# Sends valid limits until the stop file appears (or writer_max requests),
# alternating GET and POST; logs one line per request: ok or the answer.
writer() {
  local url=$1/iso_setlimits i=0 limits code
  while [[ ! -e $work/writer.stop ]] && ((i < writer_max)); do
    # strictly ordered and within range in either scale: 100..499 > 0..49 > -1..-39
    limits="upper=$((100 + i % 400))&middle=$((i % 50))&lower=-$((1 + i % 39))"
    # A request curl itself fails is logged as failed, with the code it gives.
    if ((i % 2)); then
      code=$(curl -s -o "$work/writer.answer" -w '%{http_code}' --max-time 10 -d "$limits" "$url") ||
        true
    else
      code=$(curl -s -o "$work/writer.answer" -w '%{http_code}' --max-time 10 "$url?$limits") ||
        true
    fi
    if [[ $code == 200 ]] && grep -q '<GeneralSuccess/>' "$work/writer.answer"; then
      echo ok
    else
      echo "failed: HTTP $code $(tr '\r\n' '  ' <"$work/writer.answer" | head -c 200)"
    fi
    i=$((i + 1))
    sleep "$writer_pause"
  done >"$work/writer.log"
}

load() {
  case $# in
    0) start_serve ;;
    2) load_base=$1 load_db=$2 ;;
    *) load_usage ;;
  esac
  local base=${load_base%/} db=$load_db
  command -v wrk >/dev/null || die "wrk is missing (run scripts/install-deps)"
  command -v curl >/dev/null || die "curl is missing (run scripts/install-deps)"
  [[ -f $db ]] || die "no store database at $db"

  local target floor least
  local -a present=()
  while IFS='|' read -r target floor least; do
    target=$(trim "$target")
    [[ -z $target ]] && continue
    if answers "$base/$target"; then
      present+=("$target")
    else
      note "$base/$target does not answer with success: skipped"
    fi
  done <<<"$load_targets"

  local writer_pid=
  if answers "$base/iso_setlimits?upper=100&middle=50&lower=0"; then
    writer "$base" &
    writer_pid=$!
  else
    note "$base/iso_setlimits does not answer with success: no concurrent writes"
  fi

  local round duration
  duration=$(awk -v s="$load_seconds" -v r="$load_rounds" 'BEGIN { printf "%.0f", s / r }')
  ((duration >= 1)) || duration=1
  echo "== load: wrk, $load_threads threads, $load_connections connections," \
    "$load_rounds rounds of ${duration}s per target"
  for ((round = 0; round < load_rounds; round++)); do
    for target in "${present[@]}"; do
      drive "$target" "$base/$target" "${duration}s"
    done
  done
  for target in "${present[@]}"; do
    [[ -n ${seconds[$target]:-} ]] || continue
    rate[$target]=$(awk -v n="${requests[$target]}" -v t="${seconds[$target]}" \
      'BEGIN { printf "%.1f", n / t }')
    if ((errors[$target])); then
      note "$target: ${errors[$target]} failed requests under load"
      failed=$((failed + 1))
    fi
  done

  if [[ -n $writer_pid ]]; then
    touch "$work/writer.stop"
    wait "$writer_pid"
  fi

  load_row target requests/s floor ratio least within
  while IFS='|' read -r target floor least; do
    target=$(trim "$target") floor=$(trim "$floor") least=$(trim "$least")
    [[ -z $target || -z ${rate[$target]:-} ]] && continue
    if [[ $floor == - ]]; then
      load_row "$target" "${rate[$target]}" - - - -
    elif [[ -z ${rate[$floor]:-} ]]; then
      load_row "$target" "${rate[$target]}" "$floor" - "$least" -
      note "$target: no $floor rate to compare with"
    else
      local ratio within=yes
      ratio=$(awk -v a="${rate[$target]}" -v b="${rate[$floor]}" 'BEGIN { printf "%.2f", a / b }')
      if ! awk -v a="${rate[$target]}" -v b="${rate[$floor]}" -v l="$least" \
        'BEGIN { exit !(a / b >= l) }'; then
        within=no
        over_budget=$((over_budget + 1))
      fi
      load_row "$target" "${rate[$target]}" "$floor" "$ratio" "$least" "$within"
    fi
  done <<<"$load_targets"

  if [[ -n $writer_pid ]]; then
    local sent bad
    sent=$(wc -l <"$work/writer.log")
    bad=$(grep -c -v '^ok$' "$work/writer.log" || true)  # grep -c fails when it counts none
    echo
    echo "concurrent iso_setlimits: $sent sent, $((sent - bad)) succeeded"
    if ((bad)); then
      failed=$((failed + 1))
      grep -v '^ok$' "$work/writer.log" | head -n 3 | sed 's/^/  /'
    fi
  fi

  local integrity
  integrity=$(sqlite3 "$db" 'PRAGMA integrity_check' 2>&1 | tr '\n' ' ') || true
  echo "store integrity check: ${integrity% }"
  [[ $integrity == "ok " ]] || failed=$((failed + 1))
  finish
}
