// Web cover bookkeeping: entries by URL, least recently asked for evicted first. A result for an
// entry that was evicted meanwhile is dropped.
#include "platform/mediaremote/web_artwork.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mediaremote {

WebArtwork::WebArtwork(StartFetch start, std::function<void()> arrived,
                       std::function<Clock::time_point()> now)
    : start_(std::move(start)), arrived_(std::move(arrived)), now_(std::move(now)) {}

std::shared_ptr<const foundation::Bytes> WebArtwork::get(const std::string& url,
                                                         std::uint64_t track) {
  Entry& entry = entryFor(url);
  // Stamped after entryFor(), which may evict. A new entry holds 0 until this line, and left at 0
  // it would be the next one evicted.
  entry.used = ++uses_;
  // The bytes are tested as well because validFor starts at 0, a value that `track` may have too.
  const bool current = entry.bytes && entry.validFor == track;
  if (!current && !entry.fetching && now_() >= entry.retryAt) start(entry, track);
  return entry.validFor == track ? entry.bytes : nullptr;
}

// The returned reference holds only until the next call that adds or evicts an entry, since either
// can move the vector's elements. A fetch therefore remembers the URL and id, and finish() looks
// the entry up again.
WebArtwork::Entry& WebArtwork::entryFor(const std::string& url) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.url == url; });
  if (it != entries_.end()) return *it;
  if (entries_.size() >= kEntries) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    entries_.erase(oldest);
  }
  Entry& entry = entries_.emplace_back();
  entry.url = url;
  entry.id = ++ids_;
  return entry;
}

void WebArtwork::start(Entry& entry, std::uint64_t track) {
  entry.fetching = true;
  entry.fetchingFor = track;
  FetchRequest request{entry.url, {}, {}};
  // Validators go out only while there are bytes to keep using, because finish() takes no bytes
  // from a kNotModified answer.
  if (entry.bytes) {
    request.etag = entry.etag;
    request.lastModified = entry.lastModified;
  }
  start_(std::move(request), [this, url = entry.url, id = entry.id](FetchResult result) {
    finish(url, id, std::move(result));
  });
}

void WebArtwork::finish(const std::string& url, std::uint64_t id, FetchResult result) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.url == url && e.id == id; });
  if (it == entries_.end()) return;
  Entry& entry = *it;
  entry.fetching = false;
  // What get() answers for the fetched track is compared by pointer before and after the result.
  // Moving from track 1 to track 2 gives null before, so even kNotModified, which keeps the same
  // bytes object, counts as a change and runs arrived_.
  const std::shared_ptr<const foundation::Bytes> before =
      entry.validFor == entry.fetchingFor ? entry.bytes : nullptr;
  switch (result.outcome) {
    case FetchResult::Outcome::kFetched:
      // The same picture again keeps its bytes object: nothing downstream sees a change.
      if (!entry.bytes || *entry.bytes != *result.bytes) entry.bytes = std::move(result.bytes);
      entry.etag = std::move(result.etag);
      entry.lastModified = std::move(result.lastModified);
      [[fallthrough]];
    case FetchResult::Outcome::kNotModified:
      entry.validFor = entry.fetchingFor;
      entry.failures = 0;
      entry.retryAt = {};
      break;
    case FetchResult::Outcome::kFailed: {
      ++entry.failures;
      // The pauses are 30, 60, 120, 240 and 480 s, then 600 s from the sixth failure on (30 * 32 =
      // 960, cut to the longest). The exponent stops at 10 so that a long run of failures cannot
      // overflow the shift.
      const auto pause = std::min<Clock::duration>(
          kLongestRetry, kFirstRetry * (1LL << std::min(entry.failures - 1, 10)));
      entry.retryAt = now_() + pause;
      if (entry.bytes) entry.validFor = entry.fetchingFor;  // the older cover is better than none
      break;
    }
  }
  const std::shared_ptr<const foundation::Bytes> after =
      entry.validFor == entry.fetchingFor ? entry.bytes : nullptr;
  if (after != before) arrived_();
}

}  // namespace mediaremote
