// The system log on Linux: syslog(3) plus standard error, or standard error alone when it is the
// journal. The only shared state is the capture pointer that tests install; it is atomic so that a
// queue thread may log while a test watches.
#include "platform/log/log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>  // program_invocation_short_name
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "platform/posix/file_io.h"

namespace vtlog {
namespace {

std::atomic<Capture*> gCapture{nullptr};

void openSyslogOnce() {
  // The ident is the program's own name, as the system log shows it for every process.
  [[maybe_unused]] static const bool opened = [] {
    openlog(program_invocation_short_name, LOG_PID | LOG_NDELAY, LOG_DAEMON);
    return true;
  }();
}

// One write call per line, so that lines of concurrent writers never interleave mid-line.
void writeStderr(std::string_view text) {
  std::string buffer(text);
  buffer += '\n';
  // A log line that cannot be written has nowhere else to go.
  std::ignore = posix::writeAll(STDERR_FILENO, buffer);
}

// The priority prefix the journal reads at the start of a line on a stream: notice, the
// priority the syslog line has.
constexpr std::string_view kJournalNotice = "<5>";

}  // namespace

bool isJournalStream(const char* journalStream, int fd) {
  if (journalStream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat status {};
  return ::fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void line(std::string_view text) {
  if (Capture* capture = gCapture.load()) {
    capture->add(text);
    return;
  }
  // Under systemd, standard error already goes to the journal, where a syslog line would land a
  // second time. Checked on each line: the descriptor may change hands, the variable is
  // inherited by children whose standard error is elsewhere. getenv is safe on any thread as long
  // as none changes the environment, and no program that logs through here does.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above.
  if (isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {
    writeStderr(std::string(kJournalNotice).append(text));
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
