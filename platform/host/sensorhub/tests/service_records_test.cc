// The records of the services beside the motion ones as a host driver reads
// them, field by field: the light sensor's 55-byte report, the proximity
// service's 0xA0 report and its status, the charger's and the touch
// bridge's reports (waking the host), the profile service's records in the
// host's buffer, the voice trigger's event, the audio controller's
// answers, the projector module's plug reports, the application
// service's controls, the camera links' records in the camera side's ring
// and the baseband's ping answer and statistics.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board_hub.h"

namespace host::sensorhub {
namespace {

class ServiceRecords : public BoardHub {
 protected:
  void SetUp() override { Boot(); }
  template <class T>
  static T At(const std::vector<uint8_t>& b, size_t offset) {
    T v{};
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
  }
  static constexpr uint16_t kWoke = 0x8000;  // the sub-packet's flag: sent to wake the host
};

// als with the host's calibration (lux = R + 2 G, reference 100 ms, gains
// 4 / 5 / 6, colour temperature 2000 + 1000 (B - ir) / (R - ir)) and a
// 200-ms interval under the board's light (R 0.1, G 0.2, B 0.05, C 0.4
// counts a cycle): 71 cycles of 2780 us at gain 4.
TEST_F(ServiceRecords, TheLightReportFieldByField) {
  std::vector<uint8_t> block(145, 0);
  auto u16 = [&](size_t at, uint16_t v) { block[at] = uint8_t(v), block[at + 1] = uint8_t(v >> 8); };
  auto i32 = [&](size_t at, int32_t v) { std::memcpy(&block[at], &v, 4); };
  u16(12, 16384), u16(14, 100), u16(16, 80), u16(18, 30);
  block[20] = 4, block[21] = 5, block[22] = 6, block[23] = 4;
  i32(25, 65536), i32(29, 2 * 65536), i32(41, 1000 * 65536), i32(45, 2000 * 65536);
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 9; ++k) u16(49 + 24 * c + 6 + 2 * k, 32768);
  std::vector<uint8_t> set = Words({11});
  set.insert(set.end(), block.begin(), block.end());
  const uint32_t id = ids_["als"];
  ASSERT_EQ(Call("als", id, 4, set), 0u);
  ASSERT_EQ(Call("als", id, 4, Words({0, 200000})), 0u);
  const uint64_t start = Now();
  std::vector<SubPacket> reports;
  for (SubPacket& p : Reports("als", 650000)) {
    if (p.type == 196 && p.kind == 0) reports.push_back(std::move(p));
  }
  ASSERT_EQ(Call("als", id, 4, Words({0, 0})), 0u);
  ASSERT_EQ(reports.size(), 3u);
  for (uint32_t n = 0; n < reports.size(); ++n) {
    SCOPED_TRACE("report " + std::to_string(n));
    const std::vector<uint8_t>& r = reports[n].payload;
    ASSERT_EQ(r.size(), 55u);
    EXPECT_EQ(r[0], 0xEC);
    EXPECT_EQ(At<uint32_t>(r, 1), n);  // the count from 0
    const uint64_t time = At<uint64_t>(r, 5);
    EXPECT_GT(time, start);
    EXPECT_LE(time, start + 650000);
    EXPECT_EQ(At<uint32_t>(r, 13), 55u);  // red, green, blue, clear at the reference
    EXPECT_EQ(At<uint32_t>(r, 17), 111u);
    EXPECT_EQ(At<uint32_t>(r, 21), 27u);
    EXPECT_EQ(At<uint32_t>(r, 25), 223u);
    EXPECT_NEAR(At<float>(r, 29), 279.5f, 0.1f);
    EXPECT_EQ(At<uint32_t>(r, 33), 0u);  // no auto-zero offsets asked
    EXPECT_NE(At<uint32_t>(r, 37) & 0x06, 0u);  // the part's status: a sample
    EXPECT_EQ(At<uint16_t>(r, 41), 16u);  // gain index 4
    EXPECT_NEAR(At<float>(r, 43), 2598.6f, 0.1f);
    EXPECT_EQ(At<uint32_t>(r, 47), 71u * 2780u);
    EXPECT_EQ(At<uint32_t>(r, 51), 71u * 2780u);
  }
}

// prox in MON (mode 2) with 0xA0 on every scan (0x52 = 1): nothing near on
// the board at first, so each 0xA0 reads state 0 and 300 mm; its header is
// the id, the scan's sequence, the status word (format 0: the mode in the
// low byte) and the scan's start, 50 ms apart. Get report 0xF1 answers the
// status flags (the built-in calibration: 0x08).
TEST_F(ServiceRecords, TheProximityReportFieldByField) {
  const uint32_t id = ids_["prox"];
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("prox", id, 6, {0xF1}, &out), 0u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xF1, 0x08, 0x00}));
  ASSERT_EQ(Call("prox", id, 7, {0x52, 1}), 0u);
  ASSERT_EQ(Call("prox", id, 7, {0x50, 2}), 0u);
  std::vector<std::vector<uint8_t>> a0;
  for (const SubPacket& p : Reports("prox", 120000)) {
    if (p.type == 196 && !p.payload.empty() && p.payload[0] == 0xA0) a0.push_back(p.payload);
  }
  ASSERT_EQ(Call("prox", id, 7, {0x50, 1}), 0u);
  ASSERT_GE(a0.size(), 2u);
  for (size_t i = 0; i < a0.size(); ++i) {
    SCOPED_TRACE("0xA0 " + std::to_string(i));
    const std::vector<uint8_t>& r = a0[i];
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(At<uint32_t>(r, 4) & 0xFF, 2u);  // the mode
    EXPECT_EQ(At<uint16_t>(r, 16), 0u);        // nothing detected
    EXPECT_EQ(At<int16_t>(r, 18), 300);        // nothing near
    EXPECT_EQ(r[44], 2);
    EXPECT_EQ(r[45] | r[46] | r[47], 0);
    if (i == 0) continue;
    EXPECT_EQ(uint8_t(r[1] - a0[i - 1][1]), 1);  // the scan's sequence
    EXPECT_EQ(At<uint64_t>(r, 8) - At<uint64_t>(a0[i - 1], 8), 50000u);
  }
}

