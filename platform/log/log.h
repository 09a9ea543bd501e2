// The system log: one line per event, to syslog and to standard error.
// Safe to call from any thread; the daemon calls it from its serial queue.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vtlog {

// Writes `text` as one line: to syslog (facility daemon, ident the program's name) and to standard
// error with one write, newline-terminated. While a Capture exists, the line goes to it instead.
void line(std::string_view text);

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
