/*
 * Runs the host's scripted sessions against the camera image and reports pass or fail, with a
 * reason on failure. Each public entry pairs a step table with a body function and hands both to
 * `Session`, which checks the requested step name, builds one `Run`, plays the body and closes the
 * image. The body shares that `Run` with its step functions: it carries the host connection, the
 * transcript sink and the error text from step to step. Steps are chained with `&&`, so the first
 * one to return false ends the session, and later steps count on the state earlier ones left in
 * the image.
 */
#include "scenario.h"

#include "isp_session.h"
#include "runner.h"

namespace isphost {
namespace {

// The steps of the two sessions, in the order they run.
constexpr Step kScenarioSteps[] = {
    {"1", "start-up: board id and boot arguments, the camera powered on"},
    {"2", "queries and settings before CISP_CMD_START"},
    {"2a", "the host's I2C on camera bus 0: the sensor's register written and read back, its identity"},
    {"3", "channel commands before CISP_CMD_START: rejected, not ready, or run early"},
    {"4", "CISP_CMD_START mode 1, channels 0 and 1: each channel's lens shading and tone curve made and set up"},
    {"5", "channel 0 through its states, one reply per record"},
    {"6", "host buffers lent to channel 0's pool, handed back by CISP_CMD_CH_BUFFER_RETURN"},
    {"7", "a frame through the flow graph: the host's metadata back on BUF_T2H, the preview at the buffer return, twice"},
    {"7b", "channel 0's camera streams 30 frames of the pattern on virtual time: each frame's host metadata, preview and raw image back on BUF_T2H, the host lending them again"},
    {"7c", "channels 0 and 1 stream at once and stop wherever their frames are: no buffer lost"},
    {"7a", "channel commands on channel 0: configuration, exposure, each family once, white balance, sensor, keys and registers"},
    {"8", "global commands: replies in place, short records refused"},
    {"9", "CISP_CMD_STOP mode 0, then a start of all four channels on the workers, and a stop"},
    {"10", "the image's back-channel requests on IO_T2H"},
    {"10a", "the sensor hub's motion rings: announced for endpoints 0-2, malformed ones refused, the rate read and set while the samples come every 5 ms"},
    {"11", "suspend and resume: the progress codes in shared register 6"},
    {"12", "the controller's command log through the debug agent on DEBUG"},
};
// Step names are local to a table: "1" here is the pair's start-up, not the main session's. A name
// must match the string `PairSession` passes to `run.Step`, since `Session` checks a requested
// name against this table alone.
constexpr Step kPairSteps[] = {
    {"1", "start-up: board 196's rear pair left to discovery (the wide camera's IMX343 on bus 0, the tele camera's "
          "OV9762 on bus 3), then CISP_CMD_START mode 1 with channels 0 and 1, the controller's own lines on"},
    {"2", "each channel's configuration chosen (channel 0's rate capped), channel 0's output and its front end's "
          "output size"},
    {"3", "channels 0 and 1 started with three metadata buffers each, channel 0's exposure loop on; each channel's "
          "chip, configuration, frames and module calibration"},
    {"4", "channel 0's zoom, exposure window 0, focus window weights and a focus now for the pair"},
    {"5", "an exposure bracket of -1, 0 and +1 EV on channel 0 with two frames kept by the frame history"},
    {"6", "a general-processing session on channel 0: a request's buffers back to the host, the session closed"},
    {"7", "channel 0 stopped, then channel 1, then CISP_CMD_STOP"},
};

// Two boots share this table, so the numbering runs on: 1 and 2 belong to `LightLoops`, 3 and 4 to
// `FocusLoops`. One name therefore picks one boot.
constexpr Step kLoopSteps[] = {
    {"1", "start-up: board 196 on the host's clock, its IMX343 under a warm light on a card as large as its output"},
    {"2", "channel 0's exposure and white-balance loops on the card, eight times too bright, then its light a quarter: "
          "each frame's exposure, gain, brightness, gains and colour temperature"},
    {"3", "start-up again: board 196 on the host's clock, its IMX343 before a scene sharp at one lens height"},
    {"4", "channel 0's focus loop: a focus window and a one-shot scan driving the module's actuator, then continuous "
          "focus on a subject that moves; each frame's lens position and focus score"},
};

// The main session: its steps in order, each named before it runs.
bool MainSession(Run& run, std::string const& executable, std::string const& frames, bool newest) {
  // Set before the first step because the step functions branch on it: `StartUp` adds the
  // discovered sensors, and `ChannelStates` picks expected statuses and whole command groups by
  // it.
  run.standIn_ = !newest;
  // The order matters. Step 3 expects a channel start to be rejected and CISP_CMD_RESET to be
  // accepted, which holds only before step 4 sends CISP_CMD_START; step 5 then expects the same
  // reset to be rejected. Steps 7b and 7c are not named here: `FrameThroughGraph` goes on to the
  // two streaming parts itself, so they come before 7a, as in the table.
  return run.Step("1") && StartUp(run, executable) &&
         run.Step("2") && Queries(run) &&
         run.Step("2a") && HostI2c(run) &&
         run.Step("3") && EarlyChannelCommands(run) &&
         run.Step("4") && StartChannels(run) &&
         run.Step("5") && ChannelStates(run) &&
         run.Step("6") && BuffersReturned(run) &&
         run.Step("7") && FrameThroughGraph(run, frames) &&
         run.Step("7a") && ChannelCommands(run) &&
         run.Step("8") && GlobalCommands(run) &&
         run.Step("9") && StopAndStartAll(run) &&
         run.Step("10") && BackChannel(run) &&
         run.Step("10a") && MotionRings(run) &&
         run.Step("11") && SuspendResume(run) &&
         run.Step("12") && CommandLog(run);
}

// The pair session: both cameras of board 196 started together on the
// newest controller, then the commands of one capture session in order.
bool PairSession(Run& run, std::string const& executable) {
  return run.Step("1") && PairStartUp(run, executable) &&
         run.Step("2") && PairConfigurations(run) &&
         run.Step("3") && PairStarted(run) &&
         run.Step("4") && PairWindows(run) &&
         run.Step("5") && PairBracket(run) &&
         run.Step("6") && PairGeneralProcessing(run) &&
         run.Step("7") && PairStops(run);
}

// The 3A loops session on the newest controller: the lit card's loops,
// then the focus scene's on the image booted again.
bool LightLoops(Run& run, std::string const& executable, std::string const& frames) {
  return run.Step("1") && LoopsStartUp(run, executable) &&
         run.Step("2") && ExposureAndWhiteBalance(run, frames);
}
// Boots the image for itself in step 3, so it needs nothing from `LightLoops` and can be played
// alone. `frames` matters only to step 4.
bool FocusLoops(Run& run, std::string const& executable, std::string const& frames) {
  return run.Step("3") && FocusStartUp(run, executable) &&
         run.Step("4") && FocusLoop(run, frames);
}

// Runs a session over its steps: every step, or the one named `only` (the
// steps before it run unseen) and no further.
template <size_t N>
bool Session(Step const (&steps)[N], std::string const& only, Say const& say, std::string* why,
             std::function<bool(Run&)> const& body) {
  // An empty name asks for the whole session and passes the check at once.
  bool known = only.empty();
  for (Step const& s : steps) known = known || only == s.name;
  // An unknown name is turned down before a `Run` exists, so no image is started for it.
  if (!known) {
    *why = "no step \"" + only + "\"";
    return false;
  }
  // One `Run` per call: two sessions played in a row share no host or image state.
  Run run(say, why, steps, only);
  // The image closed after the session (or the one step shown): one that
  // did not exit cleanly fails it, even after every answer it waited for.
  return run.Ended(body(run)) &&
         (runner::ImagesEnded(run.host_.Close(), "isphost") || run.Fail("the image did not end cleanly"));
}

}  // namespace

bool RunScenario(std::string const& executable, Say const& say, std::string* why, std::string const& frames,
                 bool newest, std::string const& only) {
  // Capturing by reference holds because `Session` calls the body before it returns and does not
  // keep it.
  return Session(kScenarioSteps, only, say, why,
                 [&](Run& run) { return MainSession(run, executable, frames, newest); });
}

bool RunPairSession(std::string const& executable, Say const& say, std::string* why, std::string const& only) {
  return Session(kPairSteps, only, say, why, [&](Run& run) { return PairSession(run, executable); });
}

bool RunLoopsSession(std::string const& executable, Say const& say, std::string* why, std::string const& frames,
                     std::string const& only) {
  // Each boot runs only when the steps shown need it.
  bool const light = only.empty() || only == "1" || only == "2", focus = only.empty() || !light;
  // A half that is not wanted counts as passed. With `only` "3", `light` is false and `focus`
  // true, so just the second boot runs; with it empty both run, the second only if the first
  // succeeded. An unknown name such as "9" also goes to the focus half, where `Session` rejects
  // it. A step added to the light half must be added to the test for `light` too.
  return (!light || Session(kLoopSteps, only, say, why, [&](Run& run) { return LightLoops(run, executable, frames); })) &&
         (!focus || Session(kLoopSteps, only, say, why, [&](Run& run) { return FocusLoops(run, executable, frames); }));
}

// The copied entries stay valid for the caller, as their pointers refer to string literals.
std::vector<Step> LoopSteps() { return {std::begin(kLoopSteps), std::end(kLoopSteps)}; }

std::vector<Step> ScenarioSteps(bool pair) {
  // The vector type is spelled out because a conditional expression cannot take bare braced lists,
  // unlike the return in `LoopSteps`.
  return pair ? std::vector<Step>(std::begin(kPairSteps), std::end(kPairSteps))
              : std::vector<Step>(std::begin(kScenarioSteps), std::end(kScenarioSteps));
}

}  // namespace isphost
