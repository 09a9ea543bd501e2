// Frame encoding and decoding: round trips, and the malformed frames that must be refused.
#include "platform/xpc/wire.h"

#include <gtest/gtest.h>

namespace xpc {
namespace {

// Takes ints so that the tables below can mix plain numbers and characters without a cast for each
// byte.
Frame bytes(std::initializer_list<int> list) {
  Frame frame;
  for (int b : list) frame.push_back(static_cast<std::uint8_t>(b));
  return frame;
}

TEST(Wire, CallRoundTrips) {
  // One value of each type, so both tags and the order of the values are covered.
  const auto frame = encodeCall(7, 2, {true, std::string("text")});
  ASSERT_TRUE(frame);
  const auto message = decodeFrame(*frame);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, Kind::kCall);
  EXPECT_EQ(message->serial, 7u);
  EXPECT_EQ(message->op, 2);
  EXPECT_EQ(message->values, (Values{true, std::string("text")}));
  EXPECT_EQ(signatureOf(message->values), "bs");
}

TEST(Wire, ReplyAndErrorRoundTrip) {
  const auto reply = decodeFrame(*encodeReply(9, {false}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, Kind::kReply);
  EXPECT_EQ(reply->values, (Values{false}));
  const auto error = decodeFrame(encodeError(9, ErrorCode::kNoReply));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Kind::kError);
  EXPECT_EQ(error->error, ErrorCode::kNoReply);
}

TEST(Wire, HelloRoundTripsAndIsExact) {
  Nonce nonce{};
  // Gives every nonce byte a different value, 0 to 105, so that a swapped or repeated byte would
  // show.
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 7);
  const Frame hello = encodeHello(nonce);
  EXPECT_EQ(hello.size(), kHelloFrameSize);
  const auto message = decodeFrame(hello);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, Kind::kHello);
  EXPECT_EQ(message->nonce, nonce);
  Frame withSerial = hello;
  // Index 8 is the last byte of the serial: the header takes 0 to 3, the kind 4 and the serial 5
  // to 8.
  withSerial[8] = 1;  // a hello carries serial 0
  EXPECT_FALSE(decodeFrame(withSerial));
  Frame cutShort(hello.begin(), hello.end() - 1);
  // The header is corrected to 20, so the refusal comes from the missing nonce byte and not from a
  // length that disagrees with the frame.
  cutShort[3] = static_cast<std::uint8_t>(cutShort.size() - kHeaderSize);
  EXPECT_FALSE(decodeFrame(cutShort));
}

// A round trip would still pass if encoder and decoder shared a mistake, such as swapped byte
// order; comparing with literal bytes pins the format itself.
TEST(Wire, ExactLayoutOfACall) {
  // setSleepDisabled(YES) as serial 1: length 9, kind 1, serial 1, op 0, bool true.
  EXPECT_EQ(*encodeCall(1, 0, {true}), bytes({0, 0, 0, 9, 1, 0, 0, 0, 1, 0, 0, 1, 1}));
}

TEST(Wire, RefusesMalformedFrames) {
  // The cases down to the payload longer than announced, and the garbage, fail on size or length.
  // The others announce their true length, so they get past that check and are refused while the
  // payload is decoded.
  const struct {
    const char* what;
    Frame frame;
  } cases[] = {
      {"empty", {}},
      {"header cut short", bytes({0, 0, 0})},
      {"zero length", bytes({0, 0, 0, 0})},
      {"length beyond the limit", bytes({0, 0, 0x10, 0x00, 1, 0, 0, 0, 1, 0, 0})},
      {"payload shorter than announced", bytes({0, 0, 0, 9, 1, 0, 0, 0, 1, 0, 0, 1})},
      {"payload longer than announced", bytes({0, 0, 0, 7, 1, 0, 0, 0, 1, 0, 0, 1, 1})},
      {"unknown kind", bytes({0, 0, 0, 7, 4, 0, 0, 0, 1, 0, 0})},
      {"serial cut short", bytes({0, 0, 0, 3, 1, 0, 0})},
      {"op cut short", bytes({0, 0, 0, 6, 1, 0, 0, 0, 1, 0})},
      {"unknown tag", bytes({0, 0, 0, 9, 1, 0, 0, 0, 1, 0, 0, 9, 1})},
      {"bool neither 0 nor 1", bytes({0, 0, 0, 9, 1, 0, 0, 0, 1, 0, 0, 1, 2})},
      {"bool without its byte", bytes({0, 0, 0, 8, 1, 0, 0, 0, 1, 0, 0, 1})},
      {"string longer than the frame",
       bytes({0, 0, 0, 12, 1, 0, 0, 0, 1, 0, 0, 2, 0, 5, 'a', 'b'})},
      {"error without code", bytes({0, 0, 0, 5, 3, 0, 0, 0, 1})},
      {"error with unknown code", bytes({0, 0, 0, 6, 3, 0, 0, 0, 1, 9})},
      {"error with trailing bytes", bytes({0, 0, 0, 7, 3, 0, 0, 0, 1, 1, 0})},
      {"garbage", bytes({0xff, 0xfe, 0x00, 0x41, 0x42})},
  };
  // The label is printed on failure, since one line checks the whole table.
  for (const auto& c : cases) EXPECT_FALSE(decodeFrame(c.frame)) << c.what;
}

