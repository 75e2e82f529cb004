// Echo trains in signal files: the picture of a CPMG train read as one amplitude per echo,
// with the echo centres taken from the pulse table the file stores and its time base.
#pragma once

#include <string>

#include "analysis/input.h"

namespace fit {

// Reads the echo train of a signal file into d (times from the excitation, in seconds). Returns
// false, leaving d as it was, when the stored table has no loop after its trigger pulse and
// o.echoes is Auto: the file then holds an FID. A table that loops but plays no echo train,
// or a train whose echoes the picture does not hold, is refused with the reason.
bool readEchoTrain(Dataset& d, const std::string& name, const std::string& content, const ReadOptions& o);

}  // namespace fit
