/*
 * Turns a stored light level into a knob value of 0-255 through a curve and a bias for each table.
 * SetLuxLevel stores the level in the scale then in force; CalculateKnobFromCurrentLux
 * interpolates the knob and applies the bias. All tables share the one level, and a level bias
 * writes it back, so the order and number of lookups matter until the next SetLuxLevel.
 */
#include "camera/lux_adaptive.h"

#include <cstring>
#include <initializer_list>

CLuxAdaptiveController::CLuxAdaptiveController(char const* name, CObject* parent) : CObject(name, parent) {
  for (sOpMode& m : modes) m = {kLAOpManual, kDefaultManualLevel};
}

void CLuxAdaptiveController::SetLuxLevel(uint16_t lux) {
  // The scale is applied as the level is stored, so a later SetLuxScale leaves the present level
  // as it is. On the log2 scale 100 is stored as 106 (0x6A), and the tables' light nodes are
  // compared with that number.
  luxLevel = luxScale == kLuxScaleLog2 ? EstimateLog2(lux) : lux;
}

int CLuxAdaptiveController::SetLATable(eLATableID id, sLATable const* table) {
  if (id >= kLATableCount || !table || table->count == 0 || table->count > sLATable::kNodes) return -1;
  std::memcpy(&tables[id], table, sizeof *table);
  return 0;
}

int CLuxAdaptiveController::GetLATable(eLATableID id, sLATable* table) const {
  if (id >= kLATableCount || !table) return -1;
  std::memcpy(table, &tables[id], sizeof *table);
  return 0;
}

int CLuxAdaptiveController::SetLABias(eLATableID id, sLATableBias const* bias) {
  if (id >= kLATableCount || !bias) return -1;
  biases[id] = *bias;
  return 0;
}

int CLuxAdaptiveController::GetLABias(eLATableID id, sLATableBias* bias) const {
  if (id >= kLATableCount || !bias) return -1;
  *bias = biases[id];
  return 0;
}

uint8_t CLuxAdaptiveController::CalculateKnobFromCurrentLux(eLATableID id) {
  if (id >= kLATableCount) return kDefaultManualLevel;
  sLATableBias const& bias = biases[id];
  if (bias.type == 1) luxLevel = static_cast<uint16_t>(luxLevel + bias.value);
  if (bias.type == 2) luxLevel = static_cast<uint16_t>((uint32_t{bias.value} * luxLevel) >> 8);
  uint32_t const L = luxLevel;
  sLATable const& t = tables[id];
  // A table never set has no node: its knob is 0.
  uint32_t const n = t.count > sLATable::kNodes ? sLATable::kNodes : t.count;
  uint32_t knob = 0;
  if (n == 0) {
    knob = 0;
  } else if (L <= t.light[0]) {
    knob = t.knob[0];
  } else if (L >= t.light[n - 1]) {
    knob = t.knob[n - 1];
  } else {
    for (uint32_t j = 1; j < n; ++j)
      if (t.light[j] >= L) {
        // The first j with light[j] >= L has light[j - 1] < L, so a is at least 1 and the divisor
        // is never zero. Level 150 between (100, 10) and (200, 110) gives (50 * 110 + 50 * 10) /
        // 100 = 60.
        uint32_t const a = L - t.light[j - 1], b = t.light[j] - L;
        knob = (a * t.knob[j] + b * t.knob[j - 1]) / (a + b);
        break;
      }
  }
  if (bias.type == 4) {
    uint32_t const r = uint32_t{bias.value} * knob;
    return static_cast<uint8_t>(r > 65535 ? 255 : r >> 8);
  }
  if (bias.type == 3) {
    int32_t const v = static_cast<int32_t>(knob) + static_cast<int16_t>(bias.value);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return static_cast<uint8_t>(knob);
}

// The fraction's bits by repeated squaring of x / 2^n, the pair kept below
// 2^16 (in 64 bits, so any 32-bit x works).
uint8_t CLuxAdaptiveController::EstimateLog2(uint32_t x) {
  if (x == 0) return 0;
  uint32_t n = 0;
  while (n < 31 && (x >> (n + 1)) != 0) ++n;
  auto scale = [](uint64_t& num, uint64_t& den) {
    // Both numbers shift alike, which keeps their ratio while making room for the next squaring. A
    // den of 2^16 becomes 16 with the smaller shift; a shift by 16 would leave only 1.
    if (den >= (uint64_t{1} << 24)) {
      num >>= 16, den >>= 16;
    } else if (den >= (uint64_t{1} << 16)) {
      num >>= 12, den >>= 12;
    }
  };
  uint64_t num = uint64_t{x} * x, den = uint64_t{1} << (2 * n);
  uint32_t bits = 0;
  bool bit = num >= 2 * den;
  if (bit) den *= 2;
  bits = bit ? 16 : 0;
  scale(num, den);
  for (uint32_t weight : {8u, 4u, 2u}) {
    num *= num, den *= den;
    bit = num >= 2 * den;
    if (bit) den *= 2;
    bits += bit ? weight : 0;
    scale(num, den);
  }
  bits += num * num >= 2 * den * den ? 1 : 0;
  // Five fraction bits are rounded to four. For x = 10, n is 3 and bits is 10, so f is 5 and the
  // result 0x35.
  uint32_t const f = (bits + 1) >> 1;
  return static_cast<uint8_t>((n < 15 ? n : 15) * 16 + (f < 15 ? f : 15));
}

int CLuxAdaptiveController::Info() const {
  tOutputter const out = Outputter();
  int n = CObject::Info();
  n += out("  TABLES: ColorSat (%d), Sharpness (%d), DRC (%d)\n", kLATableColorSat, kLATableSharpness,
           kLATableDRC);
  n += out(" m_luxLevel=%d, LuxScale=%s\n", luxLevel, luxScale == kLuxScaleLinear ? "Linear" : "Log2");
  for (uint32_t i = 0; i < kLATableCount; ++i) {
    n += out("  TABEL %d: \n", static_cast<int>(i));
    n += out("      Mode=%s, ManualLevel=%d\n", modes[i].mode ? "AUTO" : "MANAUAL", modes[i].manualLevel);
    n += out("      BiasType=%d, value=%d\n", static_cast<int>(biases[i].type), static_cast<int16_t>(biases[i].value));
    uint32_t const count = tables[i].count > sLATable::kNodes ? sLATable::kNodes : tables[i].count;
    for (uint32_t k = 0; k < count; ++k)
      n += out("      #%d, lightLevel (%d) => knobLevel (%d)\n", static_cast<int>(k), tables[i].light[k],
               tables[i].knob[k]);
  }
  return n;
}
