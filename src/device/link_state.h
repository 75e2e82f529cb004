#pragma once
// State of the instrument link (held in App::device.link).
#include <array>
#include <memory>
#include <string>

#include "platform/parallel.h"
#include "platform/serial.h"

namespace device {

enum class LinkMode { Serial, Parallel, Demo };

struct DeviceLink {
  // Serial receive blocks are a fixed area of this size: a read copies bytes into its start and
  // the bytes beyond keep older contents, as the PC program's receive variable did.
  static constexpr size_t kReceiveBlockBytes = plat::SerialPort::kReceiveBufferBytes;

  LinkMode mode = LinkMode::Serial;
  // Serial link 1 serves instrument 1, serial link 2 instrument 2 (open only with two
  // instruments). A port already set here before openLinks() is kept (tests plug in doubles).
  std::array<std::unique_ptr<plat::SerialPort>, 2> serialLink;
  std::unique_ptr<plat::ParallelPort> parallel;
  // One per instrument; replies are looked for in the first byte. Serial: kReceiveBlockBytes
  // long once a link is open. Parallel: rebuilt by each receive.
  std::array<std::string, 2> ReceiveBuffer;
  int connectFailures = 0;
  // Times the link came back after it had counted as lost (see linkReturns).
  int returns = 0;
  // While a measurement is taken: the linkReturns count its instrument was set up at (-1: none
  // watches). An acquisition ends early once the link has come back since (linkCameBack).
  int watchedFrom = -1;
  // The instrument as the program last set it up (pulse::keepInstrumentSetUp): the linkReturns
  // count it was set up at, and its scope settings as last read while it was still that
  // instrument (both rows of ScopeSettings; known once they have been taken).
  int setUpAt = 0;
  bool settingsKnown = false;
  std::array<std::array<int, 31>, 2> settingsSetUp{};

  // Device names the links were opened on (for the operator's messages), and why an opening
  // failed (empty when it did not): index 0, 1 = serial link 1, 2; index 2 = the parallel port.
  // A name set before openLinks() is used as it is; else NMR_COMn / NMR_LPTn names the port,
  // and without that defaultPortName, or the PC's device (/dev/ttyS0, /dev/ttyS1,
  // /dev/parportN) when that is empty too. "/SIM" puts the built-in instrument's names there.
  // The names are opened through the virtual PC's port opener (app::Pc::ports).
  std::array<std::string, 3> portName;
  std::array<std::string, 3> openError;
  std::array<std::string, 3> defaultPortName;
  // What an open serial link has to tell the operator (SerialPort::notice), and whether it has
  // been said (once a run, by the connection check).
  std::array<std::string, 2> openNotice;
  std::array<bool, 2> noticeSaid{};

  // The wait in progress (startWait): its end on the monotonic clock, and the time of day it
  // put into WaitDeadline, which the watchdog clears to free the wait.
  double waitEndMono = 0;
  double waitDeadline = 0;

  // Set while a command byte addresses instrument 1 only (the instrument count is then taken
  // as 1).
  bool firstInstrumentOnly = false;
};

}  // namespace device
