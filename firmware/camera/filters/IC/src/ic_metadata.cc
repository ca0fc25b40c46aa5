#include "camera/ic_metadata.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/system_utilities.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

namespace {

uint32_t Le32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t Round4(uint32_t n) { return (n + 3u) & ~3u; }

// The record's fixed-offset fields, each read or written only where its
// section holds it; what could not be reached is counted.
class CFields {
 public:
  CFields(uint8_t* record, CICHostMetaRecord const& parsed) : record(record), parsed(parsed) {}
  template <class T>
  bool Get(unsigned long s, uint64_t at, T* out) {
    if (parsed.Read(record, s, at, out)) return true;
    ++skipped;
    return false;
  }
  template <class T>
  void Put(unsigned long s, uint64_t at, T value) {
    if (!parsed.Write(record, s, at, value)) ++skipped;
  }
  // Copies a field of the same section or of another one.
  template <class T>
  void Copy(unsigned long ds, uint64_t dat, unsigned long ss, uint64_t sat) {
    T v;
    if (Get(ss, sat, &v)) Put(ds, dat, v);
  }
  unsigned long skipped = 0;
  uint8_t* record;
  CICHostMetaRecord const& parsed;
};

constexpr uint64_t kCropPairs[] = {408, 412, 496, 56};
constexpr char const* kCropFixVersions[] = {"QuibISP-14.64.00", "QuibISP-14.63.03"};

}  // namespace

// --- The header --------------------------------------------------------------

bool CICHostMetaRecord::Parse(uint8_t const* record, uint64_t size) {
  *this = CICHostMetaRecord{};
  if (!record || size < kHeaderSize) return false;
  uint16_t v;
  std::memcpy(&v, record, 2);
  version = v;
  countGiven = Le32(record + CICHostMetaSections::kCountAt);
  countUsed = countGiven < kSections ? countGiven : kSections;
  for (unsigned long s = 0; s < countUsed; ++s) {
    uint32_t const o = Le32(record + CICHostMetaSections::kOffsetsAt + 4 * s);
    if (o == 0) continue;
    if (o < kHeaderSize || (o & 3u) || o >= size) {
      ++refused;
      continue;
    }
    offsets[s] = o;
  }
  for (unsigned long s = 0; s < kSections; ++s) {
    if (!offsets[s]) continue;
    uint64_t end = size;
    for (unsigned long t = 0; t < kSections; ++t)
      if (offsets[t] > offsets[s] && offsets[t] < end) end = offsets[t];
    uint64_t const n = end - offsets[s];
    lengths[s] = static_cast<uint32_t>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
  }
  return true;
}

uint8_t const* CICHostMetaRecord::Field(uint8_t const* record, unsigned long s, uint64_t at, uint64_t n) const {
  if (!record || !Present(s) || n > lengths[s] || at > lengths[s] - n) return nullptr;
  return record + offsets[s] + at;
}

// --- Re-laying ---------------------------------------------------------------

int HostMetadataOffsetAdjust(uint8_t* record, uint64_t size, CICHostMetaSections const& table,
                             sICHostMetaRelay* result) {
  sICHostMetaRelay r;
  CICHostMetaRecord old;
  if (!old.Parse(record, size)) return -1;
  r.refused = old.Refused();
  uint32_t newOffsets[CICHostMetaRecord::kSections] = {};
  uint64_t at = CICHostMetaRecord::kHeaderSize;
  for (unsigned long s = 0; s < CICHostMetaRecord::kSections; ++s) {
    if (!table.Row(s)->enabled && !old.Present(s)) continue;
    newOffsets[s] = static_cast<uint32_t>(at);
    at += Round4(CICHostMetaSections::kSizes[s]);
    if (at > size) return -1;
  }
  r.total = static_cast<uint32_t>(at);
  if (size > SIZE_MAX) return -1;
  auto* copy = static_cast<uint8_t*>(_yombleMalloc(static_cast<size_t>(size)));
  if (!copy) return -1;
  std::memcpy(copy, record, static_cast<size_t>(size));
  for (unsigned long s = 0; s < CICHostMetaRecord::kSections; ++s) {
    if (!newOffsets[s]) continue;
    uint32_t const place = Round4(CICHostMetaSections::kSizes[s]);
    uint32_t kept = 0;
    if (old.Present(s)) {
      kept = old.Length(s) < place ? old.Length(s) : place;
      std::memcpy(record + newOffsets[s], copy + old.Offset(s), kept);
      if (old.Offset(s) != newOffsets[s]) ++r.moved;
    } else {
      ++r.added;
    }
    std::memset(record + newOffsets[s] + kept, 0, place - kept);
  }
  _yombleFree(copy);
  uint32_t const count = CICHostMetaRecord::kSections;
  std::memcpy(record + CICHostMetaSections::kCountAt, &count, 4);
  std::memcpy(record + CICHostMetaSections::kOffsetsAt, newOffsets, sizeof newOffsets);
  if (result) *result = r;
  return 0;
}

