"""Local files and folder watching, each figure beside its reference measured in the same run.

On the disk, through zorvi_files_bench (one action per process, which reports its own peak memory), on a
tree of 100,000 documents:
  snapshot, changes since last opened, manual scan   against `find -printf '%p %T@\\n'` over the same tree
  live watch   a saved file against the watch's own delays (50 ms quiet, 250 ms to delivery), a burst of
               10,000 new files against one of 1,000, and the wake-ups of a watch with nothing to report
In the shell, on a page (needs a private network and a display, as bench/shell.py):
  stageFile of 50 MB   against the same bytes posted to a bare one-view program plus `cp` of the file
  readFileLocal of 50 MB   the peak memory the shell's process and the page's process add, and the longest
                           gap of a 10 ms page timer and of an invoke round trip while the read runs
The engine's inspector, which the test mode docks under the page, is closed first: it keeps a copy of every
request body, which no production start has to carry.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import shell  # noqa: E402  (the page server and start-up of the shell benchmark)

FOLDERS = 100
FILES_PER_FOLDER = 1000
RUNS = 3
STAGED_BYTES = 50 * 1024 * 1024
OWN_DELAYS_MS = 50 + 250

STAGE_PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><body><script>
const bare = !window.api;
%s
const report = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
const bytes = new Uint8Array(%d);
for (let i = 0; i < bytes.length; i += 997) bytes[i] = i & 255;
const upload = bare ? (b) => fetch('bare-ipc://host/upload', { method: 'POST', body: b }).then((r) => r.text())
                    : (b, i) => window.api.stageFile(b, { fileName: 'bench-' + i + '.pdf' });
const readPath = %s;
setTimeout(async () => {
  const inspector = bare ? null : await closeInspector();
  const times = [], staged = [];
  let answer = null;
  for (let i = 0; i < %d; i++) {
    const t0 = performance.now();
    answer = await upload(bytes, i);
    times.push(performance.now() - t0);
    if (answer && answer.data) staged.push(answer.data.location);
  }
  if (bare || !readPath) return report({ inspector, stage: times, answer, staged });
  await fetch('/gate/read');
  let timerGap = 0, last = performance.now(), pingGap = 0, reading = true;
  const ticker = setInterval(() => { const n = performance.now(); timerGap = Math.max(timerGap, n - last); last = n; }, 10);
  const pings = (async () => {
    while (reading) {
      const t0 = performance.now();
      await window.api.invoke('misc', ['setUpdateFeed']);
      pingGap = Math.max(pingGap, performance.now() - t0);
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  const t0 = performance.now();
  const read = await window.api.invoke('localFs', ['readFileLocal', { path: readPath }]);
  const took = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 100));
  reading = false;
  await pings;
  clearInterval(ticker);
  report({ inspector, stage: times, answer, staged, read: took, code: read.code, length: read.data && read.data.data && read.data.data.length,
           timerGap, pingGap });
}, 500);
</script></body>"""


def run_quietly(argv):
    """The standard output of one run of a program that must succeed."""
    run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if run.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed")
    return run.stdout.decode()


def make_tree(root):
    for f in range(FOLDERS):
        folder = root / f"patients-{f:03d}"
        folder.mkdir(parents=True)
        for i in range(FILES_PER_FOLDER):
            (folder / f"letter-{i:04d}.pdf").write_bytes(b"%PDF-1.4\n")


def touch_some(root, count):
    now = time.time()
    for f in range(count):
        os.utime(root / f"patients-{f % FOLDERS:03d}" / f"letter-{f // FOLDERS:04d}.pdf", (now, now))


def disk_rows(build, work):
    tool = str(build / "bench" / "zorvi_files_bench")
    tree = work / "tree"
    make_tree(tree)
    listing = work / "listing.txt"
    find = ["find", str(tree), "-printf", "%p %T@\\n"]
    with open(listing, "wb") as out:  # a first walk, so that every run finds the tree in the cache
        subprocess.run(find, stdout=out, check=True)
    rows = []
    times = {"find": [], "snapshot": [], "changes": [], "scan": []}
    peaks = {name: [] for name in times}
    for _ in range(RUNS):
        with open(listing, "wb") as out:
            started = time.perf_counter()
            subprocess.run(find, stdout=out, check=True)
            times["find"].append((time.perf_counter() - started) * 1000)
        for action in ("snapshot", "changes", "scan"):
            if action == "changes":
                touch_some(tree, 100)
            took, peak, _ = run_quietly([tool, action, str(work / "home"), str(tree)]).split()
            times[action].append(float(took))
            peaks[action].append(float(peak))
    reference = statistics.median(times["find"])
    names = {"snapshot": "saved snapshot", "changes": "changes since last opened", "scan": "manual scan"}
    for action, name in names.items():
        ours = statistics.median(times[action])
        peak = max(peaks[action])
        rows.append((f"files {name} of 100,000", f"{ours:.0f} ms, {peak:.1f} MB peak",
                     f"{reference:.0f} ms, find -printf", f"{ours / reference:.2f}x",
                     "at most 1x, within 60 MB"))
    shutil.rmtree(tree)
    return rows


def live_rows(build, work):
    out = run_quietly([str(build / "bench" / "zorvi_files_bench"), "live", str(work / "live")])
    figures = {}
    for line in out.splitlines():
        name, *values = line.split("\t")
        figures[name] = [float(v) for v in values]
    saved = figures["saved"][0]
    small, big = figures["burst 1000"][0], figures["burst 10000"][0]
    return [
        ("files saved file to the page", f"{saved:.0f} ms", f"{OWN_DELAYS_MS} ms own delays",
         f"+{saved - OWN_DELAYS_MS:.0f} ms", "at most +50 ms"),
        ("files burst of 10,000 new files", f"{big:.0f} ms", f"{small:.0f} ms for 1,000", f"{big / small:.1f}x",
         "linear: at most 10x"),
        ("files idle watch wake-ups", f"{figures['idle'][0]:.0f} in 5 s", "none", "–", "none"),
    ]


