#!/usr/bin/python3
# The cost of a USB serial adapter's latency timer, measured on the real program: nmr on a
# terminal, its serial link on orbsim --pty holding its replies as an adapter with the given
# latency would (--latency-ms). For each latency: the start-up (program start to the opening
# menu: connection check, status, start-up settings and download) and F5 of the relaxation
# menu (the T2 method's sequence loaded with its scope settings, downloaded, and the pulse
# program monitor up), each the median of --runs runs; with --t2, also a short T2 run of the oil
# sample (T1 0.1 s, T2 0.08 s): F6, the dialog answered (4 averages, 8 points, WT 1 s), from the
# last answer to the fit's result on the screen.
#
#   bench/adapter_latency.py [--build build-rel] [--runs 3] [--latency 0,16,1] [--t2]
import argparse, os, pty, select, shutil, statistics, subprocess, sys, tempfile, time

ap = argparse.ArgumentParser()
ap.add_argument("--build", default="build")
ap.add_argument("--runs", type=int, default=3)
ap.add_argument("--latency", default="0,16,1")
ap.add_argument("--t2", action="store_true")
args = ap.parse_args()
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.join(root, args.build)

def read_until(fd, needle, limit_s, seen):
    end = time.monotonic() + limit_s
    while needle not in seen[0]:
        left = end - time.monotonic()
        if left <= 0:
            raise RuntimeError("no %r within %g s" % (needle, limit_s))
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                seen[0] += os.read(fd, 65536)
            except OSError:
                raise RuntimeError("the program ended")
    return time.monotonic()

def one_run(latency_ms):
    work = tempfile.mkdtemp(prefix="nmr-latency-")
    for f in os.listdir(os.path.join(root, "data")):
        src = os.path.join(root, "data", f)
        if os.path.isfile(src):
            shutil.copy(src, work)
    sim = subprocess.Popen([os.path.join(build, "orbsim"), "--pty", "--latency-ms", str(latency_ms),
                            "--sample", os.path.join(root, "data", "oil.smp")],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    path = sim.stdout.readline().strip()
    env = dict(os.environ, NMR_DISPLAY="tty", TERM="xterm", ESCDELAY="25", NMR_COM1=path,
               NMR_LOCK_DIR=work, LINES="25", COLUMNS="80")
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execve(os.path.join(build, "nmr"), ["nmr"], env)
    seen = [b""]
    try:
        menu = read_until(fd, b"OPENING MENU", 60, seen)
        startup = menu - start
        os.write(fd, b"\x1bOP")  # F1: the relaxation menu
        read_until(fd, b"F5 - SELECT T2", 10, seen)
        time.sleep(0.3)
        seen[0] = b""
        f5 = time.monotonic()
        os.write(fd, b"\x1b[15~")  # F5
        # The monitor is up when its pulse line shows.
        shown = read_until(fd, b"PULSE: ", 60, seen)
        f5s = shown - f5
        t2s = float("nan")
        if args.t2:
            time.sleep(0.5)
            os.write(fd, b"\x1b")  # back to the relaxation menu
            read_until(fd, b"F6 - START T2", 20, seen)
            time.sleep(0.3)
            seen[0] = b""
            os.write(fd, b"\x1b[17~")  # F6
            read_until(fd, b"DO YOU WANT TO CHANGE", 20, seen)
            for answer in [b"Y", b"0.08\r", b"4\r", b"8\r", b"2\r", b"0.1\r"]:
                time.sleep(0.3)
                os.write(fd, answer)
            t0 = time.monotonic()
            done = read_until(fd, b"Expected Value", 300, seen)
            t2s = done - t0
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        sim.terminate()
        sim.wait()
        shutil.rmtree(work, ignore_errors=True)
    return startup, f5s, t2s

for lat in [int(x) for x in args.latency.split(",")]:
    runs = [one_run(lat) for _ in range(args.runs)]
    su = statistics.median(r[0] for r in runs)
    f5 = statistics.median(r[1] for r in runs)
    t2 = statistics.median(r[2] for r in runs)
    print("latency %3d ms: start-up %.2f s, F5 %.2f s, T2 run %.1f s   (runs: %s)" %
          (lat, su, f5, t2, ", ".join("%.2f/%.2f/%.1f" % r for r in runs)))
