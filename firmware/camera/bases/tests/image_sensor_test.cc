// The image-sensor base's own answers: CRC-8 against a separate bitwise
// reference, the event ring and its dump, the calibration-memory image
// from the host's module description, the timing, HDR and frequency
// defaults, custom settings and the list search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/device_driver.h"
#include "camera/fakes/recorder.h"
#include "camera/image_sensor.h"
#include "camera/nvm_records.h"
#include "capture.h"
#include "isp/register_block.h"
#include "kernel_harness.h"
#include "soc/bus.h"

namespace {

using yomble::testing::KernelHarness;

// Log lines and object prints both into the captured text.
void Capture() {
  yomble::testing::CaptureLogger();
  CObject::infoOutputterDefault = yomble::testing::Collect;
}

// A sensor with a two-row table (row 1 at 30 fps minimum) and nothing of
// its own.
class TableSensor : public CImageSensor {
 public:
  TableSensor(sSensorModuleDeviceData const* module = nullptr, uint32_t nvmSize = 0)
      : CImageSensor("TableSensor", nullptr, nullptr, nullptr, 0x10, module, false) {
    mConfigCount = 2;
    mLineLength = 1000;
    mPixelClock = 100000000;
    if (nvmSize) NvmImageCreate(nvmSize);
  }
  uint32_t ConfigSet(unsigned long index) override {
    if (index >= mConfigCount) return 1;
    mConfigIndex = static_cast<int16_t>(index);
    mLineTimeUs = 10.0f;
    mFrameLength = kTable[index].frameLength;
    return 0;
  }
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override {
    return index < mConfigCount ? &kTable[index] : nullptr;
  }
  uint32_t FrameRateSet(uint16_t) override { return 0; }
  uint32_t AnalogGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t e) override {
    exposures.push_back(e);
    return 0;
  }
  uint32_t ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
  uint32_t StreamingStart() override { return 0; }
  uint32_t StreamingStop() override { return 0; }
  uint32_t TotalVSizeSet(uint32_t) override { return 0; }
  uint32_t InfoGet(sCImageSensorInfo*) const override { return 0; }
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t SensorAnalogGainQuery(uint16_t&) override { return 0; }
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override {
    loads.push_back({offset, length});
  }
  void Load(uint32_t n) { mNvmLoaded = n != 0; }
  void Links(uint16_t n) { mLinkFreqCount = n; }

  static constexpr sCImageSensorConfig kTable[2] = {
      {0x123, 640, 480, 0, 0, 0, 1, 512, 256, 1000, 3000, 100000000, 0, 16, 0, 0, 4, 6, 0, 1},
      {0x123, 1280, 960, 1, 1, 0, 1, 7680, 7680, 1000, 3300, 100000000, 1, 64, 0, 0, 8, 2, 0, 1},
  };
  std::vector<uint32_t> exposures;
  std::vector<std::pair<uint32_t, uint32_t>> loads;
};

// CRC-8 by polynomial division of the message (with eight zero bits
// appended) by the full generator, one bit at a time.
uint8_t ReferenceCrc8(std::vector<uint8_t> const& bytes, uint16_t generator9bits) {
  uint32_t remainder = 0;
  std::vector<int> bits;
  for (uint8_t b : bytes)
    for (int k = 7; k >= 0; --k) bits.push_back(b >> k & 1);
  for (int k = 0; k < 8; ++k) bits.push_back(0);
  for (int bit : bits) {
    remainder = remainder << 1 | static_cast<uint32_t>(bit);
    if (remainder & 0x100) remainder ^= generator9bits;
  }
  return static_cast<uint8_t>(remainder);
}

TEST(CameraImageSensorBase, Crc8MatchesAReferenceDivision) {
  auto crc = [](std::string const& s, uint8_t p) {
    return CImageSensor::ComputeCRC8(reinterpret_cast<uint8_t const*>(s.data()), s.size(), p);
  };
  EXPECT_EQ(crc("abc", 0x03), 0x5F);
  EXPECT_EQ(crc("123456789", 0x03), 0xF4);
  EXPECT_EQ(crc("", 0xEA), 0);
  EXPECT_EQ(CImageSensor::ComputeCRC8(nullptr, 4, 0xEA), 0);
  // 0xEA stands for the generator 0xD5 (x^8 + 0xD5 = 0x1D5).
  uint32_t seed = 12345;
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> bytes(static_cast<size_t>(round));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    ASSERT_EQ(CImageSensor::ComputeCRC8(bytes.data(), bytes.size(), 0xEA), ReferenceCrc8(bytes, 0x1D5));
    ASSERT_EQ(CImageSensor::ComputeCRC8(bytes.data(), bytes.size(), 0x03), ReferenceCrc8(bytes, 0x107));
  }
}

