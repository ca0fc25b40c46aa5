/*
 * Keeps a calibration for each lens and rings of time-stamped samples behind one lock. A
 * calibration comes from a built-in board list or from received commands, and either way lands in
 * slots with calibrated set, which GetLenPosition and the replies then read. A module identity and
 * its calibration may arrive in either order: commands that come first wait in pending until
 * SetSensorModuleInfo searches them. Appends demand rising time stamps, because the lookups by
 * time search the rings in that order. XY samples carry running sums so an average needs just two
 * of them, while the Z average integrates each move inside the window.
 */
#include "camera/lens_service.h"

#include <cmath>
#include <cstring>

#include "camera/system_utilities.h"

#include "camera/service_lock.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/pools.h"

CLensService* CLensService::instance = nullptr;

namespace {

// In position-code units per unit of g: GetLenPosition takes 36.67 codes off at g = 1.
constexpr float kGravity = 36.67f;

// The sensor is the first argument but is stored inside the value part, behind lens and actuator.
// c0 is the code where GetLenPosition changes from one line to the other; c1 and c2 are offset and
// slope below it, c3 and c4 offset and slope from it upward.
constexpr sLensCharacterization Entry(uint32_t sensor, uint32_t lens, uint32_t actuator, uint8_t integrator, float c0,
                                      float c1, float c2, float c3, float c4) {
  return sLensCharacterization{lens, actuator, {{}, sensor, integrator, 1, {}, {c0, c1, c2, c3, c4}, 0, kGravity, 0}};
}

// The built-in lists, five entries each, chosen by board.
constexpr sLensCharacterization kBoard26[5] = {
    Entry(0x237, 0x10, 0x10, 0x10, 48, 2746.7f, 0.8952f, 2749.6f, 0.9086f),
    Entry(0x237, 0x10, 0x20, 0x10, 28, 2766.6f, 0.3263f, 2752.2f, 0.9899f),
    Entry(0x237, 0x10, 0x20, 0x20, 24, 2760.6f, 0.5059f, 2753.1f, 0.9893f),
    Entry(0x237, 0x20, 0x20, 0x10, 24, 2738.1f, 0.0086f, 2717.1f, 1.0286f),
    Entry(0x237, 0x10, 0x10, 0x20, 32, 2765.1f, 0.0986f, 2738.4f, 1.0716f),
};
constexpr sLensCharacterization kBoard42[5] = {
    Entry(0x237, 0x10, 0x10, 0x10, 48, 2746.7f, 0.8952f, 2749.6f, 0.9086f),
    Entry(0x237, 0x10, 0x20, 0x10, 48, 2757.2f, 0.9139f, 2764.8f, 0.7499f),
    Entry(0x237, 0x10, 0x20, 0x20, 48, 2748.3f, 1.019f, 2761.1f, 0.7745f),
    Entry(0x237, 0x30, 0x20, 0x20, 48, 2722.4f, 0.564f, 2709.9f, 0.8161f),
    Entry(0x237, 0x30, 0x20, 0x10, 48, 2726.3f, 0.5577f, 2715.2f, 0.7924f),
};
constexpr sLensCharacterization kBoard37[5] = {
    Entry(0x229, 0x20, 0x20, 0x10, 48, 2956.4f, 0.1069f, 2919.8f, 0.9021f),
    Entry(0x229, 0x10, 0x20, 0x10, 52, 2940.8f, 0.2074f, 2903.8f, 0.9461f),
    Entry(0x229, 0x10, 0x20, 0x20, 48, 2938.9f, 0.101f, 2904.9f, 0.7923f),
    Entry(0x229, 0x10, 0x10, 0x20, 48, 2950, 0.0596f, 2902.8f, 1.0433f),
    Entry(0x229, 0x10, 0x10, 0x10, 52, 2947, 0.0689f, 2897, 1.0106f),
};
// Handed out by GetLenCharacterizationData while a lens has no match. GetLenPosition does not fall
// back on it and fails instead.
constexpr sLensCharacterizationValue kDefault = {{}, 4, 3, 1, {}, {48, 2742.1f, 0.9846f, 2750.2f, 0.7917f}, 0, kGravity, 0};

// A zero entry accepts anything; otherwise just bits 4 to 7 count. An entry of 0x10 accepts 0x13
// and refuses 0x20.
bool Nibble(uint32_t entry, uint32_t given) { return entry == 0 || (entry & 0xF0) == (given & 0xF0); }
// Whole values are compared, with zero in the entry still accepting anything.
bool Exact(uint32_t entry, uint32_t given) { return entry == 0 || entry == given; }

// Copied bytewise because a field inside a command need not be aligned for a 32-bit load; the
// bytes are taken in the processor's own order.
uint32_t Rd32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }


}  // namespace