// --- The version cascade -------------------------------------------------------

unsigned long HostMetadataUpdate(uint8_t* record, uint64_t size) {
  CICHostMetaRecord parsed;
  if (!parsed.Parse(record, size)) return 0;
  CFields f(record, parsed);
  unsigned const v = parsed.Version();
  uint16_t a = 0, b = 0;
  uint32_t w = 0;
  if (v <= 256) f.Put<uint16_t>(0, 400, 5);
  if (v < 30) f.Put<uint32_t>(2, 1700, 256);
  if (v < 24)
    for (unsigned i = 0; i < 3; ++i) f.Copy<uint16_t>(7, 134 + 2 * i, 7, 88 + 2 * i);
  if (v < 30) f.Put<uint32_t>(7, 140, 256);
  if (v <= 30) f.Put<uint32_t>(7, 144, 0);
  if (v <= 258) {
    f.Put<uint32_t>(0, 404, 0);
    if (f.Get(0, 24, &a)) {
      f.Put(0, 408, a);
      f.Put(0, 412, a);
    }
    if (f.Get(0, 26, &b)) {
      f.Put(0, 410, b);
      f.Put(0, 414, b);
    }
  }
  if (v <= 259) f.Put<uint32_t>(7, 148, 256);
  if (v < 264) {
    f.Copy<uint16_t>(7, 152, 2, 4);
    f.Copy<uint16_t>(7, 154, 2, 8);
  }
  if (v < 283) f.Put<uint16_t>(9, 160, 256);
  if (v < 291) f.Put<uint16_t>(7, 80, 0);
  if (v < 295) {
    f.Put<uint16_t>(1, 4130, 0);
    f.Put<uint16_t>(1, 4132, 0);
    f.Copy<uint16_t>(1, 4134, 1, 4);
    f.Copy<uint16_t>(1, 4136, 1, 6);
  }
  if (v < 514) f.Put<uint16_t>(1, 4138, 0x101);
  if (v < 774) {
    f.Copy<uint32_t>(9, 176, 2, 28);
    f.Copy<uint32_t>(9, 180, 2, 32);
  }
  if (v < 783) {
    // 0xDEFF00 over what is left above the black level; a shift outside
    // the word or a divisor that is not positive gives 0.
    uint8_t bits = 0;
    if (f.Get(0, 376, &w) && f.Get(0, 45, &bits)) {
      int64_t divisor = 0;
      if (bits <= 16) divisor = 0xFFFF - (static_cast<int64_t>(w) << (16 - bits));
      f.Put<uint16_t>(7, 216, static_cast<uint16_t>(divisor > 0 ? 0xDEFF00 / divisor : 0));
    }
  }
  // Every version.
  if (parsed.Present(19) && v < 806) {
    f.Put<uint16_t>(19, 35334, 0);
    if (f.Get(19, 2, &a)) {
      f.Put<uint16_t>(19, 35336, static_cast<uint16_t>(a + 3));
      f.Put<uint16_t>(19, 35340, static_cast<uint16_t>((a * 66 + 261) & 0xFFC0));
    }
    if (f.Get(19, 4, &b)) f.Put<uint16_t>(19, 35338, static_cast<uint16_t>(b + 3));
  }
  if (parsed.Read(record, 0, 0, &w) && (w == 0x247 || w == 0x237)) f.Put<uint8_t>(7, 160, 0);
  bool cropFix = v <= 1046;
  if (v == 1047) {
    char name[17];
    if (uint8_t const* p = parsed.Field(record, 0, 96, sizeof name)) {
      std::memcpy(name, p, sizeof name);
      for (char const* known : kCropFixVersions)
        if (std::memcmp(name, known, sizeof name) == 0) cropFix = true;
    }
  }
  if (cropFix) {
    uint8_t binned = 0;
    if (f.Get(0, 43, &binned) && binned == 0) {
      uint16_t x = 0, y = 0;
      if (f.Get(0, 404, &x) && f.Get(0, 508, &a)) f.Put<uint16_t>(0, 404, static_cast<uint16_t>(x - a));
      if (f.Get(0, 406, &y) && f.Get(0, 510, &b)) f.Put<uint16_t>(0, 406, static_cast<uint16_t>(y - b));
    } else if (binned != 0) {
      f.Put<uint32_t>(0, 404, 0);
      f.Put<uint32_t>(0, 492, 0);
      f.Put<uint32_t>(0, 52, 0);
      if (f.Get(0, 512, &a) && f.Get(0, 514, &b))
        for (uint64_t at : kCropPairs) {
          f.Put(0, at, a);
          f.Put(0, at + 2, b);
        }
    }
  }
  if (v <= 2076)
    for (uint64_t at = 312; at <= 324; at += 4) f.Put<uint32_t>(7, at, 0);
  return f.skipped;
}

