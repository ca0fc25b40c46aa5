// The LM3567 flash driver: one chip, two cool and two warm LEDs in pairs.
#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/strobe_flash.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

// Written only for the three board ids in OneColourBoard: SetPreFlash stores 0x41 here and Standby
// stores 0.
constexpr uint64_t kIspStrobeControl = 0x22BAE800Cull;

// Decides three things: which bus IsAttached probes, whether the ISP strobe register is written,
// and whether Reset looks for a first-revision board.
bool OneColourBoard(uint32_t b) { return b == 172 || b == 173 || b == 175; }
// A pair packs two 8-bit codes, first channel in the high byte: 0x3C14 gives C1 = 0x3C and C2 =
// 0x14.
uint32_t C1(uint32_t pair) { return (pair >> 8) & 0xFF; }
uint32_t C2(uint32_t pair) { return pair & 0xFF; }
// Reads 16.16 fixed point, the format of the presets and level scales: 100u << 16 becomes 100.0.
double Fixed(uint32_t v) { return static_cast<double>(v) / 65536.0; }

struct sInit {
  uint8_t reg, value;
};
// Reset writes these in order. The first entry replaces the 0x80 in register 0x00 that Reset and
// IsPowerOn take as "not set up yet", and 0x50 in register 0x01 leaves the four LED enable bits
// clear.
sInit const kInitList[] = {{0x00, 0x7A}, {0x01, 0x50}, {0x02, 0x00}, {0x03, 0x0F}, {0x04, 0x0A}, {0x05, 0x00},
                           {0x06, 0x00}, {0x07, 0x00}, {0x08, 0x00}, {0x09, 0x00}, {0x0A, 0x00}, {0x0B, 0x00},
                           {0x0C, 0x00}, {0x0D, 0xE1}, {0x0E, 0x0F}, {0x0F, 0x04}, {0x11, 0x92}, {0x12, 0x39},
                           {0x13, 0x0B}};

}  // namespace

uint32_t CStrobeLM3567::FlashCurrent3567(uint32_t code) { return LineCurrent(code, 7.8, 7.325); }
uint32_t CStrobeLM3567::TorchCurrent3567(uint32_t code) { return LineCurrent(code, 1.41, 0.525); }
// Above 2000 mA the code is pinned to 255, so an oversized request never reaches the line
// conversion.
uint32_t CStrobeLM3567::FlashCode3567(double ma) { return ma > 2000.0 ? 255 : LineCodeRounded(ma, 7.8, 7.325); }
uint32_t CStrobeLM3567::TorchCode3567(double ma) { return ma > 180.0 ? 255 : LineCodeRounded(ma, 1.41, 0.525); }

CStrobeDriver* CStrobeLM3567::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  // These boards carry the chip on their first flash-strobe bus.
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  // The board's own flash bus wins over the caller's when there is one. The null test comes after
  // this swap, so these boards can be probed even with a null argument.
  if (OneColourBoard(board))
    if (CSMBusController* f = FlashBus(0)) bus = f;
  if (!bus) return nullptr;
  uint8_t const reg = 0x1B;
  uint8_t rev = 0;
  // Reading register 0x1B serves as the presence test and also yields the revision that later
  // picks the IVFM step. On failure no driver is created and the caller gets null.
  if (bus->Read(kAddress3567, &reg, 1, &rev, 1, CIOController::kDefaultTimeout) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  return new CStrobeLM3567(name, parent, bus, rev);
}

CStrobeLM3567::CStrobeLM3567(char const* name, CObject* parent, CSMBusController* bus, uint8_t rev)
    : CStrobeLM3566(name, parent, bus, kAddress3567, 832, 40) {
  revision = rev;
  preFlashPreset = 100u << 16;
  torchPreset = 100u << 16;
  flashlightPreset = 144u << 16;
  mainFlashScale = kMainFlashPreset3567;
  mainFlashLimit = kScaleOne;
  modeByte = 0x50;
  // The colour table's reference current and ratios again, now with this
  // chip's conversions.
  sColorRow rows[kColorRows];
  // The rows are copied out first so that the configuration call is not handed the driver's own
  // table as its input.
  std::memcpy(rows, colorTable, sizeof rows);
  LEDColorParamsConfig(minCct, maxCct, colorRows, rows);
  // PowerOff must come before Reset: it clears powerOn and the trip count, and Reset may then set
  // powerOn again.
  PowerOff();
  SetLEDType(static_cast<eFlashLEDType>(1), 0);
  Reset();
}

