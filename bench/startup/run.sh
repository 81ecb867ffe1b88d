#!/usr/bin/env bash
# Startup and memory benchmark of Quorvane Desktop against Chromium (--app) and surf (WebKitGTK), all
# three showing the sample engine's page, and against two floors: the least WebKitGTK program showing
# the same page (floor) and a bare GTK window drawing the boot frame (floor-gtk). Cold starts under
# Xvfb, interleaved, each in a throw-away session; prints medians, min-max and the ratios of ours to
# each. See README.md beside this file.
#
#   bench/startup/run.sh [--rounds N] [--idle SECONDS] [--hidden-wait S] [--hidden S] [--hidden-memory S]
#                        [--hidden-later S] [--settle-at S] [--settled S] [--soak N]
#                        [--ours LABEL=EXECUTABLE]... [--no-peers] [--no-floors]
#                        [--port N] [--portal-running] [--out DIR] [--no-build] [--no-install]
#   bench/startup/run.sh --summarize DIR
#
#   --rounds N        measured rounds (default 5), after one warm-up round that is not counted
#   --idle SECONDS    length of each idle CPU window (default 10)
#   --hidden-wait S   ours and the floor: seconds hidden before the hidden window is measured (60)
#   --hidden S        ours and the floor: length of the hidden window (120)
#   --hidden-memory S ours and the floor: their memory is measured again S seconds after the hide
#                     (300), when that is after the hidden window
#   --hidden-later S  ours and the floor: CPU and wake-ups over S seconds from then on (120; 0 for none)
#   --settle-at S     ours and the floor: the settled window, shown, starts S seconds after the load (20)
#   --settled S       ours and the floor: length of the settled window (30; 0 for none)
#   --soak N          ours and the floor: engine-page loads of the soak, after they are shown again
#                     (300; 0 for none)
#   --ours L=EXE      a build of ours to measure under the label L (repeatable; default
#                     ours=<repo>/build-bench/app/quorvane-desktop, built by this script); several
#                     builds side by side make an A/B comparison of settings
#   --no-peers        no Chromium or surf
#   --no-floors       no floor programs
#   --port N          the engine's port (default 47831, the shell's own; another port keeps clear of
#                     an engine some other program runs there)
#   --portal-running  start xdg-desktop-portal in each session before the program, as a desktop
#                     session does at login (by default the session bus starts with nothing on it)
#   --out DIR         where each run's records go (default: a new folder under /tmp)
#   --summarize DIR   print the table again from the records of an earlier run
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build-bench"