TEST(CameraImageSensorBase, EventRingAndDump) {
  KernelHarness h;
  h.Run([] {
    Capture();
    TableSensor s;
    yomble::testing::Clear();
    s.EventDump();
    EXPECT_NE(yomble::testing::Captured().find("    No events issued so far.\n"), std::string::npos);

    for (uint32_t k = 0; k < 3; ++k) s.EventLog(kEvtI2CWrite, 0x100 + k, k);
    yomble::testing::Clear();
    s.EventDump();
    std::string out = yomble::testing::Captured();
    EXPECT_NE(out.find("evtCounter 3"), std::string::npos);
    size_t const a = out.find("reg: 0x100"), b = out.find("reg: 0x101"), c = out.find("reg: 0x102");
    EXPECT_TRUE(a != std::string::npos && a < b && b < c);

    // 300 events: 256 lines, oldest first, from the 45th (index 44).
    for (uint32_t k = 3; k < 300; ++k) s.EventLog(k % 2 ? kEvtMiscSignal : kEvtRVSync, k, k);
    EXPECT_EQ(s.EventCountGet(), 300u);
    EXPECT_EQ(s.EventAt(44).type, static_cast<uint32_t>(kEvtRVSync));
    EXPECT_EQ(s.EventAt(44).time.frameCount, 44u);
    yomble::testing::Clear();
    s.EventDump();
    out = yomble::testing::Captured();
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 257u);
    // The first entry shown is event 44 (a start of frame, green), the
    // last event 299; Misc_Signal prints as a register and value.
    size_t const first = out.find("TableSensor -\033[32m44:");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(out.find("fc= 298"), std::string::npos);
    EXPECT_NE(out.find("[Misc_Signal] \t-> reg: 0x12b"), std::string::npos);
  });
}

// One event of each kind, at ring indices 10 to 16: the time kinds print
// their time stamp and frame count (a start of frame in green), the bus
// kinds and Misc_Signal their register and value, each under its name.
TEST(CameraImageSensorBase, EachEventKindPrintsItsNameAndLine) {
  KernelHarness h;
  h.Run([] {
    Capture();
    TableSensor s;
    for (uint32_t k = 0; k < 10; ++k) s.EventLog(kEvtFVSync, 0, k);
    s.EventLog(kEvtRVSync, 0, 7);
    s.EventLog(kEvtFVSync, 0, 8);
    s.EventLog(kEvtDmaDone, 0, 9);
    s.EventLog(kEvtSourceGo, 0, 10);
    s.EventLog(kEvtMiscSignal, 0x30, 5);
    s.EventLog(kEvtI2CWrite, 0x100, 0x1F);
    s.EventLog(kEvtI2CMisc, 0x202, 3);
    yomble::testing::Clear();
    s.EventDump();
    std::string const out = yomble::testing::Captured();
    char const* const lines[] = {
        "  Sensor Name = \033[35mTableSensor\033[0m, evtCounter 17\n",
        "TableSensor -\033[32m10:     [RVSync] \t->         ts: [0.000000] fc= 7\033[0m\n",
        "TableSensor -11:     [FVSync] \t->         ts: [0.000000] fc= 8\n",
        "TableSensor -12:     [DmaDone] \t->         ts: [0.000000] fc= 9\n",
        "TableSensor -13:     [SourceGo] \t->         ts: [0.000000] fc= 10\n",
        "TableSensor -14: [Misc_Signal] \t-> reg: 0x30, value: 5, 0x05\n",
        "TableSensor -15: [I2C_Write] \t-> reg: 0x100, value: 31, 0x1f\n",
        "TableSensor -16: [I2C_Misc] \t-> reg: 0x202, value: 3, 0x03\n",
    };
    size_t at = 0;
    for (char const* line : lines) {
      size_t const found = out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\nin\n" << out;
      if (found != std::string::npos) at = found;
    }
  });
}

TEST(CameraImageSensorBase, CalibrationImageFromTheHostsModuleDescription) {
  KernelHarness h;
  h.Run([] {
    // A 1000-byte host image into a 4096-byte memory: the rest stays zero,
    // the sensor's memory is never read for it.
    std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + 1000);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->imageLength = 1000;
    for (uint32_t k = 0; k < 1000; ++k) raw[sSensorModuleDeviceData::kHeader + k] = static_cast<uint8_t>(k + 1);
    TableSensor s(module, 4096);
    EXPECT_TRUE(s.IsExternalNVMDataLoaded(0, 0));
    std::vector<uint8_t> out(4096, 0xEE);
    EXPECT_EQ(s.NVMDataGet(0, out.data(), 4096, false), 4096u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[999], static_cast<uint8_t>(1000));
    EXPECT_EQ(out[1000], 0);
    EXPECT_EQ(out[4095], 0);

    // Offsets at or past the end give 0 and copy nothing; a long length
    // copies what remains.
    out.assign(16, 0xEE);
    EXPECT_EQ(s.NVMDataGet(4096, out.data(), 16, true), 0u);
    EXPECT_EQ(s.NVMDataGet(0xFFFFFFFF, out.data(), 16, true), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(s.NVMDataGet(4090, out.data(), 0xFFFFFFFF, true), 6u);
    EXPECT_EQ(s.NVMDataGet(4090, nullptr, 100, true), 6u);
    // The load is asked unless the image is loaded and no read is wanted.
    s.loads.clear();
    s.Load(1);
    s.NVMDataGet(10, nullptr, 5, false);
    EXPECT_TRUE(s.loads.empty());
    s.NVMDataGet(10, nullptr, 5, true);
    EXPECT_EQ(s.loads, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 5}}));

    // A description that says more than the memory holds copies only the
    // memory's size; without a description nothing is read in.
    module->imageLength = 0xFFFFFFF0;
    std::vector<uint8_t> big(sSensorModuleDeviceData::kHeader + 64, 7);
    auto* longModule = reinterpret_cast<sSensorModuleDeviceData*>(big.data());
    longModule->imageLength = 0xFFFFFFF0;
    TableSensor t(longModule, 64);
    EXPECT_EQ(t.NVMDataGet(63, out.data(), 1, false), 1u);
    EXPECT_EQ(out[0], 7);
    TableSensor none(nullptr, 0);
    EXPECT_EQ(none.NVMDataGet(0, out.data(), 1, false), 0u);
    EXPECT_FALSE(none.IsExternalNVMDataLoaded(0, 0));
  });
}

