#!/usr/bin/env bash
# The Windows install scripts and the peer tools, run as a user runs them:
# install.cmd / uninstall.cmd through Wine's cmd and reg.exe in a fresh
# prefix, tamsell-publish / tamsell-telemetry as separate processes whose
# sections tamsell-inspect opens the way the layer does, and tamsell-doctor
# against registries prepared with reg.exe (doctor.sh).
#
#   tests/tools-wine/run.sh MINGW_BUILD_DIR [HOST_BUILD_DIR]
#
# With HOST_BUILD_DIR the tool checks also run against the host build of the
# tools (POSIX shared memory). Prints "N passed, M failed"; exits 1 on any
# failure.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 MINGW_BUILD_DIR [HOST_BUILD_DIR]" >&2
    exit 2
fi
. "$(dirname "$0")/../lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
# Mirroring a window needs an X server for Wine's windows.
if [ -z "${TAMSELL_TOOLS_UNDER_XVFB:-}" ] && [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec env TAMSELL_TOOLS_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@" </dev/null
fi

BUILD=$(cd "$1" && pwd) || exit 2
HOST_BUILD=""
if [ $# -ge 2 ]; then HOST_BUILD=$(cd "$2" && pwd) || exit 2; fi
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/lib/wine_prefix.sh"
. "$SRC/tests/lib/checks.sh"

makeWinePrefix tools-wine
TMP=$SCRATCH
# File names outside ASCII reach Windows programs as UTF-8 is decoded.
export LC_ALL=C.UTF-8
BACKGROUND=()
extraCleanup() {
    for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null; done
}

# expect NAME RC [TEXT...]: the last run exited with RC and printed every TEXT.
expect() {
    local name=$1 want=$2
    shift 2
    if [ "$RC" != "$want" ]; then
        fail "$name (exit code $RC, expected $want)"
        return
    fi
    for text in "$@"; do
        if ! grep -qF -- "$text" <<<"$OUT"; then
            fail "$name (no \"$text\" in the output)"
            return
        fi
    done
    pass "$name"
}

# run_split CMD...: like run, with stdout in STD and stderr in ERR apart.
run_split() {
    local result
    result=$("$@" </dev/null 2>"$TMP/stderr.txt"; printf '\nrc=%s' "$?")
    RC=${result##*rc=}
    STD=$(printf '%s' "${result%rc=*}" | tr -d '\r' | sed '/^$/d')
    ERR=$(tr -d '\r' <"$TMP/stderr.txt")
    OUT="exit $RC"$'\n'"stdout: $STD"$'\n'"stderr: $ERR"
}
# held TEST [&& TEST...]; verdict_held NAME: passes when the whole chain
# right before it succeeded.
held() { "$@"; }
verdict_held() {
    local status=$?
    if [ "$status" = 0 ]; then pass "$1"; else fail "$1"; fi
}

# The project's version, as CMake configured the build under test.
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")

run "$WINE" cmd /c exit
"$WINESERVER" -p </dev/null >/dev/null 2>&1

############################################################################
# install.cmd / uninstall.cmd

KEY='HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
# Spaces, parentheses and "!" are what breaks careless batch files.
APP="$TMP/drive/Program Files (x86)/Tamsell Overlay!"
mkdir -p "$APP"
cp "$SRC/packaging/install.cmd" "$SRC/packaging/uninstall.cmd" "$APP/"
echo '{"file_format_version": "1.0.0"}' >"$APP/Tamsell_Overlay.json"
# The scripts look only for the library's presence.
echo 'not a real DLL' >"$APP/Tamsell_Overlay.dll"
MANIFEST="$(winpath "$APP")\\Tamsell_Overlay.json"
STALE='C:\Games\Old Copy (v0)\Tamsell_Overlay.json'
STALE2='C:\Games\Old Copy (v1)\Tamsell_Overlay.json'
OTHER='C:\OtherVendor\other_layer.json'
LOOKALIKE='C:\Mods\MyTamsell_Overlay.json'

# Value lines of the key as "name|type|data" (a query that failed is tried
# again: an empty answer would read as values the scripts removed).
reg_values() {
    local attempt listing
    for attempt in 1 2 3; do
        listing=$("$WINE" reg query "$KEY" /reg:64 </dev/null 2>/dev/null) && break
    done
    tr -d '\r' <<<"$listing" | sed -n 's/^    \(.*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p'
}
# plant NAME DATA: a REG_DWORD value of the key, written again until a query
# shows it (a write that did not land would read as a script that removed it).
plant() {
    local attempt
    for attempt in 1 2 3 4 5; do
        "$WINE" reg add "$KEY" /v "$1" /t REG_DWORD /d "$2" /f /reg:64 </dev/null >/dev/null 2>&1
        "$WINE" reg query "$KEY" /v "$1" /reg:64 </dev/null 2>/dev/null | tr -d '\r' |
            grep -qF "REG_DWORD    0x$2" && return 0
    done
    echo "reg add $1 = $2 did not land" >&2
}
has_value() { grep -qxF -- "$1" <<<"$VALUES"; }
lacks_name() { ! grep -qF -- "$1|" <<<"$VALUES"; }
registered_once() { has_value "$MANIFEST|REG_DWORD|0x0" && [ "$(grep -cF -- "$MANIFEST|" <<<"$VALUES")" = 1 ]; }
others_kept() { has_value "$OTHER|REG_DWORD|0x0" && has_value "$LOOKALIKE|REG_DWORD|0x0"; }
unchanged() { [ "$VALUES" = "$BEFORE" ]; }

for name in "$STALE" "$STALE2" "$OTHER" "$LOOKALIKE"; do
    plant "$name" 0
done

# Runs a script from the application folder, as a double-click would.
in_app() { cd "$APP" && timeout 60 "$@"; }
script() { run in_app "$WINE" cmd /c "$@"; }

script install.cmd
VALUES=$(reg_values)
expect "install: succeeds without the pause switch and reports the registration" 0 "Registered \"$MANIFEST\"" \
    "Removed the old registration \"$STALE\"" "Removed the old registration \"$STALE2\""
OUT="$VALUES"
verdict "install: one REG_DWORD 0 value for this copy's manifest" registered_once
verdict "install: the registrations of other copies are removed, two in a row" \
    eval 'lacks_name "$STALE" && lacks_name "$STALE2"'
verdict "install: other layers and look-alike names are kept" others_kept

BEFORE="$VALUES"
script install.cmd /nopause
VALUES=$(reg_values)
expect "install twice: succeeds" 0 "Registered \"$MANIFEST\""
OUT="$VALUES"
verdict "install twice: the values are unchanged (one for this copy)" unchanged

# A registration switched off by hand (1) is switched on again, not doubled.
plant "$MANIFEST" 1
script install.cmd /nopause
VALUES=$(reg_values)
OUT="$VALUES"
verdict "install over a disabled registration: back to REG_DWORD 0, still one value" registered_once

script uninstall.cmd /nopause
VALUES=$(reg_values)
expect "uninstall: succeeds and reports the removal" 0 "Removed the registration of \"$MANIFEST\""
OUT="$VALUES"
verdict "uninstall: this copy's value is gone" lacks_name "$MANIFEST"
verdict "uninstall: the other values stay" others_kept

script uninstall.cmd /nopause
expect "uninstall twice: nothing to remove, success" 0 "nothing to remove"

BEFORE=$(reg_values)
mv "$APP/Tamsell_Overlay.dll" "$APP/Tamsell_Overlay.dll.away"
script install.cmd /nopause
expect "install without the DLL beside the manifest: refused" 1 "Tamsell_Overlay.dll was not found" \
    "not registered"
VALUES=$(reg_values)
OUT="$VALUES"
verdict "install without the DLL: the registry is unchanged" unchanged
mv "$APP/Tamsell_Overlay.dll.away" "$APP/Tamsell_Overlay.dll"

rm "$APP/Tamsell_Overlay.json"
script install.cmd /nopause
expect "install without the manifest beside it: refused" 1 "Tamsell_Overlay.json was not found"
VALUES=$(reg_values)
OUT="$VALUES"
verdict "install without the manifest: the registry is unchanged" unchanged
# Wine's registry has no access control, so the refusal without
# administrator rights cannot be shown here.

############################################################################
# The tools

# A 24-bit BMP of W x H: the upper half TOP, the lower half BOTTOM (RRGGBB).
# BMP rows are stored bottom up, so this also shows the row order.
make_bmp() {
    local w=$1 h=$2 top=$3 bottom=$4 file=$5
    local pad=$(((4 - (w * 3) % 4) % 4))
    local rowbytes=$((w * 3 + pad)) row="$TMP/row.bin" y x v
    le32() {
        local b
        for b in 0 8 16 24; do printf "\\x$(printf %02x $((($1 >> b) & 255)))"; done
    }
    {
        printf 'BM'
        for v in $((54 + rowbytes * h)) 0 54 40 "$w" "$h"; do le32 "$v"; done
        printf '\x01\x00\x18\x00'
        for v in 0 $((rowbytes * h)) 2835 2835 0 0; do le32 "$v"; done
    } >"$file"
    for ((y = h - 1; y >= 0; y--)); do
        local colour=$bottom
        [ "$y" -lt $((h / 2)) ] && colour=$top
        if [ "$y" = $((h - 1)) ] || [ "$y" = $((h / 2 - 1)) ]; then
            : >"$row"
            for ((x = 0; x < w; x++)); do printf "\\x${colour:4:2}\\x${colour:2:2}\\x${colour:0:2}" >>"$row"; done
            head -c "$pad" /dev/zero >>"$row"
        fi
        cat "$row" >>"$file"
    done
}

# An RGBA PNG of W x H: the upper half TOP, the lower half BOTTOM; ALPHA
# "opaque" (255 everywhere: an opaque picture, though it has the channel) or
# "varying" ((x * 7) & 255 in column x). Needs python3 (zlib).
make_png() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
w, h, top, bottom, alpha, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
def rgb(t): return bytes.fromhex(t)
def a(x): return 255 if alpha == "opaque" else (x * 7) & 255
rows = b''
for y in range(h):
    c = rgb(top if y < h // 2 else bottom)
    rows += b'\0' + b''.join(c + bytes([a(x)]) for x in range(w))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(path, 'wb').write(png)
PY
}

IMAGES="$TMP/images"
mkdir -p "$IMAGES"
make_bmp 64 64 C01020 2040E0 "$IMAGES/bands.bmp"
make_bmp 1200 100 808080 808080 "$IMAGES/wide.bmp"
make_bmp 1280 720 2040E0 C01020 "$IMAGES/hd.bmp"
echo "this is text, not a picture" >"$IMAGES/not-a-picture.png"
HAVE_PNG=0
if command -v python3 >/dev/null 2>&1 && make_png 100 80 112233 AABBCC opaque "$IMAGES/bands.png" &&
    make_png 100 80 112233 AABBCC varying "$IMAGES/alpha.png"; then HAVE_PNG=1; fi

# tool NAME ARGS...: runs one tool of the build under test (RUNNER, TOOLS,
# EXE set below). start_tool LOG NAME ARGS...: the same in the background,
# its pid in STARTED.
tool() {
    local name=$1
    shift
    "${RUNNER[@]}" "$TOOLS/$name$EXE" "$@"
}
start_tool() {
    local log=$1 name=$2
    shift 2
    "${RUNNER[@]}" "$TOOLS/$name$EXE" "$@" </dev/null >"$log" 2>&1 &
    STARTED=$!
    BACKGROUND+=("$STARTED")
}

# stop_tool PID LOG: Ctrl+C to a tool started by start_tool; RC its exit
# code, OUT its output.
stop_tool() {
    kill -INT "$1" 2>/dev/null
    wait "$1"
    RC=$?
    OUT=$(tr -d '\r' <"$2")
}

# tool_checks LABEL: runs every tool check against one build. Tools that must
# stay up during a check run until stopped, so that no check depends on how
# fast the machine is.
tool_checks() {
    local label=$1 pid log

    # A colour, then requests from other processes into the same section.
    log="$TMP/$label-publish.log"
    start_tool "$log" tamsell-publish --color 3366CC --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-color 3366CC --expect-size 800x450 --expect-active 1 \
        --expect-frame-seq 1 --expect-recenter-seq 4294967295 --wait 20
    expect "$label publish --color: the section holds the magic and a solid 800x450 picture" 0 \
        "magic bytes 31 4C 53 54" "360000/360000 pixels of the colour"
    run tool tamsell-publish --recenter --seconds 0.1
    expect "$label publish --recenter: opens the existing section, moves recenter_seq, ends by itself" 0 \
        "opened existing section" "requested a recenter, recenter_seq 0" "done, section closed"
    run tool tamsell-inspect overlay --expect-recenter-seq 0 --expect-frame-seq 1 --expect-color 3366CC
    expect "$label publish --recenter: the picture is left as it was" 0 "OK"
    run tool tamsell-publish --inactive --seconds 0.1
    run tool tamsell-inspect overlay --expect-active 0 --expect-frame-seq 1
    expect "$label publish --inactive: active is 0, frame_seq kept" 0 "active 0"
    # One publisher at a time: a second one is refused before it writes.
    run_split tool tamsell-publish --color 00FF00 --size 640x360 --seconds 0.1
    held [ "$RC" = 1 ] && grep -qF "another publisher is publishing into Local\\Tamsell_OverlayMem" <<<"$ERR" &&
        grep -qF -- "give --force to publish anyway" <<<"$ERR"
    verdict_held "$label publish beside a running publisher: refused (exit 1), naming --force"
    run tool tamsell-inspect overlay --expect-size 800x450 --expect-frame-seq 1 --expect-color 3366CC
    expect "$label publish beside a running publisher: nothing written" 0 "OK"
    run tool tamsell-publish --force --color 00FF00 --size 640x360 --seconds 0.1
    expect "$label publish --force beside a running publisher: publishes, frame_seq moves on, withdraws at its end" 0 \
        "publishing anyway (--force)" "frame_seq 2" "picture withdrawn (active = 0)"
    run tool tamsell-inspect overlay --expect-size 640x360 --expect-frame-seq 2 --expect-active 0 --expect-color 00FF00
    expect "$label publish --force: new size and pixels, withdrawn" 0 "OK"
    stop_tool "$pid" "$log"
    expect "$label publish --color: one line per event, stops on Ctrl+C with exit 0" 0 \
        "created section Local\\Tamsell_OverlayMem, 1445888 bytes, magic written" \
        "published colour 3366CC 800x450, frame_seq 1" "keeping the section until stopped" "stopped, section closed"
    if grep -qF "picture withdrawn" <<<"$OUT"; then
        fail "$label publish --color: withdrew a picture that another publisher had put over its own"
    fi
    run tool tamsell-inspect overlay
    expect "$label publish: the section is gone once its last holder exited" 1 "cannot open"

    # Panel 2's section, its control block, and the list of all eight.
    log="$TMP/$label-panel2.log"
    start_tool "$log" tamsell-publish --panel 2 --color 20C040 --size 640x360 --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --panel 2 --expect-color 20C040 --expect-size 640x360 --expect-active 1 --wait 20
    expect "$label publish --panel 2: panel 2's section holds the picture" 0 "230400/230400 pixels of the colour"
    run tool tamsell-publish --panel 2 --command hide --seconds 0.1
    expect "$label publish --panel 2 --command hide: the command is written" 0 \
        "opened existing section Local\\Tamsell_OverlayMem_2" "sent command 4, command_seq 1"
    run tool tamsell-inspect panels
    expect "$label inspect panels: one line per section, panel 2 present with its control block" 0 \
        "panel 1: Local\\Tamsell_OverlayMem absent" \
        "panel 2: Local\\Tamsell_OverlayMem_2 present, 1444096 bytes mapped, magic ok, active 1, size 640x360" \
        "control block ext_size 20, flags 0, command_seq 1, command 4" "panel 8: Local\\Tamsell_OverlayMem_8 absent"
    stop_tool "$pid" "$log"

    # Picture files: channel order, row order, scaling to what the layer reads.
    # An opaque picture leaves the control block alone; one with transparent
    # pixels goes out premultiplied ((c * a + 127) / 255: at column 10 alpha
    # 70, at 99 alpha 181) with flags bit 0 set.
    local cases=("bands.bmp|64x64|0,0,C01020|63,63,2040E0|published picture from|")
    [ "$HAVE_PNG" = 1 ] && cases+=("bands.png|100x80|0,0,112233|99,79,AABBCC|published picture from|"
        "alpha.png|100x80|10,0,05090E|99,79,798591|premultiplied alpha (flags bit 0 set)|flags 1,")
    cases+=("wide.bmp|1024x84|0,0,808080|1023,83,808080|from 1200x100 to 1024x84|")
    local file size first last said block
    for entry in "${cases[@]}"; do
        IFS='|' read -r file size first last said block <<<"$entry"
        log="$TMP/$label-$file.log"
        start_tool "$log" tamsell-publish --image "$(image_path "$IMAGES/$file")" --seconds 0
        pid=$STARTED
        run tool tamsell-inspect overlay --expect-size "$size" --expect-active 1 --expect-pixel "$first" \
            --expect-pixel "$last" --wait 20
        expect "$label publish --image $file: $size, pixels in place" 0 "OK"
        run tool tamsell-inspect overlay
        if [ -n "$block" ]; then
            expect "$label publish --image $file: the control block says so (${block%,})" 0 "$block"
        else
            held [ "$RC" = 0 ] && ! grep -qF "control block" <<<"$OUT"
            verdict_held "$label publish --image $file: opaque, so no control block and no flag"
        fi
        stop_tool "$pid" "$log"
        expect "$label publish --image $file: says what it published" 0 "$said"
    done
    [ "$HAVE_PNG" = 1 ] || echo "SKIP: PNG picture (no python3 to write one)"

    log="$TMP/$label-animate.log"
    start_tool "$log" tamsell-publish --animate --size 320x200 --fps 30 --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-size 320x200 --expect-active 1 --expect-changing --wait 20
    expect "$label publish --animate: pictures keep coming" 0 "then frame_seq"
    stop_tool "$pid" "$log"
    expect "$label publish --animate: reports the animation" 0 "animating 320x200 at 30 fps until stopped" \
        "animation ended after"

    run tool tamsell-publish --color FF0000 --size 1024x1024 --seconds 0
    expect "$label publish refuses a picture the layer cannot read whole" 2 "360000 pixels"
    run tool tamsell-publish --color FF0000 --inactive
    expect "$label publish refuses a picture with --inactive" 2 "cannot go with one"

    # The large section: every valid size, up to 1024x1024.
    log="$TMP/$label-large.log"
    start_tool "$log" tamsell-publish --large-section --color 4080C0 --size 1024x1024 --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-section large --expect-size 1024x1024 --expect-color 4080C0 --wait 20
    expect "$label publish --large-section: a 1024x1024 picture, read back from a large section" 0 \
        "large section, 4198400 bytes mapped" "1048576/1048576 pixels of the colour"
    run tool tamsell-publish --force --large-section --image "$(image_path "$IMAGES/hd.bmp")" --seconds 0.1
    expect "$label publish --large-section --image: 1280x720 becomes 1024x576" 0 \
        "opened existing section Local\\Tamsell_OverlayMem, 4198400 bytes" "from 1280x720 to 1024x576"
    run tool tamsell-inspect overlay --expect-section large --expect-size 1024x576 --expect-pixel 0,0,2040E0 \
        --expect-pixel 1023,575,C01020
    expect "$label publish --large-section --image: the scaled picture in place" 0 "OK"
    stop_tool "$pid" "$log"
    expect "$label publish --large-section: creates the large section" 0 \
        "created section Local\\Tamsell_OverlayMem, 4198400 bytes, magic written" "published colour 4080C0 1024x1024"

    # A small section that exists already keeps its size: --large-section
    # falls back to it and to its 360000 pixels, and says so.
    log="$TMP/$label-small-held.log"
    start_tool "$log" tamsell-publish --color 3366CC --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-section small --expect-active 1 --wait 20
    run_split tool tamsell-publish --force --large-section --image "$(image_path "$IMAGES/hd.bmp")" --seconds 0.1
    local fallback="tamsell-publish: Local\\Tamsell_OverlayMem exists already, smaller than the large section,"
    fallback+=" and keeps its size: falling back to at most 360000 pixels (800x450)"
    held [ "$RC" = 0 ] && grep -qF "opened existing section Local\\Tamsell_OverlayMem, 1445888 bytes" <<<"$STD" &&
        grep -qF "from 1280x720 to 800x450" <<<"$STD" && [ "$ERR" = "$fallback" ]
    verdict_held "$label publish --large-section over a small section: falls back, one line on stderr"
    run tool tamsell-inspect overlay --expect-section small --expect-size 800x450 --expect-pixel 0,0,2040E0 \
        --expect-pixel 799,449,C01020
    expect "$label publish --large-section over a small section: 1280x720 becomes 800x450 there" 0 "OK"
    run_split tool tamsell-publish --force --large-section --color FF0000 --size 1024x1024 --seconds 0.1
    held [ "$RC" = 1 ] &&
        grep -qF "cannot publish 1024x1024: the layer reads at most 360000 pixels (800x450) from this section" <<<"$ERR"
    verdict_held "$label publish --large-section --size 1024x1024 over a small section: refused (exit 1)"
    run tool tamsell-inspect overlay --expect-section small --expect-size 800x450 --expect-pixel 0,0,2040E0
    expect "$label publish --large-section over a small section: a refused picture writes nothing" 0 "OK"
    stop_tool "$pid" "$log"

    # Every picture is withdrawn when its publisher stops, by Ctrl+C or at
    # the end of --seconds; a publisher that was killed leaves the picture
    # (nothing can withdraw it) but not its claim on the section. A holder
    # keeps the section between publishers.
    start_tool "$TMP/$label-holder.log" tamsell-publish --seconds 0
    local holder=$STARTED source
    run tool tamsell-inspect overlay --expect-active 0 --wait 20
    for source in "--color 3366CC" "--image @IMAGES@/bands.bmp" "--animate --size 320x200"; do
        local argv=()
        for arg in $source; do
            [[ "$arg" == @IMAGES@/* ]] && arg=$(image_path "$IMAGES/${arg#@IMAGES@/}")
            argv+=("$arg")
        done
        log="$TMP/$label-withdraw.log"
        start_tool "$log" tamsell-publish "${argv[@]}" --seconds 0
        pid=$STARTED
        run tool tamsell-inspect overlay --expect-active 1 --wait 20
        stop_tool "$pid" "$log"
        expect "$label publish ${source%% *}: Ctrl+C withdraws the picture and says so" 0 \
            "picture withdrawn (active = 0)" "stopped, section closed"
        run tool tamsell-inspect overlay --expect-active 0
        expect "$label publish ${source%% *}: active is 0 after Ctrl+C" 0 "active 0"
    done
    run tool tamsell-publish --color 3366CC --seconds 0.3
    expect "$label publish --color --seconds 0.3: withdraws at the end" 0 "picture withdrawn (active = 0)" \
        "done, section closed"
    run tool tamsell-inspect overlay --expect-active 0 --expect-color 3366CC
    expect "$label publish --seconds: active is 0 after the end" 0 "active 0"
    log="$TMP/$label-killed.log"
    start_tool "$log" tamsell-publish --color 3366CC --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-active 1 --wait 20
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    run tool tamsell-publish --color 00FF00 --seconds 0.1
    expect "$label publish after a killed publisher: no --force needed" 0 "published colour 00FF00"
    stop_tool "$holder" "$TMP/$label-holder.log"

    # Every tool's help, usage errors and failures, one row each:
    # "TOOL|KIND|TEXT|ARGS" with KIND help (usage on stdout, exit 0), usage
    # (the message on stderr, nothing on stdout, exit 2) or failure (a
    # sentence, exit 1, no raw error code). ARGS are split on spaces.
    local rows=(
        "tamsell-publish|help|Usage: tamsell-publish|"
        "tamsell-publish|help|Usage: tamsell-publish|--help"
        "tamsell-publish|help|Usage: tamsell-publish|-h"
        "tamsell-publish|help|Usage: tamsell-publish|/?"
        "tamsell-publish|help|--window TITLE|--color FF0000 --help"
        "tamsell-telemetry|help|Usage: tamsell-telemetry|--help"
        "tamsell-telemetry|help|Usage: tamsell-telemetry|-h"
        "tamsell-telemetry|help|--force|/?"
        "tamsell-inspect|help|Usage: tamsell-inspect|--help"
        "tamsell-inspect|help|Usage: tamsell-inspect|-h"
        "tamsell-inspect|help|--dump FILE.png|overlay /?"
        "tamsell-publish|usage|unknown argument --bogus|--bogus"
        "tamsell-publish|usage|--color needs RRGGBB|--color"
        "tamsell-publish|usage|give only one picture|--color FF0000 --animate"
        "tamsell-publish|usage|360000 pixels|--color FF0000 --size 1024x1024"
        "tamsell-publish|usage|at most 1024x1024 with --large-section|--large-section --color FF0000 --size 1025x1024"
        "tamsell-publish|help|--large-section|--help"
        "tamsell-inspect|usage|bad value for --expect-section|overlay --expect-section medium"
        "tamsell-publish|usage|cannot go with one|--color FF0000 --inactive"
        "tamsell-publish|usage|--window needs the window's title|--window"
        "tamsell-publish|usage|give only one of --window|--window A --process b.exe"
        "tamsell-publish|usage|give only one of --window, --title-contains|--title-contains A --window A"
        "tamsell-publish|usage|--title-contains needs a part of the window's title|--title-contains"
        "tamsell-publish|usage|--list-windows only lists|--list-windows --color FF0000"
        "tamsell-publish|help|--title-contains TEXT|--help"
        "tamsell-publish|help|--list-windows|--help"
        "tamsell-publish|usage|goes with --window|--color FF0000 --crop 0,0,10,10"
        "tamsell-publish|usage|at most 90|--window A --fps 120"
        "tamsell-publish|usage|--crop needs X,Y,W,H|--window A --crop 1,2,3"
        "tamsell-telemetry|usage|--hz needs a number|--hz 0"
        "tamsell-telemetry|usage|--motion is one of|--motion jump"
        "tamsell-telemetry|usage|unknown argument --bogus|--bogus"
        "tamsell-inspect|usage|say overlay or telemetry|"
        "tamsell-inspect|usage|not bogus|bogus"
        "tamsell-inspect|usage|unknown argument --expect-vars for overlay|overlay --expect-vars 5"
        "tamsell-inspect|usage|bad value for --dump|overlay --dump"
        "tamsell-publish|failure|the file does not exist|--image @IMAGES@/missing.png"
        "tamsell-publish|failure|it is not a PNG or BMP picture|--image @IMAGES@/not-a-picture.png"
        "tamsell-inspect|failure|it does not exist (is the program that makes it running?)|overlay"
        "tamsell-inspect|failure|it does not exist|telemetry"
    )
    local row name kind text args arg
    for row in "${rows[@]}"; do
        IFS='|' read -r name kind text args <<<"$row"
        local argv=()
        for arg in $args; do
            [[ "$arg" == @IMAGES@/* ]] && arg=$(image_path "$IMAGES/${arg#@IMAGES@/}")
            argv+=("$arg")
        done
        run_split tool "$name" "${argv[@]}"
        local label_row="$label $name $args ($kind)"
        case $kind in
            help) held [ "$RC" = 0 ] && [ -z "$ERR" ] && grep -qF -- "$text" <<<"$STD" ;;
            usage) held [ "$RC" = 2 ] && [ -z "$STD" ] && grep -qF -- "$text" <<<"$ERR" &&
                grep -qF -- "Try $name --help." <<<"$ERR" ;;
            failure) held [ "$RC" = 1 ] && grep -qF -- "$text" <<<"$STD$ERR" &&
                ! grep -qiE "error [0-9]|errno|failed, " <<<"$STD$ERR" ;;
        esac
        verdict_held "$label_row"
    done
    [ "$label" = host ] && {
        run_split tool tamsell-publish --window A
        held [ "$RC" = 1 ] && grep -qF "mirroring a window needs Windows" <<<"$ERR"
        verdict_held "$label tamsell-publish --window (failure off Windows)"
        run_split tool tamsell-publish --list-windows
        held [ "$RC" = 1 ] && grep -qF "listing windows needs Windows" <<<"$ERR"
        verdict_held "$label tamsell-publish --list-windows (failure off Windows)"
    }

    # A file name outside ASCII.
    cp "$IMAGES/bands.bmp" "$IMAGES/Bänder ñandú 日本.bmp"
    log="$TMP/$label-unicode.log"
    start_tool "$log" tamsell-publish --image "$(image_path "$IMAGES/Bänder ñandú 日本.bmp")" --seconds 0
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-size 64x64 --expect-pixel 0,0,C01020 --wait 20
    expect "$label publish --image with a file name outside ASCII" 0 "OK"
    run tool tamsell-inspect overlay --dump "$(image_path "$IMAGES/vista previa ñ.png")"
    expect "$label inspect --dump to a file name outside ASCII" 0 "panel 64x64 written to"
    OUT=""
    verdict "$label inspect --dump: the PNG is the panel the layer shows" python3 "$SRC/tests/tools-wine/png_check.py" \
        "$IMAGES/vista previa ñ.png" 64x64 0,0,C01020 63,63,2040E0
    stop_tool "$pid" "$log"

    # tamsell-telemetry leaves a section that exists alone unless told.
    log="$TMP/$label-telemetry-first.log"
    start_tool "$log" tamsell-telemetry --motion still --seconds 0
    pid=$STARTED
    run tool tamsell-inspect telemetry --expect-ticking --wait 20
    run_split tool tamsell-telemetry --seconds 0.2
    held [ "$RC" = 1 ] && grep -qF "exists already" <<<"$ERR" && grep -qF -- "--force" <<<"$ERR"
    verdict_held "$label telemetry refuses a section that exists (exit 1, nothing written)"
    run tool tamsell-telemetry --force --pos 0.3,0.2,0.1 --motion still --seconds 0.2
    expect "$label telemetry --force writes into it" 0 "opened existing section" "DriverHeadPosX=0.300000"
    stop_tool "$pid" "$log"
    run tool tamsell-publish --help
    expect "$label publish --help" 0 "Usage: tamsell-publish" "--animate" "--recenter"
    run tool tamsell-telemetry --help
    expect "$label telemetry --help" 0 "Usage: tamsell-telemetry" "--motion"
    # --version: one line, the name and the project's version, nothing else.
    for name in tamsell-publish tamsell-telemetry tamsell-inspect; do
        run tool "$name" --version
        if [ "$RC" = 0 ] && [ "$OUT" = "$name $VERSION" ]; then
            pass "$label $name --version prints \"$name $VERSION\""
        else
            fail "$label $name --version (exit code $RC, expected 0 and \"$name $VERSION\")"
        fi
    done

    # Telemetry: the layer's five variables, buffers, growing ticks.
    log="$TMP/$label-telemetry.log"
    start_tool "$log" tamsell-telemetry --motion still --pos 0.1,0.6,-0.05 --seconds 0
    pid=$STARTED
    run tool tamsell-inspect telemetry --expect-vars 5 --expect-buffers 3 --expect-all-vars \
        --expect-pos 0.1,0.6,-0.05 --expect-ticking --wait 20
    expect "$label telemetry: five variables, three buffers, head position, ticking" 0 \
        "DriverHeadPosX;DriverHeadPosY;DriverHeadPosZ;DriverHeadOrientation;PlayerCar_CarIdx;" "then tick"
    stop_tool "$pid" "$log"
    expect "$label telemetry: one line per event, stops on Ctrl+C with exit 0" 0 \
        "created section Local\\IRSDKMemMapFileName, 1191936 bytes" \
        "DriverHeadPosX=0.100000 DriverHeadPosY=0.600000 DriverHeadPosZ=-0.050000" \
        "DriverHeadOrientation=0.000000,0.000000,0.000000 PlayerCar_CarIdx=0" "section closed"

    log="$TMP/$label-telemetry2.log"
    start_tool "$log" tamsell-telemetry --omit DriverHeadOrientation --buffers 2 --motion sway --seconds 0
    pid=$STARTED
    run tool tamsell-inspect telemetry --expect-vars 4 --expect-buffers 2 --expect-ticking --wait 20
    expect "$label telemetry --omit: the variable is left out of the table" 0 "HeadOrient=no" "PlayerCarIdx=SI"
    stop_tool "$pid" "$log"
    expect "$label telemetry --omit: exit 0" 0 "4 variables"

    run tool tamsell-telemetry --hz 20 --seconds 0.5
    expect "$label telemetry --seconds: ends by itself" 0 "done after tick"
}

# open_window NAME TITLE WIDTH HEIGHT [FLAGS...]: a test window of
# mirror_checks in the background, without commands (output in
# $TMP/NAME.log), its pid in WINDOW once it says it is shown.
open_window() {
    local name=$1 i
    shift
    "$WINE" "$win" "$@" </dev/null >"$TMP/$name.log" 2>&1 &
    WINDOW=$!
    BACKGROUND+=("$WINDOW")
    for ((i = 0; i < 200; i++)); do
        grep -q ready "$TMP/$name.log" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the test window $name never said ready" >&2
}

# mirror_checks: tamsell-publish --window against a test window of four
# solid quarters (tamsell_test_window, commands on its standard input).
# Wine only: it needs an X server for the windows.
mirror_checks() {
    local win="$BUILD/tests/tools-wine/tamsell_test_window.exe" fifo="$TMP/window.fifo" log holder pid wpid
    local title="Tamsell Mirror Test"
    RUNNER=("$WINE")
    TOOLS="$BUILD/tools"
    EXE=.exe
    # Something else holds the section, so that what the mirror leaves in it
    # can be read after the mirror stopped.
    start_tool "$TMP/holder.log" tamsell-publish --seconds 0
    holder=$STARTED
    run tool tamsell-inspect overlay --expect-active 0 --wait 20

    log="$TMP/mirror.log"
    start_tool "$log" tamsell-publish --window "$title" --fps 30
    pid=$STARTED
    rm -f "$fifo"
    mkfifo "$fifo"
    "$WINE" "$win" "$title" 1280 720 <"$fifo" >"$TMP/window.log" 2>&1 &
    wpid=$!
    BACKGROUND+=("$wpid")
    exec 7>"$fifo"
    # Quarter centres of an 800x450 picture, and the colours there.
    run tool tamsell-inspect overlay --expect-size 800x450 --expect-active 1 --expect-pixel 200,112,C82828 \
        --expect-pixel 600,112,28C828 --expect-pixel 200,337,2828C8 --expect-pixel 600,337,00FF80 --wait 20
    expect "mirror --window: a 1280x720 window becomes 800x450, each quarter its colour" 0 "OK"
    run tool tamsell-inspect overlay --dump "$(winpath "$TMP/mirror.png")"
    OUT=$(python3 "$SRC/tests/tools-wine/png_check.py" "$TMP/mirror.png" 800x450 0,0,C82828 396,220,C82828 \
        404,230,00FF80 799,449,00FF80 2>&1)
    RC=$?
    expect "mirror --window: the dumped panel matches the window, alpha 255" 0
    run tool tamsell-inspect overlay
    local seq=${OUT#*frame_seq }
    seq=${seq%%,*}
    sleep 3
    run tool tamsell-inspect overlay --expect-frame-seq "$seq" --expect-active 1
    expect "mirror --window: an unchanged window publishes no new frame_seq over 3 s" 0 "OK"
    echo "phase 2" >&7
    run tool tamsell-inspect overlay --expect-pixel 600,337,649B80 --expect-pixel 200,112,C82828 --wait 10
    expect "mirror --window: a change in the window is published" 0 "OK"
    echo "size 100 60" >&7
    run tool tamsell-inspect overlay --expect-size 212x128 --expect-pixel 50,30,C82828 --wait 10
    expect "mirror --window: a resize follows; 100x60 becomes 212x128 (even sides)" 0 "OK"
    run tool tamsell-inspect overlay
    seq=${OUT#*frame_seq }
    seq=${seq%%,*}
    echo "minimize" >&7
    sleep 2
    run tool tamsell-inspect overlay --expect-frame-seq "$seq" --expect-active 1 --expect-size 212x128
    expect "mirror --window: a minimised window keeps its last picture" 0 "OK"
    echo "restore" >&7
    echo "close" >&7
    run tool tamsell-inspect overlay --expect-active 0 --wait 10
    expect "mirror --window: closing the window withdraws the picture" 0 "active 0"
    exec 7>&-
    wait "$wpid" 2>/dev/null

    # The mirror looks for the window again after it closed; Ctrl+C stops it.
    open_window window2 "$title" 640 480
    wpid=$WINDOW
    run tool tamsell-inspect overlay --expect-active 0
    stop_tool "$pid" "$log"
    expect "mirror --window: says it waits, finds the window again, stops on Ctrl+C" 0 \
        "waiting for the window \"$title\" to appear" "found the window \"$title\"" \
        "captures/s" "closed: picture withdrawn (active = 0)" "stopped, section closed"

    local kind text want
    for entry in "--window-class|TamsellMirrorTest|640x480" "--process|tamsell_test_window.exe|640x480" \
        "--window|$title|640x480"; do
        IFS='|' read -r kind text want <<<"$entry"
        log="$TMP/mirror-$kind.log"
        start_tool "$log" tamsell-publish "$kind" "$text" --crop 0,0,320,240 --fps 10
        pid=$STARTED
        run tool tamsell-inspect overlay --expect-size 320x240 --expect-color C82828 --expect-active 1 --wait 20
        expect "mirror $kind $text --crop 0,0,320,240: only the upper left quarter" 0 "76800/76800 pixels"
        stop_tool "$pid" "$log"
        run tool tamsell-inspect overlay --expect-active 0
        expect "mirror $kind: Ctrl+C withdraws the picture" 0 "active 0"
    done

    # Titles that merely begin with the one asked for do not match.
    log="$TMP/mirror-prefix.log"
    start_tool "$log" tamsell-publish --window "Tamsell Mirror" --fps 10
    pid=$STARTED
    sleep 2
    run tool tamsell-inspect overlay --expect-active 0
    stop_tool "$pid" "$log"
    expect "mirror --window: a title that only begins the same does not match" 0 \
        "waiting for the window \"Tamsell Mirror\" to appear"
    if grep -qF "found the window" <<<"$OUT"; then
        fail "mirror --window: the prefix title was taken"
    fi

    # The mirror's table of near misses: a hidden window of the exact title
    # in front of the visible one, then only a title that differs in letter
    # case (which --window refuses and names in its hint, and
    # --title-contains takes).
    open_window window-hidden "$title" 320 240 --hidden
    local hidden=$WINDOW
    log="$TMP/mirror-hidden.log"
    start_tool "$log" tamsell-publish --window "$title" --fps 10
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-size 640x480 --expect-active 1 --expect-pixel 160,120,C82828 \
        --expect-pixel 480,360,00FF80 --wait 20
    expect "mirror --window: a hidden window of the same title in front is passed over for the visible one" 0 "OK"
    stop_tool "$pid" "$log"
    # Wine 8 refuses the v2 context (error 87) and is per-monitor aware
    # already; Windows 10 1703 and later take v2.
    expect "mirror --window: asks for per-monitor v2 and says what it got" 0 \
        "DPI awareness: per-monitor (per-monitor v2 is not available here); windows are captured"
    kill "$wpid" "$hidden" 2>/dev/null
    wait "$wpid" "$hidden" 2>/dev/null

    local lower="tamsell mirror test"
    open_window window-lower "$lower" 640 480
    wpid=$WINDOW
    log="$TMP/mirror-case.log"
    start_tool "$log" tamsell-publish --window "$title" --fps 10
    pid=$STARTED
    sleep 2
    run tool tamsell-inspect overlay --expect-active 0
    expect "mirror --window: a title that differs only in letter case is not taken" 0 "active 0"
    stop_tool "$pid" "$log"
    expect "mirror --window: the hint names the title in other letter case" 0 \
        "waiting for the window \"$title\" to appear" "closest titles now: \"$lower\"" "--title-contains"
    if grep -qF "found the window" <<<"$OUT"; then
        fail "mirror --window: a title of other letter case was taken"
    fi
    log="$TMP/mirror-contains.log"
    start_tool "$log" tamsell-publish --title-contains "MIRROR Test" --fps 10
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-size 640x480 --expect-active 1 --expect-pixel 160,120,C82828 --wait 20
    expect "mirror --title-contains: a part of the title in any letter case" 0 "OK"
    stop_tool "$pid" "$log"
    expect "mirror --title-contains: says what it found" 0 "found a window whose title holds \"MIRROR Test\""
    run_split tool tamsell-publish --list-windows
    held [ "$RC" = 0 ] && grep -qF "\"$lower\"  class TamsellMirrorTest, tamsell_test_window.exe, 640x480" <<<"$STD" &&
        grep -qF "DPI awareness" <<<"$STD" && grep -q "^[0-9]* visible top-level windows$" <<<"$STD"
    verdict_held "publish --list-windows: title, class, program and size of the test window"
    kill "$wpid" 2>/dev/null
    wait "$wpid" 2>/dev/null

    # A window that draws nothing for PrintWindow is copied from the screen.
    open_window window3 "$title" 640 480 --no-print
    wpid=$WINDOW
    log="$TMP/mirror-blt.log"
    start_tool "$log" tamsell-publish --window "$title" --fps 10
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-size 640x480 --expect-active 1 --expect-pixel 160,120,C82828 \
        --expect-pixel 480,360,00FF80 --wait 20
    expect "mirror --window: a window that does not print itself is copied from the screen" 0 "OK"
    stop_tool "$pid" "$log"
    kill "$wpid" 2>/dev/null
    wait "$wpid" 2>/dev/null

    # A framed window: its inside by default, with the frame on request.
    open_window window4 "$title" 640 480 --framed
    wpid=$WINDOW
    log="$TMP/mirror-inside.log"
    start_tool "$log" tamsell-publish --window "$title" --fps 10
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-size 640x480 --expect-active 1 --expect-pixel 0,0,C82828 \
        --expect-pixel 639,479,00FF80 --wait 20
    expect "mirror a framed window: its inside, 640x480, by default" 0 "OK"
    stop_tool "$pid" "$log"
    log="$TMP/mirror-whole.log"
    start_tool "$log" tamsell-publish --window "$title" --whole-window --fps 10
    pid=$STARTED
    run tool tamsell-inspect overlay --expect-active 1 --expect-pixel 320,240,C82828 --wait 20
    run tool tamsell-inspect overlay --expect-active 1
    local size=${OUT#*size }
    size=${size%%,*}
    local wide=${size%x*} high=${size#*x}
    OUT="size $size"
    verdict "mirror --whole-window: the frame makes the picture larger than the inside ($size)" \
        test "$wide" -gt 640 -a "$high" -gt 480
    sleep 1.5 # one status line
    stop_tool "$pid" "$log"
    expect "mirror --whole-window: reports the window with its frame" 0 "with its frame"
    kill "$wpid" 2>/dev/null
    stop_tool "$holder" "$TMP/holder.log"
}

if [ -x "$BUILD/tools/tamsell-publish.exe" ]; then
    RUNNER=("$WINE")
    TOOLS="$BUILD/tools"
    EXE=.exe
    image_path() { winpath "$1"; }
    tool_checks wine
    if [ -n "${DISPLAY:-}" ] && [ -f "$BUILD/tests/tools-wine/tamsell_test_window.exe" ]; then
        mirror_checks
    else
        echo "SKIP: window mirroring (needs Xvfb and tamsell_test_window.exe)"
    fi
else
    OUT=""
    fail "wine: $BUILD/tools/tamsell-publish.exe is missing"
fi

if [ -n "$HOST_BUILD" ]; then
    if [ -x "$HOST_BUILD/tools/tamsell-publish" ]; then
        export TAMSELL_HOST_SECTIONS="tamsell-tools-test-$$"
        RUNNER=()
        TOOLS="$HOST_BUILD/tools"
        EXE=""
        image_path() { printf '%s' "$1"; }
        tool_checks host
        unset TAMSELL_HOST_SECTIONS
        run tool tamsell-inspect overlay
        expect "host: the tools need TAMSELL_HOST_SECTIONS" 1 "TAMSELL_HOST_SECTIONS is not set"
    else
        OUT=""
        fail "host: $HOST_BUILD/tools/tamsell-publish is missing"
    fi
fi

############################################################################
# tamsell-doctor

. "$SRC/tests/tools-wine/doctor.sh"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
