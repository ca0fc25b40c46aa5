// The compass service and the HSCDTD602A driver (compass.h).
#include "Kavren/compass.h"

#include <cstring>

#include "Kavren/answer.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

// Reads two magnetometer chips over a sensor bus and turns their raw frames into corrected,
// timestamped samples. Bus completions enter through static callbacks into a decode loop, which
// scales the counts, corrects them in microtesla when the data mode is 2, and hands 16.16 values
// to deliverCompassSample(). There the host's offset, calibration, full matrix and the transform()
// step are applied before the event goes out. Property calls fill the calibration state this path
// reads, and are refused while open_ is nonzero, key 53 excepted. probe() must precede start(),
// which reads the cross-axis inverse and sets the sensitivity that decoding relies on.
#define COMPASS_FILE "Compass"
#define ALPS_FILE "HSCDTD602A"

namespace {

// C1: periods and their rate codes.
constexpr uint32_t kPeriods[] = {100000, 20000, 10000, 5000};
// Paired with kPeriods by index, so the two arrays must keep the same order and length: 20000 sits
// at index 1 and gives code 2.
constexpr uint8_t kCodes[] = {3, 2, 1, 0};
constexpr uint32_t kFrame = 16;

// Low byte first, then reinterpreted as signed: bytes 0x34 0x12 give 4660, and 0xFF 0xFF gives -1.
int16_t S16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
float Abs(float v) { return v < 0 ? -v : v; }

// Hands the status back so an error path can log and return in one statement. The line number
// comes from the caller and is not the position in the source.
uint32_t Fail(const char* file, int line, uint32_t status) {
  KAVREN_ASSERT_LOG(file, line, status);
  return status;
}

uint32_t Put(void* output, uint64_t* output_length, const void* data, uint64_t n) {
  const uint32_t st = kavren_answer(output, output_length, data, n);
  return st != KAVREN_OK ? Fail(ALPS_FILE, 40, st) : st;
}

// The product of two 16.16 values, in 64 bits, back to 16.16 (low 32 bits).
int32_t Mul16(int32_t a, int32_t b) { return int32_t(uint32_t(uint64_t(int64_t(a) * int64_t(b)) >> 16)); }

// 3x3 inverse by cofactors; false when singular.
bool Invert(const float a[9], float out[9]) {
  // c0, c1 and c2 are the cofactors of the first row. They give the determinant and, once divided
  // by it, the first column of the inverse (out[0], out[3], out[6]).
  const float c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
  const float det = a[0] * c0 + a[1] * c1 + a[2] * c2;
  // Tested before the first division, so a singular matrix leaves out untouched.
  if (det == 0) return false;
  out[0] = c0 / det;
  out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
  out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
  out[3] = c1 / det;
  out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
  out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
  out[6] = c2 / det;
  out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
  out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
  return true;
}


// The chips' six cross-axis bytes at `reg`, each x 0.0005 off the
// diagonal of A; A's inverse into `out`. A singular A is an error.
uint32_t CrossAxisInverse(SensorBus* bus, uint8_t reg, float out[9]) {
  int8_t b[6] = {};
  const uint32_t st = bus->readRegisters(reg, b, 6);
  if (st != KAVREN_OK) return st;
  // A byte of 20 becomes 0.01. The largest size is 128 x 0.0005 = 0.064, so the two off-diagonal
  // terms of a row add up to at most 0.128 against the 1 on the diagonal.
  const float a[9] = {1, b[0] * 0.0005f, b[1] * 0.0005f, b[2] * 0.0005f, 1, b[3] * 0.0005f,
                      b[4] * 0.0005f, b[5] * 0.0005f, 1};
  return Invert(a, out) ? KAVREN_OK : KAVREN_ERROR;
}

// Microtesla through the cross-axis inverse (unless the host's full
// matrix replaces it) into 16.16 fields.
void CrossAxisOut(float v[3], const float m[9], bool apply, int32_t out[3]) {
  if (apply) {
    // The product goes to a temporary because each row needs all three old values of v; writing v
    // in place would feed new values into later rows.
    const float w[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                        m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    std::memcpy(v, w, 3 * sizeof(float));
  }
  // Saturation covers values beyond the 16.16 range. In range, 48.5 microtesla becomes 48.5 x
  // 65536 = 3178496.
  for (int k = 0; k < 3; ++k) out[k] = KAVREN_saturate_i32(double(v[k]) * 65536.0);
}

}  // namespace

// ---- Compass

// The compass's samples reach the service in 16.16 already: its default
// calibration is the plain identity.
Compass::Compass() {
  warmup_us_ = 0;
  setDefaultCalibration(1);
  setController(&arbiter);
  arbiter.reset();
}

uint32_t Compass::query(void* output, uint64_t capacity, uint64_t* output_length) {
  static const uint8_t kDescriptor[20] = {0x06, 0x00, 0xFF, 0x0A, 0x0A, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                          0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x16, 0x81, 0x02, 0xC0};
  // A capacity under 20 bytes is refused before anything is written; the descriptor is never cut
  // short.
  if (output == nullptr || capacity < sizeof kDescriptor) return KAVREN_BAD_ARGUMENT;
  std::memcpy(output, kDescriptor, sizeof kDescriptor);
  *output_length = sizeof kDescriptor;
  return KAVREN_OK;
}

// Returns 1 or 0, not a KAVREN status; both keys have to match.
uint32_t Compass::matches(uint32_t key1, uint32_t key2) { return key1 == 0xFF00 && key2 == 10; }

uint32_t Compass::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 24: {
      uint8_t m[9];
      // The entries are held as signed values and go out as their byte patterns, so -1 is sent as
      // 0xFF. The nine bytes are packed, unlike the padded layout that setProperty() takes for the
      // same key.
      for (int i = 0; i < 9; ++i) m[i] = uint8_t(calibration_.matrix[i]);
      return Put(output, output_length, m, 9);
    }
    case 29:
      if (output == nullptr || output_length == nullptr || *output_length < 36) return KAVREN_OK;  // nothing written
      std::memcpy(output, full_, 36);
      *output_length = 36;
      return KAVREN_OK;
    case 215:
      return Put(output, output_length, offset_, 12);
    default:
      return VelmorAxisSensor::getProperty(key, output, output_length, client);
  }
}

