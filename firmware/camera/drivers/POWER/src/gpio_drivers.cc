/*
 * Switches and reads GPIO lines on two chips and takes readings from the power chip's converter.
 * CGPIODriverTolvar reaches its chip through a CSMBusController with 16-bit register addresses,
 * while CGPIODriverISP reads and writes on-chip registers directly through soc. A converter
 * reading runs in a fixed order: select the channel, poll the status bit, fetch two bytes, then
 * scale them by the channel's table row. SpecialFn and Dump feed channel numbers into that path
 * for logging. Both classes publish their latest object in a static instance pointer.
 */
#include "camera/gpio_drivers.h"

#include "camera/bus_controllers.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"

CGPIODriverTolvar* CGPIODriverTolvar::instance = nullptr;
CGPIODriverISP* CGPIODriverISP::instance = nullptr;

namespace {

// Indexed by line number. The first 11 entries, from 0x900 up, are the lines for which GpioSet
// also sets bit 7, and the rails of kRails begin right after them, so moving or inserting an entry
// shifts both.
constexpr uint16_t kLineRegister[CGPIODriverTolvar::kLines] = {
    0x900, 0x902, 0x904, 0x906, 0x908, 0x90A, 0x910, 0x912, 0x914, 0x916, 0x91C, 0x302, 0x303,
    0x304, 0x305, 0x306, 0x307, 0x308, 0x309, 0x30A, 0x30B, 0x30C, 0x30D, 0x30E, 0x311, 0x314};

// Channels [first, last] sharing one conversion; a channel in no row is
// unsupported.
struct ConversionRow {
  uint8_t first, last;
  CGPIODriverTolvar::AdcConversion conversion;
};
// The rows do not overlap, so their order is free. They cover exactly the channels in kDump; one
// added only there would be logged as unsupported.
constexpr ConversionRow kConversions[] = {
    {0x00, 0x00, {2, 2500, 6105}},  {0x03, 0x03, {2, 0, 12210}},   {0x14, 0x14, {2, 0, 12210}},
    {0x24, 0x24, {2, 0, 12210}},    {0x38, 0x38, {2, 0, 12210}},   {0x3A, 0x3A, {2, 0, 12210}},
    {0x59, 0x5B, {2, 0, 12210}},    {0x64, 0x64, {2, 0, 12210}},   {0x99, 0x99, {2, 0, 12210}},
    {0xF0, 0xF0, {2, 0, 12210}},    {0x0A, 0x0A, {1, 0, 3663}},    {0x10, 0x10, {1, 0, 3663}},
    {0x16, 0x16, {1, 0, 3663}},     {0x18, 0x18, {1, 0, 3663}},    {0x1C, 0x1C, {1, 0, 3663}},
    {0x12, 0x12, {2, 0, 17300}},    {0x1A, 0x1A, {2, 0, 17300}},   {0x1E, 0x1E, {2, 0, 17300}},
    {0x20, 0x20, {2, 0, 17300}},    {0x22, 0x22, {2, 0, 17300}},   {0x13, 0x13, {3, 0, 1775}},
    {0x1B, 0x1B, {3, 0, 1775}},     {0x1F, 0x1F, {3, 0, 1775}},    {0x21, 0x21, {3, 0, 1775}},
    {0x23, 0x23, {3, 0, 1775}},     {0x15, 0x15, {3, 0, 2477}},    {0x25, 0x25, {3, 0, 2477}},
    {0x17, 0x17, {3, 0, 7490}},     {0x19, 0x19, {3, 0, 2093}},    {0x1D, 0x1D, {3, 0, 2093}},
    {0x39, 0x39, {3, 0, 117}},      {0x3B, 0x3B, {3, 0, 117}},     {0xB9, 0xB9, {4, 0, 25600}},
    {0xD9, 0xD9, {4, 0, 25600}},    {0x58, 0x58, {5, 3370, -894}}, {0x70, 0x75, {5, 3370, -894}},
    {0x78, 0x79, {5, 3370, -894}}};

// Signed 16 bits hold channel numbers up to 0xF0 as well as -1, which marks a rail without a
// current channel.
struct RailChannels {
  int16_t voltage, current;
};
constexpr RailChannels kRails[] = {{0x99, 0xB9}, {0x12, 0x13}, {0x14, 0x15}, {0x16, 0x17}, {0x18, 0x19},
                                   {0x1A, 0x1B}, {0x1C, 0x1D}, {0x1E, 0x1F}, {0x20, 0x21}, {0x22, 0x23},
                                   {0x24, 0x25}, {0x0A, -1},   {0xF0, -1}};
constexpr uint32_t kFirstRail = 11;

constexpr uint8_t kDump[CGPIODriverTolvar::kDumpChannels] = {
    0x00, 0x03, 0x0A, 0x10, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x38, 0x39, 0x3A, 0x3B, 0x58, 0x59,
    0x5A, 0x5B, 0x64, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x78, 0x79, 0x99, 0xB9, 0xD9, 0xF0};

constexpr int kStatusPolls = 6;

}  // namespace

