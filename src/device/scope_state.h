#pragma once
// The decoded scope settings of each instrument and the settings a picture was taken with.
namespace device {

struct ScopeState {};

}  // namespace device
