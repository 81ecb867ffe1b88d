#!/usr/bin/env bash
# One cold start of one program, inside a throw-away session (scripts/with-session.sh gives it its own
# HOME/XDG folders, Xvfb and session bus). Writes OUT_DIR/result.txt as "key value" lines; times in ms
# since the program was exec'd, memory in kB of PSS, CPU in ms of user+system time. Called by run.sh.
#   measure-one.sh PROGRAM OUT_DIR
# PROGRAM is ours, chromium, surf, floor (the least WebKitGTK program showing the same page) or
# floor-gtk (a bare GTK window drawing the boot frame). run.sh passes the rest in the environment:
# BENCH_APP, BENCH_ENGINE_DIR, BENCH_XWATCH (the floor programs are beside it), BENCH_LOGO, BENCH_IDLE_S,
# BENCH_PORT; for ours and the floor also BENCH_HIDDEN_WAIT_S and BENCH_HIDDEN_S (the long hidden phase)
# BENCH_HIDDEN_MEMORY_S (seconds after the hide when the memory is measured once more, if later than the
# hidden window's end), BENCH_HIDDEN_LATER_S (CPU and wake-ups over that many seconds from then on; 0 for
# none), BENCH_SETTLED_S and BENCH_SETTLE_AT_S (CPU and wake-ups over BENCH_SETTLED_S seconds from
# BENCH_SETTLE_AT_S after the load, shown; 0 for none) and BENCH_SOAK (engine-page loads of the soak; 0
# for none).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=$2
mkdir -p "$out"
: "${BENCH_APP:?}" "${BENCH_ENGINE_DIR:?}" "${BENCH_XWATCH:?}" "${BENCH_IDLE_S:=10}" "${BENCH_PORT:=47831}"
: "${BENCH_HIDDEN_WAIT_S:=1}" "${BENCH_HIDDEN_S:=$BENCH_IDLE_S}" "${BENCH_SOAK:=0}" "${BENCH_LOGO:=}"
: "${BENCH_HIDDEN_MEMORY_S:=0}" "${BENCH_SETTLE_AT_S:=20}" "${BENCH_SETTLED_S:=0}" "${BENCH_HIDDEN_LATER_S:=0}"
tools=$(dirname "$BENCH_XWATCH")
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

