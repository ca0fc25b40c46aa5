// The IMX590's calibration memories: the module's memory at 0x51 (its
// serial number and identity for the module record, and the calibration
// image read whole as the capture does and handed over with its length),
// the calibration values of both layouts and of the first silicon with
// their defaults, fields past a short image taken as not programmed, the
// VBD spots at stream start, and the sensor's own 2,048 bytes in pages.
#include <cstring>
#include <string>
#include <vector>

#include "camera_devices/serial_eeprom.h"
#include "imx590_rig.h"
#include "test_environment.h"

namespace {

class Imx590Nvm : public camera::testing::Imx590Rig {
 protected:
  explicit Imx590Nvm(uint8_t revision = 2) : Imx590Rig(revision) { rig.hw.i2cBus[0].Attach(0x51, &eeprom); }
  // The module's memory read whole over the bus, as the capture reads it.
  std::vector<uint8_t> ReadModule(CSMBusController* smb, uint32_t size) {
    std::vector<uint8_t> image(size);
    for (uint32_t at = 0; at < size; at += 127) {
      uint8_t const address[2] = {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
      uint32_t const n = size - at < 127 ? size - at : 127;
      EXPECT_EQ(smb->Read(0x51, address, 2, image.data() + at, n, 0x7FFFFFFF), 0);
    }
    return image;
  }
  void Float(std::vector<uint8_t>& image, uint32_t at, float v) { std::memcpy(image.data() + at, &v, 4); }
  camdev::SerialEeprom eeprom;
};

class Imx590NvmEs1 : public Imx590Nvm {
 protected:
  Imx590NvmEs1() : Imx590Nvm(1) {}
};

// The first layout (byte 4 at most 0x3F).
std::vector<uint8_t> FirstLayout() {
  std::vector<uint8_t> image(16384, 0xFF);
  image[0] = 0x09;  // VBD calibration version 9
  image[4] = 0x21;
  image[5] = 0x07;
  for (uint32_t k = 0; k < 12; ++k) image[0x149 + k] = static_cast<uint8_t>(k + 1);
  image[0x155] = 0x42;
  image[0x17E] = 3;
  return image;
}

TEST_F(Imx590Nvm, CalibrationValuesComeFromTheModuleMemory) {
  std::vector<uint8_t> image = FirstLayout();
  Float(image, 0x156, 25.0f);   // outside 17-23: the default 19
  Float(image, 0x15A, 0.05f);   // kept
  Float(image, 0x15E, 0.5f);    // not 0: 0
  eeprom.Load(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX590& chip) {
      sTofCalData cal;
      EXPECT_EQ(chip.TofCalDataGet(&cal), 1u);  // no image yet
      std::vector<uint8_t> module = ReadModule(smb, 16384);
      yomble::testing::Clear();
      ASSERT_EQ(chip.TofSetExternalNVM(module.data(), static_cast<uint32_t>(module.size())), 0u);
      EXPECT_TRUE(Logged("IMX590ES2 C2107 EEPROM=09 Proj=FF,FF,FF"));
      yomble::testing::Clear();
      ASSERT_EQ(chip.TofCalDataGet(&cal), 0u);
      EXPECT_EQ(cal.vbdCalVersion, 9);
      EXPECT_EQ(cal.layout, 0x21);
      EXPECT_EQ(cal.calWord[0], 0x04030201u);
      EXPECT_EQ(cal.calWord[2], 0x0C0B0A09u);
      EXPECT_EQ(cal.calByte, 0x42);
      EXPECT_EQ(cal.vbd_coeff_p0, 19.0f);
      EXPECT_EQ(cal.vbd_coeff_p1, 0.05f);
      EXPECT_EQ(cal.vbd_coeff_p2, 0.0f);
      EXPECT_EQ(cal.scaleFactor, 1.0f);
      EXPECT_TRUE(Logged("VBD coefficient version: 3"));
      EXPECT_TRUE(Logged("vbd_coeff_p0: NVM not programmed, using default: 19.000000"));
      EXPECT_TRUE(Logged("vbd_coeff_p2: NVM not programmed, using default: 0.000000"));
      EXPECT_FALSE(Logged("vbd_coeff_p1:"));
      EXPECT_EQ(chip.TofCalDataGet(nullptr), 1u);
    });
  });
}

