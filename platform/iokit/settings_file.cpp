// The settings file on disk: JSON parsing and the atomic replace. JSON errors are values here:
// nothing thrown by the parser or the writer leaves this file.
#include "platform/iokit/settings_file.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace iokit {
namespace {

using nlohmann::json;

// Deeper nesting than any settings file needs; checked before anything walks the tree
// recursively, so a hostile file cannot exhaust the stack.
constexpr int kMaxDepth = 32;

// Holds one outcome at a time: `object` set and `error` empty, or `object` empty and `error`
// saying why. Callers test `object`.
struct JsonResult {
  std::optional<json> object;
  std::string error;
};

// The root counts as depth 0. A value at depth 32 passes and one at depth 33 fails, even a plain
// number, so this recursion is itself bounded on deeply nested input.
bool withinDepth(const json& j, int depth) {
  if (depth > kMaxDepth) return false;
  if (!j.is_structured()) return true;
  for (const auto& element : j) {
    if (!withinDepth(element, depth + 1)) return false;
  }
  return true;
}

// An absent file yields an empty object rather than an error, which lets the first write create
// it. Every other failure leaves `object` empty, and writeSetting relies on that to keep a damaged
// file from being replaced.
JsonResult readObject(const std::string& path) {
  int error = 0;
  const std::optional<std::string> text = posix::readRegularFile(path, error);
  if (!text) {
    if (error == ENOENT) return {json::object(), {}};
    // The cause arrives in `error`, but errnoText is given only the path, so errno has to carry
    // it.
    errno = error;
    return {std::nullopt, posix::errnoText(path)};
  }
  // With exceptions off, a syntax error yields a discarded value, which has to be ruled out first.
  // An empty file ends here too.
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return {std::nullopt, path + ": not valid JSON"};
  if (!parsed.is_object()) return {std::nullopt, path + ": not a JSON object"};
  if (!withinDepth(parsed, 0)) return {std::nullopt, path + ": nested too deeply"};
  return {std::move(parsed), {}};
}

// Recurses into arrays and objects; readObject has already limited the depth.
foundation::Value toValue(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return j.get<bool>();
    case json::value_t::number_integer:
      return j.get<std::int64_t>();
    // The parser gives non-negative integers this type, so a plain 10 comes through here.
    // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a double
    // and may lose low digits.
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case json::value_t::number_float:
      return j.get<double>();
    case json::value_t::string:
      return j.get<std::string>();
    case json::value_t::array: {
      foundation::Array array;
      for (const auto& element : j) array.push_back(toValue(element));
      return array;
    }
    case json::value_t::object: {
      foundation::Map map;
      for (const auto& [key, element] : j.items()) map.emplace(key, toValue(element));
      return map;
    }
    default:  // null, binary, discarded
      return {};
  }
}

std::optional<json> toJson(const foundation::Value& value) {
  if (auto* b = value.boolean()) return json(*b);
  if (auto* i = value.integer()) return json(*i);
  // JSON has no NaN or infinity, so such a double falls through to the unsupported result.
  if (auto* d = value.real(); d && std::isfinite(*d)) return json(*d);
  if (auto* s = value.string()) return json(*s);
  return std::nullopt;
}

}  // namespace

ReadResult readSettings(const std::string& path) {
  try {
    JsonResult read = readObject(path);
    if (!read.object) return {std::nullopt, read.error};
    // map() can be dereferenced unchecked because readObject lets only objects through.
    return {*toValue(*read.object).map(), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, path + ": " + e.what()};
  }
}

// Edits the parsed JSON tree instead of going through toValue, so an entry such as
// 18446744073709551615 is written back as an integer and not as a double. The new value is
// converted first: an unsupported one fails before the file is read.
WriteResult writeSetting(std::string_view key, const foundation::Value& value,
                         const std::string& path) {
  try {
    std::optional<json> entry = toJson(value);
    if (!entry) return {false, "unsupported value for " + std::string(key)};
    JsonResult read = readObject(path);
    if (!read.object) return {false, read.error + " (left unchanged)"};
    (*read.object)[std::string(key)] = std::move(*entry);
    // dump throws on a string that is not valid UTF-8. It runs before replaceAtomically is
    // entered, so the old file is then still in place.
    return posix::replaceAtomically(path, read.object->dump(2) + "\n", 0644);
  } catch (const std::exception& e) {
    return {false, path + ": " + e.what()};
  }
}

}  // namespace iokit
