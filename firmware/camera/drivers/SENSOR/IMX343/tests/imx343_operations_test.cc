// The IMX343's remaining host and capture operations on its sensor model:
// test patterns on the sensor and on the four link lanes, the strobe, the
// black-level clamp, the thermometer, the sensor-made thumbnails, the SIFR
// read-out's gains and exposures, the white-balance clip and the constant
// answers, each read back as the bytes the sensor received.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/imx343.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/strobe_driver.h"
#include "link_sensor_rig.h"

namespace {

using camera::testing::gMargin;
using Writes = std::vector<std::pair<uint32_t, uint8_t>>;

// Fixture for the tests below. The constructor loads a new-layout memory image before a driver
// exists, because With builds the chip object and that object reads the memory when it is found. A
// test that needs another image or chip revision therefore sets it on the sensor model before With
// or Found, not inside the body.
class Imx343Operations : public camera::testing::LinkSensorRig<CImageSensorIMX343> {
 protected:
  Imx343Operations() : LinkSensorRig(0x0343, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX343::IsAttached) {
    sensor.Image(camera::testing::NewLayoutImage(25, 0x3041));
  }
};

// Patterns 0-5 and above 8 write the sensor's pattern registers; 7 and 8
// run the link's sequence over its four lanes, only while streaming.
TEST_F(Imx343Operations, TestPatternsOnTheSensorAndOnTheFourLinkLanes) {
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // The host's pattern number is not the sensor's: 0 becomes word 0x0002 at 0x0600, 3 becomes
    // 0x0001 and 5 becomes 0x0100, while 12 passes through unchanged. Pattern 3 also fills four
    // colour words (0, 0x03FF, 0, 0x03FF), and these must come before the word that selects the
    // pattern.
    struct Case {
      uint32_t pattern;
      Writes writes;
    } const sensorPatterns[] = {
        {0, {{0x0600, 0x00}, {0x0601, 0x02}}},
        {3,
         {{0x0602, 0x00},
          {0x0603, 0x00},
          {0x0604, 0x03},
          {0x0605, 0xFF},
          {0x0606, 0x00},
          {0x0607, 0x00},
          {0x0608, 0x03},
          {0x0609, 0xFF},
          {0x0600, 0x00},
          {0x0601, 0x01}}},
        {5, {{0x0600, 0x01}, {0x0601, 0x00}}},
        {12, {{0x0600, 0x00}, {0x0601, 0x0C}}},
    };
    // The whole write list is compared, so an extra write, a missing one or a changed order fails
    // the case, not just a wrong final value.
    for (Case const& c : sensorPatterns) {
      ClearWrites();
      EXPECT_EQ(chip.TestPatternSet(c.pattern, true), 0u) << c.pattern;
      EXPECT_EQ(Written(), c.writes) << c.pattern;
    }
    // Not streaming: the link patterns print their line and write nothing,
    // but the pattern is kept.
    yomble::testing::Clear();
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_TRUE(Logged("PRBS7 Test Pattern not available unless streaming started.\n"));
    EXPECT_EQ(chip.TestPatternSet(8, true), 0u);
    EXPECT_TRUE(Logged("D10.2 Test Pattern not available unless streaming started.\n"));
    EXPECT_EQ(Written().size(), 0u);
    EXPECT_EQ(chip.LastTestPatternGet(), 8u);
    // PN31 needs no streaming to start; its switching off does, so not
    // streaming only the generator word goes to 0 and the link stays set.
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(6, true), 0u);
    EXPECT_TRUE(Logged("PN31 selected.\n"));
    Writes const pn31 = {{0xB910, 0x02}, {0xB911, 0x01}, {0xB913, 0x01},
                         {0xB93B, 0x01}, {0xB93F, 0x01}, {0xB903, 0x01}};
    EXPECT_EQ(Written(), pn31);
    EXPECT_EQ(chip.LastTestPatternGet(), 6u);
    ClearWrites();
    // Switching off writes word 0x0000, although the same number 0 with true writes 0x0002. The
    // number passed is remembered even when the call disables.
    EXPECT_EQ(chip.TestPatternSet(0, false), 0u);
    EXPECT_FALSE(Logged("PN31 deselected.\n"));
    EXPECT_EQ(Written(), (Writes{{0x0600, 0x00}, {0x0601, 0x00}}));
    EXPECT_EQ(chip.LastTestPatternGet(), 0u);

