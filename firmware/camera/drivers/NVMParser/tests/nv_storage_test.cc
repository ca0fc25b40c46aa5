// The module EEPROM on the I2C model and its NV storage sections: the
// probe and its size, reads in chunks of 59 and refused offsets, banks
// tried in order (a corrupt bank, one repaired by its code, an erased one),
// the serial number's text, date and id, colour ratios and the LED factor,
// defects, and the sections' own refusals.
#include "camera/nv_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/nvm_formats.h"
#include "camera_devices/serial_eeprom.h"
#include "capture.h"
#include "isp_rig.h"
#include "nv_storage_image.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;
using fixtures::NVStorageImage;

class NvStorage : public ::testing::Test {
 protected:
  NvStorage() { rig.hw.i2cBus[0].Attach(camdev::SerialEeprom::kAddress, &eeprom); }
  void With(std::function<void(CSMBusController&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      body(*smb);
      delete smb;
    });
  }
  IspRig rig;
  camdev::SerialEeprom eeprom;
};

TEST_F(NvStorage, ProbeSizeAndReadsInChunksOf59) {
  NVStorageImage image;
  image.Bank(0, "000C2345678900001");
  eeprom.Load(image.bytes);
  With([&](CSMBusController& smb) {
    auto* e = CNVStorageON24LS128_256::IsAttached(&smb, "Eeprom", nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->SizeGet(), 16384u);
    rig.hw.i2cBus[0].ClearTransfers();
    std::vector<uint8_t> out(100);
    EXPECT_EQ(e->Read(0, out.data(), 100), 1u);
    EXPECT_EQ(out[13], image.bytes[13]);
    std::vector<size_t> reads;
    for (auto const& t : rig.hw.i2cBus[0].Transfers())
      if (t.read) reads.push_back(t.bytes.size());
    EXPECT_EQ(reads, (std::vector<size_t>{59, 41}));
    // Offsets beyond the part are refused; the end is cut, and at the end
    // nothing is left to read.
    struct Case {
      int offset;
      unsigned length;
      uint32_t want;
    } const cases[] = {{16385, 1, 0}, {20000, 4, 0}, {-1, 4, 0}, {16380, 100, 1}, {0, 0, 1}, {16384, 1, 1}};
    for (Case const& c : cases) EXPECT_EQ(e->Read(c.offset, out.data(), c.length), c.want) << c.offset;
    EXPECT_EQ(e->Read(0, nullptr, 4), 0u);
    EXPECT_EQ(e->SetBank(1), 0u);
    EXPECT_EQ(e->SetBank(0), 1u);
    delete e;
    // No part: null, and the failed probe is no bus error.
    rig.hw.i2cBus[0].Detach(camdev::SerialEeprom::kAddress);
    uint32_t const before = smb.ErrorCount();
    EXPECT_EQ(CNVStorageON24LS128_256::IsAttached(&smb, "Eeprom", nullptr), nullptr);
    EXPECT_EQ(smb.ErrorCount(), before);
  });
}

