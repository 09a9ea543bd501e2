// vant_run sets up the bridge on the main thread and hands that thread to the run loop. The one
// Bridge of the process and its timer are never destroyed, so no exit path can pull state out
// from under a block that is still running.
#include "bridge/entry.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "bridge/commands.h"
#include "bridge/gather.h"
#include "bridge/output.h"
#include "bridge/platform_constants.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

namespace bridge {
namespace {

// At end of input, how long the main queue lets a line being written finish, and how long the
// reader waits for the main queue to end the process before ending it itself. The process is gone
// within 250 ms whatever its output does.
constexpr auto kLineFinishGrace = std::chrono::milliseconds(100);
constexpr auto kExitGrace = std::chrono::milliseconds(180);

Bridge& theBridge() {
  static Bridge* bridge = new Bridge;
  return *bridge;
}

CommandInbox& theInbox() {
  static auto* inbox = new CommandInbox(kInboxCapacity);
  return *inbox;
}

// Output that can no longer be written (its reader gone) ends the process with status 1: nobody
// would see another line.
OutputLines& theOutput() {
  static auto* output = new OutputLines(STDOUT_FILENO, [] { std::_Exit(1); });
  return *output;
}

// End of input ends the process. It ends from the main queue, between two blocks, after the line
// being written (if any) is out, unless the reader of the output is stuck; should the main queue
// itself be stuck, the reader ends the process after a short grace.
[[noreturn]] void endOfInput() {
  dispatch::mainQueue().async([] {
    // The process ends either way; a stuck reader only loses the line it did not take.
    std::ignore = theOutput().waitUntilIdle(dispatch::Clock::now() + kLineFinishGrace);
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): destroys nothing the threads use (see the top)
  });
  std::this_thread::sleep_for(kExitGrace);
  std::_Exit(0);
}

void readInput() {
  readCommands(STDIN_FILENO, [](Command command) {
    if (theInbox().put(std::move(command))) {
      dispatch::mainQueue().async([] { drainInbox(theBridge()); });
    }
  });
  endOfInput();
}

[[noreturn]] void run() {
  // A reader that goes away is an error on the write, which ends the process with status 1; the
  // signal would end it without a say.
  std::ignore = std::signal(SIGPIPE, SIG_IGN);  // a valid signal and handler: cannot fail
  std::optional<Library> library = loadMediaRemote(kMediaRemoteLibrary);
  if (!library) std::exit(1);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet

  Bridge& bridge = theBridge();
  bridge.mr = library->slots;
  bridge.artworkRequest = makeArtworkRequest(*library);
  bridge.paths.clear();
  bridge.artSent.clear();
  bridge.queue = &dispatch::mainQueue();
  bridge.after = [](dispatch::Clock::duration delay, std::function<void()> block) {
    dispatch::mainQueue().after(delay, std::move(block));
  };
  bridge.output = &theOutput();
  bridge.inbox = &theInbox();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the bridge exists yet.
  if (!theOutput().start()) std::exit(1);

  library->registerForNotifications(dispatch::mainQueue());
  for (std::string_view name : kNotificationNames) {
    foundation::NotificationCenter::defaultCenter().addObserver(std::string(name),
                                                                [] { emit(theBridge()); });
  }
  [[maybe_unused]] static auto* timer =
      new foundation::RepeatingTimer(kTimerInterval, [] { timerTick(theBridge()); });
  // The first refresh is asked for from the main queue, like every other step of the bridge.
  dispatch::mainQueue().async([] { emit(theBridge()); });
  // Without its reader the bridge could neither take commands nor end with its input.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the reader did not start; no other thread exists.
  if (!foundation::detachThread(readInput)) std::exit(1);
  foundation::runLoopRun();
}

}  // namespace

void emit(Bridge& bridge) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  if (bridge.pending) return;
  bridge.pending = true;
  bridge.after(kRefreshDelay, [&bridge] { refresh(bridge); });
}

void timerTick(Bridge& bridge) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  if (!bridge.pending) refresh(bridge);
}

}  // namespace bridge

extern "C" __attribute__((visibility("default"))) void vant_run() {
  // Nothing may be thrown across the exported function; an escaped failure ends the bridge.
  try {
    bridge::run();
  } catch (...) {
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): destroys nothing the reader uses (see the top)
  }
}