uint32_t Compass::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  // While open_ is nonzero, key 53 alone gets through, so the calibration values cannot change by
  // this path until it is zero again.
  if (open_ != 0 && key != 53) return Fail(COMPASS_FILE, 100, KAVREN_NOT_READY);
  const auto* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 24: {
      if (v == nullptr || length < 15) return Fail(COMPASS_FILE, 105, KAVREN_BAD_ARGUMENT);
      // Positions of the matrix entries in the input: a four-byte lead, then three rows of three
      // bytes, each row starting on a four-byte boundary. Index 14 is the highest read, hence the
      // minimum length of 15.
      static const uint8_t kAt[9] = {4, 5, 6, 8, 9, 10, 12, 13, 14};
      for (int i = 0; i < 9; ++i) calibration_.matrix[i] = int8_t(v[kAt[i]]);
      return KAVREN_OK;
    }
    case 29:
      if (v == nullptr || length < 40) return Fail(COMPASS_FILE, 111, KAVREN_BAD_ARGUMENT);
      // The kind is stored unchecked. Kinds 1 and 2 are the ones the sample path acts on; with
      // another value the matrix is kept but ignored, and the chip's cross-axis inverse stays in
      // use.
      full_kind_ = kavren_i32(v);
      std::memcpy(full_, v + 4, 36);
      full_set_ = true;
      return KAVREN_OK;
    case 215:
      // The length must be exactly 12, three 16.16 words, whereas keys 24 and 29 also accept
      // longer input.
      if (v == nullptr || length != 12) return Fail(COMPASS_FILE, 117, KAVREN_BAD_ARGUMENT);
      std::memcpy(offset_, v, 12);
      return KAVREN_OK;
    default:
      return VelmorAxisSensor::setProperty(key, value, length, client);
  }
}

// Passes the axes through unchanged; AlpsMagnetometer has its own version that applies the hard
// and soft corrections.
void Compass::transform(int32_t x, int32_t y, int32_t z, int32_t* ox, int32_t* oy, int32_t* oz) {
  *ox = x, *oy = y, *oz = z;
}

// The order of steps matters: the offset is taken off in the chip's own axes, then come the
// calibration matrix, the host's full matrix and finally transform(). A sample that takesSample()
// turns down costs no arithmetic.
void Compass::deliverCompassSample(uint64_t time, int32_t temperature, int32_t x, int32_t y, int32_t z) {
  if (!takesSample(time)) return;
  int32_t v[3];
  // The subtraction is done unsigned so that an extreme value and offset wrap around instead of
  // causing signed overflow, which is undefined.
  applyCalibration(calibration_, int32_t(uint32_t(x) - uint32_t(offset_[0])), int32_t(uint32_t(y) - uint32_t(offset_[1])),
                   int32_t(uint32_t(z) - uint32_t(offset_[2])), &v[0], &v[1], &v[2]);
  // The same test on full_set_ and full_kind_ makes the drivers leave out their cross-axis
  // inverse, so one of the two matrices is applied, not both. Keep the conditions in step.
  if (full_set_ && dataMode() == 2 && (full_kind_ == 1 || full_kind_ == 2)) {
    const int32_t* f = full_;
    int32_t o[3];
    for (int r = 0; r < 3; ++r) {
      // Summed unsigned so that overflow wraps. Each term is a 16.16 product: 1.5 x 2.0 is 98304 x
      // 131072 >> 16 = 196608, or 3.0.
      uint32_t sum = 0;
      // Kind 2 reads the matrix by rows and kind 1 reads it transposed: for r = 0 and c = 1 they
      // pick f[1] and f[3].
      for (int c = 0; c < 3; ++c) sum += uint32_t(Mul16(full_kind_ == 2 ? f[3 * r + c] : f[3 * c + r], v[c]));
      o[r] = int32_t(sum);
    }
    std::memcpy(v, o, sizeof v);
  }
  int32_t t[3];
  transform(v[0], v[1], v[2], &t[0], &t[1], &t[2]);
  deliverSample(KAVREN_EVENT_COMPASS, time, temperature, t[0], t[1], t[2], 0);
}

// ---- HSCDTD602A

uint32_t HSCDTD602A::writeReg(uint8_t reg, uint8_t value, int line) {
  const uint32_t st = bus_->writeRegisters(reg, &value, 1);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(ALPS_FILE, line, st);
  return st;
}

// Frames to gather per read, from 1 up to largest. Period 20000 with latency 100000 gives 5; a
// latency shorter than one period gives 1; a zero period or latency asks for the largest batch.
uint8_t HSCDTD602A::watermarkFrames(uint32_t period, uint32_t latency, uint8_t largest) {
  if (period == 0 || latency == 0) return largest;
  if (latency < period) return 1;
  const uint32_t q = latency / period;
  // Clamped before the narrowing cast, since a long latency can give a quotient that does not fit
  // in 8 bits.
  return uint8_t(q > largest ? largest : q);
}

