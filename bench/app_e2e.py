#!/usr/bin/env python3
"""Times whole dictations of the real program and prints the figures against their targets.

Run inside the test environment from the worktree, after building voxlark, paste_target and
idle_tray:

    tests/support/run-with-env python3 bench/app_e2e.py [--runs 12] [--idle-seconds 60] [--build build]

It starts a loopback provider, an editor holding the focus and build/voxlark with fresh
folders; presses the hotkey with xdotool and plays speech into the virtual microphone. Times
run from Voxlark's own receipt of the key event (its "toggle_recording" log line) to the
first captured sample (the audio-clock time Voxlark logs, which on Linux is the wall clock)
and to the request's arrival at the provider. Idle cost is measured for Voxlark and for the X
server, with the overlay visible and hidden, beside bench/idle_tray, the smallest Qt tray
program that repaints the same strip at the same rate. The provider's answer to the text in
the editor's field is shown beside xdotool typing the same text into the same field, each
dictation followed by the yardstick (interleaved). --no-idle leaves the idle figures out.
Nothing here fails: it only prints.
"""
import argparse
import base64
import collections
import datetime
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

CUE_START_MS = 220


class Provider(http.server.BaseHTTPRequestHandler):
    arrivals = []
    answers = []
    text = "bench text"

    def do_POST(self):  # noqa: N802 (http.server's name)
        Provider.arrivals.append(time.time())
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        body = json.dumps({"text": Provider.text}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        Provider.answers.append(time.time())
        self.wfile.write(body)

    def log_message(self, *args):
        pass


LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d),(\d{3}) - ")


def log_time(line):
    """Wall-clock seconds of a Voxlark log line."""
    m = LOG_TIME.match(line)
    if not m:
        return None
    t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S").timestamp()
    return t + int(m.group(2)) / 1000.0


class Lines:
    """Reads a process's output lines on a thread, each with the wall time it arrived."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append((time.time(), raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()

    def wait(self, text, after=0.0, timeout=30.0, exact=False):
        end = time.time() + timeout
        with self.cond:
            while True:
                for t, line in self.lines:
                    if t >= after and (line == text if exact else text in line):
                        return t, line
                left = end - time.time()
                if left <= 0:
                    raise TimeoutError(text)
                self.cond.wait(left)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().split(")")[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory(pid):
    """Rss and Pss in MB from smaps_rollup."""
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("Rss", "Pss"):
                out[key] = int(line.split()[1]) / 1024
    return out


def pss_by_file(pid):
    sizes = collections.Counter()
    current = "[anon]"
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                current = parts[5] if len(parts) > 5 else "[anon]"
            elif parts and parts[0] == "Pss:":
                sizes[current] += int(parts[1])
    return sizes


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().split(")")[1].split()[1])


def x_server_pid():
    """The Xvfb of this environment: the one started by one of this program's ancestors."""
    ancestors, pid = set(), os.getpid()
    while pid > 1:
        ancestors.add(pid)
        pid = parent_of(pid)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
            if os.path.basename(args[0]).startswith(b"Xvfb") and parent_of(pid) in ancestors:
                return int(pid)
        except (OSError, IndexError):
            continue
    return None


def idle_cpu(pids, seconds):
    before = {p: cpu_seconds(p) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    span = time.monotonic() - t0
    return {p: (cpu_seconds(p) - before[p]) / span * 100 for p in pids}


def overlay_visible():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Voxlark$"], capture_output=True)
    return bool(r.stdout.strip())


def hide_overlay():
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Voxlark$"],
                         capture_output=True, text=True).stdout.split()
    if not wid:
        return False
    # The close button sits in the header's right end (overlay 360×120, margins 14/10, 18 px).
    run(["xdotool", "mousemove", "--window", wid[0], "337", "19", "click", "1"])
    for _ in range(100):
        if not overlay_visible():
            return True
        time.sleep(0.05)
    return False


