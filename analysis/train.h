// Echo trains in signal files: the picture of a CPMG train read as one amplitude per echo,
// with the echo centres taken from the pulse table the file stores and its time base.
#pragma once

#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "analysis/input.h"

namespace fit {

// Reads the echo train of a signal file into d (times from the excitation, in seconds). Returns
// false, leaving d as it was, when the stored table has no loop after its trigger pulse and
// o.echoes is Auto: the file then holds an FID. A table that loops but plays no echo train,
// or a train whose echoes the picture does not hold, is refused with the reason.
bool readEchoTrain(Dataset& d, const std::string& name, const std::string& content, const ReadOptions& o);

// The echoes of a train before any phase is chosen, for a set of files that must share one
// phase (an inversion recovery whose early trains are negative). Read and refused as above.
struct EchoTrain {
  std::vector<double> t;                   // from the excitation's centre, in seconds
  std::vector<std::complex<double>> echo;  // the mean of X + iY about each centre, in volts (Y 0: one channel)
  std::vector<int> line;                   // the file line nearest each centre
  bool twoChannels = false;
  double period = 0;   // of the refocusing pulses
  double half = 0;     // each echo's points lie within this of its centre
  long passes = 0;     // of the loop, as the pulse table plays them
  std::size_t points = 0;  // picture points in all the echoes together
  // From the centre of the RF pulse before the excitation (an inversion pulse) to the
  // excitation's centre; NaN where no RF pulse comes before the excitation.
  double inversion = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> notes;  // how the signal file itself was read
  // Echoes (indices) whose mean takes in a sample at the digitiser's end in every scan (0 or
  // 255 in the stored picture): the clip, not the signal's size.
  std::vector<std::size_t> clipped;
};

// The warning for a train's clipped echoes at these times, "" when none is.
std::string clippedEchoesWarning(const std::vector<double>& times);
bool readEchoes(EchoTrain& train, const std::string& name, const std::string& content, const ReadOptions& o);

}  // namespace fit
