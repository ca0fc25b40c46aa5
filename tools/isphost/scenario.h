// The main job's scenario of the camera image: tovraisp booted under the
// camera host driver with a board id and boot arguments, command records on
// "IO" (a batch answered in slot order, an unknown id, commands before and
// after CISP_CMD_START, malformed records), host buffers lent on "BUF_H2T"
// and handed back on "BUF_T2H" with their pool ids and tags, a suspend and
// a resume, every record decoded by its command's name.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace isphost {

using Say = std::function<void(std::string const& line)>;

// A step of a session: its name ("7b") and what it does.
struct Step {
  char const* name;
  char const* title;
};
// The steps of the main scenario, or of the pair session, in their order.
std::vector<Step> ScenarioSteps(bool pair);

// Runs the scenario against the image executable; false with *why when a
// step fails. The transcript goes to `say`, the same on every run. With
// `frames` a folder, the processed previews and the raw images of channel
// 0's stream that come back in the host's buffers are written there as PNG
// pictures: for each the first ("preview-first.png", "raw-first.png"), the
// last ("preview-last.png", "raw-last.png") and a contact sheet of all of
// them in frame order ("preview-contact-sheet.png", "raw-contact-sheet.png").
// `executable` runs the newest generation's channel controller (the
// image), or with `newest` false the stand-in (the test image
// tovraisp-stand-in, platform/host/camera/tests/stand_in_image.cc). With `only` a
// step's name, the steps before it run without their transcript, that
// step's is shown, and the scenario ends after it (an unknown name fails).
bool RunScenario(std::string const& executable, Say const& say, std::string* why, std::string const& frames = "",
                 bool newest = true, std::string const& only = "");

// The pair session on the newest generation's controller: both cameras of
// the board started at once, a zoom, an exposure window, focus weights and
// a focus now for the pair, an exposure bracket whose frames the frame
// history keeps, a general-processing session with one request, the stops.
bool RunPairSession(std::string const& executable, Say const& say, std::string* why, std::string const& only = "");

// The 3A loops session on the newest generation's controller, on the
// host's clock: board 196's channel 0 with its IMX343 under a warm light on
// a card as large as its output (eight times too bright for the first
// exposure, its light a quarter from the 17th frame), its exposure and
// white-balance loops started; per frame the exposure, the gain, the
// metered brightness and its target, the white-balance gains and the
// colour temperature the frame's metadata carry. Then the image booted
// again with channel 0's scene sharp at one lens height off the scan
// plan's positions, a focus window and a one-shot scan, then continuous
// focus with the firmware's focus hints while the subject moves; per frame
// the focus record's position and score.
// With `frames` a folder, each loop's per-frame values there as CSV and a
// PNG chart of them (axes with ticks in the values' units, a legend, a
// title): "exposure-loop" (the metered brightness against its target, the
// exposure times the gain in microseconds), "white-balance-loop" (the red
// and blue gains from 0, the colour temperature in kelvin from 2000 to
// 7000) and "focus-loop" (the lens height above its rest the record's lens
// position gives, 3.2 um a position, over the scene's sharp zone of +-8
// um; the focus score).
bool RunLoopsSession(std::string const& executable, Say const& say, std::string* why, std::string const& frames = "",
                     std::string const& only = "");
std::vector<Step> LoopSteps();

}  // namespace isphost
