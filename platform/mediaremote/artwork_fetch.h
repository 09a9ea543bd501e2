// Covers named by http:// and https:// URLs, fetched by libcurl on a thread of its own so that a
// slow or silent server never holds up the main queue. Every transfer is bounded: at most
// kMaxArtworkBytes, kFetchTimeout in all, http and https only, and a redirect only to https (or
// to http from an http URL): a redirect to file:// or any other scheme fails the fetch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace mediaremote {

inline constexpr std::chrono::milliseconds kFetchTimeout{5000};
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// One fetch: the URL and, when a copy is held, its validators for a conditional request.
struct FetchRequest {
  std::string url;
  std::string etag;
  std::string lastModified;
};

struct FetchResult {
  enum class Outcome { kFetched, kNotModified, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::shared_ptr<const foundation::Bytes> bytes;  // kFetched: 1 to kMaxArtworkBytes bytes
  std::string etag;
  std::string lastModified;
};

// Whether `url` names a cover this fetcher can fetch.
bool isWebArtworkUrl(std::string_view url);

class ArtworkFetcher {
 public:
  using Done = std::function<void(FetchResult)>;

  // Created once, never destroyed: its thread may be in a transfer when the process ends.
  ArtworkFetcher() = default;
  ArtworkFetcher(const ArtworkFetcher&) = delete;
  ArtworkFetcher& operator=(const ArtworkFetcher&) = delete;

  // Starts fetching; `done` runs once, on the fetcher's thread. The thread (and libcurl) starts
  // with the first fetch: a process that never sees a web cover never pays for either.
  void fetch(FetchRequest request, Done done);

 private:
  struct Job {
    FetchRequest request;
    Done done;
  };
  void run();

  std::mutex mutex_;
  std::vector<Job> jobs_;
  void* multi_ = nullptr;  // the CURLM of the thread, once it runs
  bool started_ = false;
};

}  // namespace mediaremote