// Each boot argument counts only if its read returned 0, so a missing argument cannot match. For
// example, board 172 with argument 13 equal to 6 matches, while 8 matches only on board 175.
bool CStrobeLM3567::FirstRevisionBoard() const {
  unsigned arg0 = 0, arg12 = 0, arg13 = 0;
  bool const has0 = CEnvironment::instance && CEnvironment::instance->BootArg(0, &arg0) == 0;
  bool const has12 = CEnvironment::instance && CEnvironment::instance->BootArg(12, &arg12) == 0;
  bool const has13 = CEnvironment::instance && CEnvironment::instance->BootArg(13, &arg13) == 0;
  if (has0 && (arg0 & (1u << 20))) return true;
  if (has13 && boardId == 175 && arg13 == 8) return true;
  if (has13 && (boardId == 172 || boardId == 173) && (arg13 == 6 || arg13 == 10)) return true;
  return has13 && has12 && arg13 == 0xFFFFFFFFu && arg12 == 1;
}

// Sets the chip up only while register 0x00 still reads 0x80. Once the list has put 0x7A there,
// another call returns early and leaves powerOn alone. The result is 0 on every path, so it tells
// the caller nothing about success.
int CStrobeLM3567::Reset() {
  uint8_t v = 0;
  if (Get(0, 0x00, &v, 1) != 0 || v != 0x80) return 0;
  Get(0, 0x01, &v, 1);
  // The low nibble of register 0x01 holds the LED enables. If one is set, the list is skipped, so
  // LEDs that are already lit are not switched off.
  if (!(v & 0x0F)) {
    for (sInit const& e : kInitList) Put(0, e.reg, e.value);
    // Same 2900 mV threshold, other step size: 400 / 50 = 8 gives 8 * 4 + 0x82 = 0xA2, while the
    // list's 0x92 comes from 400 / 100 = 4.
    if (revision > 64) Put(0, 0x11, 0xA2);
    if (OneColourBoard(boardId) && FirstRevisionBoard()) {
      Put(0, 0x00, 0x62);
      CLogger::Print("LM3567:%s P1 Board Rev Detected, ILIM=2A\n", "Reset");
    }
  }
  StrobeNTCStatusGet();
  powerOn = 1;
  return 0;
}

// Asks the chip rather than the powerOn flag. A failed read counts as off, as does the value 0x80.
uint8_t CStrobeLM3567::IsPowerOn() {
  uint8_t v = 0x80;
  if (Get(0, 0x00, &v, 1) != 0) return 0;
  return v != 0x80 ? 1 : 0;
}

// Clears the LED enables but keeps cPre, so a later LEDTorchControl can light the same pair again.
// The software flags are cleared even when on is false.
int CStrobeLM3567::Standby(bool on) {
  if (on) Put(0, 0x01, 0x50);
  if (OneColourBoard(boardId)) soc::Write32(kIspStrobeControl, 0);
  torchOn = 0;
  for (bool& f : ledOn) f = false;
  return 0;
}

void CStrobeLM3567::PowerOn() {
  Reset();
  powerOn = 1;
  Standby(true);
}

// Register 0x00 is not touched, so IsPowerOn can still report 1 afterwards; only the driver's own
// powerOn flag drops.
void CStrobeLM3567::PowerOff() {
  Standby(true);
  powerOn = 0;
  torchOn = 0;
  for (bool& f : ledOn) f = false;
  ivfmTrips = 0;
}