def family(pid):
    """The process and every process below it."""
    found = [pid]
    for task in Path(f"/proc/{pid}/task").iterdir():
        children = (task / "children").read_text().split()
        for child in children:
            found += family(int(child))
    return found


def status_kb(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def engine_run(argv, work, pages, read_path=None):
    """The page's report, and for a read the peak kB added by the shell's process and by its busiest child."""
    env, _ = shell.fresh_env(work)
    pages.clear()
    bare = "zorvi_bare_view" in argv[0]
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    added = None
    try:
        deadline = time.time() + 300
        if not bare:
            shell.close_inspector(pages)
        if read_path:
            arrived, opened = pages.gate("read")
            while not arrived.wait(0.05):
                if time.time() > deadline or child.poll() is not None:
                    sys.exit(f"bench: {argv[0]} never came to the read")
            processes = family(child.pid)
            resident = {}
            for pid in processes:
                Path(f"/proc/{pid}/clear_refs").write_text("5")  # starts the peak again from now
                resident[pid] = status_kb(pid, "VmRSS")
            opened.set()
        while not any('"stage"' in r for r in pages.reports):
            if time.time() > deadline or child.poll() is not None:
                sys.exit(f"bench: {argv[0]} never reported")
            time.sleep(0.05)
        if read_path:
            grown = {pid: status_kb(pid, "VmHWM") - kb for pid, kb in resident.items()}
            added = (grown.pop(child.pid), max(grown.values(), default=0))
        report = json.loads(next(r for r in pages.reports if '"stage"' in r))
        for staged in report.get("staged", []):
            Path(staged).unlink(missing_ok=True)  # the staging folder is the system's, not the run's
        if not bare and not shell.inspector_closed(report):
            sys.exit(f"bench: the inspector did not close: {report['inspector']}")
        return report, added
    finally:
        shell.stop(child)


def engine_rows(build, work):
    pages = shell.Pages()
    pages.html = (STAGE_PAGE % (shell.INSPECTOR_CHECK, STAGED_BYTES, "null", RUNS)).encode()
    source = work / "letter.pdf"
    source.write_bytes(os.urandom(STAGED_BYTES))
    zorvi = [str(build / "bin" / "Zorvi"), "--mode", "test"]
    bare = [str(build / "bench" / "zorvi_bare_view"), "http://localhost:4201"]

    ours, bare_upload, copies, flushes = [], [], [], []
    read = None
    for attempt in range(RUNS):
        report, _ = engine_run(zorvi, work, pages)
        if not isinstance(report["answer"], dict) or report["answer"].get("code", 200) != 200:
            sys.exit(f"bench: stageFile failed: {report['answer']}")
        ours += report["stage"]
        report, _ = engine_run(bare, work, pages)
        bare_upload += report["stage"]
        target = work / "copy.pdf"
        started = time.perf_counter()
        subprocess.run(["cp", str(source), str(target)], check=True)
        copies.append((time.perf_counter() - started) * 1000)
        # The staged file is flushed to the disk before its rename; cp leaves that to the system.
        started = time.perf_counter()
        subprocess.run(["sync", str(target)], check=True)
        flushes.append((time.perf_counter() - started) * 1000)
        target.unlink()
    pages.html = (STAGE_PAGE % (shell.INSPECTOR_CHECK, STAGED_BYTES, json.dumps(str(source)), 1)).encode()
    report, added = engine_run(zorvi, work, pages, read_path=str(source))
    pages.server.shutdown()
    if report.get("code") != 200 or report.get("length") != STAGED_BYTES:
        sys.exit(f"bench: readFileLocal failed: {report}")
    z, b, c = statistics.median(ours), statistics.median(bare_upload), statistics.median(copies)
    mb = STAGED_BYTES / 1024 / 1024
    shell_mb, page_mb = added[0] / 1024, added[1] / 1024
    print(f"files: flushing the copied 50 MB to the disk took {statistics.median(flushes):.0f} ms more", file=sys.stderr)
    return [
        ("files stageFile of 50 MB", f"{z:.0f} ms", f"{b + c:.0f} ms, bare upload {b:.0f} + cp {c:.0f}",
         f"{z / (b + c):.2f}x", "at most 1.3x"),
        ("files readFileLocal of 50 MB, memory", f"+{shell_mb:.0f} MB shell, +{page_mb:.0f} MB page",
         f"{mb:.0f} MB file", f"{max(shell_mb, page_mb) / mb:.2f}x", "at most 3x"),
        ("files readFileLocal of 50 MB, responsiveness", f"{report['read']:.0f} ms read",
         f"longest gap {report['timerGap']:.0f} ms timer, {report['pingGap']:.0f} ms invoke", "–",
         "window stays responsive"),
    ]


def main():
    build = Path(sys.argv[1])
    parts = sys.argv[2:] or ["disk", "live", "engine"]
    rows = []
    with tempfile.TemporaryDirectory(prefix="zorvi-bench-files-") as scratch:
        work = Path(scratch)
        if "disk" in parts:
            rows += disk_rows(build, work)
        if "live" in parts:
            rows += live_rows(build, work)
        if "engine" in parts:
            rows += engine_rows(build, work)
    for row in rows:
        print("\t".join(row))


if __name__ == "__main__":
    main()
