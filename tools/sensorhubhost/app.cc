// sensorhubhost: the application service, the projector module's plug detection and the
// baseband link.
#include "hub_runner.h"

namespace sensorhubhost {

// Walks the application service through its requests in a fixed order. A Command that cannot be
// carried out ends the run at once, whereas a failed Check only clears ok, so the later checks
// still run and report. The &= form matters here: unlike &&, it evaluates the Check on its right
// even when ok is already false.
bool Runner::App() {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("misc connection 0 is KavrenApp: its build banner (property 20)");
  if (!Command("misc", 0, 10, U32s({20}), &status, &out)) return false;
  bool ok = Check(status == 0 && !out.empty(), "the banner");
  std::string text(out.begin(), out.end());
  // Prints the banner a line at a time. For "a\nb" the first turn prints a and moves to index 2,
  // and the second finds no newline, prints b and breaks. A closing newline leaves at equal to the
  // size, so no empty line follows.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    Out("banner : " + text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // rfind with position 0 can match only at the start, which makes it a prefix test that does not
  // search the rest of the text.
  ok &= Check(text.rfind("Nimbra: ", 0) == 0 && text.find("@(#)") == std::string::npos &&
                  text.find("PROGRAM:VelmorKavrenFirmware") != std::string::npos,
              "kernel and client, the modules, the identification texts without their marks");
  Note("the relay (command 39): als2's property 48 (mode 0), wakehint's query as a call (mode 2)");
  // The relay takes three words: the target service's id, the mode, and the property or operation
  // to pass on.
  std::vector<uint8_t> relay = U32s({Id("als2"), 0, 48});
  if (!Command("misc", 0, 39, relay, &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({6}), "als2 is unit 6");
  if (!Command("misc", 0, 39, U32s({Id("wakehint"), 2, 1}), &status, &out)) return false;
  ok &= Check(status == 0 && out.size() == 20, "wakehint's descriptor");
  Note("the coprocessor's power state (property 221) taken and given back; the hub keep-awake (44) twice, once "
       "back");
  // The first word of each payload is the property and the rest its value. Property 221 is sent
  // once with 1 and twice with 0, and every one of these must return status 0, the additional
  // give-back included.
  for (const auto& v : {U32s({221, 1, 1}), U32s({221, 1, 0}), U32s({221, 1, 0}), U32s({44, 1}), U32s({44, 1}),
                        U32s({44, 0})}) {
    if (!Command("misc", 0, 4, v, &status, &out)) return false;
    ok &= Check(status == 0, "taken");
  }
  if (!syslog_.ShowThrough(host_.driver(), "count=0]")) return Fail("no power-state lines");
  Note("a scheduled wake (command 33) in 1 s: a report of type 208 that wakes the host, reason 1");
  if (!Command("misc", 0, 33, U32s({1}), &status, &out)) return false;
  ok &= Check(status == 0 && out.empty(), "scheduled");
  // The driver's clock runs at 24 ticks a microsecond, so this is 24,000,000 ticks, the one second
  // asked for in the command.
  host_.driver().PassTime(1000000 * 24);
  host_.driver().AdvanceClock(0);
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(E("misc"), 1, &entries)) return Fail(host_.error());
  ShowEntries(E("misc"), entries);
  host::sensorhub::Buffer b;
  std::string error;
  // The order of the tests guards the reads: one packet before packets[0] is used, and 16 bytes
  // before the text is taken as a C string. That text starts at byte 1; its 14 characters and
  // closing zero fill bytes 1 to 15.
  ok &= Check(host::sensorhub::ParseBuffer(entries[0].payload, &b, &error) && b.packets.size() == 1 &&
                  b.packets[0].type == 208 && b.packets[0].payload.size() == 16 && b.packets[0].payload[0] == 0 &&
                  std::string(reinterpret_cast<const char*>(b.packets[0].payload.data()) + 1) == "scheduled wake",
              "the scheduled wake");
  Note("malformed requests to KavrenApp, each refused with its status");
  // One request that must be refused: the command number, its raw payload, the status expected and
  // the label for the check.
  struct Bad {
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    const char* what;
  };
  // Payloads are spelled out in bytes where the length is no multiple of four: {44, 0, 0, 0, 1, 0}
  // is the word 44, low byte first, with a value of only two bytes. The others are built from
  // whole words.
  const Bad bad[] = {
      {4, {44, 0, 0, 0, 1, 0}, 0xE00002C2, "keep-awake with 2 bytes"},
      {4, U32s({44, 2}), 0xE00002C7, "keep-awake 2: unsupported"},
      {4, U32s({44, 3}), 0xE00002C2, "keep-awake 3"},
      {4, {221, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, 0xE00002C2, "power state with 7 bytes"},
      {4, U32s({221, 2, 1}), 0xE00002C2, "power state, first word 2"},
      {4, U32s({71, 0x7FFFFFFF, 0, 0}), 0xE00002C0, "property 71 for no service"},
      {4, U32s({71, Id("KavrenApp"), 0, 0}), 0xE00002C1, "property 71 for itself"},
      {4, U32s({71, 1, 2}), 0xE00002C2, "property 71, 8 bytes"},
      {4, U32s({70, 0x7FFFFFFF}), 0xE00002C0, "property 70 for no service"},
      {4, U32s({208, 1}), 0xE00002C2, "property 208 without a companion service"},
      {39, U32s({Id("als2"), 0}), 0xE00002C2, "relay of 8 bytes"},
      {39, U32s({0x7FFFFFFF, 0, 48}), 0xE00002C0, "relay to no service"},
      {39, U32s({Id("als2"), 2, 259}), 0xE00002C2, "relay of operation 259 (start)"},
      {39, U32s({Id("als2"), 2, 266}), 0xE00002C2, "relay of operation 266 (send to host)"},
      {39, U32s({Id("als2"), 3, 48}), 0xE00002C2, "relay mode 3"},
      {34, U32s({0, 10}), 0xE00002C2, "host-memory test holding 10 s"},
      {34, U32s({0}), 0xE00002C2, "host-memory test, 4 bytes"},
      {32, {1, 0}, 0xE00002C2, "scheduled panic, 2 bytes"},
      {38, {4, 0, 0}, 0xE00002C2, "control bits, 3 bytes"},
      {42, {}, 0xE00002C2, "command 42 without a payload"},
  };
  for (const Bad& x : bad) {
    if (!Command("misc", 0, x.type, x.input, &status, &out)) return false;
    // A refusal must also carry no data. A mismatch is reported under its own label and the loop
    // goes on to the next request.
    ok &= Check(status == x.status && out.empty(), x.what);
  }
  Note("command 37: host memory held while KavrenApp's loop sleeps a second, its watchdog suspended meanwhile");
  if (!Command("misc", 0, 37, {}, &status, &out)) return false;
  ok &= Check(status == 0 && out.empty(), "host-memory touch");
  // Lets 1.5 s pass, longer than the one-second sleep, before the echo is tried. The reports of
  // this stretch are of no interest, so no endpoint is named and the callback does nothing.
  if (!StepAndTake(1500000, {}, [](const char*, const host::sensorhub::SubPacket&) {})) return false;
  if (!Command("misc", 0, 0, {1, 2, 3}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({1, 2, 3}), "1.5 s on, the image runs: echo 01 02 03");
  return ok;
}

// The plug reports (type 229) waiting on aggregate2, shown.
bool Runner::PlugReports(size_t count, std::vector<uint8_t>* states) {
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(E("aggregate2"), count, &entries)) return Fail(host_.error());
  ShowEntries(E("aggregate2"), entries);
  // Values are appended to *states, which is not cleared here, so a caller reusing its vector must
  // empty it first. An entry that does not parse ends the call with an error.
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer b;
    std::string error;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail(error);
    for (const auto& p : b.packets) {
      // Other packets are passed over without complaint, so fewer values than entries can come
      // back. Callers therefore compare the whole vector and not just its last value.
      if (p.type == 229 && p.payload.size() == 1) states->push_back(p.payload[0]);
    }
  }
  return true;
}

// The phases build on one another: pin 41 and the reported state carry over from each to the next,
// so reordering them changes what is expected. Throughout, 1 stands for unplugged (pin high) and 0
// for plugged.
bool Runner::PlugDetect() {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("aggregate2 connection 0 is vantrel, the projector module's plug detection on GPIO pin 41");
  if (!Command("aggregate2", 0, 10, U32s({208}), &status, &out)) return false;
  bool ok = Check(status == 0 && out == U32s({0}), "plugged (property 208)");
  Note("the host pulls pin 41 high: the module is unplugged; the line is latched and masked");
  if (!host_.DriveGpio(41, true)) return Fail(host_.error());
  std::vector<uint8_t> states;
  if (!PlugReports(1, &states)) return false;
  if (!syslog_.ShowThrough(host_.driver(), "B2B unplug detected")) return Fail("no unplug line");
  ok &= Check(states == std::vector<uint8_t>{1}, "one report of type 229: unplugged");
  if (!Command("aggregate2", 0, 10, U32s({208}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({1}), "property 208 reads 1");
  Note("KavrenApp reads the line (command 36) and drives pin 20 (command 35: the times before and after)");
  // Commands 35 and 36 take single bytes, not words: the pin alone to read it, the pin and a level
  // to drive it.
  if (!Command("misc", 0, 36, {41}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>{1}, "pin 41 is high");
  if (!Command("misc", 0, 35, {20, 1}, &status, &out)) return false;
  ok &= Check(status == 0 && out.size() == 16, "pin 20 driven high");
  if (!Command("misc", 0, 36, {20}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>{1}, "and reads back high");
  if (!Command("misc", 0, 35, {20}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "a poke without its level: bad argument");
  Note("the pin low and high again changes nothing: nothing re-arms the line");
  // Nothing is collected here. A report caused by these edges would turn up among those taken
  // after the overrides and upset the comparison with {1, 0}. The pin ends high, as it was.
  if (!host_.DriveGpio(41, false) || !host_.DriveGpio(41, true)) return Fail(host_.error());
  Note("the host's override (209): 1 reports, 5 does not (still 1), 0 reports the plug");
  if (!Command("aggregate2", 0, 4, U32s({209, 1}), &status, &out)) return false;
  ok &= Check(status == 0, "override 1");
  if (!Command("aggregate2", 0, 4, U32s({209, 5}), &status, &out)) return false;
  ok &= Check(status == 0, "override 5");
  if (!Command("aggregate2", 0, 4, U32s({209, 0}), &status, &out)) return false;
  ok &= Check(status == 0, "override 0");
  // states still holds the 1 of the first unplug. Without clearing, the two reports would make it
  // {1, 1, 0} and the check would fail.
  states.clear();
  if (!PlugReports(2, &states)) return false;
  if (!syslog_.ShowThrough(host_.driver(), "B2B plug detected")) return Fail("no plug line");
  ok &= Check(states == std::vector<uint8_t>({1, 0}), "two reports: unplugged, plugged");
  Note("a test unplug in 1 s (210)");
  if (!Command("aggregate2", 0, 4, U32s({210, 1}), &status, &out)) return false;
  // The test unplug was asked for one second ahead, so that second has to pass before its report
  // can be taken.
  host_.driver().PassTime(1000000 * 24);
  host_.driver().AdvanceClock(0);
  states.clear();
  if (!PlugReports(1, &states)) return false;
  ok &= Check(states == std::vector<uint8_t>{1}, "the test unplug reported");
  Note("malformed: 209 and 210 with 2 bytes, 208 read into 2 bytes is not possible from the host: a read of 211");
  if (!Command("aggregate2", 0, 4, {209, 0, 0, 0, 1, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "209 with 2 bytes");
  if (!Command("aggregate2", 0, 4, {210, 0, 0, 0, 1, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "210 with 2 bytes");
  if (!Command("aggregate2", 0, 10, U32s({211}), &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "211: unsupported");
  return ok;
}

// The baseband's serial link (misc connection 3) against the modem
// model at the far end of the serial port: off until the host says the
// baseband is on (209 = 0); a ping wakes the peer, the handshake
// completes, the ping goes out and its reply is kept for command 33;
// after the idle hold the link sleeps again.
bool Runner::Baseband() {
  // Each part depends on the link state left by the one before: refused while off, then on and
  // awake, then idle and asleep when the counters are read. The malformed requests come after the
  // counters, so they cannot disturb those figures.
  uint32_t status;
  std::vector<uint8_t> out;
  // Lets the given number of microseconds pass on the driver's clock, at 24 ticks each:
  // settle(2000) is 48,000 ticks.
  auto settle = [&](uint64_t us) {
    host_.driver().PassTime(us * 24);
    host_.driver().AdvanceClock(0);
  };
  Note("misc connection 3 is baseband: off at start (property 209 reads 1), a ping while off is refused");
  // The sense of 209 is inverted: 1 means the link is off and 0 that it is on.
  if (!Command("misc", 3, 10, U32s({209}), &status, &out)) return false;
  bool ok = Check(status == 0 && out == U32s({1}), "the link is off");
  if (!Command("misc", 3, 0, {1, 2}, &status, &out)) return false;
  ok &= Check(status == 0xE00002D7, "ping while off: 0xE00002D7");
  Note("the host says the baseband is on (209 = 0); a ping of 01 02 wakes the peer and goes out");
  if (!Command("misc", 3, 4, U32s({209, 0}), &status, &out)) return false;
  ok &= Check(status == 0, "baseband on");
  if (!Command("misc", 3, 0, {1, 2}, &status, &out)) return false;
  ok &= Check(status == 0, "ping queued");
  // Two milliseconds for the wake, the ping and its reply, which is still within the 5-ms idle
  // hold.
  settle(2000);
  if (!Command("misc", 3, 33, {}, &status, &out)) return false;
  // Four zero bytes come first, then each byte of the ping with its bits flipped: 01 gives FE and
  // 02 gives FD.
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0, 0, 0, 0, 0xFE, 0xFD}),
              "command 33: the peer's reply, a zero word and the inverted bytes");
  if (!Command("misc", 3, 33, {}, &status, &out)) return false;
  ok &= Check(status == 0xE00002D8, "the reply is taken once: 0xE00002D8 after it");
  Note("after the 5-ms idle hold the hub sleeps; the statistics (208, 88 bytes)");
  // 20 ms is well past the idle hold, so the sleep exchange is over before the counters are read.
  // Its answer is the third of the received frames expected below.
  settle(20000);
  if (!Command("misc", 3, 10, U32s({208}), &status, &out)) return false;
  ok &= Check(status == 0 && out.size() == 88, "88-byte statistics record");
  // The size is tested again because the last copy reads up to byte 72. A record of the wrong
  // length has already failed the check above and is not looked into.
  if (out.size() == 88) {
    uint32_t sent, received, wakes, completed;
    std::memcpy(&sent, out.data() + 12, 4);
    std::memcpy(&received, out.data() + 36, 4);
    std::memcpy(&wakes, out.data() + 64, 4);
    std::memcpy(&completed, out.data() + 68, 4);
    // Two pings were requested but sent must be 1, since the one refused while the link was off
    // never became a frame.
    ok &= Check(sent == 1 && received == 3 && wakes == 1 && completed == 1,
                Printf("frames sent %u, received %u (wake answer, ping reply, sleep answer); hub wakes %u, "
                       "completed %u",
                       sent, received, wakes, completed));
  }
  Note("malformed: 209 and 213 short, a 33-byte preamble, a ping above a frame, an unknown command");
  if (!Command("misc", 3, 4, {209, 0, 0, 0, 1}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "209 with 1 byte");
  if (!Command("misc", 3, 4, {213, 0, 0, 0, 1, 2}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "213 with 2 bytes");
  std::vector<uint8_t> preamble = U32s({210});
  // Growing the vector from 4 to 37 bytes fills only the new ones, so the property word 210 stays
  // in front of a value of 33 bytes.
  preamble.resize(4 + 33, 0xA5);
  if (!Command("misc", 3, 4, preamble, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "210 with 33 bytes");
  if (!Command("misc", 3, 0, std::vector<uint8_t>(257, 0x11), &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "a 257-byte ping");
  if (!Command("misc", 3, 77, {}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "command 77: unsupported");
  // Reading 209 last shows that the short write to it was refused without switching the link off.
  if (!Command("misc", 3, 10, U32s({209}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({0}), "the link is still on");
  return ok;
}

}  // namespace sensorhubhost
