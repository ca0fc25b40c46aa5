// sensorhubhost: the motion sensors' samples, checked against the board's scripted motion,
// and the motion library's sample buffers.
#include "hub_runner.h"

namespace sensorhubhost {

// 16.16 as text with three decimals (integers only: the same every run).
std::string Runner::Fixed(int64_t v) {
  // The sign is taken off first, so rounding works on the magnitude and halves go away from zero.
  // For v = -98304 (-1.5), m is 98304, milli is 1500 and the text is "-1.500". A tiny negative
  // such as -1 keeps its sign and prints "-0.000".
  const bool negative = v < 0;
  const uint64_t m = uint64_t(negative ? -v : v);
  // Adding 32768, half of 65536, before the shift rounds to the nearest thousandth instead of
  // cutting off. The multiplication comes before the shift, since shifting first would lose the
  // fraction.
  const uint64_t milli = (m * 1000 + 32768) >> 16;
  return Printf("%s%llu.%03llu", negative ? "-" : "", (unsigned long long)(milli / 1000),
                (unsigned long long)(milli % 1000));
}

// Runs `microseconds` of the image's clock in 10-ms steps, handing each
// sub-packet the named endpoints receive to `take`.
bool Runner::StepAndTake(uint64_t microseconds, std::initializer_list<const char*> names,
                         const std::function<void(const char*, const host::sensorhub::SubPacket&)>& take) {
  // A length that is not a multiple of 10000 is rounded up to a whole step: 15000 runs two steps.
  // Zero runs none and returns true with nothing taken.
  for (uint64_t t = 0; t < microseconds; t += 10000) {
    // Time is handed over at 24 units a microsecond, so one step is 240000 units.
    host_.driver().PassTime(10000 * 24);
    host_.driver().AdvanceClock(0);
    // The endpoints are drained after every step, in the order of `names`. Within a step `take`
    // sees all packets of the first name before those of the second, so the order across endpoints
    // is not the order of time.
    for (const char* name : names) {
      std::vector<RingEntry> entries;
      if (!host_.TakeEntries(E(name), 0, &entries)) return Fail(host_.error());
      for (const RingEntry& r : entries) {
        host::sensorhub::Buffer b;
        std::string error;
        // A buffer that does not parse ends the run at once; packets already handed to `take` stay
        // with the caller.
        if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail(name + std::string(": ") + error);
        for (const host::sensorhub::SubPacket& p : b.packets) take(name, p);
      }
    }
  }
  return true;
}

// Streams `microseconds` of the image's clock, keeping every sample the
// sensors' endpoints receive.
bool Runner::Stream(uint64_t microseconds, std::vector<host::sensorhub::AxisSample>* samples,
                    std::vector<host::sensorhub::PressureSample>* pressures) {
  // Samples are appended, never cleared, so a caller that reuses its vectors must empty them
  // between runs. All axis sensors land in one vector, told apart by their type through OfType; a
  // packet neither parser accepts is dropped without an error.
  return StepAndTake(microseconds, {"accel", "gyro", "compass", "pressure"},
                     [&](const char*, const host::sensorhub::SubPacket& p) {
                       host::sensorhub::AxisSample a;
                       host::sensorhub::PressureSample ps;
                       if (host::sensorhub::AxisSampleOf(p, &a)) samples->push_back(a);
                       // `pressures` may be null: the barometer's endpoint is drained all the same
                       // and its samples are discarded.
                       if (host::sensorhub::PressureSampleOf(p, &ps) && pressures != nullptr) pressures->push_back(ps);
                     });
}

std::vector<host::sensorhub::AxisSample> Runner::OfType(const std::vector<host::sensorhub::AxisSample>& all,
                                                        uint16_t type) {
  // The order of `all` is kept, which Spaced and the compass check depend on because they compare
  // neighbours.
  std::vector<host::sensorhub::AxisSample> out;
  for (const auto& a : all) {
    if (a.type == type) out.push_back(a);
  }
  return out;
}

void Runner::ShowSamples(const char* what, const std::vector<host::sensorhub::AxisSample>& s, uint64_t t0) {
  // Every 20th sample is shown, so at 10 ms apart a second of a hundred samples gives five lines,
  // 200 ms apart. `t0` must not be later than a shown sample, because the times are unsigned and
  // the difference would wrap.
  for (size_t i = 0; i < s.size(); i += 20) {
    Out(Printf("sample : %-7s t=+%7llu us  x=%s y=%s z=%s  temperature=%s", what,
               (unsigned long long)(s[i].time - t0), Fixed(s[i].x).c_str(), Fixed(s[i].y).c_str(),
               Fixed(s[i].z).c_str(), Fixed(s[i].temperature).c_str()));
  }
}

bool Runner::Near(int64_t v, double want, double tolerance) {
  // `v` is 16.16 while `want` and `tolerance` are in plain units. For example -65000 is about
  // -0.9918, which is within 0.01 of -1.0. The bound itself still passes.
  return std::fabs(double(v) / 65536.0 - want) <= tolerance;
}

// Successive intervals within `slack` of `period`.
bool Runner::Spaced(const std::vector<host::sensorhub::AxisSample>& s, uint64_t period, uint64_t slack) {
  for (size_t i = 1; i < s.size(); ++i) {
    // The difference is unsigned: a time that steps back wraps to a huge value and is rejected
    // below like any other bad interval.
    const uint64_t d = s[i].time - s[i - 1].time;
    // The slack is added to `d` rather than taken from `period`, so nothing goes below zero when
    // the slack is the larger. With 10000 and 1250, intervals from 8750 to 11250 pass.
    if (d + slack < period || d > period + slack) return false;
  }
  // An empty list fails, as there is nothing to vouch for; a single sample has no interval and
  // passes.
  return !s.empty();
}

// Two kinds of failure are kept apart: a command or stream that cannot be carried out returns
// false at once, while a failed check clears `ok` and the run goes on, so one run shows every
// mismatch. The steps build on each other: the start-up calibration is read before any is set, and
// the sensors run until the last block stops them.
bool Runner::Motion() {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("the motion sensors on bus 1: the inertial chip (accel, gyro) and the magnetometer (compass) play a device "
       "lying flat face up and turning about z at 90 degrees a second, in a 30 uT horizontal and -40 uT vertical field");
  Note("accel's calibration (property 39): version -1 (none set), range 8 g, 16000 on the diagonal");
  // Command type 10 reads the property whose key is its input; type 4 writes one, the key followed
  // by the value.
  if (!Command("accel", Id("accel"), 10, U32s({39}), &status, &out)) return false;
  // The 44 bytes are eleven 32-bit words: the version (0xFFFFFFFF is -1), the range and the nine
  // matrix elements row by row.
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
  // 1250 us is one period at 800 Hz, and eight of them make the 10000 us asked for. The same 1250
  // is the slack given to Spaced further down.
  ok &= Check(status == 0 && out == U32s({1250}), "the accelerometer's applied period is 1250 us");
  if (!Command("compass", Id("compass"), 10, U32s({0}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({10000}), "the compass's is 10000 us");
  Note("accel's client summary (command 57): client 0 is the host's endpoint, \"accel\"; all nine rows do not fit "
       "a reply's 228 bytes");
  if (!Command("accel", Id("accel"), 57, U32s({0}), &status, &out)) return false;
  // The size is tested first, so the name is read as a zero-terminated string from a row known to
  // be there.
  ok &= Check(status == 0 && out.size() == 31 && std::string(reinterpret_cast<const char*>(out.data())) == "accel",
              "one row: the accel endpoint");
  if (!Command("accel", Id("accel"), 57, {}, &status, &out)) return false;
  // At 31 bytes a row, nine rows need 279 bytes, more than the 228 a reply holds.
  ok &= Check(status == 0xE00002BD, "every row: no room (0xe00002bd)");
  if (!Command("accel", Id("accel"), 57, U32s({9}), &status, &out)) return false;
  // Nine rows are selectors 0 to 8, so 9 is the first one past the end.
  ok &= Check(status == 0xE00002C2, "a selector beyond the table: bad argument");
  Note("one second of the image's clock, in 10-ms steps");
  std::vector<host::sensorhub::AxisSample> all;
  std::vector<host::sensorhub::PressureSample> pressure;
  if (!Stream(1000000, &all, &pressure)) return false;
  const auto accel = OfType(all, 0xC2), gyro = OfType(all, 0xC1), compass = OfType(all, 0xC3);
  Out(Printf("stream : %zu accelerometer (0xc2), %zu gyroscope (0xc1), %zu compass (0xc3), %zu pressure (0xc4) "
             "samples",
             accel.size(), gyro.size(), compass.size(), pressure.size()));
  // This has to come before the front() calls below, which are undefined on an empty vector.
  if (accel.empty() || gyro.empty() || compass.empty() || pressure.empty()) return Fail("a sensor sent nothing");
  // The earliest first sample of the three axis sensors becomes time zero for the printed lines
  // and for the filter's settling time.
  const uint64_t t0 = std::min({accel.front().time, gyro.front().time, compass.front().time});
  ShowSamples("accel", accel, t0);
  ShowSamples("gyro", gyro, t0);
  ShowSamples("compass", compass, t0);
  // Every fifth barometer sample at 40 ms gives the same 200 ms between lines as the axis sensors
  // have.
  for (size_t i = 0; i < pressure.size(); i += 5) {
    Out(Printf("sample : %-7s t=+%7llu us  %s kPa  temperature=%s", "pressure",
               (unsigned long long)(pressure[i].time - t0), Fixed(pressure[i].pressure).c_str(),
               Fixed(pressure[i].temperature).c_str()));
  }
  ok &= Check(accel.size() >= 90 && gyro.size() >= 90 && compass.size() >= 90,
              "about a hundred samples of each in the second");
  // The compass gets no slack: its applied period was read back as exactly 10000 us.
  ok &= Check(Spaced(accel, 10000, 1250) && Spaced(gyro, 10000, 1250) && Spaced(compass, 10000, 0),
              "10 ms apart (within one chip period)");
  bool gravity = true, rate = true, field = true, still = true;
  for (size_t i = 0; i < accel.size(); ++i) {
    // At 10 ms a sample this leaves out about the first five, whose values the low-pass filter has
    // not yet brought to the final level.
    if (accel[i].time - t0 < 50000) continue;  // the filter settles
    gravity &= Near(accel[i].z, -1.0, 0.01);
    still &= Near(accel[i].x, 0, 0.01) && Near(accel[i].y, 0, 0.01);
  }
  for (const auto& g : gyro) {
    rate &= Near(g.z, kRateDps, 0.5);
    still &= Near(g.x, 0, 0.01) && Near(g.y, 0, 0.01);
  }
  for (size_t i = 1; i < compass.size(); ++i) {
    // y is negated because the field, seen from the turning device, goes round the opposite way;
    // with the sign changed a positive turn about z gives a growing angle.
    const double a0 = std::atan2(-double(compass[i - 1].y), double(compass[i - 1].x));
    const double a1 = std::atan2(-double(compass[i].y), double(compass[i].x));
    double turned = (a1 - a0) * 180.0 / M_PI;
    // atan2 jumps from 180 to -180 once a turn. A step from 179.6 to -179.5 comes out as -359.1,
    // and adding 360 restores the true 0.9 degrees.
    if (turned < -180) turned += 360;
    // The expected angle uses the real interval of the pair: 90 degrees a second over 10000 us is
    // 0.9 degrees.
    const double want = kRateDps * double(compass[i].time - compass[i - 1].time) / 1e6;
    field &= std::fabs(turned - want) < 0.5 && Near(compass[i].z, -40.0, 0.2) &&
             std::fabs(std::hypot(double(compass[i].x), double(compass[i].y)) / 65536.0 - 30.0) < 0.2;
  }
  ok &= Check(gravity, "the accelerometer reads gravity's direction, 1 g on -z: face up (once its filter settled)");
  ok &= Check(rate, "the gyroscope reads 90 dps on z");
  ok &= Check(still, "and nothing on x and y");
  ok &= Check(field, "the field turns at 90 degrees a second between compass samples, 30 uT across, -40 uT on z");
  // The temperatures are compared exactly, as 16.16 values: 30 degrees is 1966080.
  ok &= Check(gyro.front().temperature == 30 * 65536 && compass.front().temperature == 30 * 65536,
              "both chips' temperature: 30 degrees");
  // `falling` holds the spacing of the samples and `air` their values. A second at 40 ms has room
  // for 25 samples, of which 15 are enough.
  bool falling = pressure.size() >= 15, air = true;
  for (size_t i = 0; i < pressure.size(); ++i) {
    // 101325 Pa at the clock's start, 12 Pa less each second.
    const double want = (101325.0 - 12.0 * double(pressure[i].time) / 1e6) / 1000.0;
    // The sample's own time on the image's clock is used, not its distance from t0. At 2000000 us
    // the expected value is (101325 - 24) / 1000 = 101.301 kPa, and the tolerance of 0.001 kPa is
    // 1 Pa.
    air &= Near(pressure[i].pressure, want, 0.001) && Near(pressure[i].temperature, 30.0, 0.01);
    if (i > 0) falling &= pressure[i].time - pressure[i - 1].time == 40000;
  }
  ok &= Check(falling, "the barometer's samples 40 ms apart");
  ok &= Check(air, "the pressure falls as the device rises (within 1 Pa), 30 degrees");

  Note("calibration: gyro property 39 version 1 with the diagonal negated turns the rate's sign; property 11 "
       "(version 0) after it is ignored");
  // The value has the layout read back from accel above: version 1, then a 0 where the range
  // stands, then the matrix.
  std::vector<uint8_t> cal = U32s({1, 0});
  for (int32_t v : {-3997, 0, 0, 0, -3997, 0, 0, 0, -3997}) {
    const std::vector<uint8_t> w = U32s({uint32_t(v)});
    cal.insert(cal.end(), w.begin(), w.end());
  }
  // The property key must stand ahead of the calibration, so the input is 4 + 44 = 48 bytes.
  if (!Command("gyro", Id("gyro"), 4, [&] {
        std::vector<uint8_t> in = U32s({39});
        in.insert(in.end(), cal.begin(), cal.end());
        return in;
      }(), &status, &out))
    return false;
  ok &= Check(status == 0, "version 1 taken");
  std::vector<uint8_t> v0 = U32s({11});
  for (int i = 0; i < 9; ++i) {
    // Elements 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so this is the identity.
    const std::vector<uint8_t> w = U32s({i % 4 == 0 ? 1u : 0u});
    v0.insert(v0.end(), w.begin(), w.end());
  }
  if (!Command("gyro", Id("gyro"), 4, v0, &status, &out)) return false;
  ok &= Check(status == 0, "version 0 answered 0, and ignored");
  // Both calibrations are written before this stream, so one set of readings proves two things:
  // version 1 took effect and version 0 did not replace it. The old samples must go first, or the
  // positive rates among them would fail the test.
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
  // The buffer's address goes in as its eight raw bytes, after the 12 bytes of key and kind.
  attach.insert(attach.end(), reinterpret_cast<const uint8_t*>(&pa), reinterpret_cast<const uint8_t*>(&pa) + 8);
  for (uint32_t w : {4096u, 34u}) {
    const std::vector<uint8_t> b = U32s({w});
    attach.insert(attach.end(), b.begin(), b.end());
  }
  if (!Command("accel", Id("accel"), 25, attach, &status, &out)) return false;
  ok &= Check(status == 0, "attached");
  all.clear();
  if (!Stream(100000, &all)) return false;  // at least one FIFO read (every 60 ms)
  // The first eight bytes of the shared buffer give the offset of the half written last. An offset
  // of 0 would point at this field itself, so the check below takes it as nothing written.
  uint64_t last = 0;
  host_.driver().ReadShared(*client, &last, 8);
  // A half starts with a 12-byte header, whose last word is the length of the data, followed by
  // the records; this reads the header and one 34-byte record.
  std::vector<uint8_t> half(12 + 34);
  host_.driver().ReadShared(*client + last, half.data(), half.size());
  uint32_t length = 0, type = 0;
  int32_t z = 0;
  std::memcpy(&length, half.data() + 8, 4);
  std::memcpy(&type, half.data() + 12, 4);
  // The offset is 38, not a multiple of four, so the value is copied out instead of read through a
  // pointer.
  std::memcpy(&z, half.data() + 12 + 12 + 14, 4);  // behind the half's header, type and marker: tag, index, x, y
  Out(Printf("client : last half at %llu, %u bytes, type %u, z %s", (unsigned long long)last, length, type,
             Fixed(z).c_str()));
  ok &= Check(last != 0 && length == 34 && type == 211 && Near(z, -1.0, 0.01),
              "the last half holds a 34-byte record of type 211 with 1 g on -z");
  // The words 7 and 0 are the 64-bit key given when attaching; the client is detached by that key.
  if (!Command("accel", Id("accel"), 26, U32s({7, 0}), &status, &out)) return false;
  ok &= Check(status == 0, "detached");
  Note("malformed: a property value too short for its key, a calibration version 1 without its matrix, a register "
       "read past the chip's registers, and a client test naming a third component");
  // One malformed command and the status it must be answered with; `what` names the check.
  struct Bad {
    const char* endpoint;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    const char* what;
  };
  // Type 2 inputs are a 16-bit register, low byte first, and a count: {0xF0, 0, 0x20} would run
  // from 0xf0 to 0x10f, past 0xff. Type 4 inputs start with a 32-bit key, so {82, 0, 0, 0, 1} is
  // key 82 with a one-byte value.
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
    // The command itself must still be answered; a refusal shows in the status, not in Command's
    // result.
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
  // Stream appends, so both lists are emptied first; otherwise the old samples would look like new
  // ones after the stop.
  all.clear();
  pressure.clear();
  if (!Stream(100000, &all, &pressure)) return false;
  ok &= Check(all.empty() && pressure.empty(), "no sample after the stop");
  return ok;
}

bool Runner::SampleBuffers() {
  uint32_t status;
  std::vector<uint8_t> out;
  const uint32_t id = Id("zvl");
  Note("the sample buffers (zvl command 18, samples a second of the accelerometer, gyroscope and barometer): the "
       "accelerometer at 100 and the gyroscope at 200 stream delta-coded blocks in 218-byte chunks (type 25), "
       "decoded on the host and checked against the chip models: 1 g on -z (-4096), -90 dps on z (-1440); the rings "
       "carry every chip sample (800 Hz while the host's own clients of the sensors stay registered)");
  // The command is 13 bytes: its number, then three 32-bit rates starting at offset 1, in the
  // order accelerometer, gyroscope, barometer. A rate of 0 leaves that stream off.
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
        // Kind 0 with type 196 is a data report, and its first byte tells which report it is. The
        // empty test must come before that byte is read.
        if (p.kind != 0 || p.type != 196 || p.payload.empty()) return;
        // Chunks the collector rejects are counted rather than ending the run, so the log is still
        // shown below.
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
      // Times must strictly increase inside a block; one block is not compared with the next.
      ordered &= i == 0 || s[i].time > s[i - 1].time;
      // The accelerometer has 4096 counts to 1 g, so 41 is 1 percent. The gyroscope's 1440 for 90
      // dps is 16 counts a degree, so the 2 allowed below is 0.125 dps.
      if (b.stream == 0) values &= std::abs(s[i].values[0]) <= 41 && std::abs(s[i].values[1]) <= 41 &&
                                   std::abs(s[i].values[2] + 4096) <= 41;
      if (b.stream == 1) values &= s[i].values[0] == 0 && s[i].values[1] == 0 && std::abs(s[i].values[2] + 1440) <= 2;
    }
    // The count was raised above, so a value of 1 means the first block of its stream; later
    // blocks are checked but not printed.
    if (!s.empty() && blocks[b.stream] == 1)
      Out(Printf("samples: stream %u block of %zu bytes, %zu samples, first (%d %d %d) last (%d %d %d), %llu us",
                 b.stream, b.bytes.size(), s.size(), s.front().values[0], s.front().values[1], s.front().values[2],
                 s.back().values[0], s.back().values[1], s.back().values[2],
                 (unsigned long long)(s.back().time - s.front().time)));
  }
  ok &= Check(decoded && ordered, "every block decodes, its times increasing");
  ok &= Check(blocks[0] >= 1 && blocks[1] >= 1 && blocks[2] == 0,
              Printf("%zu accelerometer and %zu gyroscope blocks, no pressure", blocks[0], blocks[1]));
  ok &= Check(values, "the values: 1 g on -z within 1%, -90 dps on z within 0.125 dps, the other axes 0");
  // This clears the three rates and keeps the command number in byte 0, which turns all streams
  // off.
  std::memset(&c18[1], 0, 12);
  if (!Command("zvl", id, 32, c18, &status, &out)) return false;
  size_t after = 0;
  if (!StepAndTake(4000000, {"zvl"}, [&](const char*, const host::sensorhub::SubPacket& p) {
        after += p.kind == 0 && p.type == 196 && !p.payload.empty() && p.payload[0] == 25;
      }))
    return false;
  // The status is still that of the stop command, since StepAndTake does not touch it. This check
  // runs only when all earlier ones held.
  return ok && Check(status == 0 && after == 0, "stopped: no chunk after");
}

}  // namespace sensorhubhost