TEST(CameraImageSensorBase, TimingHdrAndFrequencyDefaults) {
  KernelHarness h;
  h.Run([] {
    Capture();
    TableSensor s;
    // Constructor defaults.
    EXPECT_EQ(s.ConfigIndexGet(), -1);
    EXPECT_EQ(s.SensorChannelGet(), 0xFFFFFFFFu);
    EXPECT_FALSE(s.IsStreaming());
    for (uint16_t line : s.PowerRailsGet().lines) EXPECT_EQ(line, 0xFFFF);
    EXPECT_EQ(s.SensorTemperatureReadGet(), -1);
    EXPECT_EQ(s.ExposureUpdateDelayGet(), 1u);
    EXPECT_EQ(s.GainUpdateDelayGet(), 0u);
    EXPECT_EQ(s.IDGet(), 0xFFFFFFFFu);

    // Shutter with a line of 1000 clocks: 999 -> 1000, 2500 -> 2000.
    EXPECT_EQ(s.SensorShutterValueQuery(999), 1000u);
    EXPECT_EQ(s.SensorShutterValueQuery(2500), 2000u);
    EXPECT_EQ(s.MaxIntegrationTimeGet(1), 33333u);
    EXPECT_EQ(s.MaxIntegrationTimeGet(0), 1000000u);
    EXPECT_EQ(s.MaxIntegrationTimeGet(2), 0u);
    EXPECT_EQ(s.MinEITGet(0), 1000u);

    // No configuration yet: the timing answers are 0, offsets of none.
    EXPECT_EQ(s.ReadOutTimeGet(), 0.0f);
    uint16_t x = 1, y = 1;
    s.ReadOutOffsetGet(&x, &y, 0xFFFFFFFF);
    EXPECT_EQ(x, 0);
    s.ReadOutOffsetGet(&x, &y, 1);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 2);
    ASSERT_EQ(s.ConfigSet(0), 0u);
    EXPECT_FLOAT_EQ(s.ReadOutTimeGet(), 4800.0f);
    EXPECT_FLOAT_EQ(s.MinFrameTimeGet(), 30000.0f);
    s.ReadOutOffsetGet(&x, &y, 0xFFFFFFFF);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 6);
    sBTRect r;
    s.ImageDataRegionGet(1, &r);
    EXPECT_EQ(r.width, 1280u);
    s.ImageDataRegionGet(5, &r);
    EXPECT_EQ(r.width, 0u);

    // Not an HDR configuration: the ratio stays, 256 is answered.
    EXPECT_EQ(s.UpdateHdrRatio(1024), 0u);
    EXPECT_EQ(s.HdrRatioGet(), 256);
    sSensorHDRInfo hdr;
    EXPECT_EQ(s.HDRConfigGet(1, 0, &hdr), 0u);
    EXPECT_EQ(hdr.ratio, 256);
    EXPECT_EQ(hdr.pedestal, 64);
    EXPECT_EQ(hdr.maxPixel0, s.PixelMaxValueGet(1));
    EXPECT_EQ(s.HDRConfigGet(1, 0, nullptr), 1u);

    // Link and pixel frequencies: an index at the count is refused.
    EXPECT_EQ(s.MipiFreqConfigSet(1), 1u);
    EXPECT_EQ(s.MipiFreqConfigSet(0), 0u);
    s.Links(3);
    EXPECT_EQ(s.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(s.MipiFreqConfigSet(3), 1u);
    EXPECT_EQ(s.PixFreqConfigSet(0), 1u);
    EXPECT_EQ(s.CurrAgileFreqArraySet(1, nullptr, 0), 1u);
    EXPECT_EQ(s.CurrAgileFreqArraySet(0, nullptr, 0), 0u);

    // Exposure in microseconds: clock x us / 1e6.
    EXPECT_EQ(s.ExposureTimeUpdate(10), 0u);
    EXPECT_EQ(s.exposures.back(), 1000u);
    EXPECT_EQ(s.AESettingsUpdate(256, 1234, 256), 0u);
    EXPECT_EQ(s.exposures.back(), 1234u);

    // The refusals of the base, each with its line at level 10.
    s.DbgLevelSet(10);
    yomble::testing::Clear();
    uint32_t out = 0;
    EXPECT_EQ(s.IsContextSwitchRequired(1, 4, &out), 0xFFFFu);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(s.CreateNewConfig(0, 0, 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(s.LpdpLinkTraining(), 1u);
    EXPECT_EQ(s.FastLinkTraining(), 1u);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("TableSensor: context switch not implemented|"), std::string::npos);
    EXPECT_NE(log.find("TableSensor: Custom sensor configuration not supported!"), std::string::npos);
    EXPECT_NE(log.find("Fast Link Training not supported."), std::string::npos);
    sCImageSensorStaticDefecTableInfo info{1, 2, 3};
    uint32_t count = 9;
    EXPECT_EQ(s.StaticDefectTableGet(0, &info, &count, nullptr), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(info.entries, 0u);
  });
}

TEST(CameraImageSensorBase, CustomSettingsAndListSearch) {
  KernelHarness h;
  h.Run([] {
    Capture();
    TableSensor s;
    std::vector<uint16_t> regs(70);
    std::vector<uint8_t> values(70);
    for (int k = 0; k < 70; ++k) {
      regs[static_cast<size_t>(k)] = static_cast<uint16_t>(0x3000 + k);
      values[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
    }
    s.CustomSettingsSet(70, regs.data(), values.data());
    EXPECT_EQ(s.CustomSettingsCount(), 64);
    yomble::testing::Clear();
    s.CustomSettingsProgram();
    std::string const out = yomble::testing::Captured();
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("sensor setting overwritten!", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 64u);
    EXPECT_NE(out.find("TableSensor: sensor setting overwritten! address=0x303f, value=0x3f.\n"), std::string::npos);
    s.CustomSettingsSet(3, nullptr, values.data());
    EXPECT_EQ(s.CustomSettingsCount(), 0);

    uint16_t const pairs[] = {0x0100, 0x11, 0x0200, 0x22, 0x0100, 0x33};
    sRegSearchEntry const entries[] = {{0x0200, 0, 0xA0}, {0x0300, 1, 0xB0}, {0x0100, 2, 0xC0}};
    uint8_t found[3] = {1, 2, 3};
    s.RegisterListSearch(entries, 3, pairs, 3, found, false);
    EXPECT_EQ(found[0], 0x22);
    EXPECT_EQ(found[1], 2);  // not in the list: left as it was
    EXPECT_EQ(found[2], 0x11);  // the first occurrence
    s.RegisterListSearch(entries, 3, nullptr, 0, found, true);
    EXPECT_EQ(found[0], 0xA0);
    EXPECT_EQ(found[1], 0xB0);
    EXPECT_EQ(found[2], 0xC0);
  });
}

// The device-driver bases: identity, register tables, banks, the error
// counter, the bus swap.
class Peripheral : public CDeviceDriverPeripheral {
 public:
  using CDeviceDriverPeripheral::CDeviceDriverPeripheral;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void SetBus(CSMBusController* b) { busController = defaultBusController = b; }
};
class Banked : public CDeviceDriver {
 public:
  using CDeviceDriver::CDeviceDriver;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
};

TEST(CameraDeviceDriver, IdentityBanksCounterAndBus) {
  KernelHarness h;
  h.Run([] {
    Capture();
    Peripheral byId("dev", nullptr, 0x1234ul);
    EXPECT_EQ(byId.RegisterBaseGet(), nullptr);
    EXPECT_EQ(byId.IsBusDevice(), 1u);
    EXPECT_EQ(byId.IDGet(), 0xFFFFFFFFu);
    EXPECT_EQ(byId.SecondIDGet(), 0xFFFFFFFFu);
    yomble::testing::Clear();
    byId.Info();
    std::string out = yomble::testing::Captured();
    EXPECT_NE(out.find("  ID: 0x001234\n"), std::string::npos);
    EXPECT_EQ(out.find("Base addr"), std::string::npos);

    byId.ErrorCountReset();
    byId.ErrorCountAdd(3);
    byId.ErrorCountAdd(2);
    EXPECT_EQ(byId.ErrorCountGet(), 5u);

    auto* a = reinterpret_cast<CSMBusController*>(0x1000);
    auto* b = reinterpret_cast<CSMBusController*>(0x2000);
    byId.SetBus(a);
    byId.BusControllerSet(b);
    EXPECT_EQ(byId.BusControllerGet(), b);
    byId.BusControllerRestore();
    EXPECT_EQ(byId.BusControllerGet(), a);

    alignas(8) static uint8_t banks[32];
    uint8_t* const bank0 = banks;
    uint8_t* const bank1 = banks + 16;
    Banked two("two", nullptr, bank0, bank1);
    EXPECT_EQ(two.BankInUseIsUpper(), 0u);
    two.RegisterBankSelect(kRegisterBank1);
    EXPECT_EQ(two.RegisterBaseGet(), bank1);
    EXPECT_EQ(two.BankInUseIsUpper(), 1u);
    two.RegisterBankSelect(static_cast<eRegisterBankSelection>(2));
    EXPECT_EQ(two.RegisterBaseGet(), bank1);
    two.RegisterBankSelect(kRegisterBank0);
    EXPECT_EQ(two.RegisterBaseGet(), bank0);
    EXPECT_EQ(two.BankInUseIsUpper(), 0u);
    Banked same("same", nullptr, bank0, bank0);
    EXPECT_EQ(same.BankInUseIsUpper(), 1u);
    // Two equal banks: either one counts as the upper.
    same.RegisterBankSelect(kRegisterBank1);
    EXPECT_EQ(same.BankInUseIsUpper(), 1u);
    same.RegisterBankSelect(kRegisterBank0);
    EXPECT_EQ(same.BankInUseIsUpper(), 1u);
    Banked one("one", nullptr, static_cast<void*>(bank0));
    yomble::testing::Clear();
    one.Info();
    out = yomble::testing::Captured();
    EXPECT_NE(out.find("(bank0 (nil), bank1 (nil))"), std::string::npos);
    EXPECT_EQ(out.find("ID:"), std::string::npos);
  });
}

// A register table is written pair by pair at its base plus each offset:
// 8 bytes write one register, 12 bytes one (the odd word is not written),
// fewer than 8 none; the member form writes at the bank in use.
TEST(CameraDeviceDriver, RegisterTablesWriteWholePairsOnly) {
  soc::Bus bus;
  soc::Bus::Install(&bus);
  constexpr uint64_t kBase = 0x40000000;
  isp::RegisterBlock regs("regs", kBase, 0x100);
  ASSERT_TRUE(bus.Attach(kBase, regs));
  auto* const base = reinterpret_cast<void*>(uintptr_t{kBase});
  uint32_t const table[] = {0x10, 0x11111111, 0x20, 0x22222222, 0x30, 0x33333333};
  struct Case {
    unsigned long bytes;
    std::vector<uint32_t> written;  // the words at 0x10, 0x20, 0x30
  } const cases[] = {
      {0, {0, 0, 0}},
      {4, {0, 0, 0}},
      {7, {0, 0, 0}},
      {8, {0x11111111, 0, 0}},
      {12, {0x11111111, 0, 0}},
      {15, {0x11111111, 0, 0}},
      {16, {0x11111111, 0x22222222, 0}},
      {24, {0x11111111, 0x22222222, 0x33333333}},
  };
  for (auto const& c : cases) {
    for (uint64_t o : {0x10, 0x20, 0x30}) regs.Poke<uint32_t>(o, 0);
    CDeviceDriver::RegisterSettingsLoad(base, table, c.bytes);
    EXPECT_EQ((std::vector<uint32_t>{regs.Peek<uint32_t>(0x10), regs.Peek<uint32_t>(0x20), regs.Peek<uint32_t>(0x30)}),
              c.written)
        << c.bytes << " bytes";
  }
  // The member form: the bank in use (bank 1 at + 0x80).
  Banked two("two", nullptr, base, reinterpret_cast<void*>(uintptr_t{kBase + 0x80}));
  two.RegisterBankSelect(kRegisterBank1);
  two.RegisterSettingsLoad(table, 8);
  EXPECT_EQ(regs.Peek<uint32_t>(0x90), 0x11111111u);
  EXPECT_EQ(regs.Peek<uint32_t>(0x10), 0x11111111u);  // left from the last case
  bus.Detach(regs);
  soc::Bus::Install(nullptr);
}

}  // namespace

namespace {

// The serial number by hand: 6 + 5 + 6 base-34 digits of the three
// big-endian words, then the check over the 16 characters.
std::pair<std::string, bool> ReferenceSerial(uint8_t const b[11]) {
  static char const kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  // The leading digit takes what is left and is "?" when that is 34 or more.
  auto digits = [](uint64_t v, int n) {
    std::string s(static_cast<size_t>(n), '0');
    for (int k = n - 1; k > 0; --k, v /= 34) s[static_cast<size_t>(k)] = kDigits[v % 34];
    s[0] = v < 34 ? kDigits[v] : '?';
    return s;
  };
  uint64_t const a = uint64_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
  uint64_t const m = uint64_t{b[4]} << 16 | b[5] << 8 | b[6];
  uint64_t const c = uint64_t{b[7]} << 24 | b[8] << 16 | b[9] << 8 | b[10];
  std::string s = digits(a, 6) + digits(m, 5) + digits(c, 6);
  if (s.find('?') != std::string::npos) return {s, false};
  unsigned sum = 0;
  for (int k = 15, w = 3; k >= 0; --k, w = 4 - w) sum += static_cast<unsigned>(w) * static_cast<unsigned>(std::string(kDigits).find(s[static_cast<size_t>(k)]));
  return {s, s[16] == (sum % 34 == 0 ? '0' : kDigits[34 - sum % 34])};
}

TEST(CameraImageSensorBase, SerialNumberAgainstAReference) {
  uint8_t const zeros[11] = {};
  char out[18] = {};
  EXPECT_EQ(CImageSensor::SerialNumberString(out, sizeof out, zeros), 0u);
  EXPECT_STREQ(out, "00000000000000000");
  // Any bytes: the string and the check's verdict match the reference (the
  // last character decides the check; a "?" fails it).
  uint32_t seed = 99;
  int passes = 0;
  for (int round = 0; round < 400; ++round) {
    uint8_t raw[11];
    for (uint8_t& b : raw) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    if (round % 2) raw[0] &= 0x3F, raw[7] &= 0x3F;  // below 34^6: no "?"
    char s[18];
    uint32_t const status = CImageSensor::SerialNumberString(s, sizeof s, raw);
    auto const [want, holds] = ReferenceSerial(raw);
    ASSERT_EQ(std::string(s), want);
    ASSERT_EQ(status, holds ? 0u : 1u);
    passes += holds;
  }
  EXPECT_GT(passes, 0);  // about one in 34
  // Buffers under 18 bytes are refused and left as they were.
  for (uint32_t size : {0u, 1u, 17u}) {
    char small[18];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(CImageSensor::SerialNumberString(small, size, zeros), 1u);
    EXPECT_EQ(small[0], 'x');
  }
  EXPECT_EQ(CImageSensor::SerialNumberString(nullptr, 18, zeros), 1u);
  EXPECT_EQ(CImageSensor::SerialNumberString(out, 18, nullptr), 1u);
}

// The defect list by hand: keys sorted and made unique, the marker before
// the first of row 2048 or more, each cut to 24 bits.
std::vector<uint32_t> ReferenceDefects(std::vector<sSensorDefect> const& in) {
  std::vector<uint32_t> keys;
  for (sSensorDefect const& d : in) {
    uint32_t const key = static_cast<uint32_t>(d.row & 0x1FFF) << 13 | (d.col & 0x1FFF);
    if ((key & 0xFFFFFF) != 0xFFFFFF) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<uint32_t> out;
  bool marked = false;
  for (uint32_t k : keys) {
    if (!marked && (k >> 13) >= 2048) {
      out.push_back(0xFFFFFF);
      marked = true;
    }
    out.push_back(k & 0xFFFFFF);
  }
  return out;
}

TEST(CameraImageSensorBase, DefectPackerAgainstAReference) {
  KernelHarness h;
  h.Run([] {
    Capture();
    std::vector<sSensorDefect> const hand = {{10, 20}, {5, 3000}, {11, 21}, {10, 20}, {7, 2047}, {1, 2048}};
    uint32_t out[16] = {};
    uint32_t const n = CImageSensor::PackDefects(hand.data(), static_cast<uint32_t>(hand.size()), out, 16);
    std::vector<uint32_t> const got(out, out + n);
    EXPECT_EQ(got, ReferenceDefects(hand));
    // (20 << 13 | 10), (21 << 13 | 11), (2047 << 13 | 7), marker, row 2048
    // and 3000 cut to 24 bits.
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(out[0], 20u << 13 | 10);
    EXPECT_EQ(out[2], 2047u << 13 | 7);
    EXPECT_EQ(out[3], 0xFFFFFFu);
    EXPECT_EQ(out[4], (2048u << 13 | 1) & 0xFFFFFF);
    // A pixel that would read as the marker (column 8191, row bits all
    // set) is left out.
    std::vector<sSensorDefect> const fake = {{8191, 2047}, {8191, 4095}, {3, 4}};
    EXPECT_EQ(CImageSensor::PackDefects(fake.data(), 3, out, 16), 1u);
    // No pixel beyond row 2047: no marker.
    std::vector<sSensorDefect> const low = {{3, 4}, {1, 4}};
    EXPECT_EQ(CImageSensor::PackDefects(low.data(), 2, out, 16), 2u);
    EXPECT_EQ(out[0], 4u << 13 | 1);

    uint32_t seed = 7;
    for (int round = 0; round < 30; ++round) {
      std::vector<sSensorDefect> in(static_cast<size_t>(round * 7));
      for (sSensorDefect& d : in) {
        seed = seed * 1103515245 + 12345;
        d = {static_cast<uint16_t>(seed >> 8 & 0x1FFF), static_cast<uint16_t>(seed >> 19 & 0xFFF)};
      }
      std::vector<uint32_t> buffer(in.size() + 1);
      uint32_t const m = CImageSensor::PackDefects(in.data(), static_cast<uint32_t>(in.size()), buffer.data(),
                                                   static_cast<uint32_t>(buffer.size()));
      ASSERT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + m), ReferenceDefects(in));
    }

    // A full list keeps what fits (one place for the marker) and says so
    // once.
    std::vector<sSensorDefect> many;
    for (uint16_t k = 0; k < 40; ++k) many.push_back({k, static_cast<uint16_t>(k * 100)});
    yomble::testing::Clear();
    uint32_t small[10];
    uint32_t const m = CImageSensor::PackDefects(many.data(), 40, small, 10);
    EXPECT_EQ(m, 9u);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("WRN:"), std::string::npos);
    EXPECT_EQ(log.find("WRN:"), log.rfind("WRN:"));
    EXPECT_EQ(CImageSensor::PackDefects(many.data(), 40, small, 0), 0u);
    EXPECT_EQ(CImageSensor::PackDefects(nullptr, 40, small, 10), 0u);
  });
}

}  // namespace

