#!/usr/bin/env bash
# Instructions (callgrind) and heap allocations (dhat) per remote slot call, on the server or on
# the client, as the difference of two runs of bench_percall (LOW and HIGH calls) divided by
# the difference of their counts. Counts of instructions are repeatable on a loaded machine.
# With MODE=signal each call is one whose answer comes with a forwarded remote signal.
#   [MODE=signal] bench/percall.sh BUILD_DIR server|client callgrind|dhat [LOW HIGH]
set -euo pipefail
build="$1"; side="$2"; tool="$3"; low="${4:-1000}"; high="${5:-6000}"
work="$(mktemp -d)"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT; echo "work: $work" >&2
server="$build/server/process/vorn-server"
objects="$build/samples/objects/libVornSampleObjects.so"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

total_of() { # file
    if [ "$tool" = callgrind ]; then
        awk '/^summary:/ {print $2}' "$1"
    else
        sed -n 's/.*Total: *[0-9,]* bytes in \([0-9,]*\) blocks.*/\1/p' "$1" | tr -d ,
    fi
}

run_once() { # calls -> prints the counter of the measured side
    local calls="$1" port; port="$(free_port)"
    printf '[Common]\nlogTo = %s/log\nlogLevel = Warning\nremoteObjectsLib = %s\n\n[Listener.bench]\naddress = 127.0.0.1\nport = %s\n' \
        "$work" "$objects" "$port" >"$work/conf"
    local out="$work/out.$calls" prefix=()
    if [ "$tool" = callgrind ]; then
        prefix=(valgrind -q --tool=callgrind --callgrind-out-file="$out")
    else
        prefix=(valgrind --tool=dhat --dhat-out-file=/dev/null --log-file="$out")
    fi
    local server_prefix=() client_prefix=()
    if [ "$side" = server ]; then server_prefix=("${prefix[@]}"); else client_prefix=("${prefix[@]}"); fi
    "${server_prefix[@]}" "$server" -n -f "$work/conf" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 600); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
    local mode=(); [ "${MODE:-}" = signal ] && mode=(--signal)
    "${client_prefix[@]}" "$build/bench/bench_percall" "$port" "$calls" "${mode[@]}" >/dev/null
    kill -TERM "$pid"; wait "$pid" || true
    total_of "$out"
}

a="$(run_once "$low")"; b="$(run_once "$high")"
python3 -c "print('$side $tool per ${MODE:-call}: %.1f  (%s at $low calls, %s at $high)' % (($b - $a) / ($high - $low), '$a', '$b'))"
