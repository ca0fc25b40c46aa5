// The IMX505 driver on its sensor model (bus 0, 0x10, the auxiliary
// channel at 0x05E0) through the I2C master: the probe with the
// calibration-memory check, the 96-page read and its error-correction
// choice, the module through the sectioned parser, the system-configuration
// block of boot argument 18, the serial number, defects with the read-out
// margins (the hardware's list written back from the data cache), the
// 19 x 15 lens-shading corners against values worked out by hand, the
// read-out windows, the frame rate, the agile link with its 5 % rule, link
// training, and host input out of range in tables.
#include "camera/imx505.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bsp_port/arm_host.h"
#include "calibration_image.h"
#include "camera/fakes/recorder.h"
#include "camera/nvm_parser_dual.h"
#include "camera/pdaf_sensor.h"
#include "link_sensor_rig.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/environment.h"
#include "test_environment.h"

namespace {

using camera::testing::PutBits;
using fixtures::CalibrationImage;

// A defect record: column X in bits 24-12, row Y in bits 11-0 (sensor
// coordinates: the image's column + 40, row + 228).
uint32_t Record(uint32_t col, uint32_t row) { return (col + 40) << 12 | (row + 228); }

struct Module {
  uint32_t pppyww = 1, dssss = 0, eeeerx = 31;
  bool shadingCheck = false;
};

// The data-cache lines cleaned while it lives (the host's cache port).
struct CleanedLines {
  std::vector<uintptr_t> lines;
  CleanedLines() { bsp::host::SetCacheObserver(&Observe, this); }
  ~CleanedLines() { bsp::host::SetCacheObserver(nullptr, nullptr); }
  static void Observe(bsp::host::CacheOp op, uintptr_t line, void* self) {
    if (op == bsp::host::CacheOp::kClean) static_cast<CleanedLines*>(self)->lines.push_back(line);
  }
};

// A sectioned memory (header revision 2): build information at 0x40, the
// 19 x 15 shading grid at 0x100 (version 2: its size in bytes 2 and 3),
// the tagged defect lists at 0x600; the build code 0xC123 at 0x25.
CalibrationImage Memory(Module const& m = {}) {
  CalibrationImage c(6144);
  c.Sectioned(2);
  c.U16(6, 0x40);
  c.BuildInfoH2(0x40, 2, 0x2C, 16, 11, 0x30, 0x61);
  c.BE32(0x40 + 8, m.pppyww);
  c.BE24(0x40 + 12, m.dssss);
  c.BE32(0x40 + 15, m.eeeerx);
  c.U16(10, 0x100);
  c.U8(0x100, static_cast<uint8_t>(2 << 2 | (m.shadingCheck ? 1 : 0)));
  c.U8(0x102, 19);
  c.U8(0x103, 15);
  for (uint32_t k = 0; k < CImageSensorIMX505::kLscBytes; ++k) c.U8(0x104 + k, 100);
  if (m.shadingCheck) c.U8(0x101, fixtures::Crc8(c.bytes.data() + 0x102, CImageSensorIMX505::kLscBytes + 2));
  c.U16(34, 0x600);
  c.U8(0x600, 1);
  c.U8(0x25, 0xC1);
  c.U8(0x26, 0x23);
  for (uint32_t k = 0; k < 9; ++k) c.U8(0x0FCC + k, static_cast<uint8_t>(0xA0 + k));
  return c;
}

class Imx505 : public camera::testing::LinkSensorRig<CImageSensorIMX505> {
 protected:
  Imx505() : LinkSensorRig(0x0505, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX505::IsAttached) {
    CNVMParserDualCamera::BoardIdSet(1);
    sensor.Image(Memory().bytes);
    sensor.Set(0x05C4, 0x4D);  // training result 4D 00 00
  }
  // The registers of one read-out window after a configuration.
  uint32_t Window(uint32_t reg) const { return Word(reg); }
};

TEST_F(Imx505, ProbeChecksTheChipAndItsCalibrationMemory) {
  Session([&](CSMBusController* smb) {
    sensor.Set(0x0001, 0x04);
    EXPECT_EQ(CImageSensorIMX505::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_TRUE(Logged("IMX505:IsAttached ID: 0x0504 ch 0"));
    sensor.Set(0x0001, 0x05);
    sensor.PagesReadyBelow(0);
    yomble::testing::Clear();
    EXPECT_EQ(CImageSensorIMX505::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_TRUE(Logged("Sensor NVM Data not accessible"));
    sensor.PagesReadyBelow(0xFFFFFFFF);
    sensor.PageReady(true);
    CImageSensor* s = CImageSensorIMX505::IsAttached(smb, "S", nullptr, nullptr, 0, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IDGet(), 0x505u);
    EXPECT_EQ(s->SensorChannelGet(), 3u);
    EXPECT_EQ(CImageSensorIMX505::instance, s);
    EXPECT_EQ(CImageSensorIMX405::instance, nullptr);  // the other chip's pointer is its own
    EXPECT_EQ(s->InterfaceType(), 1u);
    EXPECT_EQ(s->MipiFreqGet(1), 0u);  // one rate until the module is identified
    sCImageSensorInfo info{};
    ASSERT_EQ(s->InfoGet(&info), 0u);
    EXPECT_EQ(info.chipWord, 0x00E60178u);
    EXPECT_EQ(info.testPatterns, 9u);
    delete s;
  });
}

// 6,144 bytes in 96 pages; error correction off for an image stored
// without it (0xFE 0x00) or by boot argument 0 bit 0, else on.
TEST_F(Imx505, TheMemoryIsReadInNinetySixPagesWithItsErrorCorrection) {
  struct Case {
    bool plain;
    uint32_t arg;
    uint8_t mode;
  } const cases[] = {{true, 0, 0x29}, {false, 0, 0x21}, {false, 1, 0x29}, {false, 2, 0x21}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.mode);
      CalibrationImage image = Memory();
      if (!c.plain) image.U8(0, 0x12);
      for (uint32_t k = 0x0700; k < 0x0E00; ++k) image.U8(k, static_cast<uint8_t>(k * 13 + 5));
      for (uint32_t k = 0; k < 8; ++k) image.U8(100 + k, static_cast<uint8_t>(0x50 + k));
      sensor.Image(image.bytes);
      auto* env = new yomble::testing::TestEnvironment({{0, c.arg}});
      uint32_t const before = sensor.PageReads();
      Found(smb, [&](CImageSensorIMX505& chip) {
        EXPECT_EQ(sensor.PageReads() - before, 1u + 1u + 96u);  // the check, the header, all
        EXPECT_EQ(Reg(0x3300), c.mode);
        std::vector<uint8_t> read(6144);
        ASSERT_EQ(chip.NVMDataGet(0, read.data(), 6144, false), 6144u);
        EXPECT_EQ(read, image.bytes);
        EXPECT_TRUE(chip.NvmLoaded());
        EXPECT_EQ(Logged("ECC_OFF camFWArg0 (505): 0x1"), c.arg == 1);
      });
      delete env;
    }
    // A part of the memory: page 1 is selected before bytes 100-107.
    CImageSensor* s = CImageSensorIMX505::IsAttached(smb, "S", nullptr, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    ClearWrites();
    s->NVMDataLoadFromSensor(100, 8);
    bool selected = false;
    for (auto const& w : Written()) selected = selected || (w.first == 0x3202 && w.second == 1);
    EXPECT_TRUE(selected);
    EXPECT_FALSE(s->NvmLoaded());
    uint8_t bytes[8] = {};
    s->NVMDataGet(100, bytes, 8, false);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(bytes[k], 0x50 + k);
    delete s;
  });
}

// A memory whose pages from 50 on are not ready is not counted as read,
// so the next identification reads it again (rather than keeping the
// image short of those pages for good); once every page is ready it is
// read whole and counted, and read no more.
TEST_F(Imx505, AMemoryNotWhollyReadIsReadAgainByTheNextIdentification) {
  CalibrationImage image = Memory();
  for (uint32_t k = 50 * 64; k < 6144; ++k) image.U8(k, static_cast<uint8_t>(k * 7 + 3));
  sensor.Image(image.bytes);
  sensor.PagesReadyBelow(50);
  With([&](CImageSensorIMX505& chip) {
    EXPECT_FALSE(chip.NvmLoaded());
    EXPECT_TRUE(Logged("NVM page 50 not ready"));
    sensor.PagesReadyBelow(0xFFFFFFFF);
    sensor.PageReady(true);
    uint32_t const before = sensor.PageReads();
    ASSERT_EQ(chip.ModuleInfoGet(), 0u);
    EXPECT_EQ(sensor.PageReads() - before, 1u + 96u);  // the header, all
    EXPECT_TRUE(chip.NvmLoaded());
    std::vector<uint8_t> read(6144);
    ASSERT_EQ(chip.NVMDataGet(0, read.data(), 6144, false), 6144u);
    EXPECT_EQ(read, image.bytes);
    ASSERT_EQ(chip.ModuleInfoGet(), 0u);
    EXPECT_EQ(sensor.PageReads() - before, 1u + 96u);
  });
}

// The module through the sectioned parser: project, build word, identity
// bytes, serial number and the link's rates and default swing.
TEST_F(Imx505, TheModuleIsIdentifiedThroughTheSectionedParser) {
  CalibrationImage memory = Memory();
  CalibrationImage::Colour colour;
  colour.revision = 2;
  memory.ColorAFCal(0x80, colour);  // aRG 0x700, aBG 0x600, d50RG 0x500, d50BG 0x400
  memory.U8(0x26, 0);                // no override section (header word 38)
  sensor.Image(memory.bytes);
  With([&](CImageSensorIMX505& chip) {
    ASSERT_NE(chip.ParserGet(), nullptr);
    EXPECT_EQ(chip.GetProjectID(), 0x2Cu);
    EXPECT_EQ(chip.GetProjectVer(), 16u);
    sCImageSensorModuleInfo const& m = *chip.ModuleInfoRecordGet();
    uint16_t build = 0;
    std::memcpy(&build, m.driverWords + CNVMParserBase::kModuleBuildWord, 2);
    EXPECT_EQ(build, 0x3061);
    uint8_t const identity[8] = {0xA0, 0xA1, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};  // 0x0FCE left out
    EXPECT_EQ(std::memcmp(m.identity, identity, 8), 0);
    EXPECT_EQ(m.flag64, 1);
    EXPECT_EQ(m.word24, 0x10001u);
    // The parser's four absolute values (in eighths) in the record's order:
    // A light's red and blue, then D50's.
    EXPECT_EQ(m.colorCal[0], 0x0700 * 8);
    EXPECT_EQ(m.colorCal[1], 0x0600 * 8);
    EXPECT_EQ(m.colorCal[2], 0x0500 * 8);
    EXPECT_EQ(m.colorCal[3], 0x0400 * 8);
    EXPECT_STREQ(m.serial, "0000010000000000X");
    EXPECT_EQ(m.revision, 0x0202);
    EXPECT_EQ(chip.MipiFreqGet(4), 3135000000u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 400);
    bool focus = true, ois = false, flash = true;
    uint32_t type = 9;
    chip.GetBasicModuleInfo(&focus, &ois, &type, &flash);
    EXPECT_FALSE(focus);
    EXPECT_TRUE(ois);
    EXPECT_EQ(type, 0u);
    EXPECT_FALSE(flash);
    yomble::testing::Clear();
    EXPECT_EQ(chip.DbgLevelSet(104), 10);  // project 0x2C: neither wide nor tele
    EXPECT_TRUE(Logged("? AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:"));
    // The aperture record's peaks and focus-fit lines, then one blank line.
    std::string const dump = yomble::testing::Captured();
    for (char const* line : {"? AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        ",
                             "? AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             ",
                             "? APS_sensor_infinity_temp:                                 ",
                             "? APS_sensor_macro_temp:                                    ",
                             "? APS_infinity_ChartDistance:                               ",
                             "? APS_macro_ChartDistance:                                  "})
      EXPECT_NE(dump.find(line), std::string::npos) << line;
    size_t const sag = dump.find("? vcm sag                                                   ");
    ASSERT_NE(sag, std::string::npos) << dump;
    EXPECT_EQ(dump.compare(dump.find('\n', sag), 3, "\n\n"), 0) << dump;
    EXPECT_LT(dump.find("(pMCUP)"), dump.find("APS_sensor_infinity_temp"));
    EXPECT_EQ(dump.find("\n\n", dump.find("(INFD+)")), dump.find('\n', sag)) << dump;
    EXPECT_EQ(chip.DbgLevelSet(191), 10);
    EXPECT_EQ(chip.SyncModeGet(), 0u);
    // The focus record stays the driver's own: the base's answer.
    sApsCalData aps{};
    EXPECT_EQ(chip.ApsCalDataGet(&aps), 1u);
  });
}

// The serial number: six, five and six base-34 characters of the parser's
// three build words, the last the check character. By hand: "000001",
// "00000", "00000X": the only non-zero character before the check is the
// 1 at position 5, weight 3, so the sum is 3 and the check is the
// alphabet's 31st symbol, X.
TEST_F(Imx505, SerialNumbersAndTheirCheck) {
  struct Case {
    uint32_t pppyww, dssss, eeeerx;
    char const* serial;
    uint32_t status;
  } const cases[] = {
      {1, 0, 31, "0000010000000000X", 0},
      {1, 0, 30, "0000010000000000W", 1},
      {0, 0, 0, "00000000000000000", 0},  // every character 0: the check is 0 too
      {0xFFFFFFFF, 0, 0, "?", 1},          // a first digit beyond the alphabet
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.serial);
      sensor.Image(Memory({c.pppyww, c.dssss, c.eeeerx}).bytes);
      Found(smb, [&](CImageSensorIMX505& chip) {
        EXPECT_EQ(chip.getSensorSerialNumString(), c.status);
        EXPECT_EQ(std::string(chip.SerialGet()).substr(0, std::strlen(c.serial)), c.serial);
      });
    }
  });
}

