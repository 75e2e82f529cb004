#!/usr/bin/python3
"""nmr-fit against SciPy's curve_fit, in one run.

Writes the benchmark's data sets (bench_fit --write-data), fits each with nmr-fit --json and
with scipy.optimize.curve_fit (Levenberg-Marquardt from a start a user would guess, tight
tolerances), compares the optima, and times both per fit on the same data: in each of
--rounds rounds, for each data set in turn, the Google Benchmark of nmr-fit's fit and then
curve_fit, so that the two figures of a pair come from the same state of the machine (on a
shared virtual machine the speed of both moves by up to a factor two from minute to minute).
Prints the medians over the rounds, the median and the lowest of the rounds' ratios.

    /usr/bin/python3 bench/fit_scipy.py [--build build-rel] [--repeat 200] [--rounds 5]

Debian's python3-scipy: run it with /usr/bin/python3 (another python3 first on PATH may not
see Debian's numpy).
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
from scipy.optimize import curve_fit

MODELS = {
    "t2": (lambda t, T, A, c: A * np.exp(-t / T) + c, ["T2", "A", "c"], [0.15, 0.8, 0.0]),
    "sr": (lambda t, T, A, c: A * (1 - np.exp(-t / T)) + c, ["T1", "A", "c"], [0.5, 1.5, 0.0]),
    "ir": (lambda t, T, A, f, c: np.abs(A * (1 - 2 * f * np.exp(-t / T))) + c, ["T1", "A", "f", "c"], [0.3, 0.8, 0.9, 0.0]),
    "multi": (lambda t, T1, T2, A1, A2, c: A1 * np.exp(-t / T1) + A2 * np.exp(-t / T2) + c,
              ["T2_1", "T2_2", "A_1", "A_2", "c"], [0.05, 1.0, 0.5, 0.5, 0.0]),
    "stretched": (lambda t, T, b, A, c: A * np.exp(-(t / T) ** b) + c, ["T2", "beta", "A", "c"], [0.3, 0.8, 0.8, 0.0]),
}
TOL = dict(ftol=1e-14, xtol=1e-14, gtol=1e-14, maxfev=20000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-rel")
    ap.add_argument("--repeat", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    bench = os.path.join(args.build, "bench", "bench_fit")
    nmrfit = os.path.join(args.build, "nmr-fit")
    print(f"scipy {scipy.__version__}, numpy {np.__version__}; {bench}, {nmrfit}")

    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([bench, "--write-data", tmp], check=True)
        rows = []
        for index, name in enumerate(["t2", "sr", "ir_magnitude", "multi2", "stretched"]):
            path = os.path.join(tmp, name + ".csv")
            with open(path) as f:
                model = f.readline().split()[2]
            data = np.loadtxt(path, delimiter=",", comments="#")
            t, y = data[:, 0], data[:, 1]
            out = json.loads(subprocess.run([nmrfit, model, "--json", path], check=True, capture_output=True, text=True).stdout)
            f, names, p0 = MODELS[model]
            popt, _ = curve_fit(f, t, y, p0=p0, method="lm", **TOL)
            ours = np.array([out["parameters"][n]["value"] for n in names])
            chi_s = float(np.sum((y - f(t, *popt)) ** 2))
            chi_o = out["chi2"]
            # Relative difference of each parameter; an offset near zero measured against its
            # own uncertainty's scale, the signal amplitude.
            scale = np.array([abs(v) if n != "c" else max(abs(ours[names.index("A" if "A" in names else "A_2")]), 1e-300)
                              for n, v in zip(names, ours)])
            rel = np.max(np.abs(popt - ours) / scale)
            ours_us, start_us, scipy_us, scipy_default_us = [], [], [], []
            for _ in range(args.rounds):
                gb = json.loads(subprocess.run([bench, f"--benchmark_filter=^BM_Fit(FromStart)?/{index}$",
                                                "--benchmark_format=json", "--benchmark_min_time=0.2"],
                                               check=True, capture_output=True, text=True).stdout)
                for b in gb["benchmarks"]:
                    (ours_us if b["name"].startswith("BM_Fit/") else start_us).append(b["real_time"])
                start = time.perf_counter()
                for _ in range(args.repeat):
                    curve_fit(f, t, y, p0=p0, method="lm", **TOL)
                scipy_us.append((time.perf_counter() - start) / args.repeat * 1e6)
                start = time.perf_counter()
                for _ in range(args.repeat):
                    curve_fit(f, t, y, p0=p0, method="lm")
                scipy_default_us.append((time.perf_counter() - start) / args.repeat * 1e6)
            ratios = [sc / o for sc, o in zip(scipy_us, ours_us)]
            rows.append((name, len(t), rel, abs(chi_s - chi_o) / chi_o, median(ours_us), median(start_us),
                         median(scipy_us), median(scipy_default_us), median(ratios), min(ratios),
                         median([sc / o for sc, o in zip(scipy_us, start_us)])))
            print(f"{name:13s} ours  " + " ".join(f"{n}={v:.10g}" for n, v in zip(names, ours)))
            print(f"{'':13s} scipy " + " ".join(f"{n}={v:.10g}" for n, v in zip(names, popt)))

    print()
    print(f"medians of {args.rounds} rounds, each pair timed one after the other")
    print("| data | points | max rel. difference of the optimum | chi2 rel. difference | nmr-fit per fit, grid of starts | nmr-fit from curve_fit's start | curve_fit, tight tol. | curve_fit, default tol. | ratio, grid (median / lowest round) | ratio, same start |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    worst = 0
    for name, n, rel, dchi, ours, fromstart, sc, scd, ratio, lowest, same in rows:
        print(f"| {name} | {n} | {rel:.2e} | {dchi:.2e} | {ours:.1f} us | {fromstart:.1f} us | {sc:.1f} us | {scd:.1f} us | "
              f"{ratio:.1f} x / {lowest:.1f} x | {same:.1f} x |")
        worst = max(worst, rel)
    print(f"worst relative difference of the optimum: {worst:.2e} (1e-6 asked)")
    print("at least 10 times faster with the grid of starts (median of the rounds):",
          "yes" if all(r[8] >= 10 for r in rows) else "no",
          "; in every round:", "yes" if all(r[9] >= 10 for r in rows) else "no",
          "; from the same start:", "yes" if all(r[10] >= 10 for r in rows) else "no")
    return 0 if worst <= 1e-6 else 1


if __name__ == "__main__":
    sys.exit(main())
