// isphost: the main session's step 7a: channel commands on channel 0, by
// subject: its configuration, exposure and tone curve, one command of each
// family, focus, the lens, the exposure filter, white balance, the focus
// servo, keys and registers.
#include "isp_session.h"

namespace isphost {

namespace {

// A channel record of `size` bytes with a u32 `v` at `at` (none when 0).
std::vector<uint8_t> ChannelWord(uint16_t id, uint32_t size, uint32_t at, uint32_t v, uint16_t channel = 0,
                                 uint16_t group = 0) {
  std::vector<uint8_t> r = Record(id, size, channel, group);
  if (at) Put<uint32_t>(&r, at, v);
  return r;
}

// The channel's configuration read, its exposure started again, the tone
// curve, the lens shading's adaptive mode, manual exposure, the exposure
// table, flicker, the flash request and the bias.
bool ChannelSetUp(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // Traced by the channel controller while PRINT_ENABLE is on.
  if (!run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 1), kCIspCmdStatusDone}})) return false;
  // The configuration: the pools' ids (channel x 31 + index) and the
  // capture's configuration the channel streams (the IMX343's 3, the
  // stand-in's 0).
  uint32_t const config = run.standIn_ ? 0 : kWideConfig;
  std::vector<uint8_t> current = ChannelWord(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, 12, config);
  if (!host.Command(&current, 172, why) || !run.Status(Reply(current), 0) || !run.Shown("-> status")) return false;
  {
    char text[200];
    std::snprintf(text, sizeof text,
                  "host: configuration %u: raw %ux%u, rates 0x%04x..0x%04x, frame %u us; pools Preview %u, SensorRaw %u, "
                  "RawProc %u, CaptureOutput %u, VisionResizeRaw %u\n",
                  config, Get<uint16_t>(current, 16), Get<uint16_t>(current, 18), Get<uint16_t>(current, 30),
                  Get<uint16_t>(current, 28), Get<uint32_t>(current, 116), Get<uint32_t>(current, 32),
                  Get<uint32_t>(current, 60), Get<uint32_t>(current, 72), Get<uint32_t>(current, 100),
                  Get<uint32_t>(current, 132));
    say(text);
  }
  // The channel's exposure started again on the graph's exposure filter
  // (the channel's stops stopped it there).
  if (!run.Batch({{ChannelWord(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 12, config), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AE_START), kCIspCmdStatusDone}}))
    return false;
  // The tone curve: its updates resumed, its parameters read back (the
  // channel's own filter: the Initialize(0) values), suspended again.
  {
    std::vector<uint8_t> curve = Record(CISP_CMD_VELMOR_CH_TONE_CURVE_PARAM_GET, 22);
    if (!run.Batch({{Record(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_RESUME), kCIspCmdStatusDone}}) ||
        !host.Command(&curve, 22, why) || !run.Status(Reply(curve), 0) || !run.Shown("-> status") ||
        !run.Batch({{Record(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_SUSPEND), kCIspCmdStatusDone}}))
      return false;
    char text[160];
    std::snprintf(text, sizeof text,
                  "host: tone curve of channel 0: black %d, white weight %d, linearity white %d, max adjustment %d, "
                  "linearity black %d\n",
                  Get<int16_t>(curve, 12), Get<int16_t>(curve, 14), Get<int16_t>(curve, 16), Get<int16_t>(curve, 18),
                  Get<int16_t>(curve, 20));
    say(text);
  }
  // The lens shading's adaptive mode: 2, then 3, which the channel command
  // turns into 0; both served by the channel's own filter. The newest
  // generation's controller then gives the mode to the Bayer processor too,
  // whose status is the command's: the channel's adaptive lens-shading
  // engine in the algorithm control takes it.
  {
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_ALS_MODE_SET, 13);
    mode[12] = 2;
    std::vector<uint8_t> odd = mode;
    odd[12] = 3;
    if (!run.Batch({{mode, kCIspCmdStatusDone}, {odd, kCIspCmdStatusDone}})) return false;
  }
  // Exposure: the maximum rate to the frame-length arithmetic and the
  // capture; manual exposure refused while the exposure filter runs, taken
  // once its updates are suspended; its updates resumed (a converge and
  // save of a suspended filter would wait for frames that never come here).
  std::vector<uint8_t> manual = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32);
  Put<uint32_t>(&manual, 12, 10000);
  Put<uint16_t>(&manual, 16, 0x200);
  Put<uint16_t>(&manual, 18, 0x100);
  Put<uint16_t>(&manual, 20, 0x100);
  Put<uint32_t>(&manual, 24, 7);
  Put<uint32_t>(&manual, 28, 0x1E00);
  if (!run.Batch({{ChannelWord(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 12, 0x1E00), kCIspCmdStatusDone},
                  {manual, kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_UPDATE_SUSPEND), kCIspCmdStatusDone},
                  {manual, kCIspCmdStatusDone},
                  {ChannelWord(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 24, 12, 10000), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_UPDATE_RESUME), kCIspCmdStatusDone}}))
    return false;
  // The exposure table: set (type 4, three entries), read back.
  std::vector<uint8_t> table = ChannelWord(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, 12, 4);
  Put<uint16_t>(&table, 16, 3);
  table[18] = 1;
  for (uint32_t k = 0; k < 3; ++k) {
    Put<uint32_t>(&table, 20 + 12 * k, 5000000 * (k + 1));
    Put<uint32_t>(&table, 28 + 12 * k, 0x100 << k);
  }
  std::vector<uint8_t> back = ChannelWord(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 212, 12, 4);
  if (!run.Batch({{table, kCIspCmdStatusDone}, {ChannelWord(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, 12, 9), kCIspCmdStatusFailed}}) ||
      !host.Command(&back, 212, why) || !run.Status(Reply(back), 0) || !run.Shown("-> status"))
    return false;
  {
    std::string text = "host: table type 4 read back: " + std::to_string(Get<uint16_t>(back, 16)) + " entries";
    for (uint32_t k = 0; k < Get<uint16_t>(back, 16); ++k)
      text += ", " + std::to_string(Get<uint32_t>(back, 20 + 12 * k)) + " ns " + Hex(Get<uint32_t>(back, 28 + 12 * k));
    say(text + "\n");
  }
  // Synchronisation, flicker to the exposure and white-balance filters;
  // the flash request of the group (on the stand-in channels 0 and 1:
  // channel 1 is not streaming, and says so in the status; the newest
  // generation's controller refuses it on the group's master, channel 0,
  // whose camera has no strobe to light a flash still), white balance; the
  // bias of the synchronised group.
  std::vector<uint8_t> flicker = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44);
  flicker[12] = 2;
  flicker[13] = 1;
  Put<uint16_t>(&flicker, 14, 1);
  Put<uint32_t>(&flicker, 16, 100u << 16);
  std::vector<uint8_t> strobe = Record(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, 0, 0x8003);
  Put<uint16_t>(&strobe, 12, 1);
  Put<uint32_t>(&strobe, 16, 30000);
  Put<uint32_t>(&strobe, 36, 0x5A);
  std::vector<uint8_t> bias = ChannelWord(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, 12, 3, 0, 0x8000);
  if (!run.Batch({{ChannelWord(CISP_CMD_CH_MS_SYNC_SET, 16, 12, 1), kCIspCmdStatusDone},
                  {flicker, kCIspCmdStatusDone},
                  {strobe, kCIspCmdStatusFailed},
                  {ChannelWord(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13, 0, 0), kCIspCmdStatusDone},
                  {bias, kCIspCmdStatusDone},
                  {Record(0x0950), kCIspCmdStatusFailed}}))
    return false;
  return true;
}

