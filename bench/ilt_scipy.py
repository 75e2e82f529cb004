#!/usr/bin/python3
"""nmr-fit's relaxation-time distribution against the same transform in NumPy/SciPy, in one run.

Writes the benchmark's data sets (bench_fit --write-data), takes each distribution data set
(ilt*) through `nmr-fit ilt --json` and through the transform below, and compares the answers:
the chosen smoothing, the distribution on the grid, the offset and the peaks. The transform
here is the one nmr-fit documents, done with numpy and scipy.optimize.nnls (Lawson-Hanson):

  - the grid: 100 logarithmic times from max(half the smallest spacing, a fifth of the first
    time) to twice the last time; the kernel e^(-t/T) for a decay, 1 - e^(-t/T) for a recovery
    from zero, 1 - 2 e^(-t/T) for one from below zero (by the curve's direction and sign), and
    the offset as a positive and a negative column;
  - the smoothing: the second differences of the amplitudes (not of the offset), weight
    lambda^2; 36 lambdas from 1e-6 to 10^0.5 times the kernel's largest singular value;
  - each lambda: NNLS on the stacked rows [A; lambda L], [b; 0]; its residual sum of squares,
    the effective number of parameters tr((K + lambda^2 R)^-1 K) on the times in use (K = A'A,
    R = L'L there), GCV = n rss / (n - that)^2; the smallest GCV chosen, then raised to the
    largest lambda whose residual is within one noise variance (rss / (n - that)) of its own;
  - the peaks: runs above 1e-3 of the highest amplitude split at valleys under half the lower
    neighbouring maximum, 1 % of the area at least, not at an end of the grid; a peak whose
    removal (the distribution solved again at the chosen lambda on the other peaks' times
    only) raises the residual by under 9.21 noise variances is joined to the peak it touches,
    or, touching none, not counted.

Two SciPy timings: NNLS on the full stacked rows, and on the rows compressed to the kernel's
range first (the SVD's leading rows above 1e-13 of the largest singular value, as nmr-fit
compresses by its QR), which is the fair comparison. In each of --rounds rounds, for each data
set, the Google Benchmark of nmr-fit's transform (bench_fit --benchmark_filter=
^BM_InverseLaplace/N$) and right after it the SciPy transforms, so that the figures of a round
come from the same state of the shared machine. Prints the medians over the rounds.

    /usr/bin/python3 bench/ilt_scipy.py [--build build-rel] [--repeat 10] [--rounds 5]

Debian's python3-scipy: run it with /usr/bin/python3 (another python3 first on PATH may not
see Debian's numpy). Exit status 1 if an answer differs beyond the solvers' tolerance.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from statistics import median

import numpy as np
import scipy
from scipy.optimize import nnls

NAMES = ["ilt256", "ilt1024", "ilt_ir"]
GRID = 100
SCAN = 36
SUPPORTED = 9.21


def kernel_of(t, y):
    n = len(y)
    q = max(1, n // 4)
    up = y[-q:].sum() > y[:q].sum()
    if not up:
        return "decay"
    return "inversion" if y.min() < 0 and y[:q].mean() < 0 else "saturation"


def columns(kernel, t, T):
    e = np.exp(-t[:, None] / T[None, :])
    return {"decay": e, "saturation": 1 - e, "inversion": 1 - 2 * e}[kernel]


def grid_of(t):
    last = t.max()
    first = t[t > 0].min()
    ts = np.sort(t)
    steps = np.diff(ts)
    spacing = min(first, steps[steps > 0].min()) if np.any(steps > 0) else first
    lo = max(spacing / 2, first / 5)
    return np.exp(np.log(lo) + (np.log(2 * last) - np.log(lo)) * np.arange(GRID) / (GRID - 1))


class Problem:
    """The weighted kernel with the offset's columns, the smoothing rows, and what the scan
    solves on: the full rows, or the rows compressed to the kernel's range."""

    def __init__(self, t, y, compress):
        self.n = len(t)
        self.kernel = kernel_of(t, y)
        self.T = grid_of(t)
        M = GRID
        self.A = np.hstack([columns(self.kernel, t, self.T), np.ones((self.n, 1)), -np.ones((self.n, 1))])
        self.b = y.astype(float)
        self.L = np.zeros((M - 2, M + 2))
        for i in range(M - 2):
            self.L[i, i:i + 3] = (1, -2, 1)
        self.LtL = self.L.T @ self.L
        if compress:
            U, s, Vt = np.linalg.svd(self.A, full_matrices=False)
            r = int(np.sum(s > 1e-13 * s[0]))
            self.K = s[:r, None] * Vt[:r]
            self.c = U[:, :r].T @ self.b
            self.outside = max(0.0, self.b @ self.b - self.c @ self.c)
            self.s0 = s[0]
        else:
            self.K, self.c, self.outside = self.A, self.b, 0.0
            self.s0 = np.linalg.norm(self.A, 2)
        self.KtK = self.K.T @ self.K

    def solve(self, lam, keep=None):
        """The distribution at one smoothing (on the columns `keep` only, where given), its
        residual sum of squares and effective number of parameters."""
        cols = np.arange(self.A.shape[1]) if keep is None else np.flatnonzero(keep)
        stacked = np.vstack([self.K[:, cols], lam * self.L[:, cols]])
        rhs = np.concatenate([self.c, np.zeros(self.L.shape[0])])
        xs, _ = nnls(stacked, rhs, maxiter=30 * len(cols))
        x = np.zeros(self.A.shape[1])
        x[cols] = xs
        rss = float(np.sum((self.K @ x - self.c) ** 2) + self.outside)
        act = x > 0
        if act.any():
            Kk = self.KtK[np.ix_(act, act)]
            Rk = self.LtL[np.ix_(act, act)]
            trace = float(np.trace(np.linalg.solve(Kk + lam * lam * Rk, Kk)))
        else:
            trace = 0.0
        return x, rss, trace


