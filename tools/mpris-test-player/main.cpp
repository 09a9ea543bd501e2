// mpris-test-player: a scriptable MPRIS player for tests. It owns org.mpris.MediaPlayer2.NAME on
// the session bus (DBUS_SESSION_BUS_ADDRESS), takes script lines on standard input, and writes
// one line on standard output for each MPRIS method call it receives (property reads aside). One
// thread runs everything: an sd-event loop that serves both the bus and standard input. End of
// input ends the player.
#include <getopt.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpris_server.h"
#include "player_model.h"

namespace {

using testplayer::Model;
using testplayer::Server;

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct EventUnref {
  void operator()(sd_event* e) const { sd_event_unref(e); }
};
struct SourceUnref {
  void operator()(sd_event_source* s) const { sd_event_source_unref(s); }
};

constexpr const char* kUsage =
    "usage: mpris-test-player --name NAME [--desktop-entry ID] [--identity TEXT]\n"
    "         [--title T] [--artist A|B] [--album T] [--length US] [--art URL]\n"
    "         [--trackid PATH] [--status S] [--exec LINE]...\n";

struct Options {
  Model model;
  std::vector<std::string> script;  // lines applied before the name is taken
};

bool parseOptions(int argc, char** argv, Options& out) {
  static const option kLong[] = {
      {"name", required_argument, nullptr, 'n'},
      {"desktop-entry", required_argument, nullptr, 'D'},
      {"identity", required_argument, nullptr, 'I'},
      {"title", required_argument, nullptr, 't'},
      {"artist", required_argument, nullptr, 'a'},
      {"album", required_argument, nullptr, 'A'},
      {"length", required_argument, nullptr, 'l'},
      {"art", required_argument, nullptr, 'r'},
      {"trackid", required_argument, nullptr, 'k'},
      {"status", required_argument, nullptr, 's'},
      {"exec", required_argument, nullptr, 'e'},
      {nullptr, 0, nullptr, 0},
  };
  struct Shorthand {
    int option;
    const char* prefix;
  };
  static const Shorthand kPrefixes[] = {
      {'D', "set desktop-entry "},
      {'I', "set identity "},
      {'t', "set title "},
      {'a', "set artist "},
      {'A', "set album "},
      {'l', "set length "},
      {'r', "set art "},
      {'k', "set trackid "},
      {'s', "status "},
      {'e', ""},
  };
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the player has one thread
  for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    if (c == 'n') {
      out.model.name = optarg;
      continue;
    }
    const Shorthand* found = nullptr;
    for (const auto& s : kPrefixes)
      if (s.option == c) found = &s;
    if (!found) return false;
    out.script.push_back(std::string(found->prefix) + optarg);
  }
  return !out.model.name.empty() && optind == argc;
}

// Splits standard input into lines and hands each to the model and the server.
struct InputReader {
  Server* server;
  std::string pending;

  // Only the new bytes are searched for a line feed, so that a line of many megabytes (a test's
  // oversized title) is taken in linear time.
  void feed(const char* data, size_t size) {
    size_t from = pending.size();
    pending.append(data, size);
    for (auto nl = pending.find('\n', from); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      auto outcome = testplayer::applyLine(server->model(), line);
      if (!outcome.error.empty())
        std::fprintf(stderr, "mpris-test-player: %s\n", outcome.error.c_str());
      server->apply(outcome.effects);
    }
  }
};

int onInput(sd_event_source* source, int fd, uint32_t, void* userdata) {
  auto* reader = static_cast<InputReader*>(userdata);
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  if (n <= 0) {
    reader->feed("quit\n", 5);
    return 0;
  }
  reader->feed(buffer, static_cast<size_t>(n));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const auto& line : options.script) {
    auto outcome = testplayer::applyLine(options.model, line);
    if (!outcome.error.empty()) {
      std::fprintf(stderr, "mpris-test-player: %s: %s\n", line.c_str(), outcome.error.c_str());
      return 2;
    }
  }

  sd_bus* rawBus = nullptr;
  sd_event* rawEvent = nullptr;
  if (sd_bus_open_user(&rawBus) < 0 || sd_event_new(&rawEvent) < 0) {
    std::fputs("mpris-test-player: no session bus\n", stderr);
    return 1;
  }
  std::unique_ptr<sd_bus, BusUnref> bus(rawBus);
  std::unique_ptr<sd_event, EventUnref> event(rawEvent);
  sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL);

  Server server(bus.get(), options.model, [&event] { sd_event_exit(event.get(), 0); });
  if (int r = server.start(); r < 0) {
    char reason[128];
    std::fprintf(stderr, "mpris-test-player: cannot export: %s\n",
                 strerror_r(-r, reason, sizeof reason));
    return 1;
  }

  InputReader reader{&server, {}};
  sd_event_source* rawSource = nullptr;
  // Input that cannot be polled (a regular file, /dev/null) leaves the player unscripted.
  if (sd_event_add_io(event.get(), &rawSource, STDIN_FILENO, EPOLLIN, onInput, &reader) < 0)
    std::fputs("mpris-test-player: standard input cannot be watched; not scriptable\n", stderr);
  std::unique_ptr<sd_event_source, SourceUnref> input(rawSource);

  int r = sd_event_loop(event.get());
  sd_bus_flush(bus.get());
  Server::record("quit");
  return r < 0 ? 1 : 0;
}