// --- The conversion ------------------------------------------------------------

uint32_t ICHostMetaRawFormat(uint16_t index) {
  static constexpr uint32_t kFormats[8] = {0x70000, 0xB0000, 0x80000, 0xC0000, 0xF0000, 0x30000, 0x20000, 0x10000};
  return index < 8 ? kFormats[index] : 0;
}

int32_t ICHostMetaDmaPixelFormat(uint64_t formatWord) {
  static constexpr int32_t kPixel[16] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4};
  uint32_t const index = static_cast<uint32_t>(formatWord >> 16) & 0xFF;
  return index < 16 ? kPixel[index] : -1;
}

void ICHostMetaInputValues(uint8_t const* record, CICHostMetaRecord const& parsed, sICHostMetaFrame* out) {
  parsed.Read(record, 0, 68, &out->rawFormat);
  parsed.Read(record, 0, 70, &out->pack);
  parsed.Read(record, 0, 660, &out->wideRange);
  if (parsed.Version() >= 2330) parsed.Read(record, 0, 757, &out->compand);
}

void HostMetaDataConvert(uint8_t* record, CICHostMetaRecord const& parsed, sICHostMetaSensor const& sensor,
                         bool replay, uint32_t* frameCounter, sICHostMetaFrame* out) {
  sICHostMetaFrame m;
  CFields f(record, parsed);
  uint32_t w = 0;
  uint8_t b8 = 0;
  // Section 0: the format word and the frame's identity.
  if (f.Get(0, 16, &w)) m.formatWord = BayerFirstPixelConvert(w) & 0xFF;
  m.channel = sensor.channel;
  uint16_t rawIndex = 0;
  if (f.Get(0, 400, &rawIndex)) m.formatWord |= ICHostMetaRawFormat(rawIndex);
  if (f.Get(0, 70, &m.pack)) m.formatWord |= uint64_t{m.pack & 0xFu} << 32;
  m.formatWord |= uint64_t{1} << 40;
  m.source = 14;
  if (record) {
    uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, record + 4, 4);
    std::memcpy(&hi, record + 8, 4);
    m.frameTime = uint64_t{hi} << 32 | lo;
  }
  f.Get(0, 46, &m.configIndex);
  if (sensor.sensor) {
    m.width = sensor.width;
    m.height = sensor.height;
  }
  f.Get(0, 612, &m.words612[0]);
  f.Get(0, 616, &m.words612[1]);
  f.Get(0, 386, &m.hdrRatioSensor);
  // Section 2: the exposure.
  uint32_t const bits = sensor.bits >= 1 && sensor.bits <= 16 ? sensor.bits : 16;
  if (parsed.Present(2)) {
    m.exposure = true;
    f.Get(2, 0, &m.integrationUs);
    uint64_t const clocks = uint64_t{m.integrationUs} * sensor.clock / 1000000u;
    m.integrationClocks = static_cast<uint32_t>(clocks > 0xFFFFFFFFull ? 0xFFFFFFFFull : clocks);
    if (f.Get(0, 376, &w)) m.blackLevel = w << (16 - bits);
    int64_t const room = (int64_t{1} << bits) - int64_t{sensor.blackLevel};
    m.blackLevelGain = room > 0 ? static_cast<uint32_t>((int64_t{1} << bits) * 256 / room) : 0;
    if (f.Get(2, 4, &w)) m.gains[0] = static_cast<uint16_t>(w);
    if (f.Get(2, 8, &w)) m.gains[1] = static_cast<uint16_t>(w);
    if (f.Get(2, 5252, &w) && m.blackLevelGain)
      m.hdrRatio = static_cast<uint32_t>((uint64_t{w} << 8) / m.blackLevelGain);
  }
  // Section 7: the colour gains, normalised.
  if (parsed.Present(7)) {
    uint16_t g[4] = {};
    static constexpr uint64_t kAt[4] = {116, 118, 118, 120};
    bool all = true;
    for (int i = 0; i < 4; ++i) all = f.Get(7, kAt[i], &g[i]) && all;
    if (all) {
      m.colour = true;
      uint32_t lo = g[0], hi = g[0];
      for (uint16_t x : g) {
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
      }
      m.colourNorm = sensor.notBalanced ? 0x1000u : (lo ? hi * 4096u / lo : 0u);
      for (int i = 0; i < 4; ++i) m.colourGains[i] = m.colourNorm ? g[i] * 4096u / m.colourNorm : 0u;
    }
  }
  // The frame counter and the key frame.
  if (frameCounter) m.frameCounter = ++*frameCounter;
  m.keyFrame = sensor.firstFrame || (parsed.Read(record, 8, 552, &b8) && b8 == 0);
  // Section 1: the crop, the whole image when it does not fit.
  uint16_t image[2] = {}, crop[4] = {};
  bool const haveImage = f.Get(1, 4, &image[0]) && f.Get(1, 6, &image[1]);
  bool haveCrop = true;
  for (int i = 0; i < 4; ++i) haveCrop = f.Get(1, 4130 + 2 * i, &crop[i]) && haveCrop;
  if (haveImage && haveCrop) {
    bool const fits = uint32_t{crop[0]} + crop[2] <= image[0] && uint32_t{crop[1]} + crop[3] <= image[1];
    uint16_t const whole[4] = {0, 0, image[0], image[1]};
    std::memcpy(m.crop, fits ? crop : whole, sizeof m.crop);
  }
  // Section 15 is the frame's own again.
  if (uint32_t const n = parsed.Length(15)) {
    uint32_t const clear = n < 6156u ? n : 6156u;
    std::memset(parsed.Field(record, 15, 0, clear), 0, clear);
  }
  if (replay) {
    ICHostMetaInputValues(record, parsed, &m);
    m.frameRate = sensor.frameRate;
    if (sensor.frameLength || sensor.lineTime > 0.0) {
      uint32_t length = sensor.frameLength;
      if (m.frameRate && sensor.lineTime > 0.0) {
        double const lines = (2.56e8 / m.frameRate) / sensor.lineTime;
        uint64_t const whole = lines >= 4294967295.0 ? 0xFFFFFFFFull : static_cast<uint64_t>(lines);
        uint64_t const up = static_cast<double>(whole) < lines ? whole + 1 : whole;
        if (up > length) length = static_cast<uint32_t>(up > 0xFFFFFFFFull ? 0xFFFFFFFFull : up);
      }
      m.frameLength = length;
    }
  }
  if (out) *out = m;
}

