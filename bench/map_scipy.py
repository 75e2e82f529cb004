#!/usr/bin/python3
"""nmr-fit's T1-T2 map against a NumPy/SciPy reference, in one run.

bench_map --write-data writes the benchmark's set (16 inversion times x 1000 echoes, oil and
water) and nmr-fit's map of it. The reference builds the same map in NumPy: the same kernels
K1 = 1 - 2 exp(-tau/T1) and K2 = exp(-t/T2) on the same grid, the same compression (each
kernel's SVD, the pairs of singular values whose product is above 1e-6 of the largest, the
data projected on them), the same 36-point scan of lambda with GCV (raised, as nmr-fit does, to the smoothest map
within one noise variance of GCV's residual that leaves no more amplitude outside its peaks;
the peaks found as nmr-fit finds them), each smoothing solved by
the same dual Newton method (numpy.linalg for the products and the Cholesky factors). At the
chosen lambda scipy.optimize.nnls solves the stacked problem [K; lambda I] f = [m; 0] directly
(Lawson-Hanson, no dual), the independent check of both; and once the whole scan and choice
with every smoothing solved so (timed once: it takes seconds). Then, in each of --rounds rounds,
the Google Benchmark of nmr-fit's map and the NumPy map are timed one after the other, so the
two figures of a pair come from the same state of the shared machine.

    /usr/bin/python3 bench/map_scipy.py [--build build-rel] [--rounds 5] [--threads 1]

Debian's python3-scipy: run it with /usr/bin/python3. --threads sets OpenBLAS's threads (1 by
default: nmr-fit runs on one core).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from statistics import median

ap = argparse.ArgumentParser()
ap.add_argument("--build", default="build-rel")
ap.add_argument("--rounds", type=int, default=5)
ap.add_argument("--threads", default="1")
args = ap.parse_args()
for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = args.threads

import numpy as np  # noqa: E402 (after the thread count is set)
import scipy  # noqa: E402
from scipy.optimize import nnls  # noqa: E402

KEEP = 1e-6
STEPS = 36


def read_grid(path):
    rows = np.loadtxt(path, delimiter=",", comments="#")
    return rows[1:, 0], rows[0, 1:], rows[1:, 1:]


def compress(tau, t, T1, T2, M):
    K1 = 1 - 2 * np.exp(-tau[:, None] / T1[None, :])
    K2 = np.exp(-t[:, None] / T2[None, :])
    U1, s1, V1t = np.linalg.svd(K1, full_matrices=False)
    U2, s2, V2t = np.linalg.svd(K2, full_matrices=False)
    pairs = [(i, k) for i in range(len(s1)) for k in range(len(s2)) if s1[i] * s2[k] >= KEEP * s1[0] * s2[0]]
    k1 = max(i for i, _ in pairs) + 1
    k2 = max(k for _, k in pairs) + 1
    A1 = s1[:k1, None] * V1t[:k1]
    A2 = s2[:k2, None] * V2t[:k2]
    projected = U1[:, :k1].T @ M @ U2[:, :k2]
    K = np.array([np.kron(A1[i], A2[k]) for i, k in pairs])
    m = np.array([projected[i, k] for i, k in pairs])
    outside = max(0.0, float(np.sum(M * M) - m @ m))
    return K, m, outside, s1[0] * s2[0], len(pairs)


def solve_dual(K, m, alpha, c):
    """min |K f - m|^2 + alpha |f|^2, f >= 0, as f = max(0, K'c): Newton on the dual."""
    c = m / alpha if c is None else c
    tol = 1e-13 * np.linalg.norm(m)

    def primal(c):
        return np.maximum(K.T @ c, 0)

    def chi(c, f):
        return 0.5 * f @ f + 0.5 * alpha * c @ c - c @ m

    f = primal(c)
    value = chi(c, f)
    for _ in range(100):
        grad = K @ f + alpha * c - m
        gnorm = np.linalg.norm(grad)
        if gnorm <= tol:
            break
        Ka = K[:, f > 0]
        L = np.linalg.cholesky(Ka @ Ka.T + alpha * np.eye(len(m)))
        step = scipy.linalg.cho_solve((L, True), grad)
        slope = grad @ step
        if not slope > 0:
            break
        t, moved = 1.0, False
        for _ in range(40):
            cn = c - t * step
            fn = primal(cn)
            v = chi(cn, fn)
            rounding = 1e-13 * (0.5 * fn @ fn + 0.5 * alpha * cn @ cn + abs(cn @ m))
            if v <= value - 1e-4 * t * slope or (v <= value + rounding and np.linalg.norm(K @ fn + alpha * cn - m) < gnorm):
                moved = True
                break
            t /= 2
        if not moved:
            break
        same = t == 1 and np.array_equal(fn > 0, f > 0)
        c, f, value = cn, fn, v
        if same:
            break
    Ka = K[:, f > 0]
    L = np.linalg.cholesky(Ka @ Ka.T + alpha * np.eye(len(m)))
    Linv = scipy.linalg.solve_triangular(L, np.eye(len(m)), lower=True)
    df = len(m) - alpha * np.sum(Linv * Linv) if f.max() > 0 else 0.0
    return f, c, float(np.sum((m - K @ f) ** 2)), df


def regions(F):
    """Cells above 1e-3 of the top climb to their highest neighbour (first in row order on a
    tie) until a local maximum; regions joined across the highest saddle first while it is at
    least half the lower top. As nmr-fit's, for the share of amplitude outside the peaks."""
    R, C = F.shape
    floor = 1e-3 * F.max()
    up = -np.ones(R * C, dtype=int)
    for i in range(R):
        for j in range(C):
            if not F[i, j] > floor:
                continue
            best = i * C + j
            for di in (-1, 0, 1):
                for dj in (-1, 0, 1):
                    a, b = i + di, j + dj
                    if 0 <= a < R and 0 <= b < C and F[a, b] > F[best // C, best % C]:
                        best = a * C + b
            up[i * C + j] = best
    label = -np.ones(R * C, dtype=int)
    regs, of_top = [], {}
    for cell in range(R * C):
        if up[cell] < 0:
            continue
        top = cell
        while up[top] != top:
            top = up[top]
        if top not in of_top:
            of_top[top] = len(regs)
            regs.append({"cells": [], "top": F[top // C, top % C], "at": top})
        label[cell] = of_top[top]
        regs[of_top[top]]["cells"].append(cell)
    while True:
        G = len(regs)
        saddle = np.full((G, G), -1.0)
        for i in range(R):
            for j in range(C):
                a = label[i * C + j]
                if a < 0:
                    continue
                for di in (-1, 0, 1):
                    for dj in (-1, 0, 1):
                        p, q = i + di, j + dj
                        if 0 <= p < R and 0 <= q < C:
                            b = label[p * C + q]
                            if b >= 0 and b != a:
                                saddle[a, b] = max(saddle[a, b], min(F[i, j], F[p, q]))
        best, ja, jb = 0.0, 0, 0
        for a in range(G):
            for b in range(a + 1, G):
                if saddle[a, b] < 0:
                    continue
                ratio = saddle[a, b] / min(regs[a]["top"], regs[b]["top"])
                if ratio >= 0.5 and ratio > best:
                    best, ja, jb = ratio, a, b
        if best == 0:
            return regs
        keep, gone = regs[ja], regs[jb]
        keep["cells"] += gone["cells"]
        if gone["top"] > keep["top"]:
            keep["top"], keep["at"] = gone["top"], gone["at"]
        del regs[jb]
        label[:] = -1
        for r, g in enumerate(regs):
            label[g["cells"]] = r


def outside_peaks(F):
    total = F.sum()
    if not total > 0:
        return 0.0
    R, C = F.shape
    inside = 0.0
    for g in regions(F):
        volume = F.ravel()[g["cells"]].sum()
        i, j = divmod(g["at"], C)
        if volume >= 0.01 * total and 0 < i < R - 1 and 0 < j < C - 1:
            inside += volume
    return 1 - inside / total


def choose(runs, n, outside, shape):
    """GCV's minimum, raised to the smoothest map within one noise variance of its residual that
    leaves no more amplitude outside its peaks (runs in order of increasing lambda)."""
    scores = [n * (rss + outside) / (n - df) ** 2 if n - df > 0.5 else np.inf for _, _, rss, df in runs]
    pick = int(np.argmin(scores))
    _, fg, rssg, dfg = runs[pick]
    within = rssg + outside + (rssg + outside) / max(1.0, n - dfg)
    ends = max(0.05, outside_peaks(fg.reshape(shape)))
    while pick + 1 < len(runs) and runs[pick + 1][2] + outside <= within and outside_peaks(runs[pick + 1][1].reshape(shape)) <= ends:
        pick += 1
    return runs[pick][0], runs[pick][1].reshape(shape)


def numpy_map(tau, t, T1, T2, M):
    K, m, outside, s0, pairs = compress(tau, t, T1, T2, M)
    runs = []
    c = None
    for i in reversed(range(STEPS)):
        lam = s0 * 10 ** (-6 + 6.5 * i / (STEPS - 1))
        if c is not None:
            c = c * (prev / lam) ** 2
        f, c, rss, df = solve_dual(K, m, lam * lam, c)
        prev = lam
        runs.append((lam, f, rss, df))
    lam, F = choose(runs[::-1], M.size, outside, (len(T1), len(T2)))
    return lam, F, K, m, pairs


def nnls_map(tau, t, T1, T2, M):
    """The same scan and choice with every smoothing solved by scipy.optimize.nnls on the
    stacked problem (the influence matrix's trace from its positive columns)."""
    K, m, outside, s0, _ = compress(tau, t, T1, T2, M)
    N = K.shape[1]
    runs = []
    for i in range(STEPS):
        lam = s0 * 10 ** (-6 + 6.5 * i / (STEPS - 1))
        f, _ = nnls(np.vstack([K, lam * np.eye(N)]), np.concatenate([m, np.zeros(N)]), maxiter=50 * N)
        Ka = K[:, f > 0]
        G = Ka @ Ka.T
        df = float(np.trace(G @ np.linalg.inv(G + lam * lam * np.eye(len(m))))) if f.max() > 0 else 0.0
        runs.append((lam, f, float(np.sum((m - K @ f) ** 2)), df))
    return choose(runs, M.size, outside, (len(T1), len(T2)))


def main():
    bench = os.path.join(args.build, "bench", "bench_map")
    print(f"scipy {scipy.__version__}, numpy {np.__version__}, OpenBLAS threads {args.threads}; {bench}")
    with tempfile.TemporaryDirectory() as tmp:
        said = subprocess.run([bench, "--write-data", tmp], check=True, capture_output=True, text=True).stdout
        print("nmr-fit:", said.strip().replace("\n", "; "))
        tau, t, M = read_grid(os.path.join(tmp, "map.csv"))
        T1, T2, ours = read_grid(os.path.join(tmp, "answer.csv"))
        with open(os.path.join(tmp, "answer.csv")) as f:
            our_lambda = float(f.readline().split()[2])

    lam, F, K, m, pairs = numpy_map(tau, t, T1, T2, M)
    start = time.perf_counter()
    direct, _ = nnls(np.vstack([K, lam * np.eye(K.shape[1])]), np.concatenate([m, np.zeros(K.shape[1])]), maxiter=50 * K.shape[1])
    nnls_s = time.perf_counter() - start
    direct = direct.reshape(F.shape)
    top = ours.max()

    def objective(X):
        x = X.ravel()
        return float(np.sum((K @ x - m) ** 2) + lam * lam * x @ x)

    print(f"{len(tau)} inversion times x {len(t)} echoes, grid {len(T1)} x {len(T2)}, {pairs} kept pairs")
    print(f"lambda by GCV: nmr-fit {our_lambda:.10g}, numpy {lam:.10g}")
    print(f"max |nmr-fit - numpy| / max amplitude       {np.abs(ours - F).max() / top:.2e}")
    print(f"max |nmr-fit - scipy nnls| / max amplitude  {np.abs(ours - direct).max() / top:.2e}")
    print(f"max |numpy - scipy nnls| / max amplitude    {np.abs(F - direct).max() / top:.2e}")
    print(f"objective at lambda: nmr-fit {objective(ours):.12g}, numpy {objective(F):.12g}, scipy nnls {objective(direct):.12g}")
    print(f"scipy.optimize.nnls on the stacked problem at that lambda alone: {nnls_s * 1e3:.0f} ms")

    start = time.perf_counter()
    nnls_lam, nnls_F = nnls_map(tau, t, T1, T2, M)
    nnls_scan_s = time.perf_counter() - start
    print(f"the whole scan by scipy.optimize.nnls: {nnls_scan_s:.1f} s, lambda {nnls_lam:.10g}, "
          f"max |nmr-fit - it| / max amplitude {np.abs(ours - nnls_F).max() / top:.2e}")

    ours_ms, numpy_ms = [], []
    for _ in range(args.rounds):
        gb = json.loads(subprocess.run([bench, "--benchmark_filter=^BM_Map$", "--benchmark_format=json", "--benchmark_min_time=1"],
                                       check=True, capture_output=True, text=True).stdout)
        ours_ms.append(gb["benchmarks"][0]["real_time"])
        start = time.perf_counter()
        reps = 3
        for _ in range(reps):
            numpy_map(tau, t, T1, T2, M)
        numpy_ms.append((time.perf_counter() - start) / reps * 1e3)
    ratios = [b / a for a, b in zip(ours_ms, numpy_ms)]
    print()
    print(f"medians of {args.rounds} rounds, each pair timed one after the other")
    print("| map | nmr-fit (BM_Map: scan, choice, peaks and their noise test) | NumPy (scan and choice) | ratio (median / lowest round) |")
    print("|---|---|---|---|")
    print(f"| {len(tau)} x {len(t)}, grid {len(T1)} x {len(T2)} | {median(ours_ms):.1f} ms | {median(numpy_ms):.1f} ms | "
          f"{median(ratios):.1f} x / {min(ratios):.1f} x |")
    agree = (np.abs(ours - direct).max() / top <= 1e-6 and abs(lam / our_lambda - 1) < 1e-9 and abs(nnls_lam / our_lambda - 1) < 1e-9
             and np.abs(ours - nnls_F).max() / top <= 1e-6)
    print("under 1 s:", "yes" if median(ours_ms) < 1000 else "no", "; the same answer (1e-6 of the top, the same lambda):", "yes" if agree else "no")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
