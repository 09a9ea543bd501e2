// Art URLs to paths, reading artwork only from regular files of bounded size, and the cache that
// reads a file again only when it changed.
#include "platform/mediaremote/artwork.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace mediaremote {
namespace {

TEST(ArtworkUrl, DataUrisHoldTheirBytesWithinTheBound) {
  using Bytes = foundation::Bytes;
  const std::string big =
      "data:image/png;base64," + foundation::base64Encode(Bytes(kMaxArtworkBytes, 7));
  const std::string tooBig =
      "data:image/png;base64," + foundation::base64Encode(Bytes(kMaxArtworkBytes + 1, 7));
  const std::pair<std::string, std::optional<Bytes>> cases[] = {
      {"data:image/png;base64,AQID", Bytes{1, 2, 3}},
      {"DATA:image/png;BASE64,AQI%3D", Bytes{1, 2}},  // percent-encoded base64
      {"data:image/svg+xml,%3Csvg%00%3E", Bytes{'<', 's', 'v', 'g', 0, '>'}},
      {"data:,x", Bytes{'x'}},
      {big, Bytes(kMaxArtworkBytes, 7)},
      {tooBig, std::nullopt},
      {big + std::string(kMaxDataUriBytes - big.size() + 1, ' '), std::nullopt},  // maybe cut
      {"data:image/png;base64,", std::nullopt},                                   // nothing in it
      {"data:image/png;base64,A!ID", std::nullopt},
      {"data:image/png;base64", std::nullopt},  // no comma
      {"file:///tmp/a.png", std::nullopt},
  };
  for (const auto& [uri, bytes] : cases) EXPECT_EQ(decodeDataUri(uri), bytes) << uri.substr(0, 40);

  // The name is short and stable, and tells URIs apart.
  EXPECT_EQ(dataUriName(big), dataUriName(std::string(big)));
  EXPECT_NE(dataUriName(big), dataUriName(tooBig));
  EXPECT_EQ(dataUriName(big).size(), 21u);
  EXPECT_EQ(dataUriName("data:,x").substr(0, 5), "data:");
}

TEST(ArtworkUrl, FileUrlsBecomePaths) {
  struct Case {
    const char* url;
    const char* path;  // null: not usable
  };
  const Case cases[] = {
      {"file:///tmp/art.png", "/tmp/art.png"},
      {"FILE:///tmp/art.png", "/tmp/art.png"},
      {"file://localhost/tmp/art.png", "/tmp/art.png"},
      {"file:///tmp/My%20Music/cover%C3%A9.jpg", "/tmp/My Music/cover\xC3\xA9.jpg"},
      {"file:///tmp/100%25.png", "/tmp/100%.png"},
      {"file:///tmp/odd%zz%4", "/tmp/odd%zz%4"},          // broken escapes stay as they are
      {"file:///tmp/#1 hits?.png", "/tmp/#1 hits?.png"},  // unencoded names still work
      {"file:///tmp/a%2F..%2Fb", "/tmp/a/../b"},
      {"file:///tmp/nul%00.png", nullptr},
      {"file://otherhost/tmp/art.png", nullptr},
      {"file:tmp/art.png", nullptr},
      {"file://", nullptr},
      {"https://example.org/art.png", nullptr},
      {"data:image/png;base64,AAAA", nullptr},
      {"/tmp/art.png", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto path = artworkPathFromUrl(c.url);
    if (!c.path) {
      EXPECT_FALSE(path) << c.url;
    } else {
      ASSERT_TRUE(path) << c.url;
      EXPECT_EQ(*path, c.path) << c.url;
    }
  }
}

class ArtworkRead : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  test_support::TempDir tmp_{"artwork_test"};
  const std::string dir_ = tmp_.path().string();
};

TEST_F(ArtworkRead, ReadsRegularFilesWithinTheBound) {
  auto bytes = readArtwork(file("art.png", "\x89PNG\r\n"), 16);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "\x89PNG\r\n");
  auto exact = readArtwork(file("exact.png", std::string(16, 'x')), 16);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 16u);
}