// Focus: the channel's commands reach the graph's contrast focus filter.
// Its early-out parameters and focus mode set and read back, three search
// positions taken and read back; while the firmware drives the focus
// hints (the filter's property read by the search-position set) a new
// list is left alone; focus tracking writes the filter's two tracking
// properties; a one-shot runs at once. A record one byte short, a
// channel past the last and more positions than the record holds fail.
bool Focus(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  std::vector<uint8_t> early = Record(CISP_CMD_CH_AF_EARLYOUT_SET, 16);
  for (uint32_t k = 0; k < 4; ++k) early[12 + k] = static_cast<uint8_t>(3 * k + 1);
  std::vector<uint8_t> mode = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, 14);
  Put<uint16_t>(&mode, 12, 2);
  std::vector<uint8_t> positions = Record(CISP_CMD_CH_AF_SEARCH_POS_SET, 19);
  Put<uint32_t>(&positions, 12, 3);
  positions[16] = 40, positions[17] = 120, positions[18] = 200;
  std::vector<uint8_t> tooMany = positions;
  Put<uint32_t>(&tooMany, 12, 4);
  std::vector<uint8_t> tracking = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 13);
  tracking[12] = 1;
  if (!run.Batch({{early, kCIspCmdStatusDone},
                  {mode, kCIspCmdStatusDone},
                  {positions, kCIspCmdStatusDone},
                  {tracking, kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AF_ONE_SHOT), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AF_EARLYOUT_SET, 15), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AF_EARLYOUT_GET, 16, 5), kCIspCmdStatusFailed},
                  {tooMany, kCIspCmdStatusFailed}}))
    return false;
  auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
    *r = Record(id, size);
    return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
  };
  std::vector<uint8_t> earlyBack, modeBack, positionsBack;
  if (!read(CISP_CMD_CH_AF_EARLYOUT_GET, 16, &earlyBack) || !read(CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 14, &modeBack) ||
      !read(CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 8, &positionsBack))
    return false;
  auto list = [](std::vector<uint8_t> const& r, uint32_t at, uint32_t n) {
    std::string text;
    for (uint32_t k = 0; k < n && at + k < r.size(); ++k) text.append(k ? " " : "").append(std::to_string(r[at + k]));
    return text;
  };
  say("host: focus early-out read back " + list(earlyBack, 12, 4) + ", focus mode " +
      std::to_string(Get<uint16_t>(modeBack, 12)) + ", " + std::to_string(Get<uint32_t>(positionsBack, 12)) +
      " search positions " + list(positionsBack, 16, Get<uint32_t>(positionsBack, 12)) + "\n");
  // The firmware's own hints on: the host's list is left alone.
  std::vector<uint8_t> hints = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13);
  hints[12] = 1;
  std::vector<uint8_t> other = positions;
  other[16] = 1;
  std::vector<uint8_t> hintsOff = hints;
  hintsOff[12] = 0;
  if (!run.Batch({{hints, kCIspCmdStatusDone}, {other, kCIspCmdStatusDone}}) ||
      !read(CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 8, &positionsBack) ||
      !run.Batch({{hintsOff, kCIspCmdStatusDone}}))
    return false;
  // The positions read back are the host's list or, once the one-shot's
  // scan has reached a frame, the scan's own: only whether the new list
  // was taken is the same from run to run.
  bool const taken = Get<uint32_t>(positionsBack, 12) == 3 && positionsBack[16] == other[16] &&
                     positionsBack[17] == other[17] && positionsBack[18] == other[18];
  say(std::string("host: with the firmware's focus hints on, the host's search positions ") + list(other, 16, 3) +
      (taken ? " are taken\n" : " are left out\n"));
  return true;
}

