// The start-up connection check and its dialog, and the opening of the links by name, against
// scripted instruments on the virtual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/state.h"
#include "tests/support/instrument_double.h"
#include "tests/support/testpc.h"

using testing_support::InstrumentDouble;
using testing_support::ParallelPortDouble;
using testing_support::TestPc;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kCheckLine = "Check connections, reset ORB-Scope and press any key to retry !";
constexpr const char* kEscLine = "Otherwise, press ESCape key to exit !";

// One PC with scripted serial instruments already in its link. The link owns the doubles; port[]
// keeps plain pointers for scripting and inspection, valid as long as the link holds them. pc must
// stay declared before a, which is bound to the App inside it.
struct Rig {
  TestPc pc;
  app::App& a;
  InstrumentDouble* port[2]{};

  explicit Rig(int instruments = 1) : a(*pc.app) {
    a.config.instruments = instruments;
    for (int i = 0; i < instruments; ++i) {
      auto p = std::make_unique<InstrumentDouble>(&pc.clock);
      port[i] = p.get();
      a.device->link.serialLink[static_cast<size_t>(i)] = std::move(p);
    }
    // Called after the doubles are in place, so the link works with them and no device has to be
    // opened by name.
    device::openLinks(a);
  }
  std::string row(int r) const {
    // Trailing blanks go, leading ones stay: a text starting at column 20 is expected behind 19
    // blanks.
    std::string s = pc.row(r);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Answers the connect request from attempt `fromAttempt` on (1 = the first).
  void answerFrom(int instrument, int fromAttempt) {
    // The counter is shared because the handler outlives this call and may be copied along with
    // its std::function; each copy must count on the same number.
    auto attempts = std::make_shared<int>(0);
    port[instrument - 1]->custom = [attempts, fromAttempt](std::uint8_t b) {
      if (b != 0xF0) return false;
      // With fromAttempt 2 the first request gives 1 < 2, true, and is swallowed; the second gives
      // 2 < 2, false, and the double answers it itself.
      return ++*attempts < fromAttempt;  // true: handled, i.e. no answer
    };
  }
};

}  // namespace

TEST(Connect, AnsweringInstrumentIsConnectedAndReset) {
  Rig r;
  device::connectInstrument(r.a, 0);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r.port[0]->sentBytes(), (Bytes{0xF0, 0x83}));
  EXPECT_EQ(r.a.device->link.connectFailures, 0);
  EXPECT_EQ(r.port[0]->pending(), 0u);  // the status block and all after it discarded
  // 23 bytes at 9600 baud, then the 0.2 s after the reset.
  EXPECT_NEAR(r.pc.clock.monotonic(), r.port[0]->sent()[1].t + 0.2, 1e-6);
}

// Pins the one-second limit from both sides: a last byte at 0.999 s still connects, one at exactly
// 1.0 s counts as a failure and brings a second request.
TEST(Connect, TheTwentyThirdByteMustArriveBeforeTheDeadline) {
  struct Case {
    double lastByteS;
    int failures;
  };
  for (const Case& c : {Case{0.999, 0}, Case{1.0, 1}}) {
    Rig r;
    // Without line time the reply times set below are the arrival times, so a millisecond decides
    // the case.
    r.port[0]->byteTimeS = 0;
    int attempts = 0;
    r.port[0]->custom = [&](std::uint8_t b) {
      if (b != 0xF0) return false;
      if (++attempts == 1) {
        // These 22 bytes come well in time but are one short of a full reply (echo plus status
        // block), so the result hangs on the 23rd alone.
        for (int i = 0; i < 22; ++i) r.port[0]->replyAt(0.5, 0x40);
        r.port[0]->replyAt(c.lastByteS, 0x40);
        // Reports the request as handled, which keeps the double from adding its own prompt answer
        // to the timed one.
        return true;
      }
      return false;  // the second attempt is answered at once
    };
    device::connectInstrument(r.a, 0);
    EXPECT_EQ(r.a.device->link.connectFailures, c.failures) << c.lastByteS;
    // Each failure costs one more request: 0 failures make 1 attempt, 1 failure makes 2.
    EXPECT_EQ(attempts, 1 + c.failures);
  }
}

