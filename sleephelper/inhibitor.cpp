// The logind inhibitor lock: the decision of what it says (on the hold's queue) and the D-Bus
// work of taking and dropping it (on the lock's own queue).
#include "sleephelper/inhibitor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"
#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"
#include "sleephelper/protocol.h"
#include "sleephelper/session.h"

namespace sleephelper {
namespace {

// How long one D-Bus step (connecting, a call) may take. Only the lock's queue waits.
constexpr std::uint64_t kBusTimeoutMicroseconds = 2'000'000;

// sd-bus, loaded at the first hold rather than linked: the daemon starts for every first client
// after an idle exit, and libsystemd with the libraries it pulls in (compression, gcrypt, libcap)
// and its constructors would add to every such start, for a lock that only a hold needs.
struct SdBus {
  decltype(&sd_bus_open_system) openSystem = nullptr;
  decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout = nullptr;
  decltype(&sd_bus_call_method) callMethod = nullptr;
  decltype(&sd_bus_message_read) messageRead = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
  decltype(&sd_bus_error_free) errorFree = nullptr;

  // Null when the library or one of its functions cannot be had. Never unloaded.
  static const SdBus* load() {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto* bus = new SdBus;
    const bool found = find(library, "sd_bus_open_system", bus->openSystem) &&
                       find(library, "sd_bus_set_method_call_timeout", bus->setMethodCallTimeout) &&
                       find(library, "sd_bus_call_method", bus->callMethod) &&
                       find(library, "sd_bus_message_read", bus->messageRead) &&
                       find(library, "sd_bus_message_unref", bus->messageUnref) &&
                       find(library, "sd_bus_flush_close_unref", bus->flushCloseUnref) &&
                       find(library, "sd_bus_error_free", bus->errorFree);
    if (found) return bus;
    delete bus;
    return nullptr;
  }

 private:
  template <typename Fn>
  static bool find(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    return fn != nullptr;
  }
};

}  // namespace

// The lock itself, owned by its own queue.
class LogindLock {
 public:
  explicit LogindLock(std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}
  LogindLock(const LogindLock&) = delete;
  LogindLock& operator=(const LogindLock&) = delete;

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
      closeBus();  // a lost bus is reconnected at the next update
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
    if (bus_ == nullptr && !connect(error)) return {};
    sd_bus_error busError{};  // SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    const int r = sdBus_->callMethod(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", &busError, &reply,
                                     "ssss", "sleep", kInhibitWho, why.c_str(), "block");
    if (r < 0) {
      errno = -r;
      error = busError.message != nullptr ? busError.message : posix::errnoText("Inhibit");
      sdBus_->errorFree(&busError);
      return {};
    }
    int fd = -1;
    const int read = sdBus_->messageRead(reply, "h", &fd);
    // The reply owns its descriptor; the lock lives as long as our copy.
    posix::UniqueFd copy(read < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    sdBus_->messageUnref(reply);
    if (read < 0) error = "Inhibit answered without a descriptor";
    if (read >= 0 && !copy) error = posix::errnoText("the lock's descriptor");
    return copy;
  }

  bool connect(std::string& error) {
    if (sdBus_ == nullptr) sdBus_ = SdBus::load();
    if (sdBus_ == nullptr) {
      error = "libsystemd.so.0 cannot be loaded";
      return false;
    }
    const int r = sdBus_->openSystem(&bus_);
    if (r < 0) {
      bus_ = nullptr;
      errno = -r;
      error = posix::errnoText("system bus");
      return false;
    }
    sdBus_->setMethodCallTimeout(bus_, kBusTimeoutMicroseconds);
    return true;
  }

  void closeBus() {
    if (bus_ != nullptr) sdBus_->flushCloseUnref(bus_);
    bus_ = nullptr;
  }

  const std::shared_ptr<dispatch::Queue> queue_;
  const SdBus* sdBus_ = nullptr;
  sd_bus* bus_ = nullptr;  // owned; closed by closeBus()
  posix::UniqueFd fd_;
  bool reported_ = false;
};

namespace {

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

}  // namespace

std::optional<std::string> inhibitReason(const std::set<SessionRef>& holders) {
  if (holders.empty()) return std::nullopt;
  std::vector<std::string> programs;
  programs.reserve(holders.size());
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

Inhibitor::Inhibitor(std::shared_ptr<dispatch::Queue> ownerQueue)
    : ownerQueue_(std::move(ownerQueue)) {}

void Inhibitor::enable() {
  DISPATCH_ASSERT_ON_QUEUE(*ownerQueue_);
  enabled_ = true;
}

void Inhibitor::update(const std::set<SessionRef>& holders) {
  DISPATCH_ASSERT_ON_QUEUE(*ownerQueue_);
  if (!enabled_) return;
  wanted_ = inhibitReason(holders);
  sendIfChanged();
}

void Inhibitor::sendIfChanged() {
  DISPATCH_ASSERT_ON_QUEUE(*ownerQueue_);
  if (inFlight_ || wanted_ == sent_) return;
  if (lock_ == nullptr) {
    lock_ = new LogindLock(dispatch::createQueue(std::string(kServiceName) + ".logind"));
  }
  inFlight_ = true;
  sent_ = wanted_;
  LogindLock* lock = lock_;
  lock->queue().async([this, lock, why = sent_] {
    lock->apply(why);
    ownerQueue_->async([this] {
      inFlight_ = false;
      sendIfChanged();
    });
  });
}

}  // namespace sleephelper