TEST(Wire, BoundsValuesAndSize) {
  EXPECT_FALSE(encodeCall(1, 0, Values(kMaxValues + 1, true)));
  EXPECT_TRUE(encodeCall(1, 0, Values(kMaxValues, true)));
  // The string alone passes the per-string check, being exactly kMaxPayload long. With kind,
  // serial, tag and length the payload comes to 4100 bytes, which finish() refuses.
  EXPECT_FALSE(encodeReply(1, {std::string(kMaxPayload, 'x')}));
  // The largest string that fits: header 4, kind 1, serial 4, tag 1, length 2.
  const auto largest = encodeReply(1, {std::string(kMaxFrame - 12, 'x')});
  ASSERT_TRUE(largest);
  // 12 bytes of overhead and 4084 of text make exactly 4096, so one more character would be
  // refused.
  EXPECT_EQ(largest->size(), kMaxFrame);
  EXPECT_TRUE(decodeFrame(*largest));

  Frame tooMany = *encodeCall(1, 0, Values(kMaxValues, true));
  // The encoder will not write nine values, so the ninth, a bool that is true, is appended by
  // hand.
  tooMany.insert(tooMany.end(), {1, 1});
  // The payload grows from 23 to 25 bytes, which still fits in the lowest byte of the header.
  tooMany[3] = static_cast<std::uint8_t>(tooMany.size() - kHeaderSize);
  EXPECT_FALSE(decodeFrame(tooMany));
}

TEST(Wire, HeaderAnnouncesOnlyBoundedLengths) {
  EXPECT_FALSE(payloadLength(std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // 0x0ffc is 4092, the largest length accepted; the next line tries one more.
  EXPECT_EQ(payloadLength(std::array<std::uint8_t, 4>{0, 0, 0x0f, 0xfc}), kMaxPayload);
  EXPECT_FALSE(payloadLength(std::array<std::uint8_t, 4>{0, 0, 0x0f, 0xfd}));
  EXPECT_FALSE(payloadLength(std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff}));
}

// A frame that does not decode is taken away alone; a length out of bounds leaves no boundary to
// find, so everything received goes: either way a reader that carries on cannot meet it again.
TEST(Wire, TakingAMalformedFrameAlwaysTakesBytesAway) {
  const Frame good = *encodeCall(1, 0, {true});
  Frame inbox = {0, 0, 0, 1, 0x7f};  // a whole frame of an unknown kind
  inbox.insert(inbox.end(), good.begin(), good.end());
  TakenFrame taken = takeFrame(inbox);
  EXPECT_TRUE(taken.malformed);
  // Only the five bytes of the bad frame are gone, so the good one now starts at the front and the
  // next call can decode it.
  EXPECT_EQ(inbox, good);
  taken = takeFrame(inbox);
  ASSERT_TRUE(taken.message);
  EXPECT_EQ(taken.message->serial, 1u);
  EXPECT_TRUE(inbox.empty());

  inbox = {0, 0, 0x10, 0};  // more than kMaxPayload
  inbox.insert(inbox.end(), good.begin(), good.end());
  // The good frame behind the header is lost as well, although it was whole.
  EXPECT_TRUE(takeFrame(inbox).malformed);
  EXPECT_TRUE(inbox.empty());
}

}  // namespace
}  // namespace xpc