uint32_t HSCDTD602A::probe(RunLoop*, uint16_t* priority) {
  // Set before the bus is touched, so the caller has the priority even when the probe fails.
  if (priority != nullptr) *priority = 110;
  uint8_t id1 = 0, id0 = 0;
  uint32_t st = bus_->readRegisters(0x01, &id1, 1);
  if (st == KAVREN_OK) st = bus_->readRegisters(0x01, &id1, 1);  // the first read is discarded
  if (st == KAVREN_OK) st = bus_->readRegisters(0x00, &id0, 1);
  // Kept in variant_ because start() chooses the sensitivity from it.
  if (st == KAVREN_OK) st = bus_->readRegisters(0x02, &variant_, 1);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(ALPS_FILE, 200, st);
    KAVREN_LOG(1, ALPS_FILE, 201, "%s device %sfound.", "HSCDTD602A", "NOT ");
    return st;
  }
  if (id1 != 0x40 && id0 != 0xDD) {
    KAVREN_LOG(1, ALPS_FILE, 205, "%s::probe -- Unknown device ID 0x%x", "HSCDTD602A", id1);
    return KAVREN_NO_DEVICE;
  }
  KAVREN_LOG(1, ALPS_FILE, 208, "%s device %sfound.", "HSCDTD602A", "");
  setIdentification(id1, "ALPS", "HSCDTD602A", "0");
  return KAVREN_OK;
}

uint32_t HSCDTD602A::start(RunLoop*) {
  // The inverse must be in place before any frame is decoded, as compensate() multiplies by it.
  uint32_t st = CrossAxisInverse(bus_, 0x6F, inverse_);
  if (st != KAVREN_OK) return Fail(ALPS_FILE, 220, st);
  if ((st = writeReg(0x14, 0x07, 226)) != KAVREN_OK || (st = writeReg(0x15, 0x04, 227)) != KAVREN_OK ||
      (st = writeReg(0x16, uint8_t((n_ & 0x3F) | 0x40), 228)) != KAVREN_OK)
    return st;
  reg17_ = 0x20;
  // A failure here is logged but does not end start(). It only decides the sensitivity: the listed
  // variants use 0.075 if the write succeeded and 0.15 if it did not.
  const uint32_t w17 = writeReg(0x17, 0x20, 231);
  // The sensitivity follows the variant byte the probe read.
  switch (variant_) {
    case 0x00: case 0x08: case 0x12: case 0x1A: case 0x42: case 0x4A:
      sensitivity_ = w17 == KAVREN_OK ? 0.075f : 0.15f;
      break;
    default:
      sensitivity_ = 0.15f;
  }
  if ((st = writeReg(0x16, uint8_t((n_ & 0x3F) | 0x40), 240)) != KAVREN_OK) return st;
  setSupportedPeriods(kPeriods, 4);
  return KAVREN_OK;
}

// Powering on rewrites the low bits of 0x17 from rate_code_; powering off clears them, empties the
// FIFO and stops the bus program.
uint32_t HSCDTD602A::sensorPower(bool on) {
  if (on) {
    writeReg(0x16, uint8_t((n_ & 0x3F) | 0x40), 250);
    // reg17_ mirrors the chip's register, so the upper four bits survive. With 0x20 from start()
    // and rate code 3 the value is 0x27, which getPowerMode() reports as mode 2.
    reg17_ = uint8_t((rate_code_ & 3) | 4 | (reg17_ & 0xF0));
    return writeReg(0x17, reg17_, 252);
  }
  reg17_ = uint8_t(reg17_ & 0xF0);
  const uint32_t st = writeReg(0x17, reg17_, 256);
  // If the chip did not take the power-off write, the program and period_ are left as they were.
  if (st != KAVREN_OK) return st;
  // Same pair of writes as in sensorRate(): first with the top two bits set, then with bit 6 alone
  // beside the frame count. For 5 frames these are 0xC5 and 0x45.
  writeReg(0x16, uint8_t(n_ | 0xC0), 258);
  writeReg(0x16, uint8_t((n_ & 0x3F) | 0x40), 259);
  // Frames after a pause have no meaningful predecessor, so the first one is accepted as the new
  // reference without the jump test.
  skip_jump_test_ = true;
  bus_->stopProgram();
  // Zero matches no supported period, so the next sensorRate() writes the rate and starts the
  // program again instead of taking its short path.
  period_ = 0;
  return KAVREN_OK;
}

uint32_t HSCDTD602A::setWatermark(uint32_t period, uint32_t latency) {
  const uint8_t q = watermarkFrames(period, latency, largest_);
  // An unchanged frame count leaves the FIFO and the running program alone.
  if (q != n_) {
    uint32_t st = writeReg(0x16, uint8_t(n_ | 0xC0), 270);
    if (st != KAVREN_OK) return st;
    // The running program was built for the old count, so it is stopped before n_ changes;
    // startProgram() then reads the new n_ for both its byte count and its interval.
    bus_->stopProgram();
    n_ = q;
    startProgram();
    st = writeReg(0x16, uint8_t((n_ & 0x3F) | 0x40), 275);
    if (st != KAVREN_OK) return st;
  }
  // Uses period_, so sensorRate() stores the new period before calling here. Five frames at 20000
  // report a batch of 100000.
  const uint32_t batch = uint32_t(n_) * period_;
  setBatchInterval(batch);
  setLatency(batch);
  return KAVREN_OK;
}

// Sets the rate and then the watermark. The period is first mapped by supportedPeriod(), and the
// result is what gets compared, stored and looked up.
uint32_t HSCDTD602A::sensorRate(uint32_t period, uint32_t latency) {
  if (period == 0) return KAVREN_OK;  // the power-off path stops the chip
  const uint32_t e = supportedPeriod(period);
  uint8_t code = 0;
  for (int i = 0; i < 4; ++i) {
    if (kPeriods[i] == e) code = kCodes[i];
  }
  // At an unchanged rate only the latency can differ, so the queued frames are kept and 0x17 is
  // not rewritten.
  if (e == period_) return setWatermark(e, latency);
  period_ = e;
  setRate(e, 1);
  rate_code_ = code;
  // Replaces the two rate bits only, leaving the power bits that sensorPower() set.
  reg17_ = uint8_t((reg17_ & 0xFC) | code);
  // Empty the FIFO so the frames read are all at the new rate, then read
  // once a batch.
  uint32_t st = writeReg(0x17, reg17_, 300);
  if (st != KAVREN_OK) return st;
  writeReg(0x16, uint8_t(n_ | 0xC0), 303);
  writeReg(0x16, uint8_t((n_ & 0x3F) | 0x40), 304);
  startProgram();
  return setWatermark(e, latency);
}