// The services on one I2C handle each (prox, als, als2, wireless_chrg) as
// a host driver reads them: property 69 is the handle's 32-byte record
// (reads, read errors, writes, write errors, transfers, transfer errors,
// then the service's name cut to 7 characters and a zero), command 2
// {register, 0, count} reads the chip's registers, command 3 {register, 0,
// count, data} writes them; a count above 128, a short request or a read
// larger than the reply's room is refused (0xE00002C2). prox writes only in
// standby and never over a protected register, as report 0xB2 does.
TEST_F(ServiceRecords, TheDeviceServicesCountersAndRegisters) {
  struct Service {
    const char* name;
    const char* record_name;
    uint8_t reg, count;
    std::vector<uint8_t> value;
  };
  const Service services[] = {
      {"prox", "prox", 0, 1, {0xD0}},                   // the transceiver's identity
      {"als", "als", 146, 1, {0xE9}},                   // the CT720's identification
      {"als2", "als2", 146, 1, {0xE9}},
      {"wireless_chrg", "wireles", 0xFA, 2, {0x51, 0x0A}},  // the chip's product id
  };
  auto record = [&](const char* name, std::vector<uint32_t>* counters, std::string* text) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Call(name, ids_[name], 10, Words({69}), &out), 0u) << name;
    if (out.size() != 32) {
      ADD_FAILURE() << name << ": a record of " << out.size() << " bytes";
      return;
    }
    counters->assign(6, 0);
    std::memcpy(counters->data(), out.data(), 24);
    EXPECT_EQ(out[31], 0) << name;
    *text = std::string(reinterpret_cast<const char*>(out.data() + 24));
  };
  for (const Service& c : services) {
    SCOPED_TRACE(c.name);
    const uint32_t id = ids_[c.name];
    std::vector<uint32_t> before, after;
    std::string text;
    record(c.name, &before, &text);
    EXPECT_EQ(text, c.record_name);
    std::vector<uint8_t> out;
    ASSERT_EQ(Call(c.name, id, 2, {c.reg, 0, c.count}, &out), 0u);
    EXPECT_EQ(out, c.value);
    EXPECT_EQ(Call(c.name, id, 2, {c.reg, 0, 129}), 0xE00002C2u);  // above 128
    EXPECT_EQ(Call(c.name, id, 2, {c.reg, 0}), 0xE00002C2u);       // no count
    EXPECT_EQ(Call(c.name, id, 3, {c.reg, 0, 2, 1}), 0xE00002C2u); // the data cut short
    EXPECT_EQ(Call(c.name, id, 10, Words({70})), 0xE00002C7u);      // not the handle's key
    record(c.name, &after, &text);
    ASSERT_EQ(after.size(), 6u);
    ASSERT_EQ(before.size(), 6u);
    // The refused requests never reached the handle: one read more.
    EXPECT_EQ(after[0] - before[0], 1u);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
  }
  // prox: a register written and read back in standby; a protected one
  // (52, the oscillator trim) refused; outside standby no write at all.
  const uint32_t id = ids_["prox"];
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("prox", id, 3, {14, 0, 1, 0x0B}), 0u);
  ASSERT_EQ(Call("prox", id, 2, {14, 0, 1}, &out), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>{0x0B});
  EXPECT_EQ(Call("prox", id, 3, {50, 0, 4, 0, 0, 0, 0}), 0xE00002CFu);  // 50..53 holds 52
  ASSERT_EQ(Call("prox", id, 7, {0x50, 2}), 0u);
  EXPECT_EQ(Call("prox", id, 3, {14, 0, 1, 0x0B}), 0xE00002C4u);
  ASSERT_EQ(Call("prox", id, 7, {0x50, 1}), 0u);
  // als: a threshold register written and read back.
  ASSERT_EQ(Call("als", ids_["als"], 3, {132, 0, 2, 0x34, 0x12}), 0u);
  ASSERT_EQ(Call("als", ids_["als"], 2, {132, 0, 2}, &out), 0u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x34, 0x12}));
}

