// Art URLs to paths, and reading artwork only from regular files of bounded size.
#include "platform/mediaremote/artwork.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace mediaremote {
namespace {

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
  void SetUp() override {
    char tmpl[] = "/tmp/artwork_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string dir_;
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

}  // namespace
}  // namespace mediaremote