def start_voxlark(build, work, port, animate_idle=True):
    appdata = os.path.join(work, f"appdata-{int(animate_idle)}")
    os.makedirs(os.path.join(appdata, "Voxlark"))
    runtime = os.path.join(work, f"run-{int(animate_idle)}")
    os.makedirs(runtime, mode=0o700)
    config = {
        "config_version": 4,
        "api": {"provider": "local", "local_host": "127.0.0.1", "local_port": port},
        "transcription": {"language": "en"},
        "ui": {"language": "en", "animate_idle": animate_idle},
        "behavior": {"start_with_windows": False, "show_notification": False},
        "update": {"last_check": time.time()},
    }
    with open(os.path.join(appdata, "Voxlark", "config.json"), "w") as f:
        json.dump(config, f)
    env = dict(os.environ)
    env.setdefault("PULSE_SERVER", "unix:" + os.environ.get("XDG_RUNTIME_DIR", "") + "/pulse/native")
    env.update(APPDATA=appdata, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, "config"))
    started = time.time()
    app = subprocess.Popen([os.path.join(build, "voxlark")], stderr=subprocess.PIPE, env=env,
                           cwd=os.path.dirname(build))
    log = Lines(app.stderr)
    ready_at, _ = log.wait("Persistent overlay created and shown")
    log.wait("initialized successfully")
    return app, log, (ready_at - started) * 1000


def stop(proc):
    proc.send_signal(2)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def clear_field(editor_lines):
    t0 = time.time()
    run(["xdotool", "key", "ctrl+a", "BackSpace"])
    editor_lines.wait("TEXT ", after=t0, exact=True)


def report_delivery(delivery, log):
    runs = len(next(iter(delivery.values())))
    waited = sum(1 for _, line in log.lines if "Waiting for the held keys to be released" in line)
    print(f"pastes that waited for held keys: {waited} of {runs}")
    print(f"{'text into the focused field, %d interleaved runs' % runs:70} {'min':>8} {'median':>8} {'max':>8}")
    for name, values in delivery.items():
        print(f"{name:70} {min(values):8.1f} {median(values):8.1f} {max(values):8.1f} ms")
    print()


