#include "camera/mipi_csi2.h"

#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/isr_manager.h"

namespace {

struct sRateRange {
  uint32_t from;  // bit/s
  uint8_t code;
};

constexpr uint32_t M = 1000000;
// The D-PHY's bit-rate ranges in rising order, ended by the sentinel.
constexpr sRateRange kRanges[] = {
    {80 * M, 0x00},   {90 * M, 0x10},   {100 * M, 0x20},  {110 * M, 0x30},  {120 * M, 0x01},  {130 * M, 0x11},
    {140 * M, 0x21},  {150 * M, 0x31},  {160 * M, 0x02},  {170 * M, 0x12},  {180 * M, 0x22},  {190 * M, 0x32},
    {205 * M, 0x03},  {220 * M, 0x13},  {235 * M, 0x23},  {250 * M, 0x33},  {275 * M, 0x04},  {300 * M, 0x14},
    {325 * M, 0x25},  {350 * M, 0x35},  {400 * M, 0x05},  {450 * M, 0x16},  {500 * M, 0x26},  {550 * M, 0x37},
    {600 * M, 0x07},  {650 * M, 0x18},  {700 * M, 0x28},  {750 * M, 0x39},  {800 * M, 0x09},  {850 * M, 0x19},
    {900 * M, 0x29},  {950 * M, 0x3A},  {1000 * M, 0x0A}, {1050 * M, 0x1A}, {1100 * M, 0x2A}, {1150 * M, 0x3B},
    {1200 * M, 0x0B}, {1250 * M, 0x1B}, {1300 * M, 0x2B}, {1350 * M, 0x3C}, {1400 * M, 0x0C}, {1450 * M, 0x1C},
    {1500 * M, 0x2C}, {1550 * M, 0x3D}, {1600 * M, 0x0D}, {1650 * M, 0x1D}, {1700 * M, 0x2E}, {1750 * M, 0x3E},
    {1800 * M, 0x0E}, {1850 * M, 0x1E}, {1900 * M, 0x2F}, {1950 * M, 0x3F}, {2000 * M, 0x0F}, {0xFFFFFFFFu, 0x0F},
};

CISRManagerBase::Handler AsHandler(int (*f)(void*)) { return f; }

}  // namespace

// --- the generic receiver ---------------------------------------------------------

CMipiCsi2::CMipiCsi2(char const* name, CObject* parent, void* base, int irqLine)
    : CDeviceDriver(name, parent, base), line(irqLine) {
  if (CISRManager::instance) {
    handle = CISRManager::instance->Register(line, AsHandler(&CMipiCsi2::ISR), this, false);
    CISRManager::instance->Unmask(line);
  }
}

CMipiCsi2::~CMipiCsi2() {
  if (handle && CISRManager::instance) CISRManager::instance->Unregister(handle);
}

int CMipiCsi2::ISR(void* context) {
  auto* self = static_cast<CMipiCsi2*>(context);
  uint64_t const at = self->Base() + 0x14;
  uint32_t const status = soc::Read32(at);
  self->lastStatus = status;
  soc::Write32(at, status);
  if (self->callback && (status & 0x0FFFFFFF)) {
    self->ErrorCountAdd(1);
    self->callback(self->callbackContext, static_cast<uint32_t>(at), status);
  }
  return 1;
}