void HSCDTD602A::startProgram() {
  // Without a frame count or a period there is no batch to read; setWatermark() or sensorRate()
  // calls again once there is.
  if (n_ == 0 || period_ == 0) return;
  // The last word carries the bytes per read in its low part: 5 frames x 16 = 80, giving
  // 0xFF010050.
  const uint32_t program[4] = {0x27, 0xFF030000u, 0, 0xFF010000u | uint32_t(n_) * kFrame};
  const uint32_t st = bus_->startProgram(program, uint32_t(n_) * period_, &FifoDone, this);
  // There is no return value, so a failed start shows up only in the log and the callers carry on.
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(ALPS_FILE, 320, st);
}

// The bus calls back with the pointer given to startProgram(), which is the driver itself.
void HSCDTD602A::FifoDone(void* self) { static_cast<HSCDTD602A*>(self)->decodeFifo(); }

// Drains every finished read. A frame passes the invalid marker, rate, reserved-byte, field-valid
// and jump checks in that order; one that fails is counted or logged and dropped, and decoding
// goes on with the next.
void HSCDTD602A::decodeFifo() {
  const uint64_t p = period_;
  while (const SensorBusRead* r = bus_->take()) {
    // Integer division ignores a partial frame at the end of a read.
    const uint32_t frames = r->length / kFrame;
    // The read's time belongs to the newest frame, and the older ones are spaced back by the
    // period. With 4 frames at 5000 and ticks / 24 = 100000, t starts at 80000 and the frames get
    // 85000, 90000, 95000 and 100000.
    uint64_t t = r->ticks / 24 - uint64_t(frames) * p;
    for (uint32_t i = 0; i < frames; ++i) {
      // Advanced before any check can skip the frame, so a dropped frame leaves a gap and does not
      // shift the times of those after it.
      t += p;
      const uint8_t* f = r->data + i * kFrame;
      const uint8_t a = f[0], b = f[1];
      if (a == 0x7F) {
        ++counters_.invalid;
        KAVREN_ASSERT_LOG(ALPS_FILE, 340, KAVREN_ERROR);
        continue;
      }
      const int16_t raw[3] = {S16(f + 10), S16(f + 12), S16(f + 14)};
      // Bits 5..4 of the second byte give the rate the frame was taken at. A frame from another
      // rate is counted, yet still delivered when its compass bit is set; it skips the
      // reserved-byte and jump checks and does not update last_.
      if (((b >> 4) & 3) != rate_code_) {
        ++counters_.mismatch;
        if ((b & 2) == 0) {
          KAVREN_LOG(3, ALPS_FILE, 347, "Compass Data Packet valid but compass field invalid");
          continue;
        }
      } else {
        if (f[4] != 0xFF || f[5] != 0xFF || f[6] != 0xAA || f[7] != 0xAA) {
          ++counters_.reserved;
          KAVREN_ASSERT_LOG(ALPS_FILE, 353, KAVREN_ERROR);
          continue;
        }
        if ((b & 2) == 0) {
          KAVREN_ASSERT_LOG(ALPS_FILE, 357, KAVREN_ERROR);
          KAVREN_LOG(3, ALPS_FILE, 358, "Compass Data Packet valid but compass field invalid");
          continue;
        }
        const float s[3] = {raw[0] * sensitivity_, raw[1] * sensitivity_, raw[2] * sensitivity_};
        if (!skip_jump_test_) {
          bool jump = false;
          // The jump test compares each axis with the last accepted frame, in microtesla; at a
          // sensitivity of 0.15 the limit of 500 is about 3333 counts.
          for (int k = 0; k < 3; ++k) jump |= Abs(s[k] - last_[k]) > 500.0f;
          if (jump) {
            ++counters_.jump;
            float m = Abs(s[0]);
            if (Abs(s[1]) > m) m = Abs(s[1]);
            if (Abs(s[2]) > m) m = Abs(s[2]);
            // The largest axis size is recorded in 16.16, the size of the reading itself and not
            // of the change.
            const uint64_t jm = uint64_t(int64_t(m * 65536.0f));
            if (jm > counters_.jump_max) counters_.jump_max = jm;
            // A jump alone is only counted. The frame is dropped as a spike when some axis also
            // reaches 2400, so a real large change still gets through.
            if (Abs(s[0]) >= 2400.0f || Abs(s[1]) >= 2400.0f || Abs(s[2]) >= 2400.0f) {
              ++counters_.spikes;
              // Makes the next frame that reaches this check count as good whatever its value, so
              // that a lasting strong field is not rejected forever.
              skip_jump_test_ = true;
              KAVREN_ASSERT_LOG(ALPS_FILE, 375, KAVREN_ERROR);
              continue;
            }
          }
        }
        std::memcpy(last_, s, sizeof last_);
        skip_jump_test_ = false;
      }
      // The chip counts 1/32 degree, and 65536 / 32 = 2048 turns that into 16.16. With bit 0 clear
      // there is no temperature and 0 is reported.
      const int32_t temperature = (b & 1) != 0 ? int32_t(S16(f + 8)) * 2048 : 0;
      int32_t out[3];
      if (dataMode() != 2) {
        // Outside data mode 2 the raw counts go out as whole 16.16 numbers: 100 becomes 6553600.
        // The 16-bit range exactly fits, so this cannot overflow.
        for (int k = 0; k < 3; ++k) out[k] = int32_t(raw[k]) * 65536;
      } else {
        float v[3] = {raw[0] * sensitivity_, raw[1] * sensitivity_, raw[2] * sensitivity_};
        compensate(v, S16(f + 8));
        for (int k = 0; k < 3; ++k) out[k] = KAVREN_saturate_i32(double(v[k]) * 65536.0);
      }
      deliverCompassSample(t, temperature, out[0], out[1], out[2]);
    }
  }
}