// Boot argument 18 names the factory data's block; the parser takes it
// only whole inside the shared window with a length it can hold.
class Imx505Syscfg : public Imx505 {
 protected:
  static constexpr size_t kAt = 0x100, kWindow = 16384;
  void SetUp() override {
    window = static_cast<uint8_t*>(
        mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(window, MAP_FAILED);
    host = reinterpret_cast<uintptr_t>(window);
    IOProcessorWindowSet(host, kWindow);
  }
  void TearDown() override {
    IOProcessorWindowSet(0, 0);
    munmap(window, kWindow);
  }
  // Header revision 2 with a colour re-calibration section (its D50 red
  // ratio 0x0800) at 0x40.
  void Block(int32_t length) {
    std::memcpy(window + kAt + 32, &length, 4);
    uint8_t* data = window + kAt + 36;
    data[2] = 2;
    data[18] = 0x40;
    data[0x40] = 1;
    data[0x42] = 0x00, data[0x43] = 0x08;
  }
  uint8_t* window = nullptr;
  uint64_t host = 0;
};

TEST_F(Imx505Syscfg, TheBlockOfBootArgumentEighteenGoesToTheParser) {
  Block(0x80);
  auto* env = new yomble::testing::TestEnvironment({{18, static_cast<uint32_t>(host + kAt)}});
  With([&](CImageSensorIMX505& chip) {
    EXPECT_TRUE(chip.SyscfgTaken());
    EXPECT_TRUE(Logged("Parse syscfg data"));
    EXPECT_EQ(chip.ColorReCalGet()->mode, 1u);
    EXPECT_EQ(chip.ColorReCalGet()->rg[0], 0x0800 * 8);
    // The module record's re-calibration words are the driver's record.
    sDualColorReCalData kept;
    std::memcpy(&kept, chip.ModuleInfoRecordGet()->tail, sizeof kept);
    EXPECT_EQ(std::memcmp(&kept, chip.ColorReCalGet(), sizeof kept), 0);
    EXPECT_EQ(kept.mode, 1u);
    EXPECT_EQ(kept.rg[0], 0x0800 * 8);
  });
  delete env;
}

TEST_F(Imx505Syscfg, BlocksOutOfRangeAreRefusedAndTheModuleStillComesUp) {
  struct Case {
    char const* what;
    uint64_t address;  // from the window's start
    int32_t length;
  } const cases[] = {
      {"empty", kAt, 0},
      {"negative", kAt, -36},
      {"shorter than a header", kAt, 51},
      {"beyond 64 KiB", kAt, 64 * 1024 + 1},
      {"past the window", kAt, static_cast<int32_t>(kWindow)},
      {"header past the window", kWindow - 16, 0x80},
      {"before the window", 0x100000000ull - 0x1000, 0x80},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::memset(window, 0, kWindow);
      if (c.address < kWindow - 40) Block(c.length);
      uint64_t const address = c.address >= kWindow ? (host + c.address) & 0xFFFFFFFF : host + c.address;
      auto* env = new yomble::testing::TestEnvironment({{18, static_cast<uint32_t>(address)}});
      Found(smb, [&](CImageSensorIMX505& chip) {
        EXPECT_FALSE(chip.SyscfgTaken());
        EXPECT_FALSE(Logged("Parse syscfg data"));
        EXPECT_EQ(chip.ColorReCalGet()->mode, 0u);
        EXPECT_EQ(chip.GetProjectID(), 0x2Cu);  // the memory's own sections stand
        EXPECT_EQ(chip.ConfigSet(0), 0u);
      });
      delete env;
    }
  });
}

