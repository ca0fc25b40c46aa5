// sensorhubhost: the motion service "zvl": ping, commands, Configure and its log, the
// gyroscope bias and alarms, the walk and the gestures.
#include "hub_runner.h"

namespace sensorhubhost {

// The reports (data sub-packets) the "zvl" endpoint has sent once the
// image has run for `microseconds` of its clock.
bool Runner::ZvlReports(uint64_t microseconds, std::vector<std::vector<uint8_t>>* reports) {
  // Time goes in 1-ms steps and the endpoint is drained once, after the last. Whatever was waiting
  // before the call is therefore returned too, and reports are appended to the caller's list.
  for (uint64_t t = 0; t < microseconds; t += 1000) {
    host_.driver().PassTime(1000 * 24);
    host_.driver().AdvanceClock(0);
  }
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(E("zvl"), 0, &entries)) return Fail(host_.error());
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer b;
    std::string error;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail("zvl: " + error);
    for (const host::sensorhub::SubPacket& p : b.packets) {
      // Kind 0 with type 196 marks a data report; other packets, such as command replies, are
      // passed over.
      if (p.kind == 0 && p.type == 196) reports->push_back(p.payload);
    }
  }
  return true;
}

std::vector<uint8_t> Runner::Ping(uint32_t value) {
  // The result is five bytes, the command number and the value with its low byte first:
  // Ping(0x12345678) is 01 78 56 34 12.
  std::vector<uint8_t> b = {1};
  const std::vector<uint8_t> v = U32s({value});
  b.insert(b.end(), v.begin(), v.end());
  return b;
}

