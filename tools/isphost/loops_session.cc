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
#include <utility>

#include "isp_session.h"
#include "loop_plot.h"

namespace isphost {
namespace {

// The exposure section's metered brightness and target (its offset the
// header's word at 28).
constexpr uint32_t kExposureSectionAt = 28, kBrightness = 28, kTarget = 32;
constexpr uint16_t kFesCropSet = 0x0900;
constexpr uint32_t kCardWidth = 2112, kCardHeight = 1512;
// The card starts eight times too bright for the target (its radiance
// eight times what the loop's first exposure needs), and after
// kLightStepAt frames the light drops to a quarter (8.8: 64).
constexpr double kCardRadiance = 0.214;
// The light's colour on the card (red, green, blue): the gains that make
// it grey are their inverses.
constexpr double kCardRed = 0.8, kCardGreen = 1.0, kCardBlue = 0.3;
constexpr size_t kLoopFrames = 32, kLightStepAt = 16;
constexpr uint32_t kSteppedLevel = 64;

// The focus scene: the lens rests 1023 codes of 0.4 um below its neutral
// height; the scene is sharp kSharpUm above that (84.4 positions of 3.2
// um: between the one-shot plan's positions 64 and 96), within its sharp
// zone of kZoneUm either side. The focus record (section 3, its offset the header's word
// at 0x20): its score (u64) and lens position (u16).
constexpr double kRestUm = -409.2, kSharpUm = 270.0, kZoneUm = 8.0;
constexpr uint32_t kFocusSectionAt = 0x20, kScore = 0, kPosition = 8, kFocusRecord = 3652;
// The focus loop's frames, the frame after which the host sets its window
// and the one after which it asks the scan; after the scan, continuous
// focus (mode 1, the firmware's focus hints on) and the subject moved to
// kMovedUm at kMoveAt.
constexpr size_t kFocusFrames = 130, kWindowAt = 5, kScanAt = 8, kContinuousAt = 50, kMoveAt = 70;
constexpr double kMovedUm = 150.0;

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

// The loop's values beside its chart in `folder` (nothing without one):
// `name`.csv and `name`.png.
bool WriteLoop(Run& run, std::string const& folder, std::string const& name, Plot const& plot, Table const& table) {
  if (folder.empty()) return true;
  std::string const base = folder + "/" + name;
  if (!WriteCsv(base + ".csv", table)) return run.Fail("cannot write " + base + ".csv");
  if (!WritePlotPng(base + ".png", plot)) return run.Fail("cannot write " + base + ".png");
  return true;
}

PlotPanel Panel(std::string const& axis, std::vector<PlotSeries> const& series, double lo = 0, double hi = 0) {
  PlotPanel p;
  p.axis = axis, p.series = series, p.lo = lo, p.hi = hi;
  return p;
}

std::string Cell(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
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
  o.lightScene = {kCardRadiance, kCardRed, kCardGreen, kCardBlue, kCardWidth, kCardHeight};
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
    if (seen.size() == kLightStepAt) {
      if (!run.host_.LightLevelSet(kSteppedLevel)) return run.Fail("the light's step was refused");
      run.say_("host: the light drops to a quarter\n");
    }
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
  LoopFrame const& last = seen.back();
  run.say_("host: settled at brightness " + std::to_string(last.brightness) + " for the target " +
           std::to_string(last.target) + ", " + std::to_string(last.kelvin) + " K\n");
  // The charts: the metered brightness against its target (dashed) and
  // the exposure times the gain; the red and blue gains (green is 1) and
  // the colour temperature.
  Plot exposure{"Exposure loop: board 196's IMX343, a warm-lit card 8x too bright, its light a quarter from frame 17",
               {}, {}};
  Plot balance{"White-balance loop: board 196's IMX343 on a warm-lit card (0.8 / 1.0 / 0.3)", {}, {}};
  PlotPanel metered =
      Panel("brightness (metered units)", {{"brightness", {}, {0.8, 0, 0}}, {"target", {}, {0.4, 0.4, 0.4}, true}});
  PlotPanel exposed = Panel("exposure x gain (us)", {{"exposure x gain", {}, {0, 0, 0.8}}});
  PlotPanel gains = Panel("white-balance gain (x)",
                          {{"red gain", {}, {0.85, 0, 0}},
                           {"blue gain", {}, {0, 0, 0.85}},
                           {"red for grey", {}, {0.95, 0.55, 0.55}, true},
                           {"blue for grey", {}, {0.55, 0.55, 0.95}, true}},
                          0, 4);
  PlotPanel kelvin = Panel("colour temperature (K)", {{"colour temperature", {}, {0, 0.55, 0}}}, 2000, 7000);
  Table exposureTable{{"frame", "exposure_us", "analog_gain", "brightness", "target"}, {}};
  Table balanceTable{{"frame", "red_gain", "green_gain", "blue_gain", "colour_temperature_k"}, {}};
  for (LoopFrame const& f : seen) {
    double const gain = f.analogGain / 256.0;
    exposure.frames.push_back(f.frame), balance.frames.push_back(f.frame);
    metered.series[0].values.push_back(f.brightness);
    metered.series[1].values.push_back(f.target);
    exposed.series[0].values.push_back(f.exposureUs * gain);
    gains.series[0].values.push_back(f.gains[0] / 4096.0);
    gains.series[1].values.push_back(f.gains[2] / 4096.0);
    gains.series[2].values.push_back(kCardGreen / kCardRed);
    gains.series[3].values.push_back(kCardGreen / kCardBlue);
    kelvin.series[0].values.push_back(f.kelvin);
    exposureTable.rows.push_back({std::to_string(f.frame), std::to_string(f.exposureUs), Cell(gain, 3),
                                  std::to_string(f.brightness), std::to_string(f.target)});
    balanceTable.rows.push_back({std::to_string(f.frame), Cell(f.gains[0] / 4096.0, 4), Cell(f.gains[1] / 4096.0, 4),
                                 Cell(f.gains[2] / 4096.0, 4), std::to_string(f.kelvin)});
  }
  exposure.panels = {metered, exposed};
  balance.panels = {gains, kelvin};
  return WriteLoop(run, frames, "exposure-loop", exposure, exposureTable) &&
         WriteLoop(run, frames, "white-balance-loop", balance, balanceTable);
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
// the host's load: it goes to the transcript only as "in the scene's
// sharp zone".
bool FocusLoop(Run& run, std::string const& frames) {
  if (!MetadataLent(run) || !ConfigurationChosen(run) || !Sent(run, Record(CISP_CMD_CH_START))) return false;
  // The lens's height above its rest as the record's lens position gives
  // it (3.2 um a position), the scene's sharp zone (+-8 um) behind it; the
  // focus score.
  Plot plot{"Focus loop: board 196's IMX343, a one-shot, then continuous focus on a subject that moves", {}, {}};
  PlotPanel height = Panel("lens height above its rest (um)", {{"lens", {}, {0, 0, 0.8}}}, 0, 820);
  height.zoneHalf = kZoneUm, height.zone = "sharp zone (+-8 um)";
  double sharpUm = kSharpUm, settledUm = 0;
  PlotPanel scores = Panel("focus score", {{"focus score", {}, {0.8, 0, 0}}});
  Table table{{"frame", "lens_position", "lens_height_um", "focus_score"}, {}};
  std::vector<double> lens;
  size_t n = 0;
  bool const taken = Frames(run, kFocusFrames, [&](uint8_t const* bytes) {
    ++n;
    if (n == kWindowAt && (!Sent(run, FocusWindow()) || !Sent(run, FocusWeights()))) return false;
    if (n == kScanAt && !Sent(run, Record(CISP_CMD_CH_AF_ONE_SHOT))) return false;
    if (n == kContinuousAt) {
      settledUm = static_cast<int32_t>(run.host_.FocusSceneModel(host::camera::FocusSceneBlock::kLensNm)) / 1000.0 -
                  kRestUm;
      std::vector<uint8_t> hints = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
      std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
      hints[12] = 1, caf[12] = 1, caf[13] = 1;
      if (!Sent(run, hints) || !Sent(run, caf)) return false;
      run.say_("host: continuous focus on (mode 1) with the firmware's focus hints\n");
    }
    if (n == kMoveAt) {
      if (!run.host_.FocusSceneMove(kRestUm + kMovedUm)) return run.Fail("the scene's move was refused");
      sharpUm = kMovedUm;
      char said[96];
      std::snprintf(said, sizeof said, "host: the subject moves: the scene sharp %.1f um above the rest\n", kMovedUm);
      run.say_(said);
    }
    host::camera::HostMeta m;
    uint32_t at = 0;
    std::memcpy(&at, bytes + kFocusSectionAt, 4);
    if (!host::camera::ReadHostMeta(bytes, kMetaSize, &m) || at < 268 || at > kMetaSize - kFocusRecord) return true;
    if (lens.empty() && !ChipNamed(run, bytes)) return false;
    uint64_t value = 0;
    uint16_t position = 0;
    std::memcpy(&value, bytes + at + kScore, 8);
    std::memcpy(&position, bytes + at + kPosition, 2);
    double const um =
        static_cast<int32_t>(run.host_.FocusSceneModel(host::camera::FocusSceneBlock::kLensNm)) / 1000.0 - kRestUm;
    lens.push_back(um);
    plot.frames.push_back(m.frame);
    height.series[0].values.push_back(position * 3.2);
    height.zoneCentres.push_back(sharpUm);
    scores.series[0].values.push_back(static_cast<double>(value));
    table.rows.push_back({std::to_string(m.frame), std::to_string(position), Cell(position * 3.2, 1),
                          std::to_string(value)});
    char line[160];
    std::snprintf(line, sizeof line, "host: frame %u: position %u, focus score %llu\n", m.frame, position,
                  static_cast<unsigned long long>(value));
    run.say_(line);
    return true;
  });
  if (!taken || !Stopped(run)) return false;
  if (lens.empty()) return run.Fail("no frame carried its focus record");
  char line[120];
  for (auto [um, sharp] : {std::pair<double, double>{settledUm, kSharpUm}, {lens.back(), kMovedUm}}) {
    if (std::fabs(um - sharp) > kZoneUm) {
      std::snprintf(line, sizeof line, "the lens settled %.1f um above its rest, the scene sharp at %.1f um", um, sharp);
      return run.Fail(line);
    }
  }
  std::snprintf(line, sizeof line,
                "host: the one-shot settled the lens in the scene's sharp zone, %.1f +- %.0f um above its rest\n",
                kSharpUm, kZoneUm);
  run.say_(line);
  std::snprintf(line, sizeof line,
                "host: continuous focus followed the subject into its sharp zone, %.1f +- %.0f um above the rest\n",
                kMovedUm, kZoneUm);
  run.say_(line);
  plot.panels = {height, scores};
  return WriteLoop(run, frames, "focus-loop", plot, table);
}

}  // namespace isphost
