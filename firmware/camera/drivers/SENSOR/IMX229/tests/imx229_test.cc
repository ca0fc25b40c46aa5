// The IMX229 on the sensor model at 0x10: the model bytes it accepts, the
// defect lists mirrored into image coordinates, the bank registers and
// the binned configurations' frame length in line pairs, the margins, the
// temperature, context switches and link indices out of range.
#include "camera/imx229.h"

#include <vector>

#include "camera/sensor_power.h"
#include "camera/strobe_driver.h"
#include "isp/register_block.h"

#include "link_sensor_rig.h"

namespace {

// Runs the driver against a modelled sensor that answers with model word 0x0229 at the driver's
// own address.
class Imx229 : public camera::testing::LinkSensorRig<CImageSensorIMX229> {
 protected:
  Imx229() : LinkSensorRig(0x0229, 2, CImageSensorIMX229::kAddress, &CImageSensorIMX229::IsAttached) {
    // The board id is static and would otherwise carry over from one test to the next.
    CImageSensorIMX229::BoardIdSet(0);
  }
};

TEST_F(Imx229, ModelBytesAccepted) {
  struct {
    uint8_t a, b;
    bool found;
  } const cases[] = {{0x12, 0x29, true}, {0x02, 0x29, true}, {0x02, 0x28, false}, {0x03, 0x29, false}};
  Session([&](CSMBusController* smb) {
    for (auto const& c : cases) {
      // Two accepted and two refused pairs: the upper half of the first byte may vary, its lower
      // half and the second byte may not.
      sensor.Set(0x0000, c.a);
      sensor.Set(0x0001, c.b);
      CImageSensor* s = CImageSensorIMX229::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
      EXPECT_EQ(s != nullptr, c.found) << int{c.a} << " " << int{c.b};
      // The probe hands over ownership; for the refused cases this deletes a null pointer.
      delete s;
    }
  });
}

TEST_F(Imx229, DefectsMirroredAndAnEmptyListGivesNothing) {
  // Has the size the driver creates its image with; the lists sit at 512 and 544, each a count
  // byte followed by three-byte entries.
  std::vector<uint8_t> image(768);
  // List A: (X 3307, Y 2507) -> row 0, column 0; X 3308 is outside.
  image[512] = 2;
  image[513] = 3307 >> 4;
  // The middle byte is shared: the low nibble of X on top, the high nibble of Y below, here 0xB9.
  image[514] = static_cast<uint8_t>((3307 & 0x0F) << 4 | 2507 >> 8);
  image[515] = 2507 & 0xFF;
  // 3308 is the first column past the array, so the entry has to be dropped rather than mirrored
  // to -1.
  image[516] = 3308 >> 4;
  image[517] = static_cast<uint8_t>((3308 & 0x0F) << 4);
  // List B: the same pixel again and (X 3300, Y 2500) -> (7, 7).
  image[544] = 2;
  // Copies the first entry of list A, to show that a pixel named by both lists is counted once.
  std::copy(image.begin() + 513, image.begin() + 516, image.begin() + 545);
  // 3307 - 3300 = 7 and 2507 - 2500 = 7.
  image[548] = 3300 >> 4;
  image[549] = static_cast<uint8_t>((3300 & 0x0F) << 4 | 2500 >> 8);
  image[550] = 2500 & 0xFF;
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX229& chip) {
      // Four entries went in; the one outside the array and the repeated one are gone.
      ASSERT_EQ(chip.DefectCountGet(), 2u);
      // The order is checked too: the list is sorted, so the pixel in row 0 comes before the one
      // in row 7.
      EXPECT_EQ(chip.DefectsGet()[0].row, 0);
      EXPECT_EQ(chip.DefectsGet()[0].col, 0);
      EXPECT_EQ(chip.DefectsGet()[1].row, 7);
      uint32_t count = 0;
      sCIspStaticDPCData records[4] = {};
      EXPECT_EQ(chip.StaticDefectTableGet(0, nullptr, &count, records), 0u);
      EXPECT_EQ(count, 2u);
      EXPECT_EQ(chip.StaticDefectTableGet(2, nullptr, &count, records), 0u);  // binned: none
      EXPECT_EQ(count, 0u);
      // With the record: the packed list (64-byte aligned) of two pixels,
      // and for a binned configuration the same buffer holding none.
      sCImageSensorStaticDefecTableInfo info{};
      EXPECT_EQ(chip.StaticDefectTableGet(0, &info, &count, nullptr), 0u);
      EXPECT_EQ(count, 2u);
      // Two pixels, one 32-bit word for each.
      EXPECT_EQ(info.bytes, 8u);
      ASSERT_NE(info.address, 0u);
      EXPECT_EQ(info.address % 64, 0u);
      uint64_t const packed = info.address;
      // Filled with ones so that the zeros below show the record was really cleared.
      info = {1, 1, 1};
      EXPECT_EQ(chip.StaticDefectTableGet(2, &info, &count, nullptr), 0u);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(info.address, packed);
      EXPECT_EQ(info.bytes, 0u);
      EXPECT_EQ(info.entries, 0u);
      // 5 is one past the last configuration.
      EXPECT_EQ(chip.StaticDefectTableGet(5, nullptr, &count, records), 1u);
    });
    // In a zeroed image both count bytes are 0, so the driver found next has no defects.
    sensor.Image(std::vector<uint8_t>(768));
    Found(smb, [&](CImageSensorIMX229& chip) {
      sCImageSensorStaticDefecTableInfo info{};
      // Starts at 7 so that a count left unwritten would show.
      uint32_t count = 7;
      // Having no defects is a success in every configuration, unlike an unknown configuration,
      // which returns 1.
      for (uint32_t config = 0; config < 5; ++config) {
        EXPECT_EQ(chip.StaticDefectTableGet(config, &info, &count, nullptr), 0u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(info.bytes, 0u);
      }
    });
  });
}

