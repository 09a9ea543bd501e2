// Resolving the now-playing functions: one table names the fourteen symbols in lookup order, says
// which are required, and says where each found pointer is stored.
#include "bridge/mediaremote.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/posix/program_path.h"

namespace bridge {
namespace {

template <class T>
struct PointerOf;
template <class Signature>
struct PointerOf<std::function<Signature>> {
  using Pointer = Signature*;
};

template <auto Member>
void storeSlot(Library& library, void* symbol) {
  using SlotType = std::remove_reference_t<decltype(library.slots.*Member)>;
  // A null pointer leaves the slot empty.
  library.slots.*Member = reinterpret_cast<typename PointerOf<SlotType>::Pointer>(symbol);
}

template <auto Member>
void storeLocal(Library& library, void* symbol) {
  library.*Member = reinterpret_cast<std::remove_reference_t<decltype(library.*Member)>>(symbol);
}

struct Symbol {
  const char* name;
  bool required;
  void (*store)(Library&, void*);
};

constexpr std::array<Symbol, 14> kSymbols = {{
    {"MRMediaRemoteRegisterForNowPlayingNotifications", true,
     storeLocal<&Library::registerForNotifications>},
    {"MRMediaRemoteGetNowPlayingClient", true, storeSlot<&Functions::getClient>},
    {"MRMediaRemoteGetNowPlayingClients", true, storeSlot<&Functions::getClients>},
    {"MRNowPlayingClientGetBundleIdentifier", true, storeSlot<&Functions::clientBundle>},
    {"MRNowPlayingClientGetParentAppBundleIdentifier", false, storeSlot<&Functions::clientParent>},
    {"MRMediaRemoteGetLocalOrigin", true, storeSlot<&Functions::localOrigin>},
    {"MRNowPlayingPlayerPathCreate", true, storeSlot<&Functions::pathCreate>},
    {"MRMediaRemoteNowPlayingResolvePlayerPath", true, storeSlot<&Functions::resolvePath>},
    {"MRMediaRemoteGetNowPlayingInfoForPlayer", true, storeSlot<&Functions::infoForPlayer>},
    {"MRMediaRemoteGetPlaybackStateForPlayer", true, storeSlot<&Functions::stateForPlayer>},
    {"MRMediaRemoteSendCommandToPlayer", false, storeSlot<&Functions::sendToPlayer>},
    {"MRPlaybackQueueRequestCreate", false, storeLocal<&Library::requestCreate>},
    {"MRPlaybackQueueRequestSetIncludeArtwork", false,
     storeLocal<&Library::requestSetIncludeArtwork>},
    {"MRPlaybackQueueRequestSetIncludeInfo", false, storeLocal<&Library::requestSetIncludeInfo>},
}};

}  // namespace

std::optional<Library> resolveFunctions(const SymbolLookup& lookup) {
  Library library;
  bool complete = true;
  for (const Symbol& symbol : kSymbols) {
    void* found = lookup(symbol.name);
    if (!found && symbol.required) complete = false;
    symbol.store(library, found);
  }
  if (!complete) return std::nullopt;
  return library;
}

namespace {

// Any object of this library: dladdr on its address names the library's file.
const char kThisLibrary = 0;

// A bare file name means "beside this library". It is resolved here from the library's own
// location rather than left to dlopen's run-path search, which applies the run path of the
// caller: under a dlopen interposer (a sanitizer's) that is no longer this library.
std::string besideThisLibrary(const char* name) {
  if (std::strchr(name, '/')) return name;
  std::string path = posix::besideLoadedFile(&kThisLibrary, name);
  return path.empty() ? name : path;
}

}  // namespace

std::optional<Library> loadMediaRemote(const char* path) {
  // Never closed: the functions are called until the process ends.
  void* handle = dlopen(besideThisLibrary(path).c_str(), RTLD_NOW);
  if (!handle) return std::nullopt;
  return resolveFunctions([handle](const char* name) { return dlsym(handle, name); });
}

mediaremote::Object makeArtworkRequest(const Library& library) {
  if (!library.requestCreate || !library.requestSetIncludeArtwork ||
      !library.requestSetIncludeInfo) {
    return nullptr;
  }
  mediaremote::Object request = library.requestCreate(0, 1);
  library.requestSetIncludeInfo(request, true);
  library.requestSetIncludeArtwork(request, 600.0, 600.0);
  return request;
}

}  // namespace bridge
