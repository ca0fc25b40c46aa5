// isphost: the pair session's steps: both cameras of board 196 started
// together on the newest controller, then the commands of one capture
// session in order.
#include "isp_session.h"

namespace isphost {

// Step 1: start-up, then CISP_CMD_START mode 1 with channels 0 and 1, the
// controller's own lines on.
bool PairStartUp(Run& run, std::string const& executable) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  host::camera::CameraOptions options;
  options.boardId = 0xC4;
  options.bootArgs = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3};
  options.fixtureFolder = ISPHOST_FIXTURES;
  // On the host's clock, as the main session: the image's time moves only
  // while the host waits for it, so the frames that run between two
  // commands (the bracket's, before the stop) are the same in every run.
  options.hostClock = run.hostClock_ = true;
  // Both cameras of the pair left to their captures' discovery: the wide
  // camera's IMX343 and the tele camera's OV9762, as in the main session.
  options.discoverySensors.push_back({0, kWideBus, kWideSensor, false, kWideInterface});
  options.discoverySensors.push_back({1, kTeleBus, kTeleSensor, false, kTeleInterface});
  // The host lends the cameras no metadata buffers in this session.
  run.log_.Unlent(true);
  if (!host.Start(executable, options, why) || !run.Shown("ISP: ready")) return false;
  // The start's trace events (class 8) on: each channel's flow ends its
  // set-up with event 410, which the host waits for on IO_T2H.
  if (!run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 1), kCIspCmdStatusDone},
                  {Global(CISP_CMD_RPC_ENABLE, 1), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone},
                  {Global(CISP_CMD_START, 0x31), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  {
    auto const count = [&](uint32_t event) {
      size_t n = 0;
      for (auto const& t : host.t2h().Traces()) n += t.category == 8 && t.event == event;
      return n;
    };
    while (count(410) < 2)
      if (!host.ServeT2H(why, 1, true)) return false;
    say("host: both channels' flows set up (trace event 410 twice on IO_T2H)\n");
  }
  return true;
}

// Step 2: each channel's configuration chosen (channel 0's rate capped),
// channel 0's output and its front end's output size.
bool PairConfigurations(Run& run) {
  std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0);
  Put<uint32_t>(&output, 12, kWidePreview.width);
  Put<uint32_t>(&output, 16, kWidePreview.height);
  for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kWidePreview.width);
  Put<uint32_t>(&output, 44, kWidePreview.height);
  std::vector<uint8_t> size = Record(CISP_CMD_CH_FES_OUTPUT_SIZE_SET, 20, 0);
  // The front end's output the size of the wide camera's frames.
  Put<uint32_t>(&size, 12, kWidePreview.source.width);
  Put<uint32_t>(&size, 16, kWidePreview.source.height);
  std::vector<uint8_t> wide = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
  std::vector<uint8_t> tele = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 1);
  std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0);
  Put<uint32_t>(&wide, 12, kWideConfig);
  Put<uint32_t>(&tele, 12, kTeleConfig);
  Put<uint32_t>(&cap, 12, kWideRateMax);
  if (!run.Batch({{wide, kCIspCmdStatusDone},
                  {tele, kCIspCmdStatusDone},
                  {cap, kCIspCmdStatusDone},
                  {output, kCIspCmdStatusDone},
                  {size, kCIspCmdStatusDone}}))
    return false;
  return true;
}

// Step 3: channels 0 and 1 started with a few metadata buffers each,
// channel 0's exposure loop on; the first frames of both back with the
// chip and configuration they were taken with.
bool PairStarted(Run& run) {
  std::map<uint64_t, uint32_t> lent;
  if (!PairFramesLent(run, &lent)) return false;
  if (!run.Batch({{Record(CISP_CMD_CH_START, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START, 12, 1), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AE_START, 12, 0), kCIspCmdStatusDone}}))
    return false;
  return PairFramesNamed(run, lent);
}

// Step 4: channel 0's zoom, exposure window 0, focus window weights and a
// focus now for the pair.
bool PairWindows(Run& run) {
  std::vector<uint8_t> zoom = Record(CISP_CMD_CH_ZOOM_FACTOR_SET, 16, 0);
  Put<uint16_t>(&zoom, 12, 2048);
  std::vector<uint8_t> window = Record(CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET, 24, 0);
  Put<uint16_t>(&window, 16, 250), Put<uint16_t>(&window, 18, 250), Put<uint16_t>(&window, 20, 500),
      Put<uint16_t>(&window, 22, 500);
  std::vector<uint8_t> weights = Record(CISP_CMD_VELMOR_CH_AF_WINDOW_WEIGHT_SET, 28, 0);
  weights[12] = 1;
  std::vector<uint8_t> now = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_NOW, 44, 0, 0);
  Put<uint32_t>(&now, 8, 0x80000000u);
  now[13] = 1;
  Put<uint32_t>(&now, 24, 1);
  Put<uint32_t>(&now, 40, 1);
  if (!run.Batch({{zoom, kCIspCmdStatusDone}, {window, kCIspCmdStatusDone}, {weights, kCIspCmdStatusDone},
                  {now, kCIspCmdStatusDone}}))
    return false;
  return true;
}

