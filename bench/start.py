#!/usr/bin/env python3
"""Times the start: exec to the first window on screen, for Voxlark with the default
dictionary and with a 50,000-entry one, beside bench/idle_tray (the smallest Qt tray program
with a window).

Run inside the test environment from the worktree, after building voxlark and idle_tray:

    tests/support/run-with-env python3 bench/start.py [--runs 12] [--build build] [--also OTHER_BINARY]

"First window" is the first MapNotify of a top-level window that `xev -root -event
substructure` reports after the exec (one program runs at a time, so it is that program's).
For Voxlark the arrival of its "Persistent overlay created and shown" and "initialized
successfully" lines is shown too, and that of the line saying the dictionary was read
("Dictionary loaded", or "Dictionary saved" when a first start writes the default one), and
how often the configuration was read until then (its "Configuration loaded from" lines). The runs are interleaved (one of each in turn).
--also adds another Voxlark binary (an earlier build, say) run in the same turns. Nothing here
fails: it only prints.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import Lines  # noqa: E402


class MapWatch:
    """Wall times of the MapNotify events of the root window's children."""

    def __init__(self):
        self.maps = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.5)  # xev selects its events before the first program starts

    def _read(self):
        for raw in self.proc.stdout:
            if raw.startswith(b"MapNotify"):
                with self.cond:
                    self.maps.append(time.time())
                    self.cond.notify_all()

    def first_after(self, t0, timeout=60.0):
        end = time.time() + timeout
        with self.cond:
            while True:
                for t in self.maps:
                    if t >= t0:
                        return t
                left = end - time.time()
                if left <= 0:
                    raise TimeoutError("no window mapped")
                self.cond.wait(left)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def big_dictionary(path, count):
    entries = {}
    categories = ["general", "technical", "names", "acronyms"]
    for i in range(count):
        word = f"term{i:05d}x"
        entries[word] = {"word": word, "category": categories[i % 4], "pronunciation": "",
                         "description": "", "enabled": True}
    with open(path, "w") as f:
        json.dump({"version": "1.0", "entries": entries}, f)


def voxlark_folders(work, name, dictionary):
    appdata = os.path.join(work, "appdata-" + name)
    shutil.rmtree(appdata, ignore_errors=True)
    os.makedirs(os.path.join(appdata, "Voxlark"))
    runtime = os.path.join(work, "run-" + name)
    shutil.rmtree(runtime, ignore_errors=True)
    os.makedirs(runtime, mode=0o700)
    config = {
        "config_version": 4,
        "api": {"provider": "local", "local_host": "127.0.0.1", "local_port": 9},
        "transcription": {"language": "en"},
        "ui": {"language": "en"},
        "behavior": {"start_with_windows": False, "show_notification": False},
        "update": {"last_check": time.time() + 86400 * 365},
    }
    with open(os.path.join(appdata, "Voxlark", "config.json"), "w") as f:
        json.dump(config, f)
    if dictionary:
        shutil.copy(dictionary, os.path.join(appdata, "Voxlark", "dictionary.json"))
    env = dict(os.environ)
    env.setdefault("PULSE_SERVER", "unix:" + os.environ.get("XDG_RUNTIME_DIR", "") + "/pulse/native")
    env.update(APPDATA=appdata, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, "config"))
    return env


def run_voxlark(binary, work, name, dictionary, watch):
    env = voxlark_folders(work, name, dictionary)
    started = time.time()
    app = subprocess.Popen([binary], stderr=subprocess.PIPE, env=env, cwd=os.path.dirname(os.path.dirname(binary)))
    log = Lines(app.stderr)
    shown = watch.first_after(started)
    overlay, _ = log.wait("Persistent overlay created and shown")
    ready, _ = log.wait("initialized successfully")
    dictionary_read = min(log.wait("Dictionary loaded")[0] if dictionary else log.wait("Dictionary saved")[0],
                          time.time())
    with log.cond:
        reads = sum(1 for t, line in log.lines if t <= ready and "Configuration loaded from" in line)
    app.send_signal(2)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    return {"first window": (shown - started) * 1000, "overlay line": (overlay - started) * 1000,
            "initialized line": (ready - started) * 1000, "dictionary read": (dictionary_read - started) * 1000,
            "config reads": reads}


def run_idle_tray(build, watch):
    started = time.time()
    tray = subprocess.Popen([os.path.join(build, "bench", "idle_tray"), "--still"], stdout=subprocess.DEVNULL)
    shown = watch.first_after(started)
    tray.kill()
    tray.wait()
    return {"first window": (shown - started) * 1000}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=12)
    parser.add_argument("--build", default="build")
    parser.add_argument("--also", help="another voxlark binary, run beside this build's")
    parser.add_argument("--entries", type=int, default=50000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    binaries = {"": os.path.join(build, "voxlark")}
    if args.also:
        binaries[" (" + os.path.basename(args.also) + ")"] = os.path.abspath(args.also)

    work = tempfile.mkdtemp(prefix="voxlark-start-")
    big = os.path.join(work, "dictionary-big.json")
    big_dictionary(big, args.entries)
    watch = MapWatch()
    results = {}
    try:
        for _ in range(args.runs):
            for label, dictionary in (("default dictionary", None), (f"{args.entries} entries", big)):
                for suffix, binary in binaries.items():
                    name = f"voxlark, {label}{suffix}"
                    results.setdefault(name, []).append(run_voxlark(binary, work, "x", dictionary, watch))
            results.setdefault("idle_tray", []).append(run_idle_tray(build, watch))
    finally:
        watch.stop()
        shutil.rmtree(work, ignore_errors=True)

    floor = statistics.median(r["first window"] for r in results["idle_tray"])
    print(f"exec -> first window over {args.runs} interleaved runs, ms (min / median / max)")
    for name, runs in results.items():
        for figure in runs[0]:
            values = [r[figure] for r in runs]
            median = statistics.median(values)
            extra = f"   {median - floor:+.0f} against idle_tray" if figure == "first window" else ""
            print(f"  {name:45s} {figure:17s} {min(values):7.0f} / {median:7.0f} / {max(values):7.0f}{extra}")


if __name__ == "__main__":
    main()