#include "camera/tof_sensor.h"
#include "tof_sensor_stand_in.h"

namespace {

// The depth operations of the time-of-flight base answer 1 or nothing.
using DepthSensor = camera::testing::TofSensorStandIn;

TEST(CameraImageSensorBase, TimeOfFlightBaseDefaults) {
  KernelHarness h;
  h.Run([] {
    DepthSensor d;
    EXPECT_EQ(d.TriggerManualSync(), 1u);
    EXPECT_EQ(d.TriggerManualSync(5), 1u);
    EXPECT_EQ(d.TofTbcConfigSet(3, 0), 1u);
    EXPECT_EQ(d.TofI2CCutoffDetectionVerify(), 1u);
    EXPECT_EQ(d.TofCalDataGet(nullptr), 1u);
    EXPECT_EQ(d.TofSetExternalNVM(nullptr, 0), 1u);
    EXPECT_EQ(d.TofPllVtMpyGet(), 0);
    EXPECT_EQ(d.TofGlobalConfigSet(static_cast<sCIspTofGlobalConfig const*>(nullptr), nullptr, 0), 1u);
    EXPECT_EQ(d.TofGlobalConfigSet(static_cast<sCIspTofGlobalConfigES1 const*>(nullptr), nullptr, 0), 1u);
    EXPECT_EQ(d.TofBankConfigSet(nullptr, nullptr, static_cast<sCIspTofBankConfig const*>(nullptr)), 1u);
    EXPECT_EQ(d.TofBankConfigSet(nullptr, nullptr, static_cast<sCIspTofBankConfigES1 const*>(nullptr)), 1u);
    EXPECT_EQ(d.TofBankXyShiftSet(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr), 1u);
    EXPECT_EQ(d.TofTbcSeqSet(nullptr), 1u);
    EXPECT_EQ(d.TofEnableI2CCutoffDetection(), 1u);
    EXPECT_EQ(d.TofStreamingGet(), 0);
    float out = 2.5f;
    EXPECT_EQ(d.MiscOutputParamGet(static_cast<eTofOutputParam>(0), &out, 0), 0u);
    EXPECT_EQ(out, 2.5f) << "the base's output parameter query writes nothing";
    d.TofPauseStreaming(true);
    d.TofPllVtMpySet(7, true);
    EXPECT_EQ(d.TofPllVtMpyGet(), 0) << "the base keeps no multiplier";
    d.TofSetFakeFSyncBlanking(10);
    EXPECT_EQ(d.TofSensorGet(), &d);
    EXPECT_EQ(d.IDGet(), 0xFFFFFFFFu);
  });
}

}  // namespace