// --- A replayed frame's results into the outgoing record --------------------------

namespace {

struct sInjectField {
  uint8_t section;
  uint16_t at;
  uint16_t bytes;
  uint8_t when;  // 0 always, 1 the first u16 of both sections agree, 2 a flash fired (else 0 written)
};

constexpr sInjectField kInject[] = {
    {28, 0, 116, 0},
    {44, 28, 4, 0},   {44, 32, 12, 0},  {44, 56, 8, 0},   {44, 64, 8, 0},   {44, 72, 2, 0},
    {35, 9252, 4, 1}, {35, 9256, 4, 1}, {35, 9272, 4, 1}, {35, 9276, 4, 1}, {35, 9288, 4, 1},
    {35, 9292, 4, 1}, {35, 9296, 4, 1}, {35, 9008, 244, 1},
    {40, 764, 208, 1},
    {7, 292, 6, 0},   {7, 298, 2, 0},   {7, 300, 4, 0},   {7, 304, 4, 0},   {7, 308, 4, 0},
    {54, 28, 4, 0},   {54, 32, 4, 0},
    {0, 504, 4, 0},   {0, 516, 28, 0},  {0, 592, 4, 0},   {0, 608, 4, 0},   {0, 636, 4, 0},
    {0, 664, 4, 0},   {0, 668, 4, 0},   {0, 672, 4, 0},   {0, 684, 4, 0},   {0, 688, 4, 0},
    {0, 692, 4, 0},   {0, 749, 1, 0},   {0, 756, 1, 0},
    {2, 3064, 4, 2},  {2, 5224, 2, 0},
};

}  // namespace