    ASSERT_EQ(chip.StreamingStart(), 0u);
    // Cleared after the start, so that the start's own writes stay out of the list compared below.
    // The clock is read here too, so only the pattern's waits are timed.
    ClearWrites();
    uint32_t const before = KS_inqtime();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_TRUE(Logged("PRBS7 selected. Issue propertywrite (ch) 0x500 0\n"));
    // The order is part of the expectation: the common link registers come first, then the
    // per-lane ones, which lie 0x10 apart (0xA543, 0xA553, 0xA563, 0xA573). The value 0x06 in
    // those four selects PRBS7; the D10.2 case further down expects 0x01 in the same places.
    Writes const prbs7 = {
        {0x05D4, 0x0F}, {0x0550, 0x00}, {0x0525, 0x01}, {0x0600, 0x01}, {0x0601, 0x00}, {0xA594, 0x01}, {0xA707, 0x00},
        {0xA717, 0x00}, {0xA71F, 0x00}, {0xA0E2, 0x07}, {0xA0E3, 0xE0}, {0xA509, 0x0F}, {0xA543, 0x06}, {0xA553, 0x06},
        {0xA563, 0x06}, {0xA573, 0x06}, {0xA703, 0x00}, {0xA544, 0x01}, {0xA554, 0x01}, {0xA564, 0x01}, {0xA574, 0x01}};
    EXPECT_EQ(Written(), prbs7);
    // Nine waits of 100 ms between the lane writes.
    EXPECT_GE(KS_inqtime() - before, 900u);

    ClearWrites();
    // The number given is 2 while 7 is running, so the link is switched off without the caller
    // having to name the running pattern. The pattern word is cleared once before the link
    // registers and once more among them, hence its two appearances in the list.
    EXPECT_EQ(chip.TestPatternSet(2, false), 0u);
    EXPECT_TRUE(Logged("PRBS7/10.2 deselected.\n"));
    Writes const off = {{0x0600, 0x00}, {0x0601, 0x00}, {0x0550, 0x01}, {0x0525, 0x01}, {0x0600, 0x00}, {0x0601, 0x00},
                        {0xA594, 0x00}, {0xA707, 0x0F}, {0xA71F, 0x0F}, {0xA0E2, 0x00}, {0xA0E3, 0x00}, {0xA509, 0x00},
                        {0xA543, 0x00}, {0xA553, 0x00}, {0xA703, 0x0F}, {0xA544, 0x00}, {0xA554, 0x00}};
    EXPECT_EQ(Written(), off);
    EXPECT_EQ(chip.LastTestPatternGet(), 2u);

    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(8, true), 0u);
    EXPECT_TRUE(Logged("D10.2 selected. Issue propertywrite (ch) 0x500 0\n"));
    // D10.2 shares most of the PRBS7 sequence but must leave 0x05D4 unwritten and put 0 in 0xA509,
    // where PRBS7 writes 0x0F to both.
    EXPECT_EQ(WriteOf(0x05D4), 0u);
    EXPECT_EQ(Reg(0xA509), 0x00);
    for (uint32_t lane : {0xA543u, 0xA553u, 0xA563u, 0xA573u}) EXPECT_EQ(Reg(lane), 0x01) << lane;

    // PN31 on the link, and another pattern after it turns it off first.
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(6, true), 0u);
    EXPECT_TRUE(Logged("PN31 selected.\n"));
    EXPECT_EQ(Reg(0xB910), 0x02);
    // The chip is streaming now, so unlike the idle case above the deselect line appears and
    // 0xB910 returns to 0. Pattern 1 uses the same select word as pattern 3 and differs in its
    // colour words: the first one is 0x0200 here.
    EXPECT_EQ(chip.TestPatternSet(1, true), 0u);
    EXPECT_TRUE(Logged("PN31 deselected.\n"));
    EXPECT_EQ(Reg(0xB910), 0x00);
    EXPECT_EQ(Word(0x0602), 0x0200u);
    EXPECT_EQ(Word(0x0600), 0x0001u);
  });
}

