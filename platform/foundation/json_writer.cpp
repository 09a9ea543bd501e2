// The JSON writer. Strings are copied sixteen bytes at a time up to the first byte that needs care;
// a 256-entry class table then says what to do with that byte (escape it, or check the multi-byte
// UTF-8 sequence it starts). Short strings are written straight into the stage, which always has
// room for the worst case (six bytes per byte). Base64 is encoded straight into the stage, "/"
// escaped on the way, by the one base64 encoder (base64.h).
#include "platform/foundation/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/base64.h"
#include "platform/foundation/utf8.h"

namespace foundation {
namespace {

enum : std::uint8_t { kCopy = 0, kEscape = 1, kMultiByte = 2 };

// Room the clean-run copy may write past what it copies.
constexpr std::size_t kCopySlack = 16;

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
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Shortest fixed-point text of `x` with at most six decimals, or null when it has none. The text
// m/10^k is taken only if dividing m by 10^k gives back exactly `x`: both are exact doubles, so the
// correctly rounded quotient is what a reader of the text gets. Six digits cover what the bridge
// writes (seconds to the microsecond); anything else goes to std::to_chars.
char* putShortDecimal(char* d, double x) {
  constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  for (int k = 0; k <= 6; ++k) {
    const double scaled = x * kPowers[k];
    if (!(scaled > -9.0e15 && scaled < 9.0e15)) return nullptr;
    auto m = static_cast<std::int64_t>(scaled);
    if (static_cast<double>(m) != scaled || static_cast<double>(m) / kPowers[k] != x) continue;
    // The product can round onto a whole number only at a larger k (x * 1e3 missing, x * 1e4
    // hitting): drop the trailing zeros that leaves; m/10^k stays the same number.
    while (k > 0 && m % 10 == 0) m /= 10, --k;
    if (m == 0 && std::signbit(x)) return nullptr;  // "-0" is to_chars' job
    if (m < 0) *d++ = '-';
    char digits[24];
    const char* begin = digits;
    const char* end = std::to_chars(digits, digits + sizeof digits, m < 0 ? -m : m).ptr;
    const auto count = static_cast<int>(end - digits);
    if (k == 0) return std::copy(begin, end, d);
    if (count <= k) {
      *d++ = '0';
      *d++ = '.';
      d = std::fill_n(d, k - count, '0');
      return std::copy(begin, end, d);
    }
    d = std::copy(begin, end - k, d);
    *d++ = '.';
    return std::copy(end - k, end, d);
  }
  return nullptr;
}

// Writes the bytes from `p` up to the first byte that needs care (or `end`) at `*d`; advances
// both. It may write up to 15 bytes past what it copies: the caller leaves that much room.
void copyClean(const unsigned char*& p, const unsigned char* end, char*& d) {
#if defined(__SSE2__)
  // Signed bytes: everything from 0x80 up is negative, so one "less than 0x20" finds both the
  // control characters and the start of every multi-byte sequence. The zero bytes that pad the
  // last piece count as control characters, so the copy never runs past `end`.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8('/');
  while (p != end) {
    __m128i x;
    if (end - p >= 16) {
      x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      alignas(16) unsigned char last[16] = {};
      std::memcpy(last, p, static_cast<std::size_t>(end - p));
      x = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
    const __m128i care =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, slash)));
    if (const int mask = _mm_movemask_epi8(care)) {
      const int clean = __builtin_ctz(static_cast<unsigned>(mask));
      p += clean;
      d += clean;
      return;
    }
    p += 16;
    d += 16;
  }
#else
  while (p != end && kClasses[*p] == kCopy) *d++ = static_cast<char>(*p++);
#endif
}

}  // namespace

void JsonWriter::flush() {
  out_.append(stage_, used_);
  used_ = 0;
}