TEST_F(NvStorage, BanksAreTriedInOrderAndOneFlippedBitIsRepaired) {
  NVStorageImage image;
  image.Bank(0, "000C2345678900001");
  image.Bank(1, "000C2345678900001");
  // Bank 0: every section's check code broken.
  for (size_t at : {size_t{28}, size_t{31 + 16}, size_t{49 + 471}, size_t{558 + 459}}) image.bytes[at] ^= 0x5A;
  // Bank 1: one data bit of the shading flipped (its trailer kept).
  size_t const flipped = 1024 + 49 + 100;
  uint8_t const good = image.bytes[flipped];
  image.bytes[flipped] ^= 0x10;
  eeprom.Load(image.bytes);
  With([&](CSMBusController& smb) {
    auto* e = CNVStorageON24LS128_256::IsAttached(&smb, "Eeprom", nullptr);
    ASSERT_NE(e, nullptr);
    uint8_t head[64];
    ASSERT_EQ(e->Read(0, head, sizeof head), 1u);
    EXPECT_EQ(DetermineNVMFormat(head, sizeof head), 2u);
    nvm::NVStorageLayout layout;
    ASSERT_TRUE(nvm::NVStorageLayoutOf(2, &layout));
    CNVStorageSerialNumber serial("EepromSerialNumber", nullptr);
    CNVStorageColorCal colour("EepromColorCal", nullptr);
    CNVStorageLscCal lsc("EepromLscCal", nullptr);
    CNVStorageDpc dpc("EepromDpc", nullptr);
    CNVStorageSection* const sections[4] = {&serial, &colour, &lsc, &dpc};
    EXPECT_EQ(nvm::NVStorageBanksLoad(e, sections, layout), 4u);
    for (CNVStorageSection* s : sections) EXPECT_EQ(s->GetBank(), 1u);
    EXPECT_EQ(lsc.GetDataPointer()[100], good);  // corrected in place
    // The serial number: text, date ('C': 2022), id from characters 7-10.
    ASSERT_NE(serial.GetSerialNumString(), nullptr);
    EXPECT_STREQ(serial.GetSerialNumString(), "000C2345678900001");
    stDate date{};
    EXPECT_EQ(serial.GetDate(&date), 1u);
    EXPECT_EQ(date.year, 2022);
    EXPECT_EQ(date.week, 34 * 2 + 3);
    EXPECT_EQ(date.day, 4);
    EXPECT_EQ(serial.GetModuleID(), ((5u * 34 + 6) * 34 + 7) * 34 + 8);
    stModuleConfig config{};
    EXPECT_EQ(serial.GetModuleConfig(&config), 1u);
    EXPECT_EQ(config.item[0], 7);
    EXPECT_EQ(config.item[2], 5);
    EXPECT_EQ(config.item[7], 9);
    EXPECT_EQ(serial.GetNVMRevision(), 2u);
    // Colour: the ratios, the mode, the LED factor of a stored 2000 (1280).
    EXPECT_EQ(colour.GetMode(), 1u);
    EXPECT_EQ(colour.GetRgA(), 0x0500u);
    EXPECT_EQ(colour.GetBgD50(), 0x0800u);
    EXPECT_EQ(colour.GetIndicatorLEDCorrectionFactor(), 13107);
    // Defects of format 2.
    EXPECT_EQ(dpc.GetCount(), 12u);
    ASSERT_NE(dpc.GetPixelArray(), nullptr);
    EXPECT_EQ(dpc.GetPixelArray()[0], 3);
    delete e;
  });
}

TEST_F(NvStorage, TheIntegrityCheckOfOneBank) {
  // The sections are drivers of the image: made on its kernel.
  With([&](CSMBusController&) {
    NVStorageImage image;
    image.Shading(0, 9);
    std::vector<uint8_t> section(image.bytes.begin() + 49, image.bytes.begin() + 49 + 477);
    // After the check a valid bank holds either the section as written
    // (a matching check word: the Hamming word is not consulted, nothing
    // is rewritten) or the section as it was before the bit flipped.
    enum Holds { kAsGiven, kOriginal };
    struct Case {
      char const* what;
      void (*spoil)(std::vector<uint8_t>&);
      uint32_t want;
      Holds holds;
    } const cases[] = {
        {"good", [](std::vector<uint8_t>&) {}, 1, kAsGiven},
        {"good check word, wrong Hamming word", [](std::vector<uint8_t>& s) { s[476] ^= 0xFF; }, 1, kAsGiven},
        {"one data bit", [](std::vector<uint8_t>& s) { s[7] ^= 0x01; }, 1, kOriginal},
        {"one bit of the check word", [](std::vector<uint8_t>& s) { s[472] ^= 0x20; }, 1, kOriginal},
        {"two data bits", [](std::vector<uint8_t>& s) { s[7] ^= 0x03; }, 0, kAsGiven},
        {"all zero", [](std::vector<uint8_t>& s) { std::fill(s.begin(), s.end(), 0); }, 0, kAsGiven},
        {"erased", [](std::vector<uint8_t>& s) { std::fill(s.begin(), s.end(), 0xFF); }, 0, kAsGiven},
    };
    for (Case const& c : cases) {
      std::vector<uint8_t> s = section;
      c.spoil(s);
      CNVStorageLscCal lsc("Lsc", nullptr);
      ASSERT_EQ(lsc.Init(477), 1u);
      ASSERT_EQ(lsc.Write(0, s.data(), 477), 1u);
      EXPECT_EQ(lsc.Validate(), c.want) << c.what;
      if (c.want != 1) continue;
      std::vector<uint8_t> const& want = c.holds == kOriginal ? section : s;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), lsc.GetDataPointer())) << c.what;
    }
    // Init twice, bank 4 of four, reads and writes out of range.
    CNVStorageLscCal lsc("Lsc", nullptr);
    EXPECT_EQ(lsc.Init(0), 0u);
    EXPECT_EQ(lsc.Init(477), 1u);
    EXPECT_EQ(lsc.Init(100), 0u);
    EXPECT_EQ(lsc.GetSize(), 477u);
    EXPECT_EQ(lsc.SetBank(4), 0u);
    EXPECT_EQ(lsc.SetBank(3), 1u);
    EXPECT_EQ(lsc.GetBankCount(), 2u);
    uint8_t buf[8] = {};
    EXPECT_EQ(lsc.Read(470, buf, 8), 0u);
    EXPECT_EQ(lsc.Read(-1, buf, 1), 0u);
    EXPECT_EQ(lsc.Write(0, nullptr, 1), 0u);
    EXPECT_EQ(lsc.Read(469, buf, 8), 1u);
    EXPECT_EQ(lsc.Validate(static_cast<CNVStorageSection::eProtectionType>(3)), 0u);
    EXPECT_EQ(lsc.Validate(CNVStorageSection::kNone), 1u);
    lsc.Reset();
    EXPECT_EQ(lsc.GetSize(), 0u);
    EXPECT_EQ(lsc.GetDataPointer(), nullptr);
  });
}

