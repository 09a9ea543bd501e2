// D-Bus to foundation values. No state.
#include "platform/mediaremote/dbus_value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/utf8.h"
#include "platform/mediaremote/artwork.h"

namespace mediaremote {
namespace {

using foundation::Value;

// Set when a string had to be cut; read and cleared on the connection's queue, like every read.
bool gOversized = false;

// The text of a string, cut to at most `limit` bytes at a character boundary (sd-bus has already
// checked that it is UTF-8), so that a player's oversized value is never copied whole.
std::string boundedText(std::string_view text, std::size_t limit) {
  if (text.size() > limit) gOversized = true;
  return std::string(text.substr(0, foundation::utf8Prefix(text, limit)));
}

std::optional<Value> readBasic(sd_bus_message* m, char type, std::size_t textLimit) {
  union {
    std::uint8_t y;
    int b;
    std::int16_t n;
    std::uint16_t q;
    std::int32_t i;
    std::uint32_t u;
    std::int64_t x;
    std::uint64_t t;
    double d;
    const char* s;
  } v{};
  if (sd_bus_message_read_basic(m, type, &v) < 0) return std::nullopt;
  switch (type) {
    case 'y':
      return Value(std::int64_t{v.y});
    case 'b':
      return Value(v.b != 0);
    case 'n':
      return Value(std::int64_t{v.n});
    case 'q':
      return Value(std::int64_t{v.q});
    case 'i':
    case 'h':
      return Value(std::int64_t{v.i});
    case 'u':
      return Value(std::int64_t{v.u});
    case 'x':
      return Value(v.x);
    case 't':
      return Value(static_cast<double>(v.t));
    case 'd':
      return Value(v.d);
    default:
      return Value(boundedText(v.s ? v.s : "", textLimit));  // s, o, g
  }
}

// Walks one message. sd-bus refuses some values outright (a string it does not take for UTF-8,
// which includes the noncharacters U+FFFE and U+FFFF) and cannot skip them either, so the message
// cannot be read past such a value: the reader then stops for good, and every container read so
// far keeps the elements it already has. One bad value therefore costs that value and what follows
// it in the same message, never what came before. The reader notes the dictionary keys that led
// to the refused value, so that its caller can tell which value was lost.
class Reader {
 public:
  explicit Reader(sd_bus_message* m) : m_(m) {}

  std::optional<Value> value() {
    char type = 0;
    const char* contents = nullptr;
    if (broken_) return std::nullopt;
    if (int r = sd_bus_message_peek_type(m_, &type, &contents); r <= 0) {
      if (r < 0) fail();  // nothing left to read is no fault
      return std::nullopt;
    }
    if (type == 'v' || type == 'a' || type == 'r') return container(type, contents);
    auto basic = readBasic(m_, type, textBound(keys_));
    if (!basic) fail();
    return basic;
  }

  bool broken() const { return broken_; }
  std::vector<std::string> refusedAt() && { return std::move(refusedAt_); }

 private:
  std::optional<Value> container(char type, const char* contents) {
    if (sd_bus_message_enter_container(m_, type, contents) <= 0) {
      fail();
      return std::nullopt;
    }
    std::optional<Value> result;
    if (type == 'v') {
      result = value();
    } else if (type == 'a' && contents && contents[0] == '{') {
      result = dictionary();
    } else {
      result = list();  // arrays and structs
    }
    if (!broken_ && sd_bus_message_exit_container(m_) < 0) fail();
    return result;
  }

  // Calls `add` for each element of the container just entered, up to kMaxElements of them; the
  // rest are skipped unread.
  template <typename Add>
  void elements(Add add) {
    for (std::size_t count = 0; !broken_; ++count) {
      int end = sd_bus_message_at_end(m_, 0);
      if (end != 0) {
        if (end < 0) fail();
        return;
      }
      if (count >= kMaxElements) {
        gOversized = true;
        if (sd_bus_message_skip(m_, nullptr) < 0) fail();
        continue;
      }
      add();
    }
  }

  Value dictionary() {
    foundation::Map map;
    elements([&] {
      char type = 0;
      const char* contents = nullptr;
      if (sd_bus_message_peek_type(m_, &type, &contents) <= 0 ||
          sd_bus_message_enter_container(m_, 'e', contents) <= 0) {
        fail();
        return;
      }
      auto key = value();
      if (!key) return;
      keys_.push_back(dictionaryKeyText(*key));
      auto item = value();
      if (item) map.insert_or_assign(std::move(keys_.back()), std::move(*item));
      keys_.pop_back();
      if (!broken_ && sd_bus_message_exit_container(m_) < 0) fail();
    });
    return Value(std::move(map));
  }

  Value list() {
    foundation::Array array;
    elements([&] {
      if (auto element = value()) array.push_back(std::move(*element));
    });
    return Value(std::move(array));
  }

  // The first failure ends the reading for good; it is where the keys are noted.
  void fail() {
    if (std::exchange(broken_, true)) return;
    refusedAt_ = keys_;
  }

  sd_bus_message* m_;
  bool broken_ = false;
  std::vector<std::string> keys_;  // the dictionary keys of the values being read, outermost first
  std::vector<std::string> refusedAt_;
};

}  // namespace

void noteOversized() {
  gOversized = true;
}

std::string dictionaryKeyText(const Value& key) {
  if (auto* s = key.string()) return *s;
  if (auto* i = key.integer()) return std::to_string(*i);
  if (auto* d = key.real()) return std::to_string(*d);
  if (auto* b = key.boolean()) return *b ? "true" : "false";
  return {};
}

std::size_t textBound(const std::vector<std::string>& keys) {
  return !keys.empty() && keys.back() == "mpris:artUrl" ? kMaxArtUrlBytes : kMaxBusStringBytes;
}

bool takeOversizedMark() {
  return std::exchange(gOversized, false);
}

std::optional<Value> readValue(sd_bus_message* message) {
  return Reader(message).value();
}

Value readValueOrNull(sd_bus_message* message) {
  if (message == nullptr) return {};
  return readValue(message).value_or(Value());
}

CheckedRead readValueChecked(sd_bus_message* message) {
  Reader reader(message);
  CheckedRead read{reader.value(), reader.broken(), {}};
  read.refusedAt = std::move(reader).refusedAt();
  return read;
}

}  // namespace mediaremote