// Data mode 2's chain in microtesla: the charger's vector scaled by its
// scale (version 2), the second compensation's side vector scaled by its
// input, the cross-axis inverse (unless the host's full matrix replaces
// it), then the two temperature compensations.
void HSCDTD602A::compensate(float v[3], int16_t raw_temperature) const {
  chargerAndSecond(v);
  if (!(full_set_ && (full_kind_ == 1 || full_kind_ == 2))) {
    const float* m = inverse_;
    const float w[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                        m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    std::memcpy(v, w, sizeof w);
  }
  // Needs both the factors (key 224) and a temperature (key 225). The factors are 8.8 per degree
  // away from 25: k = 128 is 0.5, so at 35 degrees 5 microtesla is subtracted.
  if (external_present_ && external_factors_.enable != 0) {
    for (int k = 0; k < 3; ++k) v[k] -= float(external_factors_.k[k]) / 256.0f * (external_temperature_ - 25.0f);
  }
  if (own_factors_.enable != 0) {
    // The chip's own reading in 1/32 degree: a raw 64 is 2 degrees, and with k = 128 subtracts 1
    // microtesla.
    for (int k = 0; k < 3; ++k) v[k] -= float(own_factors_.k[k]) / 256.0f * (float(raw_temperature) / 32.0f);
  }
}

namespace {
// 16.16 and 8.8 values to and from floating point (truncated back).
float From16(int64_t v) { return float(double(v) / 65536.0); }
int32_t To16(float v) { return KAVREN_saturate_i32(double(v) * 65536.0); }
int64_t To16Wide(float v) {
  const double d = double(v) * 65536.0;
  // Limits are tested before the cast because converting an out-of-range double to int64_t is
  // undefined; 9.2e18 lies just under 2^63.
  return d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : int64_t(d);
}
int64_t S64(const uint8_t* p) {
  int64_t v;
  // Copied because the property bytes may not be aligned for a 64-bit load.
  std::memcpy(&v, p, 8);
  return v;
}
}  // namespace

uint32_t HSCDTD602A::temperatureGet(uint32_t key, void* output, uint64_t* output_length) {
  const TemperatureFactors& f = key == 224 ? external_factors_ : own_factors_;
  const uint32_t v[4] = {f.enable, uint32_t(f.k[0]), uint32_t(f.k[1]), uint32_t(f.k[2])};
  return Put(output, output_length, v, 16);
}

uint32_t HSCDTD602A::temperatureSet(uint32_t key, const uint8_t* v, uint64_t length) {
  if (key == 225) {
    if (v == nullptr || length < 8) return Fail(ALPS_FILE, 551, KAVREN_BAD_ARGUMENT);
    // A signed 64-bit 16.16 value in degrees: 1638400 is 25.0.
    external_temperature_ = From16(S64(v));
    external_present_ = true;
    return KAVREN_OK;
  }
  if (v == nullptr || length < 16) return Fail(ALPS_FILE, 545, KAVREN_BAD_ARGUMENT);
  TemperatureFactors& f = key == 224 ? external_factors_ : own_factors_;
  f.enable = kavren_u32(v);
  for (int k = 0; k < 3; ++k) f.k[k] = int32_t(kavren_u32(v + 4 + 4 * k));
  return KAVREN_OK;
}

// The chip's test register 0x12: index 0 with a first byte of 1 clears
// it (any other first byte: nothing); index 1 takes the 73-byte test
// record and sets it to 3 when the record's byte 4 is set, else to 1.
// The other indexes are the axis base's.
uint32_t HSCDTD602A::configureTest(uint32_t index, const void* record, uint64_t length) {
  const auto* b = static_cast<const uint8_t*>(record);
  // A null or empty record counts as nothing to do and returns KAVREN_OK without touching the
  // chip.
  if (index == 0) return b != nullptr && length >= 1 && b[0] == 1 ? writeReg(0x12, 0, 412) : KAVREN_OK;
  if (index != 1) return AlpsMagnetometer::configureTest(index, record, length);
  if (b == nullptr || length != KAVREN_AXIS_TEST_RECORD) return Fail(ALPS_FILE, 415, KAVREN_BAD_ARGUMENT);
  return writeReg(0x12, b[4] != 0 ? 3 : 1, 416);
}

uint32_t HSCDTD602A::getRate(uint32_t* period) {
  uint8_t control = 0;
  const uint32_t st = bus_->readRegisters(0x17, &control, 1);
  if (st != KAVREN_OK) return Fail(ALPS_FILE, 426, st);
  return periodOfCode(control & 3, kPeriods, kCodes, 4, period);
}

uint32_t HSCDTD602A::getPowerMode(uint32_t* mode, uint32_t* size) {
  // size is the room on entry and the bytes written on return.
  if (mode == nullptr || size == nullptr || *size < 4) return Fail(ALPS_FILE, 432, KAVREN_BAD_ARGUMENT);
  uint8_t control = 0;
  const uint32_t st = bus_->readRegisters(0x17, &control, 1);
  if (st != KAVREN_OK) return Fail(ALPS_FILE, 435, st);
  // Bits 3..2 of 0x17: 4 reports mode 2, 8 reports mode 1, and the other patterns report 0.
  const uint8_t bits = control & 0x0C;
  *mode = bits == 4 ? 2 : bits == 8 ? 1 : 0;
  *size = 4;
  return KAVREN_OK;
}

// Points the caller at a static table and returns its length, so there is nothing to free.
uint32_t HSCDTD602A::dumpList(const uint8_t** registers) {
  static const uint8_t kDump[14] = {0x00, 0x01, 0x02, 0x11, 0x14, 0x15, 0x16, 0x17, 0x1D, 0x25, 0x26, 0x28, 0x2C, 0x2D};
  *registers = kDump;
  return sizeof kDump;
}

uint32_t HSCDTD602A::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 216: {
      // The exact float comparison holds because start() assigns this same constant.
      const uint8_t flag = sensitivity_ == 0.15f;
      return Put(output, output_length, &flag, 1);
    }
    case 224: case 226:
      return temperatureGet(key, output, output_length);
    default:
      return AlpsMagnetometer::getProperty(key, output, output_length, client);
  }
}