void CMipiCsi2::InstallCallback(Callback cb, void* context) {
  callback = cb;
  callbackContext = context;
}
int CMipiCsi2::Reset() {
  soc::Write32(Base(), 0x10);
  return 0;
}
void CMipiCsi2::OnOff(bool on) { soc::Write32(Base(), on ? 1 : 0); }
void CMipiCsi2::ShadowRegistersUpdate() { soc::Write32(Base(), soc::Read32(Base()) | 0x10000); }
void CMipiCsi2::DataFormatSet(eFEPixelFormat format) {
  uint32_t const type = static_cast<uint32_t>(format) < 4 ? 0x2A + static_cast<uint32_t>(format) : 0x2B;
  soc::Write32(Base() + 0x08, (soc::Read32(Base() + 0x08) & ~0xFCu) | (type & 0x3F) << 2);
}
void CMipiCsi2::DataLaneCountSet(eCSO2LaneCnt lanes) {
  soc::Write32(Base() + 0x08, (soc::Read32(Base() + 0x08) & ~3u) | (static_cast<uint32_t>(lanes) & 3));
}
void CMipiCsi2::ResolSet(uint32_t a, uint32_t b) {
  (void)soc::Read32(Base() + 0x2C);
  soc::Write32(Base() + 0x2C, (b & 0xFFFF) | a << 16);
}
void CMipiCsi2::DphyControl(bool on, eCSO2LaneCnt lanes, uint8_t value, uint32_t) {
  int const n = lanes;
  uint32_t const mask = n == 1 ? 0x3 : n == 2 ? 0x7 : n == 3 ? 0xF : 0x1;
  if (on) {
    soc::Write32(Base() + 0x04, uint32_t{value} << 27 | ((uint32_t{value} >> 6) & 3) << 25 | mask);
  } else {
    (void)soc::Read32(Base() + 0x04);
    soc::Write32(Base() + 0x04, soc::Read32(Base() + 0x04) & ~mask);
  }
}
void CMipiCsi2::AnalogControl(uint16_t a, uint16_t b) { soc::Write32(Base() + 0x04, b | uint32_t{a} << 16); }
void CMipiCsi2::InterruptEnable(eCSI2IntSrc s) {
  uint32_t const bits = static_cast<uint32_t>(s);
  soc::Write32(Base() + 0x10, bits ? soc::Read32(Base() + 0x10) | bits : 0xFFFFFFFFu);
}
void CMipiCsi2::InterruptDisable(eCSI2IntSrc s) {
  uint32_t const bits = static_cast<uint32_t>(s);
  soc::Write32(Base() + 0x10, bits ? soc::Read32(Base() + 0x10) & ~bits : 0);
}
void CMipiCsi2::ClearAllInt() { soc::Write32(Base() + 0x14, 0xFFFFFFFFu); }
uint32_t CMipiCsi2::VersionGet() { return soc::Read32(Base() + 0x18); }