// A capacity or margin of 0 selects 1024 or 20. The instance pointer is set last, once the rings
// and the lock have been created.
CLensService::CLensService(char const* name, CObject* parent, uint32_t capacity, uint32_t margin)
    : CObject(name, parent) {
  for (auto*& r : z) r = new CHistoryRing<_sLenPositionZ>(capacity ? capacity : 1024, margin ? margin : 20);
  for (auto*& r : xy) r = new XYRing(capacity ? capacity : 1024, margin ? margin : 20);
  for (auto*& r : records) r = new CHistoryRing<sRecord>(capacity ? capacity : 1024, margin ? margin : 20);
  for (auto*& r : small) r = new CHistoryRing<sSmallRecord>(capacity ? capacity : 1024, margin ? margin : 20);
  lock = YombleLockCreate();
  instance = this;
}

CLensService::~CLensService() {
  if (lock) YombleLockDelete(lock);
  for (auto* r : z) delete r;
  for (auto* r : xy) delete r;
  for (auto* r : records) delete r;
  for (auto* r : small) delete r;
  // Cleared just when it still names this object, so destroying an older service leaves a newer
  // one registered.
  if (instance == this) instance = nullptr;
}

// Either output may be null when the caller wants one value. Both are read under a single hold of
// the lock, so they belong to the same record.
bool CLensService::NewestRecordValues(unsigned ring, float* first, float* second) const {
  if (ring >= kRecordRings || !records[ring]) return false;
  CServiceLock l(lock);
  sRecord const* newest = records[ring]->Newest();
  if (!newest) return false;
  if (first) *first = newest->values[0];
  if (second) *second = newest->values[1];
  return true;
}

bool CLensService::RecordAppend(unsigned ring, sRecord const& record) {
  if (ring >= kRecordRings || !records[ring]) return false;
  CServiceLock l(lock);
  sRecord const* newest = records[ring]->Newest();
  // An equal stamp is refused too: after 100, another 100 fails and 101 is taken. An empty ring
  // accepts any stamp.
  if (newest && newest->timeStamp >= record.timeStamp) return false;
  records[ring]->Append(record);
  return true;
}

bool CLensService::NewestRecord(unsigned ring, sRecord* out) const {
  if (ring >= kRecordRings || !records[ring] || !out) return false;
  CServiceLock l(lock);
  sRecord const* newest = records[ring]->Newest();
  if (!newest) return false;
  *out = *newest;
  return true;
}

void CLensService::SetSensorModuleInfo(unsigned lens, uint32_t sensorId, uint32_t lensId, uint32_t actuatorId,
                                       uint32_t integratorId) {
  // Without an environment the board is 0, which selects none of the built-in lists, so the search
  // runs over the pending commands.
  SetSensorModuleInfo(lens, sensorId, lensId, actuatorId, integratorId,
                      CEnvironment::instance ? CEnvironment::instance->BoardId() : 0);
}

void CLensService::SetSensorModuleInfo(unsigned lens, uint32_t sensorId, uint32_t lensId, uint32_t actuatorId,
                                       uint32_t integratorId, uint32_t board) {
  if (lens >= kLenses) return;
  CServiceLock l(lock);
  // Stored before the search and kept even when nothing matches, so that a later
  // SetLensCalibrationInfo can compare its command with this identity.
  modules[lens] = {1, lensId, actuatorId, sensorId, integratorId};
  sLensCharacterization const* list = pending;
  uint32_t count = pendingCount;
  // A board list replaces the pending commands for this search; the two are not merged. Boards 37,
  // 56, 57 and 59 to 62 share one list, while 58 stays with the pending commands.
  if (board == 26) list = kBoard26, count = 5;
  else if (board == 42) list = kBoard42, count = 5;
  else if (board == 37 || (board >= 56 && board <= 62 && board != 58)) list = kBoard37, count = 5;
  // The first match wins, so the order of a list matters. On board 26, sensor 0x237 with lens
  // 0x21, actuator 0x20 and integrator 0x13 passes over items 0 to 2 because their lens is 0x10,
  // and takes item 3.
  for (uint32_t k = 0; k < count; ++k) {
    sLensCharacterization const& e = list[k];
    // The sensor must agree as a whole number, unlike the three ids below, which match by their
    // high nibble.
    if (e.value.sensorID != sensorId && e.value.sensorID != 0) continue;
    if (!Nibble(e.lensId, lensId) || !Nibble(e.value.integratorInfo, integratorId) || !Nibble(e.actuatorId, actuatorId))
      continue;
    slots[lens] = e;
    calibrated[lens] = 1;
    CLogger::Print("Matched one here for the sensorId (%x) lenID (%d) actuatorId (%d) integratorId (%d) in item %d\n",
                   sensorId, lensId, actuatorId, integratorId, k);
    return;
  }
}