TEST_F(NvStorage, ViewsWithoutDataAndTheirOwnChecks) {
  // The sections are drivers of the image: made on its kernel.
  With([&](CSMBusController&) {
    CNVStorageColorCal colour("Colour", nullptr);
    EXPECT_EQ(colour.GetRgA(), 0xFFFFFFFFu);
    EXPECT_EQ(colour.GetMode(), 0xFFFFFFFFu);
    EXPECT_EQ(colour.GetIndicatorLEDCorrectionFactor(), 16384);  // no data: 1024
    CNVStorageSerialNumber serial("Serial", nullptr);
    EXPECT_EQ(serial.GetNVMRevision(), 0xFFFFFFFFu);
    EXPECT_EQ(serial.GetModuleID(), 0xFFFFFFFFu);
    EXPECT_EQ(serial.GetSerialNumString(), nullptr);
    CNVStorageDpc dpc("Dpc", nullptr);
    EXPECT_EQ(dpc.GetCount(), 0xFFFFFFFFu);
    EXPECT_EQ(dpc.GetPixelArray(), nullptr);

    struct Led {
      uint16_t stored;
      uint16_t want;
    } const leds[] = {{2000, 13107}, {100, 32768}, {0, 16384}, {0xFFFF, 16384}, {1024, 16384}};
    for (Led const& l : leds) {
      NVStorageImage image;
      image.Colour(0, 0, 1, 2, 3, 4, l.stored);
      CNVStorageColorCal c("Colour", nullptr);
      c.Init(18);
      c.Write(0, image.At(0, 31), 18);
      EXPECT_EQ(c.Validate(), 1u);
      EXPECT_EQ(c.GetIndicatorLEDCorrectionFactor(), l.want) << l.stored;
    }
    // A colour mode with bits 1-3 set is not valid, whatever its check byte.
    NVStorageImage image;
    image.Colour(0, 0x02, 1, 2, 3, 4, 0);
    CNVStorageColorCal c("Colour", nullptr);
    c.Init(18);
    c.Write(0, image.At(0, 31), 18);
    EXPECT_EQ(c.Validate(), 0u);
    // A serial section of format 1: its date and module id fields.
    image.Serial(0, 2, "0");
    uint8_t* s = image.At(0, 0);
    s[0] = 1, s[18] = 0x0C, s[19] = 0x45, s[20] = 0x0B, s[21] = 0x01, s[22] = 0x02, s[23] = 0x03;
    NVStorageImage::ProtectByte(s, 30);
    CNVStorageSerialNumber one("Serial", nullptr);
    one.Init(30);
    one.Write(0, s, 30);
    EXPECT_EQ(one.Validate(), 1u);
    stDate date{};
    EXPECT_EQ(one.GetDate(&date), 1u);
    EXPECT_EQ(date.year, 2022);
    EXPECT_EQ(date.week, 5);
    EXPECT_EQ(date.day, 3);
    EXPECT_EQ(one.GetModuleID(), 0x030201u);
    EXPECT_EQ(one.GetSerialNumString(), nullptr);
    // A blank or unknown EEPROM: sections of size 0.
    nvm::NVStorageLayout layout;
    EXPECT_FALSE(nvm::NVStorageLayoutOf(0, &layout));
    EXPECT_EQ(layout.size[3], 0u);
    EXPECT_TRUE(nvm::NVStorageLayoutOf(4, &layout));
    EXPECT_EQ(layout.offset[3], 654u);
    EXPECT_EQ(layout.size[3], 369u);
  });
}