TEST_F(Imx343Operations, StrobeAndBlackLevelClamp) {
  // The two revisions swap the registers 0x034C and 0x0360 for the flash request, and each case
  // checks that the other one stays unwritten. The delays differ because the revisions have
  // different line times: revision 1 has 4192 clocks at 801.6 MHz, which makes 298,879 lines, and
  // 298,879 - 262,144 = 36,735.
  struct Case {
    char const* what;
    uint8_t revision;
    uint16_t requestRegister, absentRegister;
    uint32_t delay;
  } const cases[] = {
      {"revision 2", 2, 0x034C, 0x0360, 37733},
      {"revision 1", 1, 0x0360, 0x034C, 36735},
  };
  // A static member, so one assignment serves the drivers of both cases.
  CStrobeDriver::strobe_hi_period_frames = 2;
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      // Set before Found, since the driver created there takes its register choice from the
      // revision it reads.
      sensor.Set(0x0008, c.revision);
      Found(smb, [&](CImageSensorIMX343& chip) {
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        // Read before the request, as the expected high period is derived from it and truncated:
        // 3198 lines give 7675 on revision 2, and 3184 give 7641 on revision 1.
        uint32_t const frame = chip.FrameLengthGet();
        ClearWrites();
        chip.FlashOutRequest(true);
        EXPECT_EQ(Triple(0x0365), 0u) << c.what;
        // ConfigSet leaves a line count here (46 on revision 2), so the 0 shows that the request
        // clears it.
        EXPECT_EQ(Reg(0x0347), 0) << c.what;
        // The frame length x 1.2 x two frames of high period.
        EXPECT_EQ(Triple(0x0359), static_cast<uint32_t>(frame * 2.4)) << c.what;
        // The request register is widened to 32 bits because the elements of a braced list in a
        // range-for must all have one type.
        for (uint32_t reg : {0x012Fu, uint32_t{c.requestRegister}, 0x0348u, 0x0340u}) EXPECT_EQ(Reg(reg), 1) << reg;
        EXPECT_EQ(WriteOf(c.absentRegister), 0u) << c.what;
        chip.FlashOutRequest(false);
        for (uint32_t reg : {0x012Fu, 0x0340u, 0x0348u}) EXPECT_EQ(Reg(reg), 0) << reg;

        // Table C, configuration 0: a line of 5.2121 us. 1,563,000 us are
        // 299,877 lines, past the frame (logged) and cut to 18 bits.
        yomble::testing::Clear();
        ClearWrites();
        // The arguments are delay and pulse width in microseconds. The width of 100 us is 19.18
        // lines, cut to 19. The delay of 299,877 lines keeps its low 18 bits: 299,877 - 262,144 =
        // 37,733.
        chip.FlashOutPulseConfig(1563000.0f, 100.0f);
        EXPECT_EQ(Triple(0x0359), 19u) << c.what;
        EXPECT_EQ(Triple(0x0365), c.delay) << c.what;
        EXPECT_EQ(Reg(0x5211), 1);
        EXPECT_EQ(Reg(0x0360), 1);
        EXPECT_TRUE(Logged("Delay time too long")) << c.what;
        // Revision 2 selects the pulse through 0x034C alone, with the value 2. Revision 1 uses
        // 0x034D and holds 0x034C and 0x034F at 0.
        if (c.revision >= 2) {
          EXPECT_EQ(Reg(0x034C), 2);
          EXPECT_EQ(WriteOf(0x034D), 0u);
        } else {
          EXPECT_EQ(Reg(0x034C), 0);
          EXPECT_EQ(Reg(0x034F), 0);
          EXPECT_EQ(Reg(0x034D), 1);
        }
        // Cleared directly in the model, so the 1 read back can only come from the trigger.
        sensor.Set(0x0340, 0);
        chip.FlashOutTrigger();
        EXPECT_EQ(Reg(0x0340), 1);

        ClearWrites();
        EXPECT_EQ(chip.BlackLevelClampEnable(true), 0u);
        EXPECT_EQ(Written(), (Writes{{0x7511, 0x20}, {0x7523, 0x11}}));
        ClearWrites();
        // Disabling takes one write more than enabling: 0x7514 appears only in this list.
        EXPECT_EQ(chip.BlackLevelClampEnable(false), 0u);
        EXPECT_EQ(Written(), (Writes{{0x7511, 0x21}, {0x7523, 0x10}, {0x7514, 0x08}}));
      });
    }
  });
  sensor.Set(0x0008, 2);
}

