// libdbus values to foundation values. No state but the oversized mark readValue shares.
#include "platform/mediaremote/whole_value.h"

#include <cstdint>
#include <utility>

#include "platform/foundation/utf8.h"
#include "platform/mediaremote/dbus_value.h"

namespace mediaremote {
namespace {

using foundation::Value;

// Masking out the lowest bit and the plane lets one test cover the last two code points of every
// plane: 0x10FFFF & 0xFFFE is 0xFFFE, while U+FFFD gives 0xFFFC and passes.
bool isNoncharacter(std::uint32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Walks one message by recursion: value() picks the handler, and container() and entry() come back
// to it for what they hold. An empty result tells the holder to leave the value out. keys_ holds
// the dictionary keys open at the moment; refusedAt_ gathers copies of it.
class Reader {
 public:
  std::optional<Value> value(DBusMessageIter& it) {
    switch (int type = dbus_message_iter_get_arg_type(&it)) {
      case DBUS_TYPE_VARIANT:
      case DBUS_TYPE_STRUCT:
      case DBUS_TYPE_ARRAY:
        return container(it, type);
      case DBUS_TYPE_STRING:
      case DBUS_TYPE_OBJECT_PATH:
      case DBUS_TYPE_SIGNATURE:
        return text(it);
      default:
        return basic(it, type);
    }
  }

  std::vector<std::vector<std::string>> refusedAt() && { return std::move(refusedAt_); }

 private:
  std::optional<Value> text(DBusMessageIter& it) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&it, static_cast<void*>(&s));
    std::string_view view(s ? s : "");
    // The whole string is checked before it is cut, so a refused character past the bound still
    // refuses it. The path is copied because entry() pops its key later; it is empty for a string
    // outside any dictionary.
    if (!isBusText(view)) {
      refusedAt_.push_back(keys_);
      return std::nullopt;
    }
    if (view.size() > kMaxTextBytes) noteOversized();
    return Value(std::string(view.substr(0, foundation::utf8Prefix(view, kMaxTextBytes))));
  }

  static std::optional<Value> basic(DBusMessageIter& it, int type) {
    DBusBasicValue v{};
    switch (type) {
      case DBUS_TYPE_BYTE:
        dbus_message_iter_get_basic(&it, &v);
        return Value(std::int64_t{v.byt});
      case DBUS_TYPE_BOOLEAN:
        dbus_message_iter_get_basic(&it, &v);
        return Value(v.bool_val != 0);
      case DBUS_TYPE_INT16:
        dbus_message_iter_get_basic(&it, &v);
        return Value(std::int64_t{v.i16});
      case DBUS_TYPE_UINT16:
        dbus_message_iter_get_basic(&it, &v);
        return Value(std::int64_t{v.u16});
      case DBUS_TYPE_INT32:
        dbus_message_iter_get_basic(&it, &v);
        return Value(std::int64_t{v.i32});
      case DBUS_TYPE_UINT32:
        dbus_message_iter_get_basic(&it, &v);
        return Value(std::int64_t{v.u32});
      case DBUS_TYPE_INT64:
        dbus_message_iter_get_basic(&it, &v);
        return Value(std::int64_t{v.i64});
      case DBUS_TYPE_UINT64:
        dbus_message_iter_get_basic(&it, &v);
        // The upper half of the unsigned range does not fit an int64, so the value becomes a
        // double, which may round it above 2^53.
        return Value(static_cast<double>(v.u64));
      case DBUS_TYPE_DOUBLE:
        dbus_message_iter_get_basic(&it, &v);
        return Value(v.dbl);
      default:
        // A file descriptor would be duplicated by reading it; nothing here uses one.
        return std::nullopt;
    }
  }

  std::optional<Value> container(DBusMessageIter& it, int type) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&it, &inner);
    if (type == DBUS_TYPE_VARIANT) return value(inner);
    // Asked of the array and not of its elements, so that an empty dictionary still gives an empty
    // map.
    const bool dictionary =
        type == DBUS_TYPE_ARRAY && dbus_message_iter_get_element_type(&it) == DBUS_TYPE_DICT_ENTRY;
    foundation::Map map;
    foundation::Array array;
    std::size_t count = 0;
    for (; dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID;
         dbus_message_iter_next(&inner)) {
      // Refused elements count too. The mark is set on meeting one element past the bound, so
      // exactly kMaxElements of them do not set it.
      if (count++ >= kMaxElements) {
        noteOversized();
        break;
      }
      if (dictionary) {
        entry(inner, map);
      } else if (auto element = value(inner)) {
        array.push_back(std::move(*element));
      }
    }
    return dictionary ? Value(std::move(map)) : Value(std::move(array));
  }

  void entry(DBusMessageIter& it, foundation::Map& map) {
    DBusMessageIter pair;
    dbus_message_iter_recurse(&it, &pair);
    auto key = value(pair);
    // A refused key drops its whole entry and is noted under the enclosing keys.
    if (!key || !dbus_message_iter_next(&pair)) return;
    // Pushed before the value is read, so that a string refused inside it records this key. Nested
    // entries pop their own, so back() is this key again afterwards. Of duplicate keys the last
    // readable one wins.
    keys_.push_back(dictionaryKeyText(*key));
    if (auto item = value(pair)) map.insert_or_assign(keys_.back(), std::move(*item));
    keys_.pop_back();
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<std::string>> refusedAt_;
};

}  // namespace

bool isBusText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p == 0) return false;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    foundation::Utf8Step step = foundation::utf8Step(p, end);
    if (!step.valid) return false;
    // The mask keeps the lead byte's payload, 0x0F for three bytes: EF BF BE gives 0xF, then
    // 0x3FF, then 0xFFFE, which is refused.
    std::uint32_t c = *p & (0x7F >> step.length);
    for (std::size_t i = 1; i < step.length; ++i) c = (c << 6) | (p[i] & 0x3F);
    if (isNoncharacter(c)) return false;
    p += step.length;
  }
  return true;
}

WholeRead readWholeValue(DBusMessage* message) {
  DBusMessageIter it;
  if (!message || !dbus_message_iter_init(message, &it)) return {};
  Reader reader;
  // The read comes first because it fills the list moved out next. A refused top-level string
  // gives no value but one empty path.
  WholeRead read{reader.value(it), {}};
  read.refusedAt = std::move(reader).refusedAt();
  return read;
}

}  // namespace mediaremote