// Reads one calibration from a command whose payload starts at byte 12: four id words, five signed
// 16.16 coefficients, then an unsigned 16.16 gravity factor. kFailed reports bad arguments alone;
// a full list, a mismatch or a lens that already has its calibration all return 0.
uint32_t CLensService::SetLensCalibrationInfo(unsigned lens, uint8_t const* command, uint32_t length) {
  if (lens >= kLenses || !command || length < kSetBytes) return kFailed;
  CServiceLock l(lock);
  if (pendingCount >= kPending) return 0;  // full: the command is dropped
  uint8_t const* d = command + 12;
  // Built directly in the next free pending entry. The count goes up just when no module identity
  // is known, so in the other cases the next command overwrites this entry.
  sLensCharacterization& e = pending[pendingCount];
  e = {};
  e.lensId = Rd32(d);
  e.actuatorId = Rd32(d + 4);
  e.value.sensorID = Rd32(d + 8);
  // Eight bits are kept, so 0x110 is stored as 0x10.
  e.value.integratorInfo = static_cast<uint8_t>(Rd32(d + 12));
  e.value.lensCoefficientsValid = 1;
  // The int32_t cast keeps the sign: 0x00018000 becomes 1.5 and 0xFFFF8000 becomes -0.5.
  for (unsigned k = 0; k < 5; ++k) e.value.lensCoefficients[k] = static_cast<float>(int32_t(Rd32(d + 16 + 4 * k))) / 65536.0f;
  e.value.gravityFactor = static_cast<float>(Rd32(d + 36)) / 65536.0f;
  sModule const& m = modules[lens];
  if (!m.valid) {
    ++pendingCount;  // kept for a later module identity
    return 0;
  }
  // The first calibration stands; a later command does not replace it.
  if (calibrated[lens]) return 0;
  // Stricter than the list search: each id must be equal in full or be zero in the command.
  if (!Exact(e.value.sensorID, m.sensorId) || !Exact(e.lensId, m.lensId) ||
      !Exact(e.value.integratorInfo, m.integratorId) || !Exact(e.actuatorId, m.actuatorId))
    return 0;
  CLogger::Print("Matched one here for the sensorId (0x%x) lenID (0x%x) actuatorId (%d) integratorId (%d) in item %d\n",
                 m.sensorId, m.lensId, m.actuatorId, m.integratorId, pendingCount);
  slots[lens] = e;
  calibrated[lens] = 1;
  return 0;
}

// The reply payload starts at byte 12 with a word that tells whether a calibration follows. When
// it is 0 nothing after it is written, so the caller must test it before reading the rest.
uint32_t CLensService::GetLensCalibrationInfo(unsigned lens, uint8_t* reply, uint32_t room) {
  if (lens >= kLenses || !reply || room < kGetBytes) return kFailed;
  CServiceLock l(lock);
  uint8_t* d = reply + 12;
  if (!modules[lens].valid || !calibrated[lens]) {
    Wr32(d, 0);
    return 0;
  }
  sLensCharacterization const& e = slots[lens];
  Wr32(d, 1);
  Wr32(d + 4, e.lensId);
  Wr32(d + 8, e.actuatorId);
  Wr32(d + 12, e.value.sensorID);
  Wr32(d + 16, e.value.integratorInfo);
  for (unsigned k = 0; k < 5; ++k) {
    float const v = e.value.lensCoefficients[k] * 65536.0f;
    // The limits are tested before the cast because converting a float outside the int32_t range
    // is undefined. As a float the upper limit rounds to 2^31, which itself no longer fits, hence
    // >=.
    int32_t const fixed = v >= 2147483647.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : static_cast<int32_t>(v);
    Wr32(d + 20 + 4 * k, static_cast<uint32_t>(fixed));
  }
  float const g = e.value.gravityFactor * 65536.0f;
  // The negated test sends a negative or not-a-number factor as 0; large ones stop at the highest
  // 32-bit value.
  Wr32(d + 40, !(g > 0) ? 0 : g >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(g));
  return 0;
}

