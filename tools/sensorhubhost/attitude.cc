// sensorhubhost: the device-motion service's attitude and heading records and the
// orientation reports, checked against the board's motion (and a motion of
// the user's own, --motion FILE).
#include "hub_runner.h"

namespace sensorhubhost {

namespace {

// Rows of the rotation taking a quaternion's axes into its world: (x, y,
// z, w) for the filter's, (w, x, y, z) for the file's.
void RotationXyzw(double x, double y, double z, double w, double m[3][3]) {
  m[0][0] = 1 - 2 * (y * y + z * z), m[0][1] = 2 * (x * y - w * z), m[0][2] = 2 * (x * z + w * y);
  m[1][0] = 2 * (x * y + w * z), m[1][1] = 1 - 2 * (x * x + z * z), m[1][2] = 2 * (y * z - w * x);
  m[2][0] = 2 * (x * z - w * y), m[2][1] = 2 * (y * z + w * x), m[2][2] = 1 - 2 * (x * x + y * y);
}

// The heading (degrees about the vertical) of the turn from the file's
// world into the filter's (both z up; the filter's north is where its
// first attitude put it): with no error it stays what it was at the
// filter's first attitude.
double WorldTurn(const float* filter, const double* truth) {
  double f[3][3], t[3][3];
  RotationXyzw(filter[0], filter[1], filter[2], filter[3], f);
  RotationXyzw(truth[1], truth[2], truth[3], truth[0], t);
  // E = F T^T: its first column.
  double e0 = 0, e1 = 0;
  for (int k = 0; k < 3; ++k) {
    e0 += f[0][k] * t[0][k];
    e1 += f[1][k] * t[0][k];
  }
  return std::atan2(e1, e0) * 180.0 / M_PI;
}

// Metres above the 101325-Pa level of the standard atmosphere.
double Altitude(double pascals) { return 44330.77 * (1.0 - std::pow(pascals / 101325.0, 0.19026324)); }

// Largest and rms of a run of errors.
struct Errors {
  double worst = 0.0, squares = 0.0;
  size_t n = 0;
  void Add(double e) {
    worst = std::max(worst, std::fabs(e));
    squares += e * e;
    ++n;
  }
  double Rms() const { return n == 0 ? 0.0 : std::sqrt(squares / double(n)); }
};

}  // namespace

// A motion of the user's own (--motion FILE): the board's motion chips
// play it from the host's start, "devmotion" streams its attitude at
// 10 ms and "zvl" sends its step reports (steps on), which carry the
// elevation. Each half second of it (from the filter's first attitude)
// the filter's tilt against the truth's (the angle between the two ups in
// the device's axes) and its heading against the truth's (the turn about
// the vertical since the filter's first attitude: the filter starts from
// an arbitrary heading), then the largest and the rms after the first
// half second; the ascent and descent of each step report against the
// file's, to 10 s after its end (the elevation is smoothed and recorded
// every 2.56 s).
bool Runner::RunTrajectory(const sensorhub::MotionTrajectory& motion) {
  uint32_t status;
  std::vector<uint8_t> out;
  Note(Printf("a trajectory of %zu rows over %.2f s, played by the board's motion chips; devmotion at 10 ms, "
              "zvl's step reports on",
              motion.rows(), motion.duration()));
  if (!Command("devmotion", Id("devmotion"), 4, U32s({0, 10000}), &status, &out)) return false;
  if (!Check(status == 0, "interval set")) return false;
  std::vector<uint8_t> configure(46, 0);
  configure[0] = 6;
  configure[2] = 1;
  if (!Command("zvl", Id("zvl"), 32, configure, &status, &out)) return false;
  if (!Check(status == 0, "Configure queued: steps on") || !host_.StartTrajectory()) return Fail(host_.error());
  const host::Reply now = host_.driver().AdvanceClock(0);
  uint64_t ticks = 0;
  if (now.data.size() == sizeof ticks) std::memcpy(&ticks, now.data.data(), sizeof ticks);
  std::vector<host::sensorhub::SubPacket> packets, steps;
  if (!StepAndTake(uint64_t(motion.duration() * 1e6) + 10000000, {"devmotion", "zvl"},
                   [&](const char* name, const host::sensorhub::SubPacket& p) {
                     if (p.kind != 0 || p.type != 196) return;
                     if (std::strcmp(name, "zvl") != 0) packets.push_back(p);
                     if (std::strcmp(name, "zvl") == 0 && p.payload.size() == 65 && p.payload[0] == 4)
                       steps.push_back(p);
                   }))
    return false;
  auto seconds = [&](uint64_t us) { return double(us * 24 - ticks) / 24e6; };
  Errors tilts, headings;
  double next = 0.0, start_turn = 0.0;
  bool started = false;
  for (const auto& p : packets) {
    host::sensorhub::AttitudeRecord r;
    // Records from the start on, once the filter has its attitude.
    if (!host::sensorhub::AttitudeRecordOf(p, &r) || r.time * 24 < ticks || (r.status & 0x100) == 0) continue;
    const double t = seconds(r.time);
    if (t > motion.duration()) break;  // the elevation's wait: the last row held
    const sensorhub::MotionSample truth = motion.At(t);
    double up[3];
    truth.Up(up);
    // The filter's world has z up: its up in the device's axes is
    // R(q)^T (0, 0, 1), against what the accelerometer reads at rest
    // (gravity's direction, R(q)^T (0, 0, -1)).
    const double x = r.q[0], y = r.q[1], z = r.q[2], w = r.q[3];
    const double filter[3] = {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
    const double dot = up[0] * filter[0] + up[1] * filter[1] + up[2] * filter[2];
    const double tilt = std::acos(std::max(-1.0, std::min(1.0, dot))) * 180.0 / M_PI;
    const double turn = WorldTurn(r.q, truth.q);
    if (!started) start_turn = turn;
    started = true;
    const double heading = Wrap(turn - start_turn);
    if (t >= next) {
      Out(Printf("motion : t=%5.2f s tilt off by %6.3f deg, heading by %6.3f deg, user acceleration (%6.3f %6.3f "
                 "%6.3f) g",
                 t, tilt, heading, r.user[0], r.user[1], r.user[2]));
      next += 0.5;
    }
    if (t < 0.5) continue;
    tilts.Add(tilt);
    headings.Add(heading);
  }
  if (tilts.n == 0) return Fail("no attitude record after the trajectory's first half second");
  Out(Printf("motion : %zu records: tilt off by %.3f deg at most, %.3f deg rms; heading by %.3f deg at most, "
             "%.3f deg rms",
             tilts.n, tilts.worst, tilts.Rms(), headings.worst, headings.Rms()));
  // The file's ascent and descent up to a time, from its pressure.
  const double h0 = Altitude(motion.At(0).pressure);
  auto file_change = [&](double t, double* up, double* down) {
    *up = *down = 0.0;
    double last = h0;
    for (double s = 0.01; s <= t + 1e-9; s += 0.01) {
      const double h = Altitude(motion.At(s).pressure);
      (h > last ? *up : *down) += std::fabs(h - last);
      last = h;
    }
  };
  uint32_t ascent = 0, descent = 0;
  for (const auto& p : steps) {
    std::memcpy(&ascent, &p.payload[16], 4);
    std::memcpy(&descent, &p.payload[20], 4);
    double up, down;
    file_change(seconds(p.time), &up, &down);
    Out(Printf("motion : t=%5.2f s step report: ascent %u cm, descent %u cm (the file: %.0f cm up, %.0f cm down)",
               seconds(p.time), ascent, descent, up * 100.0, down * 100.0));
  }
  double up, down;
  file_change(motion.duration(), &up, &down);
  return Check(!steps.empty(), Printf("elevation: %u cm up and %u cm down reported (%d cm net), the file's %.0f and "
                                      "%.0f (%.0f cm net)",
                                      ascent, descent, int(ascent) - int(descent), up * 100.0, down * 100.0,
                                      (up - down) * 100.0));
}

// Degrees from the record's quaternion (x, y, z, w): the tilt between
// the filter's predicted down, R(q)^T (0, 0, -1), and the accelerometer's
// reading of the board lying face up (1 g on -z), and the turn about the
// device's z axis since q0 (conj(q0) q).
double Runner::TiltError(const float* q) {
  const double x = q[0], y = q[1];
  const double down_z = 2.0 * (x * x + y * y) - 1.0;
  return std::acos(std::max(-1.0, std::min(1.0, -down_z))) * 180.0 / M_PI;
}

double Runner::Turn(const float* q0, const float* q) {
  // conj(q0) (x) q, its z and w parts.
  const double ax = -q0[0], ay = -q0[1], az = -q0[2], aw = q0[3];
  const double w = aw * q[3] - ax * q[0] - ay * q[1] - az * q[2];
  const double z = aw * q[2] + ax * q[1] - ay * q[0] + az * q[3];
  return 2.0 * std::atan2(z, w) * 180.0 / M_PI;
}

double Runner::Wrap(double degrees) {
  while (degrees > 180.0) degrees -= 360.0;
  while (degrees <= -180.0) degrees += 360.0;
  return degrees;
}

bool Runner::DeviceMotion() {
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

bool Runner::HeadingDeviceMotion() {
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

bool Runner::Orientation() {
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
  Note("orientations off, form factor 0 (no gyroscope), on again: the board's model lies flat face up, its "
       "accelerometer reading gravity's direction (1 g on -z), so the service says face up (5); one 10-byte report "
       "{2, code, time}, the same as the cached report (command 2)");
  if (!Command("aggregate1", 1, 32, {4, 0, 0}, &status, &out)) return false;
  if (!Command("aggregate1", 1, 4, U32s({0, 1}), &status, &out)) return false;
  ok &= Check(status == 0, "orientations on");
  if (!OrientationReports(500000, &reports)) return false;
  for (const auto& r : reports) Out("orient : report [" + host::sensorhub::Hex(r, 2) + "] + time");
  ok &= Check(reports.size() == 1 && reports[0].size() == 10 && reports[0][0] == 2 && reports[0][1] == 5,
              "one report: face up (5)");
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
bool Runner::OrientationReports(uint64_t microseconds, std::vector<std::vector<uint8_t>>* reports) {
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

}  // namespace sensorhubhost
