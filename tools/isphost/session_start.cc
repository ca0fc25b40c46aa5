// isphost: the main session's steps 1 to 7: the start-up, queries and
// the host's I2C before the start, the channels started and through their
// states, buffers returned, frames through the flow graph.
#include "isp_session.h"

namespace isphost {

// Step 1: start-up: board id and boot arguments, the camera powered on.
bool StartUp(Run& run, std::string const& executable) {
  CameraHost& host = run.host_;
  std::string* const why = run.why_;
  host::camera::CameraOptions options;
  options.boardId = 0xC4;
  options.bootArgs = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3};
  options.fixtureFolder = ISPHOST_FIXTURES;
  // On the host's clock: the image's time moves only while the host waits
  // for it, so what a driver logs of its times is the same in every run.
  options.hostClock = run.hostClock_ = true;
  // Channels 0 and 1's sensors left to their captures' discovery (the
  // stand-in's channels have the stand-in's sensors).
  if (!run.standIn_) {
    options.discoverySensors.push_back({0, kWideBus, kWideSensor, false, kWideInterface});
    options.discoverySensors.push_back({1, kTeleBus, kTeleSensor, false, kTeleInterface});
  }
  if (!host.Start(executable, options, why) || !run.Shown("ISP: ready")) return false;
  return true;
}

// Step 2: queries and settings before CISP_CMD_START.
bool Queries(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  std::vector<uint8_t> config = Record(CISP_CMD_CONFIG_GET, 28);
  if (!host.Command(&config, 28, why) || !run.Status(Reply(config), 0) || !run.Shown("-> status")) return false;
  say("host: CISP_CMD_CONFIG_GET: frequency " + std::to_string(Get<uint32_t>(config, 8)) + ", " +
      std::to_string(Get<uint32_t>(config, 12)) + " channels, " + std::to_string(Get<uint32_t>(config, 16)) + ", " +
      std::to_string(Get<uint32_t>(config, 20)) + ", " + std::to_string(Get<uint32_t>(config, 24)) + "\n");
  if (!run.Batch({{Record(CISP_CMD_BUILDINFO, 168), kCIspCmdStatusDone},
                  {Global(CISP_CMD_PRINT_ENABLE, 1), kCIspCmdStatusDone},
                  {Global(CISP_CMD_PRINT_ENABLE, 0), kCIspCmdStatusDone},
                  {Global(CISP_CMD_RPC_ENABLE, 1), kCIspCmdStatusDone}}))
    return false;
  // Host commands traced (category 9): the three records after the mask
  // go to the host as one batch once the controller is idle.
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x200), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CONFIG_GET, 28), kCIspCmdStatusDone},
                  {Record(CISP_CMD_GET_BES_PARA, 16), kCIspCmdStatusDone},
                  {Record(CISP_CMD_PLATFORM_INFO, 48), kCIspCmdStatusDone}}) ||
      !host.ServeT2H(why, 1) || !run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}) ||
      !host.ServeT2H(why, 1))
    return false;
  return true;
}

// Step 2a: the host's I2C on camera bus 0: the sensor's register written and
// read back, its identity.
bool HostI2c(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // Device 0x10, a 2-byte sub-address; values left-aligned, most
  // significant byte first.
  auto i2c = [](uint16_t id, uint16_t bus, uint32_t sub, uint32_t data, uint32_t dataLen) {
    std::vector<uint8_t> r = Record(id, 32, bus);
    Put<uint32_t>(&r, 12, 0x10);
    Put<uint32_t>(&r, 16, sub);
    Put<uint32_t>(&r, 20, 2);
    Put<uint32_t>(&r, 24, data);
    Put<uint32_t>(&r, 28, dataLen);
    return r;
  };
  if (!run.Batch({{i2c(CISP_CMD_CH_I2C_WRITE, 0, 0x0100, 0xABCD, 2), kCIspCmdStatusDone}})) return false;
  for (auto const& [sub, length] : {std::pair<uint32_t, uint32_t>{0x0100, 2}, {0x0000, 3}}) {
    std::vector<uint8_t> r = i2c(CISP_CMD_CH_I2C_READ, 0, sub, 0, length);
    if (!host.Command(&r, 32, why) || !run.Status(Reply(r), 0) || !run.Shown("-> status")) return false;
    char text[96];
    std::snprintf(text, sizeof text, "host: I2C read of 0x%04x (%u bytes): 0x%08x\n", sub, length,
                  Get<uint32_t>(r, 24));
    say(text);
  }
  // Bus 4 is not a camera bus, a sub-address of 5 bytes cannot be sent.
  std::vector<uint8_t> longSub = i2c(CISP_CMD_CH_I2C_READ, 0, 0, 0, 1);
  Put<uint32_t>(&longSub, 20, 5);
  if (!run.Batch({{i2c(CISP_CMD_CH_I2C_READ, 4, 0, 0, 1), kCIspCmdStatusFailed},
                  {longSub, kCIspCmdStatusFailed}}))
    return false;
  return true;
}

