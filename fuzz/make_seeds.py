#!/usr/bin/env python3
"""Writes the checked-in seed corpora under fuzz/corpus/<target>/.

Each seed is a valid input or an edge case of one parser; the file names say
which. Run again after changing an input format of a fuzzer."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def constants(path, pattern):
    """The integer constants of a header, by name (the layouts are defined there once)."""
    with open(os.path.join(ROOT, path)) as f:
        return {name: int(value.rstrip("u"), 0) for name, value in re.findall(pattern, f.read())}


IRSDK = constants("src/telemetry/telemetry_layout.h",
                  r"inline constexpr (?:std::size_t|int) (k\w+) = (\d+);")
WRITER = constants("include/tamsell/overlay_writer.h", r"#define TAMSELL_OVERLAY_(\w+) (0x[0-9A-Fa-f]+u|\d+u)\n")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- configuration file -----------------------------------------------------

def config_file(lines, eol=b"\r\n"):
    return b"".join(line.encode() + eol for line in lines)


DEFAULT = ["mode=world", "scale=1", "px=0.3", "py=-0.12", "pz=-0.55", "qx=-0.069756", "qy=0", "qz=0",
           "qw=0.997564"]
ANCHORED = ["mode=car", "scale=1.25", "px=0.1", "py=-0.2", "pz=-0.6", "qx=0", "qy=0.1", "qz=0", "qw=0.994987",
            "car_px=0.05", "car_py=0.3", "car_pz=-0.7", "car_qx=0", "car_qy=0", "car_qz=0", "car_qw=1",
            "fix_px=0.2", "fix_py=1.1", "fix_pz=0.4", "fix_qx=0", "fix_qy=0.382683", "fix_qz=0",
            "fix_qw=0.92388"]

write("config", "default_world", config_file(DEFAULT))
write("config", "anchored_car", config_file(ANCHORED))
write("config", "lf_only", config_file(DEFAULT, b"\n"))
write("config", "no_final_newline", config_file(DEFAULT)[:-2])
write("config", "empty", b"")
write("config", "bom_first_line", b"\xef\xbb\xbf" + config_file(DEFAULT))
write("config", "scale_edges", config_file(["scale=10", "scale=0.2", "scale=abc", "scale= 2", "scale=1.5x",
                                            " scale=2", "Scale=2"]))
write("config", "non_finite", config_file(["scale=nan", "px=inf", "py=-inf", "pz=nan(123)", "qx=infinity",
                                           "qw=1e999", "qy=-1e-999"]))
write("config", "hex_and_exponents", config_file(["px=0x1.8p3", "py=0X.8", "pz=1e+38", "qx=1e-45",
                                                  "qy=3.40282e+38", "qz=-0", "qw=+.5e1"]))
write("config", "zero_orientation", config_file(["qx=0", "qy=0", "qz=0", "qw=0"]))
write("config", "car_without_anchor", config_file(["mode=car", "car_qx=0", "car_qy=0", "car_qz=0", "car_qw=0"]))
write("config", "mode_variants", config_file(["mode=car ", "mode=CAR", "mode=", "mode=head", "mode=car\r"]))
write("config", "duplicates_and_noise", config_file(["px=1", "px=2", "", "garbage", "=1", "px", "px=",
                                                     "qw=2"]))
write("config", "lone_cr_and_nul", b"mode=car\rscale=2\x00\r\npx=1\r\r\n\n\r")

# ---- telemetry section (flags byte, then the section's first bytes) ---------

def var_record(name, offset, count=1):
    record = bytearray(IRSDK["kVarRecordBytes"])
    struct.pack_into("<i", record, IRSDK["kVarType"], 4)
    struct.pack_into("<i", record, IRSDK["kVarOffset"], offset)
    struct.pack_into("<i", record, IRSDK["kVarCountField"], count)
    raw = name.encode()[:IRSDK["kVarNameBytes"]]
    record[IRSDK["kVarName"]:IRSDK["kVarName"] + len(raw)] = raw
    return bytes(record)


def telemetry(names, ticks, table_at=112, buffers_at=None, count=None, buffer_count=None, extra=b""):
    header = bytearray(table_at)
    struct.pack_into("<i", header, IRSDK["kVarCount"], len(names) if count is None else count)
    struct.pack_into("<i", header, IRSDK["kVarTableOffset"], table_at)
    struct.pack_into("<i", header, IRSDK["kBufferCount"], len(ticks) if buffer_count is None else buffer_count)
    buffers_at = buffers_at or table_at + IRSDK["kVarRecordBytes"] * len(names)
    for i, tick in enumerate(ticks):
        descriptor = IRSDK["kBufferDescriptors"] + IRSDK["kDescriptorBytes"] * i
        struct.pack_into("<i", header, descriptor + IRSDK["kDescriptorTick"], tick)
        struct.pack_into("<i", header, descriptor + IRSDK["kDescriptorOffset"], buffers_at + 64 * i)
    table = b"".join(var_record(name, 4 * k) for k, name in enumerate(names))
    values = b"".join(struct.pack("<16f", *[float(i * 16 + k) for k in range(16)]) for i in range(len(ticks)))
    return bytes(header) + table + values + extra


FIVE = ["DriverHeadPosX", "DriverHeadPosY", "DriverHeadPosZ", "DriverHeadOrientation", "PlayerCar_CarIdx"]
write("telemetry", "valid_three_buffers", b"\x00" + telemetry(FIVE, [10, 12, 12]))
write("telemetry", "valid_at_view_end", b"\x01" + telemetry(FIVE, [3, 1]))
write("telemetry", "short_view", b"\x02\x00\x10\x00" + telemetry(FIVE, [1]))
write("telemetry", "no_orientation", b"\x00" + telemetry(FIVE[:3] + ["PlayerCar_CarIdx"], [5]))
write("telemetry", "ticks_all_negative", b"\x00" + telemetry(FIVE, [-1, -1, -1]))
write("telemetry", "count_zero", b"\x00" + telemetry(FIVE, [1], count=0))
write("telemetry", "count_4097", b"\x00" + telemetry(FIVE, [1], count=4097))
write("telemetry", "count_negative", b"\x00" + telemetry(FIVE, [1], count=-1))
write("telemetry", "table_past_end", b"\x00" + telemetry(FIVE, [1], table_at=112)[:24] +
      struct.pack("<ii", 5, IRSDK["kMappedBytes"] - 100))
write("telemetry", "buffer_count_huge", b"\x00" + telemetry(FIVE, [1], buffer_count=0x7FFFFFFF))
write("telemetry", "value_past_end", b"\x00" + telemetry(FIVE, [1], buffers_at=IRSDK["kMappedBytes"] - 8))
write("telemetry", "name_without_nul", b"\x00" + telemetry(["DriverHeadPosX" * 3, "DriverHeadPosY",
                                                            "DriverHeadPosZ"], [1]))
write("telemetry", "duplicate_names", b"\x00" + telemetry(FIVE + ["DriverHeadPosX"], [7, 9]))

# ---- companion section (setup bytes, then records) --------------------------

MAGIC = WRITER["MAGIC"]
VIEW = WRITER["HEADER_BYTES"] + 800 * 450 * 4  # what the layer maps


def poll(active=1, seq=1, width=800, height=450, recenter=0, flags=0, magic=MAGIC):
    return bytes([0, flags]) + struct.pack("<6I", magic, active, seq, width, height, recenter)


def patch(offset, value, length):
    return bytes([2]) + struct.pack("<IBH", offset, value, length)


def direct(view_size, width, height, dst_w, dst_h, misalign=0):
    return bytes([3 | (misalign << 2)]) + struct.pack("<IIIHH", view_size, width, height, dst_w, dst_h)


SETUP = bytes([2, 0])  # three images, world mode, a context
write("companion", "full_size_picture", SETUP + poll(seq=1) + poll(seq=2, flags=8))
write("companion", "near_size_row_copy", SETUP + poll(width=796, height=446) + poll(seq=2, width=804, height=454))
write("companion", "recreate_then_refused", SETUP + poll(width=700, height=400) +
      poll(seq=2, width=300, height=200, flags=2) + poll(seq=3, width=640, height=360, flags=4))
write("companion", "side_limits", SETUP + poll(width=63) + poll(width=64, height=64) + poll(seq=2, width=1024,
                                                                                          height=351) +
      poll(seq=3, width=1024, height=1024) + poll(seq=4, width=1025, height=100))
write("companion", "inactive_and_back", SETUP + poll(seq=1) + poll(active=0, seq=1) + poll(active=0, recenter=5) +
      poll(active=1, seq=1) + poll(seq=2))
write("companion", "wrong_magic", SETUP + poll(magic=0x314C5354, flags=1) + poll(magic=MAGIC, flags=1, seq=9))
write("companion", "first_seq_all_ones", SETUP + poll(seq=0xFFFFFFFF, recenter=0xFFFFFFFF) + poll(seq=0))
write("companion", "disconnect_retry", SETUP + poll(seq=1, flags=64) + poll(seq=2))
write("companion", "modes_and_uploads", bytes([0, 11]) + poll(flags=16 | 8) + poll(seq=2, flags=32 | 8, recenter=1) +
      poll(seq=3, width=128, height=128, flags=8, recenter=2))
write("companion", "pixel_patches", SETUP + patch(0, 0xFF, 4096) + patch(1439990, 7, 200) + poll(seq=4))
write("companion", "direct_helpers", SETUP + direct(VIEW, 800, 450, 800, 450) +
      direct(VIEW, 1024, 1024, 100, 100) + direct(28, 64, 64, 64, 64) + direct(WRITER["HEADER_BYTES"] + 64 * 64 * 4, 64, 64, 32,
                                                                                  80) +
      direct(VIEW, 800, 450, 0, 0) + direct(1444000, 800, 450, 800, 450, misalign=1) + direct(27, 1, 1, 1, 1))

# ---- tamsell-doctor: manifests, DLL headers, the log ---------------------------

write("doctor", "layer_manifest", b'{"file_format_version": "1.0.0", "api_layer": {"name": "XR_APILAYER_TAMSELL_overlay", '
      b'"library_path": "./Tamsell_Overlay.dll", "api_version": "1.0", "implementation_version": "10000", '
      b'"disable_environment": "DISABLE_TAMSELL_OVERLAY", "list": [1, -2.5e3, true, false, null, {}]}}')
write("doctor", "runtime_manifest", b'\xef\xbb\xbf{"file_format_version":"1.0.0","runtime":{"name":"R\\u00e9\\ud83d\\ude00",'
      b'"library_path":"C:\\\\Runtime\\\\runtime.dll"}}')


def pe_header(machine=0x8664, magic=0x20B, dll=True, security=(0x400, 0x200)):
    optional_size = 240 if magic == 0x20B else 224
    image = bytearray(0x80 + 4 + 20 + optional_size)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    struct.pack_into("<IHHIIIHH", image, 0x80, 0x4550, machine, 0, 0, 0, 0, optional_size, 0x2002 if dll else 2)
    optional = 0x80 + 24
    struct.pack_into("<H", image, optional, magic)
    count = optional + (108 if magic == 0x20B else 92)
    struct.pack_into("<I", image, count, 16)
    struct.pack_into("<II", image, count + 4 + 32, *security)
    return bytes(image)


write("doctor", "pe_x64_dll_signed", pe_header())
write("doctor", "pe_x86_dll", pe_header(machine=0x14C, magic=0x10B, security=(0, 0)))
write("doctor", "log_two_runs", b"".join(b"[20:00:%02d.000] %s\r\n" % (i, line) for i, line in enumerate([
    b"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", b"ERROR: sin D3D11 binding.",
    b"=== Tamsell_Overlay.dll DESCARGANDOSE ===", b"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
    b"Version: 1.0.0", b"Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI", b"Runtime: Test 1.0.0",
    b"xrCreateSession OK. Inicializando overlay.", b"FORMATO: lista del runtime no disponible; uso 87 (B8G8R8A8_UNORM).",
    b"AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.",
    b"Overlay LISTO. Swapchain=800x450 imagenes=3"])))
