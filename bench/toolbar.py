"""Toolbar benchmarks: opening from the preload pool against opening with an empty pool, the pool's effect on
the main page's ready file, and memory and windows over 200 open and close cycles.

Run inside a private network with a display (scripts/bench does both). The main page on 4201 opens action
toolbars whose pages come from 4401; each toolbar page notes the moment its window became visible (the
first frame after the page turned visible) and the main page waits for that before it closes the toolbar.
An empty pool is made from outside: the toolbar origin holds the requests for the pool's page unanswered,
so the pool windows never finish loading and every opening builds its own window. The same holding is the
reference for the ready file, so the windows of the pool are built in both runs and only their page loads
differ.
"""
import http.server
import json
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import shell  # noqa: E402  (start-up to the ready file, fresh folders and stopping)

START_RUNS = 5
OPENINGS = 10
CYCLES = 200

MAIN_PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><body><script>
const bridge = window.api;
const report = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
window.addEventListener('error', (e) => report({ error: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => report({ error: String(e.reason) }));
const closing = {};
bridge.receive('toolbar:main', (messages) => {
  const m = messages[0];
  if (m.state && m.state.status === 'closed' && closing[m.component]) closing[m.component]();
});
const call = (component, event) => bridge.invoke('toolbar', [{ component, state: null, event }]);
const now = () => performance.timeOrigin + performance.now();
// Opens a toolbar, waits until its window is visible, closes it and waits until it has gone.
async function cycle(component) {
  const gone = new Promise((r) => (closing[component] = r));
  const at = now();
  await call(component, { type: 'open' });
  const shown = await fetch('/visible/' + component).then((r) => r.ok ? r.json() : null);
  await call(component, { type: 'close' });
  await gone;
  return shown && shown.at - at;
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
setTimeout(async () => {
  await fetch('/gate/open');
  const openings = [];
  for (let i = 0; i < %(openings)d; i++) {
    openings.push(await cycle('action-open-' + i));
    await pause(1500);  // the pool fills again
  }
  await report({ openings });
  if (!%(cycles)d) return;
  await fetch('/gate/before');
  for (let i = 0; i < %(cycles)d; i++) await cycle('action-cycle-' + i);
  await pause(3000);
  await report({ cycled: %(cycles)d });
}, 300);
</script></body>"""

TOOLBAR_PAGE = """<!doctype html><meta charset="utf-8"><body style="margin:0"><script>(() => {
  const api = window.api;
  let kind = location.pathname.split('/')[2];
  let component = new URLSearchParams(location.search).get('id');
  document.body.style.cssText = 'margin:0;width:240px;height:120px;background:#2a6';
  const noteVisible = () => requestAnimationFrame(() => fetch('/report', { method: 'POST',
    body: JSON.stringify({ component, at: performance.timeOrigin + performance.now(), kind }) }));
  function become() {
    api.receive('toolbar:' + component, (messages) => {
      const m = messages[0];
      if (kind === 'preload' && m.event && m.event.type === 'open') {
        kind = 'handed';
        component = m.state.id;
        become();
      }
    });
    if (kind === 'preload') return;
    if (document.visibilityState === 'visible') noteVisible();
    else document.addEventListener('visibilitychange', function seen() {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', seen);
      noteVisible();
    });
    api.invoke('toolbar', [{ component, state: { width: 240, height: 120 }, event: { type: 'ready' } }]);
  }
  become();
})();</script></body>"""


class World:
    """The pages on 4201 and 4401, the gates of the main page and the toolbars' reports of visibility."""

    def __init__(self, main_html):
        self.main_html = main_html
        self.hold_pool = False
        self.released = threading.Event()
        self.reports = []
        self.visible = {}
        self.gates = {}
        self.arrived = {}
        self.toolbar_loads = {}
        self.lock = threading.Condition()
        world = self

        class Main(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/gate/"):
                    name = self.path[6:]
                    world.arrival(name).set()
                    world.gate(name).wait(600)
                elif self.path.startswith("/visible/"):
                    at = world.wait_visible(self.path[9:])
                    if at is None:
                        return self.answer(404, b"", "text/plain")
                    return self.answer(200, json.dumps({"at": at}).encode(), "application/json")
                self.answer(200, world.main_html, "text/html; charset=utf-8")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with world.lock:
                    world.reports.append(json.loads(body))
                    world.lock.notify_all()
                self.answer(204, b"", "text/plain")

            def answer(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Toolbars(Main):
            def do_GET(self):
                parts = self.path.split("?")[0].split("/")
                kind = parts[2] if len(parts) > 2 else ""
                with world.lock:
                    world.toolbar_loads[kind] = world.toolbar_loads.get(kind, 0) + 1
                if kind == "preload" and world.hold_pool:
                    world.released.wait(600)
                    return
                self.answer(200, TOOLBAR_PAGE.encode(), "text/html; charset=utf-8")

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                with world.lock:
                    world.visible[body["component"]] = body["at"]
                    world.lock.notify_all()
                self.answer(204, b"", "text/plain")

        self.servers = [http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
                        for port, handler in ((4201, Main), (4401, Toolbars))]
        for server in self.servers:
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())

    def arrival(self, name):
        with self.lock:
            return self.arrived.setdefault(name, threading.Event())

    def wait_visible(self, component, limit=20):
        with self.lock:
            self.lock.wait_for(lambda: component in self.visible, limit)
            return self.visible.get(component)

    def report_with(self, key, limit):
        with self.lock:
            self.lock.wait_for(lambda: any(key in r for r in self.reports), limit)
            return next((r for r in self.reports if key in r), None)

    def reset(self, hold_pool):
        self.released.set()  # lets any request of the last run go
        self.released = threading.Event()
        self.hold_pool = hold_pool
        with self.lock:
            self.reports.clear()
            self.visible.clear()
            self.gates.clear()
            self.arrived.clear()
            self.toolbar_loads.clear()

    def shutdown(self):
        self.released.set()
        for gate in list(self.gates.values()):
            gate.set()
        for server in self.servers:
            server.shutdown()


def family(pid):
    found = [pid]
    for task in Path(f"/proc/{pid}/task").iterdir():
        for child in (task / "children").read_text().split():
            found += family(int(child))
    return found


def proportional_kb(pid):
    """The process's share of resident memory: its own pages, and shared pages split among their users."""
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def memory_and_windows(pid):
    """(resident kB of the shell's own process, proportional kB of it with its engine processes, the
    shell's count of X windows, its count of processes)."""
    processes = family(pid)
    together = sum(proportional_kb(p) for p in processes)
    listed = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", ""],
                            capture_output=True, text=True).stdout.split()
    return shell.resident_kb(pid), together, len(listed), len(processes)


def opening_run(argv, work, world, hold_pool, cycles, log):
    """The opening times in ms, the shell's log, and the figures before and after the cycles."""
    world.main_html = (MAIN_PAGE % {"openings": OPENINGS, "cycles": cycles}).encode()
    world.reset(hold_pool)
    env, _ = shell.fresh_env(work)
    with open(log, "wb") as out:
        child = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        if not world.arrival("open").wait(120):
            sys.exit("bench: the main page never came\n" + log.read_text()[-3000:])
        # A pool is ready once both of its pages have loaded; give the engine a moment beyond that.
        deadline = time.time() + 60
        while not hold_pool and log.read_text().count("ready after") < 2:
            if time.time() > deadline:
                sys.exit("bench: the pool never filled")
            time.sleep(0.05)
        time.sleep(1)
        world.gate("open").set()
        report = world.report_with("openings", 300)
        if report is None or None in report["openings"]:
            sys.exit(f"bench: a toolbar never became visible: {report}")
        loads = dict(world.toolbar_loads)
        before = after = None
        if cycles:
            world.arrival("before").wait(60)
            time.sleep(3)
            before = memory_and_windows(child.pid)
            world.gate("before").set()
            if world.report_with("cycled", 1200) is None:
                sys.exit("bench: the cycles never ended")
            after = memory_and_windows(child.pid)
        return report["openings"], loads, before, after
    finally:
        shell.stop(child)


def main():
    build = Path(sys.argv[1])
    zorvi = [str(build / "bin" / "Zorvi"), "--mode", "test"]
    world = World(b"")
    rows = []
    with tempfile.TemporaryDirectory(prefix="zorvi-bench-toolbar-") as scratch:
        work = Path(scratch)
        log = work / "zorvi.log"

        world.main_html = b"<!doctype html><title>main</title><p>main page"
        starts = {True: [], False: []}
        for _ in range(START_RUNS):
            for hold in (False, True):
                world.reset(hold)
                starts[hold].append(shell.start_to_ready(zorvi, work))
        filled, held = statistics.median(starts[False]), statistics.median(starts[True])

        pooled, pooled_loads, before, after = opening_run(zorvi, work, world, False, CYCLES, log)
        pooled_log = log.read_text()
        empty, empty_loads, _, _ = opening_run(zorvi, work, world, True, 0, log)
        empty_log = log.read_text()
    world.shutdown()

    # Only the pool's own page may load while toolbars open from it; the log says how each one opened.
    page_loads = sum(count for kind, count in pooled_loads.items() if kind != "preload")
    from_pool = len(re.findall(r"\[toolbar\] open action-open-\d+ \(preloaded\)", pooled_log))
    without = len(re.findall(r"\[toolbar\] open action-open-\d+ \(new window\)", empty_log))
    p, e = statistics.median(pooled), statistics.median(empty)
    rows.append(("toolbar opening from the pool", f"{p:.0f} ms, {from_pool}/{OPENINGS} pooled",
                 f"{e:.0f} ms, {without}/{OPENINGS} new windows", f"{p / e:.2f}x, {page_loads} page loads",
                 "at most 0.33x, no page load"))
    rows.append(("toolbar pool filling, main page ready", f"{filled * 1000:.0f} ms",
                 f"{held * 1000:.0f} ms, pool pages held", f"{filled / held:.2f}x", "at most 1.05x"))
    rows.append((f"toolbar {CYCLES} open and close cycles", f"{after[0] / 1024:.1f} MB shell, {after[2]} windows",
                 f"{before[0] / 1024:.1f} MB, {before[2]} windows before", f"{(after[0] - before[0]) / 1024:+.1f} MB",
                 "back where they began"))
    rows.append((f"toolbar {CYCLES} cycles, with engine processes", f"{after[1] / 1024:.1f} MB, {after[3]} processes",
                 f"{before[1] / 1024:.1f} MB, {before[3]} processes before", f"{(after[1] - before[1]) / 1024:+.1f} MB",
                 "back where they began"))
    for row in rows:
        print("\t".join(row))


if __name__ == "__main__":
    main()
