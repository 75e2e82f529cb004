// The sample file reader: what a good file sets, and how bad files are refused.
#include "sim/sample.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using sim::LineShape;
using sim::Sample;

// One text mixes CRLF and LF endings, spaced and unspaced equals signs, trailing comments and a
// blank line, so the exact comparisons below also check the trimming. A carriage return left on
// the name would make it differ from "emulsion 3".
TEST(SampleFile, ReadsEveryKeyAndComponentField) {
  const char* text =
      "# two components\r\n"
      "name = emulsion 3\r\n"
      "amplitude_v = 0.75\n"
      "pulse90_us=8.5\n"
      "noise_v = 2e-3   # per point\n"
      "offset_x_v = -0.04\n"
      "offset_y_v = 0.01\n"
      "gain_y = 0.9\n"
      "quadrature_error_deg = -3\n"
      "lineshape = lorentzian\n"
      "breakthrough_v = 3\n"
      "deadtime_us = 15\n"
      "gradient_t_m = 0.25\n"
      "b1_spread = 0.1\n"
      "isochromats = 1024   # accepted from older files, no longer used\n"
      "\n"
      "component = fraction=0.25 t1_s=0.12 t2_s=0.09 t2star_s=1.5e-3 offset_hz=-70 diffusion_m2_s=2.3e-9\n"
      "component = t1_s=2  t2_s=+1.5\n";
  Sample s;
  std::string error;
  ASSERT_TRUE(sim::parseSample(text, s, error)) << error;
  EXPECT_EQ(s.name, "emulsion 3");
  EXPECT_DOUBLE_EQ(s.amplitudeV, 0.75);
  EXPECT_DOUBLE_EQ(s.pulse90Us, 8.5);
  // The value is followed by spaces and a # comment, which must be cut off before the number is
  // read: other text after a number, as in "1.0V", is refused.
  EXPECT_DOUBLE_EQ(s.noiseRmsV, 0.002);
  EXPECT_DOUBLE_EQ(s.offsetXV, -0.04);
  EXPECT_DOUBLE_EQ(s.offsetYV, 0.01);
  EXPECT_DOUBLE_EQ(s.gainY, 0.9);
  EXPECT_DOUBLE_EQ(s.quadratureErrorDeg, -3);
  EXPECT_EQ(s.shape, LineShape::Lorentzian);
  EXPECT_DOUBLE_EQ(s.breakthroughV, 3);
  EXPECT_DOUBLE_EQ(s.deadTimeUs, 15);
  EXPECT_DOUBLE_EQ(s.gradientTM, 0.25);
  EXPECT_DOUBLE_EQ(s.b1Spread, 0.1);
  ASSERT_EQ(s.components.size(), 2u);
  // Fractions are kept as written, not scaled to a sum of 1: this file gives 0.25 and 1.0,
  // together 1.25. Code that needs a share has to divide by the total itself.
  EXPECT_DOUBLE_EQ(s.components[0].fraction, 0.25);
  EXPECT_DOUBLE_EQ(s.components[0].t1S, 0.12);
  EXPECT_DOUBLE_EQ(s.components[0].t2S, 0.09);
  EXPECT_DOUBLE_EQ(s.components[0].t2StarS, 0.0015);
  EXPECT_DOUBLE_EQ(s.components[0].offsetHz, -70);
  EXPECT_DOUBLE_EQ(s.components[0].diffusionM2S, 2.3e-9);
  // Fields left out take their defaults: fraction 1, a perfect field, on resonance.
  EXPECT_DOUBLE_EQ(s.components[1].fraction, 1.0);
  // Written as +1.5 after two spaces, so a leading plus sign and repeated blanks between fields
  // must both be accepted.
  EXPECT_DOUBLE_EQ(s.components[1].t2S, 1.5);
  // Zero stands for no field broadening. It is the one value below 1e-06 that t2star_s may take.
  EXPECT_DOUBLE_EQ(s.components[1].t2StarS, 0.0);
  EXPECT_DOUBLE_EQ(s.components[1].offsetHz, 0.0);
}