def dictation_bench(build, work, provider):
    """What a timed dictation needs: the spoken sample (its path), a loopback provider served by
    `provider` (the server), and the editor holding the focus (the process and its lines)."""
    raw, wav = os.path.join(work, "raw.wav"), os.path.join(work, "speech.wav")
    run(["espeak-ng", "-w", raw, "benchmark of one dictation"])
    run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", wav])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    editor = subprocess.Popen([os.path.join(build, "tests", "paste_target")], stdout=subprocess.PIPE)
    editor_lines = Lines(editor.stdout)
    editor_lines.wait("READY")
    return wav, server, editor, editor_lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=12)
    ap.add_argument("--idle-seconds", type=float, default=60)
    ap.add_argument("--build", default="build")
    ap.add_argument("--no-idle", action="store_true", help="only the dictation figures")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="voxlark-bench-")
    wav, server, editor, editor_lines = dictation_bench(build, work, Provider)
    port = server.server_address[1]
    xserver = x_server_pid()

    figures = collections.OrderedDict((k, []) for k in [
        "press to first captured sample, beyond the 220 ms cue",
        "speech lost after the start cue (cue end to first sample)",
        "second press to request at the provider",
        "answer to text in the field",
        "start to tray ready",
    ])
    targets = [5 + 13, 5, 25, 30, 90]
    # Answer to text in the field beside the yardsticks, all in the same field.
    delivery = collections.OrderedDict((k, []) for k in [
        "answer to text in the field (Voxlark's paste)",
        "xdotool type of the same text (default 12 ms key delay)",
        "xdotool type --delay 0 of the same text",
    ])
    idle = {}
    mem = {}
    app, log, ready_ms = start_voxlark(build, work, port)
    figures["start to tray ready"].append(ready_ms)
    try:
        for i in range(args.runs):
            Provider.text = f"bench text {i}"
            time.sleep(1.5)  # past the previous outcome display
            t_press = time.time()
            run(["xdotool", "key", "ctrl+space"])
            _, key_line = log.wait("toggle_recording:", after=t_press)
            t_key = log_time(key_line)
            _, cue_line = log.wait("Start cue ended at audio time", after=t_press)
            _, first_line = log.wait("First sample captured at audio time", after=t_press)
            cue_end = float(cue_line.rsplit(" ", 1)[1])
            first = float(first_line.rsplit(" ", 1)[1])
            figures["press to first captured sample, beyond the 220 ms cue"].append(
                (first - t_key) * 1000 - CUE_START_MS)
            figures["speech lost after the start cue (cue end to first sample)"].append((first - cue_end) * 1000)
            run(["paplay", "--device=micsink", wav])
            n = len(Provider.arrivals)
            t_stop = time.time()
            run(["xdotool", "key", "ctrl+space"])
            _, key2_line = log.wait("toggle_recording:", after=t_stop)
            while len(Provider.answers) <= n:
                time.sleep(0.001)
            figures["second press to request at the provider"].append(
                (Provider.arrivals[n] - log_time(key2_line)) * 1000)
            expected = "TEXT " + base64.b64encode(Provider.text.encode()).decode()
            t_text, _ = editor_lines.wait(expected, after=Provider.answers[n], exact=True)
            figures["answer to text in the field"].append((t_text - Provider.answers[n]) * 1000)
            delivery["answer to text in the field (Voxlark's paste)"].append((t_text - Provider.answers[n]) * 1000)
            clear_field(editor_lines)
            for name, extra in (("xdotool type of the same text (default 12 ms key delay)", []),
                                ("xdotool type --delay 0 of the same text", ["--delay", "0"])):
                t0 = time.time()
                run(["xdotool", "type"] + extra + [Provider.text])
                t_typed, _ = editor_lines.wait(expected, after=t0, exact=True)
                delivery[name].append((t_typed - t0) * 1000)
                clear_field(editor_lines)

        dictation_log = log
        if args.no_idle:
            stop(app)
            editor.kill()
            server.shutdown()
            print(f"{'figure':70} {'median':>8} {'worst':>8} {'target':>8}")
            for (name, values), target in zip(figures.items(), targets):
                if values:
                    print(f"{name:70} {median(values):8.1f} {max(values):8.1f} {target:8} ms")
            print()
            report_delivery(delivery, log)
            return 0
        time.sleep(2)
        mem["voxlark"] = memory(app.pid)
        vox_files = pss_by_file(app.pid)
        pids = [app.pid] + ([xserver] if xserver else [])
        idle["voxlark, overlay visible"] = idle_cpu(pids, args.idle_seconds)
        if hide_overlay():
            idle["voxlark, overlay hidden"] = idle_cpu(pids, args.idle_seconds)
        else:
            print("(could not hide the overlay; hidden figure left out)")
    finally:
        stop(app)
    # The idle wave kept still.
    app, log, _ = start_voxlark(build, work, port, animate_idle=False)
    try:
        time.sleep(2)
        idle["voxlark, ui.animate_idle false, visible"] = idle_cpu([app.pid] + ([xserver] if xserver else []),
                                                                   args.idle_seconds)
    finally:
        stop(app)

    # The yardstick: the minimal tray program repainting the same strip at the same rate.
    tray = subprocess.Popen([os.path.join(build, "bench", "idle_tray")], stdout=subprocess.PIPE)
    Lines(tray.stdout).wait("READY")
    time.sleep(2)
    mem["minimal tray program"] = memory(tray.pid)
    tray_files = pss_by_file(tray.pid)
    idle["minimal tray program, repainting, visible"] = idle_cpu([tray.pid] + ([xserver] if xserver else []),
                                                               args.idle_seconds)
    stop(tray)
    tray = subprocess.Popen([os.path.join(build, "bench", "idle_tray"), "--hidden", "--still"],
                            stdout=subprocess.PIPE)
    Lines(tray.stdout).wait("READY")
    time.sleep(2)
    idle["minimal tray program, hidden, no timer"] = idle_cpu([tray.pid] + ([xserver] if xserver else []),
                                                            args.idle_seconds)
    stop(tray)
    editor.kill()
    server.shutdown()

    print(f"{'figure':70} {'median':>8} {'worst':>8} {'target':>8}")
    for (name, values), target in zip(figures.items(), targets):
        print(f"{name:70} {median(values):8.1f} {max(values):8.1f} {target:8} ms")
    print()
    report_delivery(delivery, dictation_log)
    print(f"{'idle processor use over %.0f s (%% of one core)' % args.idle_seconds:70} {'program':>8} {'X':>8}")
    for name, values in idle.items():
        own = [v for p, v in values.items() if p != xserver][0]
        xs = values.get(xserver, float("nan"))
        print(f"{name:70} {own:8.3f} {xs:8.3f}")
    print()
    print(f"{'idle memory (MB)':70} {'RSS':>8} {'PSS':>8}")
    for name, m in mem.items():
        print(f"{name:70} {m['Rss']:8.1f} {m['Pss']:8.1f}")
    base = mem["minimal tray program"]
    print(f"{'voxlark beyond the minimal program (targets +15 RSS, +5 PSS)':70} "
          f"{mem['voxlark']['Rss'] - base['Rss']:8.1f} {mem['voxlark']['Pss'] - base['Pss']:8.1f}")
    print()
    print("largest PSS beyond the minimal program, by mapping (kB):")
    extra = {k: v - tray_files.get(k, 0) for k, v in vox_files.items()}
    for name, kb in sorted(extra.items(), key=lambda kv: -kv[1])[:12]:
        print(f"  {kb:8d}  {name}")


if __name__ == "__main__":
    sys.exit(main())