unsigned long ICHostMetaInject(uint8_t const* in, CICHostMetaRecord const& ip, uint8_t* out,
                               CICHostMetaRecord const& op) {
  unsigned long skipped = 0;
  uint8_t flash = 0;
  ip.Read(in, 0, 42, &flash);
  for (sInjectField const& f : kInject) {
    uint8_t* dst = op.Field(out, f.section, f.at, f.bytes);
    uint8_t const* src = ip.Field(in, f.section, f.at, f.bytes);
    if (f.when == 1) {
      uint16_t a = 0, b = 0;
      if (!ip.Read(in, f.section, 0, &a) || !op.Read(out, f.section, 0, &b) || a != b) continue;
    }
    if (!dst || (!src && f.when != 2)) {
      ++skipped;
      continue;
    }
    if (f.when == 2 && (!flash || !src))
      std::memset(dst, 0, f.bytes);
    else
      std::memcpy(dst, src, f.bytes);
  }
  return skipped;
}

// --- Reprocessing --------------------------------------------------------------

int ICHostMetaReprocess(char const* name, int dbgLevel, uint8_t* record, uint64_t size,
                        CICHostMetaSections const& table, sICHostMetaSensor const& sensor, uint32_t* frameCounter,
                        sICHostMetaFrame* out, uint32_t* newTotal) {
  CICHostMetaRecord parsed;
  if (!parsed.Parse(record, size)) {
    YOMBLE_ERR(dbgLevel, "%s: host metadata of %llu bytes has no header: frame refused", name,
               static_cast<unsigned long long>(size));
    return -1;
  }
  if (parsed.Refused())
    YOMBLE_WRN(dbgLevel, "%s: %lu host metadata section offsets outside the record ignored", name, parsed.Refused());
  // A record of another version, or one whose count is not this
  // firmware's, is brought into this firmware's layout first.
  if (parsed.Version() != CICHostMetaRecord::kVersion || parsed.CountGiven() != CICHostMetaRecord::kSections) {
    if (parsed.Version() != CICHostMetaRecord::kVersion)
      YOMBLE_ERR(dbgLevel, "Metadata version not matching, input(%d), current(%d).", parsed.Version(),
                 CICHostMetaRecord::kVersion);
    sICHostMetaRelay relay;
    if (HostMetadataOffsetAdjust(record, size, table, &relay) != 0) {
      YOMBLE_ERR(dbgLevel, "%s: host metadata of %llu bytes cannot take this firmware's layout: frame refused", name,
                 static_cast<unsigned long long>(size));
      return -1;
    }
    if (newTotal) *newTotal = relay.total;
    parsed.Parse(record, size);
  }
  // The sections the firmware enables and the record lacks get the
  // firmware's places, where those lie inside the record.
  for (unsigned long s = 0; s < CICHostMetaRecord::kSections; ++s) {
    sICMetaSection const* row = table.Row(s);
    if (!row->enabled || parsed.Present(s)) continue;
    if (row->offset < CICHostMetaRecord::kHeaderSize || uint64_t{row->offset} + row->size > size) {
      YOMBLE_WRN(dbgLevel, "%s: host metadata section %lu does not fit the record: left absent", name, s);
      continue;
    }
    std::memcpy(record + CICHostMetaSections::kOffsetsAt + 4 * s, &row->offset, 4);
  }
  parsed.Parse(record, size);
  unsigned long const skipped = HostMetadataUpdate(record, size);
  if (skipped) YOMBLE_WRN(dbgLevel, "%s: %lu host metadata fields outside their sections skipped", name, skipped);
  parsed.Parse(record, size);
  HostMetaDataConvert(record, parsed, sensor, false, frameCounter, out);
  return 0;
}