// The coefficients' ranges, edges included: p0 17-23 (else 19), p1
// 0.005-0.1 (else 0.025).
TEST_F(Imx590Nvm, CoefficientRangesAndTheirEdges) {
  struct Case {
    float p0, p1, wantP0, wantP1;
  } const cases[] = {{17.0f, 0.005f, 17.0f, 0.005f}, {23.0f, 0.1f, 23.0f, 0.1f}, {16.9f, 0.0049f, 19.0f, 0.025f},
                     {23.1f, 0.15f, 19.0f, 0.025f}};
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX590& chip) {
      for (Case const& c : cases) {
        std::vector<uint8_t> image = FirstLayout();
        Float(image, 0x156, c.p0);
        Float(image, 0x15A, c.p1);
        Float(image, 0x15E, 0.0f);
        ASSERT_EQ(chip.TofSetExternalNVM(image.data(), static_cast<uint32_t>(image.size())), 0u);
        sTofCalData cal;
        ASSERT_EQ(chip.TofCalDataGet(&cal), 0u);
        EXPECT_EQ(cal.vbd_coeff_p0, c.wantP0) << c.p0;
        EXPECT_EQ(cal.vbd_coeff_p1, c.wantP1) << c.p1;
      }
    });
  });
}

TEST_F(Imx590Nvm, SecondLayoutOffsetScaleAndShortImages) {
  std::vector<uint8_t> image(16384, 0xFF);
  image[0] = 0x0A;
  image[4] = 0x40;  // the second layout
  image[8] = '4';   // the 1.25 module
  image[0xA8A] = 20;
  Float(image, 0xA7E, 18.0f);
  Float(image, 0xA82, 0.02f);
  Float(image, 0xA86, 0.0f);
  eeprom.Load(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX590& chip) {
      std::vector<uint8_t> module = ReadModule(smb, 16384);
      ASSERT_EQ(chip.TofSetExternalNVM(module.data(), 16384), 0u);
      sTofCalData cal;
      yomble::testing::Clear();
      ASSERT_EQ(chip.TofCalDataGet(&cal), 0u);
      EXPECT_TRUE(Logged("Bad VBD coefficient version! Applying 0.6v offset..."));
      EXPECT_NEAR(cal.vbd_coeff_p0, 18.6f, 1e-5);
      EXPECT_EQ(cal.vbd_coeff_p1, 0.02f);
      EXPECT_EQ(cal.calByte, 0xFF);
      EXPECT_EQ(cal.scaleFactor, 1.25f);

      // The same module given with only its first 2,048 bytes: the second
      // layout's fields lie past it and count as not programmed.
      ASSERT_EQ(chip.TofSetExternalNVM(module.data(), 2048), 0u);
      EXPECT_EQ(chip.TofNvmLengthGet(), 2048u);
      yomble::testing::Clear();
      ASSERT_EQ(chip.TofCalDataGet(&cal), 0u);
      EXPECT_EQ(cal.vbd_coeff_p0, 19.0f);
      EXPECT_EQ(cal.vbd_coeff_p1, 0.025f);
      EXPECT_EQ(cal.vbd_coeff_p2, 0.0f);
      EXPECT_TRUE(Logged("VBD coefficient version: 255"));
      EXPECT_TRUE(Logged("vbd_coeff_p1: NVM not programmed, using default: 0.025000"));
      // An image of no bytes: everything is not programmed; none at all: 1.
      ASSERT_EQ(chip.TofSetExternalNVM(module.data(), 0), 0u);
      ASSERT_EQ(chip.TofCalDataGet(&cal), 0u);
      EXPECT_EQ(cal.layout, 0xFF);
      EXPECT_EQ(chip.TofSetExternalNVM(nullptr, 100), 1u);
      EXPECT_EQ(chip.TofNvmLengthGet(), 0u);
      EXPECT_EQ(chip.TofCalDataGet(&cal), 1u);
      EXPECT_EQ(chip.StreamingStart(), 1u);
    });
  });
}