uint32_t HSCDTD602A::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (open_ != 0 && key != 53) return Fail(ALPS_FILE, 470, KAVREN_NOT_READY);
  // Handled here for this chip alone; the remaining keys pass down through AlpsMagnetometer to
  // Compass.
  if (key == 224 || key == 225 || key == 226) return temperatureSet(key, static_cast<const uint8_t*>(value), length);
  return AlpsMagnetometer::setProperty(key, value, length, client);
}

// ---- Both families

void AlpsMagnetometer::chargerAndSecond(float v[3]) const {
  if (charger_version_ == 2) {
    for (int k = 0; k < 3; ++k) v[k] -= charger_scale_ * charger_vector_[k];
  }
  // Modes 0 and 1 enable this step. The sign of the input picks the side and the signed input is
  // the factor: an input of -2 with a negative side of 0.25 adds -0.5.
  if (second_mode_ < 2) {
    const float* side = second_input_ < 0 ? negative_ : positive_;
    for (int k = 0; k < 3; ++k) v[k] += second_input_ * side[k];
  }
}

// Truncates toward zero: 105 counts at 0.15 are 15.75 and give 15.
int32_t AlpsMagnetometer::rawToUnits(int32_t raw) const { return int32_t(float(raw) * sensitivity_); }

uint32_t AlpsMagnetometer::periodOfCode(uint8_t code, const uint32_t* periods, const uint8_t* codes, uint32_t count,
                                        uint32_t* period) {
  if (period == nullptr) return Fail(ALPS_FILE, 480, KAVREN_BAD_ARGUMENT);
  if (code == 0) {
    *period = 0;
    return KAVREN_OK;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (codes[i] == code) {
      *period = periods[i];
      return KAVREN_OK;
    }
  }
  return KAVREN_NOT_FOUND;
}

void AlpsMagnetometer::transform(int32_t x, int32_t y, int32_t z, int32_t* ox, int32_t* oy, int32_t* oz) {
  if (hard_on_) {
    // The hard vector is scaled by the charger scale before it is subtracted: 10.0 at a scale of
    // 1.5 takes off 15.0. This precedes the soft matrix, which therefore works on the centred
    // field.
    const int32_t d = KAVREN_saturate_i32(double(charger_scale_) * 65536.0);
    x -= Mul16(hard_[0], d);
    y -= Mul16(hard_[1], d);
    z -= Mul16(hard_[2], d);
  }
  if (soft_on_) {
    const int32_t* m = soft_;
    x = int32_t(uint32_t(Mul16(m[0], x)) + uint32_t(Mul16(m[1], y)) + uint32_t(Mul16(m[2], z)));
    y = int32_t(uint32_t(Mul16(m[3], x)) + uint32_t(Mul16(m[4], y)) + uint32_t(Mul16(m[5], z)));
    z = int32_t(uint32_t(Mul16(m[6], x)) + uint32_t(Mul16(m[7], y)) + uint32_t(Mul16(m[8], z)));
  }
  *ox = x, *oy = y, *oz = z;
}

uint32_t AlpsMagnetometer::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 31: {
      const uint8_t zero[12] = {};
      return Put(output, output_length, zero, 12);
    }
    case 211: {
      const uint8_t one = 1;
      return Put(output, output_length, &one, 1);
    }
    case 213:
    case 218: {
      // A 64-bit 16.16 value, only in the mode that uses it.
      if (key == 213 ? charger_version_ != 2 : second_mode_ >= 2) return KAVREN_UNSUPPORTED;
      const int64_t v = To16Wide(key == 213 ? charger_scale_ : second_input_);
      return Put(output, output_length, &v, 8);
    }
    case 214: {
      // Returns the bare 12 bytes, while setProperty() expects a leading word before the same
      // vector.
      const int32_t v[3] = {To16(charger_vector_[0]), To16(charger_vector_[1]), To16(charger_vector_[2])};
      return Put(output, output_length, v, 12);
    }
    case 217: {
      int32_t v[6];
      // The negative side comes first, then the positive; the mode byte is not returned.
      for (int k = 0; k < 3; ++k) v[k] = To16(negative_[k]), v[3 + k] = To16(positive_[k]);
      return Put(output, output_length, v, 24);
    }
    case 219: case 220: case 223: {
      const uint8_t v = key == 219 ? soft_on_ : key == 220 ? hard_on_ : locked_;
      return Put(output, output_length, &v, 1);
    }
    case 221:
      return Put(output, output_length, soft_, 36);
    case 222:
      return Put(output, output_length, hard_, 12);
    default:
      return Compass::getProperty(key, output, output_length, client);
  }
}

