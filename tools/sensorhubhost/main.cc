// sensorhubhost: boots VelmorKavrenFirmware under the simulated host
// driver and walks the host link end to end, every ring entry decoded:
// the management bring-up and each endpoint's handshake (region and
// rings), the services' announcements, a query and a property on shared
// endpoints, the profile service's host buffer and its announcements, an
// endpoint put to sleep with a report that wakes the host (stored, the
// doorbell, the forced wake of the application processor, the replay on
// wake), the motion sensors' samples, the motion service "zvl" (a ping,
// a burst of seven commands, Configure with the identity report and the
// motion log decoded on the host), the device-motion service's attitude
// records checked against the board's scripted motion, and the run-loop watchdog stopping an
// image whose main loop no longer runs. Syslog lines are shown at the
// points where the image has written them all.
//
//   sensorhubhost [--image-dir DIR]
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/sensorhub_host.h"
#include "host/vt_toy_model.h"
#include "host/zvl_log.h"
#include "host/zvl_samples.h"
#include "sensorhub/audio_script.h"
#include "sensorhub/motion_sensors.h"

namespace {

using host::sensorhub::HubEndpoint;
using host::sensorhub::RingEntry;
using host::sensorhub::SensorHubHost;

void Out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The image's syslog lines, kept until the scenario shows them: they come
// from the diagnostics' own thread.
class Syslog {
 public:
  void Take(const std::string& line) {
    const size_t at = line.find("syslog ");
    const size_t colon = at == std::string::npos ? at : line.find(": ", at);
    if (colon == std::string::npos || line.find("ring") != std::string::npos) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(line.substr(colon + 2));
    changed_.notify_all();
  }
  // Waits for a line holding `text` (the driver serves the syslog while
  // it waits, on the image's clock), then prints every line so far.
  bool ShowThrough(host::HostDriver& driver, const std::string& text) {
    const auto arrived = [&] {
      std::lock_guard lock(mutex_);
      for (size_t i = shown_; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos) return true;
      }
      return false;
    };
    const bool seen = driver.host_clock() ? driver.WaitUntil(arrived) : [&] {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, host::HostDriver::kDefaultPatience, [&] {
        for (size_t i = shown_; i < lines_.size(); ++i) {
          if (lines_[i].find(text) != std::string::npos) return true;
        }
        return false;
      });
    }();
    std::lock_guard lock(mutex_);
    while (shown_ < lines_.size()) {
      const std::string l = lines_[shown_++];
      Out("syslog : " + l);
      if (l.find(text) != std::string::npos) break;
    }
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  size_t shown_ = 0;
};

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

class Scenario {
 public:
  Scenario(SensorHubHost& host, Syslog& syslog) : host_(host), syslog_(syslog) {}

  bool Run() {
    return Announcements() && SharedEndpoints() && I2c() && Prox() && Als() && WirelessCharger() && TouchWake() && Profile() && SleepAndWake() && Motion() && MotionService() &&
           BiasAndAlarm() && DeviceMotion() && Orientation() && Gesture() && Walk() && SampleBuffers() && App() && PlugDetect() && Baseband() && CameraLink() && StabilisationLink() &&
           VoiceTrigger() && Audio() && Watchdog();
  }
  // A motion of the user's own (--motion FILE): the board's motion chips
  // play it from the host's start and "devmotion" streams its attitude at
  // 10 ms; each half second of it (from the filter's first attitude) the
  // filter's tilt against the truth's (the angle between the two ups in
  // the device's axes), then the largest and the rms after the first half
  // second.
  bool RunTrajectory(const sensorhub::MotionTrajectory& motion) {
    if (!Announcements()) return false;
    uint32_t status;
    std::vector<uint8_t> out;
    Note(Printf("a trajectory of %zu rows over %.2f s, played by the board's motion chips; devmotion at 10 ms",
                motion.rows(), motion.duration()));
    if (!Command("devmotion", Id("devmotion"), 4, U32s({0, 10000}), &status, &out)) return false;
    if (!Check(status == 0, "interval set") || !host_.StartTrajectory()) return Fail(host_.error());
    const host::Reply now = host_.driver().AdvanceClock(0);
    uint64_t ticks = 0;
    if (now.data.size() == sizeof ticks) std::memcpy(&ticks, now.data.data(), sizeof ticks);
    std::vector<host::sensorhub::SubPacket> packets;
    host_sensorhub::ZvlBatchCollector log;
    if (!DeviceMotionReports("devmotion", uint64_t(motion.duration() * 1e6) + 10000, &packets, &log)) return false;
    double worst = 0.0, squares = 0.0, next = 0.0;
    size_t counted = 0;
    for (const auto& p : packets) {
      host::sensorhub::AttitudeRecord r;
      // Records from the start on, once the filter has its attitude.
      if (!host::sensorhub::AttitudeRecordOf(p, &r) || r.time * 24 < ticks || (r.status & 0x100) == 0) continue;
      const double t = double(r.time * 24 - ticks) / 24e6;
      double up[3];
      motion.At(t).Up(up);
      // The filter's world has z down: its up in the device's axes is
      // R(q)^T (0, 0, -1), what the accelerometer reads at rest.
      const double x = r.q[0], y = r.q[1], z = r.q[2], w = r.q[3];
      const double filter[3] = {-2 * (x * z - w * y), -2 * (y * z + w * x), -(1 - 2 * (x * x + y * y))};
      const double dot = up[0] * filter[0] + up[1] * filter[1] + up[2] * filter[2];
      const double error = std::acos(std::max(-1.0, std::min(1.0, dot))) * 180.0 / M_PI;
      if (t >= next) {
        Out(Printf("motion : t=%5.2f s tilt off by %6.3f deg, user acceleration (%6.3f %6.3f %6.3f) g", t, error,
                   r.user[0], r.user[1], r.user[2]));
        next += 0.5;
      }
      if (t < 0.5) continue;
      worst = std::max(worst, error);
      squares += error * error;
      ++counted;
    }
    if (counted == 0) return Fail("no attitude record after the trajectory's first half second");
    Out(Printf("motion : %zu records: tilt off by %.3f deg at most, %.3f deg rms", counted, worst,
               std::sqrt(squares / double(counted))));
    return true;
  }

  // A second image: the host's user panic.
  bool RunPanic() {
    return Announcements() && UserPanic();
  }

 private:
  void Note(const std::string& s) { Out("-- " + s); }
  bool Fail(const std::string& why) {
    Out("sensorhubhost: " + why);
    return false;
  }
  bool Check(bool ok, const std::string& what) {
    Out((ok ? "check  : " : "FAILED : ") + what);
    return ok;
  }
  HubEndpoint& E(const char* name) { return *host_.endpoint(name); }
  void ShowEntries(const HubEndpoint& e, const std::vector<RingEntry>& entries) {
    for (const RingEntry& r : entries) Out("ring   : " + e.name + " " + host::sensorhub::DescribeEntry(r));
  }
  bool Command(const char* endpoint, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input,
               uint32_t* status, std::vector<uint8_t>* output) {
    HubEndpoint& e = E(endpoint);
    Out(Printf("host   : %s conn %u command type %u, input [%s]", e.name.c_str(), connection, type,
               host::sensorhub::Hex(input).c_str()));
    std::string line;
    if (!host_.Command(e, connection, type, input, status, output, &line)) return Fail(host_.error());
    Out("ring   : " + e.name + " " + line);
    return true;
  }
  uint32_t Id(const std::string& service) const {
    for (const auto& [name, id] : ids_) {
      if (name == service) return id;
    }
    return 0;
  }

  bool Announcements() {
    Note("every service connected to an endpoint announces itself (type 192), before the image is ready");
    if (!syslog_.ShowThrough(host_.driver(), "LUMBRE IS READY")) return Fail("the image never said it was ready");
    for (const auto& [n, e] : host_.endpoints()) {
      std::vector<RingEntry> entries;
      if (!host_.TakeEntries(*host_.endpoint(e.name), 0, &entries)) return Fail(host_.error());
      ShowEntries(e, entries);
      for (const RingEntry& r : entries) {
        host::sensorhub::Buffer b;
        std::string error;
        host::sensorhub::Announcement a;
        if (host::sensorhub::ParseBuffer(r.payload, &b, &error) && !b.packets.empty() &&
            host::sensorhub::AnnouncementOf(b.packets[0], &a))
          ids_.push_back({a.name, a.id});
      }
    }
    return Check(Id("compass") == 0x1000000E, "of the two compass rows only the higher-priority one started") &&
           Check(Id("KavrenApp") == 0x10000000, "ids are drawn in table order from 0x10000000");
  }