// Returns a pointer into the live slot or to the shared default, not a copy, and null just for a
// lens out of range.
sLensCharacterizationValue const* CLensService::GetLenCharacterizationData(unsigned lens) const {
  if (lens >= kLenses) return nullptr;
  return calibrated[lens] ? &slots[lens].value : &kDefault;
}

// Turns a code into a position through two straight lines that change over at coefficient 0. With
// kBoard26[0] and g = 1, code 100 becomes 63.33, rounds to 63 and lies above 48, giving 63 *
// 0.9086 + 2749.6 = 2806.84. Code 60 becomes 23 and uses the lower line: 23 * 0.8952 + 2746.7 =
// 2767.29.
uint32_t CLensService::GetLenPosition(float* out, unsigned lens, uint32_t code, float g) const {
  if (lens >= kLenses || !calibrated[lens] || !out) return kFailed;
  sLensCharacterizationValue const& v = slots[lens].value;
  float c = static_cast<float>(code) - v.gravityFactor * g;
  if (!(c >= 0)) c = 0;  // below 0 (or not a number)
  else if (c > 255) c = 255;
  else c = static_cast<float>(static_cast<int32_t>(c + 0.5f));
  *out = c < v.lensCoefficients[0] ? c * v.lensCoefficients[2] + v.lensCoefficients[1]
                                   : c * v.lensCoefficients[4] + v.lensCoefficients[3];
  return 0;
}

uint32_t CLensService::AddLenZPos(_sLenPositionZ const* s, unsigned lens) {
  if (lens >= kLenses || !s) return kFailed;
  CServiceLock l(lock);
  CHistoryRing<_sLenPositionZ>& r = *z[lens];
  // Strictly rising stamps are what lets GetAvgZPos bisect the ring and take differences of
  // neighbouring stamps without wrapping.
  if (!r.Empty() && s->timeStamp <= r.Newest()->timeStamp) return kFailed;
  r.Append(*s);
  return 0;
}

// The sample is copied out while the lock is held, since a later append may reuse its slot.
uint32_t CLensService::GetLenZByIndex(uint64_t index, _sLenPositionZ* out, unsigned lens) const {
  if (lens >= kLenses || !out) return kFailed;
  CServiceLock l(lock);
  _sLenPositionZ const* e = z[lens]->At(index);
  if (!e) return kFailed;
  *out = *e;
  return 0;
}

// One past the newest index, not the number of samples that can still be read.
uint64_t CLensService::LenZCount(unsigned lens) const {
  if (lens >= kLenses) return 0;
  CServiceLock l(lock);
  return z[lens]->WriteIndex();
}

uint32_t CLensService::GetLenZIndexByTs(uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest,
                                        unsigned lens) const {
  if (lens >= kLenses) return kFailed;
  CServiceLock l(lock);
  return z[lens]->GetIndexByTs(ts, lower, upper, beyondNewest) == 0 ? 0 : kFailed;
}

// Fills a fixed layout: a header word at 0, the sample count at 4, the calibration flag at 6,
// samples of 48 bytes from 8, and coefficients from 1544. The space between 8 and 1544 holds 32
// samples. Each call hands out what was added for the lens since the previous call.
void CLensService::GetLenServiceDebugInfo(void* out, uint32_t size, unsigned lens) {
  if (!out || size < kDebugBytes || lens >= kLenses) return;
  CServiceLock l(lock);
  auto* d = static_cast<uint8_t*>(out);
  Wr32(d, 0x00010001);
  uint16_t const flag = static_cast<uint16_t>(calibrated[0]);
  std::memcpy(d + 6, &flag, 2);
  if (calibrated[0]) {
    std::memcpy(d + 1544, slots[0].value.lensCoefficients, 20);
    std::memcpy(d + 1564, &slots[0].value.gravityFactor, 4);
  }
  uint16_t copied = 0;
  CHistoryRing<_sLenPositionZ> const& r = *z[lens];
  if (!r.Empty()) {
    uint64_t const next = r.WriteIndex(), newest = next - 1;
    uint64_t& cursor = debugCursor[lens];
    // The cursor is the next index to hand out. With nothing new, newest is cursor - 1 and no
    // sample is copied.
    if (newest >= cursor) {
      // A reader that fell behind loses the oldest samples. With the cursor at 10, next at 100 and
      // a limit of 32, the cursor jumps to 68 and samples 68 to 99 are copied.
      if (newest - cursor >= kDebugSamples) cursor = next - kDebugSamples;
      for (uint64_t i = cursor; i <= newest && copied < kDebugSamples; ++i)
        if (_sLenPositionZ const* e = r.At(i)) std::memcpy(d + 8 + 48 * copied++, e, 48);
      cursor = next;
    }
  }
  std::memcpy(d + 4, &copied, 2);
}