// The order matters: the log reaches the host only after Configure, so the plain pings come first
// and the lines to be decoded are provoked afterwards. A failed exchange returns false at once,
// while a failed check only clears `ok`.
bool Runner::MotionService() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("zvl");
  HubEndpoint& zvl = E("zvl");
  Note("the motion service \"zvl\" (the motion library) started on the accelerometer and gyroscope services; its "
       "endpoint is up and powered. A ping (command 1, 5 bytes) is queued, answered 0 and echoed in a type-1 "
       "report");
  if (!Command("zvl", id, 32, Ping(0x12345678), &status, &out)) return false;
  bool ok = Check(status == 0 && out.empty(), "queued");
  std::vector<std::vector<uint8_t>> reports;
  if (!ZvlReports(5000, &reports)) return false;
  for (const auto& r : reports) Out(Printf("zvl    : report type %u [%s]", r[0], host::sensorhub::Hex(r).c_str()));
  // The echo is the five bytes of the ping filled up with zeros to eight.
  ok &= Check(reports.size() == 1 && reports[0] == std::vector<uint8_t>{1, 0x78, 0x56, 0x34, 0x12, 0, 0, 0},
              "the echo");
  Note("a 4-byte ping and command 7 (never taken) are refused");
  if (!Command("zvl", id, 32, {1, 0, 0, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "4-byte ping: 0xe00002c7");
  if (!Command("zvl", id, 32, {7}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "command 7: 0xe00002c7");

  Note("seven pings in one host buffer, before the motion thread runs: six queued, the seventh answered "
       "0xe00002d5; then six echoes in order");
  // Command carries one payload and waits for its status, which would give the motion thread time
  // to empty its queue. The seven are therefore built by hand and sent as one buffer.
  std::vector<host::sensorhub::SubPacket> burst;
  std::vector<uint16_t> tags;
  for (uint32_t i = 1; i <= 7; ++i) {
    host::sensorhub::SubPacket p;
    p.kind = 1;
    p.type = 32;
    // Each command gets its own tag, kept in `tags`, since that is how its reply is found later.
    p.tag = host_.NextTag(zvl);
    // The payload of a command sent this way starts with a zero word ahead of the command's own
    // bytes, nine bytes in all for a ping.
    std::vector<uint8_t> payload = U32s({0});
    const std::vector<uint8_t> ping = Ping(i);
    payload.insert(payload.end(), ping.begin(), ping.end());
    p.payload = payload;
    p.length = static_cast<uint32_t>(payload.size());
    tags.push_back(p.tag);
    burst.push_back(p);
  }
  Out(Printf("host   : zvl conn %u one buffer of seven commands type 32 (pings 1..7)", id));
  // `zvl` is a reference to the endpoint, so the raised sequence number stays in force for the
  // commands that follow.
  if (!host_.Send(zvl, id, host::sensorhub::RawBuffer(++zvl.sequence, burst))) return Fail(host_.error());
  std::vector<uint32_t> statuses;
  for (uint16_t tag : tags) {
    RingEntry entry;
    // The replies are awaited in the order the commands were sent, so position i of `statuses`
    // belongs to ping i + 1.
    if (!host_.AwaitReply(zvl, tag, &entry)) return Fail(host_.error());
    host::sensorhub::Buffer b;
    std::string error;
    if (!host::sensorhub::ParseBuffer(entry.payload, &b, &error) || b.packets.empty())
      return Fail("zvl: " + error);
    uint32_t st = 0;
    std::vector<uint8_t> payload;
    host::sensorhub::ReplyOf(b.packets[0], &st, &payload);
    statuses.push_back(st);
    Out(Printf("zvl    : reply tag %u status %s", tag, host::sensorhub::StatusName(st).c_str()));
  }
  ok &= Check(statuses == std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0xE00002D5}, "six taken, the seventh busy");
  // The burst's echoes are collected into an empty list, so the echo of the first ping cannot mix
  // with them.
  reports.clear();
  if (!ZvlReports(5000, &reports)) return false;
  std::vector<uint8_t> order;
  for (const auto& r : reports) {
    // Byte 1 is the low byte of the echoed value, which is enough to tell 1 to 7 apart. Reports of
    // other types or sizes do not count.
    if (r.size() == 8 && r[0] == 1) order.push_back(r[1]);
  }
  Out("zvl    : echoes of pings " + host::sensorhub::Hex(order));
  ok &= Check(order == std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, "in the order they were queued");

  Note("Configure (command 6, 46 bytes): activity and step counting on, LogLevel 2, the bias re-run after 900 s, sendState: the identity "
       "report (type 27); from then on the motion log reaches the host in 72-byte batches (type 2), decoded with "
       "the image's own format table (the Configure's own lines were dropped: until then the level was -1)");
  std::vector<uint8_t> configure(46, 0);
  configure[0] = 6;
  configure[1] = 1;
  configure[2] = 1;
  configure[10] = 2;
  // The interval is 16 bits, low byte first: 900 is 0x384, so byte 11 holds 0x84 and byte 12 holds
  // 3.
  configure[11] = 900 & 0xFF;  // the gyroscope bias estimated again after 900 s at the soonest
  configure[12] = 900 >> 8;
  configure[28] = 1;
  if (!Command("zvl", id, 32, configure, &status, &out)) return false;
  ok &= Check(status == 0, "Configure queued");
  reports.clear();
  if (!ZvlReports(5000, &reports)) return false;
  // The log level is in force by now, so this ping and the refused command 65 give the log
  // something to carry.
  if (!Command("zvl", id, 32, Ping(3), &status, &out)) return false;
  if (!Command("zvl", id, 32, {65, 0, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "command 65: 0xe00002c7, and logged");
  // The list is not cleared here: the reports from before and after these two commands are
  // examined together below.
  if (!ZvlReports(5000, &reports)) return false;
  host_sensorhub::ZvlBatchCollector log;
  bool identity = false, batches_ok = true;
  size_t batches = 0;
  for (const auto& r : reports) {
    // Log batches go to the collector, which must see them in the order they came; they are
    // decoded only after the last one is in.
    if (r[0] == 2) {
      batches_ok &= log.Add(r.data(), r.size());
      ++batches;
      continue;
    }
    Out(Printf("zvl    : report type %u, %zu bytes", r[0], r.size()));
    // The text starts at byte 1, behind the type, and is read as a zero-terminated string.
    if (r[0] == 27 && r.size() == 128) {
      identity = true;
      Out("zvl    : identity \"" + std::string(reinterpret_cast<const char*>(&r[1])) + "\"");
    }
  }
  ok &= Check(identity, "the identity report");
  size_t lines = 0;
  for (const host_sensorhub::ZvlDrain& d : log.drains()) {
    for (const std::string& line : host_sensorhub::ZvlDecode(d.words)) {
      Out("zvl log: " + line);
      ++lines;
    }
    // A drain that lost entries or skipped a sequence number spoils the result even when every
    // single batch was accepted.
    batches_ok &= !d.lost && !d.sequence_gap;
  }
  // At least one line is demanded, because an empty log would otherwise count as one without
  // losses.
  ok &= Check(batches_ok && lines != 0,
              Printf("%zu log batches in %zu drains, none lost", batches, log.drains().size()));
  return ok;
}

// The data reports of an endpoint and the "zvl" log batches while the
// image runs `microseconds` of its clock in 10-ms steps.
bool Runner::DeviceMotionReports(const char* endpoint, uint64_t microseconds, std::vector<host::sensorhub::SubPacket>* out,
                                 host_sensorhub::ZvlBatchCollector* log) {
  // Both endpoints are drained in each step, and the name decides where a packet goes: log batches
  // of "zvl" to `log`, its other reports nowhere, and everything from `endpoint` to `out`. Passing
  // "zvl" as `endpoint` would leave `out` empty.
  return StepAndTake(microseconds, {endpoint, "zvl"}, [&](const char* name, const host::sensorhub::SubPacket& p) {
    if (p.kind != 0 || p.type != 196) return;
    if (std::strcmp(name, "zvl") != 0) {
      out->push_back(p);
    } else if (!p.payload.empty() && p.payload[0] == 2) {
      log->Add(p.payload.data(), p.payload.size());
    }
  });
}

// The decoded lines that contain `only`; a line repeated is shown once
// with its count.
void Runner::ShowLog(const host_sensorhub::ZvlBatchCollector& log, const char* only) {
  // `last` lives across drains, so a run of equal lines is counted even when it spans two of them.
  // Lines without `only` are skipped before the comparison and do not break a run: A, A, B, A
  // shows A, its count of 2, B, and A again.
  std::string last;
  size_t repeats = 0;
  // The count is known only when the run ends, so this is called before a different line is
  // printed and once more after the loop for the last run. A line seen once gets no count.
  auto flush = [&] {
    if (repeats > 1) Out(Printf("zvl log: (the line above %zu times in all)", repeats));
    repeats = 0;
  };
  for (const host_sensorhub::ZvlDrain& d : log.drains()) {
    for (const std::string& line : host_sensorhub::ZvlDecode(d.words)) {
      if (line.find(only) == std::string::npos) continue;
      if (line == last) {
        ++repeats;
        continue;
      }
      flush();
      Out("zvl log: " + line);
      last = line;
      repeats = 1;
    }
  }
  flush();
}

// The gyroscope bias and the alarms, on the classification's motion
// state: the board holds still (its turn stopped) while the host's
// temperature fit (command 10) is in force; then an alarm wakes the host.
bool Runner::BiasAndAlarm() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("zvl");
  Note("the board stops turning; the host's fit (command 10: intercepts 0.2, -0.1 and 0.05 deg/s, no slope) and "
       "12 s at rest: once the classification finds the device still each of the two estimator modules (the linear "
       "fit's and the binned fit's) runs the estimation on the 50-Hz gyroscope (types 18 each second and at its "
       "stop); the report module sends type 29 when a bias record comes (at most once a second); the first learns "
       "the fit away (the board's gyroscope has no bias), and the gyroscope goes once both converged");
  if (!host_.Turn(0)) return Fail(host_.error());
  // The three intercepts are floats in bytes 16 to 27, the end of the command; the bytes left at
  // zero between the number and them mean no slope.
  std::vector<uint8_t> fit(28, 0);
  fit[0] = 10;
  const float intercept[3] = {0.2f, -0.1f, 0.05f};
  std::memcpy(fit.data() + 16, intercept, sizeof intercept);
  if (!Command("zvl", id, 32, fit, &status, &out)) return false;
  bool ok = Check(status == 0, "the fit queued");
  std::vector<std::vector<uint8_t>> r18, r29;
  if (!StepAndTake(12000000, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        if (p.kind != 0 || p.type != 196 || p.payload.empty()) return;
        // The sizes are tested here so that the fixed offsets read below are inside the report.
        if (p.payload[0] == 18 && p.payload.size() == 24) r18.push_back(p.payload);
        if (p.payload[0] == 29 && p.payload.size() == 32) r29.push_back(p.payload);
      }))
    return false;
  std::string states;
  // Byte 1 is the state and byte 2 the converged flag, so a converged report in state 3 prints as
  // "3c".
  for (const auto& r : r18) states += Printf(" %u%s", r[1], r[2] != 0 ? "c" : "");
  Out("bias   : type 18 states (c: converged):" + states);
  // Only the last report is judged: earlier ones may show any state. The empty test guards back().
  ok &= Check(!r18.empty() && r18.back()[1] == 3 && r18.back()[2] == 1, "the estimation stopped converged (state 3)");
  ok &= Check(!r29.empty(), "the learnt bias reported (type 29)");
  if (!r29.empty()) {
    float b[3];
    // The bias is three floats from offset 4, in radians a second. Dividing by 0.017453292, which
    // is pi / 180, gives degrees for the printed line.
    std::memcpy(b, r29.back().data() + 4, sizeof b);
    Out(Printf("bias   : %zu type-29 reports; the last: %.4f %.4f %.4f deg/s, converged %u", r29.size(),
               b[0] / 0.017453292f, b[1] / 0.017453292f, b[2] / 0.017453292f, r29.back()[1]));
    // The limit is turned into radians instead of the values into degrees: 0.01 deg/s is about
    // 0.000175 rad/s.
    const float limit = 0.01f * 0.017453292f;
    ok &= Check(std::fabs(b[0]) < limit && std::fabs(b[1]) < limit && std::fabs(b[2]) < limit,
                "the total bias within 0.01 deg/s of the board's none");
  }

  Note("an alarm (command 3: trigger 9, which has run since the first summary, duration 0) and zvl asleep: the "
       "alarm module asks for the classification while a trigger is armed; the next summary fires it: the wake "
       "(type 8, reason 1) and type 5 (not streaming, the time since the trigger's start) stored until the host "
       "wakes");
  // The trigger is at offset 4; the zeros left in the rest give the duration of 0.
  std::vector<uint8_t> alarm(16, 0);
  alarm[0] = 3;
  alarm[4] = 9;
  if (!Command("zvl", id, 32, alarm, &status, &out)) return false;
  ok &= Check(status == 0, "the alarm queued");
  HubEndpoint& zvl = E("zvl");
  // The endpoint has to be asleep before time passes, or the reports would be sent at once and
  // there would be no wake to see.
  if (!host_.SleepEndpoint(zvl)) return Fail(host_.error());
  // The clock is stepped here without StepAndTake, which would drain the endpoint; the reports
  // have to wait until the host wakes it.
  for (uint64_t t = 0; t < 3000000; t += 10000) {
    host_.driver().PassTime(10000 * 24);
    host_.driver().AdvanceClock(0);
  }
  bool level;
  uint32_t asserts, releases;
  // The force-wake level is read before WakeEndpoint, while the alarm's request to the sleeping
  // host still stands.
  if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
  ok &= Check(level, "the application processor is forced awake");
  if (!host_.WakeEndpoint(zvl)) return Fail(host_.error());
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(zvl, 0, &entries)) return Fail(host_.error());
  std::vector<std::vector<uint8_t>> stored;
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer b;
    std::string error;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail("zvl: " + error);
    for (const host::sensorhub::SubPacket& p : b.packets)
      if (p.kind == 0 && p.type == 196 && !p.payload.empty() && (p.payload[0] == 5 || p.payload[0] == 8))
        stored.push_back(p.payload);
  }
  for (const auto& r : stored) Out(Printf("alarm  : report type %u [%s]", r[0], host::sensorhub::Hex(r).c_str()));
  bool fired = false, woke = false;
  for (const auto& r : stored) {
    uint32_t trigger = 0;
    // A report too short for the field leaves `trigger` at 0, which cannot match 9.
    if (r.size() >= 8) std::memcpy(&trigger, r.data() + 4, 4);
    // The two reports may come in either order, and more than one of a kind does no harm: one that
    // fits is enough.
    fired |= r[0] == 5 && r.size() == 16 && r[1] == 0 && trigger == 9;
    woke |= r[0] == 8 && r.size() == 8 && r[1] == 1;
  }
  ok &= Check(fired, "type 5: trigger 9, not streaming");
  ok &= Check(woke, "type 8: the wake, reason 1");
  Note("the board turns again at 90 degrees a second");
  // The rate is given in thousandths of a degree a second, so 90 becomes 90000.
  if (!host_.Turn(int32_t(kRateDps * 1000))) return Fail(host_.error());
  return ok;
}