TEST_F(Imx590NvmEs1, FirstSiliconDefaults) {
  std::vector<uint8_t> image(16384, 0xFF);
  image[0] = 0x07;  // version 7
  image[4] = 0x40;
  image[0x3BFD] = 0x01;
  image[0x3BFE] = 0x23;
  eeprom.Load(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX590& chip) {
      ASSERT_TRUE(chip.IsEs1());
      std::vector<uint8_t> module = ReadModule(smb, 16384);
      yomble::testing::Clear();
      ASSERT_EQ(chip.TofSetExternalNVM(module.data(), 16384), 0u);
      EXPECT_TRUE(Logged("IMX590ES1 C40FF EEPROM=07"));
      sTofCalData cal;
      ASSERT_EQ(chip.TofCalDataGet(&cal), 0u);
      EXPECT_EQ(cal.vbdSetValue, 512);
      EXPECT_EQ(cal.vbdDieValue, 0x3B00);
      EXPECT_EQ(cal.vbd_coeff_p0, 0.0f);
      EXPECT_EQ(cal.vbd_coeff_p1, 0.0f);
      EXPECT_TRUE(Logged("VBD-VSET value from NVM: 291"));
      EXPECT_TRUE(Logged("VBD-DIE value from NVM: 0xffff"));
    });
  });
}

TEST_F(Imx590Nvm, SerialNumberAndIdentityFromTheModuleMemory) {
  std::vector<uint8_t> image(16384, 0xFF);
  uint8_t const raw[11] = {'#', 0x12, 0x34, 0x56, 0x01, 0x02, 0x03, 0x10, 0x20, 0x30, 0x40};
  std::memcpy(image.data() + 0x13, raw, sizeof raw);
  image[4] = 0x59;
  image[5] = 0x0A;
  eeprom.Load(image);
  CSensorPower::services.linkGet = [](unsigned long, sSensorBoardLink* link) {
    link->outputMv = 275;
    return true;
  };
  With([&](CImageSensorIMX590& chip) {
    uint8_t dollar[11];
    std::memcpy(dollar, raw, sizeof raw);
    dollar[0] = '$';
    char want[18] = {};
    CImageSensor::SerialNumberString(want, sizeof want, dollar);
    auto const* record = chip.ModuleInfoRecordGet();
    EXPECT_EQ(std::string(record->serial, 17), std::string(want, 17));
    EXPECT_EQ(record->tag, 0x590A);
    EXPECT_EQ(record->flag64, 1);
    EXPECT_EQ(record->revision, 1);
    EXPECT_EQ(chip.HsOutputVoltageGet(), 275);
  });
  CSensorPower::services.linkGet = nullptr;
}

TEST_F(Imx590Nvm, VbdSpotsAtStreamStart) {
  With([&](CImageSensorIMX590& chip) {
    // The first layout: 16 bytes from 0x164 to 0x0050-0x005F, the mask.
    std::vector<uint8_t> image = FirstLayout();
    for (uint32_t k = 0; k < 16; ++k) image[0x164 + k] = static_cast<uint8_t>(0x30 + k);
    image[0x162] = 0xAB;
    image[0x163] = 0xCD;
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), static_cast<uint32_t>(image.size())), 0u);
    Clear();
    yomble::testing::Clear();
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(Logged("VBD-SPX SP0:X=48,SP1:X=49,BM=0xabcd"));
    EXPECT_EQ(Reg(0x005F), 0x3F);
    EXPECT_EQ(Reg(0x0060), 0xAB);
    EXPECT_EQ(Reg(0x4124), 0x31);
    chip.StreamingStop();

    // Not programmed: nothing written.
    image[0x164] = 0xFF;
    Clear();
    yomble::testing::Clear();
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(Logged("VBD-SPX: NVM not programmed, using defaults..."));
    EXPECT_TRUE(ValuesOf(0x0050).empty());
    chip.StreamingStop();

    // The second layout in a 4 KiB image: the bytes at 0x3BEC lie past it
    // and their registers are left alone.
    std::vector<uint8_t> second(4096, 0x00);
    second[4] = 0x41;
    second[0xA7A] = 20;
    second[0xA7B] = 21;
    ASSERT_EQ(chip.TofSetExternalNVM(second.data(), 4096), 0u);
    Clear();
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(ValuesOf(0x0050), std::vector<uint8_t>{20});
    EXPECT_EQ(ValuesOf(0x005B), std::vector<uint8_t>{0});
    EXPECT_TRUE(ValuesOf(0x005C).empty());
    EXPECT_TRUE(ValuesOf(0x005F).empty());
    EXPECT_EQ(ValuesOf(0x4121), std::vector<uint8_t>{20});
    chip.StreamingStop();
  });
}

