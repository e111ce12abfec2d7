"""Shell benchmarks: the desktop program against a bare one-view program on the same engine and page.

Run inside a private network with a display (scripts/bench does both). Each figure stands beside its
reference, measured in the same run:
  start    process start to the ready file, on the demo page
  invoke   one invoke round trip (mean of 300 in a row), against a bare message echo
  burst    10,000 page messages each answered by one event, against 10,000 bare echoes by script evaluation
  memory   resident memory of the program's own process at rest after that work, against the bare program's
  wake-ups context switches of every thread of the program's own process over a quiet interval at rest,
           against the bare program's: on its main thread, on the threads the shell starts itself (those
           that keep the program's name), and on the engine's and toolkit's named threads
"""
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
START_RUNS = 7
MEASURE_RUNS = 3
ROUND_TRIPS = 300
BURST = 10_000
REST_SECONDS = 5
IDLE_SECONDS = 10

# Runs once the page has loaded; reports its figures to /report and then stays idle.
MEASURE_PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><body><script>
const bare = !window.api;
const post = (m) => window.webkit.messageHandlers.bare.postMessage(m);
const echo = (i) => bare ? new Promise((r) => { window.__bareEcho = r; post({ echo: i }); })
                         : window.api.invoke('misc', ['setUpdateFeed']);
// The page's clock is coarse, so one trip is the mean of many back to back.
async function roundTrip(n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await echo(i);
  return (performance.now() - t0) / n;
}
function burst(n) {
  return new Promise((done) => {
    let got = 0;
    const t0 = performance.now();
    const on = () => { if (++got === n) done(performance.now() - t0); };
    if (bare) { window.__bareEcho = on; for (let i = 0; i < n; i++) post({ echo: i }); }
    else { window.api.receive('app_version', on); for (let i = 0; i < n; i++) window.api.send('app_version'); }
  });
}
%s
setTimeout(async () => {
  // The desktop's inspector, docked in the test mode, keeps a copy of every message: it is closed first.
  const inspector = bare ? null : await closeInspector();
  for (let i = 0; i < 50; i++) await echo(i);
  const invoke = await roundTrip(%d);
  const events = await burst(%d);
  fetch('/report', { method: 'POST', body: JSON.stringify({ invoke, events, inspector }) });
}, 500);
</script></body>"""


class Pages:
    """The page on 127.0.0.1:4201 (the shell's test-mode application URL) and the sink of its reports."""

    def __init__(self):
        self.html = b""
        self.reports = []
        # GET /gate/NAME holds the page until the benchmark opens that gate; `arrived` tells that it came.
        self.arrived = {}
        self.opened = {}
        pages = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/gate/"):
                    arrived, opened = pages.gate(self.path[6:])
                    arrived.set()
                    opened.wait(120)
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(pages.html)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                pages.reports.append(body.decode())
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 4201), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def gate(self, name):
        """(the page has come to the gate, the gate is open) of one named gate."""
        return self.arrived.setdefault(name, threading.Event()), self.opened.setdefault(name, threading.Event())

    def clear(self):
        self.reports.clear()
        for opened in self.opened.values():
            opened.set()  # lets a page of the last run go
        self.arrived, self.opened = {}, {}


# The desktop modes but production dock the engine's inspector under the main page, and the inspector keeps
# a copy of every request, body included. A page that reports its height with the inspector docked, as
# INSPECTOR_CHECK does, can have it closed here as a user would: by its close button, at the left of the
# inspector's bar, just below the page.
INSPECTOR_CHECK = """
async function closeInspector() {
  const pause = () => new Promise((r) => setTimeout(r, 50));
  const full = innerHeight;
  for (let i = 0; i < 200 && innerHeight >= full; i++) await pause();  // the inspector docks after the load
  const docked = innerHeight;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ docked }) });
  await fetch('/gate/inspector');
  for (let i = 0; i < 100 && innerHeight <= docked; i++) await pause();
  return { docked, closed: innerHeight };
}"""


def close_inspector(pages, title="Zorvi [test]"):
    """Closes the inspector of the page that runs INSPECTOR_CHECK, and opens its gate."""
    arrived, opened = pages.gate("inspector")
    if not arrived.wait(120):
        sys.exit("bench: the page never reported its height")
    docked = next(json.loads(r)["docked"] for r in pages.reports if '"docked"' in r)
    window = subprocess.run(["xdotool", "search", "--name", "^" + title.replace("[", "\\[").replace("]", "\\]") + "$"],
                            capture_output=True, text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "mousemove", "--window", window[0], "16", str(docked + 14), "click", "1"])
    opened.set()


def inspector_closed(figures):
    """True when the page grew by the inspector's height after the click."""
    return figures["inspector"]["closed"] > figures["inspector"]["docked"] + 100


def fresh_env(work):
    data = Path(tempfile.mkdtemp(dir=work))
    for name in ("local", "home", "runtime"):
        (data / name).mkdir(mode=0o700)
    env = dict(os.environ, LOCALAPPDATA=str(data / "local"), HOME=str(data / "home"),
               XDG_RUNTIME_DIR=str(data / "runtime"), ZORVI_DESKTOP_READY_FILE=str(data / "ready"),
               GIO_USE_PROXY_RESOLVER="dummy")
    return env, data / "ready"


def stop(child):
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


