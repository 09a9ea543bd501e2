/*
 * Runs the web cover cache against a fake fetcher and a clock set by hand, with no network and no
 * waiting. Each fetch the cache starts is queued with its callback, and answer() completes the
 * oldest one, which stores the result and may count an arrival before it returns. The tests call
 * get() as a refresh would, look at what was queued, answer it and call get() again.
 */
#include "platform/mediaremote/web_artwork.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace mediaremote {
namespace {

using Outcome = FetchResult::Outcome;

// Fetches are held until the test answers them; time moves by hand.
struct Web {
  // The callbacks capture `this`, so a Web must stay where it was built. `web` is declared last,
  // so the members they use are constructed before it and outlive it.
  Web()
      : web(
            [this](const FetchRequest& request, const std::function<void(FetchResult)>& done) {
              fetches.emplace_back(request, done);
            },
            [this] { ++arrivals; }, [this] { return now; }) {}

  // The fetch leaves the queue before its callback runs, so the callback may queue another. Bytes
  // are set only for kFetched, the one outcome for which finish() reads them.
  void answer(Outcome outcome, std::string_view body = "", std::string etag = "") {
    ASSERT_FALSE(fetches.empty());
    auto [request, done] = std::move(fetches.front());
    fetches.pop_front();
    FetchResult result{outcome, nullptr, std::move(etag), ""};
    if (outcome == Outcome::kFetched)
      result.bytes = std::make_shared<const foundation::Bytes>(body.begin(), body.end());
    done(std::move(result));
  }

  std::deque<std::pair<FetchRequest, std::function<void(FetchResult)>>> fetches;
  int arrivals = 0;
  WebArtwork::Clock::time_point now{};
  WebArtwork web;
};

std::string text(const std::shared_ptr<const foundation::Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

TEST(WebArtworkTest, FetchedOnceThenServedUntilTheTrackChanges) {
  Web w;
  const std::string url = "https://example.org/cover.jpg";
  EXPECT_EQ(w.web.get(url, 1), nullptr);
  EXPECT_EQ(w.web.get(url, 1), nullptr);  // one fetch at a time
  ASSERT_EQ(w.fetches.size(), 1u);
  EXPECT_EQ(w.fetches[0].first.etag, "");
  w.answer(Outcome::kFetched, "one", "\"v1\"");
  EXPECT_EQ(w.arrivals, 1);
  const auto first = w.web.get(url, 1);
  EXPECT_EQ(text(first), "one");
  for (int refresh = 0; refresh < 5; ++refresh) EXPECT_EQ(w.web.get(url, 1), first);
  EXPECT_TRUE(w.fetches.empty());  // nothing while nothing changes

  // Another track at the same URL: asked again, conditionally; the cover is held back meanwhile.
  EXPECT_EQ(w.web.get(url, 2), nullptr);
  ASSERT_EQ(w.fetches.size(), 1u);
  EXPECT_EQ(w.fetches[0].first.etag, "\"v1\"");
  w.answer(Outcome::kNotModified);
  EXPECT_EQ(w.web.get(url, 2), first);  // the same bytes object: nothing downstream changes

  EXPECT_EQ(w.web.get(url, 3), nullptr);
  w.answer(Outcome::kFetched, "two", "\"v2\"");
  EXPECT_EQ(text(w.web.get(url, 3)), "two");
  EXPECT_EQ(w.web.get(url, 4), nullptr);
  // An equal body takes the comparison in finish() that keeps the old bytes object, while the
  // cover becomes valid for track 4.
  w.answer(Outcome::kFetched, "two", "\"v2\"");  // the same picture again, without validators
  EXPECT_EQ(text(w.web.get(url, 4)), "two");
}

TEST(WebArtworkTest, FailuresAreRetriedAfterAGrowingPauseNotAtEveryRefresh) {
  Web w;
  const std::string url = "http://example.org/missing.png";
  // The failure at 0 s allows a retry from 30 s. The one at 30 s doubles the pause to 60 s, so
  // nothing is fetched before 90 s: 59 is too early and 91 is due.
  const std::pair<std::chrono::seconds, bool> steps[] = {
      {std::chrono::seconds(0), true},   {std::chrono::seconds(1), false},
      {std::chrono::seconds(29), false}, {std::chrono::seconds(30), true},
      {std::chrono::seconds(59), false}, {std::chrono::seconds(91), true},
  };
  for (const auto& [at, fetches] : steps) {
    w.now = WebArtwork::Clock::time_point(at);
    EXPECT_EQ(w.web.get(url, 1), nullptr);
    EXPECT_EQ(w.fetches.size(), fetches ? 1u : 0u) << at.count();
    if (fetches) w.answer(Outcome::kFailed);
  }
  // get() answered null before and after each failure, so there was no change to announce.
  EXPECT_EQ(w.arrivals, 0);

  // A cover fetched before stays in use while a later fetch fails.
  Web kept;
  kept.web.get(url, 1);
  kept.answer(Outcome::kFetched, "old");
  kept.web.get(url, 2);
  kept.answer(Outcome::kFailed);
  EXPECT_EQ(text(kept.web.get(url, 2)), "old");
  EXPECT_TRUE(kept.fetches.empty());
}

// All 18 URLs start a fetch, but adding the last two evicts 0 and 1, so only 16 of the 18 answers
// find their entry and count as arrivals. Asking for 0 again makes a new entry and evicts 2, the
// oldest left, so the last URL still has its cover.
TEST(WebArtworkTest, KeepsAFewCoversAndDropsAnswersForEvictedOnes) {
  Web w;
  const std::size_t urls = WebArtwork::kEntries + 2;
  for (std::size_t i = 0; i < urls; ++i) w.web.get("https://example.org/" + std::to_string(i), 1);
  EXPECT_EQ(w.web.entries(), WebArtwork::kEntries);
  while (!w.fetches.empty()) w.answer(Outcome::kFetched, "x");
  EXPECT_EQ(w.arrivals, static_cast<int>(WebArtwork::kEntries));
  EXPECT_EQ(w.web.get("https://example.org/0", 1), nullptr);  // evicted, its answer dropped
  EXPECT_EQ(text(w.web.get("https://example.org/" + std::to_string(urls - 1), 1)), "x");
}

}  // namespace
}  // namespace mediaremote