// The lens: the channel's lens commands reach the graph's lens
// controller. Channel 0's module (the AD5844) senses the lens height and
// carries its position calibration, so its focus servo runs on the lens
// controller's 1 ms tick: the position-system commands (run mode 3 by
// distance, a target, a raw drive) are taken, the run modes read back
// the request and the raw drive's mode (the servo's closed loop and the
// module's temperature are shown after the white balance, below).
// Refused: run mode 10 (the capture reports the module's position
// sensing, so modes 0 to 9 are taken), a run-mode record one byte short,
// a run mode on channel 1 (no position sensing there). The offset
// estimation's calibration record is read back from channel 0's servo; a
// record one byte short is refused.
bool Lens(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  auto word = [](uint16_t id, uint32_t size, int32_t v, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, size, channel);
    Put<int32_t>(&r, 12, v);
    return r;
  };
  std::vector<uint8_t> raw = Record(CISP_CMD_CH_APS_ACTUATOR_SET, 14);
  Put<int16_t>(&raw, 12, -100);
  if (!run.Batch({{word(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 3), kCIspCmdStatusDone},
                  {word(CISP_CMD_CH_APS_DISTANCE_SET, 16, 25600), kCIspCmdStatusDone},
                  {word(CISP_CMD_CH_APS_POSITION_SET, 16, 2560), kCIspCmdStatusDone},
                  {raw, kCIspCmdStatusDone},
                  {word(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 10), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_APS_RUN_MODE_SET, 15), kCIspCmdStatusFailed},
                  {word(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 3, 1), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 55), kCIspCmdStatusFailed}}))
    return false;
  auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
    *r = Record(id, size);
    return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
  };
  std::vector<uint8_t> requested, inUse;
  if (!read(CISP_CMD_CH_APS_RUN_MODE_GET, 16, &requested) || !read(CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, &inUse))
    return false;
  say("host: channel 0's lens controller: run mode requested " + std::to_string(Get<uint32_t>(requested, 12)) +
      ", in use " + std::to_string(Get<uint32_t>(inUse, 12)) + " (the raw drive's)\n");
  return true;
}

