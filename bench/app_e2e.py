#!/usr/bin/env python3
"""Times whole dictations of the real program and prints the figures against their targets.

Run inside the test environment from the build folder's parent, after building voxlark and
paste_target:

    tests/support/run-with-env python3 bench/app_e2e.py [--runs 5] [--build build]

It starts a loopback provider, an editor process holding the focus and build/voxlark with
fresh folders; presses the hotkey with xdotool and plays speech into the virtual microphone.
Nothing here fails: it only prints what it measured.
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

TARGETS = {
    "press to capture (beyond the 0.22 s start cue)": 60,
    "second press to request (beyond the 80 ms stop cue)": 15,
    "answer to text in the field (beyond the 450 ms paste wait)": 50,
    "start to tray ready": 300,
}


class Provider(http.server.BaseHTTPRequestHandler):
    arrivals = []
    answers = []
    text = "bench text"

    def do_POST(self):  # noqa: N802 (http.server's name)
        Provider.arrivals.append(time.monotonic())
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        body = json.dumps({"text": Provider.text}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        Provider.answers.append(time.monotonic())
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Lines:
    """Reads a process's output lines on a thread, each with the time it arrived."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()

    def wait(self, text, after=0.0, timeout=30.0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for t, line in self.lines:
                    if t >= after and text in line:
                        return t, line
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError(text)
                self.cond.wait(left)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default="build")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="voxlark-bench-")
    raw, wav = os.path.join(work, "raw.wav"), os.path.join(work, "speech.wav")
    run(["espeak-ng", "-w", raw, "benchmark of one dictation"])
    run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", wav])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    appdata = os.path.join(work, "appdata")
    os.makedirs(os.path.join(appdata, "Voxlark"))
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    config = {
        "config_version": 4,
        "api": {"provider": "local", "local_host": "127.0.0.1", "local_port": server.server_address[1]},
        "transcription": {"language": "en"},
        "ui": {"language": "en"},
        "behavior": {"start_with_windows": False},
        "update": {"last_check": time.time()},
    }
    with open(os.path.join(appdata, "Voxlark", "config.json"), "w") as f:
        json.dump(config, f)

    env = dict(os.environ)
    env.setdefault("PULSE_SERVER", "unix:" + os.environ.get("XDG_RUNTIME_DIR", "") + "/pulse/native")
    env.update(APPDATA=appdata, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, "config"))

    editor = subprocess.Popen([os.path.join(build, "tests", "paste_target")], stdout=subprocess.PIPE)
    editor_lines = Lines(editor.stdout)
    editor_lines.wait("READY")

    started = time.monotonic()
    app = subprocess.Popen([os.path.join(build, "voxlark")], stderr=subprocess.PIPE, env=env,
                           cwd=os.path.dirname(build))
    log = Lines(app.stderr)
    ready_at, _ = log.wait("Persistent overlay created and shown")
    log.wait("initialized successfully")
    figures = {k: [] for k in TARGETS}
    figures["start to tray ready"].append((ready_at - started) * 1000)

    try:
        for i in range(args.runs):
            Provider.text = f"bench text {i}"
            time.sleep(1.5)  # past the previous outcome display
            t_press = time.monotonic()
            run(["xdotool", "key", "ctrl+space"])
            t_capture, _ = log.wait("Recording started", after=t_press)
            figures["press to capture (beyond the 0.22 s start cue)"].append((t_capture - t_press) * 1000 - 220)
            run(["paplay", "--device=micsink", wav])
            n = len(Provider.arrivals)
            t_stop = time.monotonic()
            run(["xdotool", "key", "ctrl+space"])
            while len(Provider.answers) <= n:
                time.sleep(0.001)
            figures["second press to request (beyond the 80 ms stop cue)"].append(
                (Provider.arrivals[n] - t_stop) * 1000 - 80)
            expected = base64.b64encode(Provider.text.encode()).decode()
            t_text, _ = editor_lines.wait("TEXT " + expected, after=Provider.answers[n])
            figures["answer to text in the field (beyond the 450 ms paste wait)"].append(
                (t_text - Provider.answers[n]) * 1000 - 450)
            # Empty the editor for the next run.
            run(["xdotool", "key", "ctrl+a", "BackSpace"])

        # Idle: resident memory and processor time over 10 s.
        time.sleep(2)
        with open(f"/proc/{app.pid}/stat") as f:
            before = sum(int(x) for x in f.read().split(")")[1].split()[11:13])
        t0 = time.monotonic()
        time.sleep(10)
        with open(f"/proc/{app.pid}/stat") as f:
            after = sum(int(x) for x in f.read().split(")")[1].split()[11:13])
        cpu = (after - before) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0) * 100
        with open(f"/proc/{app.pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS")) / 1024
    finally:
        app.send_signal(2)
        app.wait(10)
        editor.kill()
        server.shutdown()

    print(f"{'figure':62} {'median':>8} {'worst':>8} {'target':>8}")
    for name, values in figures.items():
        values = sorted(values)
        median = values[len(values) // 2]
        print(f"{name:62} {median:8.1f} {values[-1]:8.1f} {TARGETS[name]:8} ms")
    print(f"{'idle resident memory':62} {rss:8.1f} {'':8} {40:8} MB")
    print(f"{'idle processor use':62} {cpu:8.2f} {'':8} {0.5:8} % of one core")


if __name__ == "__main__":
    sys.exit(main())