namespace {

// Probes that answer from a script, counting their calls.
int gCalls[3];
bool gAnswers[3];
TableSensor* gMade = nullptr;
template <int N>
CImageSensor* Probe(CSMBusController*, char const*, CObject*, sSensorModuleDeviceData const*, uint8_t, unsigned long) {
  ++gCalls[N];
  return gAnswers[N] ? gMade : nullptr;
}

TEST(CameraImageSensorBase, FactorySearchResumesAtTheLastRowAndWrapsOnce) {
  KernelHarness h;
  h.Run([] {
    TableSensor made;
    gMade = &made;
    sSensorArrayEntry const array[] = {{&Probe<0>, nullptr}, {&Probe<1>, nullptr}, {&Probe<2>, nullptr}, {nullptr, nullptr}};
    struct Case {
      unsigned long start;
      bool answers[3];
      bool found;
      unsigned long row;
      int calls[3];
    } const cases[] = {
        {0, {true, true, false}, true, 0, {1, 0, 0}},    // the first answers: the second is never asked
        {1, {true, true, false}, true, 1, {0, 1, 0}},    // from the last hit
        {2, {true, false, false}, true, 0, {1, 0, 1}},   // wraps at the end
        {1, {false, false, false}, false, 9, {1, 1, 1}}, // each row once, none answers
        {7, {false, false, true}, true, 2, {1, 1, 1}},   // a start past the end is row 0
    };
    for (Case const& c : cases) {
      std::copy(c.answers, c.answers + 3, gAnswers);
      std::fill(gCalls, gCalls + 3, 0);
      unsigned long row = 9;
      CImageSensor* got = SensorArraySearch(array, c.start, nullptr, "ICSensor", nullptr, nullptr, 0, 0, &row);
      EXPECT_EQ(got != nullptr, c.found) << c.start;
      EXPECT_EQ(row, c.row) << c.start;
      EXPECT_EQ(std::vector<int>(gCalls, gCalls + 3), std::vector<int>(c.calls, c.calls + 3)) << c.start;
    }
    sSensorArrayEntry const empty[] = {{nullptr, nullptr}};
    EXPECT_EQ(SensorArraySearch(empty, 0, nullptr, "x", nullptr, nullptr, 0, 0, nullptr), nullptr);
    EXPECT_EQ(SensorArraySearch(nullptr, 0, nullptr, "x", nullptr, nullptr, 0, 0, nullptr), nullptr);
  });
}

TEST(CameraImageSensorBase, ModuleDescriptionBytesAgainstTheMapping) {
  std::vector<uint8_t> raw(64);
  auto* m = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
  struct Case {
    uint32_t imageLength;
    uint64_t mapped;
    int64_t bytes;
  } const cases[] = {
      {0, 0, -1}, {10, 35, -1},           // shorter than the header: refused
      {10, 36, 0}, {10, 40, 4},           // the mapping holds less than it says
      {10, 100, 10}, {0xFFFFFFFF, 64, 28}, // its own length, or what is mapped
  };
  for (Case const& c : cases) {
    m->imageLength = c.imageLength;
    EXPECT_EQ(CImageSensor::ModuleImageBytes(m, c.mapped), c.bytes) << c.imageLength << " " << c.mapped;
  }
  EXPECT_EQ(CImageSensor::ModuleImageBytes(nullptr, 100), -1);
  // The module filter of the probes.
  m->sensorId = 0;
  EXPECT_FALSE(CImageSensor::ModuleNamesOtherChip(m, 0x343));
  m->sensorId = 0x343;
  EXPECT_FALSE(CImageSensor::ModuleNamesOtherChip(m, 0x343));
  EXPECT_TRUE(CImageSensor::ModuleNamesOtherChip(m, 0x303));
  EXPECT_FALSE(CImageSensor::ModuleNamesOtherChip(nullptr, 0x303));
}

}  // namespace

