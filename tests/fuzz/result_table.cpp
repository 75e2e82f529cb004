// The result table reader (TEMP.RES and its copies) on arbitrary bytes, and the fit on whatever
// points it takes: never more than 300 points, a refused file gives none, and a fit either has
// a result with finite values or says why it has none.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "processing/relaxation_fit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  processing::ResultTableRead r = processing::readResultTable(in);
  if (r.points.size() > static_cast<size_t>(processing::kMaxPoints)) std::abort();
  if ((r.problem == processing::ResultTableRead::Fine) == r.points.empty()) std::abort();
  if ((r.problem == processing::ResultTableRead::Fine) != processing::resultTableProblemText(r, "F.RES").empty())
    std::abort();
  const int k = static_cast<int>(r.points.size());
  if (k == 0) return 0;
  // Start and reference points, and alpha, taken from the input itself.
  int start = 1 + static_cast<int>(data[0] % static_cast<unsigned>(k));
  int ref = 1 + static_cast<int>(data[size - 1] % static_cast<unsigned>(k));
  auto pts = processing::subtractReference(r.points, start, ref);
  if (pts.size() != static_cast<size_t>(k - start)) std::abort();
  for (int alphaMode = 0; alphaMode <= 1; ++alphaMode) {
    float alpha = alphaMode ? 0.25f * static_cast<float>(data[size / 2] % 9) : 1.0f;
    processing::LineFit f = processing::fitLine(pts, 1, static_cast<int>(pts.size()), alphaMode == 1, alpha);
    for (double v : {f.T, f.amplitude, f.sigma, f.oneMinusR2, f.slope, f.intercept})
      if (!std::isfinite(v)) std::abort();
    if (f.ok() != processing::lineFitProblemText(f).empty()) std::abort();
    if (f.ok() && (f.T <= 0 || f.amplitude < 0 || f.used < 2)) std::abort();
    if (f.ok()) {
      auto rest = pts;
      processing::peelComponent(rest, static_cast<int>(rest.size()) / 2, f.slope, f.intercept, alphaMode == 1, alpha);
      for (const auto& p : rest)
        if (!std::isfinite(p.s)) std::abort();
    }
  }
  return 0;
}