// Step 3: channel commands before CISP_CMD_START: rejected, not ready, or run
// early.
bool EarlyChannelCommands(Run& run) {
  if (!run.Batch({{Record(CISP_CMD_CH_START), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_SENSOR_INSTALL, 16), kCIspCmdStatusDone},
                  {Record(0x5555), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_POWER_CONTROL), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_BACK_CHANNEL_RPC), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_RESET), kCIspCmdStatusDone}}))
    return false;
  return true;
}

// Step 4: CISP_CMD_START mode 1, channels 0 and 1: each channel's lens shading
// and tone curve made and set up.
bool StartChannels(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // The image's trace events (class 8) on while the channels are set up:
  // each channel's tone curve traces its making (288) before the channel's
  // flow is initialised (410, the last event of the start). The batches
  // they come in are cut by the image's flush timer, so the host shows the
  // events, not the batches.
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone},
                  {Global(CISP_CMD_START, 0x31), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  {
    auto const count = [&](uint32_t event) {
      size_t n = 0;
      for (auto const& t : host.t2h().Traces()) n += t.category == 8 && t.event == event;
      return n;
    };
    size_t const before = host.t2h().Traces().size();
    while (count(410) < 2)
      if (!host.ServeT2H(why, 1, true)) return false;
    std::string events;
    auto const& traces = host.t2h().Traces();
    for (size_t k = before; k < traces.size(); ++k)
      if (traces[k].category == 8) events.append(" ").append(std::to_string(traces[k].event));
    say("host: IO_T2H trace events of class 8 while the channels were set up:" + events + "\n");
    if (count(288) != 2) return run.Fail("trace 288 did not come once for each channel's tone curve");
    say("host: trace 288 (the tone curve made) came for channels 0 and 1\n");
  }
  // Channel 0's configuration chosen and its rate capped before its first
  // start (the stand-in's sensors have the one configuration).
  if (run.standIn_) return true;
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16);
  std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16);
  Put<uint32_t>(&select, 12, kWideConfig);
  Put<uint32_t>(&cap, 12, kWideRateMax);
  return run.Batch({{select, kCIspCmdStatusDone}, {cap, kCIspCmdStatusDone}});
}

