// The media bus between two framework images, end to end: the scenario
// the main job shows and the test checks. Every step's outcome is checked
// against what the images report and what the host reads in the memory it
// shares with them; the first check that fails ends the run.
#pragma once

#include <functional>
#include <string>

#include "host/yomble/media_bus_host.h"

namespace mediabushost {

using Say = std::function<void(std::string const& line)>;

// Runs every step on a started host; false, with *why, at the first
// failed check.
bool RunScenario(host::yomble::MediaBusHost& host, Say const& say, std::string* why);

}  // namespace mediabushost
