#!/usr/bin/env python3
"""The Python notes of docs/protocol.md, run as an app author would run them,
against the host build's tools: the code block is taken from the page as it
stands and executed over a stand-in for Windows' named sections and mutexes
(POSIX shared memory in the namespace the host tools use, flock for the
mutex, as the tools' writer lock does), and tamsell-inspect reads what it
left as the layer reads it.

    protocol_python.py SOURCE_DIR TAMSELL_INSPECT TAMSELL_PUBLISH

Prints one line per check and "N passed, M failed"; exits 1 on any failure.
"""
import fcntl
import os
import re
import signal
import subprocess
import sys
import time
import types

SMALL, LARGE = 1445888, 4198400


def host_path(namespace, name):
    return "/dev/shm/%s.%s" % (namespace, re.sub("[^A-Za-z0-9]", "_", name))


def python_block(page):
    """The page's Python code block (there is one)."""
    blocks = re.findall(r"```python\n(.*?)```", page, re.S)
    if len(blocks) != 1:
        raise SystemExit("docs/protocol.md has %d Python blocks, not one" % len(blocks))
    return blocks[0]


def run_as_app(code, namespace, inspect, hook_args):
    """Runs the page's code in this process with Windows' calls standing in;
    at its input() prompt (the picture published, the app running), runs
    tamsell-inspect with hook_args and prints its verdict."""
    import ctypes
    import mmap as real_mmap

    def named_mmap(fileno, length, tagname=None):
        assert fileno == -1 and tagname
        fd = os.open(host_path(namespace, tagname), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            size = os.fstat(fd).st_size
            if size == 0:  # a new section, zero-filled as Windows makes it
                os.ftruncate(fd, length)
                size = length
            if length > size:  # a view larger than the section that exists fails
                raise OSError(8, "Not enough memory resources are available to process this command")
            return real_mmap.mmap(fd, length)
        finally:
            os.close(fd)

    class Kernel32:
        def CreateMutexW(self, attributes, owned, name):
            return os.open(host_path(namespace, name), os.O_RDWR | os.O_CREAT, 0o600)

        def WaitForSingleObject(self, handle, milliseconds):
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return 0x0
            except BlockingIOError:
                return 0x102  # WAIT_TIMEOUT

    ctypes.windll = types.SimpleNamespace(kernel32=Kernel32())
    sys.modules["mmap"] = types.SimpleNamespace(mmap=named_mmap)

    def prompt(text=""):
        result = subprocess.run([inspect, "overlay"] + hook_args, capture_output=True, text=True)
        print("while running: exit %d: %s" % (result.returncode, result.stdout.strip() + result.stderr.strip()))
        return ""

    exec(compile(code, "docs/protocol.md (python block)", "exec"), {"__name__": "__main__", "input": prompt})


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--as-app":
        _, _, page, namespace, inspect, *hook_args = sys.argv
        with open(page, encoding="utf-8") as f:
            run_as_app(python_block(f.read()), namespace, inspect, hook_args)
        return 0

    source, inspect, publish = sys.argv[1:4]
    page = os.path.join(source, "docs", "protocol.md")
    namespace = "tamsell-doc-%d" % os.getpid()
    env = dict(os.environ, TAMSELL_HOST_SECTIONS=namespace)
    passed = failed = 0

    def verdict(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
            print("PASS: " + name)
        else:
            failed += 1
            print("FAIL: " + name)
            for line in detail.strip().splitlines():
                print("    | " + line)

    def app(*hook_args):
        return subprocess.run([sys.executable, __file__, "--as-app", page, namespace, inspect] + list(hook_args),
                              capture_output=True, text=True, env=env)

    def inspect_now(*args):
        return subprocess.run([inspect, "overlay"] + list(args), capture_output=True, text=True, env=env)

    def start(*args):
        process = subprocess.Popen([publish] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, env=env)
        for _ in range(200):
            if inspect_now().returncode == 0:
                break
            time.sleep(0.05)
        return process

    def stop(process):
        process.send_signal(signal.SIGINT)
        return process.communicate(timeout=30)[0]

    def clear():
        for name in ("Local\\Tamsell_OverlayMem", "Local\\Tamsell_OverlayWriter"):
            try:
                os.unlink(host_path(namespace, name))
            except FileNotFoundError:
                pass

    published = "while running: exit 0"
    try:
        # A new section: the magic, no recenter request (recenter_seq the
        # layer's start value), the first picture under frame_seq 1.
        run = app("--expect-section", "large", "--expect-size", "640x360", "--expect-active", "1",
                  "--expect-frame-seq", "1", "--expect-recenter-seq", "4294967295", "--expect-color", "2040E0")
        verdict("python notes, new section: magic, recenter_seq 0xFFFFFFFF, frame_seq 1, the picture",
                run.returncode == 0 and published in run.stdout, run.stdout + run.stderr)
        after = inspect_now("--expect-active", "0", "--expect-frame-seq", "1")
        verdict("python notes: the picture is withdrawn at the end", after.returncode == 0, after.stdout)

        # The app again, on the section that is still there: the sequences go on.
        run = app("--expect-frame-seq", "2", "--expect-recenter-seq", "4294967295", "--expect-active", "1")
        verdict("python notes, existing section: frame_seq goes on (2), still no recenter request",
                run.returncode == 0 and published in run.stdout, run.stdout + run.stderr)

        # Another publisher holds the writer mutex: the notes refuse to write.
        publisher = start("--color", "00FF00", "--seconds", "0")
        seq = inspect_now().stdout
        run = app()
        unchanged = inspect_now("--expect-color", "00FF00", "--expect-active", "1")
        verdict("python notes beside a running publisher: refused, nothing written",
                run.returncode != 0 and "another program publishes" in run.stderr and unchanged.returncode == 0,
                run.stdout + run.stderr + seq + unchanged.stdout)
        stop(publisher)

        # A small section that exists already: the large view fails, the
        # notes fall back to the small one.
        clear()
        holder = start("--seconds", "0")
        run = app("--expect-section", "small", "--expect-size", "640x360", "--expect-frame-seq", "1",
                  "--expect-recenter-seq", "4294967295")
        verdict("python notes over a small section: the fallback to 1445888 bytes",
                run.returncode == 0 and published in run.stdout, run.stdout + run.stderr)
        stop(holder)

        with open(page, encoding="utf-8") as f:
            text = f.read()
        csharp = re.findall(r"```csharp\n(.*?)```", text, re.S)
        needed = ["view.Capacity", "Local\\Tamsell_OverlayWriter", "NeverSeen", "Thread.MemoryBarrier()",
                  "0x54534C31"]
        missing = [n for n in needed if not csharp or n not in csharp[0]]
        verdict("C# notes: capacity check, writer mutex, sequences' start, barrier and magic", not missing,
                "missing: " + ", ".join(missing))
    finally:
        clear()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
