/*
 * Holds the state that strobe LED drivers have in common and answers with zeros for the functions
 * a plain driver lacks. Currents given by the caller are kept here and read back, unless a nonzero
 * total override replaces them. A lock state records whether turning on is allowed, and a watchdog
 * measures the ISP time code against its last reset. The bus controller is just stored: no code
 * here sends a transfer.
 */
#include "camera/strobe_driver.h"

#include <algorithm>

#include "camera/system_utilities.h"

uint32_t CStrobeDriver::strobe_hi_period_frames = 2;

CStrobeDriver::CStrobeDriver(char const* name, CObject* parent, void*, CSMBusController* bus, uint16_t i2cAddress)
    : CDeviceDriverPeripheral(name, parent, static_cast<unsigned long>(i2cAddress)) {
  busController = bus;
  defaultBusController = bus;
  for (uint16_t& line : powerRails.lines) line = sPowerRailInfo::kNoLine;
  // The value is static, so constructing another driver puts it back to 2 for the existing ones as
  // well.
  strobe_hi_period_frames = 2;
}

void CStrobeDriver::PowerRailUpdate(sPowerRailInfo const* rails) {
  if (rails) powerRails = *rails;
}

void CStrobeDriver::LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* a, uint32_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
}

void CStrobeDriver::LEDTorchCurrentsGet(uint16_t* a, uint16_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
}

void CStrobeDriver::GetWhitePointProjector(uint32_t, float* x, float* y, eFlashLEDType* type,
                                           sPerModuleLEDCalibData* calibration) const {
  if (x) *x = 0.0f;
  if (y) *y = 0.0f;
  if (type) *type = kFlashLEDTypeNone;
  if (calibration) *calibration = {};
}

uint32_t CStrobeDriver::LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value) {
  if (which == 0) {
    mainFlashScale = static_cast<uint32_t>(value) << 8;
    mainFlashLimit = kScaleOne;
  } else if (value >= 17) {
    // Stored as value x 256, so 32 becomes 8192; a value below 17 leaves the previous limit
    // standing.
    mainFlashLimit = static_cast<uint32_t>(value) << 8;
  }
  return value & 0xFF;
}

// Kind 0 checks a preset index against the limit's last preset. Kind 1 checks a level, where the
// main flash has a lower bound too. Other kinds are refused.
bool CStrobeDriver::CurrentLimitTaken(eCurrentLimit which, uint16_t kind, uint16_t value) const {
  if (kind == 0) return value <= CurrentPresetMost(which);
  if (kind != 1 || value > kLevelMost) return false;
  return which != kLimitMainFlash || value >= kMainFlashLevelLeast;
}

uint32_t CStrobeDriver::LEDTotalStrobeOverrideSet(uint32_t mode, uint32_t value) {
  overrideMode = mode;
  overrideValue = value;
  return 0;
}

uint32_t CStrobeDriver::IsPDECompatible(ProjectorMode*, eStrobeType* type, uint16_t* a, uint16_t* b) {
  if (type) *type = static_cast<eStrobeType>(0);
  if (a) *a = 0;
  if (b) *b = 0;
  return 0;
}

void CStrobeDriver::GetLEDPerModuleCalibData(sPerModuleLEDCalibData* calibration) {
  if (calibration) *calibration = ledCalib;
}

void CStrobeDriver::AllowOn() {
  // Moves between denied and allowed alone, so another lock state survives both this call and
  // DenyOn.
  if (lockState == kOnDenied) lockState = kOnAllowed;
}

void CStrobeDriver::DenyOn() {
  if (lockState == kOnAllowed) lockState = kOnDenied;
}

void CStrobeDriver::ResetWDTimer() { wdtTimestamp = IspTimeCodeGet(); }

void CStrobeDriver::SetWDTInterval(uint32_t milliseconds) {
  // Ticks per millisecond come first: a 24 MHz clock gives 24000 x milliseconds, in 64 bits so
  // that long intervals fit.
  wdtInterval = static_cast<uint64_t>(IspTimestampFrequency() / 1000) * milliseconds;
  ResetWDTimer();
}

bool CStrobeDriver::WDTExpired() {
  // An interval of 0 switches the watchdog off.
  if (wdtInterval == 0) return false;
  return wdtTimestamp + wdtInterval < IspTimeCodeGet();
}

void CStrobeDriver::StrobeCurrentSet(uint16_t a, uint16_t b) {
  strobeCurrent1 = a;
  strobeCurrent2 = b;
}

void CStrobeDriver::StrobeCurrentGet(uint16_t* a, uint16_t* b) const {
  if (overrideValue == 0) {
    if (a) *a = strobeCurrent1;
    if (b) *b = strobeCurrent2;
    return;
  }
  // Each read-back is a 16-bit current: a sum too large for one reads as
  // the largest current rather than wrapping to a small one.
  uint32_t const t = ((overrideValue >> 16) + (overrideValue & 0xFFFF)) * 1000;
  // An override of 0x00400040 sums to 128 and gives t = 128000, so a reads 1000 and b reads 500.
  if (a) *a = static_cast<uint16_t>(std::min<uint32_t>(t >> 7, 0xFFFF));
  if (b) *b = static_cast<uint16_t>(std::min<uint32_t>(t >> 8, 0xFFFF));
}