// The charger's input report (injected as if from the chip, property 208)
// and the touch bridge's 0x93 (property 211) reach the host as they are.
// Both are sent to wake the host; while it is awake they come at once,
// without bit 15 (which marks a report that woke a sleeping host).
TEST_F(ServiceRecords, ChargerAndTouchReportsWakeTheHost) {
  const std::vector<uint8_t> event = {0xA0, 1, 3, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> set = Words({208});
  set.insert(set.end(), event.begin(), event.end());
  ASSERT_EQ(Call("wireless_chrg", ids_["wireless_chrg"], 4, set), 0u);
  std::vector<SubPacket> charger = Reports("wireless_chrg", 20000);
  ASSERT_EQ(charger.size(), 1u);
  EXPECT_EQ(charger[0].type, 196);
  EXPECT_EQ(charger[0].flags & kWoke, 0);
  EXPECT_EQ(charger[0].payload, event);
  EXPECT_EQ(At<uint32_t>(charger[0].payload, 2), 3u);  // the code
  EXPECT_EQ(At<uint32_t>(charger[0].payload, 7), 42u);  // the value

  ASSERT_EQ(Call("ttw", ids_["ttw"], 4, Words({211, 0})), 0u);
  std::vector<SubPacket> touch = Reports("ttw", 20000);
  ASSERT_EQ(touch.size(), 1u);
  EXPECT_EQ(touch[0].type, 196);
  EXPECT_EQ(touch[0].payload, (std::vector<uint8_t>{0x93, 1}));
}

// The profile service's host buffer: {read offset at 0, write offset at 64,
// data size at 128, records from 192}. A flush (command 34) puts the
// marker record (id 0, the sequence, the time) there and the type-243
// sub-packet says how many records were copied.
TEST_F(ServiceRecords, TheProfileRecordsInTheHostsBuffer) {
  constexpr uint32_t kSize = 8192, kData = 48 * 40;
  const std::optional<uint64_t> at = host_->driver().AllocShared(kSize);
  ASSERT_TRUE(at.has_value());
  const uint32_t zero = 0;
  host_->driver().WriteShared(*at + 0, &zero, 4);
  host_->driver().WriteShared(*at + 64, &zero, 4);
  host_->driver().WriteShared(*at + 128, &kData, 4);
  std::vector<uint8_t> set = Words({212, 1, kSize});
  const uint64_t physical = *at;
  set.insert(set.end(), reinterpret_cast<const uint8_t*>(&physical), reinterpret_cast<const uint8_t*>(&physical) + 8);
  const uint32_t id = ids_["profile"];
  ASSERT_EQ(Call("profile", id, 4, set), 0u);
  std::vector<uint8_t> sequence;
  ASSERT_EQ(Call("profile", id, 10, Words({214}), &sequence), 0u);
  ASSERT_EQ(sequence.size(), 4u);
  const uint64_t before = Now();
  ASSERT_EQ(Call("profile", id, 34, {}), 0u);
  std::vector<SubPacket> pushed;
  for (SubPacket& p : Reports("profile", 20000)) {
    if (p.type == 243) pushed.push_back(std::move(p));
  }
  ASSERT_EQ(pushed.size(), 1u);
  ASSERT_EQ(pushed[0].payload.size(), 48u);
  EXPECT_EQ(At<uint32_t>(pushed[0].payload, 0), 0x8000003u);
  EXPECT_EQ(At<uint32_t>(pushed[0].payload, 16), 1u);  // one record copied
  uint32_t write = 0;
  host_->driver().ReadShared(*at + 64, &write, 4);
  EXPECT_EQ(write, 48u);
  std::vector<uint8_t> record(48);
  host_->driver().ReadShared(*at + 192, record.data(), record.size());
  EXPECT_EQ(At<uint32_t>(record, 0), 0u);  // the flush marker
  EXPECT_EQ(At<uint32_t>(record, 4), At<uint32_t>(sequence, 0));
  EXPECT_GE(At<uint64_t>(record, 8), before);
  for (size_t i = 16; i < 48; ++i) EXPECT_EQ(record[i], 0) << i;
  ASSERT_EQ(Call("profile", id, 4, Words({212, 0, 0, 0, 0})), 0u);
}

// The voice trigger's test command {0, 1} (0x25) answers the delay and,
// a second later, the final trigger event: type 197, tagged by its number,
// 156 bytes {u64 time, u64 sample time, u64 length, u32 20, the state}.
// Hello (0x21) answers the banner with its NUL.
TEST_F(ServiceRecords, TheVoiceTriggerEventFieldByField) {
  const uint32_t id = ids_["lumbre-voicetrigger"];
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("lumbre-voicetrigger", id, 0x21, {}, &out), 0u);
  const std::string banner = "VelmorLUMBREVoiceTriggerController v2.1 built: Apr 18 2020 01:52:52";
  ASSERT_EQ(out.size(), banner.size() + 1);
  EXPECT_EQ(std::string(out.begin(), out.end() - 1), banner);
  EXPECT_EQ(out.back(), 0);
  ASSERT_EQ(Call("lumbre-voicetrigger", id, 0x25, {0, 1}, &out), 0u);
  EXPECT_EQ(out, Words({1}));
  const uint64_t asked = Now();
  std::vector<SubPacket> events;
  for (SubPacket& p : Reports("lumbre-voicetrigger", 1100000)) {
    if (p.kind == 0) events.push_back(std::move(p));
  }
  ASSERT_EQ(events.size(), 1u);
  const SubPacket& e = events[0];
  EXPECT_EQ(e.type, 197);
  std::vector<uint8_t> finals;
  ASSERT_EQ(Call("lumbre-voicetrigger", id, 10, Words({7}), &finals), 0u);
  EXPECT_EQ(e.tag, At<uint32_t>(finals, 0));  // the event's number
  ASSERT_EQ(e.payload.size(), 156u);
  const uint64_t time = At<uint64_t>(e.payload, 0);
  EXPECT_GE(time, asked + 1000000 - 10000);
  EXPECT_LE(time, asked + 1000000 + 10000);
  EXPECT_EQ(At<uint64_t>(e.payload, 8), 0u);  // no audio behind a test event
  EXPECT_EQ(At<uint64_t>(e.payload, 16), 0u);
  EXPECT_EQ(At<uint32_t>(e.payload, 24), 20u);
  for (size_t i = 28 + 20; i < 156; ++i) EXPECT_EQ(e.payload[i], 0) << i;
}