summarize() { # summarize DIR: the table and the targets, from the records in DIR
    local dir=$1 result program
    [ -f "$dir/setup" ] || { echo "$dir holds no records of run.sh" >&2; return 2; }
    # shellcheck disable=SC1091
    . "$dir/setup"
    # One line per figure: program metric value.
    for result in "$dir"/round-*/*/result.txt; do
        [ -s "$result" ] || continue
        grep -q '^error ' "$result" && continue
        program=$(basename "$(dirname "$result")")
        awk -v p="$program" '$1 != "program" { print p, $1, $2 }' "$result"
    done | sort -k1,1 -k2,2 -k3,3g >"$dir/figures.txt"
    awk -v labels="$setup_labels" -v peers="$setup_peers" -v idle="$setup_idle" -v floors="${setup_floors:-}" '
    { v[$1, $2, ++n[$1, $2]] = $3 }
    function median(p, m,   k) {
        k = n[p, m]
        if (!k) return ""
        return k % 2 ? v[p, m, (k + 1) / 2] : (v[p, m, k / 2] + v[p, m, k / 2 + 1]) / 2
    }
    function cell(p, m, scale,   k, med, f) {
        k = n[p, m]
        if (!k) return sprintf("%-21s", "-")
        med = median(p, m)
        f = med / scale < 10 && med != int(med) ? "%.1f (%.1f-%.1f)" : "%.0f (%.0f-%.0f)"
        return sprintf("%-21s", sprintf(f, med / scale, v[p, m, 1] / scale, v[p, m, k] / scale))
    }
    function ratio(a, b, m,   x, y) {
        x = median(a, m); y = median(b, m)
        if (x == "" || y == "" || y == 0) return "-"
        return sprintf("%.2f", x / y)
    }
    function check(o, what, r, limit) {
        if (r == "-") printf "  %-12s %-32s -\n", o, what
        else printf "  %-12s %-32s %s (%s)\n", o, what, r + 0 <= limit ? "met" : "MISSED", r
    }
    END {
        np = split(labels " " floors " " peers, programs, " ")
        nl = split(labels, ours, " ")
        nq = split(floors " " peers, others, " ")
        # Ratio columns: each build of ours to each peer, then each further build to the first one.
        nr = 0
        for (i = 1; i <= nl; i++) for (j = 1; j <= nq; j++) { ra[++nr] = ours[i]; rb[nr] = others[j] }
        for (i = 2; i <= nl; i++) { ra[++nr] = ours[i]; rb[nr] = ours[1] }
        nm = split("map_ms paint_ms engine_ms loaded_ms second_ms show_map_ms show_paint_ms pss_kb pss_anon_kb footprint_kb pss_hidden_kb pss_anon_hidden_kb pss_hidden_late_kb pss_anon_hidden_late_kb soak_loads soak_s soak_growth_kb soak_growth_anon_kb cpu_shown_ms cpu_settled_ms cpu_hidden_ms cpu_hidden_later_ms wakeups_shown wakeups_settled wakeups_hidden wakeups_hidden_later ui_wakeups_shown ui_wakeups_settled ui_wakeups_hidden ui_wakeups_hidden_later hidden_s processes foreign_processes", metrics, " ")
        split("1 1 1 1 1 1 1 1024 1024 1024 1024 1024 1024 1024 1 1 1024 1024 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", scales, " ")
        names["map_ms"] = "window mapped, ms"
        names["paint_ms"] = "first paint, ms"
        names["engine_ms"] = "engine answers, ms"
        names["loaded_ms"] = "engine page loaded, ms"
        names["second_ms"] = "second start, ms"
        names["pss_kb"] = "PSS idle, MiB"
        names["footprint_kb"] = "pages in use, MiB"
        names["pss_hidden_kb"] = "PSS hidden, MiB"
        names["pss_anon_kb"] = "anon+shmem PSS, MiB"
        names["pss_anon_hidden_kb"] = "anon+shmem hidden, MiB"
        names["pss_hidden_late_kb"] = "PSS hidden later, MiB"
        names["pss_anon_hidden_late_kb"] = "anon+shmem hidden later"
        names["show_map_ms"] = "show: mapped, ms"
        names["show_paint_ms"] = "show: first frame, ms"
        names["soak_loads"] = "soak: page loads"
        names["soak_s"] = "soak: seconds"
        names["soak_growth_kb"] = "soak: PSS growth, MiB"
        names["soak_growth_anon_kb"] = "soak: anon+shmem gr., MiB"
        names["ui_wakeups_shown"] = "UI proc. wake-ups/s shown"
        names["ui_wakeups_hidden"] = "UI proc. wake-ups/s hid."
        names["hidden_s"] = "hidden until measured, s"
        names["cpu_shown_ms"] = "CPU " idle " s shown, ms"
        names["cpu_hidden_ms"] = "CPU hidden, ms per 10 s"
        names["cpu_settled_ms"] = "CPU settled, ms per 10 s"
        names["cpu_hidden_later_ms"] = "CPU hid. later, ms/10 s"
        names["wakeups_settled"] = "wake-ups/s settled"
        names["wakeups_hidden_later"] = "wake-ups/s hidden later"
        names["ui_wakeups_settled"] = "UI proc. wake-ups/s sett."
        names["ui_wakeups_hidden_later"] = "UI proc. wake-ups/s h.l."
        names["wakeups_shown"] = "wake-ups/s shown"
        names["wakeups_hidden"] = "wake-ups/s hidden"
        names["processes"] = "processes"
        names["foreign_processes"] = "other browser processes"
        printf "\nMedian (min-max) over the rounds\n%-27s", ""
        for (i = 1; i <= np; i++) printf "%-21s", programs[i] " (" n[programs[i], "paint_ms"] + 0 " runs)"
        for (r = 1; r <= nr; r++) printf "%-17s", ra[r] "/" rb[r]
        printf "\n"
        for (m = 1; m <= nm; m++) {
            printf "%-27s", names[metrics[m]]
            for (i = 1; i <= np; i++) printf "%s", cell(programs[i], metrics[m], scales[m])
            for (r = 1; r <= nr; r++) printf "%-17s", ratio(ra[r], rb[r], metrics[m])
            printf "\n"
        }
        if (nq == 0) exit
        printf "\nTargets (ratios of medians)\n"
        for (i = 1; i <= nl; i++) {
            o = ours[i]
            if (floors != "") {
                check(o, "hidden anon+shmem <= 0.8 x floor", ratio(o, "floor", "pss_anon_hidden_late_kb"), 0.8)
                check(o, "hidden CPU <= floor", ratio(o, "floor", "cpu_hidden_ms"), 1)
                check(o, "hidden later CPU <= floor", ratio(o, "floor", "cpu_hidden_later_ms"), 1)
                split("ui_wakeups_hidden ui_wakeups_hidden_later", uw, " ")
                split("hidden", uwn, " "); uwn[2] = "hidden later"
                for (u = 1; u <= 2; u++) {
                    m = median(o, uw[u]); what = "UI wake-ups/s " uwn[u] " <= 0.2"
                    if (m == "") printf "  %-12s %-32s -\n", o, what
                    else printf "  %-12s %-32s %s (%.2f)\n", o, what, m <= 0.2 ? "met" : "MISSED", m
                }
                check(o, "soak growth <= 0.5 x floor", ratio(o, "floor", "soak_growth_anon_kb"), 0.5)
                check(o, "shown CPU <= 1.05 x floor", ratio(o, "floor", "cpu_shown_ms"), 1.05)
                check(o, "shown wake-ups <= floor", ratio(o, "floor", "wakeups_shown"), 1)
                check(o, "shown UI wake-ups <= floor", ratio(o, "floor", "ui_wakeups_shown"), 1)
                check(o, "settled CPU <= 1.05 x floor", ratio(o, "floor", "cpu_settled_ms"), 1.05)
                check(o, "settled wake-ups <= floor", ratio(o, "floor", "wakeups_settled"), 1)
                check(o, "settled UI wake-ups <= floor", ratio(o, "floor", "ui_wakeups_settled"), 1)
                check(o, "mapped <= 1.5 x floor-gtk", ratio(o, "floor-gtk", "map_ms"), 1.5)
                check(o, "first frame <= 1.5 x floor-gtk", ratio(o, "floor-gtk", "paint_ms"), 1.5)
                check(o, "show latency <= 1.1 x floor", ratio(o, "floor", "show_paint_ms"), 1.1)
            }
            if (peers == "") continue
            check(o, "window mapped <= 0.5 x surf", ratio(o, "surf", "map_ms"), 0.5)
            check(o, "first paint <= 0.35 x chromium", ratio(o, "chromium", "paint_ms"), 0.35)
            check(o, "first paint <= 0.5 x surf", ratio(o, "surf", "paint_ms"), 0.5)
            m = median(o, "second_ms")
            if (m == "") printf "  %-12s %-32s -\n", o, "second start <= 150 ms"
            else printf "  %-12s %-32s %s (%.0f ms)\n", o, "second start <= 150 ms", m <= 150 ? "met" : "MISSED", m
            check(o, "PSS <= 0.55 x chromium", ratio(o, "chromium", "pss_kb"), 0.55)
            check(o, "idle CPU shown <= surf", ratio(o, "surf", "cpu_shown_ms"), 1)
            check(o, "idle CPU hidden <= 0.5 x surf", ratio(o, "surf", "cpu_hidden_ms"), 0.5)
        }
    }' "$dir/figures.txt" >"$dir/summary.txt"
    breakdowns "$dir" >>"$dir/summary.txt"
    cat "$dir/summary.txt"
}

# The memory of each program by process and library class, and its idle wake-ups by thread: medians
# over the rounds (a round without a process or thread counts as 0).
breakdowns() {
    local dir=$1 file round program state
    {
    for file in "$dir"/round-*/*/memory-shown-classes.txt; do
        [ -s "$file" ] || continue
        round=$(basename "$(dirname "$(dirname "$file")")")
        program=$(basename "$(dirname "$file")")
        awk -v p="$program" -v r="$round" '{ print "mem", p, r, $1, $2, $3 }' "$file"
    done
    for file in "$dir"/round-*/*/processes-{shown,settled,hidden,hidden-later}.txt; do
        [ -s "$file" ] || continue
        round=$(basename "$(dirname "$(dirname "$file")")")
        program=$(basename "$(dirname "$file")")
        state=$(basename "$file" .txt)
        awk -v p="$program" -v r="$round" -v s="${state#processes-}" '{ print "thr", p, r, s, "(process)", $1, $2, $3 }' "$file"
    done
    for file in "$dir"/round-*/*/threads-{shown,settled,hidden,hidden-later}.txt; do
        [ -s "$file" ] || continue
        round=$(basename "$(dirname "$(dirname "$file")")")
        program=$(basename "$(dirname "$file")")
        state=$(basename "$file" .txt)
        awk -v p="$program" -v r="$round" -v s="${state#threads-}" '{ print "thr", p, r, s, $1, $2, $3, $4 }' "$file"
    done
    } | awk -v labels="$setup_labels ${setup_floors:-} $setup_peers" -v idle="$setup_idle" -v hidden="${setup_hidden:-$setup_idle}" \
        -v settled="${setup_settled:-0}" -v hidden_later="${setup_hidden_later:-0}" '
    function median(list, n,   a, k, i, j, t) {
        k = split(list, a, " ")
        for (; k < n; k++) a[k + 1] = 0
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    BEGIN { split("chromium surf floor-gtk", q, " "); for (i in q) peer[q[i]] = 1 }
    $1 == "mem" {
        rounds[$2, $3] = 1
        mem[$2, $4, $5] = mem[$2, $4, $5] " " $6; kinds[$2, $4] = 1
        tot[$2, $4, $3] += $6; all[$2, $5, $3] += $6; grand[$2, $3] += $6
        next
    }
    $1 == "thr" {
        trounds[$2, $4, $3] = 1
        k = $2 SUBSEP $4 SUBSEP $5 " " $6
        # Only ours and the floor are measured over the long hidden window.
        len = $4 == "hidden" && ($2 == "floor" || !($2 in peer)) ? hidden : idle
        if ($4 == "settled") len = settled
        if ($4 == "hidden-later") len = hidden_later
        if (len <= 0) next
        tcpu[k] = tcpu[k] " " $7 * 10 / len; tsw[k] = tsw[k] " " $8 / len; tkeys[k] = 1
    }
    END {
        nc = split("own-code WebKit GL fonts speech media ICU GTK/GLib C/C++ libraries data files", cls, " ")
        np = split(labels, programs, " ")
        for (i = 1; i <= np; i++) {
            p = programs[i]; n = 0
            for (key in rounds) { split(key, x, SUBSEP); if (x[1] == p) { n++; rl[n] = x[2] } }
            if (!n) continue
            printf "\nMemory of %s by process and class: PSS in MiB, idle with the window shown, median of %d rounds\n", p, n
            printf "%-22s", "process"
            for (c = 1; c <= nc; c++) printf "%10s", cls[c]
            printf "%10s\n", "total"
            nk = 0
            for (key in kinds) { split(key, x, SUBSEP); if (x[1] == p) kl[++nk] = x[2] }
            for (k = 1; k <= nk + 1; k++) {
                kind = k <= nk ? kl[k] : "all"
                printf "%-22s", kind
                for (c = 1; c <= nc; c++) {
                    if (kind == "all") { list = ""; for (r = 1; r <= n; r++) list = list " " all[p, cls[c], rl[r]] + 0 }
                    else list = mem[p, kind, cls[c]]
                    printf "%10.1f", median(list, n) / 1024
                }
                list = ""
                for (r = 1; r <= n; r++) list = list " " (kind == "all" ? grand[p, rl[r]] : tot[p, kind, rl[r]]) + 0
                printf "%10.1f\n", median(list, n) / 1024
            }
            split("shown settled hidden hidden-later", states, " ")
            for (s = 1; s <= 4; s++) {
                st = states[s]; n = 0
                for (key in trounds) { split(key, x, SUBSEP); if (x[1] == p && x[2] == st) n++ }
                if (!n) continue
                printf "\nWake-ups of %s by process and thread, window %s: context switches per second and CPU ms per 10 s, median of %d rounds (busiest 16; \"(process)\" rows are a kind of process in all)\n", p, st, n
                m = 0
                for (key in tkeys) {
                    split(key, x, SUBSEP)
                    if (x[1] != p || x[2] != st) continue
                    m++; tk[m] = key; tw[m] = median(tsw[key], n); tc[m] = median(tcpu[key], n)
                }
                for (a = 2; a <= m; a++) for (b = a; b > 1 && tw[b - 1] < tw[b]; b--) {
                    t = tk[b]; tk[b] = tk[b - 1]; tk[b - 1] = t
                    t = tw[b]; tw[b] = tw[b - 1]; tw[b - 1] = t
                    t = tc[b]; tc[b] = tc[b - 1]; tc[b - 1] = t
                }
                printf "%-40s%12s%10s\n", "process / thread", "wake-ups/s", "CPU ms"
                for (a = 1; a <= m && a <= 16; a++) {
                    split(tk[a], x, SUBSEP); split(x[3], y, " ")
                    printf "%-40s%12.1f%10.2f\n", y[1] " / " y[2], tw[a], tc[a]
                }
                delete tk; delete tw; delete tc
            }
            delete kl; delete rl
        }
    }'
}