// The motion classification on the image's own model, while the host
// has activity and step reports on (Configure): the board lies still,
// then walks at 2 Hz (a bounce of 0.3 g on z) for 40 s.
bool Runner::Walk() {
  Note("the board's motion chips walk: a 2-Hz bounce of 0.3 g (and its harmonic) on z for 40 s, then rest 12 s; the motion "
       "classification (a spectrum run every 2.56 s, the image's own model) reports the activity (type 3: "
       "0x2 at rest, found still in the gravity frame without evaluating the model; 0x20 walking, the bounce of "
       "steps; 0xc semi-stationary, other motion: here the first run whose window holds rest and walk) and the "
       "steps (type 4) counted by its activity session");
  uint32_t first_steps = 0;
  bool have_first = false;
  auto collect = [&](uint64_t microseconds, std::vector<uint32_t>* codes, uint32_t* steps) {
    return StepAndTake(microseconds, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
      // Both kinds of report read below carry their value as a 32-bit word at offset 4, so
      // anything shorter than eight bytes is left out.
      if (p.kind != 0 || p.type != 196 || p.payload.size() < 8) return;
      uint32_t v;
      std::memcpy(&v, &p.payload[4], 4);
      // Only changes are kept: reports of 0x2, 0x2, 0xc, 0x20, 0x20 give 0x2, 0xc, 0x20.
      if (p.payload[0] == 3 && (codes->empty() || codes->back() != v)) codes->push_back(v);
      // The count is a running total, so the latest report replaces the earlier one. With no
      // report the caller's value stays as it was.
      if (p.payload[0] == 4) *steps = v;
    });
  };
  std::vector<uint32_t> rest, walking;
  uint32_t steps = 0;
  if (!collect(6000000, &rest, &steps)) return false;
  // The total at rest is saved as the base, because steps counted before the walk must not be
  // credited to it.
  first_steps = steps;
  have_first = true;
  // The bounce is given in thousandths of g: 300 is 0.3 g, and 0 stops the walk.
  if (!host_.Walk(300)) return Fail(host_.error());
  if (!collect(40000000, &walking, &steps)) return false;
  if (!host_.Walk(0)) return Fail(host_.error());
  uint32_t after_steps = 0;
  std::vector<uint32_t> after;
  if (!collect(12000000, &after, &after_steps)) return false;  // at rest again: the windows empty of the walk
  auto codes = [](const std::vector<uint32_t>& c) {
    std::string out;
    for (uint32_t v : c) out += Printf(" 0x%x", v);
    return out;
  };
  Out("walk   : activity at rest:" + codes(rest));
  Out("walk   : activity while walking:" + codes(walking));
  Out("walk   : activity at rest again:" + codes(after));
  Out(Printf("walk   : steps reported: %u at rest, %u after the walk", first_steps, steps));
  // The last code of a phase decides, so codes passed through while the analysed window still
  // holds part of the previous phase do no harm.
  bool ok = Check(!rest.empty() && rest.back() == 0x2, "at rest: the device-at-rest code (0x2)");
  ok &= Check(!after.empty() && after.back() == 0x2, "at rest again: 0x2");
  ok &= Check(!walking.empty() && walking.back() == 0x20, "walking: 0x20");
  // Two steps a second for 40 s make 80, so from 64 to 84 pass. The subtraction is unsigned: a
  // total that fell would wrap to a huge number and fail the upper bound.
  const double counted = double(steps - first_steps), expected = 80.0;
  ok &= Check(have_first && counted >= 0.8 * expected && counted <= 1.05 * expected,
              "the walk's steps: about two a second (the first runs confirm the cadence)");
  return ok;
}

