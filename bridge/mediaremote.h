// The now-playing functions the bridge relies on, found by name at run time. `Functions` holds the
// ten slots the bridge calls while running; a slot left empty is a function the library lacks.
// `Library` adds the registration function and the three artwork-request functions, which only
// start-up uses. Tests fill a `Functions` with fakes. Owned by the main thread.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>

#include "platform/mediaremote/mediaremote.h"

namespace bridge {

template <class Fn>
using Slot = std::function<std::remove_pointer_t<Fn>>;

struct Functions {
  Slot<mediaremote::GetClientFn> getClient;
  Slot<mediaremote::GetClientsFn> getClients;
  Slot<mediaremote::ClientBundleFn> clientBundle;
  Slot<mediaremote::ClientParentFn> clientParent;
  Slot<mediaremote::LocalOriginFn> localOrigin;
  Slot<mediaremote::PathCreateFn> pathCreate;
  Slot<mediaremote::ResolvePathFn> resolvePath;
  Slot<mediaremote::InfoForPlayerFn> infoForPlayer;
  Slot<mediaremote::StateForPlayerFn> stateForPlayer;
  Slot<mediaremote::SendToPlayerFn> sendToPlayer;
};

struct Library {
  Functions slots;
  mediaremote::RegisterFn registerForNotifications = nullptr;
  mediaremote::RequestCreateFn requestCreate = nullptr;
  mediaremote::RequestSetIncludeArtworkFn requestSetIncludeArtwork = nullptr;
  mediaremote::RequestSetIncludeInfoFn requestSetIncludeInfo = nullptr;
};

// Finds a symbol by name; null when there is none.
using SymbolLookup = std::function<void*(const char* name)>;

// Looks up all fourteen functions, in the order the now-playing library documents them, with
// `lookup`; nothing when a required one is missing (the registration function, getClient,
// getClients, clientBundle, localOrigin, pathCreate, resolvePath, infoForPlayer, stateForPlayer).
std::optional<Library> resolveFunctions(const SymbolLookup& lookup);

// Loads the library at `path` with immediate binding and resolves its functions; nothing when it
// cannot be loaded or lacks a required function. The library stays loaded for the process's life.
std::optional<Library> loadMediaRemote(const char* path);

// The artwork request every information query carries: created with (0, 1), asking for the
// information and for artwork of 600 by 600; null unless all three request functions exist.
mediaremote::Object makeArtworkRequest(const Library& library);

}  // namespace bridge
