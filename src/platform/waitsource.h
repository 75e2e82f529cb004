#pragma once
// Something the pump can wait on besides keys and deadlines: a serial port receiving bytes, the
// in-process simulator producing them.
namespace plat {

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // True when input is waiting to be read.
  virtual bool hasInput() const = 0;
  // A descriptor that becomes readable with input, or -1.
  virtual int pollFd() const { return -1; }
  // Monotonic time at which this source next changes by itself (a simulated byte becomes
  // deliverable), or a negative value for none known. The pump sleeps no longer than that.
  virtual double nextEventTime() const { return -1; }
  // The same with the clock's monotonic time as the caller just read it: a source that would
  // read the clock for the answer takes this instead (the pump asks on every turn, and in the
  // fast simulated mode a turn is short, so each reading counts).
  virtual double nextEventTimeAt(double /*nowMono*/) const { return nextEventTime(); }
};

}  // namespace plat
