// The library's C interface (vantorel/sleephold.h) over the client engine (client.h). Nothing is
// thrown across it: every failure is a sleephold_error.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "sleephelper/client/client.h"
#include "sleephelper/protocol.h"
#include "vantorel/sleephold.h"

// NOLINTNEXTLINE(readability-identifier-naming): the C interface's handle type.
struct sleephold {
  // Set before sleephold_connect() hands the handle out, so the other functions check only the
  // handle for null and use this without a check.
  std::unique_ptr<holdclient::Client> client;
};

namespace {

using std::chrono::milliseconds;

// Where the service listens: its name under /run/xpc.
std::string servicePath() {
  return std::string("/run/xpc/") + sleephelper::kServiceName;
}

// Zero and negative values both become the default: 250 stays 250 ms, while 0 or -1 gives 10000
// ms. No value means waiting forever.
milliseconds timeoutOf(int timeoutMs) {
  return milliseconds(timeoutMs > 0 ? timeoutMs : SLEEPHOLD_DEFAULT_TIMEOUT_MS);
}

struct Text {
  int value;
  const char* text;
};

// Rows are found by value, not by position, so their order is free. An error code without a row
// here would read as "unknown error".
constexpr Text kErrors[] = {
    {SLEEPHOLD_OK, "success"},
    {SLEEPHOLD_ERR_NOT_INSTALLED, "the sleep service is not installed (no service socket)"},
    {SLEEPHOLD_ERR_NOT_RUNNING, "the sleep service is not running (nothing accepts connections)"},
    {SLEEPHOLD_ERR_NOT_ADMITTED,
     "not admitted: the sleep service refused this program (not signed by its vendor as "
     "com.kvr.vantorel, or not installed root-owned)"},
    {SLEEPHOLD_ERR_TIMED_OUT, "the sleep service did not answer in time"},
    {SLEEPHOLD_ERR_CONNECTION_LOST, "the connection to the sleep service was lost"},
    {SLEEPHOLD_ERR_NOT_DISABLED, "the sleep service could not turn sleep off"},
    {SLEEPHOLD_ERR_INVALID, "invalid argument (or a call from the state callback)"},
    {SLEEPHOLD_ERR_RESOURCES, "out of memory or threads"},
    {SLEEPHOLD_ERR_PROTOCOL, "the sleep service answered something unexpected"},
};

constexpr Text kStates[] = {
    {SLEEPHOLD_STATE_RELEASED, "released"},
    {SLEEPHOLD_STATE_HELD, "held"},
    {SLEEPHOLD_STATE_PENDING, "pending"},
    {SLEEPHOLD_STATE_FAILED, "failed"},
};

// The array's size is deduced, so a table can gain rows with no count to update. The result points
// to a string literal or to `otherwise`, so callers never free it.
template <std::size_t N>
const char* lookUp(const Text (&table)[N], int value, const char* otherwise) {
  for (const Text& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return otherwise;
}

}  // namespace

// The C interface's names are C names (see the header).
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

const char* sleephold_strerror(int error) {
  return lookUp(kErrors, error, "unknown error");
}

const char* sleephold_state_name(int state) {
  return lookUp(kStates, state, "unknown state");
}

int sleephold_connect(sleephold** handle, int timeout_ms) {
  // Without a place to store the handle nothing is started.
  if (!handle) return SLEEPHOLD_ERR_INVALID;
  *handle = nullptr;
  try {
    auto result = std::make_unique<sleephold>();
    result->client =
        std::make_unique<holdclient::Client>(servicePath(), holdclient::defaultTiming());
    // The thread must run before connect(), since it is the one that answers requests.
    int error = result->client->start();
    if (error == SLEEPHOLD_OK) error = result->client->connect(timeoutOf(timeout_ms));
    // Returning here destroys `result` and the Client in it, so a failed connect leaves the caller
    // nothing to close.
    if (error != SLEEPHOLD_OK) return error;
    *handle = result.release();
    return SLEEPHOLD_OK;
  } catch (const std::bad_alloc&) {
    // A C caller cannot catch an exception, so running out of memory is turned into an error value
    // here and in the calls below.
    return SLEEPHOLD_ERR_RESOURCES;
  }
}

// Deleting the handle destroys its Client as well, so no other thread may still be using the
// handle.
void sleephold_close(sleephold* handle) {
  delete handle;
}

int sleephold_hold(sleephold* handle, int timeout_ms) {
  if (!handle) return SLEEPHOLD_ERR_INVALID;
  try {
    return handle->client->hold(timeoutOf(timeout_ms));
  } catch (const std::bad_alloc&) {
    return SLEEPHOLD_ERR_RESOURCES;
  }
}

int sleephold_release(sleephold* handle, int* sleep_still_disabled, int timeout_ms) {
  if (!handle) return SLEEPHOLD_ERR_INVALID;
  try {
    bool still = false;
    const int error = handle->client->release(&still, timeoutOf(timeout_ms));
    // Written on failure too, unlike the outputs of ping and status; `still` begins as false, so
    // it reads 0 unless release() set it.
    if (sleep_still_disabled) *sleep_still_disabled = still ? 1 : 0;
    return error;
  } catch (const std::bad_alloc&) {
    return SLEEPHOLD_ERR_RESOURCES;
  }
}

int sleephold_ping(sleephold* handle, int* disabled_by_service, int timeout_ms) {
  if (!handle) return SLEEPHOLD_ERR_INVALID;
  try {
    bool disabled = false;
    const int error = handle->client->ping(&disabled, timeoutOf(timeout_ms));
    // On failure the caller's variable keeps its old value.
    if (error == SLEEPHOLD_OK && disabled_by_service) *disabled_by_service = disabled ? 1 : 0;
    return error;
  } catch (const std::bad_alloc&) {
    return SLEEPHOLD_ERR_RESOURCES;
  }
}

int sleephold_status(sleephold* handle, int* sleep_disabled, char* text, size_t text_size,
                     int timeout_ms) {
  // A null `text` means the caller wants only the flag, and `text_size` is then ignored. A buffer
  // of size 0 is refused because `text_size - 1` below would wrap around to a huge number.
  if (!handle || (text && text_size == 0)) return SLEEPHOLD_ERR_INVALID;
  try {
    bool disabled = false;
    std::string status;
    const int error = handle->client->status(&disabled, &status, timeoutOf(timeout_ms));
    if (error != SLEEPHOLD_OK) return error;
    if (sleep_disabled) *sleep_disabled = disabled ? 1 : 0;
    if (text) {
      // One byte is kept for the terminator: with a 10-byte buffer and a 25-character status, 9
      // characters are copied and the zero goes to index 9.
      const std::size_t n = std::min(status.size(), text_size - 1);
      std::memcpy(text, status.data(), n);
      text[n] = '\0';
    }
    return error;
  } catch (const std::bad_alloc&) {
    return SLEEPHOLD_ERR_RESOURCES;
  }
}

int sleephold_holders(sleephold* handle, char* text, size_t text_size, int timeout_ms) {
  // The list is the only result, so here the buffer is required.
  if (!handle || !text || text_size == 0) return SLEEPHOLD_ERR_INVALID;
  try {
    std::string list;
    const int error = handle->client->holders(&list, timeoutOf(timeout_ms));
    if (error != SLEEPHOLD_OK) return error;
    // The cut goes by bytes, not by lines, so in a small buffer the last line may be incomplete
    // and lack its line feed.
    const std::size_t n = std::min(list.size(), text_size - 1);
    std::memcpy(text, list.data(), n);
    text[n] = '\0';
    return error;
  } catch (const std::bad_alloc&) {
    return SLEEPHOLD_ERR_RESOURCES;
  }
}

sleephold_state sleephold_get_state(sleephold* handle, sleephold_error* error) {
  // The return type has no value for a bad handle, so a null one reads as RELEASED and only
  // `error` tells the difference.
  if (!handle) {
    if (error) *error = SLEEPHOLD_ERR_INVALID;
    return SLEEPHOLD_STATE_RELEASED;
  }
  return handle->client->state(error);
}

int sleephold_set_state_callback(sleephold* handle, sleephold_state_fn callback, void* userdata) {
  if (!handle) return SLEEPHOLD_ERR_INVALID;
  // A null callback is passed on, not refused, because that is how a callback is removed.
  return handle->client->setCallback(callback, userdata);
}

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
