/*
 * Switches a strobe on and off through one GPIO line and answers queries with fixed figures or
 * ones derived from the board number and colour temperature. The board number is read once at
 * construction, and gStrLookup later chooses by that stored value. SetStrobe raises the line,
 * while Reset, Standby and PowerOff lower it; without a GPIO driver these calls change nothing.
 */
#include "camera/strobe_display.h"

#include "camera/gpio_driver.h"
#include "yomble/rtxc/environment.h"

namespace {
uint32_t Board() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }
constexpr uint8_t kStrobeAddress = 26;
}  // namespace

CStrobeDriver* CStrobeZibret::IsAttached(CSMBusController* bus, char const* name, CObject* parent, CGPIODriver* gpio) {
  uint32_t const b = Board();
  if (b != 160 && b != 161 && b != 174 && b != 175 && b != 196) return nullptr;
  return new CStrobeZibret(name, parent, bus, gpio);
}

CStrobeZibret::CStrobeZibret(char const* name, CObject* parent, CSMBusController* smb, CGPIODriver* line)
    : CStrobeDriver(name, parent, nullptr, smb, kStrobeAddress), boardId(Board()), gpio(line) {
  ledType = static_cast<eFlashLEDType>(6);
}

void CStrobeZibret::Line(bool on) {
  if (gpio && DrivesLine()) gpio->GpioSet(kGpioLine, on);
}

int CStrobeZibret::Reset() {
  Line(false);
  return 0;
}

int CStrobeZibret::Standby(bool) {
  Line(false);
  return 0;
}

void CStrobeZibret::PowerOff() { Line(false); }

void CStrobeZibret::SetStrobe(uint32_t) { Line(true); }

void CStrobeZibret::DurationGet(uint32_t* longestMs, uint32_t* shortestMs) {
  if (longestMs) *longestMs = 220;
  if (shortestMs) *shortestMs = 10;
}

// Neither argument matters here. The LM3566 driver's gStrLookup gives a ratio in 256ths; on that
// scale 852 is about 3.33, 678 about 2.65 and 256 exactly 1.
uint32_t CStrobeZibret::gStrLookup(uint32_t, uint32_t) {
  if (boardId == 160 || boardId == 161 || boardId == 174 || boardId == 196) return 852;
  if (boardId == 175) return 678;
  return 256;
}

void CStrobeZibret::LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* total, uint32_t* led1) {
  if (total) *total = kCurrentMa;
  if (led1) *led1 = kCurrentMa;
}

void CStrobeZibret::GetWhitePointProjector(uint32_t, float* level, float* share, eFlashLEDType* type,
                                           sPerModuleLEDCalibData* calibration) const {
  // Clamping first keeps the share between 0 and 1: kMinCct or below gives 1.0, and kMaxCct or
  // above gives 0.0.
  uint16_t const k = cct < kMinCct ? kMinCct : cct > kMaxCct ? kMaxCct : cct;
  if (level) *level = 1.0f;
  if (share) *share = 1.0f - static_cast<float>(k - kMinCct) / static_cast<float>(kMaxCct - kMinCct);
  if (type) *type = ledType;
  if (calibration) *calibration = {};
}

CStrobeDriver* CStrobeDisplay::IsAttached(CSMBusController* bus, char const* name, CObject* parent, CGPIODriver* gpio) {
  return new CStrobeDisplay(name, parent, bus, gpio);
}

void CStrobeDisplay::DurationGet(uint32_t* longestMs, uint32_t* shortestMs) {
  if (longestMs) *longestMs = 0xFFFFFFFF;
  if (shortestMs) *shortestMs = 10;
}