// A section of one check byte and one Hamming byte small enough for the
// 8-bit code to cover (nine bytes): data or check-byte bits are repaired,
// erased and zero banks refused; and the section's own bookkeeping.
TEST_F(NvStorage, TheCheckByteSectionAndItsBookkeeping) {
  With([&](CSMBusController&) {
    uint8_t good[10] = {0x31, 0x42, 0x53, 0x64, 0x75, 0x86, 0x97, 0xA8};
    NVStorageImage::ProtectByte(good, 10);
    struct Case {
      char const* what;
      int flip;  // the byte whose bit 2 flips, or -1
      uint8_t fill;  // every byte set to it when flip is -2
      uint32_t want;
    } const cases[] = {
        {"good", -1, 0, 1},       {"one data bit", 3, 0, 1}, {"one bit of the check byte", 8, 0, 1},
        {"erased", -2, 0xFF, 0},  {"all zero", -2, 0x00, 0},
    };
    for (Case const& c : cases) {
      uint8_t s[10];
      std::memcpy(s, good, sizeof s);
      if (c.flip >= 0) s[c.flip] ^= 0x04;
      if (c.flip == -2) std::memset(s, c.fill, sizeof s);
      CNVStorageSection section("Section", nullptr, s, sizeof s, CNVStorageSection::kCheckByte, 4);
      EXPECT_EQ(section.GetSize(), 10u) << c.what;
      EXPECT_EQ(section.Validate(), c.want) << c.what;
      if (c.want != 1) continue;
      EXPECT_EQ(std::memcmp(section.GetDataPointer(), good, sizeof good), 0) << c.what;
    }

    // Made with its data: bank 0 holds it. The protection type is swapped
    // and the previous one returned; Info names the section's state.
    CNVStorageSection section("Section", nullptr, good, sizeof good, CNVStorageSection::kCheckByte, 4);
    uint8_t back[10] = {};
    EXPECT_EQ(section.Read(0, back, sizeof back), 1u);
    EXPECT_EQ(std::memcmp(back, good, sizeof good), 0);
    EXPECT_EQ(section.SetBank(2), 1u);
    EXPECT_EQ(section.SetProtection(CNVStorageSection::kCheckWord), CNVStorageSection::kCheckByte);
    EXPECT_EQ(section.SetProtection(CNVStorageSection::kCheckByte), CNVStorageSection::kCheckWord);
    size_t const mark = yomble::testing::Captured().size();
    EXPECT_EQ(static_cast<CObject&>(section).Info(&yomble::testing::Collect), 0);
    std::string const info = yomble::testing::Captured().substr(mark);
    EXPECT_NE(info.find("  Class: CNVStorageSection\n"
                        "   Bank Size       = 10\n"
                        "   Bank Count      = 2\n"
                        "   Current Bank    = 2\n"
                        "   Protection Type = 1\n"),
              std::string::npos)
        << info;
    CNVStorageSection empty("Section", nullptr, nullptr, 0, CNVStorageSection::kCheckByte, 4);
    EXPECT_EQ(empty.GetDataPointer(), nullptr);
    EXPECT_EQ(empty.GetBankCount(), 0u);
  });
}

