// The settings file on disk: JSON parsing and the atomic replace. JSON errors are values here:
// nothing thrown by the parser or the writer leaves this file.
#include "platform/iokit/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/unique_fd.h"

namespace iokit {
namespace {

using nlohmann::json;

// Deeper nesting than any settings file needs; checked before anything walks the tree
// recursively, so a hostile file cannot exhaust the stack.
constexpr int kMaxDepth = 32;

using platform::UniqueFd;

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct JsonResult {
  std::optional<json> object;
  std::string error;
};

bool withinDepth(const json& j, int depth) {
  if (depth > kMaxDepth) return false;
  if (!j.is_structured()) return true;
  for (const auto& element : j) {
    if (!withinDepth(element, depth + 1)) return false;
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

JsonResult readObject(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {json::object(), {}};
    return {std::nullopt, errnoText(path)};
  }
  std::string text;
  if (!readAll(fd.get(), text)) return {std::nullopt, errnoText(path)};
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return {std::nullopt, path + ": not valid JSON"};
  if (!parsed.is_object()) return {std::nullopt, path + ": not a JSON object"};
  if (!withinDepth(parsed, 0)) return {std::nullopt, path + ": nested too deeply"};
  return {std::move(parsed), {}};
}

foundation::Value toValue(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return j.get<bool>();
    case json::value_t::number_integer:
      return j.get<std::int64_t>();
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
  if (auto* d = value.real(); d && std::isfinite(*d)) return json(*d);
  if (auto* s = value.string()) return json(*s);
  return std::nullopt;
}

std::string directoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `content` to a new file beside `path`, makes it durable, renames it over `path` and
// makes the rename durable: readers see the old file or the new one, never a mixture.
WriteResult replaceAtomically(const std::string& path, std::string_view content) {
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return {false, errnoText(temp)};
  const bool written = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), content) &&
                       ::fsync(fd.get()) == 0 && fd.close();
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = errnoText(path);
    ::unlink(temp.c_str());
    return {false, error};
  }
  UniqueFd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return {false, errnoText(directoryOf(path))};
  return {true, {}};
}

}  // namespace

ReadResult readSettings(const std::string& path) {
  try {
    JsonResult read = readObject(path);
    if (!read.object) return {std::nullopt, read.error};
    return {*toValue(*read.object).map(), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, path + ": " + e.what()};
  }
}

WriteResult writeSetting(std::string_view key, const foundation::Value& value,
                         const std::string& path) {
  try {
    std::optional<json> entry = toJson(value);
    if (!entry) return {false, "unsupported value for " + std::string(key)};
    JsonResult read = readObject(path);
    if (!read.object) return {false, read.error + " (left unchanged)"};
    (*read.object)[std::string(key)] = std::move(*entry);
    return replaceAtomically(path, read.object->dump(2) + "\n");
  } catch (const std::exception& e) {
    return {false, path + ": " + e.what()};
  }
}

}  // namespace iokit
