#pragma once
// Shared state of this folder's screens and operations, held by App (a.processing).
#include <string>

namespace processing {

// What the times of a result table are, where the caller of the fit knows it: the fit screen's
// line under T says which time T is on.
enum class ListedTimes {
  Unknown,         // a table chosen in data processing: any run's, a spin echo's perhaps
  RecoveryDelays,  // the T1 methods: the recovery delays themselves
  NoSpinEcho,      // a chosen sequence whose stepped delay is no spin echo's tau
};

struct ProcessingState {
  // The MATLAB export also writes a binary MAT-file (level 5) beside the text file; also
  // switched on by NMR_MAT5=1 in the environment.
  bool matFileLevel5 = false;
  // The relaxation time of the last single fit, multiplier included (seconds; the spin-echo
  // factor 2 makes it twice |1/slope|). Set by every fit that gives a result; the series summary
  // of the relaxation menu reads it. The expected time it is compared with is the relaxation
  // menu's T, App::relaxation.T, which the fit screen reads.
  float LastRelaxationTime = 0;
  // The root of the current relaxation method ("RELAXT1.", "RELAXT1P.", "RELAXT2." or the
  // chosen one, with its dot), set by the relaxation menu; the fit screen shows it as the
  // experiment. Empty at start.
  std::string RelaxationRoot;
  // Set by the relaxation menu for the fit of its run, Unknown otherwise. A spin echo's table
  // needs none: its multiplier 2 says it.
  ListedTimes listedTimes = ListedTimes::Unknown;
};

}  // namespace processing