arm_soak() { # arm_soak LOADS
    { exec 3<>"/dev/tcp/127.0.0.1/$BENCH_PORT"; } 2>/dev/null || return 1
    printf 'POST /api/soak?loads=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' "$1" >&3
    local line
    IFS= read -r -t 2 line <&3 || true
    exec 3<&- 3>&-
    [[ "$line" == "HTTP/1.1 204"* ]]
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

# "PSS anon+shmem-PSS" of one process: all of it, and what is anonymous or shared memory (heaps, the
# JavaScript heap, painted buffers), which does not include the libraries' pages.
pss_of() {
    awk '/^Pss:/ { p = $2 } /^Pss_(Anon|Shmem):/ { a += $2 } END { print p + 0, a + 0 }' \
        "/proc/$1/smaps_rollup" 2>/dev/null || echo 0 0
}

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

# PSS of the program's processes, summed: "total anon+shmem" in kB; the breakdown by process goes to
# OUT_DIR/memory-<label>.txt, and by process kind and library class to OUT_DIR/memory-<label>-classes.txt
# ("kind class kB" lines).
measure_pss() {
    local label=$1 total=0 anon_total=0 pid kb anon
    : >"$out/memory-$label.txt"
    : >"$out/memory-$label-smaps.txt"
    for pid in $(program_pids); do
        read -r kb anon <<<"$(pss_of "$pid")"
        kb=${kb:-0}
        anon=${anon:-0}
        total=$((total + kb))
        anon_total=$((anon_total + anon))
        printf '%8d kB  %8d kB anon+shmem  %6d  %s\n' "$kb" "$anon" "$pid" "$(comm_of "$pid")" >>"$out/memory-$label.txt"
        { echo "kind $(kind_of "$pid")"; cat "/proc/$pid/smaps" 2>/dev/null; } >>"$out/memory-$label-smaps.txt"
    done
    awk -v exe="$(readlink -f "$BENCH_APP")" -f "$here/memory-classes.awk" "$out/memory-$label-smaps.txt" \
        >"$out/memory-$label-classes.txt"
    rm -f "$out/memory-$label-smaps.txt"
    echo "$total $anon_total"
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
# counts as a new thread. Prints "cpu_ms wakeups_per_second ui_wakeups_per_second", the last for the
# program's first process alone (ours' UI process); the breakdown by process goes to
# OUT_DIR/cpu-<label>.txt, by thread to OUT_DIR/threads-<label>.txt ("kind thread cpu_ms switches"
# lines, threads of one name in one kind of process summed) and by kind of process to
# OUT_DIR/processes-<label>.txt ("kind cpu_ms switches").
measure_cpu() {
    local seconds=$1 label=$2
    cpu_snapshot >"$out/cpu-$label-before.txt"
    sleep "$seconds"
    cpu_snapshot >"$out/cpu-$label-after.txt"
    awk -v out="$out/cpu-$label.txt" -v threads="$out/threads-$label.txt" -v kinds="$out/processes-$label.txt" \
        -v seconds="$seconds" -v ui="$app_pid" '
        FILENAME ~ /before/ { ns[$2] = $3; sw[$2] = $4; next }
        {
            d = $3 - ($2 in ns ? ns[$2] : 0); w = $4 - ($2 in sw ? sw[$2] : 0)
            # A thread id that came back for a new thread counts from zero.
            if (d < 0 || w < 0) { d = $3; w = $4 }
            per[$1] += d; persw[$1] += w; name[$1] = $5; total += d; switches += w
            if ($1 == ui) uisw += w
            key = $5 " " $6; tcpu[key] += d; tsw[key] += w
            kcpu[$5] += d; ksw[$5] += w
        }
        END {
            for (p in per) printf "%10.1f ms  %8.2f wake-ups/s  %6d  %s\n", per[p] / 1e6, persw[p] / seconds, p, name[p] > out
            for (k in tcpu) printf "%s %.2f %d\n", k, tcpu[k] / 1e6, tsw[k] > threads
            for (k in kcpu) printf "%s %.2f %d\n", k, kcpu[k] / 1e6, ksw[k] > kinds
            printf "%.1f %.2f %.2f", total / 1e6, switches / seconds, uisw / seconds
        }' "$out/cpu-$label-before.txt" "$out/cpu-$label-after.txt"
    rm -f "$out/cpu-$label-before.txt" "$out/cpu-$label-after.txt"
}

# measure_cpu over $1 seconds for the window $2, noted as cpu_$3_ms (per 10 s, whatever the window's
# length, so that it reads beside the shown window's 10 s), wakeups_$3 and ui_wakeups_$3.
note_window() {
    local seconds=$1 label=$2 key=$3 cpu wakeups ui_wakeups
    read -r cpu wakeups ui_wakeups <<<"$(measure_cpu "$seconds" "$label")"
    note "cpu_${key}_ms" "$(awk -v c="$cpu" -v s="$seconds" 'BEGIN { printf "%.1f", c * 10 / s }')"
    note "wakeups_$key" "$wakeups"
    note "ui_wakeups_$key" "$ui_wakeups"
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

# Another program on this machine (a test, the last start's engine on its way out) may hold the port
# for a moment.
free() { ! healthy; }
wait_for 30 free || fail "something already answers on port $BENCH_PORT"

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
floor)
    cmd=("$tools/floor-webkit" "$url")
    ;;
floor-gtk)
    cmd=("$tools/floor-gtk" "$BENCH_LOGO")
    ;;
*)
    fail "unknown program $program"
    ;;
esac

# The soak's page behaviour is on for every program, so that all show the same page.
export SAMPLE_ENGINE_SOAK=1
# Hidden long, soaked and shown again: ours and its floor, which the targets compare.
long=0
[ "$program" = ours ] || [ "$program" = floor ] && long=1
if [ "$program" != ours ] && [ "$program" != floor-gtk ]; then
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

if [ "$program" = floor-gtk ]; then
    # No page: idle from 1 s after its first frame, and nothing more than that.
    sleep 1
    read -r cpu wakeups ui_wakeups <<<"$(measure_cpu "$BENCH_IDLE_S" shown)"
    note cpu_shown_ms "$cpu"
    note wakeups_shown "$wakeups"
    note ui_wakeups_shown "$ui_wakeups"
    read -r kb anon <<<"$(measure_pss shown)"
    note pss_kb "$kb"
    note pss_anon_kb "$anon"
    exit 0
fi
wait_for 60 grep -q '"name":"page:loaded"' "$events" || fail "the engine page did not load within 60 s"
loaded_at=$(now_ms)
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
read -r cpu wakeups ui_wakeups <<<"$(measure_cpu "$BENCH_IDLE_S" shown)"
note cpu_shown_ms "$cpu"
note wakeups_shown "$wakeups"
note ui_wakeups_shown "$ui_wakeups"
read -r kb anon <<<"$(measure_pss shown)"
note pss_kb "$kb"
note pss_anon_kb "$anon"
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