def peaks_of(T, amp):
    """Runs of amplitude split at deep valleys, as (position, area, first, end) with end one
    past the last grid index."""
    M = len(T)
    total = amp.sum()
    peaks = []
    if not total > 0:
        return peaks
    floor = 1e-3 * amp.max()
    j = 0
    while j < M:
        if amp[j] <= floor:
            j += 1
            continue
        start = end = j
        while end + 1 < M and amp[end + 1] > floor:
            end += 1
        cuts = [start]
        k = start
        last_max = amp[start]
        while k < end:
            while k < end and amp[k + 1] >= amp[k]:
                k += 1
            last_max = max(last_max, amp[k])
            valley = k
            while valley < end and amp[valley + 1] <= amp[valley]:
                valley += 1
            if valley >= end:
                break
            next_max = valley
            while next_max < end and amp[next_max + 1] >= amp[next_max]:
                next_max += 1
            if amp[valley] < 0.5 * min(last_max, amp[next_max]):
                cuts.append(valley + 1)
                last_max = 0
            k = valley
        cuts.append(end + 1)
        for a, z in zip(cuts, cuts[1:]):
            area = amp[a:z].sum()
            if area <= 0:
                continue
            if area / total < 0.01:
                continue
            top = a + int(np.argmax(amp[a:z]))
            if top == 0 or top == M - 1:
                continue
            peaks.append({"position": float(np.exp(np.sum(amp[a:z] * np.log(T[a:z])) / area)), "area": float(area), "first": a, "end": z})
        j = end + 1
    return peaks


