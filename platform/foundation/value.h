// Property-list style values: what the bridge and the now-playing layer hand each other.
// A Value is immutable once built and cheap to copy (containers and bytes are shared).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace foundation {

// A point in time, as seconds since 1970-01-01 00:00 UTC.
struct Date {
  double sinceEpoch = 0;
  bool operator==(const Date&) const = default;
};

class Value;
using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
// An opaque platform object (a player path, a client): identity only, owned by reference count.
using Object = std::shared_ptr<const void>;

class Value {
 public:
  Value() = default;  // nil
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(std::uint32_t i) : v_(std::int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(Date d) : v_(d) {}
  Value(Bytes b) : v_(std::make_shared<const Bytes>(std::move(b))) {}
  Value(std::shared_ptr<const Bytes> b) : v_(std::move(b)) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}
  Value(Object o) : v_(std::move(o)) {}

  bool isNil() const { return std::holds_alternative<std::monostate>(v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const Date* date() const { return std::get_if<Date>(&v_); }
  // Integers and reals are both numbers; booleans are not.
  bool isNumber() const { return integer() || real(); }
  std::optional<double> number() const {
    if (auto* i = integer()) return static_cast<double>(*i);
    if (auto* d = real()) return *d;
    return std::nullopt;
  }
  const Bytes* bytes() const {
    auto* p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
    return p && *p ? p->get() : nullptr;
  }
  // The bytes as shared with every copy of this value: the same object for as long as the value
  // that made it is kept, so a holder can tell "the same bytes again" without comparing them.
  std::shared_ptr<const Bytes> sharedBytes() const {
    auto* p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
    return p ? *p : nullptr;
  }
  const Array* array() const {
    auto* p = std::get_if<std::shared_ptr<const Array>>(&v_);
    return p && *p ? p->get() : nullptr;
  }
  const Map* map() const {
    auto* p = std::get_if<std::shared_ptr<const Map>>(&v_);
    return p && *p ? p->get() : nullptr;
  }
  const Object* object() const { return std::get_if<Object>(&v_); }

  // The value under `key` when this is a map holding it; nil otherwise (a lookup on nil finds
  // nothing, as with a nil dictionary).
  const Value& operator[](std::string_view key) const;

 private:
  std::variant<std::monostate, std::string, std::int64_t, double, bool, Date,
               std::shared_ptr<const Bytes>, std::shared_ptr<const Array>,
               std::shared_ptr<const Map>, Object>
      v_;
};

inline const Value& Value::operator[](std::string_view key) const {
  static const Value nil;
  const Map* m = map();
  if (!m) return nil;
  auto it = m->find(key);
  return it == m->end() ? nil : it->second;
}

}  // namespace foundation
