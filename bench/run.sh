#!/usr/bin/env bash
# Builds the benchmarks in Release (the product build's optimisation) in
# build/bench, runs them, and ends with one line per figure:
#   NAME: VALUE (goal GOAL)
# Each figure is a count, or a ratio of two timings taken in the same run, so
# it holds on a busy machine. Instruction counts come from callgrind, which
# counts the same on every run. The frame tail times the real DLL under Wine
# with a real Direct3D 11 device (bench/frame-tail); the companion fuzzer's
# executions per second are the one absolute rate. Exits non-zero when a
# figure misses its goal.
#
# Extra arguments go to the benchmark program (for example
# --benchmark_filter=Picture to run fewer timings).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/lib.sh

ensurePackages cmake make g++ libopenxr-dev libbenchmark-dev valgrind \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine xvfb xauth libgl1 libgl1-mesa-dri \
    clang libclang-rt-14-dev

build="$root/build/bench"
echo "== Building the benchmarks (Release) in build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMSELL_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target tamsell_bench -j"$(buildJobs)" >/dev/null
bench="$build/bench/tamsell_bench"
work="$build/results"
mkdir -p "$work"

echo "== Timings"
"$bench" --benchmark_color=false "$@" | tee "$work/timings.txt"

# countInstructions NAME WHAT COUNT TOGGLE...: runs `tamsell_bench callgrind
# WHAT COUNT` under callgrind, collecting only inside the functions named by
# the toggles (a toggle switches collection at a function's entry and exit,
# so a toggle nested inside the first one leaves that function out), and
# prints the instructions per operation.
countInstructions() {
    local name="$1" what="$2" count="$3"
    shift 3
    local toggles=() function out="$work/callgrind.$name"
    for function in "$@"; do
        toggles+=("--toggle-collect=$function")
    done
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no "${toggles[@]}" \
        "$bench" callgrind "$what" "$count" 2>"$work/valgrind.$name.txt" >/dev/null ||
        { echo "FAIL: callgrind run $name" >&2; cat "$work/valgrind.$name.txt" >&2; return 1; }
    awk -v count="$count" '/^summary:/ { printf "%d\n", ($2 / count) + 0.5; found = 1 } END { exit !found }' "$out"
}

