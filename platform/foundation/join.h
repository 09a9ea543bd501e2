// Joins asynchronous answers: counts the answers still outstanding and runs one block once, when
// the last of them is in. Not thread-safe: the answers it joins must all arrive on one queue. Hold
// it in a shared_ptr that every pending answer keeps; a join whose answers never all come is freed
// with them, its block never run.
#pragma once

#include <functional>

namespace foundation {

class Join {
 public:
  // The join starts with one hold of its own, which arm() releases once every answer has been
  // asked for, so that answers given at once cannot finish it before the last is asked for.
  explicit Join(std::function<void()> done);

  // One more answer to wait for.
  void enter() { ++outstanding_; }
  // One answer is in; runs the block when it was the last and the join is armed.
  void leave();
  // Every answer has been asked for.
  void arm() { leave(); }

 private:
  int outstanding_ = 1;
  std::function<void()> done_;
};

}  // namespace foundation