TEST(Connect, FirstFailureRetriesWithoutTheDialog) {
  Rig r;
  r.answerFrom(1, 2);
  r.pc.screen.printAt(12, 25, "Loading program and parameters");
  device::connectInstrument(r.a, 0);
  EXPECT_EQ(r.a.device->link.connectFailures, 1);
  // Request, reset, request (1.5 s later: the second of waiting and the reset's half second),
  // reset after the success.
  const auto& s = r.port[0]->sent();
  ASSERT_EQ(r.port[0]->sentBytes(), (Bytes{0xF0, 0x83, 0xF0, 0x83}));
  EXPECT_NEAR(s[1].t, 1.0, 1e-6);
  EXPECT_NEAR(s[2].t, 1.5, 1e-6);
  EXPECT_EQ(r.pc.frontend.beeps(), 0);  // the dialog would have beeped (and waited for a key)
}

// The first two requests go unanswered, so the dialog opens at the second failure. D in either
// case chooses demo mode and ends at 2 requests; another key asks again, and that third request is
// answered. The failure count is 2 both ways.
TEST(Connect, LaterFailuresShowTheDialogAndItsKeysChoose) {
  struct Case {
    KeyCode key;
    bool demo;
    int requests;  // connect requests sent in all
  };
  for (const Case& c : {Case{'d', true, 2}, Case{'D', true, 2}, Case{'x', false, 3}, Case{key::Enter, false, 3}}) {
    Rig r;
    r.answerFrom(1, 3);
    // The second request goes out at 1.5 s and fails a second later, so at 10 s the dialog is
    // already waiting. A key typed much earlier would be discarded.
    r.pc.frontend.typeAt(10.0, c.key);
    device::connectInstrument(r.a, 0);
    EXPECT_EQ(device::isDemo(r.a), c.demo) << int(c.key);
    EXPECT_EQ(r.a.config.demo, c.demo ? 1 : 0);
    EXPECT_EQ(r.a.device->link.connectFailures, 2);
    EXPECT_EQ(r.pc.frontend.beeps(), 1);
    int requests = 0;
    // The comparison adds 1 for a connect request and 0 for a reset byte.
    for (auto b : r.port[0]->sentBytes()) requests += b == 0xF0;
    EXPECT_EQ(requests, c.requests);
    // Demo mode leaves the dialog on the screen, so its rows can be read after the call; a retry
    // wipes it.
    if (c.demo) {
      EXPECT_EQ(r.row(12), std::string(19, ' ') + "No response from ORB-Scope on COM 1  !!!");
      EXPECT_EQ(r.row(14), std::string(9, ' ') + kCheckLine);
      EXPECT_EQ(r.row(16), std::string(19, ' ') + kEscLine);
    } else {
      EXPECT_EQ(r.pc.text().find("No response"), std::string::npos);  // cleared for the retry
    }
  }
}

// Esc leaves through the ProgramEnd exception rather than a return value, with status 0 and a
// cleared screen.
TEST(Connect, EscInTheDialogEndsTheProgram) {
  Rig r;
  r.port[0]->silent = true;
  r.pc.frontend.typeAt(10.0, key::Esc);
  try {
    device::connectInstrument(r.a, 0);
    FAIL() << "the program should have ended";
  } catch (const app::ProgramEnd& e) {
    EXPECT_EQ(e.status, 0);
  }
  // 24 line ends and nothing else are 25 empty rows.
  EXPECT_EQ(r.pc.text(), std::string(24, '\n'));
}

// Were the early 'd' still in the keyboard when the dialog opens, it would choose demo mode and
// the call would return. The exception therefore proves that the later Esc was the key read.
TEST(Connect, KeysTypedBeforeTheDialogDoNotAnswerIt) {
  Rig r;
  r.port[0]->silent = true;
  r.pc.frontend.typeAt(0.2, 'd');  // typed while the first request waits
  r.pc.frontend.typeAt(10.0, key::Esc);
  EXPECT_THROW(device::connectInstrument(r.a, 0), app::ProgramEnd);
}

