// The opaque objects the now-playing functions hand out: clients, the local origin, player paths
// (unresolved and resolved) and playback-queue requests. Each is an immutable snapshot behind a
// foundation::Object, tagged with its kind so that an object of the wrong kind is refused rather
// than misread. Snapshots may be read on any thread; only a request's flags change, and those are
// atomic.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>

#include "platform/foundation/value.h"

namespace mediaremote {

enum class Kind : unsigned { kClient = 0x4d52434c, kOrigin, kPlayerPath, kResolvedPath, kRequest };

// A now-playing client: one MPRIS player as the registry saw it when the client was made.
struct Client {
  static constexpr Kind kKind = Kind::kClient;
  Kind kind = kKind;
  std::string busName;  // org.mpris.MediaPlayer2.NAME
  std::string bundle;   // NAME without its instance suffix
  std::string parent;   // DesktopEntry; empty when the player has none
};

struct Origin {
  static constexpr Kind kKind = Kind::kOrigin;
  Kind kind = kKind;
};

// A player path before resolution: which player, by its well-known bus name.
struct PlayerPath {
  static constexpr Kind kKind = Kind::kPlayerPath;
  Kind kind = kKind;
  std::string busName;
};

// A resolved player path: the connection that owned the name at resolution time. Queries and
// commands go to that connection, so a player that quit and came back needs a new resolution.
struct ResolvedPath {
  static constexpr Kind kKind = Kind::kResolvedPath;
  Kind kind = kKind;
  std::string busName;
  std::string uniqueName;
};

struct Request {
  static constexpr Kind kKind = Kind::kRequest;
  Kind kind = kKind;
  mutable std::atomic<bool> includeInfo{false};
  mutable std::atomic<bool> includeArtwork{false};
};

// The tag is the first member of a standard-layout struct, so it sits at the object's address.
template <typename T>
const T* objectAs(const foundation::Object& object) {
  static_assert(std::is_standard_layout_v<T>);
  if (!object) return nullptr;
  const auto* kind = static_cast<const Kind*>(object.get());
  return *kind == T::kKind ? static_cast<const T*>(object.get()) : nullptr;
}

}  // namespace mediaremote
