// Two framework images end to end, as a host driver brings them up: image
// A's start-up, debug agent, a command on "IO" and host buffers both ways
// (services.h), the media bus between A and B from endpoint set to unset,
// A's dump bundle, and host input that breaks the protocol on each
// channel. The scenario the main job shows and the test checks. Every
// step's outcome is checked against what the images answer and report and
// what the host reads in the memory it shares with them; the first check
// that fails ends the run.
#pragma once

#include <functional>
#include <string>

#include "host/yomble/media_bus_host.h"
#include "runner.h"

namespace mediabushost {

using Say = std::function<void(std::string const& line)>;

// The scenario as a table of steps on a started host (the later steps use
// what the earlier ones set up); each fails, with *why, at its first
// failed check. `say` must outlive the steps.
std::vector<runner::Step> Steps(host::yomble::MediaBusHost& host, Say const& say, std::string* why);

// Runs every step on a started host; false, with *why, at the first
// failed check.
bool RunScenario(host::yomble::MediaBusHost& host, Say const& say, std::string* why);

}  // namespace mediabushost