TEST_F(Imx343Operations, ThermometerReadWhileStreamingOrWhenIdleReadsAreAllowed) {
  sensor.Set(0x0008, 1);
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // The raw value is in place before the first read, so the 0 returned next is the driver's
    // initial value and not a reading.
    sensor.Set(0x0129, 254);
    ClearWrites();
    // Idle without idle reads: the last value, nothing read or written.
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
    EXPECT_EQ(Written().size(), 0u);
    // Idle reads on revision 1 unlock the chip first.
    chip.IdleTemperatureReadSet(true);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 96);  // 254 x 105 / 254 - 9
    EXPECT_EQ(Written(),
              (Writes{{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x5800, 0x02}, {0x0128, 0x01}}));
    // Idle reads are turned off again so that the next reading is allowed by streaming alone. Its
    // write list then holds just the measurement request, without the unlock writes of the idle
    // path.
    chip.IdleTemperatureReadSet(false);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    sensor.Set(0x0129, 12);  // 12 x 105 / 254 - 9 = -4.04
    ClearWrites();
    EXPECT_EQ(chip.SensorTemperatureReadGet(), -4);
    EXPECT_NEAR(chip.TemperatureGet(), -4.039f, 0.001f);
    EXPECT_EQ(Written(), (Writes{{0x0128, 0x01}}));
  });
}

TEST_F(Imx343Operations, ThumbnailsFollowTheirDivisors) {
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // Divisors 16 and 12 over 4224 x 3024.
    EXPECT_EQ(Word(0x01D1), 0x100Cu);
    // The high byte is the horizontal divisor and the low byte the vertical one, held once per
    // thumbnail. Each stream is half the divided size: 4224 / 16 / 2 = 132 wide and 3024 / 12 / 2
    // = 126 high. The size is four times the width by twice the height.
    EXPECT_EQ(Word(0x01DD), 0x100Cu);
    sSensorStreamInfo const* streams = chip.StreamInfoGet(0);
    for (int k : {1, 2}) {
      EXPECT_EQ(streams[k].width, 132u);
      EXPECT_EQ(streams[k].height, 126u);
      EXPECT_EQ(streams[k].size, 528u * 252u);
    }
    EXPECT_EQ(Reg(0x01D0), 0);
    EXPECT_EQ(Reg(0x01DC), 0);
    // Called through the base class to show that this route reaches the same registers. Divisors
    // of 8 give 4224 / 8 / 2 = 264 and 3024 / 8 / 2 = 189.
    EXPECT_EQ(static_cast<CImageSensor&>(chip).ThumbnailSet(8, 8), 0u);
    EXPECT_EQ(Word(0x01D1), 0x0808u);
    uint32_t h = 0, v = 0, width = 0, height = 0;
    chip.ThumbnailGet(0, &h, &v, &width, &height);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(width, 264u);
    EXPECT_EQ(height, 189u);
    // Every output pointer is optional.
    chip.ThumbnailGet(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<CImageSensor&>(chip).ThumbnailEnable(1, true), 0u);
    EXPECT_EQ(Reg(0x01D0), 1);
    EXPECT_EQ(chip.ThumbnailEnable(2, true), 0u);
    EXPECT_EQ(Reg(0x01DC), 1);
    ClearWrites();
    // The selectors 1 and 2 used above have one enable register each; 4 is refused with status 1
    // before anything is written.
    EXPECT_EQ(chip.ThumbnailEnable(4, true), 1u);
    EXPECT_EQ(Written().size(), 0u);
  });
}