// --- The power chip's lines and converter ------------------------------------------

CGPIODriverTolvar::CGPIODriverTolvar(char const* n, CObject*, CSMBusController* smb) : name(n), bus(smb) {
  CLogger::Print("%s: %lu\n", name, kLines);
  instance = this;
}

CGPIODriverTolvar::~CGPIODriverTolvar() {
  // A newer object may have taken over the pointer, so it is cleared only by the object it names.
  if (instance == this) instance = nullptr;
}

void CGPIODriverTolvar::GpioSet(unsigned long line, bool on) {
  if (!bus || line >= kLines) return;
  uint8_t const value = static_cast<uint8_t>((on ? 1 : 0) | (line < 11 ? 0x80 : 0));
  bus->Write(kAddress, kLineRegister[line], value, CIOController::kDefaultTimeout);
  bus->Trigger(false, eDeviceI2CUpdateDefault, 0);
}

// The register address goes out high byte first: 0x302 is sent as 03 02. A null bus counts as a
// failed read.
bool CGPIODriverTolvar::ReadBytes(uint16_t reg, uint8_t* out, size_t len) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  return bus && bus->Read(kAddress, sub, 2, out, len, CIOController::kDefaultTimeout) == 0;
}

uint32_t CGPIODriverTolvar::GpioRead(unsigned long line) {
  if (line >= kLines) return 0;
  uint8_t v = 0;
  // A failed read gives 0, the same as a line that is off.
  if (!ReadBytes(kLineRegister[line], &v, 1)) return 0;
  return v & 1u;
}

CGPIODriverTolvar::AdcConversion CGPIODriverTolvar::Conversion(uint32_t channel) {
  for (ConversionRow const& r : kConversions)
    if (channel >= r.first && channel <= r.last) return r.conversion;
  return {kUnsupported, 0, 0};
}

bool CGPIODriverTolvar::RailAdcChannels(uint64_t line, int& voltageChannel, int& currentChannel) {
  if (line < kFirstRail || line >= kFirstRail + sizeof kRails / sizeof kRails[0]) {
    voltageChannel = currentChannel = -1;
    return false;
  }
  voltageChannel = kRails[line - kFirstRail].voltage;
  currentChannel = kRails[line - kFirstRail].current;
  return true;
}

uint8_t const* CGPIODriverTolvar::DumpList() { return kDump; }

