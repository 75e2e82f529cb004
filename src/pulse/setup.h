#pragma once
// The instrument set up again as the program had it: after the link went away and came back
// (an instrument switched off and on is at its power-on settings, its scope holding and its
// sequence stopped) and after an averaging block that stalled. Every screen that shows or
// takes the instrument's signal keeps it set up through keepInstrumentSetUp, so that no
// picture of the power-on settings passes for one of the settings on the screen.
namespace app {
struct App;
}

namespace pulse {

// Resets both instruments and sends them the sequence (as the table has it now) and the
// current instrument's scope settings (as ScopeSettings holds them) again, by way of the
// recovery file "temperr.pls" and its .INI; the table keeps its file name. The scope is left
// stopped, as the download leaves it.
void sendSetUpAgain(app::App& a);

// Looks whether the link has come back since the instrument was last set up
// (device::linkReturns against DeviceLink::setUpAt). If not, the scope settings as they now
// stand are kept as the ones to put back, and false is returned. If so, the settings kept
// before the return are put back into ScopeSettings (what was read since may be of the
// power-on settings), the instrument is set up again with them (sendSetUpAgain: once more
// while it goes away again during that, unless the operator chose demo mode), the scope is
// made ready and running again where it was, the diary says so ("Set up again: "), and true is
// returned.
bool keepInstrumentSetUp(app::App& a);

// While one is alive an acquisition ends as soon as the link comes back (see
// device::linkCameBack): what the instrument gives after that is not part of the signal begun
// before. It watches from the instrument's last set-up.
class LinkWatch {
 public:
  explicit LinkWatch(app::App& a);
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  // True when the link came back while this watched: the signal taken is not to be used.
  bool cameBack() const;

 private:
  app::App& a_;
  int from_;
};

}  // namespace pulse