echo "== Instruction counts (callgrind)"
# The layer's frame with the runtime's work left out: what remains is the
# layer's own code, the C library's mutex, and the simulated Windows calls
# (2 GetAsyncKeyState per frame) of the host backend.
frameToggles=('hookEndFrame(*' 'benchruntime::*')
steady=$(countInstructions world world 500 "${frameToggles[@]}")
car=$(countInstructions car car 500 "${frameToggles[@]}")
# The same frames without the simulated Windows calls.
steadyOwn=$(countInstructions world-own world 500 "${frameToggles[@]}" 'platform::*')
carOwn=$(countInstructions car-own car 500 "${frameToggles[@]}" 'platform::*')
head=$(countInstructions head head 1000 'readHeadPosition(TelemetryLink const&)')
# Eight shown panels against one; seven absent apps (the steady frame above)
# against seven present apps that publish nothing.
panels8=$(countInstructions panels8 panels8 500 "${frameToggles[@]}")
idle7=$(countInstructions idle7 idle7 500 "${frameToggles[@]}")
# Panel 1 fading in and out as the head turns, through the colour scale.
fade=$(countInstructions fade fade 500 "${frameToggles[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "eight panels: $panels8 instructions; seven idle apps: $idle7; a fading panel: $fade"
echo "steady frame: $steady instructions ($steadyOwn without the host backend's key reads)"
echo "car frame: $car instructions ($carOwn without the host backend's key reads)"

echo "== Frame tail: the real DLL under Wine with Direct3D 11 (Release mingw build in build/bench-mingw)"
# The layer's own share of each xrEndFrame on the product build, with the
# baselines in the same run; every ratio below is of p50s from this run.
mingw="$root/build/bench-mingw"
cmake -S "$root" -B "$mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$mingw" --target Tamsell_Overlay tamsell_frame_tail -j"$(buildJobs)" >/dev/null
bash "$root/bench/frame-tail/run.sh" "$mingw" | tee "$work/frame-tail.txt"
# The fade once more on a runtime that lists the colour scale extension,
# which the layer can enable only at instance creation: a run of its own.
bash "$root/bench/frame-tail/run.sh" "$mingw" --fade-only --colour-scale | tee "$work/frame-tail-colour-scale.txt"

echo "== Companion fuzzer: executions in 30 s from the checked-in seeds"
fuzzBuild="$root/build/bench-fuzz"
rm -rf "$fuzzBuild/corpus/companion"
FUZZ_BUILD_DIR="$fuzzBuild" FUZZ_TARGETS=companion bash "$root/fuzz/run.sh" 30 | tee "$work/fuzz.txt"
fuzzExecs=$(sed -n 's/^companion: \([0-9]*\) execs, 0 crashes$/\1/p' "$work/fuzz.txt")
fuzzRate=missing
[ -n "$fuzzExecs" ] && fuzzRate=$((fuzzExecs / 30))

figures="$work/figures.txt"
# figure NAME: the program's line for NAME.
figure() {
    grep -E "^$1: " "$work/timings.txt" || echo "$1: missing (goal measured)"
}
{
    echo "steady_frame_instructions: $steady (goal <= 1500)"
    figure steady_frame_allocations
    echo "car_frame_instructions: $car (goal <= 2500)"
    figure picture_copy_vs_memcpy
    figure picture_copy_swapped_vs_memcpy
    figure picture_copy_transparent_vs_memcpy
    figure faded_pixels_vs_memcpy
    figure picture_copy_rows_vs_memcpy
    figure test_pattern_vs_fill
    figure uploads_per_change
    figure uploads_steady
    echo "head_read_instructions: $head (goal <= 150)"
    echo "steady_8_panels_vs_1_panel_instructions: $(ratio "$panels8" "$steady") (goal <= 2.5)"
    echo "absent_7_vs_none_steady_instructions: $(ratio "$steady" "$idle7") (goal <= 1.1)"
    figure steady_frame_log_writes
    for name in log_line_extra_vs_copy_upload change_frame_vs_copy_upload change_1024_vs_800 \
        change_4_panels_vs_copy_upload save_vs_steady_p50 save_vs_steady_p99 shrink_vs_change \
        shrink_frames_without_panel recreate_vs_steady_p99 recreate_frames_without_panel uploads_per_fade; do
        grep -E "^$name: " "$work/frame-tail.txt" || echo "$name: missing (goal measured)"
    done
    for name in fade_frame_vs_steady uploads_per_fade_colour_scale; do
        grep -E "^$name: " "$work/frame-tail-colour-scale.txt" || echo "$name: missing (goal measured)"
    done
    echo "fade_frame_vs_steady_instructions: $(ratio "$fade" "$steady") (goal <= 2.0)"
    echo "fuzz_companion_execs_per_s: $fuzzRate (goal >= 2000)"
} >"$figures"

echo
echo "== Frame tail, without a goal (a shared machine's tail is noise as much as code)"
sed -n 's/^frame_tail \([a-z0-9_]*\): p50 \([0-9.]*\) p99 \([0-9.]*\) max \([0-9.]*\) us.*/\1_p99_us: \3 (p50 \2, max \4)/p' \
    "$work/frame-tail.txt"
sed -n 's/^frame_tail \(fade_colour_scale\): p50 \([0-9.]*\) p99 \([0-9.]*\) max \([0-9.]*\) us.*/\1_p99_us: \3 (p50 \2, max \4)/p' \
    "$work/frame-tail-colour-scale.txt"
grep -E '^(recreate_vs_steady_p50|change_vs_steady_p99|chord_vs_steady_p50|chord_vs_steady_p99|save_vs_chord_p50|save_vs_chord_p99|fade_upload_vs_steady): ' \
    "$work/frame-tail.txt" || true

echo
echo "== Figures"
# A goal is "<= BOUND", ">= BOUND" or an exact value; anything unreadable is
# a miss, and so is a ratio of a kind that got no frame ("no samples").
awk '
    {
        print
        value = $2
        goal = $0
        sub(/.*\(goal /, "", goal)
        sub(/\)$/, "", goal)
        if (goal ~ /^<= /) {
            bound = substr(goal, 4)
            ok = value ~ /^[0-9.]+$/ && value + 0 <= bound + 0
        } else if (goal ~ /^>= /) {
            bound = substr(goal, 4)
            ok = value ~ /^[0-9.]+$/ && value + 0 >= bound + 0
        } else {
            ok = value == goal
        }
        if (!ok) {
            missed = missed " " substr($1, 1, length($1) - 1)
        }
    }
    END {
        if (NR != 30) {
            print "FAIL: expected 30 figures, got " NR
            exit 1
        }
        if (missed != "") {
            print "FAIL: goal missed:" missed
            exit 1
        }
    }' "$figures"