// Defects: category 0 records a 2 x 4 cluster, the others one pixel, at
// the record's column - 40 and row - 228; pixels off the image or listed
// before are skipped; categories 11 and 12 come from the parser's lists.
TEST_F(Imx505, DefectsFromTheMemoryAndTheParsersLists) {
  CalibrationImage image = Memory();
  uint32_t pos = 0x0E0B * 8;
  image.U8(0x0E00, 2);
  std::vector<uint8_t>& b = image.bytes;
  PutBits(b, pos, Record(0, 0), 25);
  PutBits(b, pos, (39u << 12) | 228u, 25);  // column -1: only its column 0 pixels
  pos = (pos + 7) / 8 * 8;
  image.U8(0x0E01, 2);
  PutBits(b, pos, Record(1, 3), 27);  // already in the cluster
  PutBits(b, pos, Record(0, 237), 27);
  pos = (pos + 7) / 8 * 8;
  image.U8(0x0E03, 1);
  PutBits(b, pos, Record(0, 238), 26);
  pos = (pos + 7) / 8 * 8;
  image.U8(0x0E05, 0), image.U8(0x0E06, 2);  // a 16-bit count
  PutBits(b, pos, Record(200, 100), 25);
  PutBits(b, pos, Record(200, 2100), 25);
  // The D50 list: count at +4, records from +5 bit 5.
  image.U8(0x604, 1);
  uint32_t tag = (0x605 - 0x600) * 8 + 0x600 * 8 + 2;
  PutBits(b, tag, Record(7, 9), 25);
  sensor.Image(b);
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.DefectCountGet(), 8u + 5u);
    sSensorDefect const* d = chip.DefectsGet();
    EXPECT_EQ(d[0].row, 0);
    EXPECT_EQ(d[0].col, 0);
    EXPECT_EQ(d[1].row, 0);
    EXPECT_EQ(d[1].col, 1);
    EXPECT_EQ(d[7].row, 3);
    EXPECT_EQ(d[7].col, 1);
    EXPECT_EQ(d[8].row, 9);
    EXPECT_EQ(d[8].col, 7);  // the parser's list
    EXPECT_EQ(d[9].row, 100);
    EXPECT_EQ(d[9].col, 200);
    EXPECT_EQ(d[10].row, 237);
    EXPECT_EQ(d[11].row, 238);
    EXPECT_EQ(d[12].row, 2100);
    // The read-out margins: 32 columns, 184 rows.
    uint16_t x = 0, y = 0;
    chip.ReadOutOffsetGet(&x, &y, 1);
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 184);
    chip.ReadOutOffsetGet(&x, &y, 4);
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 188);
    // Configuration 0: rows + 8 less the crop of 8.
    uint32_t n = 0;
    std::vector<sCIspStaticDPCData> dpc(32);
    ASSERT_EQ(chip.StaticDefectTableGet(0, nullptr, &n, dpc.data()), 0u);
    EXPECT_EQ(n, 13u);
    EXPECT_EQ(dpc[0].row, 0);
    EXPECT_EQ(dpc[0].col, 0);
    EXPECT_EQ(dpc[0].a, 255);
    // Configuration 3 (binned, rows - 232): r' = 5 -> 3 and r' = 6 -> 2,
    // less the crop of 2; row 2100 gives r' = 1868 -> 934 -> 932 and its
    // column 200 -> 100.
    ASSERT_EQ(chip.StaticDefectTableGet(3, nullptr, &n, dpc.data()), 0u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(dpc[0].row, 0);
    EXPECT_EQ(dpc[0].col, 0);
    EXPECT_EQ(dpc[1].row, 1);
    EXPECT_EQ(dpc[1].col, 0);
    EXPECT_EQ(dpc[2].row, 932);
    EXPECT_EQ(dpc[2].col, 100);
    // Configuration 4: column - 160, row - 4; row 2096 comes after the
    // marker, modulo 2048.
    sCImageSensorStaticDefecTableInfo info{};
    ASSERT_EQ(chip.StaticDefectTableGet(4, &info, &n, nullptr), 0u);
    ASSERT_EQ(n, 3u);
    auto const* words = reinterpret_cast<uint32_t const*>(info.address);
    EXPECT_EQ(words[0], 96u << 13 | 40u);
    EXPECT_EQ(words[1], 0xFFFFFFu);
    EXPECT_EQ(words[2], (2096u & 2047u) << 13 | 40u);
  });
}

