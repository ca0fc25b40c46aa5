// isphost: the main session's steps 8 to 12: global commands, the stop and
// a start of all four channels, back-channel requests, the motion rings,
// suspend and resume, the command log.
#include "isp_session.h"

namespace isphost {

// Step 8: global commands: replies in place, short records refused.
bool GlobalCommands(Run& run) {
  std::vector<uint8_t> flicker = Global(CISP_CMD_FLICKER_FREQ_SET, 0, 44);
  std::vector<uint8_t> spmi = Record(CISP_CMD_SPMI_READ, 28);
  Put<uint16_t>(&spmi, 12, 0x1234);
  spmi[14] = 2;
  spmi[20] = 2;
  std::vector<uint8_t> groups = Record(CISP_CMD_MULTICAM_SESSION_CREATE, 80);
  Put<uint16_t>(&groups, 36, 4);
  std::vector<uint8_t> zoom = Record(CISP_CMD_MULTICAM_ZOOM, 18);
  Put<uint16_t>(&zoom, 8, 1);
  Put<uint16_t>(&zoom, 10, 9);
  if (!run.Batch({{Record(CISP_CMD_GET_BES_PARA, 16), kCIspCmdStatusDone},
                  {Record(CISP_CMD_PLATFORM_INFO, 48), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CONFIG_GET_EXT, 1056), kCIspCmdStatusDone}}) ||
      !run.Batch({
                  {flicker, kCIspCmdStatusDone},
                  {spmi, kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_MC_LUMBRE_ISP_INFO_SET, 12), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CONFIG_GET, 12), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_SET_DSID_CLR_REG_BASE, 36), kCIspCmdStatusFailed},
                  {groups, kCIspCmdStatusFailed},
                  {zoom, kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_PMP_CTRL_SET, 48), kCIspCmdStatusFailed}}))
    return false;
  std::vector<uint8_t> clock = Record(CISP_CMD_MOVRA2_CLOCK_SET, 24);
  for (int k = 0; k < 3; ++k)
    if (!run.Batch({{clock, kCIspCmdStatusDone}})) return false;
  return true;
}

// Step 9: CISP_CMD_STOP mode 0, then a start of all four channels on the
// workers, and a stop.
bool StopAndStartAll(Run& run) {
  // The camera stopped says how many of its calls reached no object
  // ("ISP: stopped, N calls reached nothing").
  if (!run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}) ||
      !run.Batch({{Global(CISP_CMD_START, 0xF1), kCIspCmdStatusDone}}) ||
      !run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}))
    return false;
  return true;
}

// Step 10: the image's back-channel requests on IO_T2H.
bool BackChannel(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  host.t2h().ScriptResult(0x21, 0x1234);
  std::vector<uint8_t> check = Global(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 0x21);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2HUntil(CISP_CMD_BACK_CHANNEL_RPC, why) || !run.Shown("back-channel check"))
    return false;
  // A file information request whose record (the buffer) names no file.
  Put<uint32_t>(&check, 8, 4);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2HUntil(CISP_CMD_BACK_CHANNEL_RPC, why) || !run.Shown("back-channel check"))
    return false;
  // An answer held: the controller waits for it, so the next record's
  // reply comes only once the host lets the answer go.
  host.t2h().ScriptDisposition(CISP_CMD_BACK_CHANNEL_RPC, host::camera::T2HServer::Disposition::kHold);
  Put<uint32_t>(&check, 8, 0x21);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2HUntil(CISP_CMD_BACK_CHANNEL_RPC, why)) return false;
  if (!host.Send(Global(CISP_CMD_PRINT_ENABLE, 0), 12, why)) return false;
  say("host: lets the held answer go: " + std::to_string(host.ReleaseHeld()) + " answered late\n");
  std::vector<CommandReply> late;
  if (!host.Collect(&late, why) || !run.Status(late[0], kCIspCmdStatusDone) || !run.Shown("back-channel check") ||
      !run.Shown("-> status"))
    return false;
  // An answer held past the exchange's limit: while the host holds it the
  // image's clock does not run far ahead of the host, so the host lets
  // 500 s pass; the exchange gives up. The answer the host gives after
  // that is dropped when the image next looks for it (every 100 ms while
  // one is owed), so the host lets that time pass before the next
  // exchange, which gets its own answer.
  host.t2h().ScriptDisposition(CISP_CMD_BACK_CHANNEL_RPC, host::camera::T2HServer::Disposition::kHold);
  host.t2h().ScriptResult(0x22, 0x55);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2HUntil(CISP_CMD_BACK_CHANNEL_RPC, why)) return false;
  say("host: lets 500 s and 10 ms pass on the image's clock, the answer still held\n");
  if (!host.PassTime(500'010, why) || !run.Shown("no answer to 0x7000 in time") ||
      !run.Shown("back-channel check 0x21 answered, result 0xffffffff"))
    return false;
  say("host: lets the held answer go: " + std::to_string(host.ReleaseHeld()) + " answered after the time-out\n");
  say("host: lets 200 ms pass on the image's clock\n");
  if (!host.PassTime(200, why) || !run.Shown("a late answer at")) return false;
  Put<uint32_t>(&check, 8, 0x22);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2HUntil(CISP_CMD_BACK_CHANNEL_RPC, why) ||
      !run.Shown("back-channel check 0x22 answered, result 0x55"))
    return false;
  // The controller takes the next record once the check has given its
  // shared buffer back.
  if (!run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 0), kCIspCmdStatusDone}})) return false;
  return true;
}