namespace {
// Time-stamp ticks in units of 2^-18 s, without overflowing the shift: the
// whole units (an integer division), as a new sample's scale takes them.
double Ticks18(uint64_t dt, uint32_t f) {
  // The 128-bit product is needed because a 64-bit count shifted by 18 can lose its top bits. At 1
  // MHz, 1000 ticks give 262 here and 262.144 in Ticks18Exact. A zero frequency yields 0 instead
  // of a division by zero.
  return f ? static_cast<double>((static_cast<unsigned __int128>(dt) << 18) / f) : 0.0;
}
// The same with the fraction, as an average's interval takes them.
double Ticks18Exact(uint64_t dt, uint32_t f) { return f ? std::ldexp(static_cast<double>(dt), 18) / f : 0.0; }
// Rounds toward minus infinity, so -0.5 becomes -1 where a cast would give 0. Not-a-number becomes
// 0 and values out of range stop at the int32_t limits, which keeps the cast defined.
int32_t Floor32(double v) {
  if (!(v == v)) return 0;
  double const f = std::floor(v);
  return f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(f);
}
}  // namespace

// Stores the sample with running sums of position times the interval since the previous sample.
// Positive and negative products go to separate unsigned sums. At 262 units, x = 2 adds 524 to
// xPos and x = -0.5 adds 131 to xNeg. The first sample starts with all sums at 0.
uint32_t CLensService::AddLenXYPos(unsigned lens, _sLenPositionXY const* s) {
  if (lens >= kLenses || !s) return kFailed;
  CServiceLock l(lock);
  XYRing& r = *xy[lens];
  sXYSample n = {s->x, s->y, s->a, s->b, s->timeStamp, 0, 0, 0, 0};
  if (sXYSample const* p = r.Newest()) {
    // Refusing equal or older stamps also keeps the unsigned difference below from wrapping.
    if (s->timeStamp <= p->timeStamp) return kFailed;
    float const scale = static_cast<float>(
        static_cast<uint32_t>(static_cast<uint64_t>(Ticks18(s->timeStamp - p->timeStamp, IspTimestampFrequency()))));
    // The products in f32, as the floor takes them.
    int32_t const dx = Floor32(s->x * scale), dy = Floor32(s->y * scale);
    n.xPos = p->xPos + (dx >= 1 ? uint64_t(dx) : 0);
    // Widened before the sign change, because the negative of INT32_MIN does not fit in 32 bits.
    n.xNeg = p->xNeg + (dx >= 1 ? 0 : uint64_t(-int64_t{dx}));
    n.yPos = p->yPos + (dy >= 1 ? uint64_t(dy) : 0);
    n.yNeg = p->yNeg + (dy >= 1 ? 0 : uint64_t(-int64_t{dy}));
  }
  r.Append(n);
  return 0;
}

uint32_t CLensService::GetLenXYByIndex(unsigned lens, uint64_t index, _sLenPositionXY* out) const {
  if (lens >= kLenses || !out) return kFailed;
  CServiceLock l(lock);
  sXYSample const* e = xy[lens]->At(index);
  if (!e) return kFailed;
  // Copied field by field because the stored sample also holds the running sums, which stay
  // internal.
  out->x = e->x;
  out->y = e->y;
  out->a = e->a;
  out->b = e->b;
  out->timeStamp = e->timeStamp;
  return 0;
}

uint64_t CLensService::LenXYCount(unsigned lens) const {
  if (lens >= kLenses) return 0;
  CServiceLock l(lock);
  return xy[lens]->WriteIndex();
}