// The hardware's list is written back from the data cache, each of its
// lines once, for the ISP to read: 40 pixels of category 4 on row 600
// make a list of 160 bytes over three or four lines. The processing
// block's records are the processor's own and touch no cache line.
TEST_F(Imx505, TheHardwareDefectListIsWrittenBackFromTheDataCache) {
  CalibrationImage image = Memory();
  image.U8(0x0E04, 40);
  uint32_t pos = 0x0E0B * 8;
  for (uint32_t k = 0; k < 40; ++k) PutBits(image.bytes, pos, Record(200 + 2 * k, 600), 25);
  sensor.Image(image.bytes);
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.DefectCountGet(), 40u);
    for (uint32_t config : {0u, 4u}) {
      SCOPED_TRACE(config);
      sCImageSensorStaticDefecTableInfo info{};
      uint32_t n = 0;
      CleanedLines cleaned;
      ASSERT_EQ(chip.StaticDefectTableGet(config, &info, &n, nullptr), 0u);
      ASSERT_EQ(n, 40u);
      EXPECT_EQ(info.entries, 40u);
      EXPECT_EQ(info.bytes, 160u);
      uintptr_t const first = info.address & ~uintptr_t{63};
      for (uintptr_t at = first; at < info.address + info.bytes; at += 64)
        EXPECT_EQ(std::count(cleaned.lines.begin(), cleaned.lines.end(), at), 1) << std::hex << at - first;
      EXPECT_EQ(std::count(cleaned.lines.begin(), cleaned.lines.end(), (info.address + info.bytes + 63) & ~uintptr_t{63}),
                0);
    }
    std::vector<sCIspStaticDPCData> dpc(40);
    uint32_t n = 0;
    CleanedLines cleaned;
    ASSERT_EQ(chip.StaticDefectTableGet(4, nullptr, &n, dpc.data()), 0u);
    EXPECT_EQ(n, 40u);
    EXPECT_TRUE(cleaned.lines.empty());
  });
}