void CStrobeLM3567::UpdateStrobeOverrides() {
  // With the flag down, the overrides are written only to a chip that answers with 0x80. SetTorch
  // and SetPreFlash raise powerOn first and so pass this test.
  if (!powerOn) {
    uint8_t v = 0;
    if (Get(0, 0x00, &v, 1) != 0 || v != 0x80) return;
  }
  Put(0, 0x0E, sensorOn ? 0x0F : 0x00);
  // Only the cached byte changes here. Its high nibble reaches the chip when a torch or flashlight
  // call next writes the enables.
  modeByte = static_cast<uint8_t>(auxMode ? modeByte & ~0x40 : modeByte | 0x40);
  if (ntcOverride != 0) {
    uint32_t mv = ntcMv_;
    // Accepts 3 to 9 as hundreds of millivolts, 2 as 250 mV, or 250 to 1000 directly; other values
    // are logged and ntcMv_ is used. An override of 7 means 700 mV and writes (700 - 250) / 50 =
    // 9.
    if (ntcOverride >= 3 && ntcOverride <= 9)
      mv = ntcOverride * 100;
    else if (ntcOverride == 2)
      mv = 250;
    else if (ntcOverride >= 250 && ntcOverride <= 1000)
      mv = ntcOverride;
    else
      CLogger::Print("Error: Improper NTC Override value: %d\n", static_cast<int>(ntcOverride));
    Put(0, 0x0F, (mv >= 250 ? mv - 250 : 0) / 50);
  }
  uint32_t const step = revision > 64 ? 50 : 100;
  uint32_t const top = revision > 64 ? 3250 : 4000;
  uint32_t mv = 2900;
  // Small values are steps above 2500 mV, larger ones are millivolts, and 0 keeps 2900. With a
  // step of 100, an override of 3 gives 2800 mV and register value 3 * 4 + 0x82 = 0x8E.
  if (ivfmOverride >= 1 && ivfmOverride <= 7) {
    mv = 2500 + ivfmOverride * step;
  } else if (ivfmOverride >= 2500 && ivfmOverride <= top) {
    mv = ivfmOverride;
  } else if (ivfmOverride != 0) {
    mv = ivfmMv_;
    CLogger::Print("Error: Improper IVFM Override value: %d\n", static_cast<int>(ivfmOverride));
  }
  Put(0, 0x11, (((mv >= 2500 ? mv - 2500 : 0) / step) & 0x1F) * 4 + 0x82);
}

void CStrobeLM3567::Torch3567(uint32_t pair, uint32_t preset, uint32_t level, uint32_t override) {
  uint32_t c1 = std::min<uint32_t>(C1(pair), 127), c2 = std::min<uint32_t>(C2(pair), 127);
  bool on1 = true, on2 = true;
  if (override != 0) {
    // Each half of the override is milliamps in 8.8 fixed point: 0x3200 is 50 mA. An override
    // replaces the pair, the preset and the level together.
    double const a = (override >> 16) / 256.0, b = (override & 0xFFFF) / 256.0;
    on1 = a >= 0.525;
    on2 = b >= 0.525;
    c1 = on1 ? TorchCode3567(a) : 0;
    c2 = on2 ? TorchCode3567(b) : 0;
  } else {
    double const i1 = TorchCurrent3567(c1), i2 = TorchCurrent3567(c2);
    // At the default preset and full level, a pair that already totals 50 mA keeps its exact
    // codes, which avoids rounding through current and back.
    bool const asGiven = preset == (100u << 16) && level == kScaleOne && i1 + i2 == 50.0;
    if (!asGiven) {
      // The preset counts relative to 100. With a preset of 150 and full level, k is 1.5, so 20
      // and 30 mA become 30 and 45.
      double const k = Fixed(preset) / 100.0 * Fixed(level);
      double const a = std::floor(i1 * k), b = std::floor(i2 * k);
      on1 = a >= 0.525;
      on2 = b >= 0.525;
      c1 = on1 ? TorchCode3567(a) : 0;
      c2 = on2 ? TorchCode3567(b) : 0;
    }
  }
  // Each code goes out twice because one code drives two LEDs. The currents are written before the
  // enables below, so the LEDs do not light at the previous codes.
  Put(0, 0x09, c1 << 24 | c1 << 16 | c2 << 8 | c2, 4);
  uint8_t const enable = static_cast<uint8_t>((modeByte & 0xF0) | (on1 ? 0x03 : 0) | (on2 ? 0x0C : 0));
  Put(0, 0x01, static_cast<uint32_t>(enable) << 16 | 0xAA0F, 3);
  torchPairWritten[0] = (c1 & 0xFF) << 8 | (c2 & 0xFF);
  ledOn[0] = on1;
  ledOn[1] = on2;
  torchOn = 1;
  // The codes the chip lights at (after the preset, level or override),
  // not the pair asked for: the brightness ratio is taken against them.
  cPre = torchPairWritten[0];
}

void CStrobeLM3567::SetTorch(uint32_t pair) {
  // Overrides are sent again only if the chip is not set up; SetPreFlash sends them on each call.
  if (!IsPowerOn()) {
    powerOn = 1;
    UpdateStrobeOverrides();
  }
  Torch3567(pair, torchPreset, torchLevelScale, overrides[2]);
}

