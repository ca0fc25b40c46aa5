// isphost's two sessions on the camera image (scenario.h), a function a
// step, in files by subject: fixture.cc (the image's lines in the
// transcript, the records' helpers), streams.cc (buffers lent and taken
// back, the streams of steps 7b and 7c), session_start.cc (steps 1 to 7),
// channel_commands.cc (7a), global_steps.cc (8 to 12) and
// pair_session.cc; scenario.cc holds the sessions' tables of steps.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/pattern.h"
#include "host/camera/preview_png.h"
#include "host/camera/records.h"
#include "scenario.h"

namespace isphost {

using host::camera::CameraHost;
using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::MotionHubBlock;

// A global command with one u32 parameter at offset 8.
std::vector<uint8_t> Global(uint16_t id, uint32_t word, uint32_t size = 12);

// The image's start-up report names a host address and the time the image
// was linked: neither goes into the transcript.
std::string Stable(std::string line);

// The image's lines, shown only up to a line the scenario waits for, so
// that where they fall among the host's lines never depends on timing.
// The host library's own lines about the image (its shared-memory grants,
// protocol errors) come from its service, whose timing against the image's
// log records varies: they are shown at the end of the step they were
// served in. Each step ends on an image line that follows all of the
// step's requests, and the next step's requests wait for the host's next
// records.
class ImageLog {
 public:
  void Add(std::string const& line) {
    // A doorbell the host rang for an answer the image had already taken
    // by spinning on its ring: when one falls so depends on the host's
    // timing, and it says nothing about the image's work.
    if (line.find("doorbell with nothing in the ring") != std::string::npos) return;
    // The exposure engine's note that a frame came without the exposure it
    // was taken with (no decision has reached the sensor yet): where its
    // filter's task gets to the frame against the host's next command is the
    // host's pace.
    if (line.find("input meta is invalid!") != std::string::npos) return;
    // How many exposure decisions a camera still has queued when it is
    // stopped right after its start is the host's pace too: the exposure
    // filter's task posts them against the host's stop.
    if (line.find(" pending AE Updates at stop") != std::string::npos) return;
    // Whether the exposure filter still takes a frame at the stop whose
    // metadata is a decision behind its own count is the host's pace as
    // well: the stop comes in against the frames in flight.
    if (line.find("No AE Update! curCounter ") != std::string::npos) return;
    // At a channel's stop the exposure filter may still get the statistics
    // of a frame the stop caught, which it refuses once the channel's tiles
    // are gone, and the lens driver may still move the lens for a frame it
    // had, with no processing window left to take the rows from: whether a
    // frame was caught is the host's pace.
    if (line.find("statistics of 0x0 tiles at ") != std::string::npos) return;
    if (line.find("Image height is reported 0!") != std::string::npos) return;
    // A stream's first frame resumes its lens (out of the standby of the
    // last stop's park) a frame after that frame's readout, which the lens
    // driver notes: whether a camera stopped right after its start got as
    // far as that frame on the lens controller's task is the host's pace.
    if (line.find("deltaTimeFromStartOfFrame > usPerFrame") != std::string::npos) return;
    // The noise model says once that it has no table for the simulated
    // sensor, when the first frame asks for one: which frame that is, and
    // so in which step, is the host's pace.
    if (line.find("No matched sensor found for ID=") != std::string::npos) return;
    // A camera streaming while the host lends it no metadata buffer has no
    // statistics memory for its frames: each is dropped by the statistics
    // filter, and the exposure filter may refuse the empty statistics of
    // one in flight. How many frames run between two host commands is the
    // host's pace.
    if (unlent_ && (line.find("frame dropped: statistics memory of 0 bytes") != std::string::npos ||
                    line.find(" tiles at ") != std::string::npos))
      return;
    std::lock_guard lock(mutex_);
    // While channels stream, how many of the host's buffers a channel still
    // holds when it is told to return them is the host's pace.
    size_t const returned = line.find(" host buffer(s) returned");
    size_t const colon = line.rfind(": ", returned);
    if (maskReturns_ && returned != std::string::npos && colon != std::string::npos) {
      lines_.push_back(line.substr(0, colon) + ": the host buffers it held returned\n");
      changed_.notify_all();
      return;
    }
    // A capture reset after a stream counts the frames its chip gave that
    // it had not armed for: how many came between the stop and the reset
    // is the host's pace (on a loaded machine even on the host's clock, as
    // the chip's model and the image's tasks fall against each other).
    if (size_t const at = line.find("missedArmCount "); at != std::string::npos) {
      size_t const end = line.find(',', at);
      std::string masked = line.substr(0, at) + "missedArmCount (the frames past the stop)" +
                           (end == std::string::npos ? std::string("\n") : line.substr(end));
      lines_.push_back(Stable(masked));
      changed_.notify_all();
      return;
    }
    // A camera stopped soon after its start says so, with the time it ran
    // and its frames: whether it was soon enough is the host's pace.
    if (line.find("very short start-stop") != std::string::npos) return;
    // Each channel's module calibration as its capture handed it to the
    // focus actuator, kept for the host's summary of the channel.
    if (line.find(kModuleCalibration) != std::string::npos) kept_.push_back(line);
    if (line.rfind("| [host]", 0) == 0 || line.rfind("| protocol:", 0) == 0)
      served_.push_back(Stable(line));
    else
      lines_.push_back(Stable(line));
    changed_.notify_all();
  }
  // Waits for the next line holding `marker` and shows every line up to
  // it; false when it does not come within the host's patience or the
  // image has ended (`gone`, looked at as each line comes: the image's
  // end comes as a line too).
  bool ShowThrough(std::string const& marker, Say const& say, std::function<bool()> const& gone) {
    std::unique_lock lock(mutex_);
    auto const found = [&] {
      for (size_t k = 0; k < lines_.size(); ++k)
        if (lines_[k].find(marker) != std::string::npos) return k + 1;
      return size_t{0};
    };
    size_t n = 0;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return (n = found()) != 0 || gone(); });
    if (n == 0) return false;
    for (size_t k = 0; k < n; ++k) say(lines_[k]);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(n));
    return true;
  }
  // How many lines holding `marker` have come and are not shown yet.
  size_t Count(std::string const& marker) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (std::string const& line : lines_) n += line.find(marker) != std::string::npos;
    return n;
  }
  // Every line not shown yet left out.
  void Drop() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // The host's service lines of the step that ends.
  // Frames without host metadata buffers from now on (above).
  void Unlent(bool on) { unlent_ = on; }
  void MaskReturns(bool on) {
    std::lock_guard lock(mutex_);
    maskReturns_ = on;
  }
  // What channel `channel`'s module calibration line gave (the text after
  // its marker), empty when none came.
  std::string ModuleCalibration(uint32_t channel) {
    std::lock_guard lock(mutex_);
    std::string const marker = "of channel " + std::to_string(channel) + kModuleCalibration;
    for (std::string const& line : kept_)
      if (size_t const at = line.find(marker); at != std::string::npos) {
        std::string text = line.substr(at + marker.size());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
      }
    return "";
  }
  void ShowServed(Say const& say) {
    std::lock_guard lock(mutex_);
    for (std::string const& line : served_) say(line);
    served_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  static constexpr char const* kModuleCalibration = " from the module's memory: ";
  std::deque<std::string> lines_, served_, kept_;
  bool maskReturns_ = false;
  std::atomic<bool> unlent_{false};
};