// With one instrument the label follows the port's base address (0x2F8 gives COM 2); with two it
// follows the instrument's index, so index 1 is COM 2 although the first base address is 0x3F8. A
// parallel link is named by lptPort instead.
TEST(Connect, DialogNamesThePort) {
  struct Case {
    int instruments, index, comBase, lptControl, lptPort;
    const char* label;
  };
  const Case cases[] = {{1, 0, 0x3F8, 0, 0, "COM 1 "}, {1, 0, 0x2F8, 0, 0, "COM 2 "}, {2, 0, 0x3F8, 0, 0, "COM 1 "},
                        {2, 1, 0x3F8, 0, 0, "COM 2 "}, {1, 0, 0x3F8, 6, 2, "LPT 2 "}};
  for (const Case& c : cases) {
    TestPc pc;
    auto& a = *pc.app;
    a.config.instruments = c.instruments;
    a.config.comBase[0] = c.comBase;
    a.config.lptControl = c.lptControl;
    a.config.lptPort = c.lptPort;
    // Silent instruments.
    pc.ports.setSerialDevices([&](const std::string&, std::string&) {
      // Built as the double so that it can be silenced, then handed over as the interface pointer
      // the opener has to return.
      auto p = std::make_unique<InstrumentDouble>(&pc.clock);
      p->silent = true;
      return std::unique_ptr<plat::SerialPort>(std::move(p));
    });
    // Both kinds of device are supplied for every case; the case's configuration decides which one
    // openLinks asks for.
    pc.ports.setParallelDevices([&](const std::string&, std::string&) {
      auto p = std::make_unique<ParallelPortDouble>(&pc.clock);
      for (auto& u : p->unit) u.silent = true;
      return std::unique_ptr<plat::ParallelPort>(std::move(p));
    });
    device::openLinks(a);
    pc.frontend.typeAt(10.0, 'd');
    device::connectInstrument(a, c.index);
    // The 40 columns are 30 for the opening words, 6 for the label with its trailing blank and 4
    // for the end.
    EXPECT_EQ(pc.at(12, 20, 40), std::string("No response from ORB-Scope on ") + c.label + " !!!") << c.label;
  }
}

TEST(Connect, TwoInstrumentsAreResetInTurn) {
  Rig r(2);
  r.port[0]->silent = true;
  r.port[1]->silent = true;
  r.pc.frontend.typeAt(10.0, 'd');
  // The index counts from 0, so 1 asks the second instrument.
  device::connectInstrument(r.a, 1);
  // Instrument 2 is asked; both are reset, instrument 1 half a second before instrument 2.
  EXPECT_EQ(r.port[1]->sentBytes(), (Bytes{0xF0, 0x83, 0xF0}));
  // Instrument 1 sees the reset but no connect request.
  EXPECT_EQ(r.port[0]->sentBytes(), Bytes{0x83});
  // Compares the two resets: the second byte sent to instrument 2 and the first sent to instrument
  // 1.
  EXPECT_NEAR(r.port[1]->sent()[1].t - r.port[0]->sent()[0].t, 0.5, 1e-6);
}

TEST(Connect, OverTheParallelPortTheStatusBlockIsTwentyTwoBytes) {
  TestPc pc;
  auto& a = *pc.app;
  a.config.lptControl = 6;
  a.config.lptPort = 1;
  auto p = std::make_unique<ParallelPortDouble>(&pc.clock);
  // Taken before the move below, which leaves p empty.
  ParallelPortDouble* port = p.get();
  // The connect reply is the status block alone over the parallel port; the reset is echoed.
  port->replyAfterS = 0.01;
  port->instrument(1).status.fill(0x11);
  a.device->link.parallel = std::move(p);
  device::openLinks(a);
  device::connectInstrument(a, 0);
  EXPECT_EQ(port->received(1), (Bytes{0xF0, 0x83}));
  // 22 status bytes plus the echo of the reset make 23. Over a serial link the 23 are made up
  // differently: the echo of the request and the 22 status bytes.
  EXPECT_EQ(port->taken(1), 23u);
  EXPECT_EQ(a.device->link.connectFailures, 0);
}

// --- opening the links ------------------------------------------------------------------------

