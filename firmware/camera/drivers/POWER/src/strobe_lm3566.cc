// The LM3566 flash driver: one or two chips, LED1 cool and LED2 warm.
#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/strobe_flash.h"
#include "camera/system_configurator.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr uint64_t kIspStrobeControl = 0x22BAE800Cull;

uint32_t Board() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }
bool Board80(uint32_t b) { return b >= 80 && b <= 83; }
// A pair holds the LED1 code in bits 8-14 and the LED2 code in bits 0-6, so 0x5000 is code 80 for
// LED1 and 0 for LED2. Pair() keeps eight bits of a code while these two read seven, so codes must
// be limited to 127 before they are packed.
uint32_t Hi(uint32_t pair) { return (pair >> 8) & 0x7F; }
uint32_t Lo(uint32_t pair) { return pair & 0x7F; }
uint32_t Pair(uint32_t c1, uint32_t c2) { return (c1 & 0xFF) << 8 | (c2 & 0xFF); }
// Reads 16.16 fixed point: 50u << 16 is 50.0 and 0x10000 is 1.0.
double Fixed(uint32_t v) { return static_cast<double>(v) / 65536.0; }

}  // namespace

// -- conversions ------------------------------------------------------------

uint32_t CStrobeLM3566::LineCurrent(uint32_t code, double step, double offset) {
  // Code to whole milliamperes along a straight line. Flash code 80 is 11.725 * 80 + 10.9 = 948.9,
  // so 949 mA. Code 0 still gives the offset, 11 mA for flash and 1 mA for torch, so a zero code
  // alone does not mean zero current in these sums.
  return static_cast<uint32_t>(std::lround(step * code + offset));
}

// Nearest code for a current; currents below the offset give 0. There is no upper limit here, so
// callers clamp the result before packing it.
uint32_t CStrobeLM3566::LineCodeRounded(double ma, double step, double offset) {
  long const c = std::lround((ma - offset) / step);
  return c < 0 ? 0 : static_cast<uint32_t>(c);
}

uint32_t CStrobeLM3566::FlashCurrent(uint32_t code) { return LineCurrent(code, 11.725, 10.9); }

uint32_t CStrobeLM3566::TorchCurrent(uint32_t code) { return LineCurrent(code, 1.4, 0.977); }

// Rounds down, unlike LineCodeRounded, so the code does not ask for more than the request: 500 mA
// gives 41.7, hence code 41, about 492 mA. A trip through FlashCurrent and back can therefore lose
// a step: code 2 reads as 34 mA, which comes back as code 1.
uint32_t CStrobeLM3566::FlashCode(double ma) {
  if (ma < 10.9) return 0;
  if (ma > 1500.0) {
    CLogger::Print("Requested Strobe Curr (per driver)  > 1.5A, val= %f A\n", ma / 1000.0);
    return 127;
  }
  return static_cast<uint32_t>((ma - 10.9) / 11.725);
}

uint32_t CStrobeLM3566::TorchCode(double ma) {
  if (ma < 1.0) {
    CLogger::Print("%s: inputmAmps: 0x%08x, value is < 1mA\n", "LEDConvertCurrentToTorchRegister",
                   static_cast<unsigned>(ma < 0 ? 0 : ma));
    return 0;
  }
  // 179 mA is the current of code 127, the highest that seven bits hold.
  if (ma > 179.0) {
    CLogger::Print("Requested Torch Current > 179mA, val= %.1f mA\n", ma);
    return 127;
  }
  return static_cast<uint32_t>((ma - 0.977) / 1.4);
}

// -- probe and construction -------------------------------------------------

CSMBusController* CStrobeLM3566::FlashBus(int which) {
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(0);
  if (!c || !CSystemConfigurator::instance) return nullptr;
  // Zero picks the first flash-strobe bus and any other value the second. A negative bus number
  // means the board has none, and callers must expect null.
  int32_t const n = which == 0 ? c->i2cStrobeA : c->i2cStrobeB;
  return n < 0 ? nullptr : CSystemConfigurator::instance->SMBInstanceGet(static_cast<unsigned long>(n));
}

