#!/usr/bin/env bash
# One cold start of one program, inside a throw-away session (scripts/with-session.sh gives it its own
# HOME/XDG folders, Xvfb and session bus). Writes OUT_DIR/result.txt as "key value" lines; times in ms
# since the program was exec'd, memory in kB of PSS, CPU in ms of user+system time. Called by run.sh.
#   measure-one.sh PROGRAM OUT_DIR
# PROGRAM is ours, chromium or surf. run.sh passes the rest in the environment: BENCH_APP,
# BENCH_ENGINE_DIR, BENCH_XWATCH, BENCH_IDLE_S, BENCH_PORT.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=$2
mkdir -p "$out"
: "${BENCH_APP:?}" "${BENCH_ENGINE_DIR:?}" "${BENCH_XWATCH:?}" "${BENCH_IDLE_S:=10}" "${BENCH_PORT:=47831}"
url="http://127.0.0.1:$BENCH_PORT/"
events="$out/events.jsonl"
start_record="$out/engine-start.json"
result="$out/result.txt"
: >"$result"
: >"$events"

note() { echo "$1 $2" >>"$result"; }
fail() {
    echo "measure-one: $program: $*" >&2
    note error "\"$*\""
    finish
    exit 1
}

healthy() {
    { exec 3<>"/dev/tcp/127.0.0.1/$BENCH_PORT"; } 2>/dev/null || return 1
    printf 'GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    local line
    IFS= read -r -t 2 line <&3 || true
    exec 3<&- 3>&-
    [[ "$line" == "HTTP/1.1 200"* ]]
}

# The process tree under a pid (the pid itself first), from one look at the process table.
descendants() {
    ps -e -o pid=,ppid= | awk -v root="$1" '
        { kids[$2] = kids[$2] " " $1; alive[$1] = 1 }
        END {
            if (!(root in alive)) exit
            queue[0] = root; n = 1
            for (i = 0; i < n; i++) {
                printf "%s ", queue[i]
                m = split(kids[queue[i]], list, " ")
                for (j = 1; j <= m; j++) queue[n++] = list[j]
            }
        }'
}

# The program's processes, without the engine and whatever the engine started.
program_pids() {
    local all engine_tree=" "
    all=$(descendants "$app_pid")
    if [ -n "${engine_pid:-}" ]; then
        engine_tree=" $(descendants "$engine_pid") "
    fi
    local pid
    for pid in $all; do
        [[ "$engine_tree" == *" $pid "* ]] || echo "$pid"
    done
}

comm_of() { cat "/proc/$1/comm" 2>/dev/null || echo "?"; }

pss_of() { awk '/^Pss:/ {print $2; exit}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# What a process is within its program: its name, with Chromium's processes told apart by their type.
kind_of() {
    local pid=$1 comm
    comm=$(comm_of "$pid")
    if [ "$comm" = chromium ]; then
        local type
        type=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n 's/^--type=//p' | head -1)
        echo "chromium-${type:-browser}"
    else
        echo "$comm"
    fi
}

# PSS of the program's processes, summed; the breakdown by process goes to OUT_DIR/memory-<label>.txt,
# and by process kind and library class to OUT_DIR/memory-<label>-classes.txt ("kind class kB" lines).
measure_pss() {
    local label=$1 total=0 pid kb
    : >"$out/memory-$label.txt"
    : >"$out/memory-$label-smaps.txt"
    for pid in $(program_pids); do
        kb=$(pss_of "$pid")
        kb=${kb:-0}
        total=$((total + kb))
        printf '%8d kB  %6d  %s\n' "$kb" "$pid" "$(comm_of "$pid")" >>"$out/memory-$label.txt"
        { echo "kind $(kind_of "$pid")"; cat "/proc/$pid/smaps" 2>/dev/null; } >>"$out/memory-$label-smaps.txt"
    done
    awk -v exe="$(readlink -f "$BENCH_APP")" -f "$here/memory-classes.awk" "$out/memory-$label-smaps.txt" \
        >"$out/memory-$label-classes.txt"
    rm -f "$out/memory-$label-smaps.txt"
    echo "$total"
}

# Each thread of the program so far: "pid tid ns switches kind thread" lines, ns of CPU from the
# scheduler's run time (finer than the 10 ms ticks of /proc/PID/stat), switches the thread's voluntary
# and involuntary context switches: each time it went to sleep or was put aside, so about how often it
# was woken.
cpu_snapshot() {
    local pid task tid kind ns switches name
    for pid in $(program_pids); do
        kind=$(kind_of "$pid")
        for task in /proc/"$pid"/task/*; do
            tid=${task##*/}
            read -r ns _ <"$task/schedstat" 2>/dev/null || continue
            switches=$(awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null)
            name=$(tr ' ' '_' <"$task/comm" 2>/dev/null)
            echo "$pid $tid $ns ${switches:-0} $kind ${name:-?}"
        done
    done
}