TEST_F(ArtworkRead, RefusesWhatIsNotSmallRegularArtwork) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(file("target.png", "abc").c_str(), link.c_str()), 0);
  EXPECT_FALSE(readArtwork(file("big.png", std::string(17, 'x')), 16));
  EXPECT_FALSE(readArtwork(file("empty.png", ""), 16));
  EXPECT_FALSE(readArtwork(dir_ + "/missing.png", 16));
  EXPECT_FALSE(readArtwork(dir_, 16));
  EXPECT_FALSE(readArtwork(fifo, 16));  // and does not wait for a writer
  EXPECT_FALSE(readArtwork("/dev/zero", 16));
  EXPECT_TRUE(readArtwork(link, 16));  // a link to a regular file is that file
}

TEST_F(ArtworkRead, DefaultBoundIsSixteenMebibytes) {
  std::string path = dir_ + "/huge.png";
  ASSERT_EQ(truncate(file("huge.png", "").c_str(), kMaxArtworkBytes + 1), 0);
  EXPECT_FALSE(readArtwork(path));
  ASSERT_EQ(truncate(path.c_str(), kMaxArtworkBytes), 0);
  auto bytes = readArtwork(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), kMaxArtworkBytes);
}

std::string text(const std::shared_ptr<const foundation::Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// Sets the modification time of `path` to `seconds`.`nanos` past the epoch.
void setModified(const std::string& path, time_t seconds, long nanos) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ArtworkRead, CacheSharesTheBytesOfAnUnchangedFile) {
  ArtworkCache cache;
  std::string path = file("cover.png", "cover");
  auto first = cache.read(path);
  auto second = cache.read(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(text(first), "cover");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(cache.entries(), 1u);
}

TEST_F(ArtworkRead, CacheReadsAChangedFileAgain) {
  ArtworkCache cache;
  std::string path = file("cover.png", "one");
  setModified(path, 1000, 1);
  auto original = cache.read(path);
  ASSERT_EQ(text(original), "one");

  // Same size, and a modification time that differs only in its nanoseconds.
  file("cover.png", "two");
  setModified(path, 1000, 2);
  auto rewritten = cache.read(path);
  EXPECT_EQ(text(rewritten), "two");

  file("cover.png", "longer");  // a new size
  EXPECT_EQ(text(cache.read(path)), "longer");

  // Replaced by another file under the same name.
  std::string other = file("other.png", "other");
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(text(cache.read(path)), "other");
  EXPECT_EQ(cache.entries(), 1u);
}

TEST_F(ArtworkRead, CacheStillRefusesWhatReadArtworkRefuses) {
  ArtworkCache cache;
  std::string path = file("cover.png", "small");
  ASSERT_TRUE(cache.read(path, 16));
  EXPECT_FALSE(cache.read(path, 4));  // the bound is checked on every read, cached or not
  file("cover.png", std::string(17, 'x'));
  EXPECT_FALSE(cache.read(path, 16));
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(cache.read(path, 16));
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(cache.read(path, 16));  // and does not wait for a writer
  EXPECT_EQ(cache.entries(), 0u);      // a file gone or unusable is forgotten
}

TEST_F(ArtworkRead, CacheHoldsOnlyTheLastFewFiles) {
  ArtworkCache cache;
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const foundation::Bytes>> held;
  for (std::size_t i = 0; i <= ArtworkCache::kEntries; ++i) {
    paths.push_back(file("cover" + std::to_string(i) + ".png", "cover " + std::to_string(i)));
    held.push_back(cache.read(paths.back()));
    EXPECT_LE(cache.entries(), ArtworkCache::kEntries);
  }
  EXPECT_EQ(cache.entries(), ArtworkCache::kEntries);
  // The newest files are still shared; the oldest was dropped and is read anew.
  EXPECT_EQ(cache.read(paths.back()).get(), held.back().get());
  EXPECT_EQ(cache.read(paths[1]).get(), held[1].get());
  auto again = cache.read(paths[0]);
  EXPECT_EQ(text(again), "cover 0");
  EXPECT_NE(again.get(), held[0].get());
  // Reading paths[1] made it recent, so paths[2] was the one to go for paths[0].
  EXPECT_EQ(cache.read(paths[1]).get(), held[1].get());
  EXPECT_NE(cache.read(paths[2]).get(), held[2].get());
}

}  // namespace
}  // namespace mediaremote