// The grid's corners: each channel's five corner nodes re-estimated from
// their neighbours, g = below + beside - diagonal (modulo 256), the node
// two rows in first and the corner itself last.
TEST_F(Imx505, LensShadingCornersAreExtrapolatedFromTheirNeighbours) {
  CalibrationImage image = Memory({1, 0, 31, true});
  auto put = [&](uint32_t ch, uint32_t r, uint32_t c, uint8_t v) { image.U8(0x104 + ch * 285 + r * 19 + c, v); };
  // Channel 0: a plane 3r + 2c + 5 with garbage in every corner's nodes;
  // the extrapolation gives the plane back.
  for (uint32_t r = 0; r < 15; ++r)
    for (uint32_t c = 0; c < 19; ++c) put(0, r, c, static_cast<uint8_t>(3 * r + 2 * c + 5));
  uint32_t const corners[4][2] = {{0, 0}, {0, 18}, {14, 0}, {14, 18}};
  for (auto const& k : corners) {
    int const dr = k[0] ? -1 : 1, dc = k[1] ? -1 : 1;
    int const nodes[5][2] = {{2 * dr, 0}, {dr, dc}, {dr, 0}, {0, dc}, {0, 0}};
    for (auto const& n : nodes) put(0, static_cast<uint32_t>(static_cast<int>(k[0]) + n[0]),
                                    static_cast<uint32_t>(static_cast<int>(k[1]) + n[1]), 0xEE);
  }
  // Channel 1 (all 100 else), the top-left corner by hand:
  //   (2,0) = 110 + 120 - 90 = 140      (1,1) = 120 + 105 - 95 = 130
  //   (1,0) = 140 + 130 - 120 = 150     (0,1) = 130 + 250 - 105 = 275 -> 19
  //   (0,0) = 150 + 19 - 130 = 39
  put(1, 3, 0, 110), put(1, 2, 1, 120), put(1, 3, 1, 90), put(1, 1, 2, 105), put(1, 2, 2, 95), put(1, 0, 2, 250);
  put(1, 0, 0, 7);
  image.U8(0x101, fixtures::Crc8(image.bytes.data() + 0x102, CImageSensorIMX505::kLscBytes + 2));
  sensor.Image(image.bytes);
  With([&](CImageSensorIMX505& chip) {
    uint8_t columns = 0, rows = 0;
    uint16_t size = 0;
    chip.PerModuleLSCInfoGet(&columns, &rows, &size);
    EXPECT_EQ(columns, 19);
    EXPECT_EQ(rows, 15);
    EXPECT_EQ(size, 1140);
    std::vector<uint8_t> g(1140);
    float x[19] = {}, y[15] = {};
    uint8_t revision = 9;
    chip.PerModuleLSCGet(&revision, g.data(), x, y);
    EXPECT_EQ(revision, 1u);  // the check byte holds
    EXPECT_FLOAT_EQ(x[3], 0.08f);
    EXPECT_FLOAT_EQ(x[18], 0.99f);
    EXPECT_FLOAT_EQ(y[2], 0.06f);
    for (uint32_t r = 0; r < 15; ++r)
      for (uint32_t c = 0; c < 19; ++c) ASSERT_EQ(g[r * 19 + c], 3 * r + 2 * c + 5) << r << "," << c;
    uint8_t const* g1 = g.data() + 285;
    EXPECT_EQ(g1[2 * 19 + 0], 140);
    EXPECT_EQ(g1[1 * 19 + 1], 130);
    EXPECT_EQ(g1[1 * 19 + 0], 150);
    EXPECT_EQ(g1[0 * 19 + 1], 19);
    EXPECT_EQ(g1[0], 39);
    EXPECT_EQ(g1[14 * 19 + 18], 100);  // a flat corner stays flat
    EXPECT_EQ(chip.LscRevisionGet(), 2u);
    // The module record the host reads carries the revision at byte 133.
    EXPECT_EQ(chip.ModuleInfoRecordGet()->tail[133 - 92], 2u);
  });
}

// The check the driver hands on is the parser's answer for the grid: 1 only
// for a shading section whose flag is set and whose check code holds. A
// memory without a shading section, with a grid too large for the driver's
// table, or blank (the parser finds no section at all) has no grid and
// answers 0, as does a section that fails its check (whose grid is still
// copied).
TEST_F(Imx505, OnlyACheckedShadingGridIsValid) {
  enum Shading { kGood, kFlagClear, kWrongCrc, kNoSection, kTooLarge, kBlank };
  struct Case {
    char const* name;
    Shading shading;
    uint8_t want;
    bool copied;
  } const cases[] = {
      {"as made", kGood, 1, true},           {"check flag clear", kFlagClear, 0, true},
      {"wrong check code", kWrongCrc, 0, true}, {"no shading section", kNoSection, 0, false},
      {"grid too large", kTooLarge, 0, false}, {"blank memory", kBlank, 0, false},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      CalibrationImage image = Memory({1, 0, 31, c.shading != kFlagClear});
      if (c.shading == kWrongCrc) image.U8(0x101, static_cast<uint8_t>(image.bytes[0x101] ^ 0x40));
      if (c.shading == kNoSection) image.U16(10, 0);
      if (c.shading == kTooLarge) image.U8(0x103, 16);  // 19 x 16 x 4 bytes
      if (c.shading == kBlank) image = CalibrationImage(6144);
      sensor.Image(image.bytes);
      Found(smb, [&](CImageSensorIMX505& chip) {
        ASSERT_NE(chip.ParserGet(), nullptr);  // this chip's memories always get the sectioned parser
        std::vector<uint8_t> g(CImageSensorIMX505::kLscBytes + 1, 0xEE);
        float x[19] = {}, y[15] = {};
        uint8_t valid = 9;
        chip.PerModuleLSCGet(&valid, g.data(), x, y);
        EXPECT_EQ(valid, c.want);
        EXPECT_FLOAT_EQ(x[18], 0.99f);  // the node positions whatever the grid
        EXPECT_FLOAT_EQ(y[14], 0.99f);
        EXPECT_EQ(g[200], c.copied ? 100 : 0xEE);  // an inner node of channel 0
        EXPECT_EQ(g[CImageSensorIMX505::kLscBytes], 0xEE);  // nothing past the grid
        valid = 9;
        chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
        EXPECT_EQ(valid, 0u);  // no grid asked for: no check made
      });
    }
  });
}