void CStrobeLM3567::SetPreFlash(uint32_t pair) {
  powerOn = 1;
  UpdateStrobeOverrides();
  Torch3567(pair, preFlashPreset, preFlashLevel, overrides[0]);
  if (OneColourBoard(boardId)) soc::Write32(kIspStrobeControl, 0x41);
}

void CStrobeLM3567::LEDTorchControl(uint32_t level) {
  torchLevel = level;
  if (level == 0) {
    Standby(true);
    return;
  }
  if (level >= 255) {
    // Full level boosts each current by 1.44, so 50 mA becomes 72. cPre is put back afterwards,
    // otherwise repeated calls would compound the boost.
    uint32_t const a = TorchCode3567(TorchCurrent3567(C1(cPre)) * 1.44);
    uint32_t const b = TorchCode3567(TorchCurrent3567(C2(cPre)) * 1.44);
    uint32_t const keep = cPre;
    SetTorch((a & 0xFF) << 8 | (b & 0xFF));
    cPre = keep;
    return;
  }
  // This chip multiplies each current by the level (it does not bring the
  // pair to a total), so the pair lit at a passing level is not kept as
  // the pre-flash pair: the next call would scale it again.
  uint32_t const keepLevel = torchLevelScale, keepPair = cPre;
  // Level 128 gives 32896, about 0.502 in 16.16. The scale is borrowed for this one call and then
  // restored, so a limit set earlier survives.
  torchLevelScale = level * 65536u / 255u;
  SetTorch(cPre);
  torchLevelScale = keepLevel;
  cPre = keepPair;
}

void CStrobeLM3567::SetStrobe(uint32_t pair) {
  // This pair value is a command, not two codes: the LED enables are cleared and cStr keeps the
  // last real strobe pair.
  if (pair == 0xFFFE) {
    Put(0, 0x01, 0x50FF, 2);
    return;
  }
  uint32_t c1 = C1(pair), c2 = C2(pair);
  uint32_t const ov = overrides[1];
  if (ov != 0) {
    // Strobe overrides are amps in 8.8 fixed point, unlike the torch's milliamps: 0x0080 is 0.5 A,
    // or 500 mA.
    c1 = FlashCode3567((ov >> 16) / 256.0 * 1000.0);
    c2 = FlashCode3567((ov & 0xFFFF) / 256.0 * 1000.0);
  } else if (mainFlashScale != kMainFlashPreset3567 || mainFlashLimit != kScaleOne) {
    double const k = static_cast<double>(mainFlashScale) / kMainFlashPreset3567 * Fixed(mainFlashLimit);
    c1 = FlashCode3567(std::floor(FlashCurrent3567(c1) * k));
    c2 = FlashCode3567(std::floor(FlashCurrent3567(c2) * k));
  }
  c1 = std::min<uint32_t>(c1, 255);
  c2 = std::min<uint32_t>(c2, 255);
  Put(0, 0x05, c1 << 24 | c1 << 16 | c2 << 8 | c2, 4);
  // The 0x5F byte has all four enable bits set, so the codes must already be in place from the
  // write above.
  Put(0, 0x01, 0x5FFF, 2);
  cStr = c1 << 8 | c2;
}

void CStrobeLM3567::SetColorMode(uint8_t mode, uint16_t value) {
  if (mode == 3) {
    colorMode = mode;
    double const i1 = TorchCurrent3567(C1(value)), i2 = TorchCurrent3567(C2(value));
    // Only the ratio of the given torch pair carries over to the strobe: equal currents give 0.5
    // and 624 mA for each code. The zero test avoids dividing by zero.
    double const share = i1 + i2 > 0 ? i1 / (i1 + i2) : 0.0;
    modeStr = FlashCode3567(std::round(share * 1248)) << 8 | FlashCode3567(std::round((1 - share) * 1248));
    modePre = value;
  } else if (mode == 2) {
    colorMode = mode;
    uint32_t const p = value > 100 ? 100 : value;
    double const pre = Fixed(preFlashPreset), main = static_cast<double>(mainFlashScale) / 65536.0;
    // The value is the second channel's percentage. Dividing by 200 instead of 100 allows for two
    // LEDs per code: preset 100 at 30 percent gives 35 and 15 mA, which add up to 100 over four
    // LEDs.
    modePre = TorchCode3567(pre * (100 - p) / 200) << 8 | TorchCode3567(pre * p / 200);
    modeStr = FlashCode3567(main * 1000 * (100 - p) / 200) << 8 | FlashCode3567(main * 1000 * p / 200);
  } else {
    CStrobeLM3566::SetColorMode(mode, value);
    return;
  }
  // A torch that is lit must be driven again for the new mode to show, at the level last
  // requested.
  if (torchOn) {
    SetCCT(colorTable[0].cct, 10000);
    LEDTorchControl(torchLevel);
  }
}