TEST_F(Imx229, BanksFrameLengthMarginsAndTemperature) {
  // Byte 17 is zero, which leaves the short-margin flag clear for the limits below.
  std::vector<uint8_t> image(768);
  sensor.Image(image);
  With([&](CImageSensorIMX229& chip) {
    // A binned configuration, so the frame length register counts line pairs while FrameLengthGet
    // still reports lines.
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_EQ(chip.TotalVSizeSet(2628), 0u);
    // Offset 0x60 in the first bank; the same offset is read at 0x0260 after the switch.
    EXPECT_EQ(Word(0x0160), 1314u);
    EXPECT_EQ(chip.FrameLengthGet(), 2628u);
    uint32_t const line = chip.LineLengthGet();
    // Short-margin flag clear: frame length - 8; tiny exposures 2.
    EXPECT_EQ(chip.ExposureUpdate(100000u * line), 0u);
    EXPECT_EQ(Word(0x015A), 2620u);
    EXPECT_EQ(chip.ExposureUpdate(line), 0u);
    EXPECT_EQ(Word(0x015A), 2u);
    // The limit is 4 - 8 = -4 here. Unsigned arithmetic would turn it into a huge value and let
    // the exposure through.
    EXPECT_EQ(chip.TotalVSizeSet(4), 0u);  // a frame below the margin
    EXPECT_EQ(chip.ExposureUpdate(100000u * line), 0u);
    EXPECT_EQ(Word(0x015A), 2u);
    EXPECT_EQ(chip.AnalogGainUpdate(1000), 0u);
    // 190 is below 193, the code from which the driver uses its other pair of register words.
    EXPECT_EQ(Reg(0x0157), 190);
    // The second bank after a context switch (2 <-> 0 only).
    for (uint32_t bad : {1u, 3u, 4u, 6u, 0xFFFFu}) EXPECT_EQ(chip.ContextSwitchTo(bad), 1u) << bad;
    // Names the configuration being left; the driver ends up in 0, as the index check below shows.
    EXPECT_EQ(chip.ContextSwitchTo(2), 0u);
    EXPECT_EQ(chip.ContextGet(), 1u);
    EXPECT_EQ(chip.ConfigIndexGet(), 0);
    EXPECT_EQ(chip.TotalVSizeSet(2717), 0u);
    // Configuration 0 is not binned, so 2717 is only made even and not halved.
    EXPECT_EQ(Word(0x0260), 2716u);
    for (unsigned long index : {9ul, 100ul}) EXPECT_EQ(chip.MipiFreqConfigSet(index), 1u);
    // Temperature: 12 -> 0 degrees; 0 keeps the last.
    ASSERT_EQ(chip.StreamingStart(), 0u);
    // Set anew before each read, because the driver writes 0x80 back afterwards, which would read
    // as 0. 12 x 105 / 127 = 9 lies below the offset of 10, so the result is 0.
    sensor.Set(0x0140, 12);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
    sensor.Set(0x0140, 60);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 39);  // 60 x 105 / 127 - 10
    sensor.Set(0x0140, 0);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 39);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.chipWord, 0x016Cu);
    EXPECT_EQ(info.interface, 2u);
  });
}

}  // namespace