// The audio controller: its type and counts (u32), a node's id by index
// through a controller command (a 36-byte header, the sub-command at 4 and
// the total length at 28), 0xFFFFFFFF past the last, and malformed
// controller commands refused.
TEST_F(ServiceRecords, TheAudioControllersAnswers) {
  const uint32_t id = ids_["lumbre-audio"];
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("lumbre-audio", id, 10, Words({100}), &out), 0u);
  EXPECT_EQ(out, (std::vector<uint8_t>{'l', 't', 'n', 'c'}));  // 'cntl' as a little-endian word
  ASSERT_EQ(Call("lumbre-audio", id, 10, Words({101}), &out), 0u);
  ASSERT_EQ(out.size(), 4u);
  const uint32_t nodes = At<uint32_t>(out, 0);
  EXPECT_GT(nodes, 0u);
  auto command = [&](uint32_t sub, std::vector<uint8_t> payload, uint32_t total = 0) {
    std::vector<uint8_t> in(36, 0);
    std::memcpy(in.data() + 4, &sub, 4);
    const uint32_t length = total != 0 ? total : uint32_t(36 + payload.size());
    std::memcpy(in.data() + 28, &length, 4);
    in.reserve(in.size() + payload.size());
    in.insert(in.end(), payload.begin(), payload.end());
    return Call("lumbre-audio", id, 32, in, &out);
  };
  ASSERT_EQ(command(0xC3000001, Words({0})), 0u);
  ASSERT_EQ(out.size(), 4u);
  const uint32_t first = At<uint32_t>(out, 0);
  for (int i = 0; i < 4; ++i) EXPECT_GE(uint8_t(first >> (8 * i)), 0x20) << "four printable characters";
  ASSERT_EQ(command(0xC3000001, Words({nodes})), 0u);
  EXPECT_EQ(out, Words({0xFFFFFFFF}));
  ASSERT_EQ(command(0xC3000000, {}), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(command(0xC3000008, {}), 0xE00002C2u);      // past the last sub-command
  EXPECT_EQ(command(0xC3000001, {}), 0xE00002C2u);      // no index
  EXPECT_EQ(command(0xC3000001, Words({0}), 99), 0xE00002C2u);  // a total above the input
  EXPECT_EQ(command(0xC3000002, Words({0x6E6F6E65, 0})), 0xE00002C0u);  // no such node
}