void CStrobeLM3567::LEDConvertStrobeRegisterToCurrents(uint32_t pair, uint32_t* total, uint32_t* led1) {
  // Doubled because each code feeds two LEDs. Either output pointer may be null.
  uint32_t const i1 = 2 * FlashCurrent3567(C1(pair)), i2 = 2 * FlashCurrent3567(C2(pair));
  if (total) *total = i1 + i2;
  if (led1) *led1 = i1;
}

void CStrobeLM3567::LEDTorchCurrentsGet(uint16_t* led1, uint16_t* led2) {
  uint32_t a, b;
  if (torchOn && overrides[0] != 0) {
    a = (overrides[0] >> 16) / 256 * 2;
    b = (overrides[0] & 0xFFFF) / 256 * 2;
  } else {
    a = std::min<uint32_t>(TorchCurrent3567(C1(torchPairWritten[0])), 180);
    b = std::min<uint32_t>(TorchCurrent3567(C2(torchPairWritten[0])), 180);
    // Code 0 still converts through the line, so a channel that is off has to be forced to 0 here.
    if (!ledOn[0]) a = 0;
    if (!ledOn[1]) b = 0;
    if (torchOn) {
      a *= 2;
      b *= 2;
    }
  }
  if (led1) *led1 = static_cast<uint16_t>(a);
  if (led2) *led2 = static_cast<uint16_t>(b);
}

// Returns the third status byte, with kWriteFailed added when failures are pending. A failed
// status read is counted as a failure too, so it is reported in this same call. The counter is
// then zeroed, so the next call reports only new failures.
uint32_t CStrobeLM3567::StrobeNTCStatusGet() {
  uint8_t f[3] = {};
  uint32_t result = 0;
  if (Get(0, 0x14, f, 3) != 0) {
    ++writeFailures;
  } else {
    result = f[2];
    if (f[1] & 0x10) ++ivfmTrips;
    // Bits outside these masks are not logged, though those in the third byte still reach the
    // caller.
    if ((f[0] & 0x3F) || f[1] || (f[2] & 0x57)) {
      CLogger::Print("ERR: Strobe Error: 0x%02X%02X%02X", f[0], f[1], f[2]);
      CLogger::Print("Strobe Error: 0x%02X%02X%02X %s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s\n", f[0], f[1], f[2],
                     (f[0] & 0x20) ? "GSMTxFault" : "", (f[0] & 0x10) ? " IndCurrLmt" : "",
                     (f[0] & 0x0F) ? " StrobeTimeout" : "", (f[1] & 0x80) ? " ULVO" : "", (f[1] & 0x40) ? " OVP" : "",
                     (f[1] & 0x20) ? " BoostShort" : "", (f[1] & 0x10) ? " IVFM_Trip" : "",
                     (f[1] & 0x08) ? " LED4Short" : "", (f[1] & 0x04) ? " LED3Short" : "",
                     (f[1] & 0x02) ? " LED2Short" : "", (f[1] & 0x01) ? " LED1Short" : "",
                     (f[2] & 0x40) ? " NTCShort" : "", (f[2] & 0x10) ? " NTCOpen" : "",
                     (f[2] & 0x04) ? " ThermalFault" : "", (f[2] & 0x02) ? " TSB" : "", (f[2] & 0x01) ? " TSD" : "");
    }
  }
  if (writeFailures) {
    CLogger::Print("ERR: %s: %u register writes failed\n", Name(), static_cast<unsigned>(writeFailures));
    result |= kWriteFailed;
    writeFailures = 0;
  }
  return result;
}