// With a SIFR skip ratio the short exposure's gain, digital gain,
// exposure and row count go to their own registers.
TEST_F(Imx343Operations, TheSifrReadOutsGainsExposureAndClip) {
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    uint32_t const line = chip.LineLengthGet();
    EXPECT_FALSE(chip.SifrOnGet());
    EXPECT_EQ(chip.SIFRRatioGet(), 256);
    // The clip is only written with SIFR on.
    ClearWrites();
    chip.UpdateHdrWB(512, 1024);
    EXPECT_EQ(Written().size(), 0u);

    // The ratio is in units of 1/256 and grows with the skipped count plus one: 0 gives 256 and 3
    // gives (3 + 1) x 256 = 1024.
    chip.SifrSkipRatioSet(3);
    EXPECT_TRUE(chip.SifrOnGet());
    EXPECT_EQ(chip.SifrSkipRatioGet(), 3u);
    EXPECT_EQ(chip.SIFRRatioGet(), 1024);
    // With one argument both read-outs get the same gain. Gains are in 1/256 units and the codes
    // fit 256 - 65536 / gain: 1000 gives 190. The 4096 used later is limited to 2048, which gives
    // 224.
    EXPECT_EQ(chip.AnalogGainUpdate(1000), 0u);
    EXPECT_EQ(Reg(0x0149), 190);
    EXPECT_EQ(Reg(0x0191), 190);
    // The digital gain register counts in steps of 8: 800 becomes 100, and later 256 becomes 32
    // and 1600 becomes 200.
    EXPECT_EQ(chip.DigitalGainUpdate(800), 0u);
    EXPECT_EQ(Reg(0x014B), 100);
    EXPECT_EQ(Reg(0x0193), 100);
    EXPECT_EQ(chip.AnalogGainUpdate(1000, 4096), 0u);
    EXPECT_EQ(Reg(0x0191), 224);
    EXPECT_EQ(Reg(0x0111), 3);
    // The same pair again: only the skip ratio is written.
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(1000, 4096), 0u);
    EXPECT_EQ(Written(), (Writes{{0x0111, 0x03}}));
    EXPECT_EQ(chip.DigitalGainUpdate(256, 1600), 0u);
    EXPECT_EQ(Reg(0x014B), 32);
    EXPECT_EQ(Reg(0x0193), 200);

    // Half the frame (3198 / 2 - 14 = 1585) bounds both exposures.
    EXPECT_EQ(chip.ExposureUpdate(1000 * line, 301 * line), 0u);
    EXPECT_EQ(Triple(0x014D), 1000u);
    EXPECT_EQ(Triple(0x0195), 300u);
    EXPECT_EQ(chip.ExposureUpdate(100 * line, 9000 * line), 0u);
    EXPECT_EQ(Triple(0x0195), 1584u);
    // Given a frame length, the call accepts 2000 rows although half of 4001 less 14 is 1986. The
    // registers get even values (4000 and 500) while the driver keeps 4001, and a short exposure
    // of one row is raised to the minimum of 2.
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(4001, 501, 2000 * line, line), 0u);
    EXPECT_EQ(Triple(0x014D), 2000u);
    EXPECT_EQ(Triple(0x0195), 2u);
    EXPECT_EQ(Triple(0x018D), 500u);
    EXPECT_EQ(Triple(0x0155), 4000u);
    EXPECT_EQ(chip.FrameLengthGet(), 4001u);
    // The second value reaches its register with all 24 bits, unlike the exposures, which are
    // masked.
    EXPECT_EQ(chip.TotalVSizeSet(3500, 0x123456), 0u);
    EXPECT_EQ(Triple(0x018D), 0x123456u);
    EXPECT_EQ(Triple(0x0155), 3500u);
    // A refused flush keeps the frame length.
    gMargin = 0;
    EXPECT_EQ(chip.TotalVSizeSet(3600, 7), 4u);
    EXPECT_EQ(chip.FrameLengthGet(), 3500u);
    gMargin = 0xFFFFFFFF;

    // Pedestal 16: (1007 x 4096) / gain + 16.5.
    chip.UpdateHdrWB(512, 1024);
    EXPECT_EQ(Word(0x01E0), 8072u);
    EXPECT_EQ(Word(0x01E6), 4044u);
    ClearWrites();
    chip.UpdateHdrWB(0, 1024);
    EXPECT_EQ(Written().size(), 0u);
    // A new configuration turns SIFR off again.
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    EXPECT_FALSE(chip.SifrOnGet());
    EXPECT_EQ(chip.SifrSkipRatioGet(), 0u);
  });
}

