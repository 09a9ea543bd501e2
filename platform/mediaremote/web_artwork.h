// The covers of http:// and https:// art URLs, kept per URL. A cover is fetched once and then
// served from here at every refresh: fetching costs nothing while nothing changes. It is asked
// for again, conditionally (ETag, Last-Modified), only when the player moves to another track
// with the same URL, since a server may put another picture there; the cover is held back until
// that answer is in. A fetch that fails is tried again after a pause that grows with each failure
// (a track change does not cut it short), and a cover fetched before stays in use meanwhile.
// Main queue only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/mediaremote/artwork_fetch.h"

namespace mediaremote {

inline constexpr std::chrono::seconds kFirstRetry{30};
inline constexpr std::chrono::seconds kLongestRetry{600};

class WebArtwork {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts a fetch whose result must come back through finish(), on the main queue.
  using StartFetch = std::function<void(FetchRequest, std::function<void(FetchResult)>)>;
  // Covers kept: one per player showing a web cover, with room to spare (fewer would make
  // players evict each other's covers and fetch them again at every refresh). At most 32 MiB.
  static constexpr std::size_t kEntries = 16;

  // `arrived` runs when a fetch changed what get() answers (a refresh then shows it).
  WebArtwork(StartFetch start, std::function<void()> arrived,
             std::function<Clock::time_point()> now = Clock::now);

  // The cover at `url` for the track `track` (a fingerprint of what the player says it plays),
  // or null while there is none yet; starts a fetch when one is due.
  std::shared_ptr<const foundation::Bytes> get(const std::string& url, std::uint64_t track);

  std::size_t entries() const { return entries_.size(); }

 private:
  struct Entry {
    std::string url;
    std::shared_ptr<const foundation::Bytes> bytes;
    std::string etag, lastModified;
    std::uint64_t validFor = 0;  // the track the bytes were fetched or confirmed for
    bool fetching = false;
    std::uint64_t fetchingFor = 0;
    int failures = 0;
    Clock::time_point retryAt{};
    std::uint64_t used = 0;  // when it was last asked for, for eviction
    std::uint64_t id = 0;    // tells an entry from an evicted one of the same URL
  };
  void start(Entry& entry, std::uint64_t track);
  void finish(const std::string& url, std::uint64_t id, FetchResult result);
  Entry& entryFor(const std::string& url);

  StartFetch start_;
  std::function<void()> arrived_;
  std::function<Clock::time_point()> now_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
  std::uint64_t ids_ = 0;
};

}  // namespace mediaremote
