// sensorhubhost: the services on bus 0: "i2c", the light sensor "als", the wireless-charging
// and touch-wake bridges and the proximity service "prox".
#include "hub_runner.h"

namespace sensorhubhost {

// misc connection 2 is "i2c": register reads and writes on bus 0's slave.
// Request: u32 flags, u8 bus, u8 7-bit address, u16 register, u8 length,
// then a write's data.
std::vector<uint8_t> Runner::I2cRequest(uint8_t bus, uint8_t address, uint16_t reg, uint8_t length,
                                        const std::vector<uint8_t>& data) {
  // Multi-byte fields go low byte first, and the first four zeros are the flags. Register 0x0140,
  // say, becomes 0x40, 0x01. The length is taken as given and never compared with data.size(),
  // which lets a caller build a request whose length and data disagree, as the 3-byte write with
  // one byte of data does.
  std::vector<uint8_t> r = {0, 0, 0, 0, bus, address, uint8_t(reg), uint8_t(reg >> 8), length};
  r.reserve(r.size() + data.size());
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// Two kinds of failure are kept apart here and in the methods below. A false from Command ends the
// method at once, because status and out then hold nothing to judge. A failed Check only clears
// ok, and since &= on bool does not short-circuit, later checks still run and print.
bool Runner::I2c() {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("misc connection 2 is i2c: command 0x20 reads 4 bytes at register 0x20 of the slave 0x1d on bus 0");
  if (!Command("misc", 2, 0x20, I2cRequest(0, 0x1D, 0x20, 4), &status, &out)) return false;
  bool ok = Check(status == 0 && out == std::vector<uint8_t>({0x5A, 0x17, 0x03, 0x01}), "the slave's id bytes");
  Note("command 0x21 writes two bytes at register 0x40, which read back");
  if (!Command("misc", 2, 0x21, I2cRequest(0, 0x1D, 0x40, 2, {0xC3, 0x3C}), &status, &out)) return false;
  ok &= Check(status == 0, "written");
  // Reading back through a separate command shows that the bytes reached the slave's register,
  // which the status of the write alone does not.
  if (!Command("misc", 2, 0x20, I2cRequest(0, 0x1D, 0x40, 2), &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0xC3, 0x3C}), "read back");
  Note("nobody at 0x2a: no acknowledge (0xe00002c0)");
  if (!Command("misc", 2, 0x20, I2cRequest(0, 0x2A, 0, 2), &status, &out)) return false;
  ok &= Check(status == 0xE00002C0, "no acknowledge");
  Note("malformed: a read of 129, a write shorter than its length, a short request, a bus the board lacks");
  if (!Command("misc", 2, 0x20, I2cRequest(0, 0x1D, 0, 129), &status, &out)) return false;
  ok &= Check(status == 0xE00002C2 && out.empty(), "129 bytes: bad argument, nothing answered");
  if (!Command("misc", 2, 0x21, I2cRequest(0, 0x1D, 0x40, 3, {1}), &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "a write of 3 with 1 byte: bad argument");
  // Five bytes end inside the nine-byte header that I2cRequest builds, so the address, register
  // and length are missing altogether.
  if (!Command("misc", 2, 0x20, {0, 0, 0, 0, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "a 5-byte request: bad argument");
  // The status for a missing bus equals the one for a slave that does not answer, so a caller
  // cannot tell the two apart by status.
  if (!Command("misc", 2, 0x20, I2cRequest(3, 0x1D, 0, 1), &status, &out)) return false;
  ok &= Check(status == 0xE00002C0, "bus 3: no device");
  return ok;
}

// "als", the light sensor on bus 0 (a CT720 under the board's light): its
// descriptor and model name, malformed properties refused, then the
// host's calibration and a 200-ms interval give reports of the light.
bool Runner::Als() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("als");
  Note("als: the 20-byte report descriptor, the model name (property 15)");
  if (!Command("als", id, 1, {}, &status, &out)) return false;
  bool ok = Check(status == 0 && out.size() == 20 && out[0] == 0x06 && out[19] == 0xC0, "the descriptor");
  if (!Command("als", id, 10, U32s({15}), &status, &out)) return false;
  ok &= Check(status == 0 && std::string(out.begin(), out.end()) == "Yelmoc2", "Yelmoc2");
  // Lux = R + 2 G at unit scale, reference 100 ms, gains 4/5/6, colour
  // temperature 2000 + 1000 (B - ir) / (R - ir), every gain step x2.
  std::vector<uint8_t> block(145, 0);
  // Stores the low byte first. Neither this helper nor i32 checks its offset, so an offset must
  // leave room for the whole value within the block's 145 bytes.
  auto u16 = [&](size_t at, uint16_t v) { block[at] = uint8_t(v), block[at + 1] = uint8_t(v >> 8); };
  // memcpy is used because the offsets passed in (25, 29, 41, 45) are not multiples of four. The
  // value keeps the host's byte order, which matches u16 only on a little-endian host.
  auto i32 = [&](size_t at, int32_t v) { std::memcpy(&block[at], &v, 4); };
  u16(12, 16384), u16(14, 100), u16(16, 80), u16(18, 30);
  // Byte 23 is the channel count and byte 21 one of the gain indexes; the malformed copies below
  // change exactly these two.
  block[20] = 4, block[21] = 5, block[22] = 6, block[23] = 4;
  // Values are 16.16 fixed point, so 65536 is 1.0. The weights 1 and 2 give R + 2 G, and 1000 and
  // 2000 are the slope and offset of the colour temperature. The largest, 2000 * 65536 =
  // 131072000, still fits an int32_t.
  i32(25, 65536), i32(29, 2 * 65536), i32(41, 1000 * 65536), i32(45, 2000 * 65536);
  // Each of the four channels has 24 bytes from offset 49: six left at zero, then nine 16-bit
  // factors. The last one (c = 3, k = 8) lands at 49 + 72 + 6 + 16 = 143 and fills bytes 143 and
  // 144, the end of the block, so a larger count in either loop would write past it.
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 9; ++k) u16(49 + 24 * c + 6 + 2 * k, 32768);
  // Sends command 4 with the property key as a 32-bit word, followed by the value. The return
  // value says only whether the command went through; the service's verdict is left in the
  // captured status, so callers look at both.
  auto set = [&](uint32_t key, std::vector<uint8_t> value) {
    std::vector<uint8_t> in = U32s({key});
    in.insert(in.end(), value.begin(), value.end());
    return Command("als", id, 4, in, &status, &out);
  };
  Note("als: malformed: an interval of 3 bytes, a calibration of 144 bytes, one of 3 channels, one with gain "
       "index 10");
  if (!set(0, {1, 2, 3})) return false;
  ok &= Check(status == 0xE00002C2, "interval of 3 bytes: bad argument");
  // Each malformed calibration starts from a fresh copy of the good block and differs in one
  // respect, so a refusal can be put down to that one change. Without the copy before the next
  // case, the previous fault would still be there and hide the result.
  std::vector<uint8_t> bad(block.begin(), block.end() - 1);
  if (!set(11, bad)) return false;
  // A calibration is refused with 0xE00002BC even when its size is wrong, whereas an interval of
  // the wrong size gets 0xE00002C2.
  ok &= Check(status == 0xE00002BC, "144 bytes: refused");
  bad = block;
  bad[23] = 3;
  if (!set(11, bad)) return false;
  ok &= Check(status == 0xE00002BC, "3 channels: refused");
  bad = block;
  bad[21] = 10;
  if (!set(11, bad)) return false;
  ok &= Check(status == 0xE00002BC, "gain index 10: refused");
  Note("als: the calibration and a 200-ms interval (71 cycles at gain 4): the board's light (R 0.1, G 0.2, B "
       "0.05, C 0.4 counts per cycle) is 279.5 lux at 2598.6 K");
  // The calibration goes in before the interval starts the measurements, so the reports counted
  // below are all expected to carry the calibrated lux. It also serves TouchWake, which sends none
  // of its own.
  if (!set(11, block)) return false;
  ok &= Check(status == 0, "calibrated");
  // The interval is given in microseconds.
  if (!set(0, U32s({200000}))) return false;
  ok &= Check(status == 0, "interval 200 ms");
  size_t reports = 0;
  bool light = true;
  // 650000 us has room for reports at about 200, 400 and 600 ms but ends well before a fourth at
  // 800 ms, which is why exactly three are expected.
  if (!StepAndTake(650000, {"als"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        // The size test has to come first: the copies below read up to byte 50 without further
        // checks. Other payloads are passed over and not counted as errors.
        if (p.payload.size() != 55 || p.payload[0] != 0xEC) return;
        uint32_t count, c[4], us;
        float lux, cct;
        uint16_t gain;
        std::memcpy(&count, p.payload.data() + 1, 4);
        std::memcpy(c, p.payload.data() + 13, 16);
        std::memcpy(&lux, p.payload.data() + 29, 4);
        std::memcpy(&gain, p.payload.data() + 41, 2);
        std::memcpy(&cct, p.payload.data() + 43, 4);
        std::memcpy(&us, p.payload.data() + 47, 4);
        Out(Printf("als    : report %u: R %u G %u B %u C %u, %.1f lux, %.1f K, gain x%u, %u us", count, c[0], c[1],
                   c[2], c[3], lux, cct, gain, us));
        light &= lux > 279.4f && lux < 279.6f;
        ++reports;
      })) {
    return false;
  }
  // light starts out true and would stay so without any report, so the count is what makes silence
  // fail.
  ok &= Check(reports == 3 && light, "three reports of 279.5 lux");
  if (!set(0, U32s({0}))) return false;
  ok &= Check(status == 0, "interval 0: off");
  return ok;
}

// "wireless_chrg", the bridge to bus 0's wireless-charging controller:
// its ids and descriptor from the chip, a feature report, refusals, and
// charger events (injected by property 208, then raised by the chip on
// its interrupt line) delivered to the host.
bool Runner::WirelessCharger() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("wireless_chrg");
  Note("wireless_chrg: the chip's vendor and product ids (properties 90, 91), its descriptor, feature report 0x10");
  // The ids arrive low byte first: 0xAC, 0x05 is 0x05ac.
  if (!Command("wireless_chrg", id, 10, U32s({90}), &status, &out)) return false;
  bool ok = Check(status == 0 && out == std::vector<uint8_t>({0xAC, 0x05}), "vendor 0x05ac");
  if (!Command("wireless_chrg", id, 10, U32s({91}), &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0x51, 0x0A}), "product 0x0a51");
  if (!Command("wireless_chrg", id, 1, {}, &status, &out)) return false;
  ok &= Check(status == 0 && out.size() == 16, "the chip's 16-byte descriptor");
  // A get report request is the report id alone, and the answer repeats that id as its first byte.
  if (!Command("wireless_chrg", id, 6, {0x10}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0x10, 0x64, 0x00, 0x01}), "report 0x10 from the chip");
  Note("wireless_chrg: malformed: a get report without its id, a set report of 60 bytes, an empty property 208");
  if (!Command("wireless_chrg", id, 6, {}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "no id: bad argument");
  if (!Command("wireless_chrg", id, 7, std::vector<uint8_t>(60, 0x11), &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "60 bytes: bad argument");
  // Only the key is sent here, so the property's value is empty.
  if (!Command("wireless_chrg", id, 4, U32s({208}), &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "208 without a report: bad argument");
  Note("wireless_chrg: a charger event injected (property 208: kind 1, code 3, value 42), then one the chip "
       "raises on its interrupt line (kind 2, code 1, value 7): each reaches the host");
  std::vector<uint8_t> event(15, 0);
  // The event's layout is the report id 0xA0 at byte 0, the kind at 1, the code at 2 and the value
  // from byte 7. The other bytes stay zero.
  event[0] = 0xA0, event[1] = 1, event[2] = 3, event[7] = 42;
  std::vector<uint8_t> in = U32s({208});
  in.insert(in.end(), event.begin(), event.end());
  if (!Command("wireless_chrg", id, 4, in, &status, &out)) return false;
  ok &= Check(status == 0, "injected");
  size_t reports = 0;
  // Both steps below share this handler and its count, so the final check is on the total of two.
  // It goes by the report id only; the contents are printed for the reader, not compared.
  auto take = [&](const char*, const host::sensorhub::SubPacket& p) {
    if (p.payload.empty() || p.payload[0] != 0xA0) return;
    Out(Printf("chrg   : report [%s]", host::sensorhub::Hex(p.payload).c_str()));
    ++reports;
  };
  // The injected event is collected before the chip raises its own, so the output shows them in a
  // known order.
  if (!StepAndTake(20000, {"wireless_chrg"}, take)) return false;
  if (!host_.ChargerEvent(1, 2, 7)) return Fail(host_.error());
  if (!StepAndTake(20000, {"wireless_chrg"}, take)) return false;
  ok &= Check(reports == 2, "two charger reports");
  return ok;
}

// "ttw", the touch-wake bridge on the board's touch controller: its
// descriptor, report 0x93 on property 211, refusals, and a tap.
bool Runner::TouchWake() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("ttw");
  Note("ttw: the 174-byte report descriptor, property 211 (report 0x93), malformed properties");
  if (!Command("ttw", id, 1, {}, &status, &out)) return false;
  bool ok = Check(status == 0 && out.size() == 174 && out[0] == 0x05 && out[173] == 0xC0, "the descriptor");
  std::vector<uint8_t> in = U32s({211});
  // The property's value is a single zero byte. The command's answer carries only the status;
  // report 0x93 comes later as a report of its own, which the step below waits for.
  in.push_back(0);
  if (!Command("ttw", id, 4, in, &status, &out)) return false;
  ok &= Check(status == 0, "211 accepted");
  size_t reports = 0;
  if (!StepAndTake(20000, {"ttw"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        if (p.payload.size() != 2 || p.payload[0] != 0x93) return;
        Out(Printf("ttw    : report [%s]", host::sensorhub::Hex(p.payload).c_str()));
        ++reports;
      })) {
    return false;
  }
  ok &= Check(reports == 1, "report 0x93");
  in = U32s({208});
  in.insert(in.end(), {1, 1});
  if (!Command("ttw", id, 4, in, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "208 of 2 bytes: bad argument");
  in = U32s({209});
  in.insert(in.end(), {1, 2, 3});
  if (!Command("ttw", id, 4, in, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "209 of 3 bytes: bad argument");
  Note("ttw: a tap at (16384, 8192) on the controller: the wake hint (which also wakes the calibrated light "
       "sensor) and reports 0x90 {1, X, 32768 - Y}, {0, X, 32768 - Y}");
  // The Y axis is turned over on the way to the host: 32768 - 8192 = 24576 = 0x6000, sent as 0x00,
  // 0x60. X stays 16384 = 0x4000, sent as 0x00, 0x40.
  if (!host_.Tap(16384, 8192)) return Fail(host_.error());
  size_t taps = 0, hints = 0, light = 0;
  bool placed = true;
  // One step takes from three services because a single tap causes output on all of them; the name
  // tells the handler whose packet it has. It is turned into a std::string because == on two char
  // pointers would compare addresses.
  if (!StepAndTake(150000, {"ttw", "aggregate1", "als"}, [&](const char* name, const host::sensorhub::SubPacket& p) {
        if (std::string(name) == "als") {
          // The post-increment stands last in the condition, so only valid light reports are
          // counted, and all of them are, though just the first is printed.
          if (p.payload.size() == 55 && p.payload[0] == 0xEC && light++ == 0)
            Out("als    : the wake hint woke the light sensor: a report at its wake interval");
          return;
        }
        if (std::string(name) == "aggregate1") {
          Out(Printf("aggr1  : the wake hint [%s]", host::sensorhub::Hex(p.payload).c_str()));
          ++hints;
          return;
        }
        if (p.payload.size() != 6 || p.payload[0] != 0x90) return;
        Out(Printf("ttw    : report [%s]", host::sensorhub::Hex(p.payload).c_str()));
        // taps still holds the number of earlier reports here, so the first must carry 1 and any
        // later one 0. Moving the increment above this line would reverse the expectation.
        placed &= p.payload[1] == (taps == 0 ? 1 : 0) && p.payload[2] == 0x00 && p.payload[3] == 0x40 &&
                  p.payload[4] == 0x00 && p.payload[5] == 0x60;
        ++taps;
      })) {
    return false;
  }
  ok &= Check(taps == 2 && placed && hints == 1, "the wake hint and the tap's two reports at (16384, 24576)");
  // The number of light reports within the step is not fixed by this test, so one is enough,
  // unlike the wake hint, which must come exactly once.
  ok &= Check(light >= 1, "the calibrated light sensor measures on the wake hint");
  // The two words are key 0 and value 0, the same request Als ends with. It is needed again
  // because the wake hint has started the sensor since then.
  std::vector<uint8_t> off = U32s({0, 0});
  if (!Command("als", Id("als"), 4, off, &status, &out)) return false;
  ok &= Check(status == 0, "als: interval 0, off again");
  return ok;
}

// "prox", the proximity service on bus 0's transceiver: its descriptor,
// identification and feature reports (operation 1 the descriptor, 6 get
// and 7 set by report id, 10 a property).
bool Runner::Prox() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("prox");
  Note("prox: the 66-byte report descriptor, the module's identification (property 62), the version report");
  if (!Command("prox", id, 1, {}, &status, &out)) return false;
  bool ok = Check(status == 0 && out.size() == 66 && out[0] == 0x06 && out.back() == 0xC0, "the descriptor");
  if (!Command("prox", id, 10, U32s({62}), &status, &out)) return false;
  ok &= Check(status == 0 && std::string(out.begin(), out.end()) == "HX0000000000A0001", "the identification");
  if (!Command("prox", id, 6, {0xF0}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0xF0, 84, 0, 0, 0, 1, 0}), "version 84, 1");
  if (!Command("prox", id, 6, {0xF1}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0xF1, 0x08, 0}), "status: the built-in calibration");
  Note("the mode: 2 accepted, 4 is the service's own");
  // Mode 2 is more than a test value: the raw-write refusal below depends on not being in standby,
  // and ProxScene and ProxCoexistence need its periodic scans.
  if (!Command("prox", id, 7, {0x50, 2}, &status, &out)) return false;
  ok &= Check(status == 0, "mode 2 requested");
  if (!Command("prox", id, 7, {0x50, 4}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "mode 4: bad argument");
  // Reading the mode back shows that the refused 4 left the earlier setting alone.
  if (!Command("prox", id, 6, {0x50}, &status, &out)) return false;
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0x50, 2}), "mode 2 kept");
  Note("malformed: a raw write outside standby, a window past register 255, a calibration block of the wrong sum, "
       "an unknown report, two id bytes");
  if (!Command("prox", id, 7, {0xB2, 1}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C4, "raw write outside standby: not permitted");
  // Seven registers from 250 would end at 256, one past the last; six would end at 255 and fit.
  if (!Command("prox", id, 7, {0xB1, 250, 7}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "window 250 + 7: bad argument");
  // The vector starts as zeros, with the report id in byte 0 and the block after it. 0x7F, 0x7A is
  // 0x7A7F = 31359 and 0x00, 0x05 is 0x0500 = 1280. The bytes after the id add up to 127 + 122 + 5
  // = 254, and to 190 modulo 256 with the id included, so the sum is not zero either way.
  std::vector<uint8_t> block(145);
  block[0] = 0xC0;
  block[1] = 0x7F;
  block[2] = 0x7A;  // 31359
  block[4] = 0x05;  // version 1280; the byte sum is not 0
  if (!Command("prox", id, 7, block, &status, &out)) return false;
  ok &= Check(status == 0xE00002BC, "calibration with a wrong sum: refused");
  if (!Command("prox", id, 6, {0xF1}, &status, &out)) return false;
  // 0x2C is the earlier 0x08 (built-in calibration in use) with 0x20 and 0x04 added, which
  // together report the refusal and its cause.
  ok &= Check(status == 0 && out == std::vector<uint8_t>({0xF1, 0x2C, 0}), "status: rejected, wrong sum, built-in");
  if (!Command("prox", id, 6, {0x99}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "report 0x99: unsupported");
  if (!Command("prox", id, 6, {0x50, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "two id bytes: bad argument");
  // A false from AggregateCounters, even from a failed check, ends the method here. The two scenes
  // after it only clear ok, so the trim check and the return to standby still follow when one of
  // them fails.
  if (!AggregateCounters(id)) return false;
  ok &= ProxScene(id);
  ok &= ProxCoexistence(id);
  Note("prox: ten seconds more in MON: the periodic trim measures the board's trim pulse (status bit 6, the trim's "
       "failure, stays clear)");
  // The handler drops every packet: the reports still have to be taken while time passes, but only
  // the status read afterwards matters.
  if (!StepAndTake(10500000, {"prox"}, [](const char*, const host::sensorhub::SubPacket&) {})) return false;
  if (!Command("prox", id, 6, {0xF1}, &status, &out)) return false;
  // The && protects the test of out[1], but the message is an argument of its own and is built
  // regardless, so it repeats the size test before each index.
  ok &= Check(status == 0 && out.size() == 3 && (out[1] & 0x40) == 0,
              Printf("status 0x%02x%02x: no failed trim", out.size() == 3 ? out[2] : 0, out.size() == 3 ? out[1] : 0));
  Note("back to standby: no scans while the rest runs");
  if (!Command("prox", id, 7, {0x50, 1}, &status, &out)) return false;
  ok &= Check(status == 0, "mode 1 requested");
  return ok;
}

// The board's scene in front of the transceiver (nothing, a target at
// 42.5 mm for six scans, nothing) in MON with A0 on every scan: the state
// goes to 2 with the target's range once the range filter has two of its
// scans, and back to 0, range 300, when it has gone.
bool Runner::ProxScene(uint32_t id) {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("prox: the board's scene in MON (mode 2, a scan every 50 ms) with A0 on every scan (0x52): nothing, a target "
       "at 42.5 mm for six scans, nothing");
  if (!Command("prox", id, 7, {0x52, 1}, &status, &out)) return false;
  bool ok = Check(status == 0, "A0 on every scan");
  // Holds changes, not reports: (0, 300), (0, 300), (2, 42), (2, 42), (0, 300) is stored as three
  // entries. The check therefore does not depend on how many scans each phase lasts, yet still
  // fails on any extra state or range in between.
  std::vector<std::pair<int, int>> steps;  // (state, range), runs taken once
  uint64_t first = 0, last = 0;
  size_t reports = 0;
  if (!StepAndTake(700000, {"prox"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        if (p.payload.size() != 48 || p.payload[0] != 0xA0) return;
        const int state = p.payload[16] | (p.payload[17] << 8);
        // The cast to int16_t keeps the sign: bytes 0xFF, 0xFF read as -1, not 65535.
        const int range = int16_t(p.payload[18] | (p.payload[19] << 8));
        uint64_t start = 0;
        std::memcpy(&start, p.payload.data() + 8, 8);
        // The count marks the first report, so a start time of zero would be handled like any
        // other. It must be tested before the increment.
        if (reports == 0) first = start;
        last = start;
        ++reports;
        Out(Printf("prox   : A0 sequence %u state %d range %d mode %u scan at +%llu us", p.payload[1], state, range,
                   p.payload[44], (unsigned long long)(start - first)));
        // empty() is tested first because back() on an empty vector is undefined.
        if (steps.empty() || steps.back() != std::make_pair(state, range)) steps.emplace_back(state, range);
      })) {
    return false;
  }
  ok &= Check(steps == std::vector<std::pair<int, int>>({{0, 300}, {2, 42}, {0, 300}}),
              "nothing near, the target present (state 2) at 42 mm, gone");
  // The span from the first scan to the last must be a whole number of 50 ms periods; 13 gaps, for
  // example, make 650000 us. A lone report has a span of 0, which would also divide evenly, hence
  // the test for more than one.
  ok &= Check(reports > 1 && (last - first) % 50000 == 0, "scans 50 ms apart");
  // Undoes the setting made at the start, so that what runs next does not get an A0 for every
  // scan.
  if (!Command("prox", id, 7, {0x52, 0}, &status, &out)) return false;
  ok &= Check(status == 0, "A0 on changes only");
  return ok;
}

// Coexistence with the dummy face sensor (report 0x60): while its session
// runs, every MON scan starts inside one of its windows, as the
// coexistence snapshot in each A1 shows; disabled, the session ends.
bool Runner::ProxCoexistence(uint32_t id) {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("prox: coexistence with the dummy face sensor (0x60: on, type 0, 10 Hz, 50 % open) in MON with A1 on every "
       "scan (0x51 = 2): each scan starts inside a window");
  if (!Command("prox", id, 7, {0x51, 2}, &status, &out)) return false;
  bool ok = Check(status == 0, "A1 only");
  // At 10 Hz and 50 % open, a window lasts about 50 ms in every 100 ms, so scans that ignored the
  // session could easily fall outside one.
  if (!Command("prox", id, 7, {0x60, 1, 0, 10, 50}, &status, &out)) return false;
  ok &= Check(status == 0, "the dummy face sensor on");
  size_t scans = 0, inside = 0;
  uint64_t first = 0;
  if (!StepAndTake(500000, {"prox"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        // The coexistence snapshot takes the last 36 of the 132 bytes, from offset 96. This test
        // keeps the reads below, up to byte 122, inside the payload.
        if (p.payload.size() != 132 || p.payload[0] != 0xA1) return;
        uint64_t start = 0, open_time = 0;
        std::memcpy(&start, p.payload.data() + 8, 8);
        std::memcpy(&open_time, p.payload.data() + 96 + 19, 8);
        const uint8_t* snap = p.payload.data() + 96;
        if (first == 0) first = start;
        // Scans from before the session carry no window to be compared with, so they are printed
        // but left out of both counts.
        if (snap[0] != 1) {
          // A scan that began before the session was announced.
          Out(Printf("prox   : A1 sequence %u scan at +%llu us, before the session", p.payload[1],
                     (unsigned long long)(start - first)));
          return;
        }
        ++scans;
        // Both conditions are needed: the flag says that a window was open, and the comparison
        // that it had opened by the time the scan started.
        const bool in_window = snap[2] == 1 && start >= open_time;
        inside += in_window ? 1 : 0;
        Out(Printf("prox   : A1 sequence %u scan at +%llu us, window opened at +%llu us, %s", p.payload[1],
                   (unsigned long long)(start - first), (unsigned long long)(open_time - first),
                   in_window ? "inside" : "outside"));
      })) {
    return false;
  }
  // inside == scans also holds when both are zero, so a minimum of four scans is asked for.
  ok &= Check(scans >= 4 && inside == scans, "every scan inside a window");
  if (!Command("prox", id, 7, {0x60, 0, 0, 10, 50}, &status, &out)) return false;
  ok &= Check(status == 0, "the dummy face sensor off");
  // Lets 200 ms pass, two periods of the 10 Hz session, before its state is read, and takes the
  // remaining reports out of the way.
  if (!StepAndTake(200000, {"prox"}, [](const char*, const host::sensorhub::SubPacket&) {})) return false;
  if (!Command("prox", id, 6, {0x61}, &status, &out)) return false;
  // The session and window flags sit one byte further on than in the A1 snapshot (1 and 3, not 0
  // and 2), because the answer begins with the report id.
  ok &= Check(status == 0 && out.size() == 36 && out[1] == 0 && out[3] == 0, "0x61: the session off, no window open");
  // Puts back the A0 reports that were switched off for this test.
  if (!Command("prox", id, 7, {0x51, 1}, &status, &out)) return false;
  ok &= Check(status == 0, "A0 only again");
  return ok;
}

// The aggregate counters "prox" keeps for the host: nine counted
// (command 24) stay with the image until the host enables them; command
// 30 then sends them as 7-byte type-212 sub-packets, seven to a buffer.
bool Runner::AggregateCounters(uint32_t id) {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("aggregate counters on prox: nine counted (command 24) are kept until the host enables them (command 30), "
       "then come as 7-byte type-212 sub-packets, seven to a buffer; a short payload is refused");
  bool ok = true;
  // Keys 1 to 9 get the values 101 to 109, so the value expected later can be worked out from the
  // key in each entry.
  for (uint32_t key = 1; key <= 9; ++key) {
    if (!Command("prox", id, 24, U32s({key, 100 + key}), &status, &out)) return false;
    ok &= status == 0;
  }
  ok &= Check(ok, "nine counted");
  if (!Command("prox", id, 5, {1, 0, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "a 3-byte payload: bad argument");
  // One command both enables the counters and sends what has been kept, so it has to come after
  // the nine are counted.
  if (!Command("prox", id, 30, {}, &status, &out)) return false;
  ok &= Check(status == 0, "enabled and flushed");
  HubEndpoint& e = E("prox");
  std::vector<RingEntry> entries;
  // The ring entries are taken directly, not through StepAndTake, because the handler there sees
  // single sub-packets and the split into buffers is what is being tested. Nine counters at seven
  // to a buffer make two entries.
  if (!host_.TakeEntries(e, 2, &entries)) return Fail(host_.error());
  ShowEntries(e, entries);
  std::vector<size_t> groups;
  // Runs on across the buffers: the second one is expected to start at tag 7, not at 0.
  uint32_t next_tag = 0;
  bool entries_ok = true;
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer b;
    std::string error;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail("an aggregate buffer: " + error);
    groups.push_back(b.packets.size());
    // Key 3, for example, must come with tag 2 and the payload 4A 06 03 67 00 00 00, as 103 is
    // 0x67. The size is tested before any byte is read, and the low byte of the value is enough
    // for the comparison because the largest is 109.
    for (const host::sensorhub::SubPacket& p : b.packets) {
      // {marker 0x4A, count 6, key, u32 value}
      entries_ok &= p.type == 212 && p.tag == next_tag++ && p.payload.size() == 7 && p.payload[0] == 0x4A &&
                    p.payload[1] == 6 && p.payload[3] == 100 + p.payload[2];
    }
  }
  ok &= Check(groups == std::vector<size_t>({7, 2}), "two buffers: seven entries and two");
  ok &= Check(entries_ok, "each entry: marker, count, key and value, tagged by its index");
  return ok;
}

}  // namespace sensorhubhost