// The reset pulses the software-reset register 0x0103 (1, then 0) after
// the two stream registers go to 0.
TEST_F(Imx343Operations, ResetPulsesTheSoftwareReset) {
  With([&](CImageSensorIMX343& chip) {
    ClearWrites();
    chip.Reset();
    Writes pulse;
    // Only the three registers whose relative order matters are kept; whatever else the reset
    // writes is ignored.
    for (auto const& w : Written())
      if (w.first == 0x0103 || w.first == 0x0500 || w.first == 0x0510) pulse.push_back(w);
    EXPECT_EQ(pulse, (Writes{{0x0510, 0}, {0x0500, 0}, {0x0103, 1}, {0x0103, 0}}));
  });
}

TEST_F(Imx343Operations, ConstantAnswersAndSmallWrites) {
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);  // table C
    // The minimum is four lines of 4128 clocks. Index 9 is one past the nine configurations, and
    // these queries answer it with 0.
    EXPECT_EQ(chip.MinEITGet(0), 4u * 4128u);
    EXPECT_EQ(chip.MinEITGet(9), 0u);
    EXPECT_EQ(chip.MaxIntegrationTimeGet(0),
              1366315u);  // 0x3FFFE x 4128 / 792 MHz
    EXPECT_EQ(chip.MaxIntegrationTimeGet(9), 0u);
    // 792 MHz / (4128 x 50) = 3837.2, cut to whole lines.
    EXPECT_EQ(chip.GetMinVSizeForBracketing(), 3837u);  // 50 fps
    EXPECT_EQ(chip.PixFreqGet(0), 1584000000u);
    EXPECT_EQ(chip.PixFreqGet(1), 1603200000u);
    // The flag picks the direction of rounding to an even length: 3001 goes up to 3002 or down to
    // 3000. A length that is too large gives 0.
    EXPECT_EQ(chip.FrameSizeQuery(3001, true), 3002u);
    EXPECT_EQ(chip.FrameSizeQuery(3001, false), 3000u);
    EXPECT_EQ(chip.FrameSizeQuery(0x80001, false), 0u);
    EXPECT_EQ(chip.SifrReadoutOffsetQuery(17), 32u);
    EXPECT_EQ(chip.SifrReadoutOffsetQuery(32), 32u);
    EXPECT_EQ(chip.OffsetForSifrRDHeightGet(), 57u);
    EXPECT_EQ(chip.SetBinningMode(1), 0u);
    EXPECT_EQ(chip.SetBinningMode(2), 0u);
    EXPECT_EQ(chip.SetBinningMode(3), 1u);
    // Preset to a value that is not a valid answer here, so that the 0 expected for configuration
    // 0 proves the output was written.
    uint32_t mask = 9;
    chip.BinningModeSupportGet(3, &mask);
    EXPECT_EQ(mask, 3u);
    chip.BinningModeSupportGet(0, &mask);
    EXPECT_EQ(mask, 0u);
    chip.BinningModeSupportGet(0, nullptr);
    bool focus = false, ois = false, flash = false;
    uint32_t type = 7;
    chip.GetBasicModuleInfo(&focus, &ois, &type, &flash);
    EXPECT_TRUE(focus && ois && flash);
    EXPECT_EQ(type, 0u);
    // Inverse factors 64 and 100 both report a gain factor of 1024 but different binning modes, so
    // the mode cannot be derived from the factor.
    EXPECT_EQ(chip.InverseBinningGainFactorSet(64), 0u);
    EXPECT_EQ(chip.BinningGainFactorGet(), 1024);
    EXPECT_EQ(chip.BinningModeGet(), 2u);
    EXPECT_EQ(chip.InverseBinningGainFactorSet(100), 0u);
    EXPECT_EQ(chip.BinningGainFactorGet(), 1024);
    EXPECT_EQ(chip.BinningModeGet(), 1u);
    EXPECT_EQ(chip.InverseBinningGainFactorSet(256), 0u);
    EXPECT_EQ(chip.BinningGainFactorGet(), 256);

    chip.StartPositionSet(0x0123, 0x0456);
    EXPECT_EQ(Word(0x015C), 0x0123u);
    EXPECT_EQ(Word(0x0164), 0x0456u);
    chip.FrameSkipIntervalSet(0x1FF);
    EXPECT_EQ(Reg(0x0110), 0xFF);

    // The start with values streams even as a slave.
    chip.SetSyncMode(static_cast<eImageSensorMultiSync>(2));
    uint32_t const line = chip.LineLengthGet();
    // As a slave the plain start returns success yet leaves the chip idle, so callers must ask
    // IsStreaming and not rely on the status.
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(chip.StreamingStart(4000, 100 * line, 1000), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(Triple(0x0155), 4000u);
    EXPECT_EQ(Triple(0x014D), 100u);
    EXPECT_EQ(Reg(0x0149), 190);
    EXPECT_EQ(Reg(0x0100), 1);

    // Debug level 104 prints the focus calibration under the module's role.
    yomble::testing::Clear();
    int const level = chip.DbgLevelSet(104);
    EXPECT_EQ(chip.DbgLevelSet(level), level);
    EXPECT_TRUE(Logged("AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:"));
    EXPECT_TRUE(Logged(" APS_sensor_infinity_temp:"));
    EXPECT_TRUE(Logged(" APS_macro_ChartDistance:"));
    EXPECT_TRUE(Logged(" vcm sag "));
  });
}

}  // namespace