// Exposure: the channel's commands reach the graph's exposure filter
// ("AE00", channels 0 and 1) and read back from it: the target, the clip
// count, metering mode 3, the face-metering tuning, the panorama
// exposure adjustment (a property of the filter) and the filter's
// summary; the two-way speed is taken but has no read-back in the filter;
// 8 x 8 tile weights taken from the record. Refused: a target record one
// byte short, a channel past the last, a table of 17 entries, the speed
// read, 16 x 16 tile weights from a record of 64, 33 tile columns; the
// reads after them show the values set before.
bool ExposureFilter(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
    *r = Record(id, size);
    return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
  };
  std::vector<uint8_t> speed = Record(CISP_CMD_CH_AE_2WAYSPEED_SET, 14);
  speed[12] = 3, speed[13] = 9;
  std::vector<uint8_t> metering = Record(CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 13);
  metering[12] = 3;
  std::vector<uint8_t> face = Record(CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36);
  for (uint32_t k = 0; k < 12; ++k) Put<uint16_t>(&face, 12 + 2 * k, static_cast<uint16_t>(100 + k));
  // Tile weights: 8 x 8 from the record; 16 x 16 from a record of 64
  // weights and 33 columns are refused.
  std::vector<uint8_t> tiles = Record(CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64);
  Put<uint32_t>(&tiles, 16, 8);
  Put<uint32_t>(&tiles, 20, 8);
  for (uint32_t k = 0; k < 64; ++k) tiles[24 + k] = static_cast<uint8_t>(k % 4 + 1);
  std::vector<uint8_t> tilesShort = tiles, tilesWide = tiles;
  Put<uint32_t>(&tilesShort, 16, 16);
  Put<uint32_t>(&tilesShort, 20, 16);
  Put<uint32_t>(&tilesWide, 16, 33);
  Put<uint32_t>(&tilesWide, 20, 1);
  std::vector<uint8_t> longTable = ChannelWord(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, 12, 4);
  Put<uint16_t>(&longTable, 16, 17);
  if (!run.Batch({{ChannelWord(CISP_CMD_CH_AE_TARGET_SET, 16, 12, 150), kCIspCmdStatusDone},
                  {ChannelWord(CISP_CMD_CH_AE_CLIP_SET, 16, 12, 7), kCIspCmdStatusDone},
                  {speed, kCIspCmdStatusDone},
                  {metering, kCIspCmdStatusDone},
                  {face, kCIspCmdStatusDone}}) ||
      !run.Batch({{ChannelWord(CISP_CMD_CH_AE_TARGET_SET, 15, 12, 90), kCIspCmdStatusFailed},
                  {ChannelWord(CISP_CMD_CH_AE_TARGET_SET, 16, 12, 90, 5), kCIspCmdStatusFailed},
                  {longTable, kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_2WAYSPEED_GET, 13), kCIspCmdStatusFailed},
                  {tiles, kCIspCmdStatusDone},
                  {tilesShort, kCIspCmdStatusFailed},
                  {tilesWide, kCIspCmdStatusFailed},
                  {ChannelWord(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, 16, 12, 5), kCIspCmdStatusDone}}))
    return false;
  std::vector<uint8_t> target, clip, meteringBack, faceBack, pano, param;
  if (!read(CISP_CMD_CH_AE_TARGET_GET, 16, &target) || !read(CISP_CMD_CH_AE_CLIP_GET, 16, &clip) ||
      !read(CISP_CMD_VELMOR_CH_AE_METERING_MODE_GET, 13, &meteringBack) ||
      !read(CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36, &faceBack) ||
      !read(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, 16, &pano) ||
      !read(CISP_CMD_CH_AE_PARAM_GET, 36, &param))
    return false;
  std::string faceText;
  for (uint32_t k = 0; k < 12; ++k)
    faceText.append(k ? " " : "").append(std::to_string(Get<uint16_t>(faceBack, 12 + 2 * k)));
  say("host: exposure read back: target " + std::to_string(Get<uint32_t>(target, 12)) + ", clip " +
      std::to_string(Get<uint32_t>(clip, 12)) + ", metering mode " + std::to_string(meteringBack[12]) +
      ", face tuning " + faceText + ", panorama adjustment " + std::to_string(Get<uint32_t>(pano, 12)) + "\n");
  say("host: exposure summary: speed " + std::to_string(Get<uint32_t>(param, 12)) + ", stable range " +
      std::to_string(Get<uint32_t>(param, 16)) + ", clip " + std::to_string(Get<uint32_t>(param, 20)) +
      ", longest frame " + std::to_string(Get<uint32_t>(param, 24)) + " ms, analogue cap " +
      std::to_string(Get<uint32_t>(param, 28)) + ", flicker " + Hex(Get<uint32_t>(param, 32)) + "\n");
  return true;
}

