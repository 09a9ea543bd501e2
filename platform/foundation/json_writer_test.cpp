/*
 * Checks the writer's compact text against exact expected strings and by reading it back through
 * nlohmann::json, an independent parser. Single values go through json(), which hands them to
 * appendJson with a fresh string; stringJson() first wraps text in a Value. Tests of members and
 * nesting drive a JsonWriter by hand, and must flush it or let it go out of scope before looking
 * at the string, because output waits in the writer's stage until then. Long inputs carry text and
 * base64 across the edges of that stage.
 */
#include "platform/foundation/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/base64.h"

#include "platform/foundation/utf8.h"

namespace foundation {
namespace {

// The result of appendJson is ignored, so a value with no JSON form shows up as an empty string;
// empty text differs, as it still gives two quotes.
std::string json(const Value& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

std::string stringJson(std::string_view text) {
  return json(Value(std::string(text)));
}

TEST(JsonWriterTest, EscapesQuotesBackslashSlashAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"http://x/y", R"("http:\/\/x\/y")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL needs no escape in JSON
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(stringJson(text), expected);
}

TEST(JsonWriterTest, RepairsIllFormedUtf8WithOneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A subpart ends where the bytes can no longer begin a valid character. E0 needs A0 to BF next,
  // so in E0 80 AF the lead stands alone and each continuation byte is replaced too, three in all;
  // E2 82 could still have grown into a character, so the pair gives one.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},                               // byte never used in UTF-8
      {"\x80\x80", fffd + fffd},                        // lone continuation bytes
      {"\xC0\xAF", fffd + fffd},                        // overlong "/"
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate U+D800
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x82"
       "x",
       fffd + "x"},            // truncated: one replacement
      {"\xF0\x9F\x8E", fffd},  // truncated at the end
      {"\xC3", fffd},
  };
  for (const auto& [text, repaired] : cases) {
    const std::string out = stringJson(text);
    EXPECT_EQ(out, "\"" + repaired + "\"");
    EXPECT_TRUE(isValidUtf8(out));
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), repaired);
  }
}

TEST(JsonWriterTest, NumbersAreShortestAndNonFiniteOnesDropOut) {
  // 2^53 + 1 has no exact double, so an integer that passed through one would come out ending in
  // 992.
  EXPECT_EQ(json(Value(std::int64_t{-9007199254740993})), "-9007199254740993");
  EXPECT_EQ(json(Value(93.5)), "93.5");
  EXPECT_EQ(json(Value(15.0)), "15");
  EXPECT_EQ(json(Value(0.1)), "0.1");
  EXPECT_EQ(json(Value(1e300)), "1e+300");
  EXPECT_EQ(nlohmann::json::parse(json(Value(1765900000.123456))).get<double>(), 1765900000.123456);
  EXPECT_EQ(json(Value(std::nan(""))), "");
  EXPECT_FALSE(
      appendJson(*std::make_unique<std::string>(), Value(std::numeric_limits<double>::infinity())));

  std::string out;
  JsonWriter w(out);
  w.beginObject();
  // Members dropped before and after "x" must not leave a comma on either side of it.
  w.memberNumber("nan", std::nan(""));
  w.memberNumber("inf", -std::numeric_limits<double>::infinity());
  w.memberNumber("x", 2.5);
  w.memberNumber("nan2", std::nan(""));
  w.endObject();
  w.flush();
  EXPECT_EQ(out, R"({"x":2.5})");
}