// vantrel (aggregate2 connection 0): the host's override (209) reports
// each change as a one-byte type-229 report timed at the change (1
// unplugged, 0 plugged); the test unplug (210, in seconds) reports 1 when
// it ends; property 208 stays 0 without the detect line; a short value is
// refused.
TEST_F(ServiceRecords, ThePlugReports) {
  auto plugs = [&](uint64_t us) {
    std::vector<std::pair<uint8_t, uint64_t>> out;
    for (const SubPacket& p : Reports("aggregate2", us)) {
      if (p.type == 229 && p.payload.size() == 1) out.emplace_back(p.payload[0], p.time);
    }
    return out;
  };
  Reports("aggregate2", 6000000);  // the re-announcement's wait after the start passes
  uint64_t before = Now();
  ASSERT_EQ(Call("aggregate2", 0, 4, Words({209, 1})), 0u);
  auto r = plugs(20000);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, 1);
  EXPECT_GE(r[0].second, before);
  ASSERT_EQ(Call("aggregate2", 0, 4, Words({209, 1})), 0u);  // no change, no report
  EXPECT_TRUE(plugs(20000).empty());
  ASSERT_EQ(Call("aggregate2", 0, 4, Words({209, 0})), 0u);
  r = plugs(20000);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, 0);
  before = Now();
  ASSERT_EQ(Call("aggregate2", 0, 4, Words({210, 1})), 0u);
  r = plugs(1100000);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, 1);
  EXPECT_GE(r[0].second, before + 1000000);
  EXPECT_LE(r[0].second, before + 1020000);
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("aggregate2", 0, 10, Words({208}), &out), 0u);
  EXPECT_EQ(out, Words({0}));
  EXPECT_EQ(Call("aggregate2", 0, 4, {209, 0, 0, 0, 1, 0}), 0xE00002C2u);
}

// KavrenApp (misc connection 0): echo, the keep-awake's values, a
// property of another service read through the relay (39: {id, mode 0,
// key}), and the relay's and the cycle rate's refusals.
TEST_F(ServiceRecords, TheApplicationServicesControls) {
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("misc", 0, 0, {1, 2, 3}, &out), 0u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  struct Case {
    uint32_t value, status;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 0}, Case{2, 0xE00002C7}, Case{3, 0xE00002C2}})
    EXPECT_EQ(Call("misc", 0, 4, Words({44, c.value})), c.status) << c.value;
  ASSERT_EQ(Call("misc", 0, 39, Words({ids_["als2"], 0, 48}), &out), 0u);
  EXPECT_EQ(out, Words({6}));  // als2's unit
  EXPECT_EQ(Call("misc", 0, 39, Words({0x7FFFFFFF, 0, 48})), 0xE00002C0u);  // no such service
  EXPECT_EQ(Call("misc", 0, 39, Words({ids_["als2"], 3, 48})), 0xE00002C2u);  // no such mode
  EXPECT_EQ(Call("misc", 0, 39, Words({ids_["als2"], 0})), 0xE00002C2u);     // under 12 bytes
  ASSERT_EQ(Call("misc", 0, 40, {}, &out), 0u);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_GT(At<uint64_t>(out, 0), 0u);  // the core's cycles a second
}