rounds=5
idle=10
hidden_wait=60
hidden=120
hidden_memory=300
hidden_later=120
settle_at=20
settled=30
soak=300
ours=()
peers=(chromium surf)
floors=(floor floor-gtk)
out=""
do_build=1
do_install=1
while [ $# -gt 0 ]; do
    case $1 in
    --rounds | --idle | --hidden-wait | --hidden | --hidden-memory | --hidden-later | --settle-at | --settled | --soak | --ours | --out | --port | --summarize)
        [ $# -ge 2 ] || { echo "$1 needs a value (see --help)" >&2; exit 2; } ;;
    esac
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --hidden-wait) hidden_wait=$2; shift 2 ;;
    --hidden) hidden=$2; shift 2 ;;
    --hidden-memory) hidden_memory=$2; shift 2 ;;
    --hidden-later) hidden_later=$2; shift 2 ;;
    --settle-at) settle_at=$2; shift 2 ;;
    --settled) settled=$2; shift 2 ;;
    --soak) soak=$2; shift 2 ;;
    --no-floors) floors=(); shift ;;
    --ours) ours+=("$2"); shift 2 ;;
    --no-peers) peers=(); shift ;;
    --port) export BENCH_PORT=$2; shift 2 ;;
    --portal-running) export BENCH_PORTAL_RUNNING=1; shift ;;
    --out) out=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --no-install) do_install=0; shift ;;
    --summarize) summarize "$2"; exit $? ;;
    -h | --help) sed -n '2,35p' "$0"; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "--rounds needs a positive number" >&2; exit 2; }