// Returns millivolts, degrees Celsius or microamperes, depending on the channel's conversion kind.
// A result of 0 also stands for a missing bus, an unsupported channel or a failed reading. Only
// the low 8 bits of channel count: 0x199 reads as 0x99.
float CGPIODriverTolvar::GetOutputs(uint32_t channel, bool print) {
  if (!bus) return 0;
  bus->Write(kAddress, kAdcChannel, static_cast<uint8_t>(channel & 0xFF), CIOController::kDefaultTimeout);
  bus->Trigger(false, eDeviceI2CUpdateDefault, 0);
  AdcConversion const c = Conversion(channel & 0xFF);
  if (c.kind == kUnsupported) {
    CLogger::Print("%s unsupported ADC channel %d\n", name, static_cast<int>(channel));
    return 0;
  }
  bool done = false;
  // The calling task sleeps one tick after each unsuccessful poll; a failed status read counts as
  // not done yet.
  for (int k = 0; k < kStatusPolls && !done; ++k) {
    uint8_t status = 0;
    done = ReadBytes(kAdcStatus, &status, 1) && (status & 1u);
    if (!done) KS_delay(0, 1);
  }
  if (!done) {
    CLogger::Print("%s: ADC timeout on channel %d\n", name, static_cast<int>(channel));
    return 0;
  }
  uint8_t b[2] = {};
  if (!ReadBytes(kAdcResult, b, 2)) {
    CLogger::Print("%s: ADC timeout on channel %d\n", name, static_cast<int>(channel));
    return 0;
  }
  if (b[0] & 0x80) {
    CLogger::Print("%s: Invalid read back (%x) on channel %d\n", name, b[0], static_cast<int>(channel));
    return 0;
  }
  if (b[0] & 0x40) {
    CLogger::Print("%s: Overflow read back (%x) on channel %d\n", name, b[0], static_cast<int>(channel));
    return 0;
  }
  // The first byte carries the low 4 bits, the second the upper 8: 0x05 and 0x3E give 0x3E5, or
  // 997, out of at most 4095.
  uint32_t const raw = (b[0] & 0x0Fu) | (uint32_t{b[1]} << 4);
  double value = 0;
  char const* unit = " %s: ADC read[%d, %x] = %f mV\n";
  double shown = 0;
  switch (c.kind) {
    case kMilliVolt1:
    case kMilliVolt2:
      // The gain is in tenths of a microvolt per count: 12210 with raw 1000 gives 1221 mV.
      value = raw * static_cast<double>(c.gain) / 10000.0 + c.offset;
      shown = value;
      break;
    case kCelsius:
      // The offset is in tenths of a degree, and a negative gain lowers the result as raw rises:
      // 3370, -894 and raw 3500 give 337 - 312.9 = 24.1.
      value = c.offset / 10.0 + raw * static_cast<double>(c.gain) / 10000.0;
      shown = value;
      unit = " %s: ADC read[%d, %x] = %f C\n";
      break;
    default:  // microamperes
      // Gain 1775 with raw 100 returns 17750 but is logged as 17.75 mA.
      value = raw * static_cast<double>(c.gain) / 10.0 + c.offset * 1000.0;
      shown = value / 1000.0;
      unit = " %s: ADC read[%d, %x] = %f mA\n";
      break;
  }
  if (print) CLogger::Print(unit, name, static_cast<int>(channel), raw, shown);
  return static_cast<float>(value);
}

void CGPIODriverTolvar::Dump(uint8_t const* list, size_t count) {
  for (size_t k = 0; list && k < count; ++k) GetOutputs(list[k], true);
}

// The result is 0 on every path; readings come out through the log alone.
unsigned long CGPIODriverTolvar::SpecialFn(uint64_t param, uint64_t first, uint64_t second, uint64_t) {
  if (param != kAdcDebug) return 0;
  if (second == 0) {
    if (first == kAdcDumpAll) Dump(kDump, kDumpChannels);
    else if (first <= 0xFF) GetOutputs(static_cast<uint32_t>(first), true);
    else CLogger::Print("%s unsupported ADC channel %d\n", name, static_cast<int>(first & 0x7FFFFFFF));
    return 0;
  }
  // A list of channels by its address: the debug command comes from the
  // host, which cannot name firmware memory; firmware callers use Dump.
  CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: ADC channel list by address refused\n", name);
  return 0;
}

// --- The ISP's on-chip lines -------------------------------------------------------

CGPIODriverISP::CGPIODriverISP(char const* n, CObject*) : name(n) { instance = this; }

CGPIODriverISP::~CGPIODriverISP() {
  if (instance == this) instance = nullptr;
}

uint64_t CGPIODriverISP::LineRegister(unsigned long line) {
  if (line < 4) return 0x200 + 0x20 * line;
  if (line < kLines) return 0x4000 + 4 * (line - 4);
  return 0;
}

void CGPIODriverISP::GpioSet(unsigned long line, bool on) {
  if (line >= kLines) return;
  uint64_t const reg = kBase + LineRegister(line);
  if (line < 4) {
    uint32_t const v = soc::Read32(reg);
    soc::Write32(reg, on ? v & ~1u : v | 1u);
  } else {
    soc::Write32(reg, on ? 0x41u : 0u);
  }
}

uint32_t CGPIODriverISP::GpioRead(unsigned long line) {
  if (line >= kLines) return 0;
  uint32_t const bit = soc::Read32(kBase + LineRegister(line)) & 1u;
  // Undoes the inversion of the first four lines, so 1 means on in both groups.
  return line < 4 ? bit ^ 1u : bit;
}