CommandReply Reply(std::vector<uint8_t> const& record);
std::string Hex(uint32_t v);

class Run {
 public:
  // `only`: the one step whose transcript is shown (empty: every step's);
  // the session stops after it.
  template <size_t N>
  Run(Say const& say, std::string* why, isphost::Step const (&steps)[N], std::string const& only)
      : say_([this, &say](std::string const& line) {
          if (showing_) say(line);
        }),
        why_(why),
        steps_(steps),
        stepCount_(N),
        only_(only),
        showing_(only.empty()),
        host_([this](std::string const& line) {
          if (line.rfind("| ", 0) == 0)
            log_.Add(line);
          else if (!quiet_)
            say_(line);
        }) {}

  // Ends the step before with the host's service lines, then names the
  // next; false (stopped, not failed) past the one step shown.
  bool Step(std::string const& name) {
    log_.ShowServed(say_);
    if (!only_.empty()) {
      stopped_ = showing_;
      showing_ = name == only_;
      if (stopped_) return false;
    }
    for (size_t k = 0; k < stepCount_; ++k)
      if (name == steps_[k].name) say_("host: --- " + name + ". " + steps_[k].title + " ---\n");
    return true;
  }
  // What a session that returned `ok` did: true when it passed, or when it
  // stopped after the one step shown.
  bool Ended(bool ok) const { return ok || stopped_; }
  bool Fail(std::string const& what) {
    *why_ = what;
    return false;
  }
  bool Shown(std::string const& marker) { return ShowThrough(marker, say_); }
  bool ShowThrough(std::string const& marker, Say const& say) {
    // On the host's clock the image moves only while the host waits: the
    // host moves its clock on until the line has come.
    if (hostClock_) host_.WaitFor([&] { return log_.Count(marker) > 0 || host_.gone(); });
    return log_.ShowThrough(marker, say, [this] { return host_.gone(); }) || Fail("no line \"" + marker + "\"");
  }
  bool Status(CommandReply const& r, uint16_t want) {
    return r.Status() == want || Fail("a reply came with status " + std::to_string(r.Status()) + ", not " +
                                      std::to_string(want));
  }
  // Sends the records as one batch and checks their statuses in slot order
  // (and the image's line about each).
  bool Batch(std::vector<std::pair<std::vector<uint8_t>, uint16_t>> const& records) {
    for (size_t k = 0; k < records.size(); ++k)
      if (!host_.Send(records[k].first, static_cast<uint32_t>(records[k].first.size()), why_,
                      k + 1 == records.size()))
        return false;
    std::vector<CommandReply> replies;
    if (!host_.Collect(&replies, why_)) return false;
    for (size_t k = 0; k < records.size(); ++k) {
      if (!Status(replies[k], records[k].second)) return false;
      if (records[k].first.size() >= 8 && !Shown("-> status")) return false;
    }
    return true;
  }

