// A compact JSON writer (no whitespace between tokens) that appends to a string. Whatever it is
// given, what it writes is valid JSON in valid UTF-8:
// - ill-formed UTF-8 in a string or key: each maximal ill-formed subpart becomes U+FFFD;
// - control characters become escapes ("\n", "\u001f", ...); "/" is written as "\/";
// - numbers JSON cannot carry (NaN, infinities) and values it has no form for (nil, dates, bytes,
//   platform objects) are left out together with their key (or array slot).
// Integers are written as their digits, doubles in their shortest form that reads back exactly.
//
// Output is staged in a small buffer inside the writer and reaches the string in large pieces;
// the string holds the whole text once flush() has run or the writer is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace foundation {

class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit JsonWriter(std::string& out) : out_(out) {}
  ~JsonWriter() { flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Moves everything written so far into the string.
  void flush();

  // Top-level or array-element containers.
  void beginObject() { openContainer('{'); }
  void beginArray() { openContainer('['); }
  // Containers as object members.
  void beginObject(std::string_view key);
  void beginArray(std::string_view key);
  void endObject() { closeContainer('}'); }
  void endArray() { closeContainer(']'); }

  // Object members. A member whose value JSON cannot carry is left out, key and all.
  void memberString(std::string_view key, std::string_view text);
  void memberInteger(std::string_view key, std::int64_t number);
  void memberNumber(std::string_view key, double number);
  void memberValue(std::string_view key, const Value& value);
  // The bytes as a base64 string (with "/" escaped like every other string).
  void memberBase64(std::string_view key, std::span<const std::uint8_t> bytes);

  // Array elements; an element JSON cannot carry is left out.
  void elementValue(const Value& value);

  // Whether `value` has a JSON form (containers always do; their unwritable members drop out).
  static bool canWrite(const Value& value);

 private:
  static constexpr std::size_t kStage = 2048;

  // At least `n` (at most kStage) free bytes at the end of the stage.
  char* space(std::size_t n) {
    if (kStage - used_ < n) flush();
    return stage_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - stage_); }
  void put(char c) { *space(1) = c, ++used_; }
  void write(const char* bytes, std::size_t n);

  void separate() {
    if (!first_) put(',');
    first_ = false;
  }
  void openContainer(char bracket);
  void closeContainer(char bracket);
  void key(std::string_view key);
  void string(std::string_view text);
  // Writes `text` escaped and repaired at `d`, which must have room for 6 bytes per byte.
  static char* putEscaped(char* d, std::string_view text);
  void number(double number);
  void integer(std::int64_t number);
  void base64(std::span<const std::uint8_t> bytes);
  void value(const Value& value);

  std::string& out_;
  bool first_ = true;  // nothing written yet in the innermost open container
  std::size_t used_ = 0;
  char stage_[kStage];
};

// The compact JSON text of `value`, appended to `out`; false (and nothing appended) when the
// value itself has no JSON form.
bool appendJson(std::string& out, const Value& value);

}  // namespace foundation
