// Gathering runs on the main queue. Each refresh owns a shared Refresh record that the pending
// completions keep alive; a completion that never comes simply leaves its refresh unfinished (and
// freed with the completion), while later refreshes run with records of their own.
#include "bridge/gather.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/snapshot.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/join.h"
#include "platform/foundation/utf8.h"

namespace bridge {
namespace {

struct Refresh {
  std::optional<std::string> active;
  std::vector<PlayerEntry> entries;
};

using RefreshPtr = std::shared_ptr<Refresh>;
using JoinPtr = std::shared_ptr<foundation::Join>;

// A player whose path resolved: ask for its information and its playback state together; the
// entry is complete when both have answered, and then it leaves the refresh's join.
void gatherAnswers(Bridge& bridge, const RefreshPtr& refresh, std::size_t index,
                   const foundation::Object& resolved, const JoinPtr& all) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  refresh->entries[index].path = resolved;
  auto player = std::make_shared<foundation::Join>([all] { all->leave(); });
  player->enter();
  bridge.mr.infoForPlayer(resolved, bridge.artworkRequest, *bridge.queue,
                          [refresh, index, player](const foundation::Value& info) {
                            copyInformation(refresh->entries[index], info);
                            player->leave();
                          });
  player->enter();
  bridge.mr.stateForPlayer(resolved, *bridge.queue, [refresh, index, player](std::uint32_t state) {
    refresh->entries[index].state = state;
    player->leave();
  });
  player->arm();
}

// Resolves the client's player path. Without one the entry stays pathless (and unlisted).
void gatherPlayer(Bridge& bridge, const RefreshPtr& refresh, std::size_t index,
                  const foundation::Object& client, const JoinPtr& all) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  foundation::Object path = bridge.mr.pathCreate(bridge.mr.localOrigin(), client, nullptr);
  bridge.mr.resolvePath(path, *bridge.queue,
                        [&bridge, refresh, index, all](const foundation::Object& resolved,
                                                       const foundation::Object& /*unused*/) {
                          if (resolved) {
                            gatherAnswers(bridge, refresh, index, resolved, all);
                          } else {
                            all->leave();
                          }
                        });
}

// One entry per client with a bundle identifier, in client order, each gathered on its own; the
// snapshot step runs once every entry is complete.
void gatherClients(Bridge& bridge, std::optional<std::string> active,
                   const foundation::Value& clients) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  auto refresh = std::make_shared<Refresh>();
  refresh->active = std::move(active);
  auto all = std::make_shared<foundation::Join>(
      [&bridge, refresh] { finishRefresh(bridge, refresh->entries, refresh->active); });
  if (const foundation::Array* list = clients.array()) {
    refresh->entries.reserve(list->size());
    for (const foundation::Value& element : *list) {
      const foundation::Object* client = element.object();
      if (!client) continue;
      std::optional<std::string> bundle = bundleOf(bridge.mr, *client);
      if (!bundle || bundle->empty()) continue;
      refresh->entries.emplace_back().bundle = std::move(*bundle);
      all->enter();
      gatherPlayer(bridge, refresh, refresh->entries.size() - 1, *client, all);
    }
  }
  all->arm();
}

}  // namespace

std::optional<std::string> bundleOf(const Functions& mr, const foundation::Object& client) {
  if (mr.clientParent) {
    const char* parent = mr.clientParent(client);
    if (parent && *parent) return std::string(parent);
  }
  const char* own = mr.clientBundle ? mr.clientBundle(client) : nullptr;
  if (!own) return std::nullopt;
  return std::string(own);
}

void copyInformation(PlayerEntry& entry, const foundation::Value& info) {
  for (std::size_t row = 0; row < kInfoItems.size(); ++row) {
    const foundation::Value& item = info[kInfoItems[row].infoKey];
    const auto number = item.number();
    if (const std::string* text = item.string()) {
      entry.info[row] = text->substr(0, foundation::utf8Prefix(*text, kMaxLineTextBytes));
    } else if (number && std::isfinite(*number)) {
      entry.info[row] = item;
    }
  }
  if (const foundation::Date* date = info[mediaremote::kInfoTimestamp].date()) {
    if (std::isfinite(date->sinceEpoch)) entry.timestamp = date->sinceEpoch;
  }
  const foundation::Value& art = info[mediaremote::kInfoArtworkData];
  const foundation::Bytes* bytes = art.bytes();
  if (bytes && !bytes->empty() && bytes->size() <= mediaremote::kMaxArtworkBytes) entry.art = art;
}

void refresh(Bridge& bridge) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  bridge.pending = false;
  bridge.mr.getClient(*bridge.queue, [&bridge](const foundation::Object& client) {
    std::optional<std::string> active;
    if (client) active = bundleOf(bridge.mr, client);
    bridge.mr.getClients(*bridge.queue,
                         [&bridge, active = std::move(active)](const foundation::Value& clients) {
                           gatherClients(bridge, active, clients);
                         });
  });
}

}  // namespace bridge
