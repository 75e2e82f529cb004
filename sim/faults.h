#pragma once
// Faults the simulated instrument can be told to have, per unit: what a worn cable, a busy
// instrument or a missing trigger does on the real bench. Counters count down as the fault
// strikes, so a test can ask for "the next two echoes are lost" and then see the recovery.
#include <string>

namespace sim {

struct Faults {
  bool silent = false;        // answers nothing (bytes are still received and logged)
  int loseEchoes = 0;         // the next n echoes are not sent
  int loseEchoesOf = -1;      // ... only echoes of this byte (-1: of any byte)
  int corruptEchoes = 0;      // the next n echoes come back with every bit inverted
  int corruptEchoesOf = -1;   // ... only echoes of this byte (-1: of any byte)
  int wrongChecksums = 0;     // the next n frames answer a wrong checksum and are not stored
  int busySyncs = 0;          // the next n synchronisations answer a nonzero ready byte
  bool noTrigger = false;     // the scope never sees the programmer's trigger output
  int stallAveragingAt = -1;  // the sweep counter stops at this count (-1: never)
  // ... in the next n averaging blocks only (-1: in every block, an instrument that needs
  // repair). A stalled block stays stalled until the program ends it (0x33), starts a new one or
  // resets the instrument.
  int stalledBlocks = -1;
  int cutPictureAfter = -1;   // a picture transfer stops after this many picture bytes
  int cutPictures = 0;        // ... for the next n pictures (with cutPictureAfter)
  int invalidPictures = 0;    // the next n pictures are announced as not valid and dropped
};

// Reads one orbsim option ("--silent", "--lose-echoes=2", "--lose-echoes=2:224",
// "--corrupt-echoes=1" or "--corrupt-echoes=1:103",
// "--wrong-checksums=1", "--busy-syncs=3", "--no-trigger", "--stall-averaging=5" or
// "--stall-averaging=5:1",
// "--cut-picture=100" or "--cut-picture=100:2", "--invalid-pictures=1"). Returns false when the
// text is no fault option; sets `error` when it is one with a bad value.
bool parseFaultOption(const std::string& arg, Faults& f, std::string& error);
// The options above, for orbsim --help.
const char* faultOptionsHelp();

}  // namespace sim