// White balance: the channel started on the graph's white-balance filter
// ("AWB00"), its updates suspended and resumed there; the gray-world
// scheme, the P3 colour space and manual second gains set and read back
// from it with its temperature and manual range. The filter takes each
// streamed frame's statistics, and a frame puts the second gains back to
// 0x1000 and moves the temperature from the new engine's 4000 K to its
// estimate of the pattern, 6500 K: whether a frame came between the set
// and the reads is the host's pace, so either is checked and neither
// printed. Refused: channel 5, a manual temperature one byte short,
// second gains one byte short.
bool WhiteBalance(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
    *r = Record(id, size);
    return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
  };
  std::vector<uint8_t> scheme2 = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13);
  scheme2[12] = 2;
  std::vector<uint8_t> space = Record(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 13);
  space[12] = 1;
  std::vector<uint8_t> second = Record(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28);
  Put<uint32_t>(&second, 12, 1);
  Put<uint32_t>(&second, 16, 0x1100);
  Put<uint32_t>(&second, 20, 0x1000);
  Put<uint32_t>(&second, 24, 0x1200);
  if (!run.Batch({{Record(CISP_CMD_CH_AWB_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AWB_UPDATE_RESUME), kCIspCmdStatusDone},
                  {scheme2, kCIspCmdStatusDone},
                  {space, kCIspCmdStatusDone},
                  {second, kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, 5), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AWB_CCT_MANUAL, 19), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 27), kCIspCmdStatusFailed}}))
    return false;
  std::vector<uint8_t> schemeBack, spaceBack, secondBack, cct, range;
  if (!read(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 13, &schemeBack) ||
      !read(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_GET, 13, &spaceBack) ||
      !read(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24, &secondBack) || !read(CISP_CMD_CH_AWB_CCT_GET, 16, &cct) ||
      !read(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20, &range))
    return false;
  uint32_t const r = Get<uint32_t>(secondBack, 12), g = Get<uint32_t>(secondBack, 16),
                 b = Get<uint32_t>(secondBack, 20), kelvin = Get<uint32_t>(cct, 12);
  bool const asSet = r == 0x1100 && g == 0x1000 && b == 0x1200, byFrame = r == 0x1000 && g == 0x1000 && b == 0x1000;
  if (!asSet && !byFrame) return run.Fail("the second gains read back neither as set nor as a frame leaves them");
  // The pattern's estimate: before the host's crops the newest
  // controller's statistics cover the whole frame, and the grey world of
  // the pattern's tiles reads 4368 K on the temperature table; the
  // stand-in controller sets up no tiles, and the grey world takes its own
  // white, 4001 K.
  if (kelvin != 4000 && kelvin != 4001 && kelvin != 4368)
    return run.Fail("the temperature is neither the new engine's nor the pattern's: " + std::to_string(kelvin) + " K");
  say("host: white balance read back: scheme " + std::to_string(schemeBack[12]) + ", colour space " +
      std::to_string(spaceBack[12]) + ", second gains as set or as a frame leaves them, temperature the new "
      "engine's or its estimate of the pattern, manual range " + std::to_string(Get<uint32_t>(range, 12)) + ".." +
      std::to_string(Get<uint32_t>(range, 16)) + " K\n");
  return true;
}

