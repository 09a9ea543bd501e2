// D-Bus to foundation values. No state.
#include "platform/mediaremote/dbus_value.h"

#include <cstdint>
#include <string>

namespace mediaremote {
namespace {

using foundation::Value;

std::optional<Value> readBasic(sd_bus_message* m, char type) {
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
      return Value(std::string(v.s ? v.s : ""));  // s, o, g
  }
}

std::string keyText(const Value& key) {
  if (auto* s = key.string()) return *s;
  if (auto* i = key.integer()) return std::to_string(*i);
  if (auto* d = key.real()) return std::to_string(*d);
  if (auto* b = key.boolean()) return *b ? "true" : "false";
  return {};
}

// Reads the elements of the container just entered, up to its end.
template <typename Add>
bool readElements(sd_bus_message* m, Add add) {
  for (;;) {
    int end = sd_bus_message_at_end(m, 0);
    if (end < 0) return false;
    if (end > 0) return sd_bus_message_exit_container(m) >= 0;
    if (!add()) return false;
  }
}

std::optional<Value> readDictionary(sd_bus_message* m, const char* entryContents) {
  foundation::Map map;
  bool ok = readElements(m, [&] {
    if (sd_bus_message_enter_container(m, 'e', entryContents) <= 0) return false;
    auto key = readValue(m);
    auto value = key ? readValue(m) : std::nullopt;
    if (!value || sd_bus_message_exit_container(m) < 0) return false;
    map.insert_or_assign(keyText(*key), std::move(*value));
    return true;
  });
  if (!ok) return std::nullopt;
  return Value(std::move(map));
}

std::optional<Value> readList(sd_bus_message* m) {
  foundation::Array array;
  bool ok = readElements(m, [&] {
    auto element = readValue(m);
    if (element) array.push_back(std::move(*element));
    return element.has_value();
  });
  if (!ok) return std::nullopt;
  return Value(std::move(array));
}

std::optional<Value> readContainer(sd_bus_message* m, char type, const char* contents) {
  if (sd_bus_message_enter_container(m, type, contents) <= 0) return std::nullopt;
  if (type == 'v') {
    auto inner = readValue(m);
    if (!inner || sd_bus_message_exit_container(m) < 0) return std::nullopt;
    return inner;
  }
  if (type == 'a' && contents && contents[0] == '{') {
    // Entry contents are the dictionary's signature without its braces.
    std::string entry(contents + 1);
    entry.pop_back();
    return readDictionary(m, entry.c_str());
  }
  return readList(m);  // arrays and structs
}

}  // namespace

std::optional<Value> readValue(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return std::nullopt;
  if (type == 'v' || type == 'a' || type == 'r') return readContainer(message, type, contents);
  return readBasic(message, type);
}

}  // namespace mediaremote
