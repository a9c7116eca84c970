#!/usr/bin/env python3
"""Times the stop of a dictation: from the second press to the request's first byte at the provider.

Run inside the test environment from the worktree, after building voxlark and paste_target:

    tests/support/run-with-env python3 bench/stop_request.py [--runs 12] [--build build]
        [--before PATH-TO-AN-EARLIER-VOXLARK]

It starts a loopback provider that notes when the first byte of each request arrives, an
editor holding the focus, and build/voxlark with fresh folders and the cues on; it presses the
hotkey with xdotool, plays speech into the virtual microphone and presses it again. Times run
from Voxlark's own receipt of the second key event (its "toggle_recording" log line) to the
request's first byte, and to the text in the editor's field. With --before, a second program
(an earlier build) runs beside it with a hotkey of its own, and the dictations alternate
between the two (interleaved), so both meet the same load. Nothing here fails: it only prints.
"""
import argparse
import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import Lines, dictation_bench, log_time, run, stop  # noqa: E402  (the sibling's helpers)


class Provider(http.server.BaseHTTPRequestHandler):
    first_bytes = []  # wall time of each request's first byte, in arrival order
    lock = threading.Lock()
    text = "bench text"

    def handle_one_request(self):
        # The first byte of the request line, before anything is parsed.
        try:
            if not self.rfile.peek(1):
                self.close_connection = True
                return
        except OSError:
            self.close_connection = True
            return
        with Provider.lock:
            Provider.first_bytes.append(time.time())
        super().handle_one_request()

    def do_POST(self):  # noqa: N802 (http.server's name)
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        body = json.dumps({"text": Provider.text}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_program(binary, work, name, port, hotkey):
    appdata = os.path.join(work, f"appdata-{name}")
    os.makedirs(os.path.join(appdata, "Voxlark"))
    runtime = os.path.join(work, f"run-{name}")
    os.makedirs(runtime, mode=0o700)
    config = {
        "config_version": 4,
        "api": {"provider": "local", "local_host": "127.0.0.1", "local_port": port},
        "transcription": {"language": "en"},
        "recording": {"hotkey": hotkey.lower()},
        "ui": {"language": "en"},
        "behavior": {"start_with_windows": False, "show_notification": False, "play_sound": True},
        "update": {"last_check": time.time()},
    }
    with open(os.path.join(appdata, "Voxlark", "config.json"), "w") as f:
        json.dump(config, f)
    env = dict(os.environ)
    env.setdefault("PULSE_SERVER", "unix:" + os.environ.get("XDG_RUNTIME_DIR", "") + "/pulse/native")
    env.update(APPDATA=appdata, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, f"config-{name}"))
    app = subprocess.Popen([binary], stderr=subprocess.PIPE, env=env, cwd=os.path.dirname(binary))
    log = Lines(app.stderr)
    log.wait("initialized successfully")
    return app, log


def dictation(log, editor_lines, hotkey, wav, index):
    """One dictation; the second press's times to the request's first byte and to the text."""
    Provider.text = f"bench text {index}"
    t_press = time.time()
    run(["xdotool", "key", hotkey])
    log.wait("First sample captured at audio time", after=t_press)
    run(["paplay", "--device=micsink", wav])
    with Provider.lock:
        n = len(Provider.first_bytes)
    t_stop = time.time()
    run(["xdotool", "key", hotkey])
    _, key_line = log.wait("toggle_recording:", after=t_stop)
    t_key = log_time(key_line)
    expected = "TEXT " + base64.b64encode(Provider.text.encode()).decode()
    t_text, _ = editor_lines.wait(expected, after=t_stop, exact=True)
    with Provider.lock:
        first_byte = Provider.first_bytes[n]
    t0 = time.time()
    run(["xdotool", "key", "ctrl+a", "BackSpace"])
    editor_lines.wait("TEXT ", after=t0, exact=True)
    return (first_byte - t_key) * 1000, (t_text - t_key) * 1000


def summary(values):
    values = sorted(values)
    return values[0], values[len(values) // 2], values[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=12)
    ap.add_argument("--build", default="build")
    ap.add_argument("--before", help="an earlier voxlark to time beside this one")
    ap.add_argument("--trace", action="store_true", help="print each program's records of its last dictation")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="voxlark-stop-bench-")
    wav, server, editor, editor_lines = dictation_bench(build, work, Provider)
    port = server.server_address[1]

    programs = [("this build", os.path.join(build, "voxlark"), "ctrl+shift+F9")]
    if args.before:
        programs.append(("before", os.path.abspath(args.before), "ctrl+shift+F10"))
    running = []
    figures = {name: ([], []) for name, _, _ in programs}
    try:
        for name, binary, hotkey in programs:
            app, log = start_program(binary, work, name.replace(" ", "-"), port, hotkey)
            running.append((name, app, log, hotkey))
        for i in range(args.runs):
            for name, _, log, hotkey in running:
                time.sleep(1.5)  # past the previous outcome display
                to_byte, to_text = dictation(log, editor_lines, hotkey, wav, i)
                figures[name][0].append(to_byte)
                figures[name][1].append(to_text)
        if args.trace:
            for name, _, log, _ in running:
                print(f"--- {name}, last dictation")
                presses = [i for i, (_, line) in enumerate(log.lines) if "toggle_recording:" in line]
                for _, line in log.lines[presses[-2]:]:
                    print(line)
    finally:
        for _, app, _, _ in running:
            stop(app)
        editor.kill()
        server.shutdown()

    print(f"{'second press (Voxlark key event) to, over %d interleaved runs' % args.runs:62} "
          f"{'min':>8} {'median':>8} {'max':>8}")
    for name, (to_byte, to_text) in figures.items():
        for label, values in (("first request byte", to_byte), ("text in the field", to_text)):
            lo, mid, hi = summary(values)
            print(f"{label + ', ' + name:62} {lo:8.1f} {mid:8.1f} {hi:8.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