// Step 10a: the sensor hub's motion rings: announced for endpoints 0-2,
// malformed ones refused, the rate read and set while the samples come every 5
// ms.
bool MotionRings(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // The hub's samples come on until the suspend: while they do, the
  // capture never counts a silence, whatever the host's pace.
  if (!host.MotionHubRings(why) || !host.MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu)) return false;
  // Endpoint 0 first: the malformed announcements then meet a live
  // endpoint, and nothing they name is made (endpoints 1 and 2 after them).
  if (!run.Batch({{host.MotionEndpointRecord(0), kCIspCmdStatusDone}})) return false;
  for (CameraHost::NamedRecord const& m : host.MalformedMotionEndpointRecords()) {
    say("host: " + m.what + "\n");
    if (!run.Batch({{m.record, kCIspCmdStatusFailed}})) return false;
  }
  if (!run.Batch({{host.MotionEndpointRecord(1), kCIspCmdStatusDone},
                  {host.MotionEndpointRecord(2), kCIspCmdStatusDone}}))
    return false;
  std::vector<uint8_t> rate = Record(CISP_CMD_CH_MC_DATARATE_GET, 12);
  if (!host.Command(&rate, 12, why) || !run.Status(Reply(rate), kCIspCmdStatusDone) || !run.Shown("-> status"))
    return false;
  say("host: the hub's motion data rate: " + std::to_string(Get<uint32_t>(rate, 8)) + "\n");
  if (!run.Batch({{Global(CISP_CMD_CH_MC_DATARATE_SET, 100), kCIspCmdStatusDone}})) return false;
  say("host: the rate the hub was given: " + std::to_string(host.MotionHub(MotionHubBlock::kRateSet)) + "\n");
  // The hub's next reply lost: the request fails after its wait.
  if (!host.MotionHubSet(MotionHubBlock::kScript, MotionHubBlock::kReplyLost)) return false;
  say("host: the hub's next reply is lost\n");
  if (!run.Batch({{Record(CISP_CMD_CH_MC_DATARATE_GET, 12), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_MC_DATARATE_GET, 12), kCIspCmdStatusDone}}))
    return false;
  return true;
}

// Step 11: suspend and resume: the progress codes in shared register 6.
bool SuspendResume(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  // The firmware events of a start of channel 0, traced and not yet sent
  // when the suspend comes: the image sends them before it suspends, and
  // the host serves them meanwhile.
  size_t const heldFrom = host.t2h().Traces().size();
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone},
                  {Global(CISP_CMD_START, 0x11), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  if (!host.Suspend(why) || !run.Shown("[ISP] suspended")) return false;
  // The suspend dropped the motion rings: the hub stops its samples.
  if (!host.MotionHubSet(MotionHubBlock::kSamples, 0)) return false;
  {
    std::string events;
    auto const& traces = host.t2h().Traces();
    for (size_t k = heldFrom; k < traces.size(); ++k) events.append(" ").append(std::to_string(traces[k].event));
    if (events.empty()) return run.Fail("the start's trace events did not come before the suspend");
    say("host: IO_T2H trace events of the start, served while the suspend was due:" + events + "\n");
  }
  say("host: register 6 after the suspend: " + Hex(host.Register(6)) + "\n");
  if (!host.Resume(why) || !run.Shown("[ISP] resumed")) return false;
  say("host: register 6 after the resume: " + Hex(host.Register(6)) + "\n");
  if (!run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_AE_START), kCIspCmdStatusFailed}, {Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}))
    return false;
  return true;
}

// Step 12: the controller's command log through the debug agent on DEBUG.
bool CommandLog(Run& run) {
  CameraHost& host = run.host_;
  Say const& say = run.say_;
  std::string* const why = run.why_;
  std::vector<uint8_t> byName(56, 0);
  Put<uint16_t>(&byName, 4, 0x05);  // OBJECT BY NAME
  std::memcpy(byName.data() + 12, "ISP", 4);
  if (!host.Debug(&byName, why)) return false;
  if (Get<uint16_t>(byName, 6) != 0) return run.Fail("the debug agent did not find \"ISP\"");
  say("host: DEBUG OBJECT BY NAME \"ISP\" -> found, " + std::to_string(Get<uint32_t>(byName, 52)) + " children\n");
  std::vector<uint8_t> info(20, 0);
  Put<uint16_t>(&info, 4, 0x09);  // OBJECT INFO, onto the log
  Put<uint32_t>(&info, 12, Get<uint32_t>(byName, 44));
  if (!host.Debug(&info, why)) return false;
  if (Get<uint16_t>(info, 6) != 0) return run.Fail("the controller's information was refused");
  say("host: DEBUG OBJECT INFO of \"ISP\" -> status 0\n");
  // The last sixteen records, newest first, then the channel controller's
  // own information, which ends with one line for each of its four
  // channels.
  if (!run.Shown("  Command log [Last issued first]:")) return false;
  if (run.standIn_) {
    if (!run.Shown("MSC: Info()")) return false;
  } else {
    for (int c = 0; c < 4; ++c)
      if (!run.Shown("   configNum=")) return false;
  }

  run.log_.ShowServed(say);
  say("host: every record was answered once, in slot order\n");
  return true;
}

}  // namespace isphost