  // Sends one record and takes its reply (status 0) without showing
  // either or the image's lines about it: for polls, whose count is the
  // host's pace.
  bool Quietly(std::vector<uint8_t>* record) {
    quiet_ = true;
    bool const sent = host_.Command(record, static_cast<uint32_t>(record->size()), why_);
    quiet_ = false;
    if (!sent || !Status(Reply(*record), 0)) return false;
    return ShowThrough("-> status", [](std::string const&) {});
  }

  // The status a record gets on the image's controller: `standIn` on the
  // stand-in channel controller, `newest` on the newest generation's.
  uint16_t On(uint16_t standIn, uint16_t newest) const { return standIn_ ? standIn : newest; }

  Say const say_;
  std::string* why_;
  isphost::Step const* steps_;
  size_t stepCount_;
  std::string const only_;
  bool showing_ = true, stopped_ = false;
  bool standIn_ = false;
  // The image on the host's clock (the main session's).
  bool hostClock_ = false;
  std::atomic<bool> quiet_{false};
  ImageLog log_;
  CameraHost host_;
};

// The host metadata buffers the stream's frames fill: the layout the
// capture makes (header and sections 0-10 and 29) fits in 20 KiB.
constexpr uint32_t kMetaSize = 0x5000, kPreviewSize = 4096;
// Board 196's wide channel (0): the IMX343 its capture finds on camera bus
// 0 (the chip's frames on sensor interface 0), streamed in its
// configuration 8, 2112 x 1512 (the smallest of its modes the graph
// processes on its DMA path; its 2112 x 1188 mode runs on the front end's
// own path, whose frames reach no preview), capped at 30 frames a second
// (the chip's model takes 33 ms a frame; the mode runs up to 60).
constexpr uint16_t kWideSensor = 0x0343;
constexpr uint32_t kWideBus = 0, kWideInterface = 0, kWideConfig = 8, kWideRateMax = 30 << 8;
// Board 196's tele channel (1): the OV9762 its capture finds on camera bus
// 3 (the chip's frames on sensor interface 2), streamed in its
// configuration 5, 640 x 480.
constexpr uint16_t kTeleSensor = 0x9762;
constexpr uint32_t kTeleBus = 3, kTeleInterface = 2, kTeleConfig = 5;
// A channel's processed previews: their size, the luma plane's bytes and
// both planes' (luma, then Cb/Cr pairs at half height, rows of its width).
struct PreviewSize {
  uint32_t width = 64, height = 48;
  // The frames the previews are processed from.
  camdev::PatternGeometry source = host::camera::kCameraPattern;
  uint32_t Luma() const { return width * height; }
  uint32_t Bytes() const { return Luma() * 3 / 2; }
};
constexpr PreviewSize kTelePreview{640, 480, {640, 480, 10}};
// Channel 0's previews: scaler 0's output of the IMX343's 2112 x 1512
// frames, each side a third (the scaler's steps go to 4 at most, its output
// lines are 64-byte aligned); the image's own 64 x 48 pattern at its size
// (the stand-in's sensors, the pair session's channel 0).
constexpr PreviewSize kWidePreview{704, 504, {2112, 1512, 10}}, kPatternPreview{};
PreviewSize WidePreview(Run const& run);
// The raw images channel 0's front end writes into the host's raw buffers
// (pool index 3): its frames, 16 bits a pixel, lines 64-byte aligned.
constexpr uint32_t kRawIndex = 3;
struct RawFrames {
  camdev::PatternGeometry pattern;
  uint32_t Stride() const { return (pattern.width * 2 + 63) / 64 * 64; }
  uint32_t Size() const { return Stride() * pattern.height; }
};
RawFrames WideRaw(Run const& run);
// The pattern counts every frame its sensor drew since the image started,
// the capture a stream's starts of frame from 1: how far the pattern's
// number may run ahead of the metadata's in this scenario.
constexpr uint32_t kPatternAhead = 256;

