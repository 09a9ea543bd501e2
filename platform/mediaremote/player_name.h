// What a player's well-known bus name says about it.
#pragma once

#include <string_view>

namespace mediaremote {

inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

// Whether `name` is an MPRIS player's name: the prefix and something after it.
bool isPlayerName(std::string_view name);

// The application a player's bus name names: what follows the MPRIS prefix, without the instance
// suffix that players running more than once add (".instance1234", Chromium's and VLC's process
// id, or ".instance_1234_5"), which changes at every start.
std::string_view bundleOfPlayerName(std::string_view name);

}  // namespace mediaremote