namespace {

TEST(CameraImageSensorBase, DefaultsOfTheOptionalOperations) {
  KernelHarness h;
  h.Run([] {
    TableSensor s;
    float x[15], y[11];
    s.PerModuleComputeUniformLSCGridPos(15, 11, 0.0f, 1.0f, 0.5f, 1.5f, x, y);
    EXPECT_FLOAT_EQ(x[0], 0.0f);
    EXPECT_FLOAT_EQ(x[7], 0.5f);
    EXPECT_FLOAT_EQ(x[14], 1.0f);
    EXPECT_FLOAT_EQ(y[10], 1.5f);
    x[0] = 9;
    s.PerModuleComputeUniformLSCGridPos(15, 11, 0.0f, 1.0f, 0.0f, 1.0f, x, nullptr);
    EXPECT_FLOAT_EQ(x[0], 9.0f);
    s.PerModuleComputeUniformLSCGridPos(1, 1, 0.25f, 1.0f, 0.75f, 1.0f, x, y);
    EXPECT_FLOAT_EQ(x[0], 0.25f);
    EXPECT_FLOAT_EQ(y[0], 0.75f);

    uint8_t columns = 1, rows = 1, valid = 1;
    uint16_t size = 1;
    s.PerModuleLSCInfoGet(&columns, &rows, &size);
    s.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(columns + rows + size + valid, 0);

    EXPECT_EQ(s.ConfigBinningModeGet(0), 0u);
    EXPECT_EQ(s.ConfigBinningModeGet(1), 1u);
    EXPECT_EQ(s.ConfigBinningModeGet(2), 0u);
    int a[5] = {1, 1, 1, 1, 1}, b[5] = {2, 2, 2, 2, 2};
    EXPECT_EQ(s.ReadBlackLevel(a, b, false, false, false), 0u);
    EXPECT_EQ(a[4] + b[4], 0);
    sCIspCmdChSensorFPDCGet fpdc;
    std::memset(&fpdc, 0xAB, sizeof fpdc);
    EXPECT_EQ(s.FPDCGet(nullptr), 1u);
    EXPECT_EQ(s.FPDCGet(&fpdc), 0u);
    EXPECT_EQ(fpdc.bytes[75], 0);
    bool focus = true, ois = true, flash = true;
    uint32_t type = 9;
    s.GetBasicModuleInfo(&focus, &ois, &type, &flash);
    EXPECT_FALSE(focus || ois || flash);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(s.GetMinVSizeForBracketing(), 0u);
    ASSERT_EQ(s.ConfigSet(1), 0u);
    EXPECT_EQ(s.GetMinVSizeForBracketing(), 3300u);
    EXPECT_EQ(s.StreamInfoGet(0)[0].enabled, 1);
    EXPECT_EQ(s.GetLPDPChannelAssignment(0), 0xFFFFFFFFu);
    EXPECT_EQ(s.SifrBinningFactorGet(0), 1u);
    EXPECT_EQ(s.SIFRRatioGet(), 256);
    EXPECT_EQ(s.Boot(), 1u);
    EXPECT_EQ(s.SecureBootSeqSet(nullptr, 0), 1u);
    EXPECT_EQ(s.ContextSwitchConfigGet(0), 0xFFFFu);
    // A context's record is the configuration's own; none past the table.
    EXPECT_EQ(s.ContextSensorConfigGet(1, 4), &TableSensor::kTable[1]);
    EXPECT_EQ(s.ContextSensorConfigGet(2, 0), nullptr);
    // What a sensor without thumbnails, calibration records or embedded
    // lines is asked is refused: nothing serves it.
    uint64_t const nonce = 0x1122334455667788ull;
    CImageSensor& base = s;
    EXPECT_EQ(base.ThumbnailSet(2, 2), 1u);
    EXPECT_EQ(base.ThumbnailEnable(1, true), 1u);
    EXPECT_EQ(base.UpdateApsCalData(kApsSourceSecond), 1u);
    EXPECT_EQ(base.OisCalFudgeFactorSet(1.5f), 1u);
    EXPECT_EQ(base.DacFromPFL(), 1u);
    EXPECT_EQ(base.EmbeddedDataSet(kEmbeddedNonce, &nonce, sizeof nonce), 1u);
    base.StrobeOutputSelect(1);
    s.SetSyncMode(kSyncSlave);
    EXPECT_EQ(s.SyncModeGet(), 2u);
    bool valid2 = true;
    EXPECT_EQ(s.GetFixedPinHoleFocalLength(valid2), 0.0f);
    EXPECT_FALSE(valid2);
  });
}

}  // namespace
