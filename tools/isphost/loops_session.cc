// The 3A loops session (scenario.h): board 196's channel 0 with the
// IMX343 its capture finds on camera bus 0, on the host's clock. Under a
// lit card its exposure and white balance loops closed through the chip,
// each frame's exposure, gain, metered brightness, white-balance gains and
// colour temperature as the host reads them in the frame's metadata; then
// before a scene sharp at one lens height the focus loop driving the
// module's actuator with the calibration its memory gave. A PNG plot of
// each loop.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "isp_session.h"

namespace isphost {
namespace {

// The exposure section's metered brightness and target (its offset the
// header's word at 28).
constexpr uint32_t kExposureSectionAt = 28, kBrightness = 28, kTarget = 32;
constexpr uint16_t kFesCropSet = 0x0900;
constexpr uint32_t kCardWidth = 2112, kCardHeight = 1512;
constexpr size_t kLoopFrames = 16;

// The focus scene: the lens rests 1023 codes of 0.4 um below its neutral
// height; the scene is sharp kSharpUm above that (the one-shot plan's
// position 96). The focus record (section 3, its offset the header's word
// at 0x20): its score (u64) and lens position (u16).
constexpr double kRestUm = -409.2, kSharpUm = 306.8;
constexpr uint32_t kFocusSectionAt = 0x20, kScore = 0, kPosition = 8, kFocusRecord = 3652;
// The focus loop's frames, the frame after which the host sets its window
// and the one after which it asks the scan.
constexpr size_t kFocusFrames = 64, kWindowAt = 5, kScanAt = 8;

// Focus window 0 over the pattern's bars in thousandths of the frame
// (0x8401), and the windows' weights (0x8403), window 0 alone.
std::vector<uint8_t> FocusWindow() {
  std::vector<uint8_t> r = Record(0x8401, 24, 0);
  Put<uint16_t>(&r, 18, 200), Put<uint16_t>(&r, 20, 1000), Put<uint16_t>(&r, 22, 300);
  return r;
}
std::vector<uint8_t> FocusWeights() {
  std::vector<uint8_t> r = Record(0x8403, 28, 0);
  r[12] = 1;
  return r;
}

// One frame of the loops as its metadata gives it.
struct LoopFrame {
  uint32_t frame = 0, exposureUs = 0, analogGain = 0, kelvin = 0;
  int32_t brightness = 0, target = 0;
  uint16_t gains[3] = {};
};

bool ReadLoopFrame(uint8_t const* bytes, LoopFrame* f) {
  host::camera::HostMeta m;
  if (!host::camera::ReadHostMeta(bytes, kMetaSize, &m) || !m.exposure) return false;
  uint32_t at = 0;
  std::memcpy(&at, bytes + kExposureSectionAt, 4);
  if (at < 268 || at > kMetaSize - 36) return false;
  f->frame = m.frame, f->exposureUs = m.exposureUs, f->analogGain = m.analogGain, f->kelvin = m.colourTemperature;
  std::memcpy(&f->brightness, bytes + at + kBrightness, 4);
  std::memcpy(&f->target, bytes + at + kTarget, 4);
  std::memcpy(f->gains, m.whiteBalanceGains, sizeof f->gains);
  return true;
}

// Waits (the image's clock moved on) for `count` lines holding `marker`,
// then leaves out every line of the image's so far: on the host's clock
// which lines have come by then is the same in every run, but they are
// the image's business, not the loops'.
bool Awaited(Run& run, std::string const& marker, size_t count = 1, std::string const& also = "") {
  auto come = [&] { return run.log_.Count(marker) >= count && (also.empty() || run.log_.Count(also) > 0); };
  if (!run.host_.WaitFor(come)) return run.Fail("no line \"" + marker + "\"");
  run.log_.Drop();
  return true;
}

// Sends a record and takes its reply (status done), neither shown, nor
// the image's lines up to its own about the record (and, with `also`, up
// to a line holding that).
bool Sent(Run& run, std::vector<uint8_t> record, std::string const& also = "") {
  run.quiet_ = true;
  bool const sent = run.host_.Command(&record, static_cast<uint32_t>(record.size()), run.why_);
  run.quiet_ = false;
  return sent && run.Status(Reply(record), kCIspCmdStatusDone) && Awaited(run, "-> status", 1, also);
}

std::vector<uint8_t> Sized(uint16_t id, uint32_t width, uint32_t height) {
  std::vector<uint8_t> r = Record(id, 28, 0);
  Put<uint32_t>(&r, 20, width);
  Put<uint32_t>(&r, 24, height);
  return r;
}

// A plot of series over the frames in their colours, on white with a grey
// frame, a frame a column step; each series scaled to its range, or when
// that is empty to its own (its least to its largest value).
struct Series {
  std::vector<double> values;
  uint8_t rgb[3];
  double lo = 0, hi = 0;
};
std::vector<uint8_t> Plot(std::vector<Series> const& series, uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3, 255);
  auto dot = [&](int x, int y, uint8_t const* c) {
    if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return;
    std::memcpy(&rgb[(size_t(y) * width + size_t(x)) * 3], c, 3);
  };
  uint8_t const grey[3] = {160, 160, 160};
  for (uint32_t x = 0; x < width; ++x) dot(int(x), 0, grey), dot(int(x), int(height) - 1, grey);
  for (uint32_t y = 0; y < height; ++y) dot(0, int(y), grey), dot(int(width) - 1, int(y), grey);
  int const margin = 8;
  for (Series const& s : series) {
    if (s.values.size() < 2) continue;
    double lo = s.lo, hi = s.hi;
    if (lo >= hi) {
      lo = hi = s.values[0];
      for (double v : s.values) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    double const span = hi > lo ? hi - lo : 1;
    auto at = [&](size_t k) {
      int const x = margin + int(double(k) * (width - 2 * margin) / double(s.values.size() - 1));
      int const y = int(height) - margin - int((s.values[k] - lo) / span * (height - 2 * margin));
      return std::pair<int, int>{x, y};
    };
    for (size_t k = 1; k < s.values.size(); ++k) {
      auto [x0, y0] = at(k - 1);
      auto [x1, y1] = at(k);
      int const steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
      for (int i = 0; i <= steps; ++i)
        dot(x0 + (x1 - x0) * i / std::max(steps, 1), y0 + (y1 - y0) * i / std::max(steps, 1), s.rgb);
    }
  }
  return rgb;
}

bool WritePlot(Run& run, std::string const& folder, std::string const& name, std::vector<Series> const& series) {
  constexpr uint32_t kWidth = 320, kHeight = 160;
  std::string const path = folder + "/" + name;
  return folder.empty() || WritePng(path, Plot(series, kWidth, kHeight), kWidth, kHeight) ||
         run.Fail("cannot write " + path);
}

// Boots board 196 on the host's clock with `o`'s scenes and starts the
// image, both channels' graphs made.
bool Booted(Run& run, std::string const& executable, host::camera::CameraOptions o) {
  o.boardId = 0xC4;
  o.hostClock = true;
  if (!run.host_.Start(executable, o, run.why_) || !Awaited(run, "ISP: ready")) return false;
  std::vector<uint8_t> start = Global(CISP_CMD_START, 0x31);
  run.quiet_ = true;
  bool const started = run.host_.Command(&start, static_cast<uint32_t>(start.size()), run.why_);
  run.quiet_ = false;
  return started && run.Status(Reply(start), kCIspCmdStatusDone) &&
         Awaited(run, "[Flow] IMAGEFLOW_INITED", 2, "-> status");
}

// Takes channel 0's frames back until `count` metadata buffers have come
// (each lent again), giving each to `each`.
bool Frames(Run& run, size_t count, std::function<bool(uint8_t const*)> const& each) {
  size_t seen = 0;
  for (size_t delivery = 0; delivery < 8 * count && seen < count; ++delivery) {
    std::vector<host::camera::ReturnedBuffer> back;
    if (!run.host_.TakeReturned(1, &back, run.why_, true)) return false;
    for (host::camera::ReturnedBuffer const& b : back) {
      uint8_t const* bytes = b.pool == 0 ? run.host_.Memory(b.address, kMetaSize) : nullptr;
      if (bytes && !each(bytes)) return false;
      seen += bytes != nullptr;
      if (!run.host_.LendAgain(b.pool, b.tag, b.address, run.why_)) return false;
    }
  }
  return seen == count || run.Fail("the loop's frames did not come");
}

// Says the chip and configuration channel 0's first frame names and the
// focus calibration its capture read from the module's memory; false (the
// run failed) when the frame names another chip or configuration than the
// IMX343's configuration 8.
bool ChipNamed(Run& run, uint8_t const* bytes) {
  host::camera::HostMeta m;
  if (!host::camera::ReadHostMeta(bytes, kMetaSize, &m) || m.sensor != kWideSensor || m.config != kWideConfig ||
      m.channel != 0)
    return run.Fail("channel 0's frame names another chip, configuration or channel");
  char line[96];
  std::snprintf(line, sizeof line, "host: channel 0's frames name sensor %#x, configuration %u; ", m.sensor,
                unsigned{m.config});
  run.say_(line + FocusCalibrationNamed(run, 0) + "\n");
  return true;
}

// Channel 0 in the IMX343's configuration 8, its rate capped.
bool ConfigurationChosen(Run& run) {
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
  std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0);
  Put<uint32_t>(&select, 12, kWideConfig);
  Put<uint32_t>(&cap, 12, kWideRateMax);
  return Sent(run, select) && Sent(run, cap);
}

// Channel 0's metadata pool and two buffers of it lent.
bool MetadataLent(Run& run) {
  if (!Sent(run, PoolConfig(0, 0, kMetaSize, 0))) return false;
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t address = 0;
    if (!run.host_.Lend(0, 0x600 + k, kMetaSize, &address, run.why_)) return false;
  }
  return true;
}