uint32_t AlpsMagnetometer::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (open_ != 0 && key != 53) return Fail(ALPS_FILE, 470, KAVREN_NOT_READY);
  const auto* v = static_cast<const uint8_t*>(value);
  // The lock covers the soft and hard switches and their values. Key 223 lies outside the range,
  // so it can still release the lock.
  if (key >= 219 && key <= 222 && locked_) return KAVREN_BUSY;
  switch (key) {
    case 212:
      if (v == nullptr || length < 1) return Fail(ALPS_FILE, 520, KAVREN_BAD_ARGUMENT);
      // Any value is stored. Version 2 enables the scaled vector and version 1 the current table
      // in HSCDTD601A. Key 213 depends on it, so this key has to be set first.
      charger_version_ = v[0];
      KAVREN_LOG(1, ALPS_FILE, 522, "Enable Charger Compensation - Version %u", unsigned(charger_version_));
      return KAVREN_OK;
    case 213:
    case 218:
      // Version 2's scale, or the second compensation's input.
      if (key == 213 ? charger_version_ != 2 : second_mode_ >= 2) return KAVREN_UNSUPPORTED;
      if (v == nullptr || length < 8) return Fail(ALPS_FILE, 527, KAVREN_BAD_ARGUMENT);
      (key == 213 ? charger_scale_ : second_input_) = From16(S64(v));
      return KAVREN_OK;
    case 214:
      if (v == nullptr || length < 16) return Fail(ALPS_FILE, 531, KAVREN_BAD_ARGUMENT);
      // Bytes 0..3 are skipped; the three 16.16 words start at byte 4.
      for (int k = 0; k < 3; ++k) charger_vector_[k] = From16(int32_t(kavren_u32(v + 4 + 4 * k)));
      return KAVREN_OK;
    case 217: {
      // {u8 mode, ...}: the negative side in words 1..3; mode 1 the positive
      // side in words 4..6 (28 bytes exactly), mode 0 the same on both.
      if (v == nullptr || length < 16 || v[0] > 1 || (v[0] == 1 && length != 28))
        return Fail(ALPS_FILE, 537, KAVREN_BAD_ARGUMENT);
      for (int k = 0; k < 3; ++k) negative_[k] = From16(int32_t(kavren_u32(v + 4 + 4 * k)));
      // Runs after the negative side is filled, because mode 0 copies from it.
      for (int k = 0; k < 3; ++k) positive_[k] = v[0] == 1 ? From16(int32_t(kavren_u32(v + 16 + 4 * k))) : negative_[k];
      // A mode of 0 or 1 also opens key 218, which is refused while second_mode_ is 2 or more.
      second_mode_ = v[0];
      return KAVREN_OK;
    }
    case 219: case 220: case 223: {
      if (v == nullptr || length < 1) return Fail(ALPS_FILE, 475, KAVREN_BAD_ARGUMENT);
      const bool on = v[0] != 0;
      if (key == 219) {
        soft_on_ = on;
        // Switching off resets the matrix to identity (65536 is 1.0), so switching on again has no
        // effect until key 221 supplies a new one.
        if (!on) {
          const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
          std::memcpy(soft_, identity, sizeof soft_);
        }
      } else if (key == 220) {
        hard_on_ = on;
        // As with the soft matrix, switching off discards the stored vector.
        if (!on) std::memset(hard_, 0, sizeof hard_);
      } else {
        locked_ = on;
      }
      return KAVREN_OK;
    }
    case 221:
      if (v == nullptr || length < 40) return Fail(ALPS_FILE, 492, KAVREN_BAD_ARGUMENT);
      // Storing the matrix does not enable it; key 219 does that.
      std::memcpy(soft_, v + 4, 36);
      return KAVREN_OK;
    case 222:
      if (v == nullptr || length < 16) return Fail(ALPS_FILE, 496, KAVREN_BAD_ARGUMENT);
      std::memcpy(hard_, v + 4, 12);
      return KAVREN_OK;
    default:
      return Compass::setProperty(key, value, length, client);
  }
}

// ---- HSCDTD601A

#define ALPS601_FILE "HSCDT600A"

namespace {
constexpr uint32_t k601Periods[] = {100000, 20000, 10000, 5000};
// Already in register position, so a code can be merged into 0x13 without shifting.
constexpr uint8_t k601Codes[] = {0, 4, 8, 12};  // bits 3..2 of 0x13
constexpr uint32_t kChargerThresholds[4] = {300, 520, 750, 1000};
// One row per level from chargerLevel(), in microtesla for x, y and z; row 0 changes nothing.
constexpr float kChargerOffsets[5][3] = {{0, 0, 0}, {0.8f, 0.3f, 1.4f}, {1.3f, 0.4f, 2.1f}, {1.6f, 0.6f, 2.7f},
                                         {1.8f, 0.6f, 3.0f}};
constexpr uint32_t kSample = 8;
}  // namespace

uint32_t HSCDTD601A::dumpList(const uint8_t** registers) {
  static const uint8_t kDump[22] = {0x00, 0x01, 0x02, 0x03, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B, 0x1C,
                                    0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x28, 0x29, 0x2A};
  *registers = kDump;
  return sizeof kDump;
}

uint32_t HSCDTD601A::getRate(uint32_t* period) {
  uint8_t control = 0;
  const uint32_t st = bus_->readRegisters(0x13, &control, 1);
  if (st != KAVREN_OK) return Fail(ALPS601_FILE, 590, st);
  return periodOfCode(control & 0x0C, k601Periods, k601Codes, 4, period);
}

// The level is the number of thresholds reached: 600 passes 300 and 520 and gives 2, while 1000 to
// 5000 gives 4. Above 5000 the reading is ignored and the level is 0.
uint32_t HSCDTD601A::chargerLevel(uint32_t current) {
  if (current > 5000) return 0;
  uint32_t level = 0;
  for (uint32_t t : kChargerThresholds) level += current >= t ? 1 : 0;
  return level;
}

uint32_t HSCDTD601A::probe(RunLoop*, uint16_t* priority) {
  if (priority != nullptr) *priority = 110;
  uint8_t id = 0;
  const uint32_t st = bus_->readRegisters(0x00, &id, 1);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(ALPS601_FILE, 600, st);
    KAVREN_LOG(1, ALPS601_FILE, 601, "%s device %sfound.", "HSCDTD601A", "NOT ");
    return st;
  }
  if (id != 0x49) {
    KAVREN_LOG(1, ALPS601_FILE, 605, "%s::probe -- Unknown device ID 0x%x", "HSCDTD601A", id);
    return KAVREN_NO_DEVICE;
  }
  KAVREN_LOG(1, ALPS601_FILE, 608, "%s device %sfound.", "HSCDTD601A", "");
  setIdentification(id, "ALPS", "HSCDTD601A", "0");
  return KAVREN_OK;
}