// The value is 8.8 fixed point and the shift makes it 16.16: 0x6400 becomes 100.0. Any kind other
// than 0 sets the level.
uint32_t CStrobeLM3567::LEDPreFlashCurrentLimitSet(uint16_t kind, uint16_t value) {
  (kind == 0 ? preFlashPreset : preFlashLevel) = static_cast<uint32_t>(value) << 8;
  return 0;
}
uint32_t CStrobeLM3567::LEDMainFlashCurrentLimitSet(uint16_t kind, uint16_t value) {
  return CStrobeDriver::LEDMainFlashCurrentLimitSet(kind, value);
}
uint32_t CStrobeLM3567::LEDTorchCurrentLimitSet(uint16_t kind, uint16_t value) {
  // A new preset starts again at full level, so an earlier reduction does not carry over to it.
  if (kind == 0) torchLevelScale = kScaleOne;
  (kind == 0 ? torchPreset : torchLevelScale) = static_cast<uint32_t>(value) << 8;
  return 0;
}
uint32_t CStrobeLM3567::LEDFlashlightCurrentLimitSet(uint16_t kind, uint16_t value) {
  if (kind == 0) flashlightLevel = kScaleOne;
  (kind == 0 ? flashlightPreset : flashlightLevel) = static_cast<uint32_t>(value) << 8;
  return 0;
}

uint32_t CStrobeLM3567::CodeCurrent(int kind, uint32_t code) const {
  return kind == 0 ? FlashCurrent3567(code) : TorchCurrent3567(code);
}

// Unlike FlashCode3567 and TorchCode3567, this applies no 2000 or 180 mA cutoff of its own.
uint32_t CStrobeLM3567::CurrentCodeRounded(int kind, double ma) const {
  return kind == 0 ? LineCodeRounded(ma, 7.8, 7.325) : LineCodeRounded(ma, 1.41, 0.525);
}

void CStrobeLM3567::LEDIndividualFlashlightControl(uint32_t levels) {
  UpdateStrobeOverrides();
  powerOn = 1;
  uint32_t const l[4] = {levels >> 24, (levels >> 16) & 0xFF, (levels >> 8) & 0xFF, levels & 0xFF};
  uint32_t const sum = l[0] + l[1] + l[2] + l[3];
  uint32_t divisor = 255;
  if (sum > 255) {
    CLogger::Print("Total Individual LED Flashlight currents > 100%%.  Forcing reduction in overall torch current "
                   "to compensate.\n");
    // Dividing by the sum keeps the total at the preset: four levels of 128 add up to 512, so each
    // gets a quarter, 36 mA of a 144 preset.
    divisor = sum;
  }
  double const preset = Fixed(flashlightPreset);
  uint32_t const c1 = l[0] ? TorchCode3567(preset * l[0] / divisor) : 0;
  uint32_t const c2 = l[1] ? TorchCode3567(preset * l[1] / divisor) : 0;
  bool const cool = l[0] || l[2], warm = l[1] || l[3];
  Put(0, 0x09, c1 << 24 | c1 << 16 | c2 << 8 | c2, 4);
  uint8_t const enable = static_cast<uint8_t>((modeByte & 0xF0) | (cool ? 0x03 : 0) | (warm ? 0x0C : 0));
  Put(0, 0x01, static_cast<uint32_t>(enable) << 16 | 0xAA0F, 3);
  // cPre is left alone, so a later LEDTorchControl goes back to the earlier torch pair.
  torchPairWritten[0] = (c1 & 0xFF) << 8 | (c2 & 0xFF);
  ledOn[0] = cool;
  ledOn[1] = warm;
  if (sum) torchOn = 1;
  StrobeNTCStatusGet();
}

// Strobe to pre-flash brightness as an 8.8 ratio: 256 means equal, 1024 four times brighter. The
// strobe pair is first scaled by the same factor as in SetStrobe, so the ratio follows the main
// flash limits. A dark pre-flash returns 0 instead of dividing by zero.
uint32_t CStrobeLM3567::gStrLookup(uint32_t prePair, uint32_t strobePair) {
  double const k = static_cast<double>(mainFlashScale) / kMainFlashPreset3567 * Fixed(mainFlashLimit);
  uint32_t const s1 = FlashCode3567(FlashCurrent3567(C1(strobePair)) * k);
  uint32_t const s2 = FlashCode3567(FlashCurrent3567(C2(strobePair)) * k);
  uint32_t pre[2], str[2];
  RegisterToNormalizedLuminance(1, prePair, pre);
  RegisterToNormalizedLuminance(0, (s1 & 0xFF) << 8 | (s2 & 0xFF), str);
  uint32_t const preSum = pre[0] + pre[1];
  return preSum ? ((str[0] + str[1]) * 256 / preSum) & 0xFFFF : 0;
}
