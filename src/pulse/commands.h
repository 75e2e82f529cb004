#pragma once
// The parameter-command language with which experiments and the signal monitor change single
// values of the running sequence: "N", "WT", "RP" and "I<pulse>" with "WI", "DE", "MC", "AC",
// "FA", "FB".
#include <string>

namespace app {
struct App;
}

namespace pulse {

// Both texts are in and out. On success `argument` holds the stored value as text (" 12.5");
// on failure `function` becomes "ERROR" and `argument` the message, and nothing is stored.
// A successful change is sent to the pulse programmer.
void applyParameterCommand(app::App& a, std::string& function, std::string& argument);

// The number at the start of a text the way commands read it ("12.5x" is 12.5); text that does
// not start with a number reads as 0.
double leadingNumber(const std::string& text);

}  // namespace pulse