// Settles the bus, then reads register 0x0C to see whether a chip answers. The caller's bus stays
// in use when the board is not listed or its preferred bus is not found. Null comes back for no
// bus, a failed read or a revision below 3; nothing is constructed in those cases.
CStrobeDriver* CStrobeLM3566::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                         CSMBusController* second) {
  // The flash's bus by board: the board's first flash-strobe bus, or bus 3.
  uint32_t const b = Board();
  if ((b >= 80 && b <= 83) || (b >= 167 && b <= 170)) {
    if (CSMBusController* f = FlashBus(0)) bus = f;
  } else if ((b >= 160 && b <= 162) || b == 164 || (b >= 194 && b <= 196)) {
    if (CSystemConfigurator::instance && CSystemConfigurator::instance->SMBInstanceGet(3))
      bus = CSystemConfigurator::instance->SMBInstanceGet(3);
  } else if (b == 172 || b == 173 || b == 175) {
    CSMBusController* f = FlashBus(0);
    CLogger::Print("LM3566 Wolmer for Smeld devices mapping: vcConnect->I2Cs[I2C_FLASH_STROBE0]: 0x%x\n",
                   f ? static_cast<unsigned>(f->Line()) : 0xFFFFFFFFu);
    if (f) bus = f;
  }
  // A second bus passed in wins over the board's own. It may still end up null, and the driver
  // then runs with one chip.
  if (!second) second = FlashBus(1);
  if (!bus) return nullptr;
  uint8_t const reg = 0x0C;
  uint8_t rev = 0;
  if (bus->Read(kAddress, &reg, 1, &rev, 1, CIOController::kDefaultTimeout) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  if (rev < 3) {
    CLogger::Print("Wolmer Strobe Driver Revision < 3 Error. REV: %d\n", rev);
    return nullptr;
  }
  return new CStrobeLM3566(name, parent, bus, second);
}

// Shared set-up that takes the address and luminance table size as arguments. Its body loads the
// built-in tables and voltage settings but writes no chip register; the constructor below does
// that once the second bus is known.
CStrobeLM3566::CStrobeLM3566(char const* name, CObject* parent, CSMBusController* bus, uint8_t address,
                             uint16_t lumaScaleIn, uint16_t lumaRowsIn)
    : CStrobeDriver(name, parent, nullptr, bus, address), secondBus(nullptr), firstAddress(address),
      boardId(Board()) {
  ntcMv_ = CSystemConfigurator::GetDeviceStrobeNTCVoltageMap();
  ivfmMv_ = CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap();
  // The built-in colour table: 2500-5500 K in 50 K steps, the warm LED's
  // share falling to nothing at 4550 K, from where the last pairs repeat.
  sColorRow rows[kColorRows];
  for (uint16_t i = 0; i < kColorRows; ++i) {
    uint16_t const cct = static_cast<uint16_t>(2500 + 50 * i);
    uint32_t const k = cct >= 4550 ? 41 : i;
    // Integer division gives LED1 its part and LED2 the rest, so the two codes add up to 0x50 for
    // flash and 0x22 for torch in every row. At 3500 K, i is 20: 80 * 20 / 41 = 39 leaves 41 for
    // flash, and 34 * 20 / 41 = 16 leaves 18 for torch.
    uint32_t const f1 = 0x50 * k / 41, t1 = 0x22 * k / 41;
    rows[i] = {cct,
               0,
               static_cast<uint16_t>(19000 + 100 * i),
               static_cast<uint16_t>(Pair(f1, 0x50 - f1)),
               0,
               static_cast<uint16_t>(19000 + 100 * i),
               static_cast<uint16_t>(Pair(t1, 0x22 - t1))};
  }
  // The whole table is stored, but the range of 3500 to 5000 K limits MapCCT to rows 20 to 50.
  LEDColorParamsConfig(3500, 5000, kColorRows, rows);
  // The built-in luminance table: luminance in step with the current.
  sLumaRow luma[kLumaRows];
  for (uint16_t i = 0; i < lumaRowsIn && i < kLumaRows; ++i) {
    // Spreads the rows evenly from 0 to 1000, so the row count must not be 1, which would make the
    // divisor zero.
    uint16_t const v = static_cast<uint16_t>(i * 1000 / (lumaRowsIn - 1));
    luma[i] = {v, v, v};
  }
  LEDLumaParamsConfig(lumaScaleIn, lumaRowsIn, luma);
  sensorOn = true;
}

CStrobeLM3566::CStrobeLM3566(char const* name, CObject* parent, CSMBusController* bus, CSMBusController* second)
    : CStrobeLM3566(name, parent, bus, kAddress, kLumaScale, kLumaRows) {
  // Must come before Reset(), which looks for the second chip through this bus.
  secondBus = second;
  Get(0, 0x0C, &revision, 1);
  // Presets are milliamperes in 16.16 fixed point. A torch or pre-flash write brings the two LEDs
  // of a chip to this sum, here 50 mA.
  preFlashPreset = 50u << 16;
  torchPreset = 50u << 16;
  flashlightPreset = 100u << 16;
  mainFlashScale = kMainFlashPreset;
  mainFlashLimit = kScaleOne;
  if (!secondBus) CLogger::Print("Strobe Wolmer 2 not found \n");
  Reset();
  // Reset() leaves powerOn set when it succeeds, so this puts the chips into standby and clears
  // the flag; the driver starts powered down.
  PowerOff();
  SetLEDType(static_cast<eFlashLEDType>(1), 0);
}

int CStrobeLM3566::Info() const {
  CStrobeDriver::Info();
  CLogger::Print("  PowerOn = %s\n", powerOn ? "YES" : "NO");
  return 0;
}

// -- bus --------------------------------------------------------------------

void CStrobeLM3566::Put(int chip, uint8_t reg, uint32_t value, size_t bytes) {
  // The caller gets no result: a failed queue or trigger only raises writeFailures, which
  // StrobeNTCStatusGet later reports and clears. A chip without a bus is skipped and not counted.
  CSMBusController* const bus = ChipBus(chip);
  if (!bus) return;
  if (bus->EnqueueQuickWrite(ChipAddress(chip), reg, 1, value, bytes, CIOController::kDefaultTimeout) != 0 ||
      bus->Trigger(false, eDeviceI2CUpdateDefault, 0) != 0)
    ++writeFailures;
}

int CStrobeLM3566::Get(int chip, uint8_t reg, uint8_t* out, size_t n) {
  // Zero means success. Without a bus the result is 1 and the output bytes are left untouched, so
  // callers should initialise them or test the result.
  CSMBusController* const bus = ChipBus(chip);
  if (!bus) return 1;
  return bus->Read(ChipAddress(chip), &reg, 1, out, n, CIOController::kDefaultTimeout);
}

// -- protection bytes -------------------------------------------------------

uint8_t CStrobeLM3566::SensorByte(bool torch) const {
  uint32_t mv = ntcMv_;
  // Accepts whole hundreds from 200 to 900 mV and takes 600 for anything else. The threshold goes
  // into bits 1-3 as hundreds less two: 600 gives 4, so 0x08, then 0x09 with the sensor on and
  // 0x49 on most boards, or 0x19 on boards 80-83.
  if (mv < 200 || mv > 900 || mv % 100 != 0) mv = 600;
  uint8_t b = static_cast<uint8_t>(((mv / 100 - 2) & 7) << 1);
  if (sensorOn) b |= 1;
  // The override counts in hundreds of millivolts, so 2 matches 200 mV. It replaces bits 1-3 and
  // leaves the sensor bit alone; 0 means no override.
  if (ntcOverride >= 2 && ntcOverride <= 9) {
    b = static_cast<uint8_t>((b & ~0x0E) | ((ntcOverride - 2) << 1));
    CLogger::Print("NTCThreshold Override: reg value: 0x%x\n", b);
  } else if (ntcOverride != 0) {
    CLogger::Print("NTCThreshold Override value must be between 2-9: %d\n", static_cast<int>(ntcOverride));
  }
  if (!(torch && boardId == 174)) b |= Board80(boardId) ? 0x10 : 0x40;
  return b;
}

uint8_t CStrobeLM3566::IvfmByte(bool torch) const {
  // Maps 2600 to 3300 mV onto codes 0 to 7 in bits 3-5: for 2900 mV, (29 + 6) % 8 = 3, giving
  // 0x19, or 0x59 with bit 6. Voltages outside that span wrap round.
  uint8_t b = static_cast<uint8_t>((((ivfmMv_ / 100) + 6) % 8) << 3 | 1);
  if (torch || !Board80(boardId)) b |= 0x40;
  // Replaces the code directly. Override 3 is the same code that 2900 mV gives, in line with the
  // 2.6 + 0.1 * n volts that Reset logs; 0 means no override.
  if (ivfmOverride >= 1 && ivfmOverride <= 7) b = static_cast<uint8_t>((b & ~0x38) | (ivfmOverride << 3));
  return b;
}

// Index 0 is for pre-flash, 1 for main flash and 2 for torch; other indexes are ignored. The upper
// half of the word is LED1 and the lower half LED2, both in 8.8 fixed point, in amperes for main
// flash and milliamperes for the other two. A zero word turns the override off. Nothing is written
// until the next light command.
void CStrobeLM3566::OverrideSet(int which, uint32_t word) {
  if (which >= 0 && which < 3) overrides[which] = word;
}

// -- reset, power, standby --------------------------------------------------

int CStrobeLM3566::Reset() {
  uint8_t v = 0;
  // Goes on only when register 0x01 reads 0x80. Otherwise nothing is written and powerOn stays as
  // it was, though the result is still 0, so the return value does not tell whether a reset took
  // place.
  if (Get(0, 0x01, &v, 1) != 0 || v != 0x80) return 0;
  uint8_t flags[2];
  Get(0, 0x0A, flags, 2);
  chips = 1;
  Get(0, 0x01, &v, 1);
  // These are the bits a torch write sets to light the LEDs, so a chip that shows any of them is
  // not reprogrammed.
  if (!(v & 0x0B)) {
    uint8_t const ivfm = IvfmByte(false), sensor = SensorByte(false);
    if (ivfmOverride >= 1 && ivfmOverride <= 7)
      CLogger::Print("IVFMThreshold Override: voltage value: %f V\n", 2.6 + 0.1 * ivfmOverride);
    Put(0, 0x01, 0);
    Put(0, 0x01, ivfm, 2);
    CLogger::Print("%s: ntcVoltage: %d mV\n", "Reset", static_cast<int>(ntcMv_));
    // Starts at 0x08 and sends two bytes, the last being the sensor byte that torch writes put
    // into 0x09 by itself. The write of ivfm above likewise starts one register below 0x02.
    Put(0, 0x08, 0x0E00u | sensor, 2);
    Put(0, 0x01, 0x20);
    // The second chip counts only if its flags can be read. Every later loop runs over chips, so a
    // chip missed here gets no further writes.
    if (secondBus && Get(1, 0x0A, flags, 2) == 0) {
      chips = 2;
      Put(1, 0x01, 0);
      Put(1, 0x01, ivfm, 2);
      Put(1, 0x08, 0x0E00u | sensor, 2);
      Put(1, 0x01, 0x20);
    }
  }
  powerOn = 1;
  // Comes after the chips are counted so that it reaches both. SetStrobe repeats this write before
  // it fires.
  if (boardId == 164)
    for (int c = 0; c < static_cast<int>(chips); ++c) Put(c, 0x07, 0x0D);
  return 0;
}

void CStrobeLM3566::PowerOn() {
  // Set here as well because Reset() can return early without setting it.
  powerOn = 1;
  Reset();
  Standby(true);
}

void CStrobeLM3566::PowerOff() {
  // A second call writes nothing to the chips, but the torch and LED flags are cleared either way.
  if (powerOn) {
    Standby(true);
    powerOn = 0;
  }
  torchOn = 0;
  for (bool& f : ledOn) f = false;
}

int CStrobeLM3566::Standby(bool on) {
  // With false the chips are not written, yet the LED state is still cleared, as is the ISP strobe
  // control on board 174 that a pre-flash sets.
  if (on)
    for (int c = 0; c < static_cast<int>(chips); ++c) Put(c, 0x01, 0x20);
  if (boardId == 174) soc::Write32(kIspStrobeControl, 0);
  torchOn = 0;
  for (bool& f : ledOn) f = false;
  return 0;
}

void CStrobeLM3566::DurationGet(uint32_t* longest, uint32_t* shortest) {
  if (longest) *longest = 350;
  if (shortest) *shortest = 10;
}

// -- torch and pre-flash ----------------------------------------------------

void CStrobeLM3566::TorchWrite(uint32_t pair, uint32_t preset, uint32_t level, uint32_t override, bool preFlash) {
  uint8_t const ivfm = IvfmByte(true), sensor = SensorByte(true);
  if (ivfmOverride >= 1 && ivfmOverride <= 7)
    CLogger::Print("%s: IVFMThreshold Override: reg: 0x%x\n", preFlash ? "SetPreFlash" : "SetTorch", ivfm);
  double i1, i2;
  // An override gives the currents outright in 8.8 milliamperes: 0x32001900 is 50 mA and 25 mA.
  // The pair, preset and level are then not used.
  if (override != 0) {
    i1 = (override >> 16) / 256.0;
    i2 = (override & 0xFFFF) / 256.0;
  } else {
    i1 = TorchCurrent(std::min<uint32_t>(Hi(pair), 127));
    i2 = TorchCurrent(Lo(pair));
  }
  uint32_t c1, c2;
  // When the pair already adds up to the default 50 mA, its codes go out unchanged, because
  // converting to current and back can lose a step: torch code 1 reads as 2 mA, which TorchCode
  // turns into 0.
  bool const asGiven = override == 0 && preset == (50u << 16) && level == kScaleOne && i1 + i2 == 50.0;
  if (asGiven) {
    c1 = std::min<uint32_t>(Hi(pair), 127);
    c2 = Lo(pair);
  } else {
    if (override == 0) {
      double const sum = i1 + i2;
      // One factor for both LEDs keeps the colour while bringing the sum to preset times level.
      // Pair 0x1012 reads as 23 + 26 = 49 mA; with a preset of 50 and full level it becomes 23.47
      // and 26.53 mA, which are codes 16 and 18 again.
      double const k = sum > 0 ? Fixed(preset) / sum * Fixed(level) : 0.0;
      i1 *= k;
      i2 *= k;
    }
    // Under 1 mA counts as off, and testing it here keeps TorchCode from logging a complaint about
    // it.
    c1 = i1 < 1.0 ? 0 : TorchCode(i1);
    c2 = i2 < 1.0 ? 0 : TorchCode(i2);
  }
  bool const on1 = c1 != 0 && TorchCurrent(c1) >= 2, on2 = c2 != 0 && TorchCurrent(c2) >= 2;
  // The enable bits turn an output off, not the zero code, which still stands for 1 mA. Bit 0 is
  // LED1 and bit 1 LED2; with both lit and the sensor on the byte is 0x1B.
  uint8_t enable = static_cast<uint8_t>(0x08 | (on1 ? 1 : 0) | (on2 ? 2 : 0) | (sensorOn ? 0x10 : 0));
  bool const oneColour = boardId == 172 || boardId == 173;
  for (int c = 0; c < static_cast<int>(chips); ++c) {
    // One colour a chip on these boards: chip 1 the cool code on both of
    // its outputs, chip 2 the warm one; a chip whose code is off idles.
    uint32_t const own = c == 0 ? c1 : c2;
    bool const ownOn = c == 0 ? on1 : on2;
    uint8_t const chipEnable =
        oneColour ? static_cast<uint8_t>(ownOn ? (0x0B | (sensorOn ? 0x10 : 0)) : 0x20) : enable;
    Put(c, 0x05, oneColour ? Pair(own, own) : Pair(c1, c2), 2);
    Put(c, 0x09, 0);
    Put(c, 0x02, ivfm);
    Put(c, 0x01, chipEnable);
    Put(c, 0x09, 1);
    Put(c, 0x09, sensor);
    // Both codes are recorded even where a chip shows one colour. Chip 1 then drives c1 twice and
    // chip 2 drives c2 twice, which is the same sum over two chips that LEDTorchCurrentsGet forms.
    torchPairWritten[c] = Pair(c1, c2);
  }
  torchOn = 1;
  // The codes the chip lights at (after the preset, level or override),
  // not the pair asked for: the brightness ratio is taken against them.
  cPre = Pair(c1, c2);
  if (!preFlash) {
    for (bool& f : ledOn) f = true;
  } else if (boardId == 174) {
    soc::Write32(kIspStrobeControl, 0x41);
  }
}

void CStrobeLM3566::SetTorch(uint32_t pair) { TorchWrite(pair, torchPreset, torchLevelScale, overrides[2], false); }

void CStrobeLM3566::SetPreFlash(uint32_t pair) {
  TorchWrite(pair, preFlashPreset, preFlashLevel, overrides[0], true);
}

void CStrobeLM3566::LEDTorchControl(uint32_t level) {
  torchLevel = level;
  if (level == 0) {
    Standby(true);
    for (bool& f : ledOn) f = false;
    return;
  }
  // Lends the level to torchLevelScale for one write, then restores the configured limit. Since
  // TorchWrite scales to the preset sum, dimming repeatedly does not compound. Level 128 gives
  // 32896, or about 0.502, so a 50 mA preset yields about 25 mA.
  if (level < 255) {
    uint32_t const keep = torchLevelScale;
    torchLevelScale = level * 65536u / 255u;
    SetTorch(cPre);
    torchLevelScale = keep;
    return;
  }
  SetTorch(cPre);
}

// -- main flash -------------------------------------------------------------

void CStrobeLM3566::StrobeWrite(uint32_t cool, uint32_t warm, uint8_t enable, uint8_t enable2) {
  // A cool value of 0xFFFF means the current registers are left as they are and the chips are just
  // fired. The second enable byte is used for the second chip on boards 172 and 173, and the
  // sensor bit is added only where an LED bit is set.
  if (sensorOn && (enable & 0x03)) enable |= 0x10;
  if (sensorOn && (enable2 & 0x03)) enable2 |= 0x10;
  bool const oneColour = (boardId == 172 || boardId == 173) && cool != 0xFFFF;
  uint8_t const ivfm = IvfmByte(false);
  for (int c = 0; c < static_cast<int>(chips); ++c) {
    uint32_t const own = c == 0 ? cool : warm;
    if (cool != 0xFFFF) Put(c, 0x03, oneColour ? Pair(own, own) : Pair(cool, warm), 2);
    Put(c, 0x01, 0x30);
    Put(c, 0x01, oneColour && c == 1 ? enable2 : enable);
    Put(c, 0x02, ivfm);
  }
}

void CStrobeLM3566::SetStrobe(uint32_t pair) {
  if (boardId == 164)
    for (int c = 0; c < static_cast<int>(chips); ++c) Put(c, 0x07, 0x0D);
  uint32_t const ov = overrides[1];
  // 0xFFFE fires with the currents already in the chips. It is tested before the override, so
  // neither override nor scaling applies to it.
  if (pair == 0xFFFE) {
    StrobeWrite(0xFFFF, 0, 0x23, 0x23);
    return;
  }
  bool const oneColour = boardId == 172 || boardId == 173;
  if (ov != 0) {
    double const a = (ov >> 16) / 256.0, b = (ov & 0xFFFF) / 256.0;
    // Override halves are amperes in 8.8 fixed point: 0x0080 is 0.5 A, so 500 mA and code 41.
    // Anything under 10.9 mA becomes code 0, which clears that LED's enable bit.
    uint32_t const cool = FlashCode(a * 1000.0), warm = FlashCode(b * 1000.0);
    uint8_t const en = static_cast<uint8_t>(0x20 | (cool ? 1 : 0) | (warm ? 2 : 0));
    if (oneColour) {
      uint8_t const chip1 = cool ? 0x23 : 0x30;
      StrobeWrite(cool, warm, chip1, warm ? 0x23 : 0x30);
    } else {
      StrobeWrite(cool, warm, en, en);
    }
    CLogger::Print("LM3566 Main Flash Override (per driver), cool: %.3f A, warm: %.3f A\n", a, b);
    return;
  }
  uint32_t cool = Hi(pair), warm = Lo(pair);
  // At default settings the codes skip the conversion, since a round trip through FlashCode could
  // lower them by one even with a factor of 1.
  if (mainFlashScale != kMainFlashPreset || mainFlashLimit != kScaleOne) {
    // With the limit at half, code 80 is 949 mA, scaled to 474.5 mA, and so becomes code 39.
    double const k = static_cast<double>(mainFlashScale) / kMainFlashPreset * Fixed(mainFlashLimit);
    cool = FlashCode(FlashCurrent(cool) * k);
    warm = FlashCode(FlashCurrent(warm) * k);
    uint8_t en = 0x23;
    // Code 94 is about 1113 mA. An LED that reaches it after scaling fires alone, the cool one
    // having precedence. On one-colour boards the same rule idles a chip when the other chip's
    // code reaches 94.
    if (cool >= 94)
      en = 0x21;
    else if (warm >= 94)
      en = 0x22;
    if (oneColour)
      StrobeWrite(cool, warm, warm < 94 ? 0x23 : 0x30, cool < 94 ? 0x23 : 0x30);
    else
      StrobeWrite(cool, warm, en, en);
    return;
  }
  StrobeWrite(cool, warm, 0x23, 0x23);
}

// -- flashlight -------------------------------------------------------------

void CStrobeLM3566::LEDIndividualFlashlightControl(uint32_t levels) {
  // From the top byte down: chip 1 LED1, chip 1 LED2, chip 2 LED1, chip 2 LED2.
  uint32_t l[4] = {levels >> 24, (levels >> 16) & 0xFF, (levels >> 8) & 0xFF, levels & 0xFF};
  // One colour a chip (boards 172, 173): bits 8-15 chip 1 and bits 0-7
  // chip 2, each on both of its outputs (and twice in the sum).
  if (boardId == 172 || boardId == 173) {
    uint32_t const a = (levels >> 8) & 0xFF, b = levels & 0xFF;
    l[0] = l[1] = a;
    l[2] = l[3] = b;
  }
  uint32_t const sum = l[0] + l[1] + l[2] + l[3];
  uint32_t divisor = 255;
  if (sum > 255) {
    CLogger::Print("Total Individual LED Flashlight currents > 100%%.  Forcing reduction in overall torch current "
                   "to compensate.\n");
    // Dividing by the sum keeps the proportions and holds the total to twice the preset. Two
    // levels of 128 give a divisor of 256, so with the 100 mA preset each gets 2 * 100 * 128 / 256
    // = 100 mA, code 70.
    divisor = sum;
  }
  uint8_t const sensor = SensorByte(true);
  bool any = false;
  for (int c = 0; c < static_cast<int>(chips); ++c) {
    uint32_t code[2];
    for (int k = 0; k < 2; ++k) {
      double const ma = 2.0 * Fixed(flashlightPreset) * l[2 * c + k] / divisor;
      code[k] = l[2 * c + k] ? TorchCode(ma) : 0;
      ledOn[2 * c + k] = l[2 * c + k] != 0;
      any = any || l[2 * c + k] != 0;
    }
    uint8_t const en = static_cast<uint8_t>((sensorOn ? 0x18 : 0x08) | (l[2 * c] ? 1 : 0) | (l[2 * c + 1] ? 2 : 0));
    Put(c, 0x09, 0);
    Put(c, 0x05, Pair(code[0], code[1]), 2);
    Put(c, 0x09, 1);
    Put(c, 0x09, sensor);
    Put(c, 0x01, en);
    CLogger::Print(c == 0 ? "%s: Line: %d LED enableDrv0: 0x%02x \n" : "%s: Line: %d LED enableDrv1: 0x%02x \n",
                   "LEDIndividualFlashlightControl", __LINE__, en);
    torchPairWritten[c] = Pair(code[0], code[1]);
  }
  if (any) torchOn = 1;
}

// -- colour -----------------------------------------------------------------

uint32_t CStrobeLM3566::ColorRow(uint16_t cct, uint32_t first, uint32_t last) const {
  if (colorRows == 0) return 0;
  // Nearest row by even steps from the first, so the table must be evenly spaced. With the
  // built-in one, 4020 K gives 30.4 and so row 30, at 4000 K. The arithmetic is signed, so
  // temperatures below the table clamp to first instead of wrapping.
  long r = std::lround((static_cast<double>(cct) - colorTable[0].cct) / (cctStep ? cctStep : 50));
  if (r < static_cast<long>(first)) r = first;
  if (r > static_cast<long>(last)) r = last;
  return static_cast<uint32_t>(r);
}

void CStrobeLM3566::SetColorMode(uint8_t mode, uint16_t value) {
  colorMode = mode;
  // Mode 3 takes a pair of torch codes and derives a flash pair with the same current ratio and a
  // 1100 mA sum. For 0x1111, 25 + 25 mA is multiplied by 22 to 550 mA each, which rounds to code
  // 46.
  if (mode == 3) {
    double const i1 = TorchCurrent(Hi(value)), i2 = TorchCurrent(Lo(value));
    double const sum = i1 + i2;
    double const k = sum > 0 ? 1100.0 / sum : 0.0;
    // The colour mappings round a current to its code.
    modeStr = Pair(std::min<uint32_t>(LineCodeRounded(i1 * k, 11.725, 10.9), 127),
                   std::min<uint32_t>(LineCodeRounded(i2 * k, 11.725, 10.9), 127));
    modePre = value;
  } else if (mode == 2) {
    // Mode 2 takes the warm share in percent, capped at 100, and splits a fixed code total. A
    // value of 30 gives torch codes 89 and 38 and flash codes 65 and 28.
    uint32_t const p = value > 100 ? 100 : value;
    modePre = Pair(static_cast<uint32_t>((100 - p) * 127.65928571428572 / 100),
                   static_cast<uint32_t>(p * 127.65928571428572 / 100));
    modeStr = Pair(static_cast<uint32_t>((100 - p) * 93.38699360341151 / 100),
                   static_cast<uint32_t>(p * 93.38699360341151 / 100));
  } else if (mode == 1) {
    // Mode 1 takes a colour temperature and may pick from the whole table, not just the rows
    // within the configured limits.
    uint32_t const r = ColorRow(value, 0, colorRows ? colorRows - 1u : 0u);
    modeStr = colorTable[r].flashPair;
    modePre = colorTable[r].torchPair;
  }
  // A lit torch is rewritten at its last level so that the new colour shows at once.
  if (torchOn) {
    SetCCT(mode == 1 ? value : colorTable[0].cct, 10000);
    LEDTorchControl(torchLevel);
  }
}

void CStrobeLM3566::SetCCT(uint16_t cct, uint32_t blend) {
  // In modes 1 to 3 the pairs fixed by SetColorMode win over the temperature; other modes map it
  // through the table.
  if (colorMode >= 1 && colorMode <= 3) {
    cPre = modePre;
    cStr = modeStr;
  } else {
    MapCCT(torchOn ? lastCct : cct, torchOn ? lastBlend : blend, &cPre, &cStr);
  }
  lastCct = cct;
  lastBlend = blend;
}

void CStrobeLM3566::MapCCT(uint16_t cct, uint32_t blend, uint32_t* cpre, uint32_t* cstr) const {
  // w weighs the fixed warm ratio against the table's own share: 1 for blend 0, 0.5 for 1, 0.25
  // for 2, about 0.17 for 3 and 0.08 for 4, and 0 from 5 up.
  double w;
  if (blend == 0)
    w = 1.0;
  else if (blend == 1)
    w = 0.5;
  else if (blend >= 5)
    w = 0.0;
  else
    w = 0.25 * (5.0 - blend) / 3.0;
  for (int kind = 0; kind < 2; ++kind) {
    bool const flash = kind == 0;
    uint32_t const first = flash ? firstFlashRow : firstTorchRow, last = flash ? lastFlashRow : lastTorchRow;
    uint32_t const row = ColorRow(cct, first, last);
    uint32_t const pair = flash ? colorTable[row].flashPair : colorTable[row].torchPair;
    uint32_t const lastPair = flash ? colorTable[last].flashPair : colorTable[last].torchPair;
    auto current = [&](uint32_t code) { return CodeCurrent(flash ? 0 : 1, code); };
    double const t = static_cast<double>(current(Hi(pair))) + current(Lo(pair));
    double const s = t > 0 ? current(Lo(pair)) / t : 0.0;
    double const tl = static_cast<double>(current(Hi(lastPair))) + current(Lo(lastPair));
    double const sLast = tl > 0 ? current(Lo(lastPair)) / tl : 0.0;
    double share = w * (flash ? flashRatio : torchRatio) + (1.0 - w) * s;
    // The warm share does not fall below that of the last usable row.
    if (share < sLast) share = sLast;
    // The row's total current is kept and only the split moves. At 3500 K the flash pair reads 468
    // + 492 = 960 mA; a share of 0.1 makes that 864 and 96 mA, codes 73 and 7.
    double const i2 = std::round(share * t), i1 = t - i2;
    double const off = flash ? 10.9 : 0.977, step = flash ? 11.725 : 1.4;
    // Raising the current to the line's offset makes small or negative parts come out as code 0.
    uint32_t const c1 = LineCodeRounded(std::max(i1, off), step, off);
    uint32_t const c2 = LineCodeRounded(std::max(i2, off), step, off);
    (flash ? *cstr : *cpre) = Pair(std::min<uint32_t>(c1, 127), std::min<uint32_t>(c2, 127));
  }
}

void CStrobeLM3566::LEDColorParamsConfig(uint16_t lo, uint16_t hi, uint16_t rows, void* table) {
  // A refused table leaves the former one in force. An accepted one is copied and must be laid out
  // as sColorRow entries.
  if (!table || rows < 2 || rows > kColorRows) return;
  std::memcpy(colorTable, table, rows * sizeof(sColorRow));
  colorRows = rows;
  minCct = lo;
  maxCct = hi;
  cctStep = static_cast<uint16_t>(colorTable[1].cct - colorTable[0].cct);
  if (cctStep == 0) cctStep = 50;
  // Finds the first and last row that has a non-zero pair and lies within the temperature limits;
  // with none, both indexes become 0.
  auto range = [&](bool flash, uint32_t* first, uint32_t* last) {
    bool found = false;
    for (uint32_t i = 0; i < rows; ++i) {
      uint16_t const p = flash ? colorTable[i].flashPair : colorTable[i].torchPair;
      if (p == 0 || colorTable[i].cct < lo || colorTable[i].cct > hi) continue;
      if (!found) *first = i;
      *last = i;
      found = true;
    }
    if (!found) *first = *last = 0;
    return found;
  };
  range(true, &firstFlashRow, &lastFlashRow);
  bool const torchRange = range(false, &firstTorchRow, &lastTorchRow);
  for (uint32_t i = 0; i < rows; ++i) {
    // The last non-zero pair of the whole table becomes the reference, whatever the temperature
    // limits. For the built-in table that is 0x5000 and 0x2200, so refLed1Ma below becomes 949.
    if (colorTable[i].flashPair) refStrobePair = colorTable[i].flashPair;
    if (colorTable[i].torchPair) refPrePair = colorTable[i].torchPair;
  }
  cStr = refStrobePair;
  cPre = refPrePair;
  refLed1Ma = CodeCurrent(0, Hi(refStrobePair));
  if (refLed1Ma == 0) refLed1Ma = 1;
  auto ratio = [&](bool flash, uint32_t first, uint32_t last, uint32_t* chosen) {
    uint32_t best = first;
    double bestD = 1e30;
    for (uint32_t i = first; i < last; ++i) {
      double const fig = (flash ? colorTable[i].flashB : colorTable[i].torchB) / 1000.0;
      // Chooses the row whose figure lies nearest 19.0, the earlier one on a tie. The last row of
      // the range is not tried, and an empty range falls back to first. The warm share taken from
      // that row is capped at 0.1.
      double const d = std::fabs(fig - 19.0);
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    }
    *chosen = best;
    uint32_t const p = flash ? colorTable[best].flashPair : colorTable[best].torchPair;
    double const a = CodeCurrent(flash ? 0 : 1, Hi(p));
    double const b = CodeCurrent(flash ? 0 : 1, Lo(p));
    double const s = a + b > 0 ? b / (a + b) : 0.0;
    return static_cast<float>(s > 0.1 ? 0.1 : s);
  };
  uint32_t flashRow = 0, torchRow = 0;
  flashRatio = ratio(true, firstFlashRow, lastFlashRow, &flashRow);
  if (torchRange) {
    torchRatio = ratio(false, firstTorchRow, lastTorchRow, &torchRow);
  } else {
    // Without a usable torch row the torch ratio comes from the torch pair in the row chosen for
    // flash.
    uint32_t const p = colorTable[flashRow].torchPair;
    double const a = CodeCurrent(1, Hi(p)), b = CodeCurrent(1, Lo(p));
    double const s = a + b > 0 ? b / (a + b) : 0.0;
    torchRatio = static_cast<float>(s > 0.1 ? 0.1 : s);
  }
}

void CStrobeLM3566::LEDLumaParamsConfig(uint16_t scale, uint16_t rows, void* table) {
  if (!table || rows < 2 || rows > kLumaRows) return;
  std::memcpy(lumaTable, table, rows * sizeof(sLumaRow));
  lumaRows = rows;
  // Zero becomes 1 because NormalizedLuminanceToRegister divides by this scale.
  lumaScale = scale ? scale : 1;
}

// -- luminance --------------------------------------------------------------

uint32_t CStrobeLM3566::LumaInterpolate(uint32_t v, int from, int to) const {
  // Converts between table columns, where 0 is current, 1 LED1 and 2 LED2. Values from 1000 up
  // pass through unchanged, and the source column must ascend for the search to work.
  if (v >= 1000 || lumaRows < 2) return v;
  auto col = [&](sLumaRow const& r, int c) -> uint32_t { return c == 0 ? r.current : c == 1 ? r.led1 : r.led2; };
  uint32_t i = 1;
  while (i < static_cast<uint32_t>(lumaRows) - 1 && col(lumaTable[i], from) < v) ++i;
  uint32_t const x0 = col(lumaTable[i - 1], from), x1 = col(lumaTable[i], from);
  uint32_t const y0 = col(lumaTable[i - 1], to), y1 = col(lumaTable[i], to);
  uint32_t const span = x1 > x0 ? x1 - x0 : 1;
  // The position within the segment is in 256ths. For 250 between 200 and 300, f is 128, and
  // outputs of 400 and 500 blend to 450. Equal neighbours use a span of 1 to avoid dividing by
  // zero.
  uint32_t const f = v > x0 ? (v - x0) * 256 / span : 0;
  return (f * y1 + (256 - std::min<uint32_t>(f, 256)) * y0 + 128) / 256;
}

void CStrobeLM3566::RegisterToNormalizedLuminance(int kind, uint32_t pair, uint32_t out[2]) const {
  for (int k = 0; k < 2; ++k) {
    uint32_t const code = k == 0 ? (pair >> 8) & 0xFF : pair & 0xFF;
    uint32_t const ma = CodeCurrent(kind, code);
    // Current in thousandths of the LED1 flash reference, rounded. With 949 mA as reference, code
    // 80 gives 1000 and code 40, at 480 mA, gives 506. Torch uses the same reference, which lets
    // gStrLookup compare the two kinds.
    uint32_t const pm = (ma * 1000 + refLed1Ma / 2) / refLed1Ma;
    out[k] = LumaInterpolate(pm, 0, k + 1);
  }
  out[1] = (out[1] * lumaScale + 500) / 1000;
}

uint32_t CStrobeLM3566::NormalizedLuminanceToRegister(int kind, uint32_t const in[2]) const {
  // Undoes the forward steps in reverse order: the LED2 scale comes off first, then the table,
  // then the current is turned into a code.
  uint32_t v[2] = {in[0], (in[1] * 1000 + lumaScale / 2) / lumaScale};
  uint32_t code[2];
  for (int k = 0; k < 2; ++k) {
    uint32_t const pm = LumaInterpolate(v[k], k + 1, 0);
    // The current rounded to the milliampere, as the forward mapping takes it.
    uint32_t const ma = (pm * refLed1Ma + 500) / 1000;
    code[k] = std::min<uint32_t>(CurrentCodeRounded(kind, ma), MaxCode());
  }
  return Pair(code[0], code[1]);
}

uint32_t CStrobeLM3566::CodeCurrent(int kind, uint32_t code) const {
  return kind == 0 ? FlashCurrent(code) : TorchCurrent(code);
}

uint32_t CStrobeLM3566::CurrentCodeRounded(int kind, double ma) const {
  return kind == 0 ? LineCodeRounded(ma, 11.725, 10.9) : LineCodeRounded(ma, 1.4, 0.977);
}

uint32_t CStrobeLM3566::gStrLookup(uint32_t prePair, uint32_t strobePair) {
  uint32_t pre[2], str[2];
  RegisterToNormalizedLuminance(1, prePair, pre);
  RegisterToNormalizedLuminance(0, strobePair, str);
  uint32_t const preSum = pre[0] + pre[1];
  // Flash over pre-flash luminance in 256ths, kept to 16 bits: sums of 1000 and 100 give 2560. A
  // dark pre-flash gives 0 instead of a division by zero. The result then takes the same preset
  // and limit factor that SetStrobe applies.
  uint32_t const ratio = preSum ? ((str[0] + str[1]) * 256 / preSum) & 0xFFFF : 0;
  return static_cast<uint32_t>(static_cast<double>(mainFlashScale) / kMainFlashPreset * ratio * mainFlashLimit /
                               65536.0);
}

uint32_t CStrobeLM3566::AdjustMainFlash(uint16_t scale, uint32_t pair) {
  uint32_t l[2];
  RegisterToNormalizedLuminance(0, pair, l);
  // The scale is in 256ths, so 128 halves. It acts on luminance, not on the codes, whose line has
  // an offset and would not halve the light.
  for (uint32_t& v : l) v = (v * scale + 128) / 256;
  return NormalizedLuminanceToRegister(0, l);
}

// -- read-back --------------------------------------------------------------

void CStrobeLM3566::LEDConvertStrobeRegisterToCurrents(uint32_t pair, uint32_t* total, uint32_t* led1) {
  uint32_t const i1 = FlashCurrent(Hi(pair)), i2 = FlashCurrent(Lo(pair));
  // Sums over the chips found. Pair 0x5000 on two chips is 2 * (949 + 11) = 1920 mA, the zero code
  // counting for its 11 mA.
  if (total) *total = chips * (i1 + i2);
  if (led1) *led1 = chips * i1;
}

void CStrobeLM3566::LEDTorchCurrentsGet(uint16_t* led1, uint16_t* led2) {
  uint32_t a = 0, b = 0;
  bool const anyFlag = ledOn[0] || ledOn[1] || ledOn[2] || ledOn[3];
  if (!torchOn) {
    if (anyFlag) {
      for (uint32_t c = 0; c < chips; ++c) {
        a += TorchCurrent(Hi(torchPairWritten[c]));
        b += TorchCurrent(Lo(torchPairWritten[c]));
      }
    }
    a = std::min<uint32_t>(a, 358);
    b = std::min<uint32_t>(b, 358);
  } else if (overrides[0] != 0) {
    // Whole milliamperes of the pre-flash override, with the fraction dropped, times the number of
    // chips.
    a = (overrides[0] >> 16) / 256 * chips;
    b = (overrides[0] & 0xFFFF) / 256 * chips;
  } else {
    for (uint32_t c = 0; c < chips; ++c) {
      a += ledOn[2 * c] ? TorchCurrent(Hi(torchPairWritten[c])) : 0;
      b += ledOn[2 * c + 1] ? TorchCurrent(Lo(torchPairWritten[c])) : 0;
    }
  }
  if (torchOn && a + b >= 358) CLogger::Print("Max current of %d mA per driver exceeded.\n", 179);
  if (led1) *led1 = static_cast<uint16_t>(a);
  if (led2) *led2 = static_cast<uint16_t>(b);
}

uint32_t CStrobeLM3566::StrobeNTCStatusGet() {
  uint32_t result = 0;
  for (uint32_t c = 0; c < chips; ++c) {
    uint8_t f[2] = {};
    if (Get(static_cast<int>(c), 0x0A, f, 2) != 0) {
      // A failed flag read is counted as well, so it shows up in the report at the end of this
      // same call.
      ++writeFailures;
      continue;
    }
    // Only the second flag byte goes into the result; the first one is just logged.
    result |= f[1];
    if (f[0] == 0 && f[1] == 0) continue;
    char const* who = c == 0 ? "Strobe" : "Strobe2";
    CLogger::Print("ERR: %s Error: 0x%02X%02x\n", who, f[0], f[1]);
    CLogger::Print("%s Error: 0x%02X%02X %s%s%s%s%s%s\n", who, f[0], f[1], (f[0] & 0x01) ? "StrobeTimeout" : "",
                   (f[0] & 0x78) ? " LEDShort" : "", (f[0] & 0x80) ? " GSMTxFault" : "",
                   (f[1] & 0x18) ? " NTCOpen_Short" : "", (f[1] & 0x04) ? " IVFM_Trip" : "",
                   (f[1] & 0x01) ? " ThermalFault" : "");
  }
  if (writeFailures) {
    CLogger::Print("ERR: %s: %u register writes failed\n", Name(), static_cast<unsigned>(writeFailures));
    result |= kWriteFailed;
    // Cleared after reporting, so a failure is reported once.
    writeFailures = 0;
  }
  return result;
}

void CStrobeLM3566::GetWhitePointProjector(uint32_t pair, float* level, float* warmShare, eFlashLEDType* type,
                                           sPerModuleLEDCalibData* calibration) const {
  double const i1 = FlashCurrent(Hi(pair)), i2 = FlashCurrent(Lo(pair));
  double const ref = static_cast<double>(FlashCurrent(Hi(refStrobePair))) + FlashCurrent(Lo(refStrobePair));
  // Full level is reached at half the reference current. With the built-in 960 mA reference, pair
  // 0x1111 is 420 mA and gives 0.875, with a warm share of 0.5.
  double l = ref > 0 ? 2.0 * (i1 + i2) / ref : 0.0;
  if (l > 1.0) l = 1.0;
  if (l < 0.0) l = 0.0;
  if (level) *level = static_cast<float>(l);
  if (warmShare) *warmShare = i1 + i2 > 0 ? static_cast<float>(i2 / (i1 + i2)) : 0.0f;
  if (type) *type = ledType;
  if (calibration) *calibration = ledCalib;
}

// -- limits -----------------------------------------------------------------

namespace {
uint32_t LimitSet(char const* name, uint16_t kind, uint16_t value, uint32_t presetMax, uint32_t* preset,
                  uint32_t* level, bool resetLevel) {
  // Turns 8.8 into 16.16 fixed point: 12800 becomes 50u << 16 and 256 becomes 1.0. Values above
  // the limit are logged but still stored. Kind 0 sets the preset, any other kind the level.
  uint32_t const shifted = static_cast<uint32_t>(value) << 8;
  if (kind == 0) {
    if (value > presetMax) CLogger::Print("%s: Exceeding preset Max: 0x%x\n", name, shifted);
    *preset = shifted;
    if (resetLevel) *level = 0x10000;
  } else {
    if (value > 256) CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", name, shifted);
    *level = shifted;
  }
  return 0;
}
}  // namespace

uint16_t CStrobeLM3566::CurrentPresetMost(eCurrentLimit which) const {
  switch (which) {
    case kLimitPreFlash: return 12800;
    case kLimitMainFlash: return 243;
    case kLimitTorch: return 12800;
    default: return 25600;
  }
}

uint32_t CStrobeLM3566::LEDPreFlashCurrentLimitSet(uint16_t kind, uint16_t value) {
  return LimitSet("LEDPreFlashCurrentLimitSet", kind, value, CurrentPresetMost(kLimitPreFlash), &preFlashPreset,
                  &preFlashLevel, false);
}

uint32_t CStrobeLM3566::LEDMainFlashCurrentLimitSet(uint16_t kind, uint16_t value) {
  // A level below 17 is dropped and the former one stays. The low byte of the value is returned
  // whether it was stored or not.
  if (kind != 0 && value < 17) {
    CLogger::Print("%s: level too low: 0x%04x, ignoring value.\n", "LEDMainFlashCurrentLimitSet", value);
    return value & 0xFF;
  }
  LimitSet("LEDMainFlashCurrentLimitSet", kind, value, CurrentPresetMost(kLimitMainFlash), &mainFlashScale,
           &mainFlashLimit, true);
  return value & 0xFF;
}

uint32_t CStrobeLM3566::LEDTorchCurrentLimitSet(uint16_t kind, uint16_t value) {
  return LimitSet("LEDTorchCurrentLimitSet", kind, value, CurrentPresetMost(kLimitTorch), &torchPreset,
                  &torchLevelScale, true);
}

uint32_t CStrobeLM3566::LEDFlashlightCurrentLimitSet(uint16_t kind, uint16_t value) {
  return LimitSet("LEDFlashlightCurrentLimitSet", kind, value, CurrentPresetMost(kLimitFlashlight),
                  &flashlightPreset, &flashlightLevel, true);
}

// -- per-module calibration -------------------------------------------------

void CStrobeLM3566::SetLEDPerModuleCalibData(uint8_t* data, unsigned long length) {
  // Cleared first, so each early return below leaves the calibration marked invalid, even though
  // ledCalib.type may already have changed.
  calValid = false;
  if (!data || length < 12) {
    CLogger::Print("ERR: %s: LED calibration of %lu bytes refused\n", Name(), length);
    return;
  }
  uint8_t const version = data[0] & 0x3F;
  ledCalib.type = version;
  if (!(data[0] & 0x80)) return;
  // Little-endian 16-bit fields at offsets 2 to 10, which is why at least 12 bytes are required.
  auto u16 = [&](int at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
  uint32_t const a = u16(2), b = u16(4), c = u16(6), d = u16(8), sum = u16(10);
  struct Range {
    uint32_t lo, hi;
  };
  // Limits are in 16384ths, so 4096 to 24576 means 0.25 to 1.5. One value out of range refuses the
  // whole set before a factor is stored.
  Range r[4] = {{4096, 24576}, {1024, 8192}, {2048, 16384}, {2048, 16384}};
  if (boardId == 194 || boardId == 195) {
    Range const x[4] = {{8192, 16384}, {1638, 8192}, {4915, 11469}, {4915, 11469}};
    std::memcpy(r, x, sizeof r);
  } else if (boardId == 162) {
    Range const x[4] = {{17945, 20909}, {1283, 3119}, {6809, 7853}, {5397, 8085}};
    std::memcpy(r, x, sizeof r);
  }
  uint32_t const v[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i)
    if (v[i] < r[i].lo || v[i] > r[i].hi) return;
  if (version >= 2) {
    uint32_t total = a + b + c + d;
    if (total > 0x10000) total -= 0x10000;
    uint32_t const diff = total > sum ? total - sum : sum - total;
    // From version 2 on, the stored sum must match exactly, except on boards 80-83, where a
    // difference of one passes.
    if (diff > (Board80(boardId) ? 1u : 0u)) return;
  }
  // Stored order differs from the order in the data: c and d come first, then a and b. A value of
  // 16384 becomes a factor of 1.0.
  uint32_t const order[4] = {c, d, a, b};
  for (int i = 0; i < 4; ++i) {
    calFactor[i] = static_cast<float>(order[i]) / 16384.0f;
    ledCalib.value[i] = order[i];
  }
  calValid = true;
}
