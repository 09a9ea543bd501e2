// vant_run sets up the bridge on the main thread and hands that thread to the run loop. The one
// Bridge of the process and its timer are never destroyed, so no exit path can pull state out
// from under a block that is still running.
#include "bridge/entry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bridge/commands.h"
#include "bridge/gather.h"
#include "bridge/platform_constants.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

namespace bridge {
namespace {

// How long the reader waits for the main queue to end the process before ending it itself.
constexpr auto kExitGrace = std::chrono::milliseconds(250);

Bridge& theBridge() {
  static Bridge* bridge = new Bridge;
  return *bridge;
}

// Output that can no longer be written (its reader gone) ends the process: nobody would see
// another line. Ends at once, without flushing the stream that just failed.
void writeToStdout(std::string_view line) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (!written || std::fflush(stdout) != 0) std::_Exit(1);
}

// End of input ends the process. It ends from the main queue, between two blocks, so that a line
// being written is never cut off; should the main queue be stuck (a write blocked on a reader that
// does not read, say), the reader ends the process itself after a short grace. It then touches
// no stream: flushing would wait for the lock the blocked writer holds.
[[noreturn]] void endOfInput() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): exit destroys nothing the reader uses (see the top).
  dispatch::mainQueue().async([] { std::exit(0); });
  std::this_thread::sleep_for(kExitGrace);
  std::_Exit(0);
}

void readInput() {
  readCommands(stdin, [](Command command) {
    dispatch::mainQueue().async([command = std::move(command)] { perform(theBridge(), command); });
  });
  endOfInput();
}

[[noreturn]] void run() {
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
  bridge.writeLine = writeToStdout;

  library->registerForNotifications(dispatch::mainQueue());
  for (std::string_view name : kNotificationNames) {
    foundation::NotificationCenter::defaultCenter().addObserver(std::string(name),
                                                                [] { emit(theBridge()); });
  }
  static auto* timer =
      new foundation::RepeatingTimer(kTimerInterval, [] { timerTick(theBridge()); });
  (void)timer;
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
