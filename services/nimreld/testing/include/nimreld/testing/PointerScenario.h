// One run of the whole pointer service on the virtual clock, the way the
// platform starts and feeds it: the daemon's shell with both scenes, its
// windows and the real renderer; a mouse and a trackpad as services of the
// HID event system, the trackpad filtered by the WencorServiceFilter plug-in
// that the system loads; the mouse pointer service turning what the system
// delivers into the daemon's global mouse event stream; pointer clients on
// both service domains.
//
// The run stops at named checkpoints and reports, for each, the pointer
// state the renderer was last given and everything that happened since the
// previous one (calls to the mouse pointer service, the pointer service's
// log lines, what clients received and were answered). With a frames
// directory it also writes what the screen shows as PNG frames and a
// contact sheet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelvo/ui/Geometry.h"

namespace nimreld::testing {

struct PointerScenarioOptions {
  std::string pluginBundle;     // the WencorServiceFilter.bundle folder
  std::string framesDirectory;  // empty: no frames
  double frameScale = 2;        // pixels per point
  bool startUpOnly = false;     // stop at the first checkpoint
};

struct PointerScenarioCheckpoint {
  std::string label;
  double time = 0;  // virtual seconds
  // The last pointer state.
  std::string owner;
  int64_t shapeType = 0;
  kelvo::ui::Point position;
  bool hidden = false;
  bool pressed = false;
  bool underlaying = false;
  // What happened since the previous checkpoint, one line each, prefixed
  // "mouse service:", "log [category]:", or the client's name.
  std::vector<std::string> happenings;
  // Numbers measured at the checkpoint (named in the scenario's source).
  std::map<std::string, double> values;
  std::vector<std::string> frames;  // files written since the previous one
};

struct PointerScenarioResult {
  bool ok = false;
  std::string error;
  std::vector<PointerScenarioCheckpoint> checkpoints;
  std::string contactSheet;  // path, when frames were written
};

PointerScenarioResult RunPointerScenario(const PointerScenarioOptions& options);

// A checkpoint as transcript text: a heading line, then its happenings.
std::string DescribeCheckpoint(const PointerScenarioCheckpoint& checkpoint);

}  // namespace nimreld::testing