[[ "$idle" =~ ^[1-9][0-9]*$ ]] || { echo "--idle needs a positive number of seconds" >&2; exit 2; }
[[ "$hidden_wait" =~ ^[0-9]+$ ]] && [[ "$hidden" =~ ^[1-9][0-9]*$ ]] && [[ "$soak" =~ ^[0-9]+$ ]] && [[ "$hidden_memory" =~ ^[0-9]+$ ]] &&
    [[ "$hidden_later" =~ ^[0-9]+$ ]] && [[ "$settle_at" =~ ^[0-9]+$ ]] && [[ "$settled" =~ ^[0-9]+$ ]] ||
    { echo "--hidden-wait, --hidden, --hidden-memory, --hidden-later, --settle-at, --settled and --soak need whole numbers (--hidden at least 1)" >&2; exit 2; }
[[ "${BENCH_PORT:-47831}" =~ ^[1-9][0-9]*$ ]] && [ "${BENCH_PORT:-47831}" -le 65535 ] ||
    { echo "--port needs a port number" >&2; exit 2; }

# The peers and the measuring tools, from Debian.
if [ "$do_install" = 1 ]; then
    wanted=(xvfb xauth dbus gnome-keyring xdotool libx11-dev libxext-dev gcc procps libglib2.0-bin pkg-config iproute2 util-linux)
    [ ${#floors[@]} -gt 0 ] && wanted+=(libgtk-3-dev libwebkit2gtk-4.1-dev)
    for peer in "${peers[@]}"; do wanted+=("$peer"); done
    missing=()
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
fi

if [ ${#ours[@]} -eq 0 ]; then
    if [ "$do_build" = 1 ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build" -j2 --target quorvane-desktop quorvane-bridge qv_sample_engine >/dev/null
    fi
    ours=("ours=$build/app/quorvane-desktop")
fi
labels=()
declare -A executable=()
for entry in "${ours[@]}"; do
    label=${entry%%=*}
    exe=${entry#*=}
    [[ "$label" =~ ^[A-Za-z0-9_-]+$ ]] && [ "$label" != "$entry" ] || { echo "--ours wants LABEL=EXECUTABLE" >&2; exit 2; }
    [[ " chromium surf floor floor-gtk " != *" $label "* ]] || { echo "the label $label is taken by a peer" >&2; exit 2; }
    [ -x "$exe" ] && [ -x "$(dirname "$exe")/engine/node" ] || { echo "$exe with engine/ beside it is missing" >&2; exit 2; }
    labels+=("$label")
    executable[$label]=$exe
done
# The peers are given the sample engine of the first build.
engine_dir="$(dirname "${executable[${labels[0]}]}")/engine"

out=${out:-$(mktemp -d /tmp/quorvane-bench-startup.XXXXXX)}
mkdir -p "$out"
gcc -O2 -Wall -o "$out/xwatch" "$here/xwatch.c" $(pkg-config --cflags --libs gio-2.0) -lX11 -lXext
if [ ${#floors[@]} -gt 0 ]; then
    gcc -O2 -Wall -o "$out/floor-webkit" "$here/floor-webkit.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
    gcc -O2 -Wall -o "$out/floor-gtk" "$here/floor-gtk.c" $(pkg-config --cflags --libs gtk+-3.0) -lm
fi

# Each start in a network namespace of its own, with only a loopback: the tests of this project, run
# on the same machine, listen on the shell's default port too, and an engine of theirs must not answer
# for ours. Not where namespaces cannot be made (not root): then the port must be left free.
isolate=()
if unshare --net true 2>/dev/null; then
    isolate=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
fi
programs=("${labels[@]}" "${floors[@]}" "${peers[@]}")
printf 'setup_labels="%s"\nsetup_peers="%s"\nsetup_floors="%s"\nsetup_idle=%s\nsetup_hidden=%s\nsetup_settled=%s\nsetup_hidden_later=%s\n' \
    "${labels[*]}" "${peers[*]}" "${floors[*]}" "$idle" "$hidden" "$settled" "$hidden_later" >"$out/setup"
one() { # one LABEL DIR IDLE_SECONDS HIDDEN_WAIT HIDDEN_SECONDS SOAK_LOADS HIDDEN_MEMORY HIDDEN_LATER SETTLED
    local label=$1 dir=$2 seconds=$3 app=""
    [[ " ${labels[*]} " == *" $label "* ]] && app=${executable[$label]}
    local kind=$label
    [ -n "$app" ] && kind=ours
    BENCH_APP=${app:-${executable[${labels[0]}]}} BENCH_ENGINE_DIR=$engine_dir BENCH_XWATCH=$out/xwatch \
        BENCH_IDLE_S=$seconds BENCH_HIDDEN_WAIT_S=$4 BENCH_HIDDEN_S=$5 BENCH_SOAK=$6 BENCH_HIDDEN_MEMORY_S=${7:-0} BENCH_LOGO=$root/ui/logo.png \
        BENCH_HIDDEN_LATER_S=${8:-0} BENCH_SETTLED_S=${9:-0} BENCH_SETTLE_AT_S=$settle_at \
        "${isolate[@]}" "$root/scripts/with-session.sh" "$here/measure-one.sh" "$kind" "$dir" \
        >"$dir.log" 2>&1 || echo "  $label: failed, see $dir.log" >&2
}

echo "Records in $out"
echo "Warm-up (not counted): ${programs[*]}"
mkdir -p "$out/warm-up"
for program in "${programs[@]}"; do
    one "$program" "$out/warm-up/$program" 1 0 1 2
done
# Each round starts with the next program in turn, so that whatever a place in the order costs (the tree
# of the program before still being torn down, what it left in the caches) is not charged to the same
# program every round.
for round in $(seq 1 "$rounds"); do
    echo "Round $round/$rounds"
    mkdir -p "$out/round-$round"
    first=$(((round - 1) % ${#programs[@]}))
    for program in "${programs[@]:first}" "${programs[@]:0:first}"; do
        one "$program" "$out/round-$round/$program" "$idle" "$hidden_wait" "$hidden" "$soak" "$hidden_memory" \
            "$hidden_later" "$settled"
    done
done

summarize "$out"