TEST(SampleFile, MinimalFileKeepsTheReceiverDefaults) {
  Sample s;
  std::string error;
  ASSERT_TRUE(sim::parseSample("component = t1_s=1 t2_s=0.5\n", s, error)) << error;
  // Comparing with a default-constructed Sample, not with literals, lets the receiver defaults
  // change without breaking this test.
  const Sample defaults;
  EXPECT_DOUBLE_EQ(s.amplitudeV, defaults.amplitudeV);
  EXPECT_DOUBLE_EQ(s.pulse90Us, defaults.pulse90Us);
  EXPECT_EQ(s.shape, LineShape::Gaussian);
  // The probe rings down after its pulses; no gradient and no B1 spread unless asked for.
  EXPECT_DOUBLE_EQ(s.deadTimeUs, defaults.deadTimeUs);
  // The comparison above would also pass if the default were zero, so this line pins that a dead
  // time exists.
  EXPECT_GT(s.deadTimeUs, 0);
  EXPECT_DOUBLE_EQ(s.gradientTM, 0);
  EXPECT_DOUBLE_EQ(s.b1Spread, 0);
  EXPECT_DOUBLE_EQ(s.components[0].diffusionM2S, 0);
  ASSERT_EQ(s.components.size(), 1u);
}

TEST(SampleFile, RefusesBadInputWithTheLineAndReason) {
  const std::string ok = "component = t1_s=1 t2_s=0.5\n";
  struct Case {
    std::string text;
    std::string reason;  // part of the error text
  };
  // Several cases sit on a limit: t2star_s equal to t2_s is already too long, and t2_s = 3 exceeds
  // twice t1_s = 1. The binary case passes its length of 10 because a plain C string would end at
  // the NUL, after "na".
  const Case cases[] = {
      {"", "no component line"},
      {"# only a comment\n", "no component line"},
      {"amplitud = 1\n" + ok, "line 1: unknown key 'amplitud'"},
      {ok + "amplitude_v 1\n", "line 2: expected key = value"},
      {ok + "amplitude_v = one\n", "line 2: amplitude_v needs a number, got 'one'"},
      {ok + "amplitude_v = 1.0V\n", "needs a number"},
      {ok + "amplitude_v = nan\n", "needs a number"},
      {ok + "amplitude_v = inf\n", "needs a number"},
      {ok + "amplitude_v = 0\n", "amplitude_v must be above 0"},
      {ok + "pulse90_us = -10\n", "pulse90_us must be above 0"},
      {ok + "noise_v = 1 2\n", "needs a number"},
      {ok + "isochromats = 1e9\n", "isochromats must be from 1 to 8192"},
      {ok + "isochromats = 0\n", "isochromats must be"},
      {ok + "isochromats = 2.5\n", "whole number"},
      {ok + "b1_spread = 0.5\n", "b1_spread must be from 0 to 0.3"},
      {ok + "deadtime_us = -1\n", "deadtime_us must be from 0 to 1000"},
      {"component = t1_s=1 t2_s=0.5 diffusion_m2_s=-1e-9\n", "diffusion_m2_s must be from 0"},
      {ok + "quadrature_error_deg = 90\n", "quadrature_error_deg must be"},
      {ok + "lineshape = square\n", "lineshape must be gaussian or lorentzian"},
      {ok + "mass_g = 0\n", "mass_g must be above 0"},
      {ok + "amplitude_v = 1\ndensity_v_per_g = 0.2\n", "give amplitude_v or density_v_per_g, not both"},
      {"name = a\nname = b\n" + ok, "line 2: 'name' given twice"},
      {"component = t1_s=1\n", "component needs t2_s"},
      {"component = t2_s=1\n", "component needs t1_s"},
      {"component = t1_s=1 t2_s=0.5 t1_s=2\n", "'t1_s' given twice"},
      {"component = t1_s=1 t2_s=0.5 colour=3\n", "unknown component field 'colour'"},
      {"component = t1_s=1 t2_s\n", "is not name=value"},
      {"component = t1_s=1 t2_s=x\n", "has no number"},
      {"component = t1_s=1 t2_s=3\n", "longer than twice t1_s"},
      {"component = t1_s=1 t2_s=0.5 t2star_s=0.5\n", "t2star_s must be shorter than t2_s"},
      {"component = t1_s=1 t2_s=0.5 fraction=0\n", "fraction must be above 0"},
      {"component = t1_s=-1 t2_s=0.5\n", "t1_s must be from 1e-06 to 100000"},
      {"component = t1_s=1 t2_s=1e-9\n", "t2_s must be from 1e-06"},
      {"component = t1_s=1 t2_s=0.5 t2star_s=1e-9\n", "t2star_s must be 0 or at least 1e-06"},
      {std::string("na\0me = x\n", 10) + ok, "line 1: binary data"},
      {std::string(9, 'x') + "\n", "expected key = value"},
  };
  for (const Case& c : cases) {
    Sample s;
    s.name = "unchanged";
    std::string error;
    EXPECT_FALSE(sim::parseSample(c.text, s, error)) << c.text;
    // The reason is searched for as a substring, so a case may leave out the line number or the
    // end of a range.
    EXPECT_NE(error.find(c.reason), std::string::npos) << "text: " << c.text << "\nerror: " << error;
    EXPECT_EQ(s.name, "unchanged");
  }
}