// Channel 0's focus servo in closed loop on a lens height, after the
// white balance (the polls let frames go by, and what the white balance
// reads back depends on the frames it has had): run mode 1 to 75.0 um
// (19200 in 1/256 um; the module's memory gives no focal length, so a
// target by distance has no lens height to go to). The readback is polled
// 200 times (whole turns of the IO ring, so that the records after the
// polls take the same slots) and must have held for the last 50. Before
// the polls the host moves the image's clock on by a second, so that the
// servo has settled. Where in its dead band it rests (within a micrometre
// of the target, its drive a code or two either side) follows the lens
// controller's ticks against the chip's model, which on a loaded machine
// fall differently: the host checks the height is within a micrometre of
// the target and shows that, not the readback's values.
bool FocusServo(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  auto apsWord = [](uint16_t id, int32_t v) {
    std::vector<uint8_t> r = Record(id, 16);
    Put<int32_t>(&r, 12, v);
    return r;
  };
  constexpr int32_t kTarget = 19200, kWithin = 256;  // 75 um and 1 um, in 1/256 um
  if (!run.Batch({{apsWord(CISP_CMD_CH_APS_RUN_MODE_SET, 1), kCIspCmdStatusDone},
                  {apsWord(CISP_CMD_CH_APS_POSITION_SET, kTarget), kCIspCmdStatusDone}}))
    return false;
  if (!host.PassTime(1000, why)) return false;
  uint32_t const slots = host.IoSlots();
  constexpr uint32_t kPolls = 200, kHeld = 50;
  if (slots == 0 || (2 * kPolls) % slots != 0) return run.Fail("the polls are not whole turns of the IO ring");
  std::vector<uint8_t> position, drive, last;
  int16_t lastDrive = 0;
  uint32_t held = 0;
  for (uint32_t polls = 0; polls < kPolls; ++polls) {
    position = Record(CISP_CMD_CH_APS_POSITION_GET, 48);
    drive = Record(CISP_CMD_CH_APS_ACTUATOR_GET, 14);
    if (!run.Quietly(&position) || !run.Quietly(&drive)) return false;
    bool const same = position == last && Get<int16_t>(drive, 12) == lastDrive;
    held = same ? held + 1 : 0;
    last = position;
    lastDrive = Get<int16_t>(drive, 12);
  }
  if (held < kHeld) return run.Fail("the focus servo's readback did not hold still");
  int32_t const height = Get<int32_t>(position, 12);
  if (height < kTarget - kWithin || height > kTarget + kWithin)
    return run.Fail("the focus servo held the lens at " + std::to_string(height) + " (1/256 um), not within 1 um of 75 um");
  // The lens temperature (hundredths of a degree) from the module's frames,
  // read once the servo has had them (before its first read the frame is
  // all zeros, and when that read falls is the host's pace).
  std::vector<uint8_t> temperature = Record(CISP_CMD_CH_LENS_TEMPERATURE_GET, 16);
  if (!host.Command(&temperature, 16, why) || !run.Status(Reply(temperature), 0) || !run.Shown("-> status"))
    return false;
  char text[240];
  std::snprintf(text, sizeof text,
                "host: channel 0's focus servo, run mode 1 at 75.0 um: the lens held still within 1 um of it, "
                "temperature %d (x 256), lens temperature %d\n",
                Get<int32_t>(position, 36), Get<int32_t>(temperature, 12));
  say(text);
  return true;
}

