#!/usr/bin/env bash
# The Windows install scripts and the peer tools, run as a user runs them:
# install.cmd / uninstall.cmd through Wine's cmd and reg.exe in a fresh
# prefix, and tamsell-publish / tamsell-telemetry as separate processes whose
# sections tamsell-inspect opens the way the layer does.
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
BUILD=$(cd "$1" && pwd) || exit 2
HOST_BUILD=""
if [ $# -ge 2 ]; then HOST_BUILD=$(cd "$2" && pwd) || exit 2; fi
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}

TMP=$(mktemp -d /tmp/tamsell-tools-wine.XXXXXX)
export HOME="$TMP/home"
mkdir -p "$HOME"
export WINEPREFIX="$TMP/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
BACKGROUND=()

cleanup() {
    for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null; done
    "$WINESERVER" -k </dev/null >/dev/null 2>&1
    rm -rf "$TMP"
}
trap cleanup EXIT

PASSED=0
FAILED=0
pass() {
    PASSED=$((PASSED + 1))
    echo "PASS: $1"
}
fail() {
    FAILED=$((FAILED + 1))
    echo "FAIL: $1"
    [ -n "${OUT:-}" ] && printf '%s\n' "$OUT" | sed 's/^/    | /'
}

# run CMD...: OUT gets stdout and stderr (CR removed), RC the exit code.
run() {
    local result
    result=$("$@" </dev/null 2>&1; printf '\nrc=%s' "$?")
    RC=${result##*rc=}
    OUT=$(printf '%s' "${result%rc=*}" | tr -d '\r')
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

# verdict NAME CMD...: passes when CMD succeeds.
verdict() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

# Windows path of a Unix path: Wine's Z: drive is /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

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
OTHER='C:\OtherVendor\other_layer.json'
LOOKALIKE='C:\Mods\MyTamsell_Overlay.json'

# Value lines of the key as "name|type|data".
reg_values() {
    "$WINE" reg query "$KEY" /reg:64 </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^    \(.*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p'
}
has_value() { grep -qxF -- "$1" <<<"$VALUES"; }
lacks_name() { ! grep -qF -- "$1|" <<<"$VALUES"; }
registered_once() { has_value "$MANIFEST|REG_DWORD|0x0" && [ "$(grep -cF -- "$MANIFEST|" <<<"$VALUES")" = 1 ]; }
others_kept() { has_value "$OTHER|REG_DWORD|0x0" && has_value "$LOOKALIKE|REG_DWORD|0x0"; }
unchanged() { [ "$VALUES" = "$BEFORE" ]; }

for name in "$STALE" "$OTHER" "$LOOKALIKE"; do
    "$WINE" reg add "$KEY" /v "$name" /t REG_DWORD /d 0 /f /reg:64 </dev/null >/dev/null 2>&1
done

# Runs a script from the application folder, as a double-click would.
in_app() { cd "$APP" && timeout 60 "$@"; }
script() { run in_app "$WINE" cmd /c "$@"; }

script install.cmd
VALUES=$(reg_values)
expect "install: succeeds without the pause switch and reports the registration" 0 "Registered \"$MANIFEST\"" \
    "Removed the old registration \"$STALE\""
OUT="$VALUES"
verdict "install: one REG_DWORD 0 value for this copy's manifest" registered_once
verdict "install: the registration of another copy is removed" lacks_name "$STALE"
verdict "install: other layers and look-alike names are kept" others_kept

BEFORE="$VALUES"
script install.cmd /nopause
VALUES=$(reg_values)
expect "install twice: succeeds" 0 "Registered \"$MANIFEST\""
OUT="$VALUES"
verdict "install twice: the values are unchanged (one for this copy)" unchanged

# A registration switched off by hand (1) is switched on again, not doubled.
"$WINE" reg add "$KEY" /v "$MANIFEST" /t REG_DWORD /d 1 /f /reg:64 </dev/null >/dev/null 2>&1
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

# An RGBA PNG of W x H: the upper half TOP, the lower half BOTTOM, with an
# alpha that varies (the layer ignores it). Needs python3 (zlib).
make_png() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
w, h, top, bottom, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def rgb(t): return bytes.fromhex(t)
rows = b''
for y in range(h):
    c = rgb(top if y < h // 2 else bottom)
    rows += b'\0' + b''.join(c + bytes([(x * 7) & 255]) for x in range(w))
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
HAVE_PNG=0
if command -v python3 >/dev/null 2>&1 && make_png 100 80 112233 AABBCC "$IMAGES/bands.png"; then HAVE_PNG=1; fi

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
    run tool tamsell-publish --color 00FF00 --size 640x360 --seconds 0.1
    expect "$label publish a second picture: frame_seq moves on" 0 "frame_seq 2"
    run tool tamsell-inspect overlay --expect-size 640x360 --expect-frame-seq 2 --expect-active 1 --expect-color 00FF00
    expect "$label publish a second picture: new size and pixels" 0 "OK"
    run tool tamsell-publish --inactive --seconds 0.1
    run tool tamsell-inspect overlay --expect-active 0 --expect-frame-seq 2
    expect "$label publish --inactive: active is 0, frame_seq kept" 0 "active 0"
    stop_tool "$pid" "$log"
    expect "$label publish --color: one line per event, stops on Ctrl+C with exit 0" 0 \
        "created section Local\\Tamsell_OverlayMem, 1445888 bytes, magic written" \
        "published colour 3366CC 800x450, frame_seq 1" "keeping the section until stopped" "stopped, section closed"
    run tool tamsell-inspect overlay
    expect "$label publish: the section is gone once its last holder exited" 1 "cannot open"

    # Picture files: channel order, row order, scaling to what the layer reads.
    local cases=("bands.bmp|64x64|0,0,C01020|63,63,2040E0|published picture from")
    [ "$HAVE_PNG" = 1 ] && cases+=("bands.png|100x80|0,0,112233|99,79,AABBCC|published picture from")
    cases+=("wide.bmp|1024x85|0,0,808080|1023,84,808080|from 1200x100 to 1024x85")
    local file size first last said
    for entry in "${cases[@]}"; do
        IFS='|' read -r file size first last said <<<"$entry"
        log="$TMP/$label-$file.log"
        start_tool "$log" tamsell-publish --image "$(image_path "$IMAGES/$file")" --seconds 0
        pid=$STARTED
        run tool tamsell-inspect overlay --expect-size "$size" --expect-active 1 --expect-pixel "$first" \
            --expect-pixel "$last" --wait 20
        expect "$label publish --image $file: $size, pixels in place" 0 "OK"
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
    run tool tamsell-publish --image "$(image_path "$IMAGES/missing.png")"
    expect "$label publish reports an unreadable file" 2 "cannot read"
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
        "DriverHeadPosX=0.100000 Y=0.600000 Z=-0.050000" "section closed"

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

if [ -x "$BUILD/tools/tamsell-publish.exe" ]; then
    RUNNER=("$WINE")
    TOOLS="$BUILD/tools"
    EXE=.exe
    image_path() { winpath "$1"; }
    tool_checks wine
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

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