TEST(SampleFile, RefusesHugeFilesAndTooManyComponents) {
  Sample s;
  std::string error;
  // One byte over the limit, and all of it a comment. Without the size check it would still be
  // refused for having no component, so the error text has to be checked too.
  std::string big(sim::MaxSampleFileBytes + 1, '#');
  EXPECT_FALSE(sim::parseSample(big, s, error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;

  std::string many;
  for (int i = 0; i < 9; ++i) many += "component = t1_s=1 t2_s=0.5\n";
  EXPECT_FALSE(sim::parseSample(many, s, error));
  EXPECT_NE(error.find("line 9: more than 8 components"), std::string::npos) << error;

  // A very long line of one key is refused by its value, not by running past anything.
  std::string longValue = "amplitude_v = " + std::string(60000, '9') + "\ncomponent = t1_s=1 t2_s=1\n";
  // 60000 nines lie far beyond the largest double, about 1.8e308, so the number cannot be
  // represented. The component line after it is valid and cannot be the cause.
  EXPECT_FALSE(sim::parseSample(longValue, s, error));
}

TEST(SampleFile, ShippedSamplesLoad) {
  // The content samples' first component is the oil; their stated content is its share of the
  // proton signal per gram against the standard's (0.25 V per gram of oil).
  struct Case {
    const char* file;
    std::size_t components;
    double firstT1S;
    double amplitudeV;
    double content;  // 0: not a content sample
  };
  const Case cases[] = {{"water.smp", 1, 2.5, 1.0, 0},        {"oil.smp", 1, 0.1, 0.8, 0},
                        {"oilwater.smp", 2, 0.12, 0.95, 0},   {"standard.smp", 1, 0.1, 1.0, 1.0},
                        {"rapeseed.smp", 2, 0.1, 0.6, 0.44},  {"soy.smp", 2, 0.1, 0.75, 0.30}};
  for (const Case& c : cases) {
    // Adds the file name to every failure in this pass of the loop.
    SCOPED_TRACE(c.file);
    Sample s;
    std::string error;
    std::string path = std::string(NMR_SOURCE_DIR) + "/data/" + c.file;
    // A failed ASSERT leaves the whole test, so the samples after this one are then not checked.
    ASSERT_TRUE(sim::loadSample(path, s, error)) << error;
    EXPECT_EQ(s.components.size(), c.components);
    EXPECT_DOUBLE_EQ(s.components[0].t1S, c.firstT1S);
    EXPECT_NEAR(s.amplitudeV, c.amplitudeV, 1e-12);
    if (c.content > 0) {
      double total = 0;
      for (const auto& k : s.components) total += k.fraction;
      // Dividing by the total turns the fraction into a share. For soy, 0.30 means the oil gives
      // 0.30 x 0.25 = 0.075 V per gram of sample.
      EXPECT_NEAR(s.components[0].fraction / total * s.densityVPerG / 0.25, c.content, 1e-12);
      // Another mass of the same material keeps the signal per gram.
      sim::setSampleMass(s, 2 * s.massG);
      // Doubling the mass takes soy from 0.75 to 1.5 V. The sample is local to this pass, so the
      // new mass does not reach the next file.
      EXPECT_NEAR(s.amplitudeV, 2 * c.amplitudeV, 1e-12);
    }
  }
}

TEST(SampleFile, MissingOrUnreadableFileIsAnError) {
  Sample s;
  std::string error;
  EXPECT_FALSE(sim::loadSample("/nonexistent/dir/water.smp", s, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  // The clock reading in the name keeps separate runs from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("sample_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  auto bad = dir / "bad.smp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before loadSample reads it.
  std::ofstream(bad) << "component = t1_s=1\n";
  EXPECT_FALSE(sim::loadSample(bad.string(), s, error));
  // Errors from a file carry its path in front of the parser's own text. Matching from "bad.smp"
  // on keeps the check independent of the temporary directory.
  EXPECT_NE(error.find("bad.smp: line 1: component needs t2_s"), std::string::npos) << error;
  EXPECT_FALSE(sim::loadSample(dir.string(), s, error));  // a directory is no sample
  // The checks above are EXPECTs, which do not end the test, so the directory is removed even when
  // one fails.
  std::filesystem::remove_all(dir);
}

}  // namespace
