// The nmr-fit command line: nmr-fit MODEL [options] FILE...
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fit {

// Exit status: 0 every fit converged with its parameters determined, 1 a fit did not converge
// or the data do not determine it (the report says why),
// 2 bad input or a bad command line (the message names the file and line).
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string helpText();

}  // namespace fit
