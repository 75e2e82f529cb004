#pragma once
// Operator commands to a running bench, as an operator changes what sits in the probe and turns
// the field knob. One command a line:
//   sample FILE [mass=G]   another sample in the probe (the file's own mass_g without mass=)
//   mass G                 the same material, G grams of it (0: an empty probe)
//   field HZ               the magnet's field offset from the RF carrier, in Hz
// Blank lines and lines starting with "#" are ignored. orbsim reads them on its standard input;
// nmr /SIM from the named pipe NMR_SIM_CONTROL names.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sim {
class Bench;

// Applies one command line. Returns false with a one-line reason (and the bench unchanged) for a
// bad command; `reply` says what was done ("sample oil, 4 g").
bool applyControlCommand(Bench& bench, std::string_view line, std::string& reply);

// A control channel read without ever waiting: a named pipe opened non-blocking (created when
// missing), or a descriptor such as standard input, whose complete lines are applied as they
// come. What each command did, and why a bad one was refused, goes to the bench log and to
// onReply when set, never to the program's screen.
class ControlPipe {
 public:
  ControlPipe() = default;
  ~ControlPipe();
  ControlPipe(const ControlPipe&) = delete;
  ControlPipe& operator=(const ControlPipe&) = delete;
  bool open(const std::string& path, std::string& error);
  // Reads from a descriptor the caller keeps open (standard input).
  void adopt(int fd) { fd_ = fd, owned_ = false; }
  // Reads what is there, without waiting, and applies every complete line.
  void poll(Bench& bench);
  std::function<void(const std::string&)> onReply;

 private:
  int fd_ = -1;
  bool owned_ = true;
  std::string pending_;
};

// NMR_SIM_CONTROL for nmr /SIM: the bench looks at the named pipe whenever it plays on.
bool attachControlPipe(Bench& bench, const std::string& path, std::string& error);

}  // namespace sim
