// The logind inhibitor lock: the decision of what it says (gQueue) and the D-Bus work of taking
// and dropping it (the inhibitor's own queue).
#include "sleephelper/inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"
#include "platform/posix/unique_fd.h"
#include "sleephelper/protocol.h"
#include "sleephelper/session.h"

namespace sleephelper {
namespace {

// How long one D-Bus step (connecting, a call) may take. Only the inhibitor's queue waits.
constexpr std::uint64_t kBusTimeoutMicroseconds = 2'000'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// The lock itself, owned by the inhibitor's queue.
class LogindLock {
 public:
  explicit LogindLock(std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

  dispatch::Queue& queue() { return *queue_; }

  // Takes a lock with `why`, or drops the lock when nobody holds. A new lock is taken before the
  // old one goes, so that while clients hold there is never a moment without one.
  void apply(const std::optional<std::string>& why) {
    DISPATCH_ASSERT_ON_QUEUE(*queue_);
    if (!why) {
      fd_.reset();  // closing the descriptor releases the lock
      return;
    }
    std::string error;
    posix::UniqueFd taken = take(*why, error);
    if (!taken) {
      // Keep the old lock: it still says that sleep is held, if not by whom.
      bus_.reset();  // a lost bus is reconnected at the next update
      if (!reported_) {
        reported_ = true;
        vtlog::line("SleepHelper: no logind inhibitor lock (holds are not listed): " + error);
      }
      return;
    }
    fd_ = std::move(taken);
  }

 private:
  posix::UniqueFd take(const std::string& why, std::string& error) {
    if (!bus_ && !connect(error)) return {};
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int r =
        sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &busError, &raw, "ssss",
                           "sleep", kInhibitWho, why.c_str(), "block");
    const MessagePtr reply(raw);
    if (r < 0) {
      error = busError.message != nullptr ? busError.message : std::strerror(-r);
      sd_bus_error_free(&busError);
      return {};
    }
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) < 0) {
      error = "Inhibit answered without a descriptor";
      return {};
    }
    // The reply owns its descriptor; the lock lives as long as our copy.
    posix::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy) error = std::strerror(errno);
    return copy;
  }

  bool connect(std::string& error) {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_system(&raw);
    BusPtr bus(raw);
    if (r < 0) {
      error = std::string("system bus: ") + std::strerror(-r);
      return false;
    }
    sd_bus_set_method_call_timeout(bus.get(), kBusTimeoutMicroseconds);
    bus_ = std::move(bus);
    return true;
  }

  const std::shared_ptr<dispatch::Queue> queue_;
  BusPtr bus_;
  posix::UniqueFd fd_;
  bool reported_ = false;
};

// gQueue's side: what the lock should say, what was last sent, and whether an update is on its
// way. The lock object is made at the first hold and never destroyed: the daemon ends by exit()
// while its queue may still be running, and the descriptor closes with the process.
struct InhibitorState {
  bool enabled = false;
  std::optional<std::string> wanted;
  std::optional<std::string> sent;
  bool inFlight = false;
  LogindLock* lock = nullptr;
};
InhibitorState gInhibitor;

// A program's file name as plain printable ASCII: D-Bus takes only valid UTF-8, and a name is
// whatever bytes its file system holds. Other bytes show as '?'; the name is cut to a bound.
std::string fileName(const std::string& path) {
  if (path.empty()) return "unknown";
  std::string name = path.substr(path.rfind('/') + 1, kMaxProgramBytes);
  for (char& c : name) {
    if (c < 0x20 || c > 0x7e) c = '?';  // char is signed here: bytes >= 0x80 are negative
  }
  return name;
}

void sendIfChanged() {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  if (gInhibitor.inFlight || gInhibitor.wanted == gInhibitor.sent) return;
  if (gInhibitor.lock == nullptr) {
    gInhibitor.lock = new LogindLock(dispatch::createQueue(std::string(kServiceName) + ".logind"));
  }
  gInhibitor.inFlight = true;
  gInhibitor.sent = gInhibitor.wanted;
  LogindLock* lock = gInhibitor.lock;
  lock->queue().async([lock, why = gInhibitor.sent] {
    lock->apply(why);
    gQueue->async([] {
      gInhibitor.inFlight = false;
      sendIfChanged();
    });
  });
}

}  // namespace

std::optional<std::string> inhibitReason(const std::set<SessionRef>& holders) {
  if (holders.empty()) return std::nullopt;
  std::vector<std::string> programs;
  for (const SessionRef& holder : holders) programs.push_back(fileName(holder->client().program));
  std::sort(programs.begin(), programs.end());
  programs.erase(std::unique(programs.begin(), programs.end()), programs.end());

  std::string why = std::to_string(holders.size()) +
                    (holders.size() == 1 ? " client holds" : " clients hold") + " sleep off: ";
  const std::size_t named = std::min(programs.size(), kMaxNamedPrograms);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) why += ", ";
    why += programs[i];
  }
  if (programs.size() > named) why += " and " + std::to_string(programs.size() - named) + " more";
  return why;
}

void enableInhibitor() {
  gQueue->sync([] { gInhibitor.enabled = true; });
}

void updateInhibitor() {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  if (!gInhibitor.enabled) return;
  gInhibitor.wanted = inhibitReason(gHolders);
  sendIfChanged();
}

}  // namespace sleephelper