// Sends the whole of reg13_, so callers change only their own bits in it first and the others keep
// their value.
uint32_t HSCDTD601A::writeControl(int line) {
  const uint32_t st = bus_->writeRegisters(0x13, &reg13_, 1);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(ALPS601_FILE, line, st);
  return st;
}

uint32_t HSCDTD601A::start(RunLoop*) {
  uint32_t st = CrossAxisInverse(bus_, 0x1A, inverse_);
  if (st != KAVREN_OK) return Fail(ALPS601_FILE, 620, st);
  // Bits 3..2 of 40 are 8, the code for a period of 10000; the two low power bits are clear.
  reg13_ = 40;
  if ((st = writeControl(627)) != KAVREN_OK) return st;
  const uint8_t five = 0x05;
  if ((st = bus_->writeRegisters(0x14, &five, 1)) != KAVREN_OK) return Fail(ALPS601_FILE, 629, st);
  sensitivity_ = 0.075f;
  setSupportedPeriods(k601Periods, 4);
  return KAVREN_OK;
}

uint32_t HSCDTD601A::sensorPower(bool on) {
  reg13_ = uint8_t(reg13_ & ~3u);
  if (!on) {
    bus_->stopProgram();
    // Forces the next sensorRate() to write the rate and start the program again.
    period_ = 0;
    return writeControl(640);
  }
  // Bit 1 turns sampling on: 40 becomes 42.
  reg13_ |= 2;
  uint32_t st = writeControl(644);
  if (st != KAVREN_OK) return st;
  uint8_t discard[6];
  // Reads and drops six bytes from 0x04, where the sample program also begins. A bus error here
  // fails the power-on.
  st = bus_->readRegisters(0x04, discard, 6);
  return st;
}

// The latency is unused, as each read holds a single sample.
uint32_t HSCDTD601A::sensorRate(uint32_t period, uint32_t) {
  if (period == 0) return KAVREN_OK;  // the power-off path stops the chip
  const uint32_t e = supportedPeriod(period);
  uint32_t st = KAVREN_OK;
  if (e != period_) {
    uint8_t code = 0;
    for (int i = 0; i < 4; ++i) {
      if (k601Periods[i] == e) code = k601Codes[i];
    }
    period_ = e;
    setRate(e, 1);
    // 0xF3 clears only the rate bits: 42 with the code 4 for 20000 becomes 0x26, still powered on.
    reg13_ = uint8_t(code | (reg13_ & 0xF3));
    st = writeControl(660);
    // One sample a read, every period.
    const uint32_t program[4] = {0x04, 0xFF030000u, 0, 0xFF010000u | kSample};
    // Started even if the rate write failed. That write's status is returned at the end, while a
    // failed start is only logged.
    const uint32_t started = bus_->startProgram(program, period_, &SampleDone, this);
    if (started != KAVREN_OK) KAVREN_ASSERT_LOG(ALPS601_FILE, 665, started);
  }
  // No FIFO: the batch is two periods.
  setBatchInterval(2 * period_);
  setLatency(2 * period_);
  return st;
}

void HSCDTD601A::SampleDone(void* self) { static_cast<HSCDTD601A*>(self)->decodeSamples(); }

void HSCDTD601A::decodeSamples() {
  while (const SensorBusRead* r = bus_->take()) {
    // A short read would leave fields beyond its end, so it is dropped; the loop still goes on to
    // the next one.
    if (r->length < kSample) continue;
    const uint8_t* f = r->data;
    const uint64_t t = r->ticks / 24;
    const int16_t raw[3] = {S16(f), S16(f + 2), S16(f + 4)};
    // The chip's temperature counts sixteenths of a degree.
    const int32_t temperature = int32_t(S16(f + 6)) * 4096;
    int32_t out[3];
    if (dataMode() != 2) {
      for (int k = 0; k < 3; ++k) out[k] = raw[k];  // the counts as they came
    } else {
      float v[3] = {raw[0] * sensitivity_, raw[1] * sensitivity_, raw[2] * sensitivity_};
      if (charger_version_ == 1) {
        // The range check keeps the index inside the five rows, falling back to the row of zeros.
        const float* c = kChargerOffsets[charger_level_ < 5 ? charger_level_ : 0];
        for (int k = 0; k < 3; ++k) v[k] -= c[k];
      }
      chargerAndSecond(v);
      // The inverse is left out when the host's matrix is of kind 1 or 2, since
      // deliverCompassSample() multiplies by that one later.
      CrossAxisOut(v, inverse_, !(full_set_ && (full_kind_ == 1 || full_kind_ == 2)), out);
    }
    deliverCompassSample(t, temperature, out[0], out[1], out[2]);
  }
}

uint32_t HSCDTD601A::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (open_ != 0 && key != 53) return Fail(ALPS601_FILE, 690, KAVREN_NOT_READY);
  // With version 1 (key 212), key 213 is the charging current (u32),
  // which chooses the charger level; otherwise as the other family.
  if (key != 213 || charger_version_ != 1) return AlpsMagnetometer::setProperty(key, value, length, client);
  const auto* v = static_cast<const uint8_t*>(value);
  if (v == nullptr || length < 4) return Fail(ALPS601_FILE, 694, KAVREN_BAD_ARGUMENT);
  // Only the level is kept, not the current, and decodeSamples() uses it to pick the offset row
  // while the version is 1.
  charger_level_ = chargerLevel(kavren_u32(v));
  return KAVREN_OK;
}

