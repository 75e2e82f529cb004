// Where a file's data came from, as far as the file and what the program writes beside it tell:
// for a result table the experiment table and pulse sequence of its run (and so whether its
// times are the pulse spacing of a spin echo), for a signal file its comment, scans and pulse
// table.
#pragma once

#include "analysis/input.h"

#include <string>
#include <vector>

namespace fit {

// One pulse of a .PLS pulse table.
struct PulseLine {
  double delay = 0;  // mantissa, in `unit`
  double widthUs = 0;
  int unit = 0;      // 0 s, 1 ms, 2 us
  int channels = 0;  // MC x 16 + AC
};

struct PulseSequence {
  std::vector<PulseLine> pulses;  // from pulse 1
  double repetitions = 0, waitS = 0;
  std::vector<std::string> text;  // the lines as stored
};

// Reads a .PLS pulse table from its lines; false where they are not one.
bool readPulseSequence(const std::vector<std::string>& lines, PulseSequence& out);

enum class EchoEvidence { Unknown, SpinEcho, NotSpinEcho };

struct Provenance {
  std::string file;
  std::string date;     // the file's modification time, local, yyyy-mm-dd hh:mm:ss
  std::string comment;  // a signal file's comment line
  std::string scans;    // a signal file's sample count
  std::string scansText;  // the same as said: "16 scans", "2 cycles (8 scans)"
  std::string mode;     // a signal file's processing mode
  std::string tableFile, pulseFile;  // a result table's run: its experiment table and sequence
  std::string parameter;             // the stepped parameter (D2, W1, ...)
  PulseSequence sequence;            // the pulse table (of the signal file, or of the run)
  EchoEvidence echo = EchoEvidence::Unknown;
  std::string echoEvidence;          // what the files say, in a sentence
};

// What the file and its companions say. The times are the file's own, as listed (not scaled).
Provenance provenanceOf(const std::string& path, const Dataset& data);

}  // namespace fit