// Step 5: an exposure bracket of -1, 0 and +1 EV on channel 0 with two frames
// kept by the frame history.
bool PairBracket(Run& run) {
  std::vector<uint8_t> bracket = Record(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 292, 0);
  Put<uint16_t>(&bracket, 12, 3);
  Put<int16_t>(&bracket, 14, -256), Put<int16_t>(&bracket, 16, 0), Put<int16_t>(&bracket, 18, 256);
  Put<uint32_t>(&bracket, 232, 1000000);
  Put<uint16_t>(&bracket, 236, 0xFFFF);
  bracket[240] = 1;                    // the frame history keeps frames of the burst
  Put<uint16_t>(&bracket, 256, 1);     // retained
  Put<uint16_t>(&bracket, 258, 2);     // two frames
  bracket[274] = 0, bracket[276] = 1;  // frames 0 and 1
  std::vector<uint8_t> tooMany = bracket;
  Put<uint16_t>(&tooMany, 258, 9);
  if (!run.Batch({{bracket, kCIspCmdStatusDone}, {tooMany, kCIspCmdStatusFailed}})) return false;
  return true;
}

// Step 6: a general-processing session on channel 0: a request's buffers back
// to the host, the session closed.
bool PairGeneralProcessing(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  uint32_t at[4] = {};
  constexpr uint32_t kBytes = 4096;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!host.Lend(4, 0x40 + k, kBytes, &at[k], why)) return false;
    std::memset(host.Memory(at[k], kBytes), 0, kBytes);
  }
  std::vector<uint8_t> open = Record(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0);
  Put<uint16_t>(&open, 12, 1);
  if (!host.Command(&open, 16, why) || !run.Status(Reply(open), 0) || !run.Shown("-> status")) return false;
  uint16_t const session = Get<uint16_t>(open, 14);
  say("host: session " + std::to_string(session) + " opened\n");
  // One 64 x 16 tile of one-byte pixels with an identity warp.
  uint8_t* params = host.Memory(at[0], 1024);
  uint32_t const info = 256;
  std::memcpy(params + 16, &info, 4);
  params[info] = 1, params[info + 2] = 1, params[info + 3] = 1;
  uint16_t const tile[10] = {0, 0, 64, 16, 0, 0, 64, 16, 1, 64};
  std::memcpy(params + info + 4, tile, sizeof tile);
  float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(params + info + 644, identity, sizeof identity);
  std::vector<uint8_t> request = Record(CISP_CMD_CH_GENERAL_PROCESS, 484, 0);
  Put<uint16_t>(&request, 12, session);
  auto image = [&](uint32_t o, uint32_t id, uint32_t address) {
    Put<uint32_t>(&request, o, id);
    Put<uint16_t>(&request, o + 20, 1);
    Put<uint32_t>(&request, o + 32, address);
    Put<uint32_t>(&request, o + 36, 1024);
    Put<uint32_t>(&request, o + 40, 64);
    Put<uint64_t>(&request, o + 44, 0x100 + id);
  };
  image(16, 0x11, at[2]);
  Put<uint32_t>(&request, 88, at[0]), Put<uint32_t>(&request, 92, 1024), Put<uint64_t>(&request, 96, 0x77);
  Put<uint32_t>(&request, 104, at[1]), Put<uint32_t>(&request, 108, 1024), Put<uint64_t>(&request, 112, 0x78);
  Put<uint16_t>(&request, 120, 1);
  image(124, 0x21, at[3]);
  std::vector<uint8_t> outside = request;
  Put<uint32_t>(&outside, 16 + 32, 0x10);
  if (!run.Batch({{request, kCIspCmdStatusDone}})) return false;
  std::vector<host::camera::ReturnedBuffer> back;
  if (!host.TakeReturned(1, &back, why)) return false;
  std::string tags;
  for (auto const& b : back) {
    tags.append(" ").append(Hex(static_cast<uint32_t>(b.tag)));
    tags.append(" (pool ").append(std::to_string(b.pool)).append(")");
  }
  say("host: the request's buffers back on BUF_T2H:" + tags + "\n");
  std::vector<uint8_t> close = Record(CISP_CMD_CH_GENERAL_PROCESS_STOP, 14, 0);
  Put<uint16_t>(&close, 12, session);
  std::vector<uint8_t> unknown = close;
  Put<uint16_t>(&unknown, 12, 10);
  if (!run.Batch({{outside, kCIspCmdStatusFailed}, {close, kCIspCmdStatusDone}, {unknown, kCIspCmdStatusFailed}}))
    return false;
  return true;
}

// Step 7: channel 0 stopped, then channel 1, then CISP_CMD_STOP.
bool PairStops(Run& run) {
  Say const& say = run.say_;
  if (!run.Batch({{Record(CISP_CMD_CH_STOP, 12, 0), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_STOP, 12, 1), kCIspCmdStatusDone}}) ||
      !run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}))
    return false;
  run.log_.ShowServed(say);
  say("host: every record was answered once, in slot order\n");
  return true;
}

}  // namespace isphost