// The camera links through dorvanecontrol (misc connection 1), the camera
// side's ring read as the camera processor reads it: the face-sensor
// records (type 234) of a kind-1 and a kind-0 payload, a command to the
// camera side (type 0, kind 1, behind a zero word), the links' send counts
// (property 83) and the refusals of malformed or early requests.
TEST_F(ServiceRecords, TheCameraLinksRecordsFieldByField) {
  constexpr uint64_t kDoorbellPage = 0x22B44C000;
  const std::optional<uint64_t> ring = host_->driver().AllocShared(4096);
  ASSERT_TRUE(ring.has_value());
  auto rings = [&](uint32_t kind, uint32_t length) {
    std::vector<uint8_t> set = Words({211, kind});
    set.resize(4 + length, 0);
    const uint64_t doorbell = kDoorbellPage + 0x40, to_host = *ring;
    const uint32_t value = 5, size = 4096, line = 90;
    std::memcpy(&set[4 + 8], &doorbell, 8);
    std::memcpy(&set[4 + 16], &value, 4);
    std::memcpy(&set[4 + 24], &to_host, 8);
    std::memcpy(&set[4 + 32], &size, 4);
    std::memcpy(&set[4 + 52], &line, 4);
    return set;
  };
  EXPECT_EQ(Call("misc", 1, 4, Words({208, 2, 1})), 0xE00002D8u);  // no rings given yet
  EXPECT_EQ(Call("misc", 1, 4, rings(2, 71)), 0xE00002C2u);        // a descriptor of 71 bytes
  EXPECT_EQ(Call("misc", 1, 4, rings(3, 72)), 0xE00002C2u);        // no link of kind 3
  EXPECT_EQ(Call("misc", 1, 4, {211, 0, 0}), 0xE00002C2u);         // no kind word
  EXPECT_EQ(Call("misc", 1, 0, {2, 1, 2}), 0xE00002D7u);           // a command before the start
  ASSERT_EQ(Call("misc", 1, 4, rings(2, 72)), 0u);
  ASSERT_EQ(Call("misc", 1, 4, Words({208, 2, 1})), 0u);
  EXPECT_EQ(Call("misc", 1, 4, rings(2, 72)), 0xE00002D8u);  // the link runs: its rings stay
  std::vector<uint8_t> out;
  EXPECT_EQ(Call("misc", 1, 27, {2}, &out), 0xE00002D8u);  // no pending time
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Call("misc", 1, 27, {}), 0xE00002C2u);  // no kind byte
  EXPECT_EQ(Call("misc", 1, 1, {}, &out), 0xE00002C7u);  // no descriptor
  EXPECT_EQ(Call("misc", 1, 7, {2, 1}), 0xE00002C7u);           // nothing takes another command
  EXPECT_EQ(Call("misc", 1, 4, Words({212, 1, 1})), 0xE00002C7u);  // the demand is the stabilisation link's
  EXPECT_EQ(Call("misc", 1, 4, Words({73, 1})), 0u);  // hex dumps of ispglimra's payloads
  EXPECT_EQ(Call("misc", 1, 4, Words({53, 1})), 0u);  // taken, no effect: the links stay unlocked

  const uint64_t before = Now();
  const std::vector<uint8_t> name = {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0};
  std::vector<uint8_t> state = name;
  state.insert(state.end(), {1, 7});
  ASSERT_EQ(Call("misc", 0, 0x173, state), 0u);
  std::vector<uint8_t> sample = name;
  sample.resize(name.size() + 49, 0);
  const uint64_t stamp = 0x0123456789ABCDEF;
  const uint16_t value = 0xBEEF;
  std::memcpy(&sample[name.size() + 9], &stamp, 8);
  std::memcpy(&sample[name.size() + 17], &value, 2);
  ASSERT_EQ(Call("misc", 0, 0x173, sample), 0u);
  std::vector<uint8_t> short_sample = name;
  short_sample.resize(name.size() + 48, 0);  // kind 0 needs more than 48 bytes
  EXPECT_EQ(Call("misc", 0, 0x173, short_sample), 0xE00002BCu);
  std::vector<uint8_t> other = name;
  other.insert(other.end(), {2, 0});
  EXPECT_EQ(Call("misc", 0, 0x173, other), 0xE00002C7u);
  ASSERT_EQ(Call("misc", 1, 0, {2, 0xA1, 0xB2}), 0u);
  const uint64_t after = Now();

  HostRing peer(
      4096, 64, [&](uint64_t off, void* o, size_t n) { return host_->driver().ReadShared(*ring + off, o, n); },
      [&](uint64_t off, const void* data, size_t n) { return host_->driver().WriteShared(*ring + off, data, n); });
  std::vector<RingEntry> entries;
  std::string error;
  ASSERT_TRUE(peer.Take(&entries, &error)) << error;
  std::vector<SubPacket> packets;
  for (const RingEntry& e : entries) {
    Buffer b;
    ASSERT_TRUE(ParseBuffer(e.payload, &b, &error)) << error;
    for (SubPacket& p : b.packets) packets.push_back(std::move(p));
  }
  ASSERT_EQ(packets.size(), 3u);
  for (uint32_t n = 0; n < 2; ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    const SubPacket& p = packets[n];
    EXPECT_EQ(p.type, 234);
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.tag, n + 1);  // the link's sequence from 1
    ASSERT_EQ(p.payload.size(), 24u);
    const std::vector<uint8_t>& r = p.payload;
    EXPECT_EQ(At<uint32_t>(r, 10), 0u);
    EXPECT_EQ(r[14], n == 0 ? 1 : 0);  // the payload's kind
    EXPECT_EQ(At<uint64_t>(r, 16), 0u);
  }
  const std::vector<uint8_t>& s = packets[0].payload;
  EXPECT_GE(At<uint64_t>(s, 0), before);  // kind 1: the hub's time
  EXPECT_LE(At<uint64_t>(s, 0), after);
  EXPECT_EQ(At<uint16_t>(s, 8), 0u);
  EXPECT_EQ(s[15], 7);  // the state
  const std::vector<uint8_t>& v = packets[1].payload;
  EXPECT_EQ(At<uint64_t>(v, 0), stamp);  // kind 0: the payload's time and value
  EXPECT_EQ(At<uint16_t>(v, 8), value);
  EXPECT_EQ(v[15], 0);
  const SubPacket& command = packets[2];
  EXPECT_EQ(command.type, 0);
  EXPECT_EQ(command.kind, 1);
  EXPECT_EQ(command.tag, 3);
  EXPECT_EQ(command.payload, std::vector<uint8_t>({0, 0, 0, 0, 0xA1, 0xB2}));

  // The send counts: dorvane at 0, ispglimra at 12, ispcontrol at 24, each
  // a u64 count and the link's u32 value.
  ASSERT_EQ(Call("misc", 1, 10, Words({83}), &out), 0u);
  ASSERT_EQ(out.size(), 36u);
  EXPECT_EQ(At<uint64_t>(out, 0), 0u);
  EXPECT_EQ(At<uint64_t>(out, 12), 3u);
  EXPECT_EQ(At<uint64_t>(out, 24), 0u);
  for (size_t at : {8, 20, 32}) EXPECT_EQ(At<uint32_t>(out, at), 0u);
  // Property 74: the first 32 bytes of the camera side's last payload
  // (none yet).
  ASSERT_EQ(Call("misc", 1, 10, Words({74}), &out), 0u);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(Call("misc", 1, 4, Words({208, 2, 0})), 0u);
  EXPECT_EQ(Call("misc", 1, 0, {2, 1}), 0xE00002D7u);  // stopped
}

