// Reads a player's properties again through libdbus, for the rare answer that sd-bus could not
// read to its end (see whole_value.h), so that a refused value costs that value and nothing
// after it. The calls run one at a time on a thread of their own, over a private connection to
// the same bus that is opened at the first call (a session whose players send only good values
// never opens it); each answer is handed back on the main queue. Made, used and destroyed on the
// main queue.
#pragma once

#include <asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct DBusMessage;  // libdbus's message

namespace mediaremote {

class WholeReads {
 public:
  // Gets the GetAll answer, or null when it could not be had; runs on the main queue, at most
  // once (never when the context is destroyed first).
  using Done = std::function<void(DBusMessage* reply)>;

  WholeReads(asio::io_context& context, std::string busAddress);
  // Ends the call in progress (within about 50 ms) and the thread; answers not yet handed back
  // are dropped.
  ~WholeReads();
  WholeReads(const WholeReads&) = delete;
  WholeReads& operator=(const WholeReads&) = delete;

  void getAll(std::string destination, std::string interface, Done done);

 private:
  struct Job {
    std::string destination, interface;
    Done done;
  };
  void run();
  bool stopping();

  asio::io_context& context_;
  const std::string address_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace mediaremote
