/*
 * Checks that a refused string disappears from its container while its neighbours stay, that the
 * size bounds hold, and which byte sequences count as bus text. propertyMap() builds a message in
 * memory, with no bus involved, and readWholeValue() reads it back. Values are compared as text
 * through show(), the paths of refused strings directly. The bounds test also relies on the shared
 * oversized mark, which has to be cleared before the read.
 */
#include "platform/mediaremote/whole_value.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/mediaremote/dbus_value.h"

namespace mediaremote {
namespace {

using foundation::Value;

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Enough of a value's text to compare the strings, lists and maps these tests make.
std::string show(const Value& v) {
  if (const std::string* s = v.string()) return '"' + *s + '"';
  std::string out;
  if (const foundation::Array* a = v.array()) {
    for (const Value& e : *a) out += show(e) + ",";
    return "[" + out + "]";
  }
  if (const foundation::Map* m = v.map()) {
    for (const auto& [key, e] : *m) out += key + ":" + show(e) + ",";
    return "{" + out + "}";
  }
  // Other kinds all show as "?", so two different numbers would compare equal here.
  return v.isNil() ? "nil" : "?";
}

constexpr const char* kBad = "bad \xEF\xBF\xBE text";  // U+FFFE

// A message whose one argument is a{sv}: each entry a key and a string, or a list of strings.
struct Entry {
  const char* key;
  // Without `list` the first string alone is used, so there must be one. The pointers are
  // borrowed: their text has to live until propertyMap() returns.
  std::vector<const char*> strings;
  bool list = false;
};

// The signal is just a carrier and is not sent. Each container is closed before the one around it,
// as libdbus requires; a parent must not be appended to while its child is open.
Message propertyMap(const std::vector<Entry>& entries) {
  Message m(dbus_message_new_signal("/a", "org.example.A", "B"));
  DBusMessageIter it, dict, pair, variant, array;
  dbus_message_iter_init_append(m.get(), &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  for (const Entry& e : entries) {
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &pair);
    dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &e.key);
    dbus_message_iter_open_container(&pair, DBUS_TYPE_VARIANT, e.list ? "as" : "s", &variant);
    if (e.list) {
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
      // libdbus takes the address of the char pointer, not the pointer itself, and copies the text
      // into the message.
      for (const char* s : e.strings) dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &s);
      dbus_message_iter_close_container(&variant, &array);
    } else {
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &e.strings.front());
    }
    dbus_message_iter_close_container(&pair, &variant);
    dbus_message_iter_close_container(&dict, &pair);
  }
  dbus_message_iter_close_container(&it, &dict);
  return m;
}

TEST(WholeValue, ARefusedStringCostsOnlyItself) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    foundation::Map expected;
    // A refused list element is noted under its list's key, without its index: "genre" for the
    // second of three names.
    std::vector<std::vector<std::string>> refusedAt;
  } cases[] = {
      {"nothing refused",
       {{"album", {"A"}}, {"title", {"T"}}},
       {{"album", "A"}, {"title", "T"}},
       {}},
      {"a value before the title",
       {{"album", {kBad}}, {"title", {"T"}}},
       {{"title", "T"}},
       {{"album"}}},
      {"one name of a list",
       {{"genre", {"Rock", kBad, "Pop"}, true}, {"title", {"T"}}},
       {{"genre", foundation::Array{"Rock", "Pop"}}, {"title", "T"}},
       {{"genre"}}},
      {"two values",
       {{"album", {kBad}}, {"title", {kBad}}, {"url", {"u"}}},
       {{"url", "u"}},
       {{"album"}, {"title"}}},
  };
  for (const Case& c : cases) {
    Message m = propertyMap(c.entries);
    WholeRead read = readWholeValue(m.get());
    ASSERT_TRUE(read.value) << c.what;
    EXPECT_EQ(show(*read.value), show(Value(c.expected))) << c.what;
    EXPECT_EQ(read.refusedAt, c.refusedAt) << c.what;
  }
}

TEST(WholeValue, KeepsTheBoundsOfEveryRead) {
  // One byte per character, so the cut lands exactly on the bound.
  std::string huge(kMaxBusStringBytes + 10, 'x');
  std::vector<const char*> many(kMaxElements + 5, "n");
  Message m = propertyMap({{"title", {huge.c_str()}}, {"names", many, true}});
  // Clears a mark left by an earlier read, so that the last check speaks for this one.
  takeOversizedMark();
  WholeRead read = readWholeValue(m.get());
  ASSERT_TRUE(read.value);
  EXPECT_EQ((*read.value)["title"].string()->size(), kMaxBusStringBytes);
  EXPECT_EQ((*read.value)["names"].array()->size(), kMaxElements);
  EXPECT_TRUE(takeOversizedMark());
}

TEST(WholeValue, BusTextIsWellFormedUtf8WithoutNulOrNoncharacters) {
  struct Case {
    // A view, so that the NUL case can give its length of 3; made from the plain literal it would
    // end at the NUL and be taken as "a".
    std::string_view text;
    bool taken;
  } cases[] = {
      {"plain", true},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", true},
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xEF\xB7\x90", false},      // U+FDD0
      {"\xF4\x8F\xBF\xBE", false},  // U+10FFFE
      {"\xC3", false},              // cut short
      {"\xED\xA0\x80", false},      // a surrogate
      {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isBusText(c.text), c.taken) << c.text;
}

}  // namespace
}  // namespace mediaremote