TEST(JsonWriterTest, DecimalsAreShortestAndReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {0.05, "0.05"},
      {-2.25, "-2.25"},
      {301.973, "301.973"},
      {-0.0, "-0"},
      {1e-7, "1e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {123456.789012, "123456.789012"},
      {-9007199254740993.0, "-9007199254740992"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(json(Value(number)), text);
  // Whatever the path, the text reads back as the same double; a fraction is no longer than
  // to_chars' shortest form (whole numbers are written as all their digits).
  std::uint64_t state = 42;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double scale[] = {1, 1e-3, 1e3, 1e6, 1e9, 1e-9};
    // The shift leaves 44 bits, so the cast is never negative and the remainder is 0 to 99999999.
    // With i = 1 and remainder 12345678, x is about 12.345678, then negated below.
    double x = static_cast<double>(static_cast<std::int64_t>(state >> 20) % 100000000) *
               scale[i % 6] / 1000.0;
    if (i % 2) x = -x;
    const std::string text = json(Value(x));
    char shortest[32];
    const auto length = std::to_chars(shortest, shortest + 32, x).ptr - shortest;
    ASSERT_EQ(nlohmann::json::parse(text).get<double>(), x) << text;
    // Text without a point is exempt: 100000 takes six digits where to_chars gives the five
    // characters of 1e+05.
    if (text.find('.') != std::string::npos) {
      ASSERT_LE(text.size(), static_cast<std::size_t>(length)) << text;
    }
  }
}

TEST(JsonWriterTest, ValuesWithoutJsonFormDropOutOfContainers) {
  // Unwritable values sit between, after and among written ones, so a separator emitted too early
  // would show as a stray comma.
  Map inner{{"b", Value(true)}, {"date", Value(Date{5})}, {"n", Value(std::nan(""))}};
  Map m{{"arr", Value(Array{Value(1), Value(), Value(Bytes{1, 2}), Value("s")})},
        {"inner", Value(inner)},
        {"nil", Value()},
        {"obj", Value(Object(std::make_shared<int>(1)))}};
  const std::string out = json(Value(m));
  EXPECT_EQ(out, R"({"arr":[1,"s"],"inner":{"b":true}})");
  EXPECT_EQ(json(Value(Map{})), "{}");
  EXPECT_EQ(json(Value(Array{})), "[]");
}

TEST(JsonWriterTest, NestedMembersAndBase64WithEscapedSlashes) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.memberString("active", "");
  w.beginArray("players");
  w.beginObject();
  w.memberString("k\xFF", "v");
  w.memberInteger("state", 1);
  // Three FF bytes give four sextets of 63, "////"; FB splits into 62 and 48, "+w", and padding
  // fills the group.
  const std::uint8_t art[] = {0xFF, 0xFF, 0xFF, 0xFB};  // "////+w=="
  w.memberBase64("artwork", art);
  w.endObject();
  w.beginObject();
  w.endObject();
  w.endArray();
  w.endObject();
  w.flush();
  EXPECT_EQ(out,
            "{\"active\":\"\",\"players\":[{\"k\xEF\xBF\xBD\":\"v\",\"state\":1,"
            "\"artwork\":\"\\/\\/\\/\\/+w==\"},{}]}");
  EXPECT_EQ(nlohmann::json::parse(out)["players"][0]["artwork"], "////+w==");
}

TEST(JsonWriterTest, TextsLongerThanTheStagingBufferArriveWhole) {
  // Escapes, multi-byte characters and bad bytes at every offset around the buffer's edges.
  std::string text;
  std::string expected = "\"";
  for (int i = 0; i < 3000; ++i) {
    // Five pieces turn 22 bytes into 26, so 600 rounds write 15600 bytes between the quotes, more
    // than seven times the 2048-byte stage.
    const std::pair<const char*, const char*> pieces[] = {
        {"abcdefghijklmnopq", "abcdefghijklmnopq"},
        {"/", "\\/"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\n", "\\n"},
        {"\xFF", "\xEF\xBF\xBD"}};
    const auto& [piece, written] = pieces[i % 5];
    text += piece;
    expected += written;
  }
  expected += "\"";
  EXPECT_EQ(stringJson(text), expected);

  // Sizes 0 to 3 cover the padding cases. 768 bytes encode to 1024 characters, which would fill
  // 2048 bytes if each were an escaped slash; 767 and 769 fall on either side.
  for (std::size_t size : {0u, 1u, 2u, 3u, 767u, 768u, 769u, 5000u, 150000u}) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = static_cast<std::uint32_t>(size);
    for (auto& byte : bytes)
      byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    // The bracket shows that the writer appends to existing text; it is cut off again before
    // parsing.
    std::string out = "[";
    {
      // No flush() here: the destructor at the end of the scope delivers the text.
      JsonWriter w(out);
      w.beginObject();
      w.memberBase64("a", bytes);
      w.endObject();
    }
    const auto parsed = nlohmann::json::parse(out.substr(1));
    EXPECT_EQ(parsed["a"], base64Encode(bytes)) << size;
    for (std::size_t at = out.find('/'); at != std::string::npos; at = out.find('/', at + 1)) {
      ASSERT_EQ(out[at - 1], '\\') << size;  // every slash escaped
    }
  }
}

}  // namespace
}  // namespace foundation