TEST(OpenLinks, SerialNamesComeFromTheEnvironmentWithLinuxDefaults) {
  // One configuration and the names it must open, in order. A name in NMR_COM1 wins over the
  // default; with one instrument comPort picks the device, and 0 instruments open a single link
  // just as 1 does.
  struct Case {
    int instruments, comPort;
    const char* com1;  // NMR_COM1, or null when unset
    std::vector<std::string> opened;
    bool simulated = false;  // "/SIM": the built-in instrument's names where no variable names one
  };
  const Case cases[] = {
      {1, 1, nullptr, {"/dev/ttyS0"}},
      {1, 2, nullptr, {"/dev/ttyS1"}},
      {0, 1, "/dev/ttyUSB0", {"/dev/ttyUSB0"}},
      {2, 1, "sim:", {"sim:", "/dev/ttyS1"}},
      {2, 2, nullptr, {"/dev/ttyS0", "/dev/ttyS1"}},  // two instruments: link 1 is always COM1
      {2, 1, nullptr, {"sim:1", "sim:2"}, true},
      {2, 1, "/dev/ttyUSB0", {"/dev/ttyUSB0", "sim:2"}, true},
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so each case sets or clears the variable;
    // otherwise the name of the case before would carry over.
    if (c.com1)
      setenv("NMR_COM1", c.com1, 1);
    else
      unsetenv("NMR_COM1");
    unsetenv("NMR_COM2");
    TestPc pc;
    auto& a = *pc.app;
    a.config.instruments = c.instruments;
    a.config.comPort = c.comPort;
    if (c.simulated) a.device->link.defaultPortName = {"sim:1", "sim:2", "sim:"};
    std::vector<std::string> opened;
    // Notes each name and fails the open with a null port and a reason. The link must still end in
    // serial mode, with that reason kept for the dialog.
    auto record = [&](const std::string& name, std::string& error) {
      opened.push_back(name);
      error = "no such device";
      return std::unique_ptr<plat::SerialPort>();
    };
    pc.ports.setSerialDevices(record);
    // The handler gets the name without its scheme, so "sim:1" arrives as "1"; the prefix is put
    // back to compare full names.
    pc.ports.addSerialScheme("sim", [&](const std::string& rest, std::string& error) { return record("sim:" + rest, error); });
    device::openLinks(a);
    EXPECT_EQ(opened, c.opened) << c.instruments << " " << c.comPort;
    EXPECT_EQ(a.device->link.mode, device::LinkMode::Serial);
    EXPECT_EQ(a.device->link.openError[0], "no such device");
  }
  // Keeps the last case's name away from tests that run later in the same process.
  unsetenv("NMR_COM1");
}

// LPT numbers count from 1 and the Linux devices from 0, so lptPort 2 opens /dev/parport1. Opening
// writes one value to the port, the configured lptControl.
TEST(OpenLinks, ParallelPortIsClaimedByNumberAndGetsTheShadow) {
  // A name left in this variable could replace the default that the test expects.
  unsetenv("NMR_LPT2");
  TestPc pc;
  auto& a = *pc.app;
  a.config.lptControl = 6;
  a.config.lptPort = 2;
  std::string name;
  ParallelPortDouble* port = nullptr;
  pc.ports.setParallelDevices([&](const std::string& n, std::string&) {
    name = n;
    auto p = std::make_unique<ParallelPortDouble>(nullptr);
    port = p.get();
    return std::unique_ptr<plat::ParallelPort>(std::move(p));
  });
  device::openLinks(a);
  EXPECT_EQ(name, "/dev/parport1");
  EXPECT_EQ(a.device->link.mode, device::LinkMode::Parallel);
  // The pointer is set only when the opener is called, so this stops the test before a null
  // pointer is used.
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(port->log().size(), 1u);
  EXPECT_EQ(port->log()[0].value, 0x06);
}