def transform(t, y, compress):
    P = Problem(t, y, compress)
    n, M = P.n, GRID
    lambdas = P.s0 * 10.0 ** (-6 + 6.5 * np.arange(SCAN) / (SCAN - 1))
    solved = [P.solve(lam) for lam in lambdas]
    scores = [n * rss / (n - trace) ** 2 if n - trace > 0.5 else np.inf for _, rss, trace in solved]
    pick = int(np.argmin(scores))
    # GCV's choice raised to the smoothest distribution whose residual is within one noise
    # variance of its residual.
    within = solved[pick][1] * (1 + 1 / max(1.0, n - solved[pick][2]))
    while pick + 1 < SCAN and solved[pick + 1][1] <= within:
        pick += 1
    lam = lambdas[pick]
    x, rss, trace = solved[pick]
    amp = x[:M]
    peaks = peaks_of(P.T, amp)
    variance = rss / max(1.0, n - trace)

    def on_peaks(without):
        tops = [p["first"] + int(np.argmax(amp[p["first"]:p["end"]])) for p in peaks]
        keep = np.zeros(M + 2, bool)
        keep[M:] = True
        for i, p in enumerate(peaks):
            if i == without:
                continue
            a = p["first"] if i == 0 else (tops[i - 1] + tops[i] + 1) // 2
            z = p["end"] if i + 1 == len(peaks) else (tops[i] + tops[i + 1] + 1) // 2
            keep[a:z] = True
        return P.solve(lam, keep)[1]

    while len(peaks) > 1:
        base = on_peaks(len(peaks))
        gains = [(on_peaks(i) - base) / variance for i in range(len(peaks))]
        k = int(np.argmin(gains))
        if not gains[k] < SUPPORTED:
            break
        weak = peaks.pop(k)
        touching = [i for i, p in enumerate(peaks) if p["end"] == weak["first"] or p["first"] == weak["end"]]
        if not touching:
            continue
        g = peaks[max(touching, key=lambda i: peaks[i]["area"])]
        area = g["area"] + weak["area"]
        g["position"] = float(np.exp((g["area"] * np.log(g["position"]) + weak["area"] * np.log(weak["position"])) / area))
        g["area"] = area
        g["first"], g["end"] = min(g["first"], weak["first"]), max(g["end"], weak["end"])
    inside = sum(p["area"] for p in peaks)
    for p in peaks:
        p["fraction"] = p["area"] / inside
    return {"lambda": float(lam), "T": P.T, "amplitude": amp, "offset": float(x[M] - x[M + 1]), "peaks": peaks,
            "rss": rss, "trace": trace}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-rel")
    ap.add_argument("--repeat", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    bench = os.path.join(args.build, "bench", "bench_fit")
    nmrfit = os.path.join(args.build, "nmr-fit")
    print(f"scipy {scipy.__version__}, numpy {np.__version__}; {bench}, {nmrfit}; load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

    rows = []
    worst = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([bench, "--write-data", tmp], check=True)
        for index, name in enumerate(NAMES):
            data = np.loadtxt(os.path.join(tmp, name + ".csv"), delimiter=",", comments="#")
            t, y = data[:, 0], data[:, 1]
            out = json.loads(subprocess.run([nmrfit, "ilt", "--json", os.path.join(tmp, name + ".csv")],
                                            check=True, capture_output=True, text=True).stdout)
            dist = out["distribution"]
            ours_T = np.array(dist[next(k for k in dist if k != "amplitude")])
            ours = np.array(dist["amplitude"])
            key = "T2" if out["kernel"] == "decay" else "T1"
            ours_peaks = [(p[key], p["fraction"]) for p in out["peaks"]]
            answers = {}
            for compress in (False, True):
                ref = transform(t, y, compress)
                grid = np.max(np.abs(ref["T"] / ours_T - 1))
                amp = np.max(np.abs(ref["amplitude"] - ours)) / np.max(ours)
                lam = abs(ref["lambda"] / out["lambda"] - 1)
                offset = abs(ref["offset"] - out["offset"]) / np.max(ours)
                peaks = [(p["position"], p["fraction"]) for p in ref["peaks"]]
                same = len(peaks) == len(ours_peaks)
                dpeak = max((max(abs(a[0] / b[0] - 1), abs(a[1] - b[1])) for a, b in zip(peaks, ours_peaks)), default=0) if same else np.inf
                answers[compress] = (grid, lam, amp, offset, dpeak, peaks)
                worst = max(worst, grid, lam, amp, offset, dpeak)
            ours_ms, plain_ms, compressed_ms = [], [], []
            for _ in range(args.rounds):
                gb = json.loads(subprocess.run([bench, f"--benchmark_filter=^BM_InverseLaplace/{index}$", "--benchmark_format=json",
                                                "--benchmark_min_time=0.2"], check=True, capture_output=True, text=True).stdout)
                ours_ms.append(gb["benchmarks"][0]["real_time"])
                for compress, into in ((False, plain_ms), (True, compressed_ms)):
                    start = time.perf_counter()
                    for _ in range(args.repeat):
                        transform(t, y, compress)
                    into.append((time.perf_counter() - start) / args.repeat * 1e3)
            rows.append((name, len(t), out["kernel"], answers, median(ours_ms), median(plain_ms), median(compressed_ms),
                         median(p / o for p, o in zip(compressed_ms, ours_ms))))
            print(f"{name:8s} nmr-fit lambda {out['lambda']:.6g}, peaks " + ", ".join(f"{p:.5g} s {100 * f:.2f} %" for p, f in ours_peaks))
            for compress in (False, True):
                print(f"{'':8s} scipy{' (compressed)' if compress else ''} peaks " +
                      ", ".join(f"{p:.5g} s {100 * f:.2f} %" for p, f in answers[compress][5]))

    print()
    print(f"medians of {args.rounds} rounds, each nmr-fit figure and the SciPy ones after it from the same minute")
    print("| data | points | kernel | grid | lambda rel. diff. | amplitudes, max diff. / max | offset diff. / max | peaks: position rel., fraction abs. | "
          "nmr-fit | SciPy nnls, full rows | SciPy nnls, compressed rows | ratio (compressed / nmr-fit) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, n, kernel, answers, ours, plain, compressed, ratio in rows:
        a, c = answers[False], answers[True]
        print(f"| {name} | {n} | {kernel} | {max(a[0], c[0]):.1e} | {a[1]:.1e} / {c[1]:.1e} | {a[2]:.1e} / {c[2]:.1e} | "
              f"{a[3]:.1e} / {c[3]:.1e} | {a[4]:.1e} / {c[4]:.1e} | {ours:.2f} ms | {plain:.1f} ms | {compressed:.1f} ms | {ratio:.1f} x |")
    print("(answers: against SciPy on the full rows / on the compressed rows)")
    print(f"largest difference of an answer: {worst:.1e} (1e-6 asked)")
    return 0 if worst <= 1e-6 else 1


if __name__ == "__main__":
    sys.exit(main())
