// The system log: one line per event, to syslog and to standard error; to standard error alone
// when that is a stream into the journal (a systemd service), which would otherwise get it twice.
// Safe to call from any thread; the daemon calls it from its serial queue.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vtlog {

// Writes `text` as one line: to syslog (facility daemon, ident the program's name) and to standard
// error with one write, newline-terminated. When standard error is the journal's stream, the line
// goes there alone, with the notice priority prefix ("<5>") that the journal reads. While a
// Capture exists, the line goes to it instead.
void line(std::string_view text);

// True when `journalStream` (the JOURNAL_STREAM value systemd sets, "DEVICE:INODE") names the file
// open on `fd`; false when it is absent, malformed or names something else.
bool isJournalStream(const char* journalStream, int fd);

// Collects the lines logged in this process while it exists, in place of syslog and standard
// error, so that tests can check exactly what was logged. One Capture at a time.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;

 private:
  friend void line(std::string_view text);
  void add(std::string_view text);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vtlog
