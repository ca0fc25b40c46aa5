// The time-of-flight sequences built from the firmware's own
// configurations, without frames from the host: four-bank frame sets,
// raster scans of the projected spots and a sweep of one byte pair.
#include <cstring>

#include "camera/ic_tof.h"
#include "ic_tof_bytes.h"
#include "yomble/logger.h"

using namespace ictof;

namespace {

// The firmware's configurations by their distinguishing fields; their
// spot tables are those of a plain grid (the module's own are not known
// here).
struct sBuiltin {
  uint16_t v, om;
  uint32_t te, tp;
  uint8_t entries;
  uint8_t periods[10];
  uint8_t reps;
  uint16_t laser;
  uint8_t b654, b656, b657;
};
constexpr sBuiltin kD = {5, 0, 761843, 738757, 1, {52}, 0, 0, 0x13, 0, 31};
constexpr sBuiltin kA = {6, 0, 187500, 175000, 1, {51}, 0, 52, 0xD1, 6, 12};
constexpr sBuiltin kB = {6, 0, 187500, 175000, 1, {51}, 0, 170, 0xD1, 16, 31};
constexpr sBuiltin kC = {5, 0, 187500, 175000, 1, {51}, 0, 170, 0xD1, 0, 31};
constexpr sBuiltin kE = {6, 256, 86206, 79258, 10, {57, 59, 48, 46, 52, 49, 54, 55, 56, 57}, 2, 170, 0x13, 1, 16};

void Build(sCIspTofFrameConfig& c, sBuiltin const& t) {
  std::memset(&c, 0, sizeof c);
  uint8_t* b = c.b;
  PutLe16(b + ICTofAt::kV, t.v);
  PutLe16(b + ICTofAt::kOM, t.om);
  for (unsigned s = 0; s < ICTofAt::kSpots; ++s) {
    b[ICTofAt::kSpx + s] = static_cast<uint8_t>(10 + (s % 12) * 10);
    b[ICTofAt::kSpy + s] = static_cast<uint8_t>(20 + (s / 12) * 12);
  }
  PutLe32(b + ICTofAt::kTE, t.te);
  PutLe32(b + ICTofAt::kTP, t.tp);
  b[0x654] = t.b654;
  b[0x656] = t.b656;
  b[0x657] = t.b657;
  b[ICTofAt::kGlobal] = static_cast<uint8_t>(t.entries - 1);
  for (unsigned k = 0; k < t.entries; ++k) {
    b[ICTofAt::kGlobal + 2 + 4 * k] = t.periods[k];
    PutLe16(b + ICTofAt::kGlobal + 3 + 4 * k, 1);
  }
  PutLe16(b + ICTofAt::kLaser, t.laser);
  b[ICTofAt::kReps] = t.reps;
}

void Apply(sCIspTofFrameConfig& c, uint32_t laser, uint32_t a, uint32_t b) {
  if (laser != 0xFFFFFFFFu) PutLe16(c.b + ICTofAt::kLaser, static_cast<uint16_t>(laser));
  if (a != 0xFFFFFFFFu) c.b[0x656] = static_cast<uint8_t>(a);
  if (b != 0xFFFFFFFFu) c.b[0x657] = static_cast<uint8_t>(b);
}

void SpotFill(sCIspTofFrameConfig& c, unsigned k) {
  std::memset(c.b + ICTofAt::kTables, 0, 4 * ICTofAt::kTableStep);
  for (unsigned s = 0; s < ICTofAt::kSpots; ++s) PutLe16(c.b + ICTofAt::kTables + ICTofAt::kTableStep * k + 2 * s, 0x0FFF);
  c.b[0x1b8] = c.b[0x1b9] = static_cast<uint8_t>((k & 1) + 1);
}

}  // namespace

void CICTof::SpotDataCopy(sCIspTofFrameConfig& dst, sCIspTofFrameConfig const& src) {
  dst.b[2] = dst.b[3] = 0;
  std::memcpy(dst.b + ICTofAt::kSpx, src.b + ICTofAt::kSpx, 2 * ICTofAt::kSpots);
  std::memcpy(dst.b + 0x64a, src.b + 0x64a, 8);
  std::memcpy(dst.b + ICTofAt::kGlobal, src.b + ICTofAt::kGlobal, 65);
  dst.b[ICTofAt::kReps] = src.b[ICTofAt::kReps];
  std::memcpy(dst.b + 0x6f6, src.b + 0x6f6, 9);
  std::memcpy(dst.b + ICTofAt::kTables, src.b + ICTofAt::kTables, 4 * ICTofAt::kTableStep);
}

uint32_t CICTof::BuiltinFourFrames(uint32_t first) {
  for (unsigned k = 0; k < kBanks; ++k) {
    sCIspTofBankCommandParams cmd{};
    cmd.bank = cmd.pairBank = static_cast<uint8_t>(k);
    if (TofFrameSeqAddFrame(&cmd, &scratch[k], first + k, false) != 0) return 0;
  }
  return kBanks;
}