# CPU time and wake-ups of the program's processes over the next $1 seconds: per thread, the figures
# at the end less those at the start; threads that start meanwhile count in full, threads that end
# meanwhile are lost (hardly any do in an idle window), and a thread id taken over by a new thread
# counts as a new thread. Prints "cpu_ms wakeups_per_second"; the breakdown by process goes to
# OUT_DIR/cpu-<label>.txt, by thread to OUT_DIR/threads-<label>.txt
# ("kind thread cpu_ms switches" lines, threads of one name in one kind of process summed).
measure_cpu() {
    local seconds=$1 label=$2
    cpu_snapshot >"$out/cpu-$label-before.txt"
    sleep "$seconds"
    cpu_snapshot >"$out/cpu-$label-after.txt"
    awk -v out="$out/cpu-$label.txt" -v threads="$out/threads-$label.txt" -v seconds="$seconds" '
        FILENAME ~ /before/ { ns[$2] = $3; sw[$2] = $4; next }
        {
            d = $3 - ($2 in ns ? ns[$2] : 0); w = $4 - ($2 in sw ? sw[$2] : 0)
            # A thread id that came back for a new thread counts from zero.
            if (d < 0 || w < 0) { d = $3; w = $4 }
            per[$1] += d; name[$1] = $5; total += d; switches += w
            key = $5 " " $6; tcpu[key] += d; tsw[key] += w
        }
        END {
            for (p in per) printf "%10.1f ms  %6d  %s\n", per[p] / 1e6, p, name[p] > out
            for (k in tcpu) printf "%s %.2f %d\n", k, tcpu[k] / 1e6, tsw[k] > threads
            printf "%.1f %.1f", total / 1e6, switches / seconds
        }' "$out/cpu-$label-before.txt" "$out/cpu-$label-after.txt"
    rm -f "$out/cpu-$label-before.txt" "$out/cpu-$label-after.txt"
}

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# ISO 8601 time of an engine event -> ms since t0.
event_ms() {
    local name=$1 iso
    iso=$(grep -m1 "\"name\":\"$name\"" "$events" 2>/dev/null | sed -nE 's/.*"time":"([^"]+)".*/\1/p')
    [ -n "$iso" ] || return 1
    local epoch_ms
    epoch_ms=$(date -d "$iso" +%s%3N) || return 1
    awk -v a="$epoch_ms" -v t0="$t0" 'BEGIN { printf "%.0f", a - t0 }'
}

wait_for() { # wait_for SECONDS COMMAND...: polls every 20 ms
    local deadline=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        (($(now_ms) < deadline)) || return 1
        sleep 0.02
    done
}

app_pid=""
engine_pid=""
peer_engine_pid=""
xwatch_pid=""
finish() {
    # The program first, the regular way; what is left after 5 s is killed.
    if [ -n "$app_pid" ] && [ -d "/proc/$app_pid" ]; then
        local tree
        tree=$(descendants "$app_pid")
        kill -TERM "$app_pid" 2>/dev/null
        for _ in $(seq 1 50); do [ -d "/proc/$app_pid" ] || break; sleep 0.1; done
        for pid in $tree; do kill -KILL "$pid" 2>/dev/null; done
    fi
    if [ -n "$peer_engine_pid" ]; then
        kill -TERM "$peer_engine_pid" 2>/dev/null
        wait "$peer_engine_pid" 2>/dev/null
    fi
    [ -n "$engine_pid" ] && kill -KILL "$engine_pid" 2>/dev/null
    [ -n "$xwatch_pid" ] && wait "$xwatch_pid" 2>/dev/null
    # The shell's own diagnostic files (engine status and output) live in the session's temporary folder,
    # which goes away with the session.
    cp "${TMPDIR:-/tmp}"/quorvane-*.log "$out/" 2>/dev/null
    return 0
}
trap finish EXIT

healthy && fail "something already answers on port $BENCH_PORT"

if [ "${BENCH_PORTAL_RUNNING:-0}" = 1 ]; then
    # As on a desktop whose session started the portal at login.
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.StartServiceByName org.freedesktop.portal.Desktop 0 >/dev/null 2>&1 ||
        fail "cannot start xdg-desktop-portal"
    sleep 1
fi

export SAMPLE_ENGINE_EVENTS_FILE="$events"
export SAMPLE_ENGINE_START_RECORD="$start_record"
case $program in
ours)
    # On the default port ours resolves its address as a user's first start does. Elsewhere the address
    # names the port; the engine page's calls to the shell are then refused, since the shell admits the
    # local engine on its default port only.
    [ "$BENCH_PORT" = 47831 ] || export QUORVANE_URL="$url"
    cmd=("$BENCH_APP")
    ;;
