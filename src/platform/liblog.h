#pragma once
// The display and sound libraries print their own complaints on standard error (a sound
// library without a sound card: a screenful of lines; a display variable pointing nowhere: a
// warning about the runtime directory). On the operator's terminal they would scramble the
// program's screen, so they go to a log file instead, together with one line saying which
// display and sound were chosen.
#include <string>

namespace plat {

// The log file (appended to); empty: library messages stay on standard error.
void setLibraryLog(const std::string& path);
const std::string& libraryLog();

// Appends one line, stamped with the date and time of day, to the log (nothing when unset).
void noteInLibraryLog(const std::string& line);

// While it lives, standard error goes to the log (when one is set); afterwards it is restored.
class LibraryMessagesToLog {
 public:
  LibraryMessagesToLog();
  ~LibraryMessagesToLog();
  LibraryMessagesToLog(const LibraryMessagesToLog&) = delete;
  LibraryMessagesToLog& operator=(const LibraryMessagesToLog&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace plat