namespace {

// The memory's single-byte read, the project bytes, the host's
// focus-pixel record and the register snapshot of an old-layout module.
TEST_F(Imx343Operations, MemoryByteProjectFocusPixelRecordAndSnapshot) {
  std::vector<uint8_t> image = camera::testing::OldLayoutImage();
  // Byte 130 lies in page 2 of the 64-byte pages, at offset 2. Bytes 1 and 2 come back as the
  // project number and version.
  image[1] = 0x19, image[2] = 0x07, image[130] = 0x5A;
  sensor.Image(image);
  With([&](CImageSensorIMX343& chip) {
    uint8_t byte = 0;
    EXPECT_EQ(chip.NVMReadByteFromSensor(130, &byte), 0u);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(sensor.Get(0x3202), 2);  // page 2
    EXPECT_EQ(chip.GetProjectID(), 0x19u);
    EXPECT_EQ(chip.GetProjectVer(), 0x07u);
    // No fixed-layout parser for this memory: no record.
    sCIspCmdChSensorFPDCGet record{};
    EXPECT_EQ(chip.FPDCGet(&record), 1u);
    EXPECT_EQ(chip.FPDCGet(nullptr), 1u);
    // No list of this build sets the window: the window's defaults.
    uint16_t const expected[10] = {0, 0, 0, 0x0FFF, 0, 0x0BFF, 0x1000, 0x0C00, 0, 0x0BFF};
    // The snapshot is one flat array with ten values per configuration; value 3 of configuration 2
    // is at index 23.
    for (uint32_t config = 0; config < 9; ++config)
      for (uint32_t k = 0; k < 10; ++k)
        EXPECT_EQ(chip.RegisterSnapshotGet()[config * 10 + k], expected[k]) << config << " " << k;
  });
}

TEST_F(Imx343Operations, TheNewLayoutsFocusPixelRecordKeepsTheHostsHeader) {
  With([&](CImageSensorIMX343& chip) {
    sCIspCmdChSensorFPDCGet record;
    // The fill makes any write to the first 12 bytes visible, since those belong to the host.
    std::memset(record.bytes, 0xAA, sizeof record.bytes);
    ASSERT_NE(chip.NvmParserGet(), nullptr);
    EXPECT_EQ(chip.FPDCGet(&record), 0u);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(record.bytes[k], 0xAA) << k;
    uint32_t count = 0, second = 0;
    uCIspFPDCCoeff coefficients{};
    // The expected values are taken straight from the parser. In the record the count sits at byte
    // 12, the second word at 16 and the 56 coefficient bytes from 20.
    chip.NvmParserGet()->GetFPDCCoeffs(&count, &coefficients, &second);
    uint32_t atCount = 0, atSecond = 0;
    std::memcpy(&atCount, record.bytes + 12, 4);
    std::memcpy(&atSecond, record.bytes + 16, 4);
    EXPECT_EQ(atCount, count);
    EXPECT_EQ(atSecond, second);
    EXPECT_EQ(std::memcmp(record.bytes + 20, coefficients.byte, 56), 0);
  });
}

// Averages outside -64..64 are dropped to 0, each with its warning.
TEST_F(Imx343Operations, OpticalBlackAveragesOutsideTheirBoundAreDropped) {
  With([&](CImageSensorIMX343& chip) {
    chip.DbgLevelSet(20);
    // Stores a signed average as two registers, high byte first. The cast to unsigned comes before
    // the shift, so -65 is stored as 0xFF and 0xBF.
    auto word = [&](uint32_t reg, int16_t v) {
      sensor.Set(reg, static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      sensor.Set(reg + 1, static_cast<uint8_t>(v));
    };
    word(0x0400, 32);
    // The four registers are not in index order: they land in values[1], [0], [3] and [2]. The
    // word at 0x0400 goes to values[4].
    word(0x0404, 10), word(0x0406, 65), word(0x0408, -64), word(0x040A, -65);
    word(0x0402, -100);
    word(0x040C, 1), word(0x040E, 2), word(0x0410, 3), word(0x0412, 64);
    // Filled with 9 so that an entry the driver skips is not mistaken for one it set to 0.
    int values[5] = {9, 9, 9, 9, 9}, sifr[5] = {9, 9, 9, 9, 9};
    yomble::testing::Clear();
    EXPECT_EQ(chip.ReadBlackLevel(values, sifr, true, true, false), 0u);
    EXPECT_EQ(values[4], 32);
    EXPECT_EQ(values[1], 10);
    EXPECT_EQ(values[0], 0);
    // The bound itself is valid: -64 is kept and -65 dropped.
    EXPECT_EQ(values[3], -64);
    EXPECT_EQ(values[2], 0);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(sifr[k], 0) << k;
    EXPECT_TRUE(Logged("BlkAvg EV0 data dropped (color=0 read=65)\n"));
    EXPECT_TRUE(Logged("BlkAvg EV0 data dropped (color=2 read=-65)\n"));
    // With the read flags off the outputs are still cleared, and the second array may be null.
    EXPECT_EQ(chip.ReadBlackLevel(values, nullptr, false, false, false), 0u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(values[k], 0) << k;
    // This reading has its own registers, 0x0402 and 0x040C to 0x0412, with the same index order
    // and bound. A null output is accepted too.
    EXPECT_EQ(chip.ReadEVMBlackLevel(values, true, true), 0u);
    EXPECT_EQ(values[4], 0);
    EXPECT_TRUE(Logged("BlkAvg EVM data dropped (color=4 read=-100)\n"));
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[0], 2);
    EXPECT_EQ(values[3], 3);
    EXPECT_EQ(values[2], 64);
    EXPECT_EQ(chip.ReadEVMBlackLevel(nullptr, true, true), 0u);
  });
}

}  // namespace
