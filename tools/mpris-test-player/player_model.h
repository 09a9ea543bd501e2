// The state of the MPRIS test player and its script language: one line of text changes the
// model and says which signals the bus side must send for it. Pure code, no bus; owned by the
// player's single event-loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testplayer {

// One metadata value with the D-Bus type it is sent as: 's', 'o', 'x', 'd', 'b', or 'a' (as).
struct MetaValue {
  char type = 's';
  std::string text;  // 's' and 'o'
  std::int64_t integer = 0;
  double real = 0;
  bool flag = false;
  std::vector<std::string> strings;  // 'a'
};

struct Model {
  std::string name;  // the part after org.mpris.MediaPlayer2.
  std::string identity = "MPRIS test player";
  bool hasDesktopEntry = false;
  std::string desktopEntry;
  std::map<std::string, MetaValue> metadata;
  std::string status = "Stopped";
  std::int64_t positionUs = 0;
  double rate = 1.0;
  bool mute = false;     // method calls are taken in and never answered
  int replyDelayMs = 0;  // each property read waits this long before it is answered
};

// What a line changed; the server turns each bit into the matching signal or bus action.
enum Effect : unsigned {
  kNone = 0,
  kMetadata = 1u << 0,
  kStatus = 1u << 1,
  kRate = 1u << 2,
  kSeeked = 1u << 3,
  kDesktopEntry = 1u << 4,
  kIdentity = 1u << 5,
  kVanish = 1u << 6,
  kAppear = 1u << 7,
  kQuit = 1u << 8,
  kInvalidateStatus = 1u << 9,  // PlaybackStatus announced as changed, without its value
};

struct Outcome {
  unsigned effects = kNone;
  std::string error;  // non-empty when the line was not understood; the model is unchanged
};

// Applies one script line (see the README of this tool for the language).
Outcome applyLine(Model& model, std::string_view line);

// The metadata value a `set` shorthand or `meta` line describes, parsed from text.
bool parseMetaValue(char type, std::string_view text, MetaValue& out);

}  // namespace testplayer