TEST_F(Imx590Nvm, SensorMemoryInPages) {
  std::vector<uint8_t> memory(2048);
  for (size_t k = 0; k < memory.size(); ++k) memory[k] = static_cast<uint8_t>(k * 7);
  sensor.Memory(memory);
  With([&](CImageSensorIMX590& chip) {
    chip.NVMDataLoadFromSensor(0, 2048);
    EXPECT_EQ(sensor.PageReads(), 32u);
    EXPECT_TRUE(chip.NvmLoaded());
    EXPECT_EQ(Reg(0x3300), 0x21);
    EXPECT_EQ(std::vector<uint8_t>(chip.NVMDataPtrGet(), chip.NVMDataPtrGet() + 2048), memory);
    chip.NVMDataLoadFromSensor(0, 2048);
    EXPECT_EQ(sensor.PageReads(), 32u);
  });
}

// Error correction off (0x29) whenever boot argument 0 has bit 0 or 1
// set; a read that is not whole pages selects the page of its first byte
// (and each page it enters) before reading, and does not count the memory
// as loaded.
TEST_F(Imx590Nvm, SensorMemoryCorrectionModeAndShortReads) {
  std::vector<uint8_t> memory(2048);
  for (size_t k = 0; k < memory.size(); ++k) memory[k] = static_cast<uint8_t>(k * 7 + 3);
  sensor.Memory(memory);
  struct Case {
    uint32_t arg;
    uint8_t mode;
  } const cases[] = {{0, 0x21}, {1, 0x29}, {2, 0x29}, {3, 0x29}, {4, 0x21}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.arg);
      auto* env = new yomble::testing::TestEnvironment({{0, c.arg}});
      Found(smb, [&](CImageSensorIMX590& chip) {
        chip.NVMDataLoadFromSensor(0, 2048);
        EXPECT_EQ(Reg(0x3300), c.mode);
      });
      delete env;
    }
    Found(smb, [&](CImageSensorIMX590& chip) {
      struct Slice {
        uint32_t offset, length;
        std::vector<uint8_t> pages;
      } const reads[] = {{100, 8, {1}}, {120, 16, {1, 2}}, {2044, 4, {31}}};
      for (Slice const& p : reads) {
        SCOPED_TRACE(p.offset);
        Clear();
        chip.NVMDataLoadFromSensor(p.offset, p.length);
        EXPECT_EQ(ValuesOf(0x3202), p.pages);
        EXPECT_EQ(std::vector<uint8_t>(chip.NVMDataPtrGet() + p.offset, chip.NVMDataPtrGet() + p.offset + p.length),
                  std::vector<uint8_t>(memory.begin() + p.offset, memory.begin() + p.offset + p.length));
        EXPECT_FALSE(chip.NvmLoaded());
      }
    });
  });
}

TEST_F(Imx590Nvm, APageIsWaitedForAtMost200Ms) {
  std::vector<uint8_t> memory(2048, 0x5A);
  sensor.Memory(memory);
  sensor.PageReadyAfter(3);  // ready at the fourth read
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX590& chip) {
      chip.NVMDataLoadFromSensor(0, 2048);
      EXPECT_TRUE(chip.NvmLoaded());
      EXPECT_EQ(chip.NVMDataPtrGet()[2047], 0x5A);
    });
    // A memory that never becomes ready: each page waited for 200 ms, read
    // anyway with one warning, the image not counted as loaded.
    sensor.PageReadyAfter(0xFFFFFFFF);
    Found(smb, [&](CImageSensorIMX590& chip) {
      yomble::testing::Clear();
      uint64_t const start = rig.Ms();
      chip.NVMDataLoadFromSensor(0, 128);
      EXPECT_GE(rig.Ms() - start, 2 * 199u);
      EXPECT_LT(rig.Ms() - start, 2 * 260u);
      EXPECT_TRUE(Logged("WRN: "));
      EXPECT_TRUE(Logged("NVM page 0 not ready"));
      EXPECT_FALSE(chip.NvmLoaded());
    });
  });
}

}  // namespace