// One command of each family on channel 0 while it streams (each read
// back in a record of its shortest length, as the host page's table gives
// it), every one answered done; how many of their calls reached no part
// of the channel (0: channel 0 has each family's part).
bool Families(Run& run) {
  struct sFamily {
    char const* family;
    uint16_t id;
    uint32_t size;
  };
  static constexpr sFamily kFamilies[] = {
      {"configuration", CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 172},
      {"sensor frequencies", CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16},
      {"exposure", CISP_CMD_CH_AE_BIAS_EXPOSURE_GET, 14},
      {"white balance", CISP_CMD_CH_AWB_CCT_GET, 16},
      {"auto focus", CISP_CMD_CH_AF_EARLYOUT_GET, 16},
      {"sensor", CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16},
      {"LEDs", CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 16},
      {"focus actuator", CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 18},
      {"crops", CISP_CMD_CH_CROP_GET, 44},
      {"processing blocks", CISP_CMD_CH_RNF_STRENGTH_GET, 17},
      {"outputs", CISP_CMD_CH_OUTPUT_CONFIG_GET, 52},
      {"face detection", CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20},
      {"module memory", CISP_CMD_CH_NVSTORAGE_INFO_GET, 60},
      {"exposure windows", CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_GET, 24},
      {"white-balance windows", CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_GET, 24},
      {"focus windows", CISP_CMD_VELMOR_CH_AF_WINDOW_PARAM_GET, 24},
      {"statistics", CISP_CMD_VELMOR_CH_CSC_CONFIG_GET, 66},
      {"tone curve", CISP_CMD_VELMOR_CH_TONE_CURVE_PARAM_GET, 22},
  };
  if (run.standIn_) return true;
  size_t reachedNothing = 0;
  Say const counting = [&](std::string const& line) {
    if (line.find(": nothing serves it") != std::string::npos) ++reachedNothing;
    run.say_(line);
  };
  for (sFamily const& f : kFamilies) {
    std::vector<uint8_t> r = Record(f.id, f.size);
    if (!run.host_.Command(&r, f.size, run.why_) || !run.Status(Reply(r), kCIspCmdStatusDone) ||
        !run.ShowThrough("-> status", counting))
      return false;
  }
  char text[160];
  std::snprintf(text, sizeof text, "host: channel 0: one command of each of %zu families, %zu reached nothing\n",
                sizeof kFamilies / sizeof kFamilies[0], reachedNothing);
  run.say_(text);
  return true;
}

// A white-balance scheme refused and the channel stopped, then keys, the
// sensor and registers.
bool KeysAndRegisters(Run& run) {
  std::vector<uint8_t> scheme = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13);
  scheme[12] = 5;
  if (!run.Batch({{scheme, kCIspCmdStatusRejected}, {Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}})) return false;
  // Keys, the sensor and registers: a configuration key whose check byte
  // is wrong, the secure sensor's key read, a register file into the
  // ISP's register window and one outside it, records too short for their
  // command.
  std::vector<uint8_t> key = Record(CISP_CMD_CH_SYSCFG_KEY_SET, 28);
  Put<uint32_t>(&key, 16, 5);
  Put<uint32_t>(&key, 20, 0x12340200);
  key[24] = 0xB7;
  std::vector<uint8_t> secure = Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196);
  std::vector<uint8_t> registers = Record(CISP_CMD_REG_FILE_LOAD, 24, 0, 2);
  Put<uint32_t>(&registers, 12, 2);
  Put<uint32_t>(&registers, 16, 0x11111111);
  Put<uint32_t>(&registers, 20, 0x22222222);
  std::vector<uint8_t> outside = registers;
  Put<uint16_t>(&outside, 10, 8);
  if (!run.Batch({{key, kCIspCmdStatusFailed},
                  {secure, kCIspCmdStatusDone},
                  {ChannelWord(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16, 0, 0), kCIspCmdStatusDone},
                  {registers, kCIspCmdStatusDone},
                  {outside, kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 195), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 171), kCIspCmdStatusFailed},
                  {ChannelWord(CISP_CMD_CH_DEVICE_NVM_GET, 24, 12, 7), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  return true;
}

}  // namespace

// The channel's commands on channel 0, the controller tracing them while
// PRINT_ENABLE is on.
bool ChannelCommands(Run& run) {
  return ChannelSetUp(run) && Families(run) && Focus(run) && Lens(run) && ExposureFilter(run) && WhiteBalance(run) &&
         FocusServo(run) && KeysAndRegisters(run);
}

}  // namespace isphost
