// The JSON writer. Strings are copied in runs of bytes that need no care; a 256-entry class table
// says which bytes end a run (ASCII to escape, or the start of a multi-byte UTF-8 sequence that
// must be checked). Base64 text is encoded first and its "/" escaped in a second pass, because a
// "/" is one character in 64 and memchr skips the long runs between them.
#include "platform/foundation/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/foundation/base64.h"
#include "platform/foundation/utf8.h"

namespace foundation {
namespace {

enum : std::uint8_t { kCopy = 0, kEscape = 1, kMultiByte = 2 };

constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kEscape;
  classes['"'] = kEscape;
  classes['\\'] = kEscape;
  classes['/'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kMultiByte;
  return classes;
}

// The second character of the two-character escape of an ASCII byte; 0 means "\u00XX".
constexpr std::array<char, 128> makeShortEscapes() {
  std::array<char, 128> escapes{};
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  escapes['/'] = '/';
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  return escapes;
}

constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();
constexpr std::array<char, 128> kShortEscapes = makeShortEscapes();
constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void appendEscape(std::string& out, unsigned char c) {
  if (const char e = kShortEscapes[c]) {
    const char pair[2] = {'\\', e};
    out.append(pair, 2);
    return;
  }
  const char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
  out.append(unicode, 6);
}

void appendEscaped(std::string& out, std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = p + text.size();
  while (p != end) {
    auto* run = p;
    while (p != end && kClasses[*p] == kCopy) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (kClasses[*p] == kEscape) {
      appendEscape(out, *p++);
      continue;
    }
    const Utf8Step step = utf8Step(p, end);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(p), step.length);
    } else {
      out.append(kReplacement);
    }
    p += step.length;
  }
}

// Base64 text of `bytes` with every "/" written as "\/".
void appendEscapedBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  thread_local std::string plain;
  plain.clear();
  appendBase64(plain, bytes);
  const char* p = plain.data();
  const char* end = p + plain.size();
  while (const void* slash = std::memchr(p, '/', static_cast<std::size_t>(end - p))) {
    const char* s = static_cast<const char*>(slash);
    out.append(p, static_cast<std::size_t>(s - p));
    out.append("\\/", 2);
    p = s + 1;
  }
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

bool JsonWriter::canWrite(const Value& value) {
  if (const double* d = value.real()) return std::isfinite(*d);
  return value.string() || value.integer() || value.boolean() || value.map() || value.array();
}

void JsonWriter::separate() {
  if (!first_) out_.push_back(',');
  first_ = false;
}

void JsonWriter::openContainer(char bracket) {
  separate();
  out_.push_back(bracket);
  first_ = true;
}

void JsonWriter::closeContainer(char bracket) {
  out_.push_back(bracket);
  first_ = false;
}

void JsonWriter::key(std::string_view key) {
  separate();
  string(key);
  out_.push_back(':');
}

void JsonWriter::beginObject(std::string_view name) {
  key(name);
  out_.push_back('{');
  first_ = true;
}

void JsonWriter::beginArray(std::string_view name) {
  key(name);
  out_.push_back('[');
  first_ = true;
}

void JsonWriter::string(std::string_view text) {
  out_.push_back('"');
  appendEscaped(out_, text);
  out_.push_back('"');
}

void JsonWriter::number(double number) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void JsonWriter::integer(std::int64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void JsonWriter::memberString(std::string_view name, std::string_view text) {
  key(name);
  string(text);
}

void JsonWriter::memberInteger(std::string_view name, std::int64_t number) {
  key(name);
  integer(number);
}

void JsonWriter::memberNumber(std::string_view name, double number) {
  if (!std::isfinite(number)) return;
  key(name);
  this->number(number);
}

void JsonWriter::memberValue(std::string_view name, const Value& value) {
  if (!canWrite(value)) return;
  key(name);
  this->value(value);
}

void JsonWriter::memberBase64(std::string_view name, std::span<const std::uint8_t> bytes) {
  key(name);
  out_.push_back('"');
  appendEscapedBase64(out_, bytes);
  out_.push_back('"');
}

void JsonWriter::elementValue(const Value& value) {
  if (!canWrite(value)) return;
  separate();
  this->value(value);
}

void JsonWriter::value(const Value& value) {
  if (const std::string* s = value.string()) {
    string(*s);
  } else if (const std::int64_t* i = value.integer()) {
    integer(*i);
  } else if (const double* d = value.real()) {
    number(*d);
  } else if (const bool* b = value.boolean()) {
    out_.append(*b ? "true" : "false");
  } else if (const Map* m = value.map()) {
    out_.push_back('{');
    first_ = true;
    for (const auto& [name, member] : *m) memberValue(name, member);
    closeContainer('}');
  } else if (const Array* a = value.array()) {
    out_.push_back('[');
    first_ = true;
    for (const auto& element : *a) elementValue(element);
    closeContainer(']');
  }
}

bool appendJson(std::string& out, const Value& value) {
  if (!JsonWriter::canWrite(value)) return false;
  JsonWriter(out).elementValue(value);
  return true;
}

}  // namespace foundation