// With a single readable sample, just time 0 or that sample's own stamp is accepted; anything else
// is refused before the ring is asked. The callers already hold the lock.
int CLensService::XYIndexByTs(XYRing const& r, uint64_t ts, uint64_t& lower, uint64_t& upper,
                              bool& beyondNewest) const {
  if (r.Readable() == 1 && ts != 0 && ts != XYRing::TimeStamp(*r.Newest())) return -1;
  return r.GetIndexByTs(ts, lower, upper, beyondNewest);
}

uint32_t CLensService::GetLenXYIndexByTs(unsigned lens, uint64_t ts, uint64_t& lower, uint64_t& upper,
                                         bool& beyondNewest) const {
  if (lens >= kLenses) return kFailed;
  CServiceLock l(lock);
  return XYIndexByTs(*xy[lens], ts, lower, upper, beyondNewest) == 0 ? 0 : kFailed;
}

// Averages by subtracting the running sums of the two samples the window edges fall on, so the
// cost does not grow with the number of samples between them. x and y are zeroed first and stay 0
// on failure.
uint32_t CLensService::GetAvgXYPos(unsigned lens, uint64_t t0, uint64_t t1, float& x, float& y) const {
  x = y = 0;
  if (lens >= kLenses) return kFailed;
  CServiceLock l(lock);
  XYRing const& r = *xy[lens];
  uint64_t i0, i1, upper;
  bool beyond = true;
  if (XYIndexByTs(r, t0, i0, upper, beyond) != 0) return kFailed;
  // Set again because the first search writes its own answer into it.
  beyond = true;
  if (XYIndexByTs(r, t1, i1, upper, beyond) != 0) return kFailed;
  sXYSample const* a = r.At(i0);
  sXYSample const* b = r.At(i1);
  if (!a || !b) return kFailed;
  double const dt =
      b->timeStamp >= a->timeStamp ? Ticks18Exact(b->timeStamp - a->timeStamp, IspTimestampFrequency()) : 0;
  // Both edges on one sample, or t1 falling on an earlier sample than t0, give the position of the
  // first one; this also keeps the division below from a zero interval.
  if (dt == 0) {
    x = a->x;
    y = a->y;
    return 0;
  }
  // The negative sums are subtracted the other way round, which takes their growth off the
  // positive growth. If xPos grew by 524 and xNeg by 131 over 524.288 units, x is 393 / 524.288,
  // about 0.75, the mean of 2 and -0.5 held equally long.
  x = static_cast<float>((1.0 / dt) * double(int64_t(b->xPos - a->xPos) + int64_t(a->xNeg - b->xNeg)));
  y = static_cast<float>((1.0 / dt) * double(int64_t(b->yPos - a->yPos) + int64_t(a->yNeg - b->yNeg)));
  return 0;
}

void CLensService::ResetLenXY() {
  CServiceLock l(lock);
  for (auto* r : xy) r->Reset();
}

