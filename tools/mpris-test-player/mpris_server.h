// The test player's objects on the bus: org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player
// at /org/mpris/MediaPlayer2, the well-known name, and the signals that follow model changes.
// Every call of an MPRIS method (property reads aside) is written to standard output as one
// "called ..." line. All of it runs on the player's single event-loop thread.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>

#include "player_model.h"

namespace testplayer {

struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

class Server {
 public:
  // `quit` is called once the player should end (a quit line or the Quit method).
  Server(sd_bus* bus, Model& model, std::function<void()> quit);
  // Exports the objects; returns a negative errno on failure.
  int start();
  // Sends what `effects` (a set of Effect bits) call for: property changes, Seeked, name
  // ownership, the end of the player.
  void apply(unsigned effects);
  // Writes one line to standard output and flushes it, so tests see it at once.
  static void record(const char* format, ...) __attribute__((format(printf, 1, 2)));

  sd_bus* bus() const { return bus_; }
  Model& model() { return model_; }

 private:
  int exportRoot();
  void acquireName();
  void releaseName();

  sd_bus* bus_;
  Model& model_;
  std::function<void()> quit_;
  SlotPtr filterSlot_;
  SlotPtr rootSlot_;
  SlotPtr playerSlot_;
  bool owned_ = false;
};

}  // namespace testplayer