uint32_t CICTof::BuiltinScan(int scan, uint32_t first, uint32_t selected, uint32_t flags) {
  // The steps of one bank's scan.
  struct sStep {
    int8_t x, y;
    uint8_t pair[2];
  };
  sStep steps[180];
  unsigned n = 0;
  auto rows = [&](unsigned count, unsigned length, int8_t step, int8_t back, int8_t down, int8_t up) {
    for (unsigned r = 0; r < count; ++r) {
      for (unsigned k = 0; k < length; ++k) steps[n++] = {step, 0, {0xFF, 0xFF}};
      steps[n++] = {back, r + 1 < count ? down : up, {0xFF, 0xFF}};
    }
  };
  if (scan == 1) rows(5, 8, 2, -16, 2, -8);
  else if (scan == 2) rows(10, 17, 1, -17, 1, -9);
  else
    for (unsigned i = 0; i < 70; ++i) steps[n++] = {0, 0, {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 70)}};
  uint32_t added = 0;
  for (unsigned s = 0; s < n; ++s)
    for (unsigned b = 0; b < kBanks; ++b) {
      if (selected < kBanks && b != selected) continue;
      sCIspTofBankCommandParams cmd{};
      cmd.bank = cmd.pairBank = static_cast<uint8_t>(b);
      sCIspTofBankXyShiftParams const shift{static_cast<uint8_t>(steps[s].x), static_cast<uint8_t>(steps[s].y)};
      sCIspTofGlobalConfig global;
      std::memcpy(&global, scratch[b].b + ICTofAt::kGlobal, sizeof global);
      if (TofFrameSeqAddOffsetFrame(&cmd, &shift, steps[s].pair, &global, first + added, flags) != 0) return added;
      ++added;
    }
  return added;
}

uint32_t CICTof::ConfigureBuiltinSequence(uint32_t id, uint32_t laser, uint32_t a, uint32_t b, uint32_t selected) {
  sBuiltin const* table = nullptr;
  int scan = 0;
  uint32_t first = 0;
  bool fourFrames = false, fromCurrent = false, apply = false, fill = false, variant = false;
  switch (id) {
    case 101:
    case 102: fourFrames = true; first = baseIdFlag ? 20000 : 10000; break;
    case 201: table = &kA, scan = 1, first = 0, apply = true; break;
    case 202: table = &kB, scan = 2, first = 11264, apply = true; break;
    case 203: table = &kC, scan = 3, first = 50176, apply = true; break;
    case 204: table = &kD, fourFrames = fill = variant = true, first = 53248; break;
    case 301: table = &kA, scan = 1, first = 0, apply = fromCurrent = true; break;
    case 302: table = &kB, scan = 2, first = 11264, apply = fromCurrent = true; break;
    case 303: table = &kC, scan = 3, first = 50176, apply = fromCurrent = true; break;
    case 304: fourFrames = fill = fromCurrent = true, first = 53248; break;
    default: return 1;
  }
  // A value the configuration cannot hold is refused rather than cut to
  // another one (the laser's intensity above all).
  if (apply && ((laser != 0xFFFFFFFFu && laser > 0xFFFF) || (a != 0xFFFFFFFFu && a > 0xFF) ||
                (b != 0xFFFFFFFFu && b > 0xFF))) {
    CLogger::Print("TofConfigureBuiltinSequence %d: laser 0x%x or bytes 0x%x 0x%x out of range\n", static_cast<int>(id),
                   laser, a, b);
    return 1;
  }
  // The sequence in place goes first: its records are what the new
  // frames are taken from (the pools hold one built-in sequence, and the
  // creation would drop it anyway).
  Reset(false);
  for (unsigned k = 0; k < kBanks; ++k) {
    sCIspTofFrameConfig& s = scratch[k];
    if (id == 101 || id == 102) {
      Build(s, kE);
    } else if (fromCurrent) {
      s = preload[k] ? preload[k]->host : banks[k].current;
      if (table) {
        Build(work, *table);
        SpotDataCopy(s, work);
      }
    } else {
      Build(s, *table);
    }
    if (apply) Apply(s, laser, a, b);
    if (variant) {
      uint32_t const v = host ? host->SensorSpecial(11, k, nullptr) : 0;
      if (v == 1 || v == 2) {
        s.b[0x654] = v == 1 ? 0x21 : 0x13;
        s.b[ICTofAt::kGlobal + 2] = 52;
        PutLe32(s.b + ICTofAt::kTE, 761843);
        PutLe32(s.b + ICTofAt::kTP, 738757);
      } else {
        s.b[0x654] = 0xD1;
        s.b[ICTofAt::kGlobal + 2] = 44;
        PutLe32(s.b + ICTofAt::kTE, 900360);
        PutLe32(s.b + ICTofAt::kTP, 873077);
      }
      s.b[0x1b6] = 0x40;
      s.b[0x1b7] = 0x4A;
    }
    if (fill) SpotFill(s, k);
  }
  uint32_t added = 0;
  if (fourFrames) {
    added = BuiltinFourFrames(first);
  } else {
    for (unsigned k = 0; k < kBanks; ++k) {
      if (selected < kBanks && k != selected) continue;
      sCIspTofBankCommandParams cmd{};
      cmd.bank = cmd.pairBank = static_cast<uint8_t>(k);
      PreloadFrame(&cmd, &scratch[k], false);
    }
    added = BuiltinScan(scan, first, selected, scan == 3 ? 3u : 1u);
  }
  if (added) {
    sCIspTofFrameSequences seqs{};
    seqs.count = 1;
    seqs.tbc = 4;
    seqs.seq[0] = {static_cast<uint16_t>(first), static_cast<uint16_t>(first + added - 1), 1};
    CreateSequence(&seqs);
  }
  if (host) host->MultiSyncModeSet(id == 102 ? 3 : 4);
  baseIdFlag = !baseIdFlag;
  return 0;
}
