#pragma once
// Shared state of the pulse editor and the pulse program monitor, held by App (a.sequence).
#include <array>

#include "sequence/field.h"

namespace sequence {

struct SequenceState {
  // The pulse editor's field group (the experiment program menu starts it again at 0).
  FieldGroup editorFieldGroup = GroupTimes;
  // The pulse program monitor's values, by pulse 0..64.
  std::array<float, 65> monitorValues{};
};

}  // namespace sequence