# Shown and settled (ours and the floor): what wakes a program when nothing happens. The window above,
# from 1 s after the load, still holds the work WebKit does after a load; this one starts
# BENCH_SETTLE_AT_S after it.
if [ "$long" = 1 ] && [ "$BENCH_SETTLED_S" -gt 0 ]; then
    wait_ms=$((loaded_at + BENCH_SETTLE_AT_S * 1000 - $(now_ms)))
    [ "$wait_ms" -gt 0 ] && sleep "$(awk -v m="$wait_ms" 'BEGIN { printf "%.3f", m / 1000 }')"
    note_window "$BENCH_SETTLED_S" settled settled
fi

# Hidden: ours gets the close request a window manager sends (it hides to the tray instead of closing);
# the floor hides its window itself (gtk_widget_hide) on a signal; the peers would quit on a close
# request, so their window is unmapped instead. Ours and the floor are hidden for longer: what WebKit
# frees after a page goes hidden comes in its own time.
case $program in
ours) "$BENCH_XWATCH" close "$window" ;;
floor) kill -USR1 "$app_pid" ;;
*) xdotool windowunmap "$window" 2>/dev/null ;;
esac
hidden_wait=1
hidden_s=$BENCH_IDLE_S
if [ "$long" = 1 ]; then
    hidden_wait=$BENCH_HIDDEN_WAIT_S
    hidden_s=$BENCH_HIDDEN_S
fi
sleep "$hidden_wait"
note_window "$hidden_s" hidden hidden
note hidden_s "$((hidden_wait + hidden_s))"
read -r kb anon <<<"$(measure_pss hidden)"
note pss_hidden_kb "$kb"
note pss_anon_hidden_kb "$anon"
if [ "$long" = 1 ] && [ "$BENCH_HIDDEN_MEMORY_S" -gt $((hidden_wait + hidden_s)) ]; then
    sleep $((BENCH_HIDDEN_MEMORY_S - hidden_wait - hidden_s))
    read -r kb anon <<<"$(measure_pss hidden-late)"
    note pss_hidden_late_kb "$kb"
    note pss_anon_hidden_late_kb "$anon"
    # And the CPU and wake-ups from then on: a window that has been in the tray for five minutes.
    if [ "$BENCH_HIDDEN_LATER_S" -gt 0 ]; then
        note_window "$BENCH_HIDDEN_LATER_S" hidden-later hidden_later
    fi
fi

if [ "$long" = 1 ]; then
    # Armed while hidden: the page starts the soak a few seconds after it becomes visible again.
    if [ "$BENCH_SOAK" -gt 0 ]; then
        arm_soak "$BENCH_SOAK" || fail "the engine would not arm the soak"
    fi
    # Shown again: ours by the tray's activation over D-Bus (its status notifier item), the floor by a
    # show request; from the request to the first painted frame.
    if [ "$program" = ours ]; then
        "$BENCH_XWATCH" show "$out" "$window" dbus "org.kde.StatusNotifierItem-$app_pid-1" /StatusNotifierItem \
            org.kde.StatusNotifierItem Activate >"$out/show.txt" 2>>"$out/program.log"
    else
        "$BENCH_XWATCH" show "$out" "$window" signal "$app_pid" "$(kill -l USR2)" >"$out/show.txt" 2>>"$out/program.log"
    fi
    if grep -q '^paint ' "$out/show.txt"; then
        note show_map_ms "$(awk '/^map /{print $2}' "$out/show.txt")"
        note show_paint_ms "$(awk '/^paint /{print $2}' "$out/show.txt")"
    else
        echo "measure-one: the window did not come back with content" >&2
    fi
    if [ "$BENCH_SOAK" -gt 0 ]; then
        sleep 2
        read -r kb anon <<<"$(measure_pss before-soak)"
        note pss_before_soak_kb "$kb"
        note pss_anon_before_soak_kb "$anon"
        soak_start=$(now_ms)
        wait_for 600 grep -q '"name":"soak:done"' "$events" || fail "the soak did not end within 600 s"
        note soak_s "$(awk -v a="$soak_start" -v b="$(now_ms)" 'BEGIN { printf "%.1f", (b - a) / 1000 }')"
        note soak_loads "$(($(grep -c '"name":"page:loaded"' "$events") - 1))"
        sleep 10
        read -r kb2 anon2 <<<"$(measure_pss after-soak)"
        note pss_after_soak_kb "$kb2"
        note soak_growth_kb "$((kb2 - kb))"
        note soak_growth_anon_kb "$((anon2 - anon))"
    fi
fi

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