void CMipiCsi2::ErrorReport() {
  if (DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("", "drivers/MIPI/CMipiCsi2", __LINE__, "%s: MIPI error (interrupt source = %#x)", Name(),
                   lastStatus);
}

uint32_t CMipiCsi2::ErrorRecover() {
  soc::Write32(Base(), 0x10);
  unsigned n = 0;
  while (soc::Read32(Base()) & 0x10)
    if (++n >= 65535) return 1;
  for (n = 0; n < 65535; ++n) {
    soc::Write32(Base() + 0x04, 1);
    if (soc::Read32(Base() + 0x04) == 1) {
      soc::Write32(Base() + 0x04, 0);
      return 0;
    }
  }
  return 1;
}

void CMipiCsi2::AllRegRecover() {
  uint32_t const saved[5] = {soc::Read32(Base() + 0x04), soc::Read32(Base() + 0x08), soc::Read32(Base() + 0x10),
                             soc::Read32(Base() + 0x24), soc::Read32(Base() + 0x2C)};
  DphyControl(false, static_cast<eCSO2LaneCnt>(0), 0, 0);
  Reset();
  soc::Write32(Base() + 0x2C, saved[4]);
  soc::Write32(Base() + 0x24, saved[3]);
  soc::Write32(Base() + 0x10, saved[2]);
  soc::Write32(Base() + 0x08, saved[1]);
  soc::Write32(Base() + 0x04, saved[0]);
  ShadowRegistersUpdate();
  OnOff(true);
}

// --- this generation's receiver -------------------------------------------------------

uint8_t CMipiCsi2_Wendo::RangeCode(uint32_t bitRate) {
  constexpr size_t n = sizeof kRanges / sizeof kRanges[0];
  for (size_t i = 1; i < n; ++i)
    if (kRanges[i].from > bitRate) return kRanges[i - 1].code;
  // The sentinel's own rate has no row above it: the last range.
  return kRanges[n - 1].code;
}

CMipiCsi2_Wendo::CMipiCsi2_Wendo(char const* name, CObject* parent, void* controllerBase, void* /*secondBase*/,
                                 int irqLine)
    : CMipiCsi2(name, parent, controllerBase, irqLine), controller(reinterpret_cast<uintptr_t>(controllerBase)) {
  if (CISRManager::instance) {
    CISRManager::instance->Mask(line);
    if (handle) CISRManager::instance->Unregister(handle);
    handle = CISRManager::instance->Register(line, AsHandler(&CMipiCsi2_Wendo::ISR), this, false);
    CISRManager::instance->Unmask(line);
  }
  if (controller == kController + kControllerStep) {
    index = 1;
  } else if (controller != kController) {
    CLogger::Error("", "drivers/MIPI/CMipiCsi2_Wendo", __LINE__, "illegal baseAddr: %p\n", controllerBase);
  }
  wrapper = kWrapper + kWrapperStep * index;
}

CMipiCsi2_Wendo::~CMipiCsi2_Wendo() = default;

uint32_t CMipiCsi2_Wendo::Ctl(uint64_t offset) const { return soc::Read32(controller + offset); }
void CMipiCsi2_Wendo::SetCtl(uint64_t offset, uint32_t value) const { soc::Write32(controller + offset, value); }
uint32_t CMipiCsi2_Wendo::Wrap(uint64_t offset) const { return soc::Read32(wrapper + offset); }
void CMipiCsi2_Wendo::SetWrap(uint64_t offset, uint32_t value) const { soc::Write32(wrapper + offset, value); }

int CMipiCsi2_Wendo::ISR(void* context) {
  auto* self = static_cast<CMipiCsi2_Wendo*>(context);
  uint32_t const status = self->Wrap(0x0C);
  self->SetWrap(0x0C, status);
  if ((status & 1) || ((status & 0x400) && (self->Wrap(0x1C) & 0x60))) self->ErrorCountAdd(1);
  if (self->callback) self->callback(self->callbackContext, 0, status);
  return 1;
}

int CMipiCsi2_Wendo::Reset() {
  SetCtl(0x0C, 0);
  SetCtl(0x10, 0);
  SetWrap(0x28, Wrap(0x28) | 1u << 16);
  return 0;
}

void CMipiCsi2_Wendo::DataLaneCountSet(eCSO2LaneCnt lanes) {
  SetCtl(0x04, (Ctl(0x04) & ~3u) | (static_cast<uint32_t>(lanes) & 3));
}

void CMipiCsi2_Wendo::DataFormatSet(eFEPixelFormat format) {
  uint32_t code = 0;
  switch (static_cast<int>(format)) {
    case 1: code = 0x01; break;
    case 2: code = 0x02; break;
    case 3: code = 0x03; break;
    case 6: code = 0x08; break;
    case 11: code = 0x10; break;
    case 12: code = 0x11; break;
    default: code = 0x00; break;
  }
  SetWrap(0x28, (Wrap(0x28) & ~0xFFu) | code);
  SetWrap(0x64, (Wrap(0x64) & 0xFFC0F000u) | 0x100000u);
  SetWrap(0x68, Wrap(0x68) & 0xC0C0F000u);
  SetWrap(0x6C, Wrap(0x6C) & 0xFF000000u);
}

void CMipiCsi2_Wendo::ResolSet(uint32_t a, uint32_t b) {
  SetWrap(0x30, (Wrap(0x30) & 0xC000C000u) | (a & 0x3FFF) | (b & 0x3FFF) << 16);
}

void CMipiCsi2_Wendo::TestWrite(uint8_t page, uint8_t code, uint8_t data) const {
  auto clock = [this](bool high) { SetCtl(0x30, high ? 2 : 0); };
  SetCtl(0x34, 0x10000);
  clock(true);
  SetCtl(0x34, 0x10000);
  clock(false);
  SetCtl(0x34, page);
  clock(true);
  clock(false);
  SetCtl(0x34, 0x10000);
  clock(true);
  SetCtl(0x34, 0x10000u | code);
  clock(false);
  SetCtl(0x34, Ctl(0x34) & ~0x10000u);
  SetCtl(0x34, data);
  clock(true);
  clock(false);
  clock(true);
  clock(false);
}

void CMipiCsi2_Wendo::DphyControl(bool, eCSO2LaneCnt lanes, uint8_t, uint32_t bitRate) {
  DataLaneCountSet(lanes);
  uint8_t const code = RangeCode(bitRate);
  SetCtl(0x08, 0);
  SetCtl(0x0C, 0);
  SetCtl(0x30, 0);
  SetCtl(0x30, 1);
  SetCtl(0x30, 0);
  static uint8_t const kSteps[][2] = {{0x01, 0x20}, {0xE2, 0xE1}, {0xE3, 0x01}, {0xE4, 0x01}, {0xE0, 0x80}, {0xE1, 0x01}};
  TestWrite(0, 0x02, code);
  for (auto const& s : kSteps) TestWrite(0, s[0], s[1]);
  DataLaneCountSet(lanes);
  SetCtl(0x08, 1);
  SetCtl(0x0C, 1);
  SetCtl(0x10, 1);
  (void)Ctl(0x20);
  (void)Ctl(0x24);
}

void CMipiCsi2_Wendo::DphyPolarityControlClock(bool invert) {
  if (invert) TestWrite(3, 0x07, 0x01);
}

void CMipiCsi2_Wendo::DphyPolarityControlData(uint32_t mask) {
  if (mask & 1) TestWrite(5, 0x07, 0x01);
  if (mask & 2) TestWrite(7, 0x07, 0x01);
}

void CMipiCsi2_Wendo::InterruptEnable(eCSI2IntSrc) {
  SetWrap(0x10, 0xF401);
  SetCtl(0x28, 0x1FFFFFFF);
  SetCtl(0x2C, 0xFFFF);
  SetWrap(0x20, 0);
}

void CMipiCsi2_Wendo::InterruptDisable(eCSI2IntSrc) {
  SetWrap(0x10, 0);
  SetCtl(0x28, 0);
  SetCtl(0x2C, 0);
  SetWrap(0x20, 0);
}

void CMipiCsi2_Wendo::ClearAllInt() { SetWrap(0x0C, 0xFFFFFFFFu); }

void CMipiCsi2_Wendo::OnOff(bool on) {
  SetCtl(0x08, (Ctl(0x08) & ~1u) | (on ? 1 : 0));
  if (on) {
    SetCtl(0x0C, 0);
    SetCtl(0x0C, 1);
    SetCtl(0x10, 0);
    SetCtl(0x10, 1);
    (void)Ctl(0x14);
  }
  SetWrap(0x00, (Wrap(0x00) & ~1u) | (on ? 1 : 0));
}

uint32_t CMipiCsi2_Wendo::VersionGet() { return Ctl(0x00); }

uint32_t CMipiCsi2_Wendo::ErrorCheck() {
  uint32_t const e = Wrap(0x1C);
  SetWrap(0x1C, e);
  if (!(e & 0xF817)) return 0;
  ErrorCountAdd(1);
  return 1;
}

void CMipiCsi2_Wendo::ErrorReport() {
  uint32_t const a = Ctl(0x20), b = Ctl(0x24), e = Wrap(0x1C);
  SetWrap(0x1C, e);
  if (DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("", "drivers/MIPI/CMipiCsi2_Wendo", __LINE__, "%s: MIPI error (0x%08x, 0x%08x, x%08x)", Name(), a,
                   b, e);
}
