/*
 * Turns lines of text from a named pipe or an adopted descriptor into changes on the bench.
 * ControlPipe::poll gathers bytes in pending_, cuts out the complete lines and hands each to
 * applyControlCommand, whose reply goes to the bench log and onReply. Until open or adopt has
 * supplied a descriptor, poll returns at once. attachControlPipe makes poll the bench's control
 * callback, so commands take effect as the bench plays on.
 */
#include "sim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "sim/bench.h"
#include "sim/sample.h"

namespace sim {

namespace {

// The whole text must be one number: "2.5" passes, "4g" fails because parsing stops at the g.
// from_chars also accepts "inf" and "nan", hence the isfinite test.
bool readNumber(std::string_view text, double& v) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc{} && p == text.data() + text.size() && std::isfinite(v);
}

std::string grams(double g) {
  std::ostringstream o;
  o << g << " g";
  return o.str();
}

}  // namespace

bool applyControlCommand(Bench& bench, std::string_view line, std::string& reply) {
  std::istringstream words{std::string(line)};
  std::string verb;
  // Blank lines and comments succeed with an empty reply, which poll takes as nothing to report.
  if (!(words >> verb) || verb[0] == '#') {
    reply.clear();
    return true;
  }
  std::string arg, extra;
  words >> arg;
  if (verb == "sample") {
    if (arg.empty()) {
      reply = "sample needs a file (sample FILE [mass=G])";
      return false;
    }
    // File and mass go into this local copy, so a refusal further down leaves the bench as it was.
    Sample s;
    std::string error;
    if (!loadSample(arg, s, error)) {
      reply = error;
      return false;
    }
    if (words >> extra) {
      double g = 0;
      // The prefix test comes first, so substr(5) cannot throw; a bare "mass=" leaves an empty
      // text, which readNumber refuses.
      if (extra.rfind("mass=", 0) != 0 || !readNumber(std::string_view(extra).substr(5), g) || g < 0 || g > 1000) {
        reply = "sample takes mass=G with G from 0 to 1000 grams, not " + extra;
        return false;
      }
      setSampleMass(s, g);
      if (words >> extra) {
        reply = "sample: unexpected " + extra;
        return false;
      }
    }
    bench.changeSample(s);
    reply = "sample " + s.name + ", " + grams(s.massG);
    return true;
  }
  if (verb == "mass" || verb == "field") {
    double v = 0;
    if (!readNumber(arg, v) || (words >> extra)) {
      reply = verb + " needs one number, not \"" + std::string(line) + "\"";
      return false;
    }
    if (verb == "mass") {
      if (v < 0 || v > 1000) {
        reply = "mass must be 0 to 1000 grams";
        return false;
      }
      Sample s = bench.sample();
      setSampleMass(s, v);
      bench.changeSample(s);
      reply = "sample " + s.name + ", " + grams(s.massG);
      return true;
    }
    if (std::fabs(v) > 1e6) {
      reply = "field offset must be within 1e6 Hz";
      return false;
    }
    bench.setFieldOffsetHz(v);
    std::ostringstream o;
    o << "field offset " << v << " Hz";
    reply = o.str();
    return true;
  }
  reply = "unknown command \"" + verb + "\" (sample FILE [mass=G], mass G, field HZ)";
  return false;
}

ControlPipe::~ControlPipe() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

bool ControlPipe::open(const std::string& path, std::string& error) {
  struct stat st {};
  // Any stat failure leads to mkfifo, whose errno then gives the reason, such as a missing
  // directory.
  if (::stat(path.c_str(), &st) != 0) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      error = "cannot make the control pipe " + path + ": " + std::strerror(errno);
      return false;
    }
  } else if (!S_ISFIFO(st.st_mode)) {
    error = path + " is not a named pipe";
    return false;
  }
  // Opened for writing too, so that the pipe never reads as ended between two writers and an
  // open never waits for a writer.
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the control pipe " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ControlPipe::poll(Bench& bench) {
  if (fd_ < 0) return;
  char buf[512];
  for (;;) {
    // Asked before each read with a zero timeout, because an adopted descriptor may be a blocking
    // one.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) break;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      // Standard input ended: nothing more will come.
      if (n == 0 && !owned_) fd_ = -1;
      break;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    // A line that never ends is not kept growing.
    if (pending_.size() > 4096 && pending_.find('\n') == std::string::npos) pending_.clear();
  }
  // Text after the last newline waits for the next call: "mass 2\nfie" applies "mass 2" and keeps
  // "fie".
  for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    bool ok = applyControlCommand(bench, line, reply);
    if (reply.empty()) continue;
    std::string text = (ok ? "control: " : "control refused: ") + reply;
    bench.log().add(bench.timeS(), 0, LogKind::Event, 0, text);
    if (onReply) onReply(text);
  }
}

bool attachControlPipe(Bench& bench, const std::string& path, std::string& error) {
  // Shared because std::function needs a copyable callable and ControlPipe cannot be copied; the
  // callback's reference keeps the descriptor open.
  auto pipe = std::make_shared<ControlPipe>();
  if (!pipe->open(path, error)) return false;
  bench.setControl([pipe](Bench& b) { pipe->poll(b); });
  return true;
}

}  // namespace sim
