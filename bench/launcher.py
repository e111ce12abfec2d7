"""Launcher benchmarks: the cost of starting a stage two through the launcher, and of a first install.

Each figure stands beside its reference, measured in the same run on the same machine:
  start    launcher start to stage-two start, against starting the same program directly
  install  --install-bundled-stage2 of a 200 MB archive, against `openssl dgst -sha512` plus `unzip`
  memory   peak memory of that install, against the install of a 20 MB archive
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RUNS = 30


def run_measured(argv, env=None, cwd=None):
    """Runs a program to its end; returns (seconds, peak resident kilobytes)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {argv[0]} failed")
    return elapsed, usage.ru_maxrss


def start_delay(argv, env, probe_file):
    """Nanoseconds from just before the start to the probe's first instruction."""
    probe_file.unlink(missing_ok=True)
    before = time.time_ns()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return int(probe_file.read_text()) - before


def make_install(work, build, payload_bytes):
    """A launcher folder whose bundled stage two is the start probe plus `payload_bytes` of data."""
    stage2 = work / "stage2"
    stage2.mkdir(parents=True)
    shutil.copy(build / "bench" / "zorvi_start_probe", stage2 / "Zorvi.exe")
    if payload_bytes:
        with open(stage2 / "payload.bin", "wb") as out:
            for _ in range(payload_bytes // (1 << 20)):
                out.write(os.urandom(1 << 20))
    install = work / "install"
    install.mkdir()
    shutil.copy(build / "bin" / "zorvi-launcher", install / "zorvi-launcher")
    subprocess.run([ROOT / "scripts" / "package", stage2, "9.9.9", install / "resources" / "bundled-stage2"],
                   check=True, stdout=subprocess.DEVNULL)
    return install


def fresh_env(work):
    data = Path(tempfile.mkdtemp(dir=work))
    env = dict(os.environ, LOCALAPPDATA=str(data), HOME=str(data), TMPDIR=str(data))
    return env


def bench_start(work, build):
    install = make_install(work / "start", build, 0)
    env = fresh_env(work)
    probe_file = work / "probe-start"
    launcher = [install / "zorvi-launcher", probe_file]
    start_delay(launcher, env, probe_file)  # the first run installs the bundled version
    installed = next((Path(env["LOCALAPPDATA"]) / "Zorvi" / "Desktop" / "stage2").iterdir()) / "Zorvi.exe"
    direct = [installed, probe_file]
    through, alone = [], []
    for _ in range(RUNS):
        through.append(start_delay(launcher, env, probe_file))
        alone.append(start_delay(direct, env, probe_file))
    t, a = statistics.median(through) / 1e6, statistics.median(alone) / 1e6
    return [("launcher start to stage-two start", f"{t:.2f} ms", f"{a:.2f} ms direct", f"+{t - a:.2f} ms",
             "at most +10 ms")]


def bench_install(work, build):
    rows = []
    big = make_install(work / "big", build, 200 << 20)
    small = make_install(work / "small", build, 20 << 20)
    archive = next((big / "resources" / "bundled-stage2").glob("*.zip"))

    ref_dir = work / "unzipped"
    digest, _ = run_measured(["openssl", "dgst", "-sha512", archive])
    unzip, _ = run_measured(["unzip", "-q", "-o", archive, "-d", ref_dir])
    reference = digest + unzip

    timings, peaks = [], []
    for _ in range(3):
        seconds, peak = run_measured([big / "zorvi-launcher", "--install-bundled-stage2"], env=fresh_env(work))
        timings.append(seconds)
        peaks.append(peak)
    _, small_peak = run_measured([small / "zorvi-launcher", "--install-bundled-stage2"], env=fresh_env(work))
    seconds = min(timings)
    rows.append(("first install of a 200 MB archive", f"{seconds:.2f} s", f"{reference:.2f} s openssl+unzip",
                 f"{seconds / reference:.2f}x", "at most 1x"))
    peak = max(peaks)
    rows.append(("peak memory of that install", f"{peak / 1024:.1f} MB", f"{small_peak / 1024:.1f} MB for 20 MB",
                 f"{peak / small_peak:.2f}x", "flat (about 1x)"))
    return rows


def main():
    build = Path(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="zorvi-bench-") as scratch:
        work = Path(scratch)
        rows = bench_start(work, build) + bench_install(work, build)
    for row in rows:
        print("\t".join(row))


if __name__ == "__main__":
    main()