// The baseband service (misc connection 3) against the board's modem: off
// at start (property 209 reads 1, a ping refused), on with 209 = 0; a ping
// is answered with a zero word and the inverted bytes, kept for command 33
// (once), and counted in the 88-byte statistics (property 208) with the
// link's settings (212 retries, 213 wake timeout) and the preamble (210).
TEST_F(ServiceRecords, TheBasebandsAnswersAndStatistics) {
  std::vector<uint8_t> out;
  ASSERT_EQ(Call("misc", 3, 10, Words({209}), &out), 0u);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(At<uint32_t>(out, 0), 1u);  // off
  EXPECT_EQ(Call("misc", 3, 0, {1, 2, 3}), 0xE00002D7u);
  EXPECT_EQ(Call("misc", 3, 1, {}, &out), 0xE00002C7u);  // no descriptor
  EXPECT_EQ(Call("misc", 3, 29, {}, &out), 0u);  // taken, nothing done
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Call("misc", 3, 7, {1, 2}), 0xE00002C7u);  // nothing takes another command
  ASSERT_EQ(Call("misc", 3, 10, Words({66}), &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 1500000u);  // the line's rate
  EXPECT_EQ(Call("misc", 3, 10, Words({65}), &out), 0xE00002C2u);  // no block on a serial line
  EXPECT_EQ(Call("misc", 3, 4, [] { std::vector<uint8_t> v = Words({210}); v.resize(4 + 33, 0); return v; }()), 0xE00002C2u);  // a preamble above 32 bytes
  EXPECT_EQ(Call("misc", 3, 33, {}, &out), 0xE00002D8u);  // no reply kept
  EXPECT_EQ(Call("misc", 3, 4, {209, 0, 0, 0, 0}), 0xE00002C2u);  // a value under 4 bytes
  ASSERT_EQ(Call("misc", 3, 4, Words({209, 0})), 0u);
  ASSERT_EQ(Call("misc", 3, 10, Words({209}), &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 0u);
  ASSERT_EQ(Call("misc", 3, 10, Words({212}), &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 0u);
  ASSERT_EQ(Call("misc", 3, 10, Words({213}), &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 50000u);
  ASSERT_EQ(Call("misc", 3, 10, Words({210}), &out), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Call("misc", 3, 0, std::vector<uint8_t>(257, 0)), 0xE00002C2u);  // above 256 bytes

  const uint64_t before = Now();
  ASSERT_EQ(Call("misc", 3, 0, {0x0F, 0xF0, 0x55}), 0u);
  host_->driver().PassTime(100000 * 24);
  const uint64_t after = Now();
  ASSERT_EQ(Call("misc", 3, 33, {}, &out), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>({0, 0, 0, 0, 0xF0, 0x0F, 0xAA}));
  EXPECT_EQ(Call("misc", 3, 33, {}, &out), 0xE00002D8u);  // once

  ASSERT_EQ(Call("misc", 3, 10, Words({208}), &out), 0u);
  ASSERT_EQ(out.size(), 88u);
  EXPECT_EQ(At<uint32_t>(out, 0), 0u);  // off events: 209 = 0 is none
  EXPECT_EQ(At<uint32_t>(out, 12), 1u);  // sent: the ping
  EXPECT_EQ(At<uint32_t>(out, 16), 1u);  // types below 128
  EXPECT_EQ(At<uint32_t>(out, 20), 0u);
  EXPECT_EQ(At<uint32_t>(out, 24), 0u);
  EXPECT_GE(At<uint64_t>(out, 28), before);
  EXPECT_LE(At<uint64_t>(out, 28), after);
  EXPECT_EQ(At<uint32_t>(out, 40), 0u);  // receive errors
  EXPECT_EQ(At<uint32_t>(out, 48), 1u);  // types 128-191: the ping's answer
  EXPECT_GE(At<uint64_t>(out, 56), before);
  EXPECT_LE(At<uint64_t>(out, 56), after);
  // The link's counters: the hub woke the modem once for the ping, and the
  // wake completed without a timeout.
  EXPECT_EQ(At<uint32_t>(out, 64), 1u);
  EXPECT_EQ(At<uint32_t>(out, 68), 1u);
  for (size_t at : {72, 76, 80, 84}) EXPECT_EQ(At<uint32_t>(out, at), 0u) << at;
  EXPECT_EQ(Call("misc", 3, 4, Words({208})), 0xE00002C2u);  // a set carries a value
  ASSERT_EQ(Call("misc", 3, 4, Words({208, 0})), 0u);  // cleared
  ASSERT_EQ(Call("misc", 3, 10, Words({208}), &out), 0u);
  ASSERT_EQ(out.size(), 88u);
  EXPECT_EQ(out, std::vector<uint8_t>(88, 0));
  ASSERT_EQ(Call("misc", 3, 4, Words({209, 1})), 0u);
  ASSERT_EQ(Call("misc", 3, 10, Words({208}), &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 1u);  // the off event
  EXPECT_EQ(Call("misc", 3, 0, {1}), 0xE00002D7u);
}

}  // namespace
}  // namespace host::sensorhub
