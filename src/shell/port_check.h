#pragma once
// The port check ("nmr /CHECK"): the port the program would use, opened as start-up opens it,
// and what was found, for a person setting up a PC and for scripts.
#include <string>
#include <string_view>

namespace app {
struct App;

// Reads the command line and nmr.ini's first section as start-up does, opens the link(s), and
// writes to `out` (lines of at most 78 columns) the device, whether it opens (and why not),
// the line settings and latency the device reports, whether an instrument answers the status
// request, and a verdict line per port. Returns the exit status: 0 every instrument answers,
// 1 a port opens but no instrument answers on it, 2 a port cannot be opened.
int runPortCheck(App& a, std::string_view commandLine, std::string& out);

}  // namespace app