// Channel 0 stopped, then the image.
bool Stopped(Run& run) {
  return Sent(run, Record(CISP_CMD_CH_STOP), "PCE ChannelStopped ch 0.") && Sent(run, Global(CISP_CMD_STOP, 0));
}

}  // namespace

// Step 1: the image booted with the IMX343 left to channel 0's discovery
// on camera bus 0 and the card under a warm light, on the host's clock;
// started.
bool LoopsStartUp(Run& run, std::string const& executable) {
  host::camera::CameraOptions o;
  o.discoverySensors.push_back({0, kWideBus, kWideSensor, false, kWideInterface});
  o.lightScenePresent = true;
  o.lightScene = {0.05, 0.8, 1.0, 0.3, kCardWidth, kCardHeight};
  if (!Booted(run, executable, o)) return false;
  run.say_("host: board 196 booted on the host's clock, its IMX343 under a warm light (0.8 / 1.0 / 0.3) on a " +
           std::to_string(kCardWidth) + " x " + std::to_string(kCardHeight) + " card; started\n");
  return true;
}

// Step 2: channel 0 in the IMX343's configuration 8 (its rate capped), the
// crops over the card, the exposure and white-balance loops started; the
// chip and module calibration the frames came with, each frame's values,
// then the stops.
bool ExposureAndWhiteBalance(Run& run, std::string const& frames) {
  if (!MetadataLent(run) || !Sent(run, PoolConfig(0, 1, kPreviewSize, 1024)) || !ConfigurationChosen(run) ||
      !Sent(run, Sized(kFesCropSet, kCardWidth, kCardHeight)) ||
      !Sent(run, Sized(CISP_CMD_CH_SCALER_CROP_SET, kCardWidth, kCardHeight)) ||
      !Sent(run, Record(CISP_CMD_CH_START)) || !Sent(run, Record(CISP_CMD_CH_AE_START)) ||
      !Sent(run, Record(CISP_CMD_CH_AWB_START)))
    return false;
  std::vector<LoopFrame> seen;
  bool const taken = Frames(run, kLoopFrames, [&](uint8_t const* bytes) {
    LoopFrame f;
    if (!ReadLoopFrame(bytes, &f)) return true;
    if (seen.empty() && !ChipNamed(run, bytes)) return false;
    seen.push_back(f);
    char line[200];
    std::snprintf(line, sizeof line,
                  "host: frame %u: exposure %u us, gain %.2f, brightness %d / %d, white balance %.3f / %.3f / "
                  "%.3f, %u K\n",
                  f.frame, f.exposureUs, f.analogGain / 256.0, f.brightness, f.target, f.gains[0] / 4096.0,
                  f.gains[1] / 4096.0, f.gains[2] / 4096.0, f.kelvin);
    run.say_(line);
    return true;
  });
  if (!taken || !Stopped(run)) return false;
  if (seen.empty()) return run.Fail("no frame carried its exposure");
  // The plots: the exposure loop's brightness (red) against its target
  // (grey) on one scale from 0, and the exposure times the gain (blue);
  // the white balance's red and blue gains and colour temperature (green).
  Series brightness{{}, {200, 0, 0}}, target{{}, {160, 160, 160}}, exposure{{}, {0, 0, 200}}, red{{}, {220, 0, 0}},
      blue{{}, {0, 0, 220}}, kelvin{{}, {0, 150, 0}};
  for (LoopFrame const& f : seen) {
    brightness.values.push_back(f.brightness);
    target.values.push_back(f.target);
    brightness.hi = target.hi = std::max(brightness.hi, 1.25 * std::max(f.brightness, f.target));
    exposure.values.push_back(f.exposureUs * (f.analogGain / 256.0));
    red.values.push_back(f.gains[0]);
    blue.values.push_back(f.gains[2]);
    kelvin.values.push_back(f.kelvin);
  }
  LoopFrame const& last = seen.back();
  run.say_("host: settled at brightness " + std::to_string(last.brightness) + " for the target " +
           std::to_string(last.target) + ", " + std::to_string(last.kelvin) + " K\n");
  return WritePlot(run, frames, "exposure-loop.png", {exposure, target, brightness}) &&
         WritePlot(run, frames, "white-balance-loop.png", {red, blue, kelvin});
}

