// The system log on Linux: syslog(3) plus standard error. The only shared state is the capture
// pointer that tests install; it is atomic so that a queue thread may log while a test watches.
#include "platform/log/log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace vtlog {
namespace {

std::atomic<Capture*> gCapture{nullptr};

void openSyslogOnce() {
  // The ident is the program's own name, as the system log shows it for every process.
  static const bool opened = [] {
    openlog(program_invocation_short_name, LOG_PID | LOG_NDELAY, LOG_DAEMON);
    return true;
  }();
  (void)opened;
}

// One write call per line, so that lines of concurrent writers never interleave mid-line.
void writeStderr(std::string_view text) {
  std::string buffer(text);
  buffer += '\n';
  std::string_view rest = buffer;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void line(std::string_view text) {
  if (Capture* capture = gCapture.load()) {
    capture->add(text);
    return;
  }
  openSyslogOnce();
  // The text is passed as an argument, never as the format.
  syslog(LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
  writeStderr(text);
}

Capture::Capture() {
  gCapture.store(this);
}

Capture::~Capture() {
  gCapture.store(nullptr);
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Capture::add(std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(text);
}

}  // namespace vtlog
