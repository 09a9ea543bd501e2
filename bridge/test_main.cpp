// The bridge's in-process tests run as one block of the main queue, as the bridge itself runs:
// every step they call checks that it is on that queue.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dispatch/queue.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = 1;
  bool finished = false;
  dispatch::mainQueue().async([&] {
    result = RUN_ALL_TESTS();
    finished = true;
  });
  // The block runs to its end once started; the limit only bounds the wait for it to start.
  dispatch::runMainUntil([&] { return finished; }, std::chrono::minutes(10));
  return result;
}
