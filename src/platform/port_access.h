#pragma once
// Taking a PC port for this program alone, and saying in the operator's terms why a port could
// not be taken: the lock other serial programs respect, the owner of a lock, the group that
// owns a device and how to join it, the serial devices that do exist, and the latency a USB
// serial adapter adds to every exchange. Used by the termios and ppdev ports; the port check
// shows the same findings.
//
// Where it looks is settable, so that tests need neither root nor real devices:
// NMR_LOCK_DIR (default /run/lock), NMR_SYSFS_ROOT (default /sys), NMR_DEV_ROOT (default /dev,
// where the serial devices are listed from).
#include <memory>
#include <string>
#include <vector>

namespace plat {

std::string lockDirectory();
std::string sysfsRoot();
std::string deviceRoot();

// Lines of operator text end with '\n' between them; each fits a 70-column area, and a longer
// one (a long device name) is broken where wrapLines says.
std::vector<std::string> wrapLines(const std::string& text, std::size_t width);

// A lock file in the form serial programs on Linux share: LCK..<device> in the lock directory,
// holding the owner's process number as ten characters and a line feed. A lock whose owner no
// longer runs is stale and taken over. Released (the file removed) when the object goes.
class PortLock {
 public:
  // Locks the device `path` (symlinks such as /dev/serial/by-id/... are followed, so every name
  // of one device shares one lock). Returns nullptr with `holder` set ("nmr (PID 1234)") when
  // another running program holds it. A lock directory that does not exist or may not be
  // written gives an empty lock: the device's own exclusive open still keeps others out.
  static std::unique_ptr<PortLock> take(const std::string& path, std::string& holder);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  // The lock file, empty when none could be made.
  const std::string& file() const { return file_; }
  // This object made the file (and removes it when it goes). A lock this program held already
  // (a link opened again) is not owned by the second object.
  bool owned() const { return owned_; }
  // Leaves the file to another object of this program.
  void disown() { owned_ = false; }

 private:
  PortLock(std::string file, bool owned) : file_(std::move(file)), owned_(owned) {}
  std::string file_;
  bool owned_;
};

// The name a device is known by in lock files and under sysfs: the device a symlink leads to,
// without /dev/ ("ttyUSB0"; a device in a subfolder has its slashes as '_': "pts_3").
std::string deviceLockName(const std::string& path);
// The device a name leads to (symlinks followed); the name itself when it cannot be resolved.
std::string resolveDevice(const std::string& path);

// The programs other than this one that have the device open, as "name (PID n)", from /proc
// (only those this user may look at).
std::vector<std::string> deviceHolders(const std::string& path);

// The serial devices of this PC, stable names first: /dev/serial/by-id/... (with the device
// each leads to in parentheses), then the USB (ttyUSB, ttyACM) and other terminal devices the
// kernel shows with hardware behind them (a ttyS with no UART is left out).
std::vector<std::string> listSerialDevices();

// Operator text (lines separated by '\n') for a device `path` that could not be opened with
// errno `err`; `kind` is "serial device" or "parallel port". The first line is
// "<kind> <path>: <reason>"; further lines say what to do: for EACCES/EPERM the group that owns
// the device and how to join it; for ENOENT the serial devices that exist (serial) or the
// driver to load (parallel); for EBUSY the program holding it.
std::string explainOpenFailure(const std::string& kind, const std::string& path, int err);
// The same for a device held by another program (`holder` as from PortLock or deviceHolders,
// may be empty).
std::string explainBusy(const std::string& kind, const std::string& path, const std::string& holder);

// What a USB serial adapter does to the replies' timing, and what was done about it.
struct AdapterLatency {
  bool usbAdapter = false;   // the device sits on a USB bus
  std::string driver;        // the kernel driver ("ftdi_sio", "cdc_acm", ...), when known
  int timerWasMs = -1;       // the adapter's latency timer as found; -1: it has none
  int timerMs = -1;          // the latency timer now
  std::string timerError;    // why it could not be set, when it could not
  bool lowLatency = false;   // the driver's low-latency flag is set
};

// Looks up device `name` ("ttyUSB0") under `sysRoot`/class/tty and, where its adapter has a
// latency timer above 1 ms, sets it to 1 ms (as the low-latency flag asks of drivers that know
// it, and as root or the udev rule may do).
AdapterLatency tuneAdapterLatency(const std::string& sysRoot, const std::string& name);
// The operator's note for a latency that stays high (lines separated by '\n'); empty when
// there is nothing to say.
std::string latencyNotice(const std::string& name, const AdapterLatency& latency);
// One line for the port check: what the latency is and who set it.
std::string describeLatency(const AdapterLatency& latency);

// Runs `blockingCall` (a system call that may sleep in the kernel, such as a parallel-port
// claim) and interrupts it after `timeoutS`. Returns its result; -1 with errno ETIMEDOUT when it
// was interrupted by the time-out.
int callWithTimeout(int (*blockingCall)(int), int fd, double timeoutS);

}  // namespace plat