namespace {

// On a companion board the part at 0x42 on bus 1 is switched on and its
// revision read; elsewhere nothing reaches bus 1.
TEST_F(Imx229, TheCompanionPartOnBusOne) {
  // The pin block's word that switches the part on.
  isp::RegisterBlock enable("companion", 0x22BAA8000ull, 0x100);
  rig.bus.Attach(0x22BAA8000ull, enable);
  isp::I2cRegisterSlave companion{1};
  // The revision the driver is expected to read from register 0.
  companion.Set(0x00, 0x21);
  rig.hw.i2cBus[1].Attach(CImageSensorIMX229::kCompanion, &companion);
  sensor.Image(std::vector<uint8_t>(768));
  Session([&](CSMBusController* smb) {
    auto* one = new CSMBusController("Smb01", nullptr, CSMBusController::kBlock0 + 0x1000, 1, 21);
    KS_delay(0, 2);
    CImageSensorIMX229::CompanionBusSet(one);
    // The bus is known, but board 0 is not a companion board, so the revision stays at -1.
    Found(smb, [&](CImageSensorIMX229& chip) { EXPECT_EQ(chip.CompanionRevisionGet(), -1); });
    EXPECT_TRUE(rig.hw.i2cBus[1].Transfers().empty());
    // 167 is the first board of the companion range. The id must be set before the driver is
    // built, as only the constructor looks for the part.
    CImageSensorIMX229::BoardIdSet(167);
    Found(smb, [&](CImageSensorIMX229& chip) {
      EXPECT_EQ(chip.CompanionRevisionGet(), 0x21);
      EXPECT_TRUE(Logged("Sovend Enabled"));
      EXPECT_TRUE(Logged("Sovend Revision: 0x21"));
      // Shows that the part was switched on as well as read.
      EXPECT_EQ(enable.Peek<uint32_t>(0x14), 0x41u);
    });
    // The part stops answering: the driver is still created, just without a revision.
    companion.NackAddress(8);
    Found(smb, [&](CImageSensorIMX229& chip) {
      EXPECT_EQ(chip.CompanionRevisionGet(), -1);
      EXPECT_TRUE(Logged("Pre-revision Sovend"));
    });
    // The driver class keeps this pointer in a static member, so it is cleared before the bus
    // object is deleted.
    CImageSensorIMX229::CompanionBusSet(nullptr);
    CImageSensorIMX229::BoardIdSet(0);
    delete one;
  });
}

}  // namespace

