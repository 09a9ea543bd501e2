// The test player's script language. Every line is one command; words are separated by single
// blanks and the last argument runs to the end of the line, so titles may hold blanks.
#include "player_model.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace testplayer {
namespace {

// Cuts at the first blank only, so the tail keeps its own blanks: "title Song with blanks" gives
// "title" and "Song with blanks". Without a blank the tail is empty. Both views point into the
// caller's text and must not outlive it.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
  auto blank = s.find(' ');
  if (blank == std::string_view::npos) return {s, {}};
  return {s.substr(0, blank), s.substr(blank + 1)};
}

// from_chars stops at the first character that does not fit, so the end check is what refuses
// "12x" as a whole. By then `out` already holds 12, so a caller must not use the target after
// false. Leading blanks, a plus sign and values beyond 64 bits are refused too.
bool parseInteger(std::string_view text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// from_chars also reads "nan" and "inf" in any case, which is how `set length NaN` gets a real NaN
// into the metadata.
bool parseReal(std::string_view text, double& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Empty text gives an empty list, not a list of one empty string. Empty parts beside a bar are
// kept: "A|" gives "A" and "".
std::vector<std::string> splitBars(std::string_view text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  for (;;) {
    auto bar = text.find('|');
    // With no bar left, substr(0, npos) takes all that remains, so the last part is stored before
    // the return below.
    parts.emplace_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return parts;
    text.remove_prefix(bar + 1);
  }
}

// A number as D-Bus type x when it is an integer, else as d (NaN, fractions, infinities).
bool parseNumber(std::string_view text, MetaValue& out) {
  // The integer try has to come first, because "42" would also parse as a real. "4.5" fails here
  // on its unread ".5" and becomes d, as does an integer too large for 64 bits.
  if (parseMetaValue('x', text, out)) return true;
  return parseMetaValue('d', text, out);
}

struct Shorthand {
  std::string_view word;
  std::string_view key;
  char type;  // 'n' = number, x or d as the text reads
};

// Both title words write the same key, so setting one replaces the other, type included.
constexpr Shorthand kShorthands[] = {
    {"title", "xesam:title", 's'},     {"title-number", "xesam:title", 'n'},
    {"artist", "xesam:artist", 'a'},   {"album", "xesam:album", 's'},
    {"length", "mpris:length", 'n'},   {"art", "mpris:artUrl", 's'},
    {"trackid", "mpris:trackid", 'o'},
};

const Shorthand* findShorthand(std::string_view word) {
  for (const auto& s : kShorthands)
    if (s.word == word) return &s;
  return nullptr;
}

// Stores the value only once it has parsed, replacing what the key held. With 'n' the stored type
// is the x or d that parseNumber settled on.
Outcome setMeta(Model& m, std::string_view key, char type, std::string_view text) {
  MetaValue v;
  bool ok = type == 'n' ? parseNumber(text, v) : parseMetaValue(type, text, v);
  if (!ok) return {kNone, "bad value for " + std::string(key)};
  m.metadata[std::string(key)] = std::move(v);
  return {kMetadata, {}};
}

Outcome setProperty(Model& m, std::string_view word, std::string_view rest) {
  if (auto* s = findShorthand(word)) return setMeta(m, s->key, s->type, rest);
  if (word == "position") {
    // Moves the position without asking for a signal; the `seeked` verb sets the same field and
    // does ask for one.
    if (!parseInteger(rest, m.positionUs)) return {kNone, "bad position"};
    return {kNone, {}};
  }
  if (word == "rate") {
    if (!parseReal(rest, m.rate)) return {kNone, "bad rate"};
    return {kRate, {}};
  }
  if (word == "status") {
    if (rest != "Playing" && rest != "Paused" && rest != "Stopped") return {kNone, "bad status"};
    m.status = std::string(rest);
    return {kStatus, {}};
  }
  if (word == "desktop-entry") {
    // The flag keeps an entry that is set but empty apart from one that is absent.
    m.hasDesktopEntry = true;
    m.desktopEntry = std::string(rest);
    return {kDesktopEntry, {}};
  }
  if (word == "identity") {
    m.identity = std::string(rest);
    return {kIdentity, {}};
  }
  return {kNone, "unknown property " + std::string(word)};
}

// A word that is no shorthand is taken as the metadata key itself, so `unset custom:flag` undoes a
// `meta custom:flag b true` line. Removing a key that is not there is no error and has no effect
// bits.
Outcome unsetProperty(Model& m, std::string_view word) {
  if (word == "desktop-entry") {
    m.hasDesktopEntry = false;
    m.desktopEntry.clear();
    return {kDesktopEntry, {}};
  }
  auto* s = findShorthand(word);
  std::string key(s ? s->key : word);
  if (m.metadata.erase(key) == 0) return {kNone, {}};
  return {kMetadata, {}};
}

Outcome seeked(Model& m, std::string_view rest) {
  if (!parseInteger(rest, m.positionUs)) return {kNone, "bad position"};
  return {kSeeked, {}};
}

Outcome meta(Model& m, std::string_view rest) {
  auto [key, typeAndValue] = splitWord(rest);
  auto [type, value] = splitWord(typeAndValue);
  if (key.empty()) return {kNone, "meta needs a key"};
  // "as" is the only type word longer than one letter. Others of that length, and a missing type,
  // become '?', which parseMetaValue refuses.
  char t = type == "as" ? 'a' : type.size() == 1 ? type[0] : '?';
  return setMeta(m, key, t, value);
}

using Handler = std::function<Outcome(Model&, std::string_view)>;

struct Verb {
  std::string_view word;
  Handler handler;
};

const Verb kVerbs[] = {
    {"set",
     [](Model& m, std::string_view r) {
       auto [w, rest] = splitWord(r);
       return setProperty(m, w, rest);
     }},
    {"unset", [](Model& m, std::string_view r) { return unsetProperty(m, r); }},
    {"meta", meta},
    {"clear",
     [](Model& m, std::string_view) {
       m.metadata.clear();
       return Outcome{kMetadata, {}};
     }},
    {"status", [](Model& m, std::string_view r) { return setProperty(m, "status", r); }},
    {"seeked", seeked},
    {"vanish",
     [](Model&, std::string_view) {
       return Outcome{kVanish, {}};
     }},
    {"appear",
     [](Model&, std::string_view) {
       return Outcome{kAppear, {}};
     }},
    {"hang",
     [](Model& m, std::string_view) {
       // No verb clears this again, so it holds for the rest of the script.
       m.mute = true;
       return Outcome{kNone, {}};
     }},
    {"sleep-replies",
     [](Model& m, std::string_view r) {
       std::int64_t ms = 0;
       // The range is checked on the 64-bit value, before the cast to int could cut it.
       if (!parseInteger(r, ms) || ms < 0 || ms > 60000) return Outcome{kNone, "bad delay"};
       m.replyDelayMs = static_cast<int>(ms);
       return Outcome{kNone, {}};
     }},
    {"invalidate",
     [](Model&, std::string_view r) {
       if (r != "PlaybackStatus") return Outcome{kNone, "only PlaybackStatus can be invalidated"};
       return Outcome{kInvalidateStatus, {}};
     }},
    {"quit",
     [](Model&, std::string_view) {
       return Outcome{kQuit, {}};
     }},
};

}  // namespace

// Resets `out` first, so no field of an earlier try survives, as when parseNumber goes from x to
// d. On false `out` is partly filled and must not be used.
bool parseMetaValue(char type, std::string_view text, MetaValue& out) {
  out = MetaValue{};
  out.type = type;
  switch (type) {
    case 's':
    case 'o':
      out.text = std::string(text);
      // An object path is checked for its leading slash alone; a string may be anything, even
      // empty.
      return type == 's' || (!text.empty() && text[0] == '/');
    case 'x':
      return parseInteger(text, out.integer);
    case 'd':
      return parseReal(text, out.real);
    case 'b':
      out.flag = text == "true";
      return text == "true" || text == "false";
    case 'a':
      out.strings = splitBars(text);
      return true;
    default:
      return false;
  }
}

// Only line ends are stripped. The blank at the end of "set title " stays, and the title becomes
// the empty string.
Outcome applyLine(Model& model, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return {};
  auto [word, rest] = splitWord(line);
  for (const auto& verb : kVerbs) {
    if (verb.word != word) continue;
    // Handlers write to a copy because some change it before they fail: "seeked 12x" leaves 12 in
    // positionUs and then reports an error. Assigning the copy back only without an error keeps
    // bad lines from touching the model.
    Model copy = model;
    Outcome out = verb.handler(copy, rest);
    if (out.error.empty()) model = std::move(copy);
    return out;
  }
  return {kNone, "unknown command " + std::string(word)};
}

}  // namespace testplayer
