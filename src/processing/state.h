#pragma once
// Shared state of this folder's screens and operations, held by App.
namespace processing {

struct ProcessingState {
  // The MATLAB export also writes a binary MAT-file (level 5) beside the text file; also
  // switched on by NMR_MAT5=1 in the environment.
  bool matFileLevel5 = false;
};

}  // namespace processing