// streams.cc
// An RGB picture of `width` x `height` written to `path` as PNG; false
// when the file cannot be written.
bool WritePng(std::string const& path, std::vector<uint8_t> const& rgb, uint32_t width, uint32_t height);
// A pool's configuration record: pool `index` of `channel`, its buffers
// of `size` bytes, rows `stride` apart.
std::vector<uint8_t> PoolConfig(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride);
// The host sizes a channel's metadata (index 0), preview (index 1) and
// raw (index 3) pools for the stream.
bool PoolsSized(Run& run, uint16_t channel);
// "its module's focus calibration: " and what channel `c`'s capture said
// it read from the module's memory ("none" without a focus actuator or a
// module memory).
std::string FocusCalibrationNamed(Run& run, uint32_t c);
// Step 7b, which it names itself.
bool StreamThirtyFrames(Run& run, std::string const& frames);
// Step 7c, which it names itself.
bool StreamTwoChannelsAndStop(Run& run);
// The pair session's frames: `kPairFrames` metadata buffers lent to each
// camera of the pair (its pool sized first) before the starts, then taken
// back until all are in, and each camera's chip, configuration, frames and
// module calibration said; false (the run failed) when a frame is missing
// or names another chip than the one on its camera's bus.
constexpr uint32_t kPairFrames = 3;
bool PairFramesLent(Run& run, std::map<uint64_t, uint32_t>* lent);
bool PairFramesNamed(Run& run, std::map<uint64_t, uint32_t> const& lent);

// The main session's steps, in the order they run (scenario.cc's table).
bool StartUp(Run& run, std::string const& executable);  // 1, session_start.cc
bool Queries(Run& run);  // 2, session_start.cc
bool HostI2c(Run& run);  // 2a, session_start.cc
bool EarlyChannelCommands(Run& run);  // 3, session_start.cc
bool StartChannels(Run& run);  // 4, session_start.cc
bool ChannelStates(Run& run);  // 5, session_start.cc
bool BuffersReturned(Run& run);  // 6, session_start.cc
bool FrameThroughGraph(Run& run, std::string const& frames);  // 7, session_start.cc
bool ChannelCommands(Run& run);  // 7a, channel_commands.cc
bool GlobalCommands(Run& run);  // 8, global_steps.cc
bool StopAndStartAll(Run& run);  // 9, global_steps.cc
bool BackChannel(Run& run);  // 10, global_steps.cc
bool MotionRings(Run& run);  // 10a, global_steps.cc
bool SuspendResume(Run& run);  // 11, global_steps.cc
bool CommandLog(Run& run);  // 12, global_steps.cc

// The pair session's steps, in the order they run (pair_session.cc).
bool PairStartUp(Run& run, std::string const& executable);  // 1
bool PairConfigurations(Run& run);  // 2
bool PairStarted(Run& run);  // 3
bool PairWindows(Run& run);  // 4
bool PairBracket(Run& run);  // 5
bool PairGeneralProcessing(Run& run);  // 6
bool PairStops(Run& run);  // 7

// The 3A loops session's steps (loops_session.cc).
bool LoopsStartUp(Run& run, std::string const& executable);  // 1
bool ExposureAndWhiteBalance(Run& run, std::string const& frames);  // 2
bool FocusStartUp(Run& run, std::string const& executable);  // 3
bool FocusLoop(Run& run, std::string const& frames);  // 4

}  // namespace isphost