  bool SharedEndpoints() {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("aggregate1 connection 2 is wakehint: a query (type 1) gives its 20-byte report descriptor");
    if (!Command("aggregate1", 2, 1, {}, &status, &out)) return false;
    bool ok = Check(status == 0 && out.size() == 20, "the descriptor");
    Note("als2's unit, property 48 (type 10), on its own endpoint, connection = its id");
    if (!Command("als2", Id("als2"), 10, U32s({48}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({6}), "als2 is unit 6");
    Note("an internal operation (259, start) as a host command is refused; a property read with a short key too");
    if (!Command("als2", Id("als2"), 259, {}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "refused as a bad argument");
    if (!Command("als2", Id("als2"), 10, {48, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "a 2-byte key is a bad argument");
    return ok;
  }

  // misc connection 2 is "i2c": register reads and writes on bus 0's slave.
  // Request: u32 flags, u8 bus, u8 7-bit address, u16 register, u8 length,
  // then a write's data.
  static std::vector<uint8_t> I2cRequest(uint8_t bus, uint8_t address, uint16_t reg, uint8_t length,
                                         const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> r = {0, 0, 0, 0, bus, address, uint8_t(reg), uint8_t(reg >> 8), length};
    r.insert(r.end(), data.begin(), data.end());
    return r;
  }
  bool I2c() {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("misc connection 2 is i2c: command 0x20 reads 4 bytes at register 0x20 of the slave 0x1d on bus 0");
    if (!Command("misc", 2, 0x20, I2cRequest(0, 0x1D, 0x20, 4), &status, &out)) return false;
    bool ok = Check(status == 0 && out == std::vector<uint8_t>({0x5A, 0x17, 0x03, 0x01}), "the slave's id bytes");
    Note("command 0x21 writes two bytes at register 0x40, which read back");
    if (!Command("misc", 2, 0x21, I2cRequest(0, 0x1D, 0x40, 2, {0xC3, 0x3C}), &status, &out)) return false;
    ok &= Check(status == 0, "written");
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
    if (!Command("misc", 2, 0x20, {0, 0, 0, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "a 5-byte request: bad argument");
    if (!Command("misc", 2, 0x20, I2cRequest(3, 0x1D, 0, 1), &status, &out)) return false;
    ok &= Check(status == 0xE00002C0, "bus 3: no device");
    return ok;
  }

  // "als", the light sensor on bus 0 (a CT720 under the board's light): its
  // descriptor and model name, malformed properties refused, then the
  // host's calibration and a 200-ms interval give reports of the light.
  bool Als() {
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
    auto u16 = [&](size_t at, uint16_t v) { block[at] = uint8_t(v), block[at + 1] = uint8_t(v >> 8); };
    auto i32 = [&](size_t at, int32_t v) { std::memcpy(&block[at], &v, 4); };
    u16(12, 16384), u16(14, 100), u16(16, 80), u16(18, 30);
    block[20] = 4, block[21] = 5, block[22] = 6, block[23] = 4;
    i32(25, 65536), i32(29, 2 * 65536), i32(41, 1000 * 65536), i32(45, 2000 * 65536);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 9; ++k) u16(49 + 24 * c + 6 + 2 * k, 32768);
    auto set = [&](uint32_t key, std::vector<uint8_t> value) {
      std::vector<uint8_t> in = U32s({key});
      in.insert(in.end(), value.begin(), value.end());
      return Command("als", id, 4, in, &status, &out);
    };
    Note("als: malformed: an interval of 3 bytes, a calibration of 144 bytes, one of 3 channels, one with gain "
         "index 10");
    if (!set(0, {1, 2, 3})) return false;
    ok &= Check(status == 0xE00002C2, "interval of 3 bytes: bad argument");
    std::vector<uint8_t> bad(block.begin(), block.end() - 1);
    if (!set(11, bad)) return false;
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
    if (!set(11, block)) return false;
    ok &= Check(status == 0, "calibrated");
    if (!set(0, U32s({200000}))) return false;
    ok &= Check(status == 0, "interval 200 ms");
    size_t reports = 0;
    bool light = true;
    if (!StepAndTake(650000, {"als"}, [&](const char*, const host::sensorhub::SubPacket& p) {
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
    ok &= Check(reports == 3 && light, "three reports of 279.5 lux");
    if (!set(0, U32s({0}))) return false;
    ok &= Check(status == 0, "interval 0: off");
    return ok;
  }

  // "wireless_chrg", the bridge to bus 0's wireless-charging controller:
  // its ids and descriptor from the chip, a feature report, refusals, and
  // charger events (injected by property 208, then raised by the chip on
  // its interrupt line) delivered to the host.
  bool WirelessCharger() {
    uint32_t status;
    std::vector<uint8_t> out;
    const uint32_t id = Id("wireless_chrg");
    Note("wireless_chrg: the chip's vendor and product ids (properties 90, 91), its descriptor, feature report 0x10");
    if (!Command("wireless_chrg", id, 10, U32s({90}), &status, &out)) return false;
    bool ok = Check(status == 0 && out == std::vector<uint8_t>({0xAC, 0x05}), "vendor 0x05ac");
    if (!Command("wireless_chrg", id, 10, U32s({91}), &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({0x51, 0x0A}), "product 0x0a51");
    if (!Command("wireless_chrg", id, 1, {}, &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 16, "the chip's 16-byte descriptor");
    if (!Command("wireless_chrg", id, 6, {0x10}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({0x10, 0x64, 0x00, 0x01}), "report 0x10 from the chip");
    Note("wireless_chrg: malformed: a get report without its id, a set report of 60 bytes, an empty property 208");
    if (!Command("wireless_chrg", id, 6, {}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "no id: bad argument");
    if (!Command("wireless_chrg", id, 7, std::vector<uint8_t>(60, 0x11), &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "60 bytes: bad argument");
    if (!Command("wireless_chrg", id, 4, U32s({208}), &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "208 without a report: bad argument");
    Note("wireless_chrg: a charger event injected (property 208: kind 1, code 3, value 42), then one the chip "
         "raises on its interrupt line (kind 2, code 1, value 7): each reaches the host");
    std::vector<uint8_t> event(15, 0);
    event[0] = 0xA0, event[1] = 1, event[2] = 3, event[7] = 42;
    std::vector<uint8_t> in = U32s({208});
    in.insert(in.end(), event.begin(), event.end());
    if (!Command("wireless_chrg", id, 4, in, &status, &out)) return false;
    ok &= Check(status == 0, "injected");
    size_t reports = 0;
    auto take = [&](const char*, const host::sensorhub::SubPacket& p) {
      if (p.payload.empty() || p.payload[0] != 0xA0) return;
      Out(Printf("chrg   : report [%s]", host::sensorhub::Hex(p.payload).c_str()));
      ++reports;
    };
    if (!StepAndTake(20000, {"wireless_chrg"}, take)) return false;
    if (!host_.ChargerEvent(1, 2, 7)) return Fail(host_.error());
    if (!StepAndTake(20000, {"wireless_chrg"}, take)) return false;
    ok &= Check(reports == 2, "two charger reports");
    return ok;
  }

  // "ttw", the touch-wake bridge on the board's touch controller: its
  // descriptor, report 0x93 on property 211, refusals, and a tap.
  bool TouchWake() {
    uint32_t status;
    std::vector<uint8_t> out;
    const uint32_t id = Id("ttw");
    Note("ttw: the 174-byte report descriptor, property 211 (report 0x93), malformed properties");
    if (!Command("ttw", id, 1, {}, &status, &out)) return false;
    bool ok = Check(status == 0 && out.size() == 174 && out[0] == 0x05 && out[173] == 0xC0, "the descriptor");
    std::vector<uint8_t> in = U32s({211});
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
    if (!host_.Tap(16384, 8192)) return Fail(host_.error());
    size_t taps = 0, hints = 0, light = 0;
    bool placed = true;
    if (!StepAndTake(150000, {"ttw", "aggregate1", "als"}, [&](const char* name, const host::sensorhub::SubPacket& p) {
          if (std::string(name) == "als") {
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
          placed &= p.payload[1] == (taps == 0 ? 1 : 0) && p.payload[2] == 0x00 && p.payload[3] == 0x40 &&
                    p.payload[4] == 0x00 && p.payload[5] == 0x60;
          ++taps;
        })) {
      return false;
    }
    ok &= Check(taps == 2 && placed && hints == 1, "the wake hint and the tap's two reports at (16384, 24576)");
    ok &= Check(light >= 1, "the calibrated light sensor measures on the wake hint");
    std::vector<uint8_t> off = U32s({0, 0});
    if (!Command("als", Id("als"), 4, off, &status, &out)) return false;
    ok &= Check(status == 0, "als: interval 0, off again");
    return ok;
  }

  // "prox", the proximity service on bus 0's transceiver: its descriptor,
  // identification and feature reports (operation 1 the descriptor, 6 get
  // and 7 set by report id, 10 a property).
  bool Prox() {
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
    if (!Command("prox", id, 7, {0x50, 2}, &status, &out)) return false;
    ok &= Check(status == 0, "mode 2 requested");
    if (!Command("prox", id, 7, {0x50, 4}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "mode 4: bad argument");
    if (!Command("prox", id, 6, {0x50}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({0x50, 2}), "mode 2 kept");
    Note("malformed: a raw write outside standby, a window past register 255, a calibration block of the wrong sum, "
         "an unknown report, two id bytes");
    if (!Command("prox", id, 7, {0xB2, 1}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C4, "raw write outside standby: not permitted");
    if (!Command("prox", id, 7, {0xB1, 250, 7}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "window 250 + 7: bad argument");
    std::vector<uint8_t> block(145);
    block[0] = 0xC0;
    block[1] = 0x7F;
    block[2] = 0x7A;  // 31359
    block[4] = 0x05;  // version 1280; the byte sum is not 0
    if (!Command("prox", id, 7, block, &status, &out)) return false;
    ok &= Check(status == 0xE00002BC, "calibration with a wrong sum: refused");
    if (!Command("prox", id, 6, {0xF1}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({0xF1, 0x2C, 0}), "status: rejected, wrong sum, built-in");
    if (!Command("prox", id, 6, {0x99}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "report 0x99: unsupported");
    if (!Command("prox", id, 6, {0x50, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "two id bytes: bad argument");
    if (!AggregateCounters(id)) return false;
    ok &= ProxScene(id);
    ok &= ProxCoexistence(id);
    Note("prox: ten seconds more in MON: the periodic trim measures the board's trim pulse (status bit 6, the trim's "
         "failure, stays clear)");
    if (!StepAndTake(10500000, {"prox"}, [](const char*, const host::sensorhub::SubPacket&) {})) return false;
    if (!Command("prox", id, 6, {0xF1}, &status, &out)) return false;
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
  bool ProxScene(uint32_t id) {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("prox: the board's scene in MON (mode 2, a scan every 50 ms) with A0 on every scan (0x52): nothing, a target "
         "at 42.5 mm for six scans, nothing");
    if (!Command("prox", id, 7, {0x52, 1}, &status, &out)) return false;
    bool ok = Check(status == 0, "A0 on every scan");
    std::vector<std::pair<int, int>> steps;  // (state, range), runs taken once
    uint64_t first = 0, last = 0;
    size_t reports = 0;
    if (!StepAndTake(700000, {"prox"}, [&](const char*, const host::sensorhub::SubPacket& p) {
          if (p.payload.size() != 48 || p.payload[0] != 0xA0) return;
          const int state = p.payload[16] | (p.payload[17] << 8);
          const int range = int16_t(p.payload[18] | (p.payload[19] << 8));
          uint64_t start = 0;
          std::memcpy(&start, p.payload.data() + 8, 8);
          if (reports == 0) first = start;
          last = start;
          ++reports;
          Out(Printf("prox   : A0 sequence %u state %d range %d mode %u scan at +%llu us", p.payload[1], state, range,
                     p.payload[44], (unsigned long long)(start - first)));
          if (steps.empty() || steps.back() != std::make_pair(state, range)) steps.emplace_back(state, range);
        })) {
      return false;
    }
    ok &= Check(steps == std::vector<std::pair<int, int>>({{0, 300}, {2, 42}, {0, 300}}),
                "nothing near, the target present (state 2) at 42 mm, gone");
    ok &= Check(reports > 1 && (last - first) % 50000 == 0, "scans 50 ms apart");
    if (!Command("prox", id, 7, {0x52, 0}, &status, &out)) return false;
    ok &= Check(status == 0, "A0 on changes only");
    return ok;
  }

  // Coexistence with the dummy face sensor (report 0x60): while its session
  // runs, every MON scan starts inside one of its windows, as the
  // coexistence snapshot in each A1 shows; disabled, the session ends.
  bool ProxCoexistence(uint32_t id) {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("prox: coexistence with the dummy face sensor (0x60: on, type 0, 10 Hz, 50 % open) in MON with A1 on every "
         "scan (0x51 = 2): each scan starts inside a window");
    if (!Command("prox", id, 7, {0x51, 2}, &status, &out)) return false;
    bool ok = Check(status == 0, "A1 only");
    if (!Command("prox", id, 7, {0x60, 1, 0, 10, 50}, &status, &out)) return false;
    ok &= Check(status == 0, "the dummy face sensor on");
    size_t scans = 0, inside = 0;
    uint64_t first = 0;
    if (!StepAndTake(500000, {"prox"}, [&](const char*, const host::sensorhub::SubPacket& p) {
          if (p.payload.size() != 132 || p.payload[0] != 0xA1) return;
          uint64_t start = 0, open_time = 0;
          std::memcpy(&start, p.payload.data() + 8, 8);
          std::memcpy(&open_time, p.payload.data() + 96 + 19, 8);
          const uint8_t* snap = p.payload.data() + 96;
          if (first == 0) first = start;
          if (snap[0] != 1) {
            // A scan that began before the session was announced.
            Out(Printf("prox   : A1 sequence %u scan at +%llu us, before the session", p.payload[1],
                       (unsigned long long)(start - first)));
            return;
          }
          ++scans;
          const bool in_window = snap[2] == 1 && start >= open_time;
          inside += in_window ? 1 : 0;
          Out(Printf("prox   : A1 sequence %u scan at +%llu us, window opened at +%llu us, %s", p.payload[1],
                     (unsigned long long)(start - first), (unsigned long long)(open_time - first),
                     in_window ? "inside" : "outside"));
        })) {
      return false;
    }
    ok &= Check(scans >= 4 && inside == scans, "every scan inside a window");
    if (!Command("prox", id, 7, {0x60, 0, 0, 10, 50}, &status, &out)) return false;
    ok &= Check(status == 0, "the dummy face sensor off");
    if (!StepAndTake(200000, {"prox"}, [](const char*, const host::sensorhub::SubPacket&) {})) return false;
    if (!Command("prox", id, 6, {0x61}, &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 36 && out[1] == 0 && out[3] == 0, "0x61: the session off, no window open");
    if (!Command("prox", id, 7, {0x51, 1}, &status, &out)) return false;
    ok &= Check(status == 0, "A0 only again");
    return ok;
  }

  // The aggregate counters "prox" keeps for the host: nine counted
  // (command 24) stay with the image until the host enables them; command
  // 30 then sends them as 7-byte type-212 sub-packets, seven to a buffer.
  bool AggregateCounters(uint32_t id) {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("aggregate counters on prox: nine counted (command 24) are kept until the host enables them (command 30), "
         "then come as 7-byte type-212 sub-packets, seven to a buffer; a short payload is refused");
    bool ok = true;
    for (uint32_t key = 1; key <= 9; ++key) {
      if (!Command("prox", id, 24, U32s({key, 100 + key}), &status, &out)) return false;
      ok &= status == 0;
    }
    ok &= Check(ok, "nine counted");
    if (!Command("prox", id, 5, {1, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "a 3-byte payload: bad argument");
    if (!Command("prox", id, 30, {}, &status, &out)) return false;
    ok &= Check(status == 0, "enabled and flushed");
    HubEndpoint& e = E("prox");
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(e, 2, &entries)) return Fail(host_.error());
    ShowEntries(e, entries);
    std::vector<size_t> groups;
    uint32_t next_tag = 0;
    bool entries_ok = true;
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer b;
      std::string error;
      if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail("an aggregate buffer: " + error);
      groups.push_back(b.packets.size());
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

  bool Profile() {
    HubEndpoint& p = E("profile");
    constexpr uint32_t kSize = 8192, kData = 48 * 40;
    const std::optional<uint64_t> at = host_.driver().AllocShared(kSize);
    if (!at) return Fail("no shared memory for the profile buffer");
    const uint32_t zero = 0;
    host_.driver().WriteShared(*at + 0, &zero, 4);
    host_.driver().WriteShared(*at + 64, &zero, 4);
    host_.driver().WriteShared(*at + 128, &kData, 4);
    Note("the profile service gets a host buffer (property 212) and is asked to flush (command 34)");
    uint32_t status;
    std::vector<uint8_t> out;
    std::vector<uint8_t> set = U32s({212, 1, kSize});
    const uint64_t pa = *at;
    set.insert(set.end(), reinterpret_cast<const uint8_t*>(&pa), reinterpret_cast<const uint8_t*>(&pa) + 8);
    if (!Command("profile", Id("profile"), 4, set, &status, &out)) return false;
    bool ok = Check(status == 0, "buffer attached");
    if (!Command("profile", Id("profile"), 10, U32s({212}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({1}), "property 212 reads 1");
    if (!Command("profile", Id("profile"), 34, {}, &status, &out)) return false;
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(p, 1, &entries)) return Fail(host_.error());
    ShowEntries(p, entries);
    uint32_t write = 0;
    host_.driver().ReadShared(*at + 64, &write, 4);
    std::vector<uint8_t> first(48);
    host_.driver().ReadShared(*at + 192, first.data(), 48);
    uint32_t id;
    std::memcpy(&id, first.data(), 4);
    ok &= Check(write == 48 && id == 0, "one record in the host buffer: the flush marker (id 0)");
    Note("a buffer whose data size the image cannot hold is not written; the records stay queued");
    const uint32_t huge = 0x100000;
    host_.driver().WriteShared(*at + 128, &huge, 4);
    if (!Command("profile", Id("profile"), 34, {}, &status, &out)) return false;
    if (!syslog_.ShowThrough(host_.driver(), "host buffer refused")) return Fail("no refusal logged");
    return ok;
  }

  bool SleepAndWake() {
    HubEndpoint& als = E("als");
    Note("als sleeps; a report with no flags is dropped, one that is storable and wakes (flags 3, wake reason 16) is "
         "stored and wakes the host");
    if (!host_.SleepEndpoint(als)) return Fail(host_.error());
    uint32_t status;
    std::vector<uint8_t> out;
    std::vector<uint8_t> dropped = U32s({0});
    for (char c : std::string("als")) dropped.push_back(static_cast<uint8_t>(c));
    dropped.push_back(0);
    std::vector<uint8_t> kept = dropped;
    dropped.insert(dropped.end(), {0xD0, 0x07});
    const uint32_t flags = 0x00100003;
    std::memcpy(kept.data(), &flags, 4);
    kept.insert(kept.end(), {0xE8, 0x03});
    if (!Command("misc", 0, 0x170, dropped, &status, &out)) return false;
    if (!Command("misc", 0, 0x170, kept, &status, &out)) return false;
    uint64_t bell;
    if (!host_.AwaitMessage(als, host::sensorhub::kDoorbell, &bell)) return Fail(host_.error());
    bool level;
    uint32_t asserts, releases;
    if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
    bool ok = Check(level && asserts == 1 && releases == 0, "the application processor is forced awake");
    Note("the host wakes: the stored report reaches the ring before the acknowledgement; the forced wake ends");
    if (!host_.WakeEndpoint(als)) return Fail(host_.error());
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(als, 0, &entries)) return Fail(host_.error());
    ShowEntries(als, entries);
    ok &= Check(entries.size() == 1, "the stored report was in the ring when the acknowledgement came");
    // The release follows the acknowledgement: a command answered after it
    // comes after the release too.
    if (!Command("als", Id("als"), 10, U32s({48}), &status, &out)) return false;
    if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
    ok &= Check(!level && asserts == 1 && releases == 1, "the forced wake is released");
    entries.clear();
    if (!host_.TakeEntries(als, 0, &entries)) return Fail(host_.error());
    ok &= Check(entries.empty(), "the report without flags was dropped");
    return ok;
  }

  // 16.16 as text with three decimals (integers only: the same every run).
  static std::string Fixed(int64_t v) {
    const bool negative = v < 0;
    const uint64_t m = uint64_t(negative ? -v : v);
    const uint64_t milli = (m * 1000 + 32768) >> 16;
    return Printf("%s%llu.%03llu", negative ? "-" : "", (unsigned long long)(milli / 1000),
                  (unsigned long long)(milli % 1000));
  }
  static constexpr double kRateDps = 90.0;  // the motion the board's models play

  // Runs `microseconds` of the image's clock in 10-ms steps, handing each
  // sub-packet the named endpoints receive to `take`.
  bool StepAndTake(uint64_t microseconds, std::initializer_list<const char*> names,
                   const std::function<void(const char*, const host::sensorhub::SubPacket&)>& take) {
    for (uint64_t t = 0; t < microseconds; t += 10000) {
      host_.driver().PassTime(10000 * 24);
      host_.driver().AdvanceClock(0);
      for (const char* name : names) {
        std::vector<RingEntry> entries;
        if (!host_.TakeEntries(E(name), 0, &entries)) return Fail(host_.error());
        for (const RingEntry& r : entries) {
          host::sensorhub::Buffer b;
          std::string error;
          if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail(name + std::string(": ") + error);
          for (const host::sensorhub::SubPacket& p : b.packets) take(name, p);
        }
      }
    }
    return true;
  }
  // Streams `microseconds` of the image's clock, keeping every sample the
  // sensors' endpoints receive.
  bool Stream(uint64_t microseconds, std::vector<host::sensorhub::AxisSample>* samples,
              std::vector<host::sensorhub::PressureSample>* pressures = nullptr) {
    return StepAndTake(microseconds, {"accel", "gyro", "compass", "pressure"},
                       [&](const char*, const host::sensorhub::SubPacket& p) {
                         host::sensorhub::AxisSample a;
                         host::sensorhub::PressureSample ps;
                         if (host::sensorhub::AxisSampleOf(p, &a)) samples->push_back(a);
                         if (host::sensorhub::PressureSampleOf(p, &ps) && pressures != nullptr) pressures->push_back(ps);
                       });
  }
  static std::vector<host::sensorhub::AxisSample> OfType(const std::vector<host::sensorhub::AxisSample>& all,
                                                         uint16_t type) {
    std::vector<host::sensorhub::AxisSample> out;
    for (const auto& a : all) {
      if (a.type == type) out.push_back(a);
    }
    return out;
  }
  void ShowSamples(const char* what, const std::vector<host::sensorhub::AxisSample>& s, uint64_t t0) {
    for (size_t i = 0; i < s.size(); i += 20) {
      Out(Printf("sample : %-7s t=+%7llu us  x=%s y=%s z=%s  temperature=%s", what,
                 (unsigned long long)(s[i].time - t0), Fixed(s[i].x).c_str(), Fixed(s[i].y).c_str(),
                 Fixed(s[i].z).c_str(), Fixed(s[i].temperature).c_str()));
    }
  }
  static bool Near(int64_t v, double want, double tolerance) {
    return std::fabs(double(v) / 65536.0 - want) <= tolerance;
  }
  // Successive intervals within `slack` of `period`.
  static bool Spaced(const std::vector<host::sensorhub::AxisSample>& s, uint64_t period, uint64_t slack) {
    for (size_t i = 1; i < s.size(); ++i) {
      const uint64_t d = s[i].time - s[i - 1].time;
      if (d + slack < period || d > period + slack) return false;
    }
    return !s.empty();
  }

  bool Motion() {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("the motion sensors on bus 1: the inertial chip (accel, gyro) and the magnetometer (compass) play a device "
         "lying flat and turning about z at 90 degrees a second, in a 30 uT horizontal and -40 uT vertical field");
    Note("accel's calibration (property 39): version -1 (none set), range 8 g, 16000 on the diagonal");
    if (!Command("accel", Id("accel"), 10, U32s({39}), &status, &out)) return false;
    bool ok = Check(status == 0 && out.size() == 44 && out == [] {
      std::vector<uint8_t> w = U32s({0xFFFFFFFF, 8, 16000, 0, 0, 0, 16000, 0, 0, 0, 16000});
      return w;
    }(), "the start-up calibration");
    Note("each asks for a sample every 10 ms (property 0); the chip runs the accelerometer at 800 Hz behind its "
         "low-pass filter, the client table hands out every eighth sample; the barometer, whose fastest rate is "
         "25 Hz, runs at 40 ms");
    for (const char* name : {"accel", "gyro", "compass", "pressure"}) {
      if (!Command(name, Id(name), 4, U32s({0, 10000}), &status, &out)) return false;
      ok &= Check(status == 0, std::string(name) + " runs");
    }
    if (!Command("accel", Id("accel"), 10, U32s({0}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({1250}), "the accelerometer's applied period is 1250 us");
    if (!Command("compass", Id("compass"), 10, U32s({0}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({10000}), "the compass's is 10000 us");
    Note("accel's client summary (command 57): client 0 is the host's endpoint, \"accel\"; all nine rows do not fit "
         "a reply's 228 bytes");
    if (!Command("accel", Id("accel"), 57, U32s({0}), &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 31 && std::string(reinterpret_cast<const char*>(out.data())) == "accel",
                "one row: the accel endpoint");
    if (!Command("accel", Id("accel"), 57, {}, &status, &out)) return false;
    ok &= Check(status == 0xE00002BD, "every row: no room (0xe00002bd)");
    if (!Command("accel", Id("accel"), 57, U32s({9}), &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "a selector beyond the table: bad argument");
    Note("one second of the image's clock, in 10-ms steps");
    std::vector<host::sensorhub::AxisSample> all;
    std::vector<host::sensorhub::PressureSample> pressure;
    if (!Stream(1000000, &all, &pressure)) return false;
    const auto accel = OfType(all, 0xC2), gyro = OfType(all, 0xC1), compass = OfType(all, 0xC3);
    Out(Printf("stream : %zu accelerometer (0xc2), %zu gyroscope (0xc1), %zu compass (0xc3), %zu pressure (0xc4) "
               "samples",
               accel.size(), gyro.size(), compass.size(), pressure.size()));
    if (accel.empty() || gyro.empty() || compass.empty() || pressure.empty()) return Fail("a sensor sent nothing");
    const uint64_t t0 = std::min({accel.front().time, gyro.front().time, compass.front().time});
    ShowSamples("accel", accel, t0);
    ShowSamples("gyro", gyro, t0);
    ShowSamples("compass", compass, t0);
    for (size_t i = 0; i < pressure.size(); i += 5) {
      Out(Printf("sample : %-7s t=+%7llu us  %s kPa  temperature=%s", "pressure",
                 (unsigned long long)(pressure[i].time - t0), Fixed(pressure[i].pressure).c_str(),
                 Fixed(pressure[i].temperature).c_str()));
    }
    ok &= Check(accel.size() >= 90 && gyro.size() >= 90 && compass.size() >= 90,
                "about a hundred samples of each in the second");
    ok &= Check(Spaced(accel, 10000, 1250) && Spaced(gyro, 10000, 1250) && Spaced(compass, 10000, 0),
                "10 ms apart (within one chip period)");
    bool gravity = true, rate = true, field = true, still = true;
    for (size_t i = 0; i < accel.size(); ++i) {
      if (accel[i].time - t0 < 50000) continue;  // the filter settles
      gravity &= Near(accel[i].z, 1.0, 0.01);
      still &= Near(accel[i].x, 0, 0.01) && Near(accel[i].y, 0, 0.01);
    }
    for (const auto& g : gyro) {
      rate &= Near(g.z, kRateDps, 0.5);
      still &= Near(g.x, 0, 0.01) && Near(g.y, 0, 0.01);
    }
    for (size_t i = 1; i < compass.size(); ++i) {
      const double a0 = std::atan2(-double(compass[i - 1].y), double(compass[i - 1].x));
      const double a1 = std::atan2(-double(compass[i].y), double(compass[i].x));
      double turned = (a1 - a0) * 180.0 / M_PI;
      if (turned < -180) turned += 360;
      const double want = kRateDps * double(compass[i].time - compass[i - 1].time) / 1e6;
      field &= std::fabs(turned - want) < 0.5 && Near(compass[i].z, -40.0, 0.2) &&
               std::fabs(std::hypot(double(compass[i].x), double(compass[i].y)) / 65536.0 - 30.0) < 0.2;
    }
    ok &= Check(gravity, "the accelerometer reads 1 g on z (once its filter settled)");
    ok &= Check(rate, "the gyroscope reads 90 dps on z");
    ok &= Check(still, "and nothing on x and y");
    ok &= Check(field, "the field turns at 90 degrees a second between compass samples, 30 uT across, -40 uT on z");
    ok &= Check(gyro.front().temperature == 30 * 65536 && compass.front().temperature == 30 * 65536,
                "both chips' temperature: 30 degrees");
    bool falling = pressure.size() >= 15, air = true;
    for (size_t i = 0; i < pressure.size(); ++i) {
      // 101325 Pa at the clock's start, 12 Pa less each second.
      const double want = (101325.0 - 12.0 * double(pressure[i].time) / 1e6) / 1000.0;
      air &= Near(pressure[i].pressure, want, 0.001) && Near(pressure[i].temperature, 30.0, 0.01);
      if (i > 0) falling &= pressure[i].time - pressure[i - 1].time == 40000;
    }
    ok &= Check(falling, "the barometer's samples 40 ms apart");
    ok &= Check(air, "the pressure falls as the device rises (within 1 Pa), 30 degrees");

    Note("calibration: gyro property 39 version 1 with the diagonal negated turns the rate's sign; property 11 "
         "(version 0) after it is ignored");
    std::vector<uint8_t> cal = U32s({1, 0});
    for (int32_t v : {-3997, 0, 0, 0, -3997, 0, 0, 0, -3997}) {
      const std::vector<uint8_t> w = U32s({uint32_t(v)});
      cal.insert(cal.end(), w.begin(), w.end());
    }
    if (!Command("gyro", Id("gyro"), 4, [&] {
          std::vector<uint8_t> in = U32s({39});
          in.insert(in.end(), cal.begin(), cal.end());
          return in;
        }(), &status, &out))
      return false;
    ok &= Check(status == 0, "version 1 taken");
    std::vector<uint8_t> v0 = U32s({11});
    for (int i = 0; i < 9; ++i) {
      const std::vector<uint8_t> w = U32s({i % 4 == 0 ? 1u : 0u});
      v0.insert(v0.end(), w.begin(), w.end());
    }
    if (!Command("gyro", Id("gyro"), 4, v0, &status, &out)) return false;
    ok &= Check(status == 0, "version 0 answered 0, and ignored");
    all.clear();
    if (!Stream(100000, &all)) return false;
    const auto turned = OfType(all, 0xC1);
    bool negated = !turned.empty();
    for (const auto& g : turned) negated &= Near(g.z, -kRateDps, 0.5);
    ok &= Check(negated, Printf("%zu gyroscope samples read -90 dps", turned.size()));

    Note("an external client of the accelerometer (operation 25): every sample as a 34-byte record (211, a marker, "
         "the sample) in the halves of its buffer");
    const std::optional<uint64_t> client = host_.driver().AllocShared(4096);
    if (!client) return Fail("no shared memory for the client buffer");
    std::vector<uint8_t> attach = U32s({7, 0, 0});  // u64 key 7, u32 kind 0, then the buffer and its sizes
    const uint64_t pa = *client;
    attach.insert(attach.end(), reinterpret_cast<const uint8_t*>(&pa), reinterpret_cast<const uint8_t*>(&pa) + 8);
    for (uint32_t w : {4096u, 34u}) {
      const std::vector<uint8_t> b = U32s({w});
      attach.insert(attach.end(), b.begin(), b.end());
    }
    if (!Command("accel", Id("accel"), 25, attach, &status, &out)) return false;
    ok &= Check(status == 0, "attached");
    all.clear();
    if (!Stream(100000, &all)) return false;  // at least one FIFO read (every 60 ms)
    uint64_t last = 0;
    host_.driver().ReadShared(*client, &last, 8);
    std::vector<uint8_t> half(12 + 34);
    host_.driver().ReadShared(*client + last, half.data(), half.size());
    uint32_t length = 0, type = 0;
    int32_t z = 0;
    std::memcpy(&length, half.data() + 8, 4);
    std::memcpy(&type, half.data() + 12, 4);
    std::memcpy(&z, half.data() + 12 + 12 + 14, 4);  // behind the half's header, type and marker: tag, index, x, y
    Out(Printf("client : last half at %llu, %u bytes, type %u, z %s", (unsigned long long)last, length, type,
               Fixed(z).c_str()));
    ok &= Check(last != 0 && length == 34 && type == 211 && Near(z, 1.0, 0.01),
                "the last half holds a 34-byte record of type 211 with 1 g on z");
    if (!Command("accel", Id("accel"), 26, U32s({7, 0}), &status, &out)) return false;
    ok &= Check(status == 0, "detached");
    Note("malformed: a property value too short for its key, a calibration version 1 without its matrix, a register "
         "read past the chip's registers, and a client test naming a third component");
    struct Bad {
      const char* endpoint;
      uint16_t type;
      std::vector<uint8_t> input;
      uint32_t status;
      const char* what;
    };
    const Bad bad[] = {
        {"accel", 4, U32s({39, 1}), 0xE00002C2, "accel 39 version 1, 4 bytes"},
        {"accel", 4, {82, 0, 0, 0, 1}, 0xE00002C2, "accel 82 with one byte"},
        {"compass", 4, U32s({215, 1, 2}), 0xE00002C2, "compass 215 with 8 bytes"},
        {"compass", 4, U32s({29, 1, 0, 0}), 0xE00002C2, "compass 29 with 12 bytes"},
        {"gyro", 2, {0xF0, 0, 0x20}, 0xE00002C2, "gyro register read of 32 at 0xf0"},
        {"gyro", 2, {0x00, 1, 1}, 0xE00002C2, "gyro register 0x100"},
        {"accel", 4, U32s({240, 2, 10000}), 0xE00002C2, "client test of component 2"},
        {"accel", 4, U32s({25, 1, 1000}), 0xE00002C2, "time base 200 x 1000 outside its bounds"},
        {"pressure", 4, {13, 0, 0, 0, 1}, 0xE00002C2, "pressure data mode with one byte"},
        {"pressure", 4, U32s({11, 8, 0}), 0xE00002C2, "pressure calibration of type 8, 8 bytes"},
        {"pressure", 4, U32s({11, 3}), 0xE00002C7, "pressure calibration of type 3"},
        {"pressure", 10, {209, 0}, 0xE00002C2, "a property read with a 2-byte key"},
    };
    for (const Bad& b : bad) {
      if (!Command(b.endpoint, Id(b.endpoint), b.type, b.input, &status, &out)) return false;
      ok &= Check(status == b.status, b.what);
    }
    Note("the accelerometer's register 0x00 through command 2 still reads the chip's 0xe4");
    if (!Command("accel", Id("accel"), 2, {0x00, 0, 1}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>{0xE4}, "register 0x00");

    Note("the clients stop (property 0 = 0): the chips power down and nothing more comes");
    for (const char* name : {"accel", "gyro", "compass", "pressure"}) {
      if (!Command(name, Id(name), 4, U32s({0, 0}), &status, &out)) return false;
    }
    all.clear();
    pressure.clear();
    if (!Stream(100000, &all, &pressure)) return false;
    ok &= Check(all.empty() && pressure.empty(), "no sample after the stop");
    return ok;
  }

  bool App() {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("misc connection 0 is KavrenApp: its build banner (property 20)");
    if (!Command("misc", 0, 10, U32s({20}), &status, &out)) return false;
    bool ok = Check(status == 0 && !out.empty(), "the banner");
    std::string text(out.begin(), out.end());
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      Out("banner : " + text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    ok &= Check(text.rfind("Nimbra: ", 0) == 0 && text.find("@(#)") == std::string::npos &&
                    text.find("PROGRAM:VelmorKavrenFirmware") != std::string::npos,
                "kernel and client, the modules, the identification texts without their marks");
    Note("the relay (command 39): als2's property 48 (mode 0), wakehint's query as a call (mode 2)");
    std::vector<uint8_t> relay = U32s({Id("als2"), 0, 48});
    if (!Command("misc", 0, 39, relay, &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({6}), "als2 is unit 6");
    if (!Command("misc", 0, 39, U32s({Id("wakehint"), 2, 1}), &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 20, "wakehint's descriptor");
    Note("the coprocessor's power state (property 221) taken and given back; the hub keep-awake (44) twice, once "
         "back");
    for (const auto& v : {U32s({221, 1, 1}), U32s({221, 1, 0}), U32s({221, 1, 0}), U32s({44, 1}), U32s({44, 1}),
                          U32s({44, 0})}) {
      if (!Command("misc", 0, 4, v, &status, &out)) return false;
      ok &= Check(status == 0, "taken");
    }
    if (!syslog_.ShowThrough(host_.driver(), "count=0]")) return Fail("no power-state lines");
    Note("a scheduled wake (command 33) in 1 s: a report of type 208 that wakes the host, reason 1");
    if (!Command("misc", 0, 33, U32s({1}), &status, &out)) return false;
    ok &= Check(status == 0 && out.empty(), "scheduled");
    host_.driver().PassTime(1000000 * 24);
    host_.driver().AdvanceClock(0);
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(E("misc"), 1, &entries)) return Fail(host_.error());
    ShowEntries(E("misc"), entries);
    host::sensorhub::Buffer b;
    std::string error;
    ok &= Check(host::sensorhub::ParseBuffer(entries[0].payload, &b, &error) && b.packets.size() == 1 &&
                    b.packets[0].type == 208 && b.packets[0].payload.size() == 16 && b.packets[0].payload[0] == 0 &&
                    std::string(reinterpret_cast<const char*>(b.packets[0].payload.data()) + 1) == "scheduled wake",
                "the scheduled wake");
    Note("malformed requests to KavrenApp, each refused with its status");
    struct Bad {
      uint16_t type;
      std::vector<uint8_t> input;
      uint32_t status;
      const char* what;
    };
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
      ok &= Check(status == x.status && out.empty(), x.what);
    }
    Note("command 37: host memory held while KavrenApp's loop sleeps a second, its watchdog suspended meanwhile");
    if (!Command("misc", 0, 37, {}, &status, &out)) return false;
    ok &= Check(status == 0 && out.empty(), "host-memory touch");
    if (!StepAndTake(1500000, {}, [](const char*, const host::sensorhub::SubPacket&) {})) return false;
    if (!Command("misc", 0, 0, {1, 2, 3}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({1, 2, 3}), "1.5 s on, the image runs: echo 01 02 03");
    return ok;
  }

  // The plug reports (type 229) waiting on aggregate2, shown.
  bool PlugReports(size_t count, std::vector<uint8_t>* states) {
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(E("aggregate2"), count, &entries)) return Fail(host_.error());
    ShowEntries(E("aggregate2"), entries);
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer b;
      std::string error;
      if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail(error);
      for (const auto& p : b.packets) {
        if (p.type == 229 && p.payload.size() == 1) states->push_back(p.payload[0]);
      }
    }
    return true;
  }

  bool PlugDetect() {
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
    if (!Command("misc", 0, 36, {41}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>{1}, "pin 41 is high");
    if (!Command("misc", 0, 35, {20, 1}, &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 16, "pin 20 driven high");
    if (!Command("misc", 0, 36, {20}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>{1}, "and reads back high");
    if (!Command("misc", 0, 35, {20}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "a poke without its level: bad argument");
    Note("the pin low and high again changes nothing: nothing re-arms the line");
    if (!host_.DriveGpio(41, false) || !host_.DriveGpio(41, true)) return Fail(host_.error());
    Note("the host's override (209): 1 reports, 5 does not (still 1), 0 reports the plug");
    if (!Command("aggregate2", 0, 4, U32s({209, 1}), &status, &out)) return false;
    ok &= Check(status == 0, "override 1");
    if (!Command("aggregate2", 0, 4, U32s({209, 5}), &status, &out)) return false;
    ok &= Check(status == 0, "override 5");
    if (!Command("aggregate2", 0, 4, U32s({209, 0}), &status, &out)) return false;
    ok &= Check(status == 0, "override 0");
    states.clear();
    if (!PlugReports(2, &states)) return false;
    if (!syslog_.ShowThrough(host_.driver(), "B2B plug detected")) return Fail("no plug line");
    ok &= Check(states == std::vector<uint8_t>({1, 0}), "two reports: unplugged, plugged");
    Note("a test unplug in 1 s (210)");
    if (!Command("aggregate2", 0, 4, U32s({210, 1}), &status, &out)) return false;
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
  bool Baseband() {
    uint32_t status;
    std::vector<uint8_t> out;
    auto settle = [&](uint64_t us) {
      host_.driver().PassTime(us * 24);
      host_.driver().AdvanceClock(0);
    };
    Note("misc connection 3 is baseband: off at start (property 209 reads 1), a ping while off is refused");
    if (!Command("misc", 3, 10, U32s({209}), &status, &out)) return false;
    bool ok = Check(status == 0 && out == U32s({1}), "the link is off");
    if (!Command("misc", 3, 0, {1, 2}, &status, &out)) return false;
    ok &= Check(status == 0xE00002D7, "ping while off: 0xE00002D7");
    Note("the host says the baseband is on (209 = 0); a ping of 01 02 wakes the peer and goes out");
    if (!Command("misc", 3, 4, U32s({209, 0}), &status, &out)) return false;
    ok &= Check(status == 0, "baseband on");
    if (!Command("misc", 3, 0, {1, 2}, &status, &out)) return false;
    ok &= Check(status == 0, "ping queued");
    settle(2000);
    if (!Command("misc", 3, 33, {}, &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({0, 0, 0, 0, 0xFE, 0xFD}),
                "command 33: the peer's reply, a zero word and the inverted bytes");
    if (!Command("misc", 3, 33, {}, &status, &out)) return false;
    ok &= Check(status == 0xE00002D8, "the reply is taken once: 0xE00002D8 after it");
    Note("after the 5-ms idle hold the hub sleeps; the statistics (208, 88 bytes)");
    settle(20000);
    if (!Command("misc", 3, 10, U32s({208}), &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 88, "88-byte statistics record");
    if (out.size() == 88) {
      uint32_t sent, received, wakes, completed;
      std::memcpy(&sent, out.data() + 12, 4);
      std::memcpy(&received, out.data() + 36, 4);
      std::memcpy(&wakes, out.data() + 64, 4);
      std::memcpy(&completed, out.data() + 68, 4);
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
    preamble.resize(4 + 33, 0xA5);
    if (!Command("misc", 3, 4, preamble, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "210 with 33 bytes");
    if (!Command("misc", 3, 0, std::vector<uint8_t>(257, 0x11), &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "a 257-byte ping");
    if (!Command("misc", 3, 77, {}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 77: unsupported");
    if (!Command("misc", 3, 10, U32s({209}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0}), "the link is still on");
    return ok;
  }

  // The voice trigger on its endpoint (connection = its id): its banner
  // and state, a toy model of our own loaded through host buffers, started,
  // and the test harness's final event (type 197) 3 s later, which wakes
  // the sleeping host with no audio at all. Then a table of refusals, and
  // the audio service's data-client property refused to the host.
  bool VoiceTrigger() {
    constexpr uint32_t kVt = 0x10000017, kAudio = 0x10000018;
    HubEndpoint& vt = E("lumbre-voicetrigger");
    uint32_t status;
    std::vector<uint8_t> out;
    Note("lumbre-voicetrigger: hello (0x21) gives the banner; property 1 is the state");
    if (!Command("lumbre-voicetrigger", kVt, 0x21, {}, &status, &out)) return false;
    bool ok = Check(status == 0 && !out.empty() && out.back() == 0,
                    "banner \"" + std::string(out.begin(), out.end() - (out.empty() ? 0 : 1)) + "\"");
    if (!Command("lumbre-voicetrigger", kVt, 10, U32s({1}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0x72656479}), "state 'redy'");
    if (!Command("lumbre-voicetrigger", kVt, 0x23, {}, &status, &out)) return false;
    ok &= Check(status == 0xE00002D8, "start before a model: 0xE00002D8");
    Note("a toy model (filter-bank front end, one dense layer, a keyword and a filler) in host memory, loaded by "
         "configure (0x22) with host buffers, then start (0x23)");
    std::vector<uint8_t> model = vt_toy::ToyModel{}.Build();
    const std::optional<uint64_t> at = host_.driver().AllocShared(model.size());
    if (!at) return Fail("no shared memory for the model");
    host_.driver().WriteShared(*at, model.data(), model.size());
    Out(Printf("host   : lumbre-voicetrigger conn %u command type 34 with host buffers: %zu bytes of model", kVt,
               model.size()));
    const uint16_t tag = ++vt.tag;
    if (!host_.Send(vt, kVt, host::sensorhub::HostBuffersCommand(++vt.sequence, 0x22, tag, 0, 0, *at,
                                                                 static_cast<uint32_t>(model.size()))))
      return Fail(host_.error());
    RingEntry reply;
    if (!host_.AwaitReply(vt, tag, &reply)) return Fail(host_.error());
    ShowEntries(vt, {reply});
    host::sensorhub::Buffer b;
    std::string error;
    ok &= Check(host::sensorhub::ParseBuffer(reply.payload, &b, &error) && !b.packets.empty() &&
                    host::sensorhub::ReplyOf(b.packets[0], &status, &out) && status == 0,
                "the model is taken");
    if (!Command("lumbre-voicetrigger", kVt, 0x23, {}, &status, &out)) return false;
    ok &= Check(status == 0, "running");
    if (!Command("lumbre-voicetrigger", kVt, 10, U32s({1}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0x72756E6E}), "state 'runn'");
    Note("the test harness {0, 3}: a final event in 3 s; the host sleeps meanwhile and the event wakes it (reason 9)");
    if (!Command("lumbre-voicetrigger", kVt, 0x25, {0, 3}, &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({3}), "armed for 3 s");
    if (!host_.SleepEndpoint(vt)) return Fail(host_.error());
    host_.driver().PassTime(3000000ull * 24);
    host_.driver().AdvanceClock(0);
    uint64_t bell;
    if (!host_.AwaitMessage(vt, host::sensorhub::kDoorbell, &bell)) return Fail(host_.error());
    bool level;
    uint32_t asserts, releases;
    if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
    ok &= Check(level, "the application processor is forced awake");
    if (!host_.WakeEndpoint(vt)) return Fail(host_.error());
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(vt, 0, &entries)) return Fail(host_.error());
    ShowEntries(vt, entries);
    bool event = false;
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer eb;
      if (!host::sensorhub::ParseBuffer(r.payload, &eb, &error) || eb.packets.empty()) continue;
      const host::sensorhub::SubPacket& p = eb.packets[0];
      if (p.type != 197) continue;
      uint32_t state_length = 0;
      if (p.payload.size() == 156) std::memcpy(&state_length, p.payload.data() + 24, 4);
      event = p.payload.size() == 156 && p.tag == 1 && (p.flags & 0x8000) != 0 && state_length == 20;
    }
    ok &= Check(event, "one final event: type 197, number 1, 156 bytes with a 20-byte engine state, it woke the host");
    if (!Command("lumbre-voicetrigger", kVt, 10, U32s({7}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({1}), "final events sent: 1");
    Note("refused: each with its status, the state unchanged");
    struct Bad {
      uint16_t type;
      std::vector<uint8_t> input;
      uint32_t status;
      const char* what;
    };
    std::vector<uint8_t> short_model = model;
    short_model.resize(47);
    const std::vector<Bad> bad = {
        {0x22, {1, 2, 3}, 0xE00002D5, "configure while running"},
        {0x25, {1, 3}, 0xE00002C2, "harness test command 1"},
        {0x25, {0}, 0xE00002C2, "harness of one byte"},
        {0x26, {}, 0xE00002C7, "command 0x26"},
        {4, U32s({3, 1}), 0xE00002CF, "set property 3"},
        {4, U32s({9, 1}), 0xE00002C2, "set property 9"},
        {10, U32s({21}), 0xE00002C7, "property 21"},
        {10, {1, 0}, 0xE00002C2, "a property key of 2 bytes"},
    };
    for (const Bad& c : bad) {
      if (!Command("lumbre-voicetrigger", kVt, c.type, c.input, &status, &out)) return false;
      ok &= Check(status == c.status, Printf("%s: 0x%08X", c.what, c.status));
    }
    if (!Command("lumbre-voicetrigger", kVt, 10, U32s({1}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0x72756E6E}), "still 'runn'");
    Note("lumbre-audio: the data client (property 106) is the image's own to set; the host is refused");
    if (!Command("lumbre-audio", kAudio, 4, U32s({106, 1, 0, 0x1234, 0}), &status, &out)) return false;
    ok &= Check(status == 0xE00002CF, "106 from the host: 0xE00002CF");
    if (!Command("lumbre-audio", kAudio, 10, U32s({109}), &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "109 into a reply's room (not its 32-byte record): 0xE00002C2");
    Note("lumbre-audio's own properties: its version (103) and banner (104); the node count (101) refused to the "
         "host, an unknown number (200) too");
    if (!Command("lumbre-audio", kAudio, 10, U32s({103}), &status, &out)) return false;
    ok &= Check(status == 0 && out == std::vector<uint8_t>({'1', '4', '.', '5', 0}), "version 14.5");
    if (!Command("lumbre-audio", kAudio, 10, U32s({104}), &status, &out)) return false;
    ok &= Check(status == 0 && !out.empty(), "banner \"" + std::string(out.begin(), out.end() - (out.empty() ? 0 : 1)) + "\"");
    if (!Command("lumbre-audio", kAudio, 4, U32s({101, 16}), &status, &out)) return false;
    ok &= Check(status == 0xE00002CF, "101 from the host: 0xE00002CF");
    if (!Command("lumbre-audio", kAudio, 10, U32s({200}), &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "200: 0xE00002C7");
    Note("lumbre-audio stands in for the microphones (command 0x174, host buffers): 3 s of scripted audio with a "
         "1-kHz tone from 1.0 to 1.5 s, in 576-sample packets every 36 ms, through the voice trigger's toy model");
    const std::vector<int16_t> audio = vt_toy::Script(48000, 16000, 24000);
    const std::optional<uint64_t> pcm = host_.driver().AllocShared(audio.size() * 2);
    if (!pcm) return Fail("no shared memory for the audio");
    host_.driver().WriteShared(*pcm, audio.data(), audio.size() * 2);
    HubEndpoint& ae = E("lumbre-audio");
    Out(Printf("host   : lumbre-audio conn %u command type 372 with host buffers: %zu samples", kAudio, audio.size()));
    const uint16_t feed_tag = ++ae.tag;
    if (!host_.Send(ae, kAudio, host::sensorhub::HostBuffersCommand(++ae.sequence, 0x174, feed_tag, 0, 0, *pcm,
                                                                    static_cast<uint32_t>(audio.size() * 2))))
      return Fail(host_.error());
    if (!host_.AwaitReply(ae, feed_tag, &reply)) return Fail(host_.error());
    ShowEntries(ae, {reply});
    for (int step = 0; step < 32; ++step) {
      host_.driver().PassTime(100000ull * 24);
      host_.driver().AdvanceClock(0);
    }
    entries.clear();
    if (!host_.TakeEntries(vt, 0, &entries)) return Fail(host_.error());
    ShowEntries(vt, entries);
    int finals = 0;
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer eb;
      if (!host::sensorhub::ParseBuffer(r.payload, &eb, &error) || eb.packets.empty()) continue;
      const host::sensorhub::SubPacket& p = eb.packets[0];
      if (p.type != 197 || p.payload.size() != 156) continue;
      uint64_t sample_time = 0, length = 0;
      std::memcpy(&sample_time, p.payload.data() + 8, 8);
      std::memcpy(&length, p.payload.data() + 16, 8);
      ++finals;
      ok &= Check(p.tag == 2 && sample_time + length > 15500 && sample_time + length < 16700,
                  Printf("final event number %u: the phrase from sample %llu, %llu samples", p.tag,
                         static_cast<unsigned long long>(sample_time), static_cast<unsigned long long>(length)));
    }
    ok &= Check(finals == 1, "the tone detected once");
    if (!Command("lumbre-voicetrigger", kVt, 10, U32s({9}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({83}), "83 audio messages processed");
    if (!Command("lumbre-voicetrigger", kVt, 10, U32s({18}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0}), "none dropped");
    if (!Command("lumbre-audio", kAudio, 0x174, {1, 2, 3}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "three bytes of audio: 0xE00002C2");
    return ok;
  }

  // A command-32 sub-packet: the sub-command at +4, the total length at +28,
  // the payload from +36.
  static std::vector<uint8_t> SubPacket(uint32_t code, const std::vector<uint8_t>& payload, int32_t extra = 0) {
    std::vector<uint8_t> b(36, 0);
    const uint32_t total = static_cast<uint32_t>(36 + payload.size() + extra);
    std::memcpy(b.data() + 4, &code, 4);
    std::memcpy(b.data() + 28, &total, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
  static std::vector<uint8_t> PowerRequest(uint32_t chain, uint32_t state) {
    std::vector<uint8_t> r(48, 0);
    std::memcpy(r.data(), &chain, 4);
    std::memcpy(r.data() + 20, &state, 4);
    return r;
  }
  static std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
  }
  static std::string Code4(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
    return s;
  }
  // The frames of a record (after its 20-byte prefix and 36-byte header)
  // checked against the board's microphones from script frame `first`.
  static bool FramesAre(const uint8_t* samples, size_t frames, uint64_t first) {
    for (size_t f = 0; f < frames; ++f)
      for (unsigned c = 0; c < 4; ++c) {
        int16_t v;
        std::memcpy(&v, samples + 8 * f + 2 * c, 2);
        if (v != sensorhub::BoardMicrophones(first + f, c)) return false;
      }
    return true;
  }
  // The script frame the first sample is (the saw repeats every 512 frames).
  static uint64_t FrameOf(const uint8_t* samples) {
    for (uint64_t d = 0; d < 512; ++d)
      if (FramesAre(samples, 1, d)) return d;
    return ~0ull;
  }

  // The always-on audio pipeline through the host's commands: the nodes by
  // index, the low-power chain to 'runn' (live records of the board's
  // microphones), the history on the host's wake, the high-power chain to
  // 'pwrd' (the DSP's firmware in its memory), and the refusals of the
  // host's malformed or forbidden requests.
  bool Audio() {
    constexpr uint32_t kAudio = 0x10000018, kVt = 0x10000017;
    HubEndpoint& ae = E("lumbre-audio");
    uint32_t status;
    std::vector<uint8_t> out;
    bool ok = true;
    Note("lumbre-audio: the pipeline's nodes by index (command 32, sub-command 0xC3000001); index 10 is past them");
    std::string ids;
    for (uint32_t i = 0; i <= 10; ++i) {
      if (!Command("lumbre-audio", kAudio, 32, SubPacket(0xC3000001, U32s({i})), &status, &out)) return false;
      uint32_t id = 0;
      if (status == 0 && out.size() == 4) std::memcpy(&id, out.data(), 4);
      ids += (i ? " " : "") + (id == 0xFFFFFFFF ? std::string("none") : "'" + Code4(id) + "'");
    }
    ok &= Check(ids == "'lpai' 'hpai' 'pdm0' 'in0 ' 'mbx0' 'drep' 'drfw' 'wemb' 'rms ' 'pdm1' none", "nodes " + ids);
    Note("the voice trigger reset (it keeps out of the microphones' audio), then command 37 {'lpai', 'runn'}: the "
         "chain walks pw0, pw1, pwrd, runn; the pump moves 448 frames at a time from the microphones");
    if (!Command("lumbre-voicetrigger", kVt, 0x24, {}, &status, &out)) return false;
    if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x6C706169, 0x72756E6E), &status, &out)) return false;
    ok &= Check(status == 0, "'lpai' running");
    // 2.1 s of audio, the host draining the endpoint's ring every 100 ms.
    std::vector<RingEntry> entries;
    size_t live = 0, good = 0, full = 0, frames_in_all = 0;
    uint64_t next = ~0ull;
    std::string error;
    for (int step = 0; step < 21; ++step) {
      host_.driver().PassTime(100000ull * 24);
      host_.driver().AdvanceClock(0);
      std::vector<RingEntry> taken;
      if (!host_.TakeEntries(ae, 0, &taken)) return Fail(host_.error());
      entries.insert(entries.end(), taken.begin(), taken.end());
    }
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer b;
      if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) continue;
      for (const host::sensorhub::SubPacket& p : b.packets) {
        if (p.type != 238) continue;
        ++live;
        if (p.payload.size() < 56 || (p.payload.size() - 56) % 8 != 0) continue;
        const size_t frames = (p.payload.size() - 56) / 8;
        full += p.payload.size() == 3640;
        uint32_t length, source, type, sequence, total;
        std::memcpy(&length, p.payload.data() + 16, 4);
        std::memcpy(&source, p.payload.data() + 20, 4);
        std::memcpy(&type, p.payload.data() + 24, 4);
        std::memcpy(&sequence, p.payload.data() + 28, 4);
        std::memcpy(&total, p.payload.data() + 48, 4);
        const uint8_t* samples = p.payload.data() + 56;
        if (next == ~0ull) {
          next = FrameOf(samples);
          Out(Printf("host   : first live record: sequence %u, %u bytes, the microphones from their frame %llu (mod 512)",
                     sequence, length, static_cast<unsigned long long>(next)));
        }
        if (length == p.payload.size() && source == 0x696E3020 && type == 1 && total == length - 20 &&
            FramesAre(samples, frames, next))
          ++good;
        next += frames;
        frames_in_all += frames;
      }
    }
    ok &= Check(live >= 70 && good == live && full > 0,
                Printf("%zu live records (%zu of 3640 bytes: prefix, header, 448 frames of 4 channels), %zu frames "
                       "in all, the microphones' samples in order across them",
                       live, full, frames_in_all));
    Note("0xA4 then 0xA3 on endpoint 15: the wake sends the history (the newest 2 s, oldest first) into the historical "
         "ring");
    if (!host_.SleepEndpoint(ae) || !host_.WakeEndpoint(ae)) return Fail(host_.error());
    for (int step = 0; step < 3; ++step) {
      host_.driver().PassTime(1000ull * 24);
      host_.driver().AdvanceClock(0);
    }
    std::vector<RingEntry> history;
    ok &= Check(ae.historical.Take(&history, &error), "the historical ring read");
    size_t history_bytes = 0;
    bool history_ok = false;
    for (const RingEntry& r : history) {
      host::sensorhub::Buffer b;
      if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) continue;
      for (const host::sensorhub::SubPacket& p : b.packets) {
        if (p.type != 238 || p.payload.size() < 20) continue;
        uint32_t length;
        std::memcpy(&length, p.payload.data() + 16, 4);
        history_bytes = p.payload.size() - 20;
        const uint8_t* h = p.payload.data() + 20;
        const size_t frames = history_bytes / 8;
        // The newest 2 s: the ring full, the last frame the last one received.
        history_ok = length == p.payload.size() && frames == 32000 && FramesAre(h, frames, FrameOf(h)) &&
                     FrameOf(h) == (next - frames) % 512;
      }
    }
    ok &= Check(history_ok, Printf("the history: %zu bytes, the microphones' samples in order", history_bytes));
    entries.clear();
    if (!host_.TakeEntries(ae, 0, &entries)) return Fail(host_.error());
    if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x6C706169, 0x69646C65), &status, &out)) return false;
    ok &= Check(status == 0, "'lpai' back to idle");
    Note("command 37 {'hpai', 'pwrd'}: the DSP powered, clocked and loaded (the built-in image), the shim, the second "
         "microphone, the FIFOs and the route word; its memory read back with sub-command 0xC3000006");
    if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x68706169, 0x70777264), &status, &out)) return false;
    ok &= Check(status == 0, "'hpai' at 'pwrd'");
    if (!Command("lumbre-audio", kAudio, 32,
                 SubPacket(0xC3000006, U32s({0x64726570, 0x00000008, 0, 0x1000, 0, 16})), &status, &out))
      return false;
    ok &= Check(status == 0 && out == U32s({0xD5900000, 0xD5900001, 0xD5900002, 0xD5900003}),
                "DSP memory at 0x1000: the image's code");
    Note("the host's malformed or forbidden requests, each refused with nothing changed");
    struct Refused {
      const char* what;
      uint16_t type;
      std::vector<uint8_t> input;
      uint32_t status;
    };
    const Refused refused[] = {
        {"a sub-packet of 35 bytes", 32, std::vector<uint8_t>(35, 0), 0xE00002C2},
        {"a length past the input", 32, SubPacket(0xC3000001, U32s({0}), 4), 0xE00002C2},
        {"sub-command 0xC3000008", 32, SubPacket(0xC3000008, {}), 0xE00002C2},
        {"a device id without its index", 32, SubPacket(0xC3000001, {}), 0xE00002C2},
        {"the data client ('wemb' 202)", 32, SubPacket(0xC3000005, U32s({0x77656D62, 202, 16, 0, 1, 0, 2, 0})),
         0xE00002CF},
        {"the mailbox's payload bound", 32, SubPacket(0xC3000005, U32s({0x6D627830, 200, 4, 0, 9999})), 0xE00002CF},
        {"pdm0's channel count", 32, SubPacket(0xC3000005, U32s({0x70646D30, 205, 4, 0, 8})), 0xE00002CF},
        {"a channel control of no channel", 32,
         SubPacket(0xC3000005, U32s({0x696E3020, 201, 16, 0, 0xF, 0, 1, 0xF})), 0xE00002C2},
        {"a low-power record of 121 coefficients (too short)", 32,
         SubPacket(0xC3000005, U32s({0x70646D30, 200, 4, 0, 121})), 0xE00002C2},
        {"data past the payload", 32, SubPacket(0xC3000005, U32s({0x726D7320, 205, 8, 0, 1})), 0xE00002C2},
        {"the DSP's firmware from the host", 32, SubPacket(0xC3000005, U32s({0x64726677, 200, 4, 0, 0x67737766})),
         0xE00002CF},
        {"a register address of 3 bytes", 32, SubPacket(0xC3000006, U32s({0x64726570, 0x00000003, 0, 0, 4})),
         0xE00002C7},
        {"DSP memory past its window", 32,
         SubPacket(0xC3000006, U32s({0x64726570, 0x00000008, 0, 0xFFFFFC, 0, 8})), 0xE00002C2},
        {"an unaligned DSP address", 32, SubPacket(0xC3000006, U32s({0x64726570, 0x00000008, 0, 0x1002, 0, 4})),
         0xE00002C2},
        {"a power request of 47 bytes", 37, Cut(PowerRequest(0x68706169, 0x69646C65), 47), 0xE00002C2},
        {"a state without an ordinal", 37, PowerRequest(0x68706169, 0x7A7A7A7A), 0xE00002C2},
    };
    for (const Refused& r : refused) {
      if (!Command("lumbre-audio", kAudio, r.type, r.input, &status, &out)) return false;
      ok &= Check(status == r.status, Printf("%s: 0x%08X", r.what, r.status));
    }
    if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x68706169, 0x69646C65), &status, &out)) return false;
    ok &= Check(status == 0, "'hpai' back to idle");
    return ok;
  }

  // The face-sensor link on its interrupt endpoint: the camera side (the
  // host here) gives its rings by a 72-byte descriptor through
  // dorvanecontrol (misc connection 1), starts the link, and reads the
  // records from the to-host ring in its own memory.
  // A camera link's to-host ring in the host's memory: its 72-byte
  // descriptor (the link's kind, a doorbell in the peer's page with value 1,
  // the ring, the hardware line the camera side rings) given through
  // dorvanecontrol (misc connection 1, property 211), then the link started
  // (208). The descriptor itself, for a malformed copy, in *descriptor.
  bool OpenCameraLink(uint32_t kind, uint64_t doorbell, uint32_t line, uint32_t size, uint64_t* ring,
                      std::vector<uint8_t>* descriptor, bool* ok) {
    uint32_t status;
    std::vector<uint8_t> out;
    const std::optional<uint64_t> at = host_.driver().AllocShared(size);
    if (!at) return Fail("no shared memory for the link's ring");
    *ring = *at;
    std::vector<uint8_t> d(72, 0);
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(d.data() + off, &v, 4); };
    auto put64 = [&](size_t off, uint64_t v) { std::memcpy(d.data() + off, &v, 8); };
    put32(0, kind);
    put64(8, doorbell);
    put32(16, 1);
    put64(24, *at);
    put32(32, size);
    put32(52, line);
    std::vector<uint8_t>& set = *descriptor;
    set = U32s({211});
    set.insert(set.end(), d.begin(), d.end());
    if (!Command("misc", 1, 4, set, &status, &out)) return false;
    *ok &= Check(status == 0, "the descriptor taken");
    if (!Command("misc", 1, 4, U32s({208, kind, 1}), &status, &out)) return false;
    *ok &= Check(status == 0, "the link runs");
    return true;
  }
  // The host's reader of a camera link's to-host ring.
  host::sensorhub::HostRing LinkRing(uint64_t ring, uint32_t size) {
    return host::sensorhub::HostRing(
        size, 64, [this, ring](uint64_t off, void* o, size_t n) { return host_.driver().ReadShared(ring + off, o, n); },
        [this, ring](uint64_t off, const void* data, size_t n) {
          return host_.driver().WriteShared(ring + off, data, n);
        });
  }

  bool CameraLink() {
    uint32_t status;
    std::vector<uint8_t> out;
    constexpr uint32_t kRing = 4096;
    Note("dorvanecontrol (misc connection 1): the face-sensor link's rings (property 211), then the link started "
         "(208)");
    uint64_t ring = 0;
    std::vector<uint8_t> set;
    bool ok = true;
    if (!OpenCameraLink(2, 0x2'2B44'C040, 90, kRing, &ring, &set, &ok)) return false;  // kind 2: ispglimra
    Note("a face-sensor payload (kind 1, state 7) from the proximity side becomes a 24-byte record of type 234 in "
         "the camera's ring");
    std::vector<uint8_t> write = {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1, 7};
    if (!Command("misc", 0, 0x173, write, &status, &out)) return false;
    ok &= Check(status == 0, "sent");
    host::sensorhub::HostRing peer = LinkRing(ring, kRing);
    std::vector<RingEntry> entries;
    std::string error;
    if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
    for (const RingEntry& r : entries) Out("ring   : ispglimra " + host::sensorhub::DescribeEntry(r));
    host::sensorhub::Buffer b;
    ok &= Check(entries.size() == 1 && host::sensorhub::ParseBuffer(entries[0].payload, &b, &error) &&
                    b.packets.size() == 1 && b.packets[0].type == 234 && b.packets[0].payload.size() == 24 &&
                    b.packets[0].payload[14] == 1 && b.packets[0].payload[15] == 7,
                "one record: kind 1, state 7");
    if (!Command("misc", 1, 10, U32s({83}), &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 36 && out[12] == 1, "property 83: the face-sensor link sent one");
    Note("malformed: a descriptor of 71 bytes, a second one, a link kind 5, a start without its word, payloads too "
         "short or of an unknown kind");
    struct Bad {
      uint32_t connection;
      uint16_t type;
      std::vector<uint8_t> input;
      uint32_t status;
      const char* what;
    };
    std::vector<uint8_t> shorter = set;
    shorter.pop_back();
    std::vector<uint8_t> kind0(write.begin(), write.begin() + 10);  // the name, then a kind-0 payload of 48 bytes
    kind0.resize(10 + 48, 0);
    const Bad bad[] = {
        {1, 4, shorter, 0xE00002C2, "71 bytes"},
        {1, 4, set, 0xE00002D8, "a second descriptor while the link runs"},
        {1, 4, U32s({208, 5, 1}), 0xE00002C2, "kind 5"},
        {1, 4, U32s({208, 2}), 0xE00002C2, "208 without its start word"},
        {0, 0x173, {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1}, 0xE00002BC, "kind 1 with 1 byte"},
        {0, 0x173, kind0, 0xE00002BC, "kind 0 with 48 bytes"},
        {0, 0x173, {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 9, 0}, 0xE00002C7, "kind 9"},
        {1, 27, {5}, 0xE00002C2, "command 27 to kind 5"},
        {1, 27, {2}, 0xE00002D8, "command 27 with nothing pending"},
    };
    for (const Bad& x : bad) {
      if (!Command("misc", x.connection, x.type, x.input, &status, &out)) return false;
      ok &= Check(status == x.status, x.what);
    }
    entries.clear();
    if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
    ok &= Check(entries.empty(), "nothing more in the ring");
    return ok;
  }

  // The stabilisation link "dorvane" (kind 0 of dorvanecontrol): the
  // camera side gives its ring and starts it, then the sensor-shift module
  // comes (212 = 1 through the link): the motion library's stabilisation
  // feed, primed with the bias the estimation learnt before, runs the
  // gyroscope at the chip's 1250 us and writes a 94-byte motion packet every
  // fourth sample (the 5000-us interval of property 213) into the camera's
  // ring, until the module goes (212 = 0).
  bool StabilisationLink() {
    uint32_t status;
    std::vector<uint8_t> out;
    constexpr uint32_t kRing = 32768;
    Note("dorvanecontrol (misc connection 1): the stabilisation link's ring (211) and its start (208); then the "
         "sensor-shift module comes (212 = 1), 200 ms pass and it goes (212 = 0)");
    uint64_t ring = 0;
    std::vector<uint8_t> set;
    bool ok = true;
    if (!OpenCameraLink(0, 0x2'2B44'C048, 91, kRing, &ring, &set, &ok)) return false;  // kind 0: dorvane
    if (!Command("misc", 1, 4, U32s({212, 0, 1}), &status, &out)) return false;
    ok &= Check(status == 0, "the sensor-shift module is active");
    host_.driver().PassTime(200000 * 24);
    host_.driver().AdvanceClock(0);
    if (!Command("misc", 1, 4, U32s({212, 0, 0}), &status, &out)) return false;
    ok &= Check(status == 0, "the sensor-shift module has gone");
    host_.driver().PassTime(10000 * 24);
    host_.driver().AdvanceClock(0);
    host::sensorhub::HostRing peer = LinkRing(ring, kRing);
    std::vector<RingEntry> entries;
    std::string error;
    if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
    std::vector<std::vector<uint8_t>> packets;
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer b;
      if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail("a ring entry: " + error);
      for (const host::sensorhub::SubPacket& p : b.packets)
        if (p.type == 200) packets.push_back(p.payload);
    }
    auto f32 = [](const std::vector<uint8_t>& p, size_t at) {
      float v;
      std::memcpy(&v, p.data() + at, 4);
      return double(v);
    };
    auto u64 = [](const std::vector<uint8_t>& p, size_t at) {
      uint64_t v;
      std::memcpy(&v, p.data() + at, 8);
      return v;
    };
    bool sized = !packets.empty(), spaced = true, rated = true;
    for (const std::vector<uint8_t>& p : packets) sized &= p.size() == 94 && p[1] == 94;
    ok &= Check(packets.size() >= 4, Printf("%zu motion packets (type 200) in the camera's ring", packets.size()));
    ok &= Check(sized, "each of 94 bytes, its size byte 94");
    if (!sized) return false;
    const std::vector<uint8_t>& first = packets.front();
    const float q0[4] = {float(f32(first, 10)), float(f32(first, 14)), float(f32(first, 18)), float(f32(first, 22))};
    for (size_t i = 0; i < packets.size(); ++i) {
      const std::vector<uint8_t>& p = packets[i];
      const float q[4] = {float(f32(p, 10)), float(f32(p, 14)), float(f32(p, 18)), float(f32(p, 22))};
      const double rate = std::sqrt(f32(p, 82) * f32(p, 82) + f32(p, 86) * f32(p, 86) + f32(p, 90) * f32(p, 90));
      const uint64_t dt = u64(p, 2) - u64(first, 2);
      if (i < 4 || i + 1 == packets.size())
        Out(Printf("dorvane: packet %zu: mode %u, +%llu us, turned %.3f deg, rate %.4f rad/s, flags %u%s", i, p[0],
                 static_cast<unsigned long long>(dt), Turn(q0, q), rate, p[57],
                 p[57] & 1 ? Printf(", accelerometer z %.3f g", f32(p, 74)).c_str() : ""));
      if (i > 0) spaced &= u64(p, 2) - u64(packets[i - 1], 2) == 5000;
      rated &= std::fabs(rate - kRateDps * 0.017453292) < 0.01 * kRateDps * 0.017453292 && (p[57] & 2) == 0;
    }
    ok &= Check(spaced, "one packet every fourth gyroscope sample: 5000 us apart");
    ok &= Check(rated, "each with the board's 90 deg/s, bias-corrected (within 1%), and flag bit 1 clear");
    const std::vector<uint8_t>& last = packets.back();
    const float q1[4] = {float(f32(last, 10)), float(f32(last, 14)), float(f32(last, 18)), float(f32(last, 22))};
    const double seconds = double(u64(last, 2) - u64(first, 2)) * 1e-6;
    ok &= Check(std::fabs(std::fabs(Turn(q0, q1)) - kRateDps * seconds) < 0.01 * kRateDps * seconds,
                "the attitude turns at 90 deg/s (within 1%)");
    if (!Command("misc", 1, 10, U32s({83}), &status, &out)) return false;
    uint64_t sends = 0;
    if (out.size() == 36) std::memcpy(&sends, out.data(), 8);
    ok &= Check(status == 0 && sends == packets.size(), "property 83: the stabilisation link sent each of them");
    Note("malformed: 212 without its word, 212 of 7 bytes, 212 to kind 5");
    struct Bad {
      std::vector<uint8_t> input;
      uint32_t status;
      const char* what;
    };
    const Bad bad[] = {
        {U32s({212, 0}), 0xE00002C2, "212 without its word"},
        {{212, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0xE00002C2, "212 of 7 bytes"},
        {U32s({212, 5, 1}), 0xE00002C2, "212 to kind 5"},
    };
    for (const Bad& x : bad) {
      if (!Command("misc", 1, 4, x.input, &status, &out)) return false;
      ok &= Check(status == x.status, x.what);
    }
    host_.driver().PassTime(10000 * 24);
    host_.driver().AdvanceClock(0);
    entries.clear();
    if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
    ok &= Check(entries.empty(), "nothing more in the ring: the feed stopped");
    return ok;
  }

  bool UserPanic() {
    Note("a fresh image: KavrenApp's command 121 with a terminated text stops it with \"user panic: %s\"");
    HubEndpoint& misc = E("misc");
    const char text[] = "from the host";
    std::vector<uint8_t> input(text, text + sizeof text);
    Out(Printf("host   : misc conn 0 command type 121, input [%s]", host::sensorhub::Hex(input).c_str()));
    if (!host_.Send(misc, 0, host::sensorhub::CommandBuffer(++misc.sequence, 121, host_.NextTag(misc), input)))
      return Fail(host_.error());
    std::string reason;
    if (!host_.AwaitCore(host::CoreState::kHalted, &reason)) return Fail(host_.error());
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    Out("core   : halted: " + reason);
    return Check(reason.find("user panic: from the host") != std::string::npos, "stopped by the user panic");
  }

  // The reports (data sub-packets) the "zvl" endpoint has sent once the
  // image has run for `microseconds` of its clock.
  bool ZvlReports(uint64_t microseconds, std::vector<std::vector<uint8_t>>* reports) {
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
        if (p.kind == 0 && p.type == 196) reports->push_back(p.payload);
      }
    }
    return true;
  }
  static std::vector<uint8_t> Ping(uint32_t value) {
    std::vector<uint8_t> b = {1};
    const std::vector<uint8_t> v = U32s({value});
    b.insert(b.end(), v.begin(), v.end());
    return b;
  }

  bool MotionService() {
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
    ok &= Check(reports.size() == 1 && reports[0] == std::vector<uint8_t>{1, 0x78, 0x56, 0x34, 0x12, 0, 0, 0},
                "the echo");
    Note("a 4-byte ping and command 7 (never taken) are refused");
    if (!Command("zvl", id, 32, {1, 0, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "4-byte ping: 0xe00002c7");
    if (!Command("zvl", id, 32, {7}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 7: 0xe00002c7");

    Note("seven pings in one host buffer, before the motion thread runs: six queued, the seventh answered "
         "0xe00002d5; then six echoes in order");
    std::vector<host::sensorhub::SubPacket> burst;
    std::vector<uint16_t> tags;
    for (uint32_t i = 1; i <= 7; ++i) {
      host::sensorhub::SubPacket p;
      p.kind = 1;
      p.type = 32;
      p.tag = host_.NextTag(zvl);
      std::vector<uint8_t> payload = U32s({0});
      const std::vector<uint8_t> ping = Ping(i);
      payload.insert(payload.end(), ping.begin(), ping.end());
      p.payload = payload;
      p.length = static_cast<uint32_t>(payload.size());
      tags.push_back(p.tag);
      burst.push_back(p);
    }
    Out(Printf("host   : zvl conn %u one buffer of seven commands type 32 (pings 1..7)", id));
    if (!host_.Send(zvl, id, host::sensorhub::RawBuffer(++zvl.sequence, burst))) return Fail(host_.error());
    std::vector<uint32_t> statuses;
    for (uint16_t tag : tags) {
      RingEntry entry;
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
    reports.clear();
    if (!ZvlReports(5000, &reports)) return false;
    std::vector<uint8_t> order;
    for (const auto& r : reports) {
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
    configure[11] = 900 & 0xFF;  // the gyroscope bias estimated again after 900 s at the soonest
    configure[12] = 900 >> 8;
    configure[28] = 1;
    if (!Command("zvl", id, 32, configure, &status, &out)) return false;
    ok &= Check(status == 0, "Configure queued");
    reports.clear();
    if (!ZvlReports(5000, &reports)) return false;
    if (!Command("zvl", id, 32, Ping(3), &status, &out)) return false;
    if (!Command("zvl", id, 32, {65, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 65: 0xe00002c7, and logged");
    if (!ZvlReports(5000, &reports)) return false;
    host_sensorhub::ZvlBatchCollector log;
    bool identity = false, batches_ok = true;
    size_t batches = 0;
    for (const auto& r : reports) {
      if (r[0] == 2) {
        batches_ok &= log.Add(r.data(), r.size());
        ++batches;
        continue;
      }
      Out(Printf("zvl    : report type %u, %zu bytes", r[0], r.size()));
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
      batches_ok &= !d.lost && !d.sequence_gap;
    }
    ok &= Check(batches_ok && lines != 0,
                Printf("%zu log batches in %zu drains, none lost", batches, log.drains().size()));
    return ok;
  }

  // The data reports of an endpoint and the "zvl" log batches while the
  // image runs `microseconds` of its clock in 10-ms steps.
  bool DeviceMotionReports(const char* endpoint, uint64_t microseconds, std::vector<host::sensorhub::SubPacket>* out,
                           host_sensorhub::ZvlBatchCollector* log) {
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
  void ShowLog(const host_sensorhub::ZvlBatchCollector& log, const char* only) {
    std::string last;
    size_t repeats = 0;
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

  // Degrees from the record's quaternion (x, y, z, w): the tilt between
  // the filter's predicted down, R(q)^T (0, 0, -1), and the accelerometer's
  // reading (1 g on +z), and the turn about the device's z axis since q0
  // (conj(q0) q).
  static double TiltError(const float* q) {
    const double x = q[0], y = q[1];
    const double down_z = -(1.0 - 2.0 * (x * x + y * y));
    return std::acos(std::max(-1.0, std::min(1.0, down_z))) * 180.0 / M_PI;
  }
  static double Turn(const float* q0, const float* q) {
    // conj(q0) (x) q, its z and w parts.
    const double ax = -q0[0], ay = -q0[1], az = -q0[2], aw = q0[3];
    const double w = aw * q[3] - ax * q[0] - ay * q[1] - az * q[2];
    const double z = aw * q[2] + ax * q[1] - ay * q[0] + az * q[3];
    return 2.0 * std::atan2(z, w) * 180.0 / M_PI;
  }
  static double Wrap(double degrees) {
    while (degrees > 180.0) degrees -= 360.0;
    while (degrees <= -180.0) degrees += 360.0;
    return degrees;
  }

  bool DeviceMotion() {
    uint32_t status;
    std::vector<uint8_t> out;
    const uint32_t id = Id("devmotion");
    Note("the device-motion service \"devmotion\" (instance 5 of the motion library's provider): its report "
         "descriptor (query), the interval (property 0) and malformed requests");
    if (!Command("devmotion", id, 1, {}, &status, &out)) return false;
    bool ok = Check(status == 0 && out.size() == 21 && out[4] == 5 && out[17] == 92,
                    "the 21-byte descriptor: usage 5, 92-byte reports");
    if (!Command("devmotion", id, 4, {0, 0, 0, 0, 0x10, 0x27}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "property 0 with a 2-byte value: bad argument");
    if (!Command("devmotion", id, 4, U32s({1, 10000}), &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "property 1: unsupported");
    if (!Command("devmotion", id, 32, {2, 1}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 2 of 2 bytes: read as 0xff, unsupported");
    if (!Command("devmotion", id, 10, U32s({0}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0}), "no interval yet: property 0 reads 0");

    Note("property 0 = 10000 us: the provider takes the accelerometer (10 ms) and the gyroscope (5 ms) from the "
         "motion library's rings, runs the instance's attitude filter on every sample and sends every second "
         "52-byte attitude record (kind 3) to the host; 1 s of the board's motion (flat, 90 degrees a second about "
         "z, read -90 dps by the gyroscope, whose calibration still turns the rate's sign) against the filter");
    if (!Command("devmotion", id, 4, U32s({0, 10000}), &status, &out)) return false;
    ok &= Check(status == 0, "interval set");
    if (!Command("devmotion", id, 10, U32s({0}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({10000}), "property 0 reads 10000 (decimation 2 x 5000)");
    std::vector<host::sensorhub::SubPacket> packets;
    host_sensorhub::ZvlBatchCollector log;
    if (!DeviceMotionReports("devmotion", 1000000, &packets, &log)) return false;
    ShowLog(log, "ZVKAVRENDM");
    // The host stopped its accelerometer and gyroscope clients before: the
    // motion library keeps the chips running, but those endpoints get nothing.
    size_t stray = 0;
    for (const char* name : {"accel", "gyro"}) {
      std::vector<RingEntry> entries;
      if (!host_.TakeEntries(E(name), 0, &entries)) return Fail(host_.error());
      stray += entries.size();
    }
    ok &= Check(stray == 0, Printf("the host's stopped accel and gyro endpoints received %zu entries", stray));
    std::vector<host::sensorhub::AttitudeRecord> records;
    for (const auto& p : packets) {
      host::sensorhub::AttitudeRecord r;
      if (host::sensorhub::AttitudeRecordOf(p, &r)) records.push_back(r);
    }
    ok &= Check(records.size() >= 80 && records.size() == packets.size(),
                Printf("%zu kind-3 records, nothing else", records.size()));
    if (records.empty()) return false;
    bool spaced = true, counted = true;
    for (size_t i = 1; i < records.size(); ++i) {
      spaced &= records[i].time - records[i - 1].time == 10000;
      counted &= records[i].sequence == records[i - 1].sequence + 2;
    }
    ok &= Check(spaced && counted, "10 ms apart, the sequence word by 2 (every second 5-ms record)");
    size_t first = 0;
    while (first < records.size() && (records[first].status & 0x4100) != 0x4100) ++first;
    ok &= Check(first < records.size() && first * 10000 <= 300000,
                Printf("the filter has its attitude (status 0x4100) from record %zu on", first));
    if (first == records.size()) return false;
    const auto& r0 = records[first];
    double worst_tilt = 0, worst_turn = 0, worst_user = 0;
    for (size_t i = first; i < records.size(); ++i) {
      const auto& r = records[i];
      const double truth = Wrap(-kRateDps * double(r.time - r0.time) * 1e-6);
      const double turn = Turn(r0.q, r.q);
      worst_tilt = std::max(worst_tilt, TiltError(r.q));
      worst_turn = std::max(worst_turn, std::fabs(Wrap(turn - truth)));
      for (float u : r.user) worst_user = std::max(worst_user, std::fabs(double(u)));
      if ((i - first) % 20 == 0) {
        Out(Printf("attitude: t=+%6llu us seq %3u status 0x%04x q=(%.4f %.4f %.4f %.4f) turned %8.3f deg "
                   "(script %8.3f) tilt %.3f deg",
                   (unsigned long long)(r.time - r0.time), r.sequence, r.status, r.q[0], r.q[1], r.q[2], r.q[3], turn,
                   truth, TiltError(r.q)));
      }
    }
    ok &= Check(worst_tilt < 0.5, Printf("tilt within 0.5 deg of the accelerometer's gravity (worst %.3f)", worst_tilt));
    ok &= Check(worst_turn < 0.5, Printf("the turn about z within 0.5 deg of -90 deg/s (worst %.3f)", worst_turn));
    ok &= Check(worst_user < 0.01, Printf("user acceleration below 0.01 g (worst %.4f)", worst_user));

    Note("property 0 = 0: host reports stop at once; the filter stays linked 10 s (the gyroscope follows motion "
         "only), then the provider lets the sensors go");
    if (!Command("devmotion", id, 4, U32s({0, 0}), &status, &out)) return false;
    packets.clear();
    host_sensorhub::ZvlBatchCollector after;
    if (!DeviceMotionReports("devmotion", 10100000, &packets, &after)) return false;
    ShowLog(after, "ZVKAVRENDM");
    ok &= Check(packets.empty(), "no record after the stop");
    if (!Command("devmotion", id, 10, U32s({0}), &status, &out)) return false;
    ok &= Check(status == 0 && out == U32s({0}), "property 0 reads 0");
    return ok && HeadingDeviceMotion();
  }

  bool HeadingDeviceMotion() {
    uint32_t status;
    std::vector<uint8_t> out;
    const uint32_t id = Id("devmotion6");
    Note("\"devmotion6\" is instance 4, the heading variant: in magnetometer mode the provider also reads the "
         "compass ring (10 ms) and, once a field is held, sends 92-byte records (kind 2) with the newest raw field "
         "and the heading output; no compass calibration is in use (level 0), so the field corrects nothing");
    if (!Command("devmotion6", id, 4, U32s({0, 10000}), &status, &out)) return false;
    bool ok = Check(status == 0, "interval set");
    std::vector<host::sensorhub::SubPacket> packets;
    host_sensorhub::ZvlBatchCollector log;
    if (!DeviceMotionReports("devmotion6", 500000, &packets, &log)) return false;
    ShowLog(log, "ZVKAVRENDM");
    std::vector<host::sensorhub::AttitudeRecord> records;
    for (const auto& p : packets) {
      host::sensorhub::AttitudeRecord r;
      if (host::sensorhub::AttitudeRecordOf(p, &r) && r.kind == 2) records.push_back(r);
    }
    ok &= Check(records.size() >= 30, Printf("%zu kind-2 records of %zu", records.size(), packets.size()));
    if (records.empty()) return false;
    bool field = true, flags = true;
    double worst_turn = 0;
    const double a0 = std::atan2(records[0].field[1], records[0].field[0]) * 180.0 / M_PI;
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      const double h = std::hypot(double(r.field[0]), double(r.field[1]));
      field &= std::fabs(h - 30.0) < 0.5 && std::fabs(r.field[2] + 40.0) < 0.5;
      flags &= (r.status & 0x2108) == 0x2100 && r.level == 0;
      const double a = std::atan2(r.field[1], r.field[0]) * 180.0 / M_PI;
      const double truth = -kRateDps * double(r.time - records[0].time) * 1e-6;
      worst_turn = std::max(worst_turn, std::fabs(Wrap(a - a0 - truth)));
      if (i % 10 == 0) {
        Out(Printf("heading : t=+%6llu us seq %3u status 0x%04x field=(%.2f %.2f %.2f) uT heading %.2f deg "
                   "accuracy %.2f deg",
                   (unsigned long long)(r.time - records[0].time), r.sequence, r.status, r.field[0], r.field[1],
                   r.field[2], r.heading, r.accuracy));
      }
    }
    ok &= Check(field, "the raw field: 30 uT horizontal, -40 uT vertical (within 0.5)");
    ok &= Check(worst_turn < 6.0,
                Printf("the field turns the other way at 90 deg/s (within 6 deg: the compass's FIFO is read in "
                       "batches, a record carries the newest field the hub holds; worst %.2f)", worst_turn));
    ok &= Check(flags, "status 0x2100 (attitude, heading output), never 0x8 (no compass update without calibration)");
    if (!Command("devmotion6", id, 4, U32s({0, 0}), &status, &out)) return false;
    packets.clear();
    host_sensorhub::ZvlBatchCollector after;
    if (!DeviceMotionReports("devmotion6", 10100000, &packets, &after)) return false;
    ShowLog(after, "ZVKAVRENDM");
    return ok && Check(packets.empty(), "stopped; the sensors let go after 10 s");
  }

  bool Orientation() {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("aggregate1 connection 1 is the orientation service: its 48-byte descriptor, malformed requests, the "
         "form factor (command 4) and orientations on (property 0 = 1)");
    if (!Command("aggregate1", 1, 1, {}, &status, &out)) return false;
    bool ok = Check(status == 0 && out.size() == 48 && out.back() == 0xC0, "the descriptor");
    if (!Command("aggregate1", 1, 32, {9, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002CC, "command 9: unsupported (0xe00002cc)");
    if (!Command("aggregate1", 1, 32, {4, 2}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C2, "command 4 without the cover byte: bad argument");
    if (!Command("aggregate1", 1, 4, U32s({1, 1}), &status, &out)) return false;
    ok &= Check(status == 0xE00002CC, "property 1: unsupported (0xe00002cc)");
    if (!Command("aggregate1", 1, 32, {2}, &status, &out)) return false;
    ok &= Check(status == 0 && out.size() == 10 && out[0] == 2 && out[1] == 7, "the cached report: 7, not known yet");
    if (!Command("aggregate1", 1, 32, {4, 2, 0}, &status, &out)) return false;
    ok &= Check(status == 0, "form factor 2");
    if (!Command("aggregate1", 1, 4, U32s({0, 1}), &status, &out)) return false;
    ok &= Check(status == 0, "orientations on");
    Note("form factor 2 asks for the gyroscope while the device moves: the board's model turns at 90 degrees a "
         "second, so the service sees a rotating device and decides nothing");
    std::vector<std::vector<uint8_t>> reports;
    if (!OrientationReports(500000, &reports)) return false;
    ok &= Check(reports.empty(), "no report while it turns");
    if (!Command("aggregate1", 1, 4, U32s({0, 0}), &status, &out)) return false;
    Note("orientations off, form factor 0 (no gyroscope), on again: lying flat with 1 g on +z the model is face "
         "down (6) by the service's convention (face up reads z negative); one 10-byte report {2, code, time}, the "
         "same as the cached report (command 2)");
    if (!Command("aggregate1", 1, 32, {4, 0, 0}, &status, &out)) return false;
    if (!Command("aggregate1", 1, 4, U32s({0, 1}), &status, &out)) return false;
    ok &= Check(status == 0, "orientations on");
    if (!OrientationReports(500000, &reports)) return false;
    for (const auto& r : reports) Out("orient : report [" + host::sensorhub::Hex(r, 2) + "] + time");
    ok &= Check(reports.size() == 1 && reports[0].size() == 10 && reports[0][0] == 2 && reports[0][1] == 6,
                "one report: face down (6)");
    if (!Command("aggregate1", 1, 32, {2}, &status, &out)) return false;
    ok &= Check(status == 0 && !reports.empty() && out == reports[0], "the cached report is that report");
    if (!Command("aggregate1", 1, 4, U32s({0, 0}), &status, &out)) return false;
    ok &= Check(status == 0, "orientations off: the accelerometer is let go");
    reports.clear();
    if (!OrientationReports(100000, &reports)) return false;
    return ok && Check(reports.empty(), "no report after off");
  }
  // The orientation reports of aggregate1 while the image runs, and the
  // service's log lines.
  bool OrientationReports(uint64_t microseconds, std::vector<std::vector<uint8_t>>* reports) {
    host_sensorhub::ZvlBatchCollector log;
    const bool ok =
        StepAndTake(microseconds, {"aggregate1", "zvl"}, [&](const char* name, const host::sensorhub::SubPacket& p) {
          if (p.kind != 0 || p.type != 196 || p.payload.empty()) return;
          if (std::strcmp(name, "zvl") == 0) {
            if (p.payload[0] == 2) log.Add(p.payload.data(), p.payload.size());
          } else {
            reports->push_back(p.payload);
          }
        });
    ShowLog(log, "[Orientation]");
    return ok;
  }

  // The gyroscope bias and the alarms, on the classification's motion
  // state: the board holds still (its turn stopped) while the host's
  // temperature fit (command 10) is in force; then an alarm wakes the host.
  bool BiasAndAlarm() {
    uint32_t status;
    std::vector<uint8_t> out;
    const uint32_t id = Id("zvl");
    Note("the board stops turning; the host's fit (command 10: intercepts 0.2, -0.1 and 0.05 deg/s, no slope) and "
         "12 s at rest: once the classification finds the device still each of the two estimator modules (the linear "
         "fit's and the binned fit's) runs the estimation on the 50-Hz gyroscope (types 18 each second and at its "
         "stop); the report module sends type 29 when a bias record comes (at most once a second); the first learns "
         "the fit away (the board's gyroscope has no bias), and the gyroscope goes once both converged");
    if (!host_.Turn(0)) return Fail(host_.error());
    std::vector<uint8_t> fit(28, 0);
    fit[0] = 10;
    const float intercept[3] = {0.2f, -0.1f, 0.05f};
    std::memcpy(fit.data() + 16, intercept, sizeof intercept);
    if (!Command("zvl", id, 32, fit, &status, &out)) return false;
    bool ok = Check(status == 0, "the fit queued");
    std::vector<std::vector<uint8_t>> r18, r29;
    if (!StepAndTake(12000000, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
          if (p.kind != 0 || p.type != 196 || p.payload.empty()) return;
          if (p.payload[0] == 18 && p.payload.size() == 24) r18.push_back(p.payload);
          if (p.payload[0] == 29 && p.payload.size() == 32) r29.push_back(p.payload);
        }))
      return false;
    std::string states;
    for (const auto& r : r18) states += Printf(" %u%s", r[1], r[2] != 0 ? "c" : "");
    Out("bias   : type 18 states (c: converged):" + states);
    ok &= Check(!r18.empty() && r18.back()[1] == 3 && r18.back()[2] == 1, "the estimation stopped converged (state 3)");
    ok &= Check(!r29.empty(), "the learnt bias reported (type 29)");
    if (!r29.empty()) {
      float b[3];
      std::memcpy(b, r29.back().data() + 4, sizeof b);
      Out(Printf("bias   : %zu type-29 reports; the last: %.4f %.4f %.4f deg/s, converged %u", r29.size(),
                 b[0] / 0.017453292f, b[1] / 0.017453292f, b[2] / 0.017453292f, r29.back()[1]));
      const float limit = 0.01f * 0.017453292f;
      ok &= Check(std::fabs(b[0]) < limit && std::fabs(b[1]) < limit && std::fabs(b[2]) < limit,
                  "the total bias within 0.01 deg/s of the board's none");
    }

    Note("an alarm (command 3: trigger 9, which has run since the first summary, duration 0) and zvl asleep: the "
         "alarm module asks for the classification while a trigger is armed; the next summary fires it: the wake "
         "(type 8, reason 1) and type 5 (not streaming, the time since the trigger's start) stored until the host "
         "wakes");
    std::vector<uint8_t> alarm(16, 0);
    alarm[0] = 3;
    alarm[4] = 9;
    if (!Command("zvl", id, 32, alarm, &status, &out)) return false;
    ok &= Check(status == 0, "the alarm queued");
    HubEndpoint& zvl = E("zvl");
    if (!host_.SleepEndpoint(zvl)) return Fail(host_.error());
    for (uint64_t t = 0; t < 3000000; t += 10000) {
      host_.driver().PassTime(10000 * 24);
      host_.driver().AdvanceClock(0);
    }
    bool level;
    uint32_t asserts, releases;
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
      if (r.size() >= 8) std::memcpy(&trigger, r.data() + 4, 4);
      fired |= r[0] == 5 && r.size() == 16 && r[1] == 0 && trigger == 9;
      woke |= r[0] == 8 && r.size() == 8 && r[1] == 1;
    }
    ok &= Check(fired, "type 5: trigger 9, not streaming");
    ok &= Check(woke, "type 8: the wake, reason 1");
    Note("the board turns again at 90 degrees a second");
    if (!host_.Turn(int32_t(kRateDps * 1000))) return Fail(host_.error());
    return ok;
  }

  // The motion classification on the image's toy model, while the host
  // has activity and step reports on (Configure): the board lies still,
  // then walks at 2 Hz (a bounce of 0.3 g on z) for 40 s.
  bool Walk() {
    Note("the board's motion chips walk: a 2-Hz bounce of 0.3 g (and its harmonic) on z for 40 s, then rest 12 s; the motion "
         "classification (a spectrum run every 2.56 s, the image's toy model) reports the activity (type 3: "
         "0x2 at rest, found still in the gravity frame without evaluating the model; 0x20 walking) and the steps "
         "(type 4) counted by its activity session");
    uint32_t first_steps = 0;
    bool have_first = false;
    auto collect = [&](uint64_t microseconds, std::vector<uint32_t>* codes, uint32_t* steps) {
      return StepAndTake(microseconds, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        if (p.kind != 0 || p.type != 196 || p.payload.size() < 8) return;
        uint32_t v;
        std::memcpy(&v, &p.payload[4], 4);
        if (p.payload[0] == 3 && (codes->empty() || codes->back() != v)) codes->push_back(v);
        if (p.payload[0] == 4) *steps = v;
      });
    };
    std::vector<uint32_t> rest, walking;
    uint32_t steps = 0;
    if (!collect(6000000, &rest, &steps)) return false;
    first_steps = steps;
    have_first = true;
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
    bool ok = Check(!rest.empty() && rest.back() == 0x2, "at rest: the device-at-rest code (0x2)");
    ok &= Check(!after.empty() && after.back() == 0x2, "at rest again: 0x2");
    ok &= Check(!walking.empty() && walking.back() == 0x20, "walking: 0x20");
    const double counted = double(steps - first_steps), expected = 80.0;
    ok &= Check(have_first && counted >= 0.8 * expected && counted <= 1.05 * expected,
                "the walk's steps: about two a second (the first runs confirm the cadence)");
    return ok;
  }

  static std::vector<uint8_t> GestureHint(uint8_t code, uint64_t delay) {
    std::vector<uint8_t> c = {3, code};
    c.resize(10);
    std::memcpy(&c[2], &delay, 8);
    return c;
  }
  bool Gesture() {
    uint32_t status;
    std::vector<uint8_t> out;
    Note("aggregate1 connection 0 is the gesture control service: its 21-byte descriptor, commands refused by "
         "length or kind, the control mode (command 5), then three hints (command 3: codes 1, 1 and 4, 50 ms "
         "apart): the accelerometer is read while they wait; each due hint is a gesture report {6, code, 0, 0, 0, "
         "power, direction, 0} sent as wake data (code 7), the repeated 1 dropped");
    if (!Command("aggregate1", 0, 1, {}, &status, &out)) return false;
    bool ok = Check(status == 0 && out.size() == 21 && out[4] == 3, "the descriptor");
    if (!Command("aggregate1", 0, 32, {5, 2, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 5 of 3 bytes: refused");
    if (!Command("aggregate1", 0, 32, {1, 0, 0, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 1 (5 bytes, never taken): refused");
    if (!Command("aggregate1", 0, 32, {5, 2, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0, "control mode 2");
    for (uint8_t code : {uint8_t(1), uint8_t(1), uint8_t(4)}) {
      if (!Command("aggregate1", 0, 32, GestureHint(code, 50000), &status, &out)) return false;
      ok &= Check(status == 0 && out == U32s({1}), "hint queued (accepted flag 1)");
    }
    std::vector<host::sensorhub::SubPacket> reports;
    host_sensorhub::ZvlBatchCollector log;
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
      if (!p.payload.empty()) codes.push_back(p.payload.size() > 1 ? p.payload[1] : 0);
    }
    const bool powered = !reports.empty() && reports[0].payload.size() == 8 && reports[0].payload[5] != 0;
    ok &= Check(shaped && (codes == (powered ? std::vector<uint8_t>{1, 4} : std::vector<uint8_t>{1})),
                powered ? "codes 1 and 4 (the endpoint is powered), the repeated 1 dropped"
                        : "code 1 only (the endpoint is not powered: other codes wait for it), the repeated 1 dropped");
    reports.clear();
    if (!StepAndTake(100000, {"aggregate1"}, [&](const char*, const host::sensorhub::SubPacket& p) {
          if (p.kind == 0 && p.type == 196) reports.push_back(p);
        }))
      return false;
    return ok && Check(reports.empty(), "nothing more: the queue is empty");
  }

  bool SampleBuffers() {
    uint32_t status;
    std::vector<uint8_t> out;
    const uint32_t id = Id("zvl");
    Note("the sample buffers (zvl command 18, samples a second of the accelerometer, gyroscope and barometer): the "
         "accelerometer at 100 and the gyroscope at 200 stream delta-coded blocks in 218-byte chunks (type 25), "
         "decoded on the host and checked against the chip models: 1 g on z (4096), -90 dps on z (-1440); the rings "
         "carry every chip sample (800 Hz while the host's own clients of the sensors stay registered)");
    std::vector<uint8_t> c18(13, 0);
    c18[0] = 18;
    const int32_t rates[3] = {100, 200, 0};
    std::memcpy(&c18[1], rates, sizeof rates);
    if (!Command("zvl", id, 32, c18, &status, &out)) return false;
    bool ok = Check(status == 0, "command 18 queued");
    if (!Command("zvl", id, 32, {18, 1, 0, 0}, &status, &out)) return false;
    ok &= Check(status == 0xE00002C7, "command 18 of 4 bytes: refused");
    host_sensorhub::ZvlChunkCollector chunks;
    host_sensorhub::ZvlBatchCollector log;
    size_t bad = 0;
    if (!StepAndTake(4000000, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
          if (p.kind != 0 || p.type != 196 || p.payload.empty()) return;
          if (p.payload[0] == 25) bad += !chunks.Add(p.payload.data(), p.payload.size());
          if (p.payload[0] == 2) log.Add(p.payload.data(), p.payload.size());
        }))
      return false;
    ShowLog(log, "Buffer sampling");
    ok &= Check(bad == 0 && !chunks.sequenceGap(), "every chunk well formed, no sequence gap");
    size_t blocks[3] = {}, samples[3] = {};
    bool values = true, decoded = true, ordered = true;
    for (const auto& b : chunks.blocks()) {
      std::vector<host_sensorhub::ZvlSample> s;
      decoded &= host_sensorhub::ZvlDecodeBlock(b, &s);
      ++blocks[b.stream];
      samples[b.stream] += s.size();
      for (size_t i = 0; i < s.size(); ++i) {
        ordered &= i == 0 || s[i].time > s[i - 1].time;
        if (b.stream == 0) values &= std::abs(s[i].values[0]) <= 41 && std::abs(s[i].values[1]) <= 41 &&
                                     std::abs(s[i].values[2] - 4096) <= 41;
        if (b.stream == 1) values &= s[i].values[0] == 0 && s[i].values[1] == 0 && std::abs(s[i].values[2] + 1440) <= 2;
      }
      if (!s.empty() && blocks[b.stream] == 1)
        Out(Printf("samples: stream %u block of %zu bytes, %zu samples, first (%d %d %d) last (%d %d %d), %llu us",
                   b.stream, b.bytes.size(), s.size(), s.front().values[0], s.front().values[1], s.front().values[2],
                   s.back().values[0], s.back().values[1], s.back().values[2],
                   (unsigned long long)(s.back().time - s.front().time)));
    }
    ok &= Check(decoded && ordered, "every block decodes, its times increasing");
    ok &= Check(blocks[0] >= 1 && blocks[1] >= 1 && blocks[2] == 0,
                Printf("%zu accelerometer and %zu gyroscope blocks, no pressure", blocks[0], blocks[1]));
    ok &= Check(values, "the values: 1 g on z within 1%, -90 dps on z within 0.125 dps, the other axes 0");
    std::memset(&c18[1], 0, 12);
    if (!Command("zvl", id, 32, c18, &status, &out)) return false;
    size_t after = 0;
    if (!StepAndTake(4000000, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
          after += p.kind == 0 && p.type == 196 && !p.payload.empty() && p.payload[0] == 25;
        }))
      return false;
    return ok && Check(status == 0 && after == 0, "stopped: no chunk after");
  }

  bool Watchdog() {
    Note("KavrenApp blocks the main run loop; 200 ms of the image's clock later its watchdog has stopped it");
    HubEndpoint& misc = E("misc");
    const uint16_t tag = host_.NextTag(misc);
    if (!host_.Send(misc, 0, host::sensorhub::CommandBuffer(++misc.sequence, 0x172, tag, {}))) return Fail(host_.error());
    host_.driver().AdvanceClock(200000 * 24);  // two watchdog periods of the image's clock
    std::string reason;
    if (!host_.AwaitCore(host::CoreState::kHalted, &reason)) return Fail(host_.error());
    // The run loop's address is the image's own: shown as a name.
    reason = std::regex_replace(reason, std::regex("No pulse on (0x)?[0-9a-fA-F]+"), "No pulse on <main run loop>");
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    Out("core   : halted: " + reason);
    return Check(reason.find("No pulse on <main run loop>") != std::string::npos, "stopped by the watchdog");
  }

  SensorHubHost& host_;
  Syslog& syslog_;
  std::vector<std::pair<std::string, uint32_t>> ids_;
};

}  // namespace

// --motion FILE: the board's motion chips play the file's trajectory
// (sensorhub::MotionTrajectory) and the host checks the attitude records
// against it, instead of the main job's scenario.
int RunMotion(const std::string& image_dir, const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  sensorhub::MotionTrajectory motion;
  std::string error;
  if (!in || !motion.Parse(text.str(), &error)) {
    Out("sensorhubhost: " + file + ": " + (in ? error : std::string("cannot be read")));
    return 1;
  }
  Syslog syslog;
  std::unique_ptr<SensorHubHost> host = SensorHubHost::Boot(
      image_dir, &Out, [&syslog](const std::string& l) { syslog.Take(l); }, &error, {"--motion=" + file});
  if (!host) {
    Out("sensorhubhost: " + error);
    return 1;
  }
  Scenario scenario(*host, syslog);
  return scenario.RunTrajectory(motion) ? 0 : 1;
}

int main(int argc, char** argv) {
  std::string image_dir = "images", motion;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--image-dir") == 0 && i + 1 < argc) image_dir = argv[++i];
    if (std::strcmp(argv[i], "--motion") == 0 && i + 1 < argc) motion = argv[++i];
  }
  if (!motion.empty()) return RunMotion(image_dir, motion);
  Syslog syslog;
  std::string error;
  std::unique_ptr<SensorHubHost> host =
      SensorHubHost::Boot(image_dir, &Out, [&syslog](const std::string& l) { syslog.Take(l); }, &error);
  if (!host) {
    Out("sensorhubhost: " + error);
    return 1;
  }
  Scenario scenario(*host, syslog);
  if (!scenario.Run()) return 1;
  host.reset();
  Out("-- a second boot of the image");
  Syslog syslog2;
  host = SensorHubHost::Boot(image_dir, &Out, [&syslog2](const std::string& l) { syslog2.Take(l); }, &error);
  if (!host) {
    Out("sensorhubhost: " + error);
    return 1;
  }
  Scenario panic(*host, syslog2);
  return panic.RunPanic() ? 0 : 1;
}