// Every configuration's whole read-out: the window the driver works out
// from the 184-row margin is the read-out table's (start, end, scope).
TEST_F(Imx505, EveryConfigurationsReadOutMatchesItsTable) {
  struct Case {
    uint32_t start, end, scope, line;
  } const cases[] = {{176, 2999, 8, 56},  {176, 2999, 8, 56}, {416, 2759, 4, 56}, {416, 2759, 2, 31},
                     {176, 2999, 12, 56}, {416, 2759, 4, 56}, {176, 2999, 4, 31}, {208, 2967, 0, 56}};
  With([&](CImageSensorIMX505& chip) {
    for (uint32_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      yomble::testing::Clear();
      ASSERT_EQ(chip.ConfigSet(k), 0u);
      EXPECT_EQ(Word(0x0160), cases[k].start);
      EXPECT_EQ(Word(0x0162), cases[k].end);
      EXPECT_EQ(Word(0x0176), cases[k].scope);
      EXPECT_EQ(Reg(0x0347), cases[k].line);
      std::string const start = "yAddSta: expected " + std::to_string(cases[k].start) + ", actual " +
                                std::to_string(cases[k].start);
      EXPECT_TRUE(Logged(start.c_str()));
      EXPECT_TRUE(Logged("IMX505 ES1 Sensor CC123 Config FW Ver: 1.0.4"));
    }
    // The SIFR configuration 4 writes half its height.
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(Word(0x017A), 2800u);
    EXPECT_EQ(Word(0x0178), 3840u);
    // No phase-detection descriptor on this chip: no focus sites, and in
    // every configuration (and past the table) the empty sensor record with
    // answer 0, not the IMX405's descriptor and its photo answer.
    EXPECT_EQ(chip.FocusPixelMaxCountGet(false), 0u);
    EXPECT_EQ(chip.FocusPixelMaxCountGet(true), 0u);
    CImageSensor const& base = chip;
    for (uint32_t config : {0u, 1u, 4u, 6u, 7u, 8u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(config);
      PDAF::Sensor s{};
      s.x = 7;
      s.width = 9;
      s.intent = 1;
      EXPECT_EQ(base.PDAFInfoGet(config, &s), 0u);
      EXPECT_EQ(s.descr, nullptr);
      EXPECT_EQ(s.unit, nullptr);
      EXPECT_EQ(s.x, 0);
      EXPECT_EQ(s.width, 0);
      EXPECT_EQ(s.intent, 0);
    }
    EXPECT_EQ(base.PDAFInfoGet(0, nullptr), 0u);
  });
}

// FrameRateSet(0x1E00) in configuration 0: 1,020,000,000 x 256 / (4712 x
// 7680) = 7215.6, rounded up to 7216 lines (never a faster rate than the
// one asked); a SIFR configuration keeps at least 6384.
TEST_F(Imx505, FrameRatesAndExposures) {
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.FrameRateSet(0x1E00), 0x1E00u);
    EXPECT_EQ(chip.FrameLengthGet(), 7216u);
    ASSERT_EQ(chip.ExposureUpdate(0), 0u);  // the queued frame length rides along
    EXPECT_EQ(Triple(0x0155), 7216u);
    EXPECT_EQ(chip.FrameRateSet(0xFFFF), 15360u);
    EXPECT_EQ(chip.FrameRateSet(1), 256u);
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(chip.FrameRateSet(0x1E00), 0x1E00u);
    EXPECT_EQ(chip.FrameLengthGet(), 7216u);
    ASSERT_EQ(chip.TotalVSizeSet(100), 0u);
    chip.FrameRateSet(0x1E00);
    EXPECT_EQ(chip.FrameLengthGet(), 6384u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    struct Case {
      uint32_t frame, exposure, lines;
    } const cases[] = {
        {0, 6128 + 4712, 2},             // below the fine integration and two lines
        {0, 0xFFFFFFFF, 3608 - 32},      // the frame's limit, even
        {10, 6128 + 4712 * 100, 2},      // a frame shorter than the margin: at least 2
        {70000, 6128 + 4712 * 69000, 69000},  // the whole frame length, beyond 16 bits
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.exposure);
      EXPECT_EQ(c.frame ? chip.ExposureWithTotalVUpdate(c.frame, c.exposure) : chip.ExposureUpdate(c.exposure), 0u);
      EXPECT_EQ(Triple(0x014D), c.lines);
      if (c.frame) {
        ASSERT_EQ(chip.ExposureWithTotalVUpdate(3608, 0), 0u);
      }
    }
    EXPECT_EQ(chip.SensorShutterValueQuery(0), 6128u + 4 * 4712);
    uint16_t g = 256;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 0u);
    g = 4096;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 224u);
    EXPECT_EQ(g, 2048);
    // The gain code is remembered only once its flush went out.
    camera::testing::gMargin = 0;
    EXPECT_NE(chip.AnalogGainUpdate(512), 0u);
    camera::testing::gMargin = 0xFFFFFFFF;
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(Reg(0x0149), 128u);
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_TRUE(Written().empty());
  });
}