def start_to_ready(argv, work):
    env, ready = fresh_env(work)
    before = time.time()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not ready.exists() or not ready.read_text():
            if time.time() - before > 30 or child.poll() is not None:
                sys.exit(f"bench: {argv[0]} never signalled ready")
            time.sleep(0.002)
        return int(ready.read_text()) / 1000 - before
    finally:
        stop(child)


def resident_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def switches(pid):
    """Context switches so far of each thread of the process: {tid: (name, count)}."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            status = (task / "status").read_text().splitlines()
        except OSError:
            continue  # the thread ended while it was being read
        total = sum(int(line.split()[1]) for line in status if line.split(":")[0].endswith("ctxt_switches"))
        counts[int(task.name)] = (name, total)
    return counts


def wake_ups(pid, own_name):
    """Wake-ups over IDLE_SECONDS at rest: (main thread, the program's own other threads, library threads),
    and the count per thread name for the notes."""
    before = switches(pid)
    time.sleep(IDLE_SECONDS)
    after = switches(pid)
    main = own = library = 0
    by_name = {}
    for tid, (name, count) in after.items():
        woke = count - before.get(tid, (name, 0))[1]
        by_name[name] = by_name.get(name, 0) + woke
        if tid == pid:
            main += woke
        elif name == own_name:
            own += woke
        else:
            library += woke
    return main, own, library, by_name


def measure(argv, work, pages):
    """(invoke ms, burst ms, resident kB at rest, wake-ups at rest) of one run on the measuring page."""
    env, _ = fresh_env(work)
    pages.clear()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if "--mode" in argv:
            close_inspector(pages)
        deadline = time.time() + 120
        while not any('"invoke"' in r for r in pages.reports):
            if time.time() > deadline or child.poll() is not None:
                sys.exit(f"bench: {argv[0]} never reported")
            time.sleep(0.05)

        figures = next(json.loads(r) for r in pages.reports if '"invoke"' in r)
        if figures["inspector"] and not inspector_closed(figures):
            sys.exit("bench: the inspector could not be closed")
        time.sleep(REST_SECONDS)
        resident = resident_kb(child.pid)
        woke = wake_ups(child.pid, Path(f"/proc/{child.pid}/comm").read_text().strip())
        return figures["invoke"], figures["events"], resident, woke
    finally:
        stop(child)


def main():
    build = Path(sys.argv[1])
    zorvi = [str(build / "bin" / "Zorvi"), "--mode", "test"]
    bare = [str(build / "bench" / "zorvi_bare_view"), "http://localhost:4201"]
    pages = Pages()
    rows = []
    with tempfile.TemporaryDirectory(prefix="zorvi-bench-") as scratch:
        work = Path(scratch)
        pages.html = (ROOT / "demo" / "app" / "index.html").read_bytes()
        starts = {"zorvi": [], "bare": []}
        for _ in range(START_RUNS):
            starts["zorvi"].append(start_to_ready(zorvi, work))
            starts["bare"].append(start_to_ready(bare, work))
        z, b = statistics.median(starts["zorvi"]), statistics.median(starts["bare"])
        rows.append(("shell start to ready file", f"{z * 1000:.0f} ms", f"{b * 1000:.0f} ms bare", f"{z / b:.2f}x",
                     "at most 1.15x"))

        pages.html = (MEASURE_PAGE % (INSPECTOR_CHECK, ROUND_TRIPS, BURST)).encode()
        runs = {"zorvi": [], "bare": []}
        for _ in range(MEASURE_RUNS):
            runs["zorvi"].append(measure(zorvi, work, pages))
            runs["bare"].append(measure(bare, work, pages))
        med = {name: [statistics.median(r[i] for r in figures) for i in range(3)] + [
                   [statistics.median(r[3][i] for r in figures) for i in range(3)]] for name, figures in runs.items()}
        zi, ze, zm, zw = med["zorvi"]
        bi, be, bm, bw = med["bare"]
        rows.append(("shell invoke round trip", f"{zi:.3f} ms", f"{bi:.3f} ms bare echo", f"{zi / bi:.2f}x",
                     "at most 1.5x"))
        rows.append((f"shell burst of {BURST:,} events", f"{ze:.0f} ms", f"{be:.0f} ms bare evaluation",
                     f"{ze / be:.2f}x", "at most 1.2x"))
        rows.append(("shell memory at rest", f"{zm / 1024:.1f} MB", f"{bm / 1024:.1f} MB bare",
                     f"+{(zm - bm) / 1024:.1f} MB", "at most +10 MB"))
        per = f"per {IDLE_SECONDS} s"
        rows.append(("shell wake-ups at rest, main thread", f"{zw[0]:.0f} {per}", f"{bw[0]:.0f} bare",
                     f"{zw[0] - bw[0]:+.0f}", "no more than bare"))
        rows.append(("shell wake-ups at rest, own threads", f"{zw[1]:.0f} {per}", f"{bw[1]:.0f} bare",
                     f"{zw[1] - bw[1]:+.0f}", "only the record system pipe's retry every 5 s"))
        rows.append(("shell wake-ups at rest, engine threads", f"{zw[2]:.0f} {per}", f"{bw[2]:.0f} bare",
                     f"{zw[2] - bw[2]:+.0f}", "no more than bare"))
        for name, figures in runs.items():
            last = figures[-1][3][3]
            print(f"{name} wake-ups by thread name: " +
                  ", ".join(f"{n} {c}" for n, c in sorted(last.items(), key=lambda i: -i[1])), file=sys.stderr)
    pages.server.shutdown()
    for row in rows:
        print("\t".join(row))


if __name__ == "__main__":
    main()