// With no port to talk to, the reason for the failed open appears from row 18 and D still leads to
// demo mode.
TEST(OpenLinks, APortThatCannotBeOpenedIsExplainedInTheDialogAndDemoIsOffered) {
  TestPc pc;
  auto& a = *pc.app;
  a.device->link.portName[0] = "/dev/ttyS0";
  // One open comes from openLinks, the other from connectInstrument.
  int opens = 0;
  pc.ports.setSerialDevices([&](const std::string&, std::string& error) {
    ++opens;
    error = "serial device /dev/ttyS0: No such file or directory";
    return std::unique_ptr<plat::SerialPort>();
  });
  device::openLinks(a);
  pc.frontend.typeAt(5.0, 'd');
  device::connectInstrument(a, 0);
  EXPECT_TRUE(device::isDemo(a));
  const std::string why = "serial device /dev/ttyS0: No such file or directory";
  EXPECT_EQ(pc.at(18, 10, static_cast<int>(why.size())), why);
  EXPECT_EQ(pc.at(24, 10, 51), "Press D to go on without the ORB-Scope (demo mode).");
  EXPECT_EQ(opens, 2);  // tried again before the retry
  // Nothing was sent anywhere and the program did not wait for a silent port.
  EXPECT_LT(pc.clock.monotonic(), 5.5);
}

// The explanation gets rows 18 to 22. Its six lines would need seven rows, since the long adapter
// name breaks after a hyphen and goes on indented by two; the last three lines therefore give way
// to the pointer to /CHECK.
TEST(OpenLinks, ALongExplanationIsFittedBelowTheDialogAndTheRestLeftToThePortCheck) {
  TestPc pc;
  auto& a = *pc.app;
  a.device->link.portName[0] = "/dev/ttyUSB0";
  const std::string why =
      "serial device /dev/ttyUSB0: No such file or directory\nSerial devices here (name one in NMR_COM1):\n"
      "  /dev/serial/by-id/usb-Maker_Some_Very_Long_Adapter_Name_0123456789-if00-port0 (ttyUSB1)\n"
      "  /dev/ttyACM0\n  /dev/ttyS0\n  /dev/ttyS1";
  pc.ports.setSerialDevices([&](const std::string&, std::string& error) {
    error = why;
    return std::unique_ptr<plat::SerialPort>();
  });
  device::openLinks(a);
  pc.frontend.typeAt(5.0, 'd');
  device::connectInstrument(a, 0);
  const std::vector<std::string> rows = {
      "serial device /dev/ttyUSB0: No such file or directory",
      "Serial devices here (name one in NMR_COM1):",
      "  /dev/serial/by-id/usb-Maker_Some_Very_Long_Adapter_Name_0123456789-",
      "  if00-port0 (ttyUSB1)",
      "  ... (nmr /CHECK shows all of it)",
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    // Entry 0 belongs on row 18, entry 4 on row 22.
    std::string shown = pc.row(18 + static_cast<int>(i));
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(shown, std::string(9, ' ') + rows[i]);
  }
  EXPECT_EQ(pc.at(24, 10, 51), "Press D to go on without the ORB-Scope (demo mode).");
}

// The notice keeps its line break on the screen, where it fills two rows, but becomes a single
// line in the diary. Connecting a second time must not write it again.
TEST(Connect, AnAdaptersLatencyIsSaidOnceInTheDiaryAndOnTheScreen) {
  Rig r;
  r.a.device->link.openNotice[0] = "The USB serial adapter ttyUSB0 holds replies for 16 ms.\nFix for good: the udev rule.";
  device::connectInstrument(r.a, 0);
  EXPECT_EQ(r.row(18), std::string(9, ' ') + "The USB serial adapter ttyUSB0 holds replies for 16 ms.");
  EXPECT_EQ(r.row(19), std::string(9, ' ') + "Fix for good: the udev rule.");
  device::connectInstrument(r.a, 0);
  std::string diary;
  ASSERT_EQ(r.pc.fs.readText("diary.chk", diary), 0);
  const std::string said = "Latency: COM 1 The USB serial adapter ttyUSB0 holds replies for 16 ms. Fix for good: the udev rule.  0  0  0";
  // Must come before the next check: for a missing text find and rfind both return npos and would
  // compare equal.
  ASSERT_NE(diary.find(said), std::string::npos) << diary;
  // The first and the last occurrence coincide only when the text is there once.
  EXPECT_EQ(diary.find(said), diary.rfind(said)) << "said once: " << diary;
}
