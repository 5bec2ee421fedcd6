#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for the given number of seconds (default 60), several at once.
#   ./scripts/fuzz.sh [seconds]
# Every run starts from a corpus that the target's seed writer generates afresh. The script fails
# when any target crashes, leaks, runs out of time on one input or out of memory; the input that
# did it is kept in build-fuzz/fuzz-runs/<target>/artifacts/, the whole output in
# build-fuzz/fuzz-runs/<target>/fuzz.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds]   (a positive number of seconds per target, default 60)" >&2
    exit 2
fi

# Limits for one input: a slower one is a hang, a larger one a runaway allocation.
input_timeout_seconds=30
rss_limit_mb=2048

"$root/scripts/setup.sh"

build_dir="$root/build-fuzz"
runs_dir="$build_dir/fuzz-runs"
jobs="$(nproc)"

build_start=$(date +%s)
CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" \
    -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --parallel "$jobs"
build_seconds=$(($(date +%s) - build_start))
echo "Fuzz build took ${build_seconds} s."

mapfile -t targets < "$build_dir/fuzz-targets.txt"
if [ ${#targets[@]} -eq 0 ]; then
    echo "No fuzz targets are registered in $build_dir/fuzz-targets.txt." >&2
    exit 1
fi

fuzz_binary() {
    find "$build_dir" -type f -name "$1" -perm -u+x -print -quit
}

# Runs one target in its own folder; its exit status lands in status.
run_target() {
    local name="$1"
    local run_dir="$runs_dir/$name"
    local fuzzer seeds
    fuzzer="$(fuzz_binary "fuzz_$name")"
    seeds="$(fuzz_binary "seeds_$name")"
    rm -rf "$run_dir"
    mkdir -p "$run_dir/corpus" "$run_dir/artifacts" "$run_dir/work"
    if [ -z "$fuzzer" ] || [ -z "$seeds" ]; then
        echo "fuzz_$name or seeds_$name was not built" > "$run_dir/fuzz.log"
        echo 1 > "$run_dir/status"
        return
    fi
    if ! "$seeds" "$run_dir/corpus" > "$run_dir/seeds.log" 2>&1; then
        cat "$run_dir/seeds.log" > "$run_dir/fuzz.log"
        echo "seeds_$name failed" >> "$run_dir/fuzz.log"
        echo 1 > "$run_dir/status"
        return
    fi
    # A target may add suppressions of its own, for leaks inside Qt that only it reaches.
    cat "$root/tests/lsan.supp" > "$run_dir/lsan.supp"
    if [ -f "$root/tests/fuzz/$name.supp" ]; then
        cat "$root/tests/fuzz/$name.supp" >> "$run_dir/lsan.supp"
    fi
    local status=0
    # The working folder is the target's own, so that nothing it creates lands elsewhere.
    (
        cd "$run_dir/work"
        ASAN_OPTIONS="detect_leaks=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        LSAN_OPTIONS="suppressions=$run_dir/lsan.supp:print_suppressions=0" \
        QT_QPA_PLATFORM=offscreen \
            "$fuzzer" -max_total_time="$seconds" -timeout="$input_timeout_seconds" \
            -rss_limit_mb="$rss_limit_mb" -detect_leaks=1 -print_final_stats=1 \
            -artifact_prefix="$run_dir/artifacts/" "$run_dir/corpus"
    ) > "$run_dir/fuzz.log" 2>&1 || status=$?
    echo "$status" > "$run_dir/status"
}

echo "Fuzzing ${#targets[@]} targets for ${seconds} s each: ${targets[*]}"
running=0
for name in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$name" &
    running=$((running + 1))
done
wait

executions_of() {
    local log="$1" count
    count="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)"
    if [ -z "$count" ]; then
        count="$(grep -oE '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)"
    fi
    echo "${count:-?}"
}

failed=0
summary=()
for name in "${targets[@]}"; do
    run_dir="$runs_dir/$name"
    log="$run_dir/fuzz.log"
    status="$(cat "$run_dir/status" 2>/dev/null || echo 1)"
    problems=()
    [ "$status" = 0 ] || problems+=("exit status $status")
    artifacts="$(find "$run_dir/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' \
        -o -name 'timeout-*' -o -name 'oom-*' \) 2>/dev/null | wc -l)"
    [ "$artifacts" -eq 0 ] || problems+=("$artifacts artifacts")
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
        problems+=("sanitizer report")
    fi
    executions="$(executions_of "$log")"
    per_second="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)"
    per_second="${per_second:-?}"
    corpus_size="$(find "$run_dir/corpus" -type f | wc -l)"
    if [ ${#problems[@]} -eq 0 ]; then
        result="ok"
    else
        result="FAILED (${problems[*]})"
        failed=1
        echo
        echo "=== fuzz_$name failed; the end of $log:"
        tail -n 60 "$log"
    fi
    summary+=("$(printf '%-24s %14s %10s %8s  %s' "$name" "$executions" "$per_second" \
        "$corpus_size" "$result")")
done

echo
echo "Fuzz run: ${seconds} s per target, build ${build_seconds} s; logs in $runs_dir/<target>/"
printf '%-24s %14s %10s %8s  %s\n' "target" "executions" "per s" "corpus" "result"
printf '%s\n' "${summary[@]}"
exit "$failed"