// Step 5: channel 0 through its states, one reply per record.
bool ChannelStates(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // Channel 0 streams on the DMA path (its flow type 1). On the newest
  // generation's controller the standby stops stream 0 into standby, where
  // the stream machine takes a normal start but no DMA start: the standby's
  // resume fails (1) and the stop from standby is taken. The stand-in
  // controller resumes it.
  std::vector<uint8_t> standbyOn = Record(CISP_CMD_CH_STANDBY, 16), standbyOff = Record(CISP_CMD_CH_STANDBY, 16);
  Put<uint32_t>(&standbyOn, 12, 1);
  if (!run.Batch({{Record(CISP_CMD_CH_AE_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_FOCUS_POSITION_SET, 20), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_SENSOR_NVM_GET), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_FOCUS_POSITION_SET, 20), kCIspCmdStatusDone},
                  {standbyOn, kCIspCmdStatusDone},
                  {standbyOff, run.On(kCIspCmdStatusDone, kCIspCmdStatusFailed)},
                  {Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}}))
    return false;
  if (!run.standIn_)
    say("host: channel 0 on the DMA path: the standby left stream 0 in standby, where no DMA start is taken, so "
        "the resume failed; the stop from standby was taken\n");
  // Records on channels that do not run and records too short. Without the
  // master/slave synchronisation the newest generation's controller runs a
  // group record on its own channel alone; the stand-in runs it on the
  // members the mask names. A member mask naming only channels past the
  // last runs nowhere: failed on both.
  if (!run.Batch({{Record(0x5555), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 2), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 7), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 0, 0x8003), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AE_START, 12, 0, 0x8070), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 1, 0x8005), run.On(kCIspCmdStatusFailed, kCIspCmdStatusDone)},
                  {Record(CISP_CMD_CH_CROP_SET, 10), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_STANDBY, 12), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_RESET), kCIspCmdStatusRejected}}))
    return false;
  // The stand-in controller's own test commands (the newest generation's
  // controller has none of them).
  if (run.standIn_) {
  // Channel 0's filters report a frame-done time-out and a focus-driver
  // failure (the stand-in channel controller posts them on its pipe when
  // the ids come as commands, which themselves fail): the controller
  // notifies the host on IO_T2H.
  if (!run.Batch({{Record(CISP_CMD_CH_FRAMEDONE_TIMEOUT), kCIspCmdStatusFailed}}) || !host.ServeT2H(why, 1) ||
      !run.Shown("Notification (0) sent back") ||
      !run.Batch({{Record(CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED, 12, 1), kCIspCmdStatusFailed}}) ||
      !host.ServeT2H(why, 1) || !run.Shown("NotificationAckProcess(1, 2)"))
    return false;
  // A file from the host's fixture folder, read through the back channel
  // while the command waits.
  std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, 48);
  std::string const path = "tuning/ae.txt";
  Put<uint32_t>(&load, 12, static_cast<uint32_t>(path.size()));
  std::memcpy(load.data() + 16, path.data(), path.size());
  std::vector<CommandReply> loaded;
  if (!host.Send(load, 48, why) || !host.ServeT2H(why, 1) || !host.Collect(&loaded, why) ||
      !run.Status(loaded[0], kCIspCmdStatusDone) || !run.Shown("-> status"))
    return false;
  // Cache partitions: the host's answers land in the board's cache table
  // (CISP_CMD_DMAINFO_SHOW lists it): 4 ways (more than the entry holds)
  // fail the request, a short grant of 3 ways is taken with a warning, a
  // grant of 0 fails, a release leaves the default ways.
  auto cache = [&](uint16_t id, uint32_t number, uint32_t size) {
    std::vector<uint8_t> r = Record(id, 20);
    Put<uint32_t>(&r, 12, number);
    Put<uint32_t>(&r, 16, size);
    return run.Batch({{r, kCIspCmdStatusFailed}}) && host.ServeT2H(why, 1) && run.Shown("table entry done") &&
           run.Batch({{Record(CISP_CMD_DMAINFO_SHOW, 8), kCIspCmdStatusDone}});
  };
  if (!cache(CISP_CMD_MCACHE_REQUEST, 1, 0x100000)) return false;
  host.t2h().ScriptCacheGrant(0x80000, 3);
  if (!cache(CISP_CMD_MCACHE_REQUEST, 1, 0x100000)) return false;
  host.t2h().ScriptCacheGrant(0, 0);
  if (!cache(CISP_CMD_MCACHE_REQUEST, 2, 0x1000) || !cache(CISP_CMD_MCACHE_RELEASE, 1, 0)) return false;
  // Bursts of firmware events (category 8): the 65th of 65 switches
  // buffers and sends the full one (the 65th waits for the next flush);
  // 130 more fill both buffers before the host has answered, so the last
  // three are dropped with an error, and both full buffers still go.
  auto burst = [&](uint32_t count, size_t batches) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_SIGNPOST_NOTIFICATION, 16);
    Put<uint32_t>(&r, 12, count);
    return run.Batch({{r, kCIspCmdStatusFailed}}) && host.ServeT2H(why, batches);
  };
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone}}) || !burst(65, 1) ||
      !burst(130, 2) || !run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  } else {
  // Data files in the host's memory: the record names the file's type,
  // its address in the shared window and its size (after the channel).
  // The host lends a buffer to channel 0's metadata pool for the file and
  // takes it back with CISP_CMD_CH_BUFFER_RETURN. Types 1 to 4 are taken
  // and not read; type 18 is kept for the channel. Refused: a file outside
  // the shared window, one of no size, a type the controller does not
  // know, a record too short for its size, a channel past the last.
  uint32_t file = 0;
  if (!host.Lend(0, 0xF0, 4096, &file, why)) return false;
  if (uint8_t* bytes = host.Memory(file, 64)) std::memset(bytes, 0x5A, 64);
  auto load = [](uint16_t channel, uint32_t type, uint32_t address, uint32_t size, uint32_t length = 24) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24, channel);
    Put<uint32_t>(&r, 12, type);
    Put<uint32_t>(&r, 16, address);
    Put<uint32_t>(&r, 20, size);
    r.resize(length);
    return r;
  };
  if (!run.Batch({{load(0, 2, file, 64), kCIspCmdStatusDone},
                  {load(0, 18, file, 64), kCIspCmdStatusDone},
                  {load(0, 18, 0x10, 64), kCIspCmdStatusFailed},
                  {load(0, 18, file, 0), kCIspCmdStatusFailed},
                  {load(0, 0x99, file, 64), kCIspCmdStatusFailed},
                  {load(0, 18, file, 64, 20), kCIspCmdStatusFailed},
                  {load(7, 18, file, 64), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}}))
    return false;
  std::vector<host::camera::ReturnedBuffer> fileBack;
  if (!host.TakeReturned(1, &fileBack, why)) return false;
  if (fileBack.size() != 1 || fileBack[0].tag != 0xF0 || fileBack[0].address != file)
    return run.Fail("the data file's buffer did not come back");
  bool same = true;
  if (uint8_t const* bytes = host.Memory(file, 64))
    for (uint32_t k = 0; k < 64; ++k) same = same && bytes[k] == 0x5A;
  say(std::string("host: the data files' buffer back with its tag, ") + (same ? "unchanged" : "CHANGED") + "\n");
  // The controller's DMA listing.
  if (!run.Batch({{Record(CISP_CMD_DMAINFO_SHOW, 8), kCIspCmdStatusDone}})) return false;
  }
  // A record too short for its header comes back as it went, with no reply.
  std::vector<uint8_t> tiny = {1, 2, 3, 4};
  if (!host.Command(&tiny, 4, why) || !run.Shown("shorter than its header")) return false;
  if (tiny != std::vector<uint8_t>{1, 2, 3, 4}) return run.Fail("the short record came back changed");
  return true;
}