std::vector<uint8_t> Runner::GestureHint(uint8_t code, uint64_t delay) {
  // The hint is ten bytes: command 3, the code, and a 64-bit delay in microseconds copied to
  // offset 2. The resize must come before the copy, as the list alone has room for two bytes.
  std::vector<uint8_t> c = {3, code};
  c.resize(10);
  std::memcpy(&c[2], &delay, 8);
  return c;
}

// The refused commands come before the hints, so the final reports also show that none of them
// left anything in the queue.
bool Runner::Gesture() {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("aggregate1 connection 0 is the gesture control service: its 21-byte descriptor, commands refused by "
       "length or kind, the control mode (command 5), then three hints (command 3: codes 1, 1 and 4, 50 ms "
       "apart): the accelerometer is read while they wait; each due hint is a gesture report {6, code, 0, 0, 0, "
       "power, direction, 0} sent as wake data (code 7), the repeated 1 dropped");
  if (!Command("aggregate1", 0, 1, {}, &status, &out)) return false;
  // The size is tested before byte 4 is read, since a refused command may bring no data.
  bool ok = Check(status == 0 && out.size() == 21 && out[4] == 3, "the descriptor");
  if (!Command("aggregate1", 0, 32, {5, 2, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "command 5 of 3 bytes: refused");
  if (!Command("aggregate1", 0, 32, {1, 0, 0, 0, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "command 1 (5 bytes, never taken): refused");
  if (!Command("aggregate1", 0, 32, {5, 2, 0, 0}, &status, &out)) return false;
  ok &= Check(status == 0, "control mode 2");
  // The second 1 tests that a repeat is dropped and the 4 that a different code is not. The casts
  // give the braced list a single element type, which the loop needs.
  for (uint8_t code : {uint8_t(1), uint8_t(1), uint8_t(4)}) {
    if (!Command("aggregate1", 0, 32, GestureHint(code, 50000), &status, &out)) return false;
    // The repeated hint is accepted like the others; it is dropped later, when it falls due, so
    // the reply cannot show it.
    ok &= Check(status == 0 && out == U32s({1}), "hint queued (accepted flag 1)");
  }
  std::vector<host::sensorhub::SubPacket> reports;
  host_sensorhub::ZvlBatchCollector log;
  // Three hints 50 ms apart are due within 150 ms, so 300 ms covers them with time to spare.
  if (!StepAndTake(300000, {"aggregate1", "zvl"}, [&](const char* name, const host::sensorhub::SubPacket& p) {
        if (p.kind != 0 || p.type != 196 || p.payload.empty()) return;
        if (std::strcmp(name, "zvl") == 0) {
          if (p.payload[0] == 2) log.Add(p.payload.data(), p.payload.size());
        } else {
          reports.push_back(p);
        }
      }))
    return false;
  ShowLog(log, "[Gesture]");
  std::vector<uint8_t> codes;
  bool shaped = true;
  for (const auto& p : reports) {
    Out(Printf("gesture: report [%s] flags 0x%04x", host::sensorhub::Hex(p.payload).c_str(), p.flags));
    shaped &= p.payload.size() == 8 && p.payload[0] == 6;
    // One entry is kept for every report with data, and a report without a code adds 0. As 0 is
    // never expected, it makes the comparison below fail instead of going unnoticed.
    if (!p.payload.empty()) codes.push_back(p.payload.size() > 1 ? p.payload[1] : 0);
  }
  // The expected codes depend on the power byte of the first report: {1, 4} when it is set,
  // otherwise just {1}. The size is tested first because byte 5 is read from it.
  const bool powered = !reports.empty() && reports[0].payload.size() == 8 && reports[0].payload[5] != 0;
  ok &= Check(shaped && (codes == (powered ? std::vector<uint8_t>{1, 4} : std::vector<uint8_t>{1})),
              powered ? "codes 1 and 4 (the endpoint is powered), the repeated 1 dropped"
                      : "code 1 only (the endpoint is not powered: other codes wait for it), the repeated 1 dropped");
  // The list is emptied so that what follows counts only reports sent after the three hints were
  // dealt with. The 100 ms are twice the delay of a hint, time enough for one left over to show.
  reports.clear();
  if (!StepAndTake(100000, {"aggregate1"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        if (p.kind == 0 && p.type == 196) reports.push_back(p);
      }))
    return false;
  return ok && Check(reports.empty(), "nothing more: the queue is empty");
}

}  // namespace sensorhubhost