void JsonWriter::write(const char* bytes, std::size_t n) {
  if (n <= kStage - used_) {
    std::memcpy(stage_ + used_, bytes, n);
    used_ += n;
    return;
  }
  flush();
  out_.append(bytes, n);
}

bool JsonWriter::canWrite(const Value& value) {
  if (const double* d = value.real()) return std::isfinite(*d);
  return value.string() || value.integer() || value.boolean() || value.map() || value.array();
}

void JsonWriter::openContainer(char bracket) {
  separate();
  put(bracket);
  first_ = true;
}

void JsonWriter::closeContainer(char bracket) {
  put(bracket);
  first_ = false;
}

void JsonWriter::key(std::string_view key) {
  separate();
  string(key);
  put(':');
}

void JsonWriter::beginObject(std::string_view name) {
  key(name);
  put('{');
  first_ = true;
}

void JsonWriter::beginArray(std::string_view name) {
  key(name);
  put('[');
  first_ = true;
}

void JsonWriter::string(std::string_view text) {
  // A string written out in full takes at most six bytes per byte ("\u001f"), plus the quotes;
  // longer strings go in slices small enough for the stage.
  constexpr std::size_t kSlice = (kStage - 2 - kCopySlack) / 6;
  if (text.size() <= kSlice) {
    char* d = space(6 * text.size() + 2 + kCopySlack);
    *d++ = '"';
    d = putEscaped(d, text);
    *d++ = '"';
    commit(d);
    return;
  }
  put('"');
  while (!text.empty()) {
    std::size_t cut = std::min(kSlice, text.size());
    // Never cut inside a UTF-8 sequence: back up over continuation bytes (at most three).
    for (int back = 0; back < 3 && cut < text.size() && (text[cut] & 0xC0) == 0x80; ++back) --cut;
    commit(putEscaped(space(6 * cut + kCopySlack), text.substr(0, cut)));
    text.remove_prefix(cut);
  }
  put('"');
}

char* JsonWriter::putEscaped(char* d, std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = p + text.size();
  for (;;) {
    copyClean(p, end, d);
    if (p == end) return d;
    const unsigned char c = *p;
    if (kClasses[c] == kEscape) {
      *d++ = '\\';
      if (const char e = kShortEscapes[c]) {
        *d++ = e;
      } else {
        d = std::copy_n("u00", 3, d);
        *d++ = kHex[c >> 4];
        *d++ = kHex[c & 15];
      }
      ++p;
      continue;
    }
    const Utf8Step step = utf8Step(p, end);
    d = step.valid ? std::copy_n(p, step.length, d) : std::copy_n(kReplacement, 3, d);
    p += step.length;
  }
}

void JsonWriter::number(double number) {
  char* d = space(32);
  char* end = putShortDecimal(d, number);
  commit(end ? end : std::to_chars(d, d + 32, number).ptr);
}

void JsonWriter::integer(std::int64_t number) {
  char* d = space(24);
  commit(std::to_chars(d, d + 24, number).ptr);
}

void JsonWriter::base64(std::span<const std::uint8_t> bytes) {
  put('"');
  while (!bytes.empty()) {
    // Pieces of whole groups that fit the stage's free room even when every character is an
    // escaped "/" (the text of the pieces reads as one); never small ones, each of which would
    // end on the encoder's slow path.
    if (kStage - used_ < kStage / 2) flush();
    const std::size_t fit = (kStage - used_) / 8 * 3;
    const std::span<const std::uint8_t> piece = bytes.first(std::min(fit, bytes.size()));
    commit(putBase64(stage_ + used_, piece, Slashes::kJsonEscaped));
    bytes = bytes.subspan(piece.size());
  }
  put('"');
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
  base64(bytes);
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
    *b ? write("true", 4) : write("false", 5);
  } else if (const Map* m = value.map()) {
    put('{');
    first_ = true;
    for (const auto& [name, member] : *m) memberValue(name, member);
    closeContainer('}');
  } else if (const Array* a = value.array()) {
    put('[');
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