// The agile link: initialisation programs 30500 with the link settings;
// while streaming a table index or a rate within 5 % of the one in use is
// applied, a rate further away refused.
TEST_F(Imx505, TheAgileLinkKeepsWithinFivePercentWhileStreaming) {
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Word(0x0528), 30500u);
    EXPECT_EQ(Word(0x0525), 0x0101u);
    EXPECT_EQ(Reg(0x0550), 1u);
    EXPECT_EQ(Reg(0x0551), 2u);
    EXPECT_EQ(Reg(0x0552), 2u);
    EXPECT_EQ(Reg(0x0518), (400 - 100) / 25);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 0u);  // idle: the index only
    EXPECT_EQ(WriteOf(0x0528), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(Word(0x0528), 30500u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(31300), 0u);  // 2.6 %
    EXPECT_EQ(Word(0x0528), 31300u);
    EXPECT_EQ(chip.MipiFreqConfigSet(33000), 1u);  // 5.4 % from 31300
    // The current index asked again: the override the sensor runs stays.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(chip.LinkOverrideGet(), 31300u);
    EXPECT_EQ(chip.MipiFreqConfigSet(4096), 1u);
    // A rate beyond the register's 16 bits, whose low bits are 31200.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0x10000ul + 31200), 1u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(chip.LinkOverrideGet(), 31300u);
    // The override answers whatever index is asked.
    for (unsigned long index : {0ul, 4ul, 9ul}) {
      EXPECT_EQ(chip.MipiFreqGet(index), 31300u * 100000u) << index;
      EXPECT_EQ(chip.LpdpFreqGet(index), 6260000000ull) << index;
    }
    EXPECT_EQ(chip.MipiFreqConfigSet(0xFFFF), 0u);
    EXPECT_EQ(Reg(0x0550), 0u);
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(Reg(0xD640), 1u);
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x0528), 0u);  // agile off: no rate
    EXPECT_EQ(Reg(0x0550), 0u);
  });
}

// Training writes the lane setting, reads the lanes at most 11 times and
// tells its caller of a failure.
TEST_F(Imx505, LinkTraining) {
  struct Case {
    uint32_t trainAfter;
    uint8_t result;
    uint32_t status, reads;
  } const cases[] = {{1, 0x4D, 0, 1}, {11, 0x4D, 0, 11}, {0, 0x4D, 1, 11}, {1, 0x4C, 1, 1}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.trainAfter);
      Found(smb, [&](CImageSensorIMX505& chip) {
        uint32_t const before = sensor.LaneStatusReads();
        sensor.TrainAfter(c.trainAfter ? before + c.trainAfter : 0);
        sensor.Set(0x05C4, c.result);
        ClearWrites();
        EXPECT_EQ(chip.FullLinkTraining(), c.status);
        EXPECT_EQ(sensor.LaneStatusReads() - before, c.reads);
        EXPECT_EQ(Reg(0x0514), 0x18u);
        EXPECT_EQ(Reg(0x0510), 1u);
      });
    }
  });
}

// A channel whose ready flag never rises is polled 51 times after the
// request (a read of the flag, the four request writes, the polls, the
// status read), then reported stuck.
TEST_F(Imx505, TheAuxiliaryChannelIsPolledFiftyOneTimes) {
  With([&](CImageSensorIMX505& chip) {
    sensor.AuxStuck(true);
    yomble::testing::Clear();
    uint8_t lanes[6] = {};
    size_t const before = TransferCount();
    chip.LPDPAuxRead(0x202, 6, lanes);
    // Each read is two transfers (the register number, then the data).
    EXPECT_EQ(TransferCount() - before, 2u + 4u + 2u * 51u + 2u);
    EXPECT_TRUE(Logged("LPDP:AUX ready status stuck! \n"));
  });
}

// The binned configuration 3 halves the line marker's read-out term and
// starts from 120: 120 + 2344 / 2 for its whole window (rows 416-2759);
// its slowest rate is 2 frames a second, configuration 7's fastest 59.94.
TEST_F(Imx505, TheBinnedConfigurationsMarkerAndTheRateLimits) {
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    EXPECT_EQ(Triple(0x03C1), 120u + 2344u / 2);
    EXPECT_EQ(chip.FrameRateSet(256), 512u);
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    EXPECT_EQ(chip.FrameRateSet(0xFFFF), 15344u);
  });
}

// Link patterns need a stream (refused with a line, the pattern still
// taken, a later disable writes 0x0600 = 0); the temperature is read while
// streaming; a synchronised slave is armed, not started.
TEST_F(Imx505, PatternsTemperatureAndTheSlaveStart) {
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    yomble::testing::Clear();
    chip.TestPatternSet(7, true);
    EXPECT_TRUE(Logged("PRBS7 Test Pattern not available unless streaming started."));
    EXPECT_EQ(chip.TestPatternGet(), 7u);
    ClearWrites();
    chip.TestPatternSet(0, false);
    EXPECT_EQ(Word(0x0600), 0u);
    EXPECT_EQ(chip.TestPatternGet(), 0u);
    EXPECT_EQ(WriteOf(0xA594), 0u);  // no link pattern was running
    chip.TestPatternSet(0, true);
    EXPECT_EQ(Word(0x0600), 2u);  // colour bars
    sensor.Set(0x012A, 0x03);  // 1000
    sensor.Set(0x012B, 0xE8);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);  // idle: nothing read
    chip.SetSyncMode(kSyncSlave);
    ClearWrites();
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Word(0x0108), 0x0300u);
    EXPECT_EQ(WriteOf(0x0100), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    chip.SetSyncMode(kSyncNone);
    yomble::testing::Clear();
    // The start's time is the ISP time code's, 6 counts a microsecond.
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 6 * 1234567);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_TRUE(Logged("[1234567 us] StreamingStart 848\n")) << yomble::testing::Captured();
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 42);  // 1000 x 105 / 2047 - 9 = 42.3
    EXPECT_EQ(Reg(0x0129), 1u);
    // The start with an exposure logs its own place.
    ASSERT_EQ(chip.StreamingStop(), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.StreamingStart(3608, 100000, 512), 0u);
    EXPECT_TRUE(Logged("[1234567 us] StreamingStart 868\n"));
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 0);
    EXPECT_EQ(Reg(0x0100), 1u);
  });
}

