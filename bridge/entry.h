// The bridge's entry point and its refresh scheduler. vant_run is the library's only exported
// symbol; emit is the door through which the event sources (notifications, commands, start-up) ask
// for a refresh, and the timer's tick starts one itself unless one is already scheduled. All run on
// the main thread, which owns all of the bridge's state.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "bridge/state.h"

namespace bridge {

// Triggers closer together than this produce one refresh.
inline constexpr auto kRefreshDelay = std::chrono::milliseconds(60);
// With nothing else happening, a refresh is asked for this often.
inline constexpr auto kTimerInterval = std::chrono::milliseconds(1500);

// The now-playing notifications that ask for a refresh, observed in this order.
inline constexpr std::array<std::string_view, 5> kNotificationNames = {
    mediaremote::kInfoDidChange,        mediaremote::kIsPlayingDidChange,
    mediaremote::kApplicationDidChange, mediaremote::kClientStateDidChange,
    mediaremote::kPlayerStateDidChange,
};

// Schedules a refresh kRefreshDelay from now unless one is already scheduled and not yet started.
void emit(Bridge& bridge);

// The timer's tick: a refresh at once, unless one is already scheduled (it then serves for the
// tick). The debounce delay is there to gather bursts of triggers, which a steady timer never
// makes; starting the refresh at the tick itself spares the process a second wakeup per tick.
void timerTick(Bridge& bridge);

}  // namespace bridge

// Turns the calling process into the bridge. Call once, on the main thread; returns only if the
// main run loop stops, which nothing in the bridge causes. Ends the process with status 1 when
// the now-playing library cannot be loaded or lacks a required function, and with status 0 when
// standard input ends.
// NOLINTNEXTLINE(readability-identifier-naming): the name the host looks up in the library.
extern "C" void vant_run();