// Time-weighted mean of Z between t0 and t1. Each sample describes a move from start to target
// over durationUs, after which the target holds until the next sample; kind 2 holds start
// throughout. kNoWindow means the window has no length, kFailed that the samples cannot answer it.
uint32_t CLensService::GetAvgZPos(uint64_t t0, uint64_t t1, unsigned lens, float* out) const {
  if (lens >= kLenses || !out) return kFailed;
  CServiceLock l(lock);
  CHistoryRing<_sLenPositionZ> const& r = *z[lens];
  if (r.Empty()) return kFailed;
  uint64_t const n = r.Readable(), newest = r.WriteIndex() - 1, oldest = r.WriteIndex() - n;
  auto const ts = [&](uint64_t i) { return r.At(i)->timeStamp; };
  // The sample a window edge falls in: 0 is the newest.
  auto const find = [&](uint64_t t, uint64_t& i) {
    if (t == 0) return i = newest, true;
    if (ts(oldest) == t) return i = oldest, true;
    if (n == 1) return ts(oldest) < t ? (i = oldest, true) : false;
    // The newest sample has no successor, so it covers all later times.
    if (ts(newest) <= t) return i = newest, true;
    if (ts(oldest) > t) return false;
    uint64_t lo = oldest, hi = newest;
    // lo stays before t and hi after it, so the loop ends on the sample in force at t. For stamps
    // 100, 200 and 300, t = 250 selects the one at 200.
    while (hi - lo > 1) {
      uint64_t const mid = lo + (hi - lo) / 2;
      if (ts(mid) == t) return i = mid, true;
      (ts(mid) < t ? lo : hi) = mid;
    }
    return i = lo, true;
  };
  uint64_t i0, i1;
  if (!find(t0, i0) || !find(t1, i1)) return kFailed;
  if (i0 > i1) return kNoWindow;
  // Ticks per microsecond, to bring durationUs into the unit of the time stamps.
  double const perUs = double(IspTimestampFrequency()) * 1e-6;
  double sum = 0, total = 0;
  for (uint64_t k = i0;; ++k) {
    _sLenPositionZ const& s = *r.At(k);
    if (s.timeStamp >= t1) return kFailed;
    // Each sample's share is cut to the window: from the later of its stamp and t0 to the earlier
    // of the next stamp and t1.
    uint64_t const a = s.timeStamp > t0 ? s.timeStamp : t0;
    uint64_t b = t1;
    if (_sLenPositionZ const* next = r.At(k + 1)) {
      if (a >= next->timeStamp) return kFailed;
      if (next->timeStamp < b) b = next->timeStamp;
    }
    if (b < a) return kNoWindow;  // t1 before t0: the window holds no time
    double integral;
    if (s.kind == 2) {
      integral = double(b - a) * s.start;
    } else {
      double const d = s.durationUs * perUs, e = double(s.timeStamp) + d;
      if (double(a) >= e) {
        integral = double(b - a) * s.target;
      } else {
        double const slope = d > 0 ? (double(s.target) - s.start) / d : 0;
        auto const v = [&](double t) { return (t - double(s.timeStamp)) * slope + s.start; };
        // The mean of the two end values times the length is exact for a straight ramp; a ramp
        // that ends inside the piece is followed by a hold at target. For 10 to 20 over 100 ticks
        // from stamp 0, the window 50 to 150 gives 17.5 * 50 + 50 * 20 = 1875, a mean of 18.75.
        integral = double(b) <= e ? (v(double(a)) + v(double(b))) * 0.5 * double(b - a)
                                  : (v(double(a)) + s.target) * 0.5 * (e - double(a)) + (double(b) - e) * s.target;
      }
    }
    sum += integral;
    total += double(b - a);
    if (k == i1) break;
  }
  if (total == 0) return kNoWindow;
  *out = static_cast<float>(sum / total);
  return 0;
}

void CLensService::SetApsRunMode(unsigned lens, uint32_t mode) {
  if (lens < kLenses) apsMode[lens] = mode;
}

uint32_t CLensService::GetApsType(unsigned lens) const {
  static constexpr uint32_t kTypes[9] = {2, 1, 2, 1, 0, 2, 2, 0, 1};
  uint32_t const m = GetApsRunMode(lens);
  // Modes count from 1, so mode 3 reads kTypes[2] and gives 2. A mode outside 1 to 9 gives 0, the
  // same answer as modes 5 and 8.
  return m >= 1 && m <= 9 ? kTypes[m - 1] : 0;
}

void CLensService::SetLogicalOLPosFromDAC(unsigned lens, uint16_t position) {
  if (lens < kLenses) olPosition[lens] = position;
}

// Prints the calibration of lens 0, or nothing while it has none; the result is 0 either way.
int CLensService::Info() const {
  if (!calibrated[0]) return 0;
  tOutputter const out = Outputter();
  sLensCharacterization const& e = slots[0];
  out(" pSetFileList[%d].actuatorId = 0x%x\n", 0, e.actuatorId);
  out(" pSetFileList[%d].lensId = 0x%x\n", 0, e.lensId);
  out(" pSetFileList[%d].value.gravityFactor = %f\n", 0, double(e.value.gravityFactor));
  out(" pSetFileList[%d].value.integratorInfo = 0x%x\n", 0, e.value.integratorInfo);
  out(" pSetFileList[%d].value.sensorID = 0x%x\n", 0, e.value.sensorID);
  out(" pSetFileList[%d].value.lensCoefficientsValid = 0x%d\n", 0, e.value.lensCoefficientsValid);
  for (int k = 0; k < 5; ++k)
    out(" pSetFileList[%d].value.lensCoefficients[%d] = %f\n", 0, k, double(e.value.lensCoefficients[k]));
  return 0;
}