// The start with a fourth value, through the driver base: in the SIFR
// configuration 4 the SIFR frame's exposure and line offset go out with the
// image's, elsewhere the image's alone; the stream starts, no time line.
TEST_F(Imx505, TheStartWithTheSifrFramesExposure) {
  With([&](CImageSensorIMX505& chip) {
    CImageSensor& base = chip;
    sensor.Set(0x018E, 0x12);  // the SIFR line offset the mode lists leave
    sensor.Set(0x018F, 0x34);
    uint32_t const exposure = 6128 + 4712 * 100, sifrExposure = 6128 + 4712 * 40;
    for (uint32_t config : {4u, 0u}) {
      SCOPED_TRACE(config);
      ASSERT_EQ(chip.ConfigSet(config), 0u);
      ASSERT_EQ(chip.SifrLineOffsetGet(), 0x1234u);
      ClearWrites();
      yomble::testing::Clear();
      EXPECT_EQ(base.StreamingStart(7216, exposure, 512, sifrExposure), 0u);
      EXPECT_TRUE(chip.IsStreaming());
      EXPECT_EQ(Reg(0x0100), 1u);
      EXPECT_EQ(Triple(0x014D), 100u);
      EXPECT_EQ(Triple(0x0155), 7216u);
      EXPECT_EQ(chip.FrameLengthGet(), 7216u);
      EXPECT_EQ(Reg(0x0149), 128u);  // 2.0
      EXPECT_EQ(WriteOf(0x0195), config == 4 ? 1u : 0u);
      EXPECT_EQ(WriteOf(0x018D), config == 4 ? 1u : 0u);
      if (config == 4) {
        EXPECT_EQ(Triple(0x0195), 40u);
        EXPECT_EQ(Triple(0x018D), 0x1234u);
      }
      EXPECT_FALSE(Logged("StreamingStart"));
      ASSERT_EQ(chip.StreamingStop(), 0u);
    }
  });
}

// The optical black is read from revision 1's block only on revision 1
// (the low four bits of 0x0008); revision 0 reads the later block too.
TEST_F(Imx505, TheOpticalBlackBlockFollowsTheRevision) {
  With([&](CImageSensorIMX505& chip) {
    sensor.Set(0x0401, 0x11);  // the later block's total
    sensor.Set(0x0419, 0x22);  // revision 1's
    sensor.Set(0x04B7, 0x33);  // the later block's offset
    sensor.Set(0x0473, 0x44);  // revision 1's
    struct Case {
      uint8_t revision;
      int total, offset;
    } const cases[] = {{0, 0x11, 0x33}, {1, 0x22, 0x44}, {2, 0x11, 0x33}, {0x31, 0x22, 0x44}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.revision);
      sensor.Set(0x0008, c.revision);
      EXPECT_EQ(chip.ModuleInfoGet(), 0u);
      int levels[5] = {}, offsets[5] = {};
      EXPECT_EQ(chip.ReadBlackLevel(levels, offsets, true, false, true), 0u);
      EXPECT_EQ(levels[4], c.total);
      EXPECT_EQ(offsets[4], c.offset);
    }
  });
}

// Host input out of range: a clear status, nothing written, nothing lost.
TEST_F(Imx505, MalformedHostInput) {
  With([&](CImageSensorIMX505& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    uint32_t const frame = chip.FrameLengthGet();
    for (unsigned long index : {8ul, 9ul, 255ul, 0xFFFFFFFFul}) {
      SCOPED_TRACE(index);
      ClearWrites();
      EXPECT_EQ(chip.ConfigSet(index), 1u);
      EXPECT_EQ(chip.ConfigGet(index), nullptr);
      uint32_t n = 7;
      EXPECT_EQ(chip.StaticDefectTableGet(static_cast<uint32_t>(index), nullptr, &n, nullptr), 1u);
      EXPECT_EQ(n, 0u);
      uint16_t x = 1, y = 1;
      chip.ReadOutOffsetGet(&x, &y, index == 0xFFFFFFFFul ? 9 : index);
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
      EXPECT_EQ(chip.FineIntegrationGet(static_cast<uint32_t>(index)), 0u);
      EXPECT_EQ(chip.MipiFreqGet(index), 0u);
      EXPECT_TRUE(Written().empty());
    }
    EXPECT_EQ(chip.FrameLengthGet(), frame);
    // Host windows upside down or past the array's last row.
    struct Window {
      uint16_t first, last;
    } const windows[] = {{2000, 1000}, {0, 3176}, {3100, 0xFFFF}};
    for (Window const& w : windows) {
      ClearWrites();
      chip.ReadOutSizeSet(true, 0, 0, w.first, w.last, false);
      EXPECT_TRUE(Written().empty()) << w.first << "-" << w.last;
    }
    ASSERT_EQ(chip.ConfigSet(3), 0u);  // binned: no host window
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 100, 200, false);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.SensorHsOutputLevelSet(260), 1u);
    EXPECT_EQ(chip.SensorHsOutputLevelSet(199), 1u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 400);
    EXPECT_EQ(chip.SensorHsOutputLevelSet(450), 0u);
    EXPECT_EQ(chip.ThumbnailEnable(4, true), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(5000), 0u);  // idle: remembered for the next initialisation
    EXPECT_EQ(chip.MipiFreqConfigSet(100), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0x10000ul + 5100), 1u);  // past the register's 16 bits
    EXPECT_EQ(chip.LinkOverrideGet(), 5000u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);  // the current index: the override stays
    EXPECT_EQ(chip.LinkOverrideGet(), 5000u);
  });
}

}  // namespace