namespace {

// Configuration 0 (3264 x 2456, 3448 clocks a line at 280.8 MHz, a 12 MHz
// input clock): test patterns, the strobe and the module's shading grid.
TEST_F(Imx229, PatternsStrobeAndShadingGrid) {
  std::vector<uint8_t> image(768);
  // 396 ones sum to 0x18C, whose low byte is 140.
  for (int k = 99; k < 99 + 396; ++k) image[k] = 1;  // sum 396: low byte 140
  // Both low bits have to be set for the grid to count as valid.
  image[96] = 3;
  image[495] = 116;  // 256 - 140
  sensor.Image(image);
  // Multiplied by the frame length to give the strobe's high period.
  CStrobeDriver::strobe_hi_period_frames = 2;
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX229& chip) {
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      struct {
        uint32_t pattern;
        uint16_t mode;
      } const patterns[] = {{0, 2}, {1, 4}, {2, 1}, {3, 3}, {4, 5}, {5, 6}, {6, 0}, {9, 0}};
      for (auto const& p : patterns) {
        // A value the driver does not write, so that an expected mode of 0 proves a write took
        // place.
        sensor.Set(0x0600, 0xEE);
        EXPECT_EQ(chip.TestPatternSet(p.pattern, true), 0u) << p.pattern;
        EXPECT_EQ(Word(0x0600), p.mode) << p.pattern;
      }
      EXPECT_EQ(Word(0x0624), 3264u);
      EXPECT_EQ(Word(0x0626), 2456u);
      // A pattern is switched on again first, since the loop ended with mode 0 and the check after
      // switching off would pass by itself.
      EXPECT_EQ(chip.TestPatternSet(1, true), 0u);
      EXPECT_EQ(chip.TestPatternSet(1, false), 0u);
      EXPECT_EQ(Word(0x0600), 0u);

      chip.FlashOutRequest(true);
      EXPECT_EQ(Reg(0x0322), 148);  // 3448 x 12 MHz / 280.8 MHz + 1
      // 5434 lines, which fits the 16-bit register.
      EXPECT_EQ(Word(0x0334), 2u * 2717u);
      for (uint32_t reg : {0x032Fu, 0x0338u, 0x0324u, 0x0320u}) EXPECT_EQ(Reg(reg), 1) << reg;
      chip.FlashOutRequest(false);
      EXPECT_EQ(Reg(0x0320), 0);

      uint8_t columns = 0, rows = 0;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&columns, &rows, &size);
      EXPECT_EQ(columns, 11);
      EXPECT_EQ(rows, 9);
      EXPECT_EQ(size, 396);
      // Starts at 9, neither of the two results, so a missing write would be noticed.
      uint8_t valid = 9, grid[396] = {};
      float x[11] = {}, y[9] = {};
      chip.PerModuleLSCGet(&valid, grid, x, y);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(grid[0], 1);
      EXPECT_EQ(grid[395], 1);
      // The first and last nodes show that the spacing covers both ends of the range.
      EXPECT_FLOAT_EQ(x[0], 0.01f);
      EXPECT_FLOAT_EQ(x[10], 0.99f);
      EXPECT_FLOAT_EQ(y[8], 0.99f);
      // Every output may be left out.
      chip.PerModuleLSCGet(nullptr, nullptr, nullptr, nullptr);
    });
    // One flag bit clear, or a wrong check byte: not valid.
    image[96] = 1;
    // The memory is read when a driver is set up, so a changed image needs a new driver.
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX229& chip) {
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
    });
    // The flags are right again and the check byte is one too high, so only the sum can make it
    // fail.
    image[96] = 3, image[495] = 117;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX229& chip) {
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
    });
  });
}

}  // namespace

namespace {

// The rails, lines 200 + entry (entry 1 absent), with the virtual time of
// each switch.
struct Imx229Lines {
  // Static because the hooks below capture nothing and reach their log through these members.
  static std::vector<std::pair<int, bool>> lines;
  static std::vector<uint64_t> times;
  static camera::testing::IspRig* rig;
};
std::vector<std::pair<int, bool>> Imx229Lines::lines;
std::vector<uint64_t> Imx229Lines::times;
camera::testing::IspRig* Imx229Lines::rig = nullptr;

// Adds hooks that record rail switching instead of driving real lines.
class Imx229Power : public Imx229 {
 protected:
  Imx229Power() {
    // Static logs outlive a test, so they start empty.
    Imx229Lines::lines.clear();
    Imx229Lines::times.clear();
    Imx229Lines::rig = &rig;
    CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
      for (uint16_t k = 0; k < 10; ++k) rails->lines[k] = static_cast<uint16_t>(200 + k);
      rails->lines[1] = sPowerRailInfo::kNoLine;
      return true;
    };
    CSensorPower::services.lineSet = [](uint16_t line, bool on) {
      Imx229Lines::lines.emplace_back(line, on);
      Imx229Lines::times.push_back(Imx229Lines::rig->Ms());
    };
  }
  // The services are global; without this the hooks would stay installed for later tests.
  ~Imx229Power() override { CSensorPower::services = {}; }
};

TEST_F(Imx229Power, RailsInTheirOrderAndOffOnARefusal) {
  using Lines = std::vector<std::pair<int, bool>>;
  Session([&](CSMBusController* smb) {
    CImageSensor* s = CImageSensorIMX229::IsAttached(smb, "S", nullptr, nullptr, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Imx229Lines::lines, (Lines{{208, true}, {209, true}, {206, true}}));
    ASSERT_EQ(Imx229Lines::times.size(), 3u);
    // A lower bound only, since other work may add to the virtual time.
    EXPECT_GE(Imx229Lines::times[1] - Imx229Lines::times[0], 2u);  // entry 9 after 2 ms
    // The driver must hold its own copy of the rails, because PowerOff and PowerOn below work from
    // it.
    EXPECT_EQ(s->PowerRailsGet().lines[8], 208);
    Imx229Lines::lines.clear();
    Imx229Lines::times.clear();
    s->PowerOff();
    // The rail switched on last goes off first.
    EXPECT_EQ(Imx229Lines::lines, (Lines{{206, false}, {209, false}, {208, false}}));
    ASSERT_EQ(Imx229Lines::times.size(), 3u);
    EXPECT_GE(Imx229Lines::times[1] - Imx229Lines::times[0], 2u);
    EXPECT_GE(Imx229Lines::times[2] - Imx229Lines::times[1], 2u);
    Imx229Lines::lines.clear();
    s->PowerOn();
    EXPECT_EQ(Imx229Lines::lines, (Lines{{208, true}, {209, true}, {206, true}}));
    delete s;
    // Another chip's bytes: powered, then off again, no driver.
    sensor.Set(0x0001, 0x28);
    // The model byte is now wrong, so one log has to show the complete on and off sequences.
    Imx229Lines::lines.clear();
    EXPECT_EQ(CImageSensorIMX229::IsAttached(smb, "S", nullptr, nullptr, 0, 1), nullptr);
    EXPECT_EQ(Imx229Lines::lines,
              (Lines{{208, true}, {209, true}, {206, true}, {206, false}, {209, false}, {208, false}}));
    sensor.Set(0x0001, 0x29);
  });
}

