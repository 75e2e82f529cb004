#pragma once
// The hand-over of signals to the two outside analysis programs, FELIX and MATLAB: the
// converters that write the signal in the text forms those programs read, into \felix\data\ and
// \matlab\ under the drive root, and the two menus that convert one signal file or a numbered
// set of them and end the program with the marker for the outer command script.
#include <string>
#include <string_view>

namespace app {
struct App;
}

namespace processing {

// The FELIX file of the signal in SignalBuffer (load false) or of the signal file fileName read
// first (load true, no pulse table offered): \felix\data\ + the name in capitals, extension kept.
// "CONVERTING FILE: " and the name stand at row 23, column 25 while it is written. A name that
// would leave the export directory, or a file that cannot be created there, is refused with a
// message on the message line and writes nothing; a full disk (AbortStatus 61) deletes the
// partly written file. The export directories are created when missing.
void WriteFelixFile(app::App& a, std::string_view fileName, bool load);
// The MATLAB file: \matlab\ + the name in capitals without its extension + ".mat", one line of
// X and Y per point. With the level 5 option on (ProcessingState::matFileLevel5, or NMR_MAT5=1
// in the environment) a binary MAT-file with the variables t, x and y is written beside it,
// named the same with "_v5" before ".mat".
void WriteMatlabFile(app::App& a, std::string_view fileName, bool load);

// The FELIX and MATLAB menus of the data processing menu.
void FelixMenu(app::App& a);
void MatlabMenu(app::App& a);

// ---- the file forms alone ---------------------------------------------------------------------

// A value in the data field of both forms, 15 characters: a blank, one digit, a point, eight
// digits and the exponent (" 1.23456789E+02"). A negative value takes the blank's place for its
// sign and gives up the last digit, so that a blank still separates it from the field before
// (" -1.2345678E+02").
std::string exportNumber(float v);
// The value of FELIX parameter line 2: a point, eight digits and the exponent (".20000000E+06").
std::string felixParameterNumber(double v);
// The name of the MATLAB file for a signal file name: capitals, the extension replaced by
// ".mat" (TEMP001.DAT -> TEMP001.mat).
std::string matlabName(std::string_view fileName);

}  // namespace processing