// Step 3: the image booted again with the IMX343 found on camera bus 0,
// its scene (the pattern at the chip's frame size) sharp only with the
// lens kSharpUm above its rest; started.
bool FocusStartUp(Run& run, std::string const& executable) {
  host::camera::CameraOptions o;
  o.discoverySensors.push_back({0, kWideBus, kWideSensor, false, kWideInterface});
  o.focusScenePresent = true;
  o.focusScene = {kRestUm + kSharpUm, 8.0};
  if (!Booted(run, executable, o)) return false;
  char line[160];
  std::snprintf(line, sizeof line,
                "host: board 196 booted on the host's clock, its IMX343's scene sharp with the lens %.1f um above its "
                "rest; started\n",
                kSharpUm);
  run.say_(line);
  return true;
}

// Step 4: channel 0 streaming in the IMX343's configuration 8 (its rate
// capped), focus window 0 over the bars weighted alone (0x8401, 0x8403)
// and a one-shot scan driving the module's actuator; the chip and module
// calibration the frames came with, each frame's focus record (position
// and score), and where the lens settled. The lens height the scene model
// gives is that of the frame the chip's model drew last, which may be
// ahead of the frame the host reads by a number of frames that depends on
// the host's load: it goes to the plot, and to the transcript only as
// "within 1 um" of where the scene is sharp.
bool FocusLoop(Run& run, std::string const& frames) {
  if (!MetadataLent(run) || !ConfigurationChosen(run) || !Sent(run, Record(CISP_CMD_CH_START))) return false;
  Series lens{{}, {0, 0, 200}}, score{{}, {200, 0, 0}};
  size_t n = 0;
  bool const taken = Frames(run, kFocusFrames, [&](uint8_t const* bytes) {
    ++n;
    if (n == kWindowAt && (!Sent(run, FocusWindow()) || !Sent(run, FocusWeights()))) return false;
    if (n == kScanAt && !Sent(run, Record(CISP_CMD_CH_AF_ONE_SHOT))) return false;
    host::camera::HostMeta m;
    uint32_t at = 0;
    std::memcpy(&at, bytes + kFocusSectionAt, 4);
    if (!host::camera::ReadHostMeta(bytes, kMetaSize, &m) || at < 268 || at > kMetaSize - kFocusRecord) return true;
    if (lens.values.empty() && !ChipNamed(run, bytes)) return false;
    uint64_t value = 0;
    uint16_t position = 0;
    std::memcpy(&value, bytes + at + kScore, 8);
    std::memcpy(&position, bytes + at + kPosition, 2);
    double const um =
        static_cast<int32_t>(run.host_.FocusSceneModel(host::camera::FocusSceneBlock::kLensNm)) / 1000.0 - kRestUm;
    lens.values.push_back(um);
    score.values.push_back(static_cast<double>(value));
    char line[160];
    std::snprintf(line, sizeof line, "host: frame %u: position %u, focus score %llu\n", m.frame, position,
                  static_cast<unsigned long long>(value));
    run.say_(line);
    return true;
  });
  if (!taken || !Stopped(run)) return false;
  if (lens.values.empty()) return run.Fail("no frame carried its focus record");
  char line[120];
  if (std::fabs(lens.values.back() - kSharpUm) > 1.0) {
    std::snprintf(line, sizeof line, "the lens settled %.1f um above its rest, the scene sharp at %.1f um",
                  lens.values.back(), kSharpUm);
    return run.Fail(line);
  }
  std::snprintf(line, sizeof line,
                "host: the lens settled within 1 um of %.1f um above its rest, where the scene is sharp\n", kSharpUm);
  run.say_(line);
  return WritePlot(run, frames, "focus-loop.png", {score, lens});
}

}  // namespace isphost