// Each bank is judged by its own format byte: a copy whose check code
// matches but whose format byte is wrong does not decide the next copy's
// format, and selecting a bank forgets the serial text decoded from the
// previous one.
TEST_F(NvStorage, EachBankIsReadByItsOwnFormat) {
  With([&](CSMBusController&) {
    NVStorageImage image;
    image.Defects(0, 0x1F, 5);  // format 1 by its high nibble, not 0x11
    image.Defects(1, 0x21, 12);
    image.Serial(0, 2, "000C2345678900001");
    image.Serial(1, 3, "111D2345678900002");
    image.Serial(2, 5, "0");  // no such format
    CNVStorageDpc dpc("Dpc", nullptr);
    ASSERT_EQ(dpc.Init(465), 1u);
    CNVStorageSerialNumber serial("Serial", nullptr);
    ASSERT_EQ(serial.Init(30), 1u);
    struct Case {
      uint32_t bank;
      uint32_t dpcValid, count;
      uint32_t serialValid, revision;
      char const* text;
    } const cases[] = {
        {0, 0, 5, 1, 2, "000C2345678900001"},  // its count still read by its nibble
        {1, 1, 12, 1, 3, "111D2345678900002"},
        {2, 0, 0xFFFFFFFFu, 0, 5, nullptr},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(dpc.SetBank(c.bank), 1u);
      ASSERT_EQ(dpc.Write(0, image.At(c.bank, 558), 465), 1u);
      EXPECT_EQ(dpc.Validate(), c.dpcValid) << c.bank;
      EXPECT_EQ(dpc.GetCount(), c.count) << c.bank;
      ASSERT_EQ(serial.SetBank(c.bank), 1u);
      ASSERT_EQ(serial.Write(0, image.At(c.bank, 0), 30), 1u);
      EXPECT_EQ(serial.Validate(), c.serialValid) << c.bank;
      EXPECT_EQ(serial.GetNVMRevision(), c.revision) << c.bank;
      char const* text = serial.GetSerialNumString();
      if (c.text) {
        EXPECT_STREQ(text, c.text) << c.bank;
      } else {
        EXPECT_EQ(text, nullptr) << c.bank;
      }
    }
  });
}

// The serial section's configuration items and the first format's date
// fields, each from its own byte: byte k of the section holds 0x80 + k, so
// a wrong byte or mask gives a different value.
TEST_F(NvStorage, ConfigurationItemsAndDateFieldsByFormat) {
  struct Case {
    uint8_t format;
    uint8_t item6;  // byte 16 in format 1, byte 11 in formats 2 to 4
  } const cases[] = {{1, 0x80 + 16}, {2, 0x80 + 11}, {4, 0x80 + 11}};
  With([&](CSMBusController&) {
    for (Case const& c : cases) {
      uint8_t s[30];
      for (int k = 0; k < 30; ++k) s[k] = static_cast<uint8_t>(0x80 + k);
      s[0] = c.format;
      s[19] = 0xA5, s[20] = 0xAD;  // bits just above the week's and the day's fields set
      NVStorageImage::ProtectByte(s, 30);
      CNVStorageSerialNumber serial("Serial", nullptr);
      ASSERT_EQ(serial.Init(30), 1u);
      ASSERT_EQ(serial.Write(0, s, 30), 1u);
      stModuleConfig config{};
      ASSERT_EQ(serial.GetModuleConfig(&config), 1u) << int(c.format);
      uint8_t const want[9] = {0x81, 0x82, 0x83 >> 4, 0x87 >> 4, 0x84 >> 4, 0x86 >> 4, c.item6, 0x80 + 26, 0x80 + 27};
      for (int k = 0; k < 9; ++k) EXPECT_EQ(config.item[k], want[k]) << "format " << int(c.format) << " item " << k;
      if (c.format != 1) continue;
      // Year from the low nibble of byte 18, week from the low six bits of
      // byte 19, day from the low three bits of byte 20.
      stDate date{};
      ASSERT_EQ(serial.GetDate(&date), 1u);
      EXPECT_EQ(date.year, 2012);
      EXPECT_EQ(date.week, 0x25);
      EXPECT_EQ(date.day, 5);
      EXPECT_EQ(serial.GetModuleID(), 0x979695u);
    }
  });
}

}  // namespace