// Step 6: host buffers lent to channel 0's pool, handed back by
// CISP_CMD_CH_BUFFER_RETURN.
bool BuffersReturned(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // Three buffers in one exchange block, on one doorbell.
  std::vector<uint32_t> addresses;
  if (!host.LendBlock(0, {0x100, 0x101, 0x102}, 4096, &addresses, why)) return false;
  if (!run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}})) return false;
  std::vector<host::camera::ReturnedBuffer> back;
  if (!host.TakeReturned(3, &back, why)) return false;
  for (uint32_t k = 0; k < 3; ++k)
    if (back.size() != 3 || back[k].pool != 0 || back[k].tag != 0x100 + k || back[k].address != addresses[k])
      return run.Fail("the buffers did not come back with their pool ids and tags");
  say("host: all 3 buffers back, each with pool id 0 and its tag\n");
  return true;
}

// Step 7: a frame through the flow graph: the host's metadata back on BUF_T2H,
// the preview at the buffer return, twice.
bool FrameThroughGraph(Run& run, std::string const& frames) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // Channel 0's metadata, preview and raw pools sized by the host: the
  // capture fills no metadata buffer shorter than its layout.
  if (!PoolsSized(run, 0)) return false;
  for (uint32_t cycle = 0; cycle < 2; ++cycle) {
    uint32_t meta = 0, preview = 0;
    if (!host.Lend(0, 0x300 + cycle, kMetaSize, &meta, why) || !host.Lend(1, 0x310 + cycle, 4096, &preview, why))
      return false;
    // The start binds nothing new: the graph was bound at the set-up; the
    // capture's frame goes capture -> frame history -> algorithm control
    // (the frame's engine request, the flow's set-up and start) -> video
    // flow (the frame's job on the ISP engine) -> sink, which hands the
    // metadata back once the others have let it go. No scaler output is
    // configured, so the job writes no preview and the preview buffer
    // stays lent until the host asks for its buffers back.
    if (!run.Batch({{Record(CISP_CMD_CH_START), kCIspCmdStatusDone}})) return false;
    std::vector<host::camera::ReturnedBuffer> frame;
    if (!host.TakeReturned(1, &frame, why)) return false;
    if (frame.size() != 1 || frame[0].pool != 0 || frame[0].tag != 0x300 + cycle || frame[0].address != meta)
      return run.Fail("the frame's metadata did not come back with its pool and tag");
    say("host: BUF_T2H: the frame's metadata (pool 0, tag " + Hex(0x300 + cycle) + ")\n");
    if (!run.Batch({{Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}})) return false;
    if (!run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}})) return false;
    std::vector<host::camera::ReturnedBuffer> lent;
    if (!host.TakeReturned(1, &lent, why)) return false;
    if (lent.size() != 1 || lent[0].pool != 1 || lent[0].tag != 0x310 + cycle || lent[0].address != preview)
      return run.Fail("the preview did not come back with its pool and tag");
    say("host: BUF_T2H: the preview (pool 1, tag " + Hex(0x310 + cycle) + ") at the buffer return\n");
  }

  run.log_.MaskReturns(true);
  if (!StreamThirtyFrames(run, frames) || !StreamTwoChannelsAndStop(run)) return false;
  run.log_.MaskReturns(false);
  return true;
}

}  // namespace isphost