// The constant and board-dependent answers, the read-out start, the
// black-level hold and the context queries.
TEST_F(Imx229, AnswersStartPositionBlackLevelAndContextQueries) {
  sensor.Image(std::vector<uint8_t>(768));
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX229& chip) {
      // The link rates only on the boards that program them.
      EXPECT_EQ(chip.MipiFreqGet(0), 0u);
      // Both ends of the range 180 to 183 and the two single boards; 184 below is just outside.
      for (uint32_t board : {180u, 183u, 44u, 45u}) {
        // Changing the board under an existing driver works because it looks the id up on each
        // call.
        CImageSensorIMX229::BoardIdSet(board);
        EXPECT_EQ(chip.MipiFreqGet(0), 870000000u) << board;
        EXPECT_EQ(chip.MipiFreqGet(8), 792000000u) << board;
        // 9 is one past the last link entry.
        EXPECT_EQ(chip.MipiFreqGet(9), 0u) << board;
      }
      CImageSensorIMX229::BoardIdSet(184);
      EXPECT_EQ(chip.MipiFreqGet(4), 0u);
      EXPECT_EQ(chip.PixFreqGet(0), 280800000u);
      EXPECT_EQ(chip.PixFreqGet(1), 0u);
      // Stabilisation by board.
      struct {
        uint32_t board;
        bool stabilisation;
      } const boards[] = {{35, false}, {36, false}, {56, false}, {57, false}, {58, true},
                          {59, false}, {62, false}, {63, true},  {0, true}};
      for (auto const& b : boards) {
        CImageSensorIMX229::BoardIdSet(b.board);
        // The flags start opposite to the expected answers, so an output left unwritten fails.
        bool focus = false, stab = !b.stabilisation, flash = true;
        uint32_t type = 9;
        chip.GetBasicModuleInfo(&focus, &stab, &type, &flash);
        EXPECT_TRUE(focus) << b.board;
        EXPECT_EQ(stab, b.stabilisation) << b.board;
        EXPECT_EQ(type, 0u);
        EXPECT_FALSE(flash);
      }
      chip.GetBasicModuleInfo(nullptr, nullptr, nullptr, nullptr);
      CImageSensorIMX229::BoardIdSet(0);
      // 8 lines (the ratio of 4.0 >> 7) of each configuration's line.
      EXPECT_EQ(chip.MinEITGet(0), 8u * 3448u);
      EXPECT_EQ(chip.MinEITGet(2), 8u * 1784u);
      // An unknown configuration gives 0.
      EXPECT_EQ(chip.MinEITGet(5), 0u);
      for (uint32_t config = 0; config < 6; ++config) {
        uint32_t mask = 9;
        chip.BinningModeSupportGet(config, &mask);
        EXPECT_EQ(mask, config == 2 || config == 3 ? 4u : 0u) << config;
      }
      chip.BinningModeSupportGet(2, nullptr);

      ASSERT_EQ(chip.ConfigSet(4), 0u);
      // The exact quotient is 61.89; it is cut, not rounded.
      EXPECT_EQ(chip.SensorExtraVBGet(), 61u);  // 280.8 MHz x 760 us / 3448
      chip.StartPositionSet(992, 868);
      // Both banks carry the start position, whichever is in use.
      for (uint32_t reg : {0x0164u, 0x0264u}) EXPECT_EQ(Word(reg), 992u) << reg;
      for (uint32_t reg : {0x0168u, 0x0268u}) EXPECT_EQ(Word(reg), 868u) << reg;
      EXPECT_EQ(chip.BLCUpdateSuspend(), 0u);
      EXPECT_EQ(Reg(0x4954), 0x60);
      EXPECT_EQ(Reg(0x4956), 0x27);
      EXPECT_EQ(chip.BLCUpdateResume(), 0u);
      EXPECT_EQ(Reg(0x4954), 0x63);
      EXPECT_EQ(Reg(0x4956), 0x07);
      // Not streaming: the coarse lines are only kept.
      ClearWrites();
      EXPECT_EQ(chip.ExposureWithTotalVUpdate(3000, 100000u * 3448), 0u);
      EXPECT_EQ(chip.CoarseGet(), 2992u);  // frame length - 8
      // Still the length of configuration 4, not the 3000 asked for.
      EXPECT_EQ(chip.FrameLengthGet(), 2717u);
      EXPECT_TRUE(Written().empty());
      chip.ContextSwitchStreamingResume();
      EXPECT_TRUE(chip.IsStreaming());
      EXPECT_EQ(Reg(0x0100), 1);
      // One clock short of 11 lines, so 10 are expected.
      EXPECT_EQ(chip.ExposureWithTotalVUpdate(3001, 10u * 3448 + 3447), 0u);
      EXPECT_EQ(chip.CoarseGet(), 10u);
      EXPECT_EQ(Word(0x015A), 10u);
      EXPECT_EQ(Word(0x0160), 3000u);  // even
      // The driver keeps the odd length it was given although the register holds 3000.
      EXPECT_EQ(chip.FrameLengthGet(), 3001u);
      chip.ContextSwitchStreamingSuspend();
      EXPECT_FALSE(chip.IsStreaming());
      EXPECT_EQ(Reg(0x0100), 0);

      // Records by kind: 2 and 6 step down for kind 0, 0 and 4 up for 2
      // (also asked through the driver base).
      EXPECT_EQ(static_cast<CImageSensor&>(chip).ContextSensorConfigGet(2, 0), chip.ConfigGet(0));
      EXPECT_EQ(chip.ContextSensorConfigGet(6, 0), chip.ConfigGet(4));
      EXPECT_EQ(chip.ContextSensorConfigGet(0, 2), chip.ConfigGet(2));
      EXPECT_EQ(chip.ContextSensorConfigGet(4, 2), nullptr);  // no configuration 6
      EXPECT_EQ(chip.ContextSensorConfigGet(3, 2), chip.ConfigGet(3));
      EXPECT_EQ(chip.ContextSensorConfigGet(9, 0), nullptr);
      // The pair's looked-up and reported kinds, in configurations 0 and 2.
      struct {
        int16_t config;
        uint32_t from, to, out, answer;
      } const cases[] = {
          {0, 2, 1, 1, 0xFFFF},          {0, 1, 2, 1, 0xFFFF},        {0, 0, 3, 0xFFFFFFFF, 0xFFFF},
          {0, 0, 2, 2, 2},               {0, 2, 0, 0, 0},             {2, 0, 2, 2, 2},
          {2, 2, 0, 0, 0},               {2, 5, 0, 0, 0},             {2, 0, 3, 0xFFFFFFFF, 2},
          {2, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
      };
      for (auto const& c : cases) {
        // Makes the configuration current without a reset or any register write.
        chip.ConfigUpdate(static_cast<unsigned long>(c.config));
        uint32_t out = 7;
        // For example, configuration 2 with from 0 to 3: kind 0 leads to row 0, and the reported
        // kind 0xFFFFFFFF to the configuration's own row 2, so the answer is 2.
        EXPECT_EQ(chip.IsContextSwitchRequired(c.from, c.to, &out), c.answer) << c.config << " " << c.from << " " << c.to;
        EXPECT_EQ(out, c.out) << c.config << " " << c.from << " " << c.to;
        EXPECT_EQ(chip.IsContextSwitchRequired(c.from, c.to, nullptr), c.answer);
      }
    });
    // No configuration chosen: nothing to switch to.
    Found(smb, [&](CImageSensorIMX229& chip) {
      uint32_t out = 7;
      // With no configuration both lookups give 0xFFFF and count as equal, yet out still receives
      // the requested kind.
      EXPECT_EQ(chip.IsContextSwitchRequired(0, 2, &out), 0xFFFFu);
      EXPECT_EQ(out, 2u);
    });
  });
}

}  // namespace