chromium)
    # Off the network, no first-run dialogs, no keyring, software rendering like the others, a fresh
    # profile, and the same window size as ours.
    cmd=(/usr/lib/chromium/chromium "--app=$url" "--user-data-dir=$HOME/chromium-profile"
        --no-first-run --no-default-browser-check --disable-background-networking
        --disable-component-update --disable-sync --disable-default-apps --disable-gpu
        --password-store=basic --window-size=1280,860 --window-position=320,110)
    [ "$(id -u)" = 0 ] && cmd+=(--no-sandbox)
    ;;
surf)
    cmd=(surf "$url")
    ;;
*)
    fail "unknown program $program"
    ;;
esac

if [ "$program" != ours ]; then
    # The peers get the engine up before they start; ours starts its own.
    (cd "$BENCH_ENGINE_DIR/server" && PORT=$BENCH_PORT HOSTNAME=127.0.0.1 exec ../node server.js) \
        >"$out/engine.log" 2>&1 &
    peer_engine_pid=$!
    wait_for 15 healthy || fail "the sample engine did not come up"
    : >"$events"
fi

"$BENCH_XWATCH" launch "$out" -- "${cmd[@]}" >"$out/xwatch.txt" 2>"$out/program.log" &
xwatch_pid=$!
wait_for 5 grep -q '^pid ' "$out/xwatch.txt" || fail "xwatch did not start the program"
app_pid=$(awk '/^pid /{print $2}' "$out/xwatch.txt")
t0=$(awk '/^t0 /{print $2}' "$out/xwatch.txt")
note program "$program"

wait_for 60 grep -q '^paint ' "$out/xwatch.txt" || fail "no window with content within 60 s"
map=$(awk '/^map /{print $2}' "$out/xwatch.txt")
window=$(awk '/^map /{print $3}' "$out/xwatch.txt")
paint=$(awk '/^paint /{print $2}' "$out/xwatch.txt")
note map_ms "$map"
note paint_ms "$paint"

wait_for 60 grep -q '"name":"page:loaded"' "$events" || fail "the engine page did not load within 60 s"
note loaded_ms "$(event_ms page:loaded)"
if [ "$program" = ours ]; then
    wait_for 5 test -s "$start_record" || fail "the engine wrote no start record"
    engine_pid=$(sed -nE 's/.*"pid": *([0-9]+).*/\1/p' "$start_record" | head -1)
    # The engine writes its start record once it listens, and answers its health check from then on.
    listening=$(stat -c %.3Y "$start_record")
    note engine_ms "$(awk -v a="$listening" -v t0="$t0" 'BEGIN { printf "%.0f", a * 1000 - t0 }')"
else
    engine_pid=$peer_engine_pid
fi
if [ "$program" = surf ]; then
    # surf opens at 800x600; the same size as the others before anything is counted.
    xdotool windowsize "$window" 1280 860 2>/dev/null
fi

# Idle with the window shown: CPU over BENCH_IDLE_S seconds from 1 s after the load, then memory.
sleep 1
read -r cpu wakeups <<<"$(measure_cpu "$BENCH_IDLE_S" shown)"
note cpu_shown_ms "$cpu"
note wakeups_shown "$wakeups"
note pss_kb "$(measure_pss shown)"
# shellcheck disable=SC2046
note footprint_kb "$("$BENCH_XWATCH" footprint $(program_pids))"
note processes "$(program_pids | wc -l)"
# PSS splits a shared page among all its users, on the whole machine: WebKit processes of other
# programs make ours look smaller. Say how many there were.
ours_now=" $(program_pids | tr '\n' ' ') "
foreign=0
for pid in $(pgrep -x WebKitWebProces) $(pgrep -x WebKitNetworkPr) $(pgrep -x chromium); do
    [[ "$ours_now" == *" $pid "* ]] || foreign=$((foreign + 1))
done
note foreign_processes "$foreign"

# Hidden: ours gets the close request a window manager sends (it hides instead of closing); the peers
# would quit on that, so their window is unmapped instead.
if [ "$program" = ours ]; then
    "$BENCH_XWATCH" close "$window"
else
    xdotool windowunmap "$window" 2>/dev/null
fi
sleep 1
read -r cpu wakeups <<<"$(measure_cpu "$BENCH_IDLE_S" hidden)"
note cpu_hidden_ms "$cpu"
note wakeups_hidden "$wakeups"
note pss_hidden_kb "$(measure_pss hidden)"

# Ours started again while it runs (its window hidden): the second start hands over to the first and
# ends; from its exec to its exit.
if [ "$program" = ours ]; then
    before=${EPOCHREALTIME/./}
    "$BENCH_APP" >"$out/second-start.log" 2>&1
    code=$?
    after=${EPOCHREALTIME/./}
    if [ "$code" = 0 ]; then note second_ms "$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", (b - a) / 1000 }')"
    else echo "measure-one: the second start ended with code $code" >&2; fi
fi
exit 0
