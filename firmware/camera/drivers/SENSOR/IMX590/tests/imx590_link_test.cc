// The IMX590's DNL self-test (bit-field runs, the five frames with their
// first words 0xCC00 + k, the variant patch, the start while streaming or
// not, phase stepping), link training (manual fast training, swing codes,
// the lane waits), the status check's masks and fault texts, the debug
// hook (VBD statistics, sync mode, indices out of range, action 3 refused)
// and the register dump reaching the host as "ParvaneRegs.bin" with its
// buffer given back.
#include <cstring>
#include <string>
#include <vector>

#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "camera_devices/link_receiver.h"
#include "imx590_rig.h"

namespace {

uint32_t Le16(uint8_t const* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

class Imx590Link : public camera::testing::Imx590Rig {
 protected:
  Imx590Link() {
    camera::fakes::Recorder::Instance().Reset();
    CImageSensorIMX590::sLaneStatusGet = [](uint32_t) -> uint32_t { return 7; };
  }
  ~Imx590Link() override {
    CImageSensorIMX590::sLaneStatusGet = nullptr;
    CSensorPower::services.linkGet = nullptr;
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
  }
  std::vector<uint8_t> image = std::vector<uint8_t>(4096, 0xFF);
  CRPCClient rpc;
};

TEST_F(Imx590Link, BitFieldListsRunOverConsecutiveRegisters) {
  With([&](CImageSensorIMX590& chip) {
    sensor.Set(0x5E88, 0x00);
    uint16_t const twice[] = {0x5E88, 7, 0, 0x50, 0x5E88, 1, 7, 1};
    Clear();
    chip.sendSensorBistConfig(2, twice);
    EXPECT_EQ(Reg(0x5E88), 0xD0);
    size_t writes = 0, reads = 0;
    for (auto const& m : Messages()) (m.read ? reads : writes) += 1;
    EXPECT_EQ(writes, 4u);  // two runs, each one address write for its read and one data write
    EXPECT_EQ(reads, 2u);
    // 0x0064 (two bits) and 0x0065 (a whole byte): one read, one write of two.
    sensor.Set(0x0064, 0xFC);
    uint16_t const pair[] = {0x0064, 2, 0, 1, 0x0065, 8, 0, 0xD8};
    Clear();
    chip.sendSensorBistConfig(2, pair);
    auto const messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(messages[1].read);
    EXPECT_EQ(messages[2].bytes, (std::vector<uint8_t>{0x00, 0x64, 0xFD, 0xD8}));
    // Positions past the byte change nothing; a null list is ignored.
    uint16_t const far[] = {0x0064, 4, 40, 0xF};
    chip.sendSensorBistConfig(1, far);
    EXPECT_EQ(Reg(0x0064), 0xFD);
    chip.sendSensorBistConfig(3, nullptr);
  });
}

TEST_F(Imx590Link, TheFiveDnlFrames) {
  With([&](CImageSensorIMX590& chip) {
    EXPECT_EQ(chip.SpecialFn(4, 1, 0, 0), 0u);  // variant 1
    EXPECT_EQ(chip.SpecialFn(11, 0, 0, 0), 1u);
    // The test start while not streaming builds the frames and leaves the sensor alone.
    Clear();
    ASSERT_EQ(chip.ConfigSet(8), 0u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.SpecialFn(7, 0, 0, 0), 1u);
    for (uint32_t k = 0; k < 5; ++k) {
      uint8_t const* frame = chip.DnlFrameGet(k);
      ASSERT_NE(frame, nullptr);
      uint8_t const* bank = frame + 4;
      EXPECT_EQ(Le16(bank), 0xCC00 + k) << k;
      EXPECT_EQ(bank[1616], 0x21) << k;
      EXPECT_EQ(frame[1640 + 2], 0x6C) << k;
      EXPECT_EQ(Le16(frame + 1640 + 151), 0x01D8u) << k;
      for (uint32_t n = 0; n < 4; ++n) {
        uint32_t const want = k == 4 || k == n ? 0x0FFF : 0;
        for (uint32_t e = 0; e < 144; ++e) ASSERT_EQ(Le16(bank + 438 + 288 * n + 2 * e), want) << k << " " << n;
      }
    }
    // The frame as the capture takes it: 0x0951 read into its place.
    sensor.Set(0x0951, 0x5C);
    auto const* frame2 = reinterpret_cast<uint8_t const*>(chip.SpecialFn(5, 2, 0, 0));
    ASSERT_EQ(frame2, chip.DnlFrameGet(2));
    EXPECT_EQ(frame2[4 + 1617], 0x5C);
    // Out of range: no frame, no read; a variant past 2 is refused and kept.
    Clear();
    EXPECT_EQ(chip.SpecialFn(5, 5, 0, 0), 0u);
    EXPECT_EQ(chip.SpecialFn(5, 1ull << 40, 0, 0), 0u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(chip.SpecialFn(4, 3, 0, 0), 1u);
    EXPECT_EQ(chip.SpecialFn(11, 0, 0, 0), 1u);
    EXPECT_EQ(chip.SpecialFn(4, 0x10002, 0, 0), 0u);  // the low 16 bits: variant 2
    ASSERT_EQ(chip.ConfigSet(9), 0u);
    EXPECT_EQ(chip.DnlFrameGet(0)[4 + 1616], 0x13);
    EXPECT_EQ(chip.SpecialFn(4, 0, 0, 0), 0u);  // variant 0: 13 and 1
    ASSERT_EQ(chip.ConfigSet(10), 0u);
    EXPECT_EQ(chip.DnlFrameGet(3)[4 + 1616], 0xD1);
  });
}

// Each DNL configuration sends its own table: the bank's first word, the
// two mode fields and the four per-spot array words.
TEST_F(Imx590Link, EachDnlConfigurationSendsItsTable) {
  struct Case {
    unsigned long config;
    uint8_t first, r64E2, r6B21, arrays;  // arrays: bit n set when array n is 0xF / 0xFF
  } const cases[] = {{8, 0, 1, 0, 0x1}, {9, 1, 2, 0, 0x2}, {10, 2, 1, 3, 0x4}, {11, 3, 2, 3, 0x8}, {14, 4, 3, 3, 0xF}};
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), 4096), 0u);
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    for (Case const& c : cases) {
      ASSERT_EQ(chip.ConfigSet(c.config), 0u);
      EXPECT_EQ(Reg(0x0300), 0xCC) << c.config;
      EXPECT_EQ(Reg(0x0301), c.first) << c.config;
      EXPECT_EQ(Reg(0x64E2) & 3, c.r64E2) << c.config;
      EXPECT_EQ(Reg(0x6B21) & 3, c.r6B21) << c.config;
      for (uint32_t n = 0; n < 4; ++n) {
        bool const on = (c.arrays >> n) & 1;
        EXPECT_EQ(Reg(0xD2A8 + 2 * n) & 0xF, on ? 0xF : 0) << c.config << " " << n;
        EXPECT_EQ(Reg(0xD2A9 + 2 * n), on ? 0xFF : 0) << c.config << " " << n;
      }
    }
    chip.StreamingStop();
  });
}

// The self-test preparation of register row 7 (0x5E88 from 0x00 to 0xD0
// in two fields) and the test start's 0x0103 = 1.
TEST_F(Imx590Link, PreparationAndStartRegisters) {
  sensor.Set(0x5E88, 0x00);
  sensor.Set(0x492C, 0x00);
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    EXPECT_EQ(Reg(0x5E88), 0xD0);
    EXPECT_EQ(Reg(0x492C), 0x13);  // three bits of 3 and bit 4
    EXPECT_EQ(Reg(0x093E), 0xFE);
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), 4096), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    Clear();
    ASSERT_EQ(chip.ConfigSet(8), 0u);
    EXPECT_EQ(ValuesOf(0x0103), std::vector<uint8_t>{1});
    EXPECT_EQ(ValuesOf(0x0108), std::vector<uint8_t>{1});  // the thermometer's read
    chip.StreamingStop();
  });
}

TEST_F(Imx590Link, TheDnlStartWhileStreamingAndPhaseStepping) {
  sensor.Set(0x010C, 77);
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), 4096), 0u);
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    // Configuration 3 is no DNL phase: the argument back, nothing written.
    Clear();
    EXPECT_EQ(chip.ApplyDnlBistPhase(2), 2u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.SpecialFn(7, 0, 0, 0), 0u);

    ASSERT_EQ(chip.ConfigSet(8), 0u);
    EXPECT_EQ(chip.DnlTemperatureCodeGet(), 77);
    EXPECT_EQ(Reg(0x0301), 0);   // table 0
    EXPECT_EQ(Reg(0xA598), 0);   // set to 3 first, back to 0 last
    EXPECT_EQ(Reg(0x0210), 1);
    // Phase 2 with the test enabled: configuration 10, table 2.
    chip.SpecialFn(9, 1, 0, 0);
    EXPECT_EQ(chip.SpecialFn(10, 0, 0, 0), 1u);
    EXPECT_EQ(chip.SpecialFn(6, 2, 0, 0), 2u);
    EXPECT_EQ(chip.ConfigIndexGet(), 10);
    EXPECT_EQ(Reg(0x0301), 2);
    EXPECT_EQ(Reg(0x6B21), 3);
    // Disabled: the current phase runs again.
    chip.SpecialFn(9, 0, 0, 0);
    EXPECT_EQ(chip.ApplyDnlBistPhase(1), 2u);
    EXPECT_EQ(chip.ConfigIndexGet(), 10);
    // A phase past 3 changes nothing.
    chip.SpecialFn(9, 1, 0, 0);
    Clear();
    EXPECT_EQ(chip.ApplyDnlBistPhase(4), 4u);
    EXPECT_EQ(chip.ApplyDnlBistPhase(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.ConfigIndexGet(), 10);
    // The last phase, configuration 14, table 4.
    ASSERT_EQ(chip.ConfigSet(14), 0u);
    EXPECT_EQ(Reg(0x0301), 4);
    EXPECT_EQ(chip.ApplyDnlBistPhase(0), 4u);
    // Configuration 6 enters at phase 0 (configuration 8).
    ASSERT_EQ(chip.ConfigSet(6), 0u);
    EXPECT_EQ(Reg(0x5EC3), 0);  // the start clears it, and no table follows
    EXPECT_EQ(chip.SpecialFn(10, 0, 0, 0), 1u);
    EXPECT_EQ(chip.ApplyDnlBistPhase(3), 0u);
    EXPECT_EQ(chip.ConfigIndexGet(), 8);
    chip.StreamingStop();
  });
}

TEST_F(Imx590Link, TheDnlVariantIsTheHooksLowWord) {
  With([&](CImageSensorIMX590& chip) {
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(4, 0x10001, 0, 0), 0u);
    EXPECT_EQ(chip.SpecialFn(11, 0, 0, 0), 1u);
    EXPECT_TRUE(Logged("IMX590 DNL BIST Config index = 1l\n"));
    EXPECT_EQ(chip.SpecialFn(4, 0x0102, 0, 0), 1u);  // 258: past the three variants, refused
    EXPECT_EQ(chip.SpecialFn(11, 0, 0, 0), 1u);
    EXPECT_EQ(chip.SpecialFn(4, 0, 0, 0), 0u);
  });
}

TEST_F(Imx590Link, ManualFastLinkTraining) {
  struct Case {
    uint16_t swing;
    uint8_t error, state;
    uint32_t result;
    uint8_t code;
    char const* line;
  } const cases[] = {
      {275, 0, 'M', 0, 7, "HsOutputVoltage (indv) IMX590: 275 mV: reg: 0x07"},
      {199, 0, 'M', 0, 0x0C, "HsOutputVoltage Illegal voltage IMX590:sensorHsOutputVoltage: 199 mV"},
      {450, 0, 'D', 0, 14, "Manual DPCD RW State"},
      {200, 0, 'L', 0, 4, "Link Training State"},
      {300, 0x36, 'M', 1, 8, "IMX590 LPDP Man fast link training has failed: 0x36"},
      {300, 0, 'E', 1, 8, "IMX590 LPDP fast link training has failed: 0x45"},
      {436, 0, 'M', 0, 13, "HsOutputVoltage (indv) IMX590: 436 mV: reg: 0x0d"},  // 336 / 25
      {224, 0, 'M', 0, 4, "HsOutputVoltage (indv) IMX590: 224 mV: reg: 0x04"},   // 124 / 25
  };
  static uint16_t swing = 0;
  CSensorPower::services.linkGet = [](unsigned long, sSensorBoardLink* link) {
    link->trainingWord = sSensorBoardLink::kFastTraining;
    link->outputMv = swing;
    link->lanePolarity = 0x5A;
    return true;
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      swing = c.swing;
      sensor.Set(0x02C7, c.error);
      sensor.Set(0x02C4, c.state);
      Found(smb, [&](CImageSensorIMX590& chip) {
        yomble::testing::Clear();
        Clear();
        EXPECT_EQ(chip.FullLinkTraining(), c.result) << c.swing;
        // The training's list, then clock recovery, symbol lock and off.
        EXPECT_EQ(ValuesOf(0xA598), (std::vector<uint8_t>{7, 3, 2, 0}));
        EXPECT_EQ(Reg(0x0255), 0x65);
        EXPECT_EQ(Reg(0x0261), 0x65);
        EXPECT_EQ(Reg(0x0254), 4);
        EXPECT_EQ(Reg(0x0218), c.code) << c.swing;
        EXPECT_EQ(Reg(0x0219), c.code) << c.swing;
        EXPECT_EQ(Reg(0x02D4), 0x5A);
        EXPECT_TRUE(Logged(c.line)) << c.line;
        if (c.result == 0) {
          EXPECT_TRUE(Logged("IMX590 Fast Link Training Passed"));
        }
      });
    }
    // Lanes that never lock: both waits give up, the sensor's result decides.
    CImageSensorIMX590::sLaneStatusGet = [](uint32_t) -> uint32_t { return 0; };
    sensor.Set(0x02C7, 0);
    sensor.Set(0x02C4, 'M');
    Found(smb, [&](CImageSensorIMX590& chip) {
      yomble::testing::Clear();
      EXPECT_EQ(chip.FullLinkTraining(), 0u);
      EXPECT_TRUE(Logged("Clk Recovery timeout(0) LANE0_1_STATUS: 0x0"));
      EXPECT_TRUE(Logged("Symbol lock timeout(0) LANE0_1_STATUS: 0x0"));
    });
  });
}

TEST_F(Imx590Link, FullLinkTrainingReportsABadLink) {
  With([&](CImageSensorIMX590& chip) {
    sensor.Set(0x02C4, 'M');
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_EQ(Reg(0x0210), 1);
    sensor.Set(0x02C4, 'E');
    yomble::testing::Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    EXPECT_TRUE(Logged("ERR: drivers/SENSOR/IMX590/IMX590RegSetting:"));
    EXPECT_TRUE(Logged("FullLinkTraining 0x02C4: 45 00 00 00, 0x110: 00"));
    sensor.Set(0x02C4, 'M');
    sensor.Set(0x02C6, 1);
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    // The error line from debug level 10 on; the result whatever the level.
    for (int level : {9, 10}) {
      chip.DbgLevelSet(level);
      yomble::testing::Clear();
      EXPECT_EQ(chip.FullLinkTraining(), 1u) << level;
      EXPECT_EQ(Logged("FullLinkTraining 0x02C4: 4d 00 01 00"), level >= 10) << level;
    }
  });
}

// Each lane wait reads the port's status once and again at most four
// times; a lock on the last of these reads is no timeout.
TEST_F(Imx590Link, TheLaneWaitsReadTheTrainedPortFiveTimesAtMost) {
  struct Case {
    uint32_t lockAt, reads;
    bool clock, symbol;
  } const cases[] = {{1, 2, false, false}, {5, 6, false, false}, {6, 6, true, false}, {10, 10, true, false},
                     {11, 10, true, true}};
  static uint32_t reads = 0, lockAt = 0, port = 0;
  CSensorPower::services.linkGet = [](unsigned long, sSensorBoardLink* link) {
    link->trainingWord = sSensorBoardLink::kFastTraining;
    link->port = 3;
    return true;
  };
  CImageSensorIMX590::sLaneStatusGet = [](uint32_t at) -> uint32_t {
    port = at;
    return ++reads >= lockAt ? 7 : 0;
  };
  sensor.Set(0x02C4, 'M');
  With([&](CImageSensorIMX590& chip) {
    for (Case const& c : cases) {
      reads = 0;
      lockAt = c.lockAt;
      yomble::testing::Clear();
      EXPECT_EQ(chip.FullLinkTraining(), 0u) << c.lockAt;
      EXPECT_EQ(reads, c.reads) << c.lockAt;
      EXPECT_EQ(port, 3u);
      EXPECT_EQ(Logged("Clk Recovery timeout(0) LANE0_1_STATUS: 0x0"), c.clock) << c.lockAt;
      EXPECT_EQ(Logged("Symbol lock timeout(0) LANE0_1_STATUS: 0x0"), c.symbol) << c.lockAt;
    }
  });
}

// Without a test hook the waits read the receiver's LANE0_1_STATUS word of
// the trained port, one port every 0x40000 from 0x2_2BC2_0808.
TEST_F(Imx590Link, TheLaneWaitsReadTheReceiversStatusOfThePort) {
  static uint32_t port = 0;
  CSensorPower::services.linkGet = [](unsigned long, sSensorBoardLink* link) {
    link->trainingWord = sSensorBoardLink::kFastTraining;
    link->port = port;
    return true;
  };
  CImageSensorIMX590::sLaneStatusGet = nullptr;
  camdev::LinkReceiver receiver(&rig.hw.log());
  ASSERT_TRUE(rig.bus.Attach(receiver.base(), receiver));
  receiver.SetWord(0x22BC20808ull + 2 * 0x40000, 7);
  receiver.SetWord(0x22BC20808ull + 1 * 0x40000, 1);
  sensor.Set(0x02C4, 'M');
  With([&](CImageSensorIMX590& chip) {
    port = 2;
    yomble::testing::Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_FALSE(Logged("timeout"));
    port = 1;
    yomble::testing::Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_FALSE(Logged("Clk Recovery timeout"));
    EXPECT_TRUE(Logged("Symbol lock timeout(0) LANE0_1_STATUS: 0x1"));
  });
  rig.bus.Detach(receiver);
}

// The first silicon's register row 5 takes its link set-up before the
// link is switched on; other rows and the later silicon do not.
class Imx590LinkEs1 : public camera::testing::Imx590Rig {
 protected:
  Imx590LinkEs1() : Imx590Rig(1) {}
};

TEST_F(Imx590LinkEs1, RegisterRowFiveSetsUpTheLinkFirst) {
  With([&](CImageSensorIMX590& chip) {
    ASSERT_TRUE(chip.IsEs1());
    ASSERT_EQ(chip.ConfigSet(5), 0u);
    sensor.Set(0x02C4, 'M');
    Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    std::vector<uint32_t> order;
    for (auto const& w : Written()) order.push_back(w.first);
    std::vector<uint32_t> const want = {0x485A, 0x485B, 0x485C, 0x485D, 0x485E, 0x485F, 0x40C4,
                                        0x40C5, 0x483D, 0x01F6, 0x0224, 0x0225, 0x0200, 0x0210};
    EXPECT_EQ(order, want);
    for (uint32_t reg : {0x485B, 0x485C, 0x485D, 0x485E}) EXPECT_EQ(ValuesOf(reg), std::vector<uint8_t>{3}) << reg;
    EXPECT_EQ(ValuesOf(0x485F), std::vector<uint8_t>{2});
    for (uint32_t reg : {0x485A, 0x40C4, 0x40C5, 0x483D, 0x01F6}) EXPECT_EQ(ValuesOf(reg), std::vector<uint8_t>{0}) << reg;
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_TRUE(ValuesOf(0x485A).empty());
    EXPECT_EQ(ValuesOf(0x0210), std::vector<uint8_t>{1});
  });
}

TEST_F(Imx590Link, RegisterRowFiveOfTheLaterSiliconSetsUpNothingMore) {
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.ConfigSet(5), 0u);
    Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_TRUE(ValuesOf(0x485A).empty());
    EXPECT_TRUE(ValuesOf(0x01F6).empty());
    EXPECT_EQ(ValuesOf(0x0210), std::vector<uint8_t>{1});
  });
}

// The DNL test is active in the self-test configurations only.
TEST_F(Imx590Link, TheDnlTestIsActiveInItsConfigurations) {
  With([&](CImageSensorIMX590& chip) {
    for (unsigned long k = 0; k < CImageSensorIMX590::kConfigs; ++k) {
      ASSERT_EQ(chip.ConfigSet(k), 0u) << k;
      bool const dnl = k == 6 || (k >= 8 && k <= 11) || k == 14;
      EXPECT_EQ(chip.SpecialFn(7, 0, 0, 0), dnl ? 1u : 0u) << k;
    }
  });
}

TEST_F(Imx590Link, StatusCheckMasksAndFaultTexts) {
  struct Case {
    uint8_t s[4], output;
    bool streaming;
    float mean;
    int count;
    uint32_t mask;
    char const* line;
  } const cases[] = {
      {{'M', 0, 0, 0}, 3, true, 1021.0f, 40, 0x200000, "Stat 0x2C4=0x4d 0x2C5=0x0 0x2C6=0x0 0x2C7=0x0 0x110=0x3"},
      {{'M', 0, 0, 0}, 3, true, 1021.0f, 30, 0, "IMX590 Not enough frames, Skipping VBDMON check!"},
      {{'A', 0, 0, 0}, 3, true, 1020.0f, 40, 0, "VBD=1020.000000,40"},
      {{'M', 0xF6, 0, 0}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C5: AUX Write Error"},
      {{'M', 0xF5, 0, 0}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C5: AUX Read Error"},
      {{'M', 0, 1, 0}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C6: Last Link Training is NG"},
      {{'M', 0, 0, 0x12}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C7: Full Link Training is NG (EQ error)"},
      {{'M', 0, 0, 0x73}, 3, true, 0, 1, 0x100000, "0x2C7: Lane Swap error in Link Training"},
      {{'E', 0, 0, 0}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C4: State Error"},
      {{'M', 0, 0, 0}, 1, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x110: Not streaming"},
      {{'Z', 0, 0, 0}, 2, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x110: No Aux"},
      {{'E', 0, 0, 0}, 0, false, 2000.0f, 31, 0x200000, "IMX590 Not streaming, Skipping state checks!"},
      {{'M', 0, 0, 0x21}, 3, true, 2000.0f, 31, 0x300000, "0x2C7: Test Automation is NG (CR error)"},
      {{'M', 0, 0, 0x36}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C7: FAST_LT_NG_PARAM_ERROR"},
      {{'G', 0, 0, 0}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C4: State PLL Agile"},
      {{'r', 0, 0, 0}, 3, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x2C4: State Reset"},
      {{'A', 0, 0, 0}, 0, true, 0, 1, 0x100000, "IMX590 Fault Decode 0x110: Not streaming, No Aux"},
  };
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), 4096), 0u);
    for (Case const& c : cases) {
      for (int k = 0; k < 4; ++k) sensor.Set(0x02C4 + k, c.s[k]);
      sensor.Set(0x0110, c.output);
      if (c.streaming != chip.IsStreaming()) c.streaming ? chip.StreamingStart() : chip.StreamingStop();
      // The mean after `count - 1` equal measurements.
      chip.SpecialFn(2, 0, 0, 0);
      for (int k = 1; k < c.count; ++k) chip.SpecialFn(2, 1, static_cast<unsigned long long>(c.mean), 0);
      yomble::testing::Clear();
      EXPECT_EQ(chip.ValidateConfig(), c.mask) << c.line;
      EXPECT_TRUE(Logged(c.line)) << c.line;
    }
    // A status read that fails: the link fault.
    sensor.NackAddress(100);
    yomble::testing::Clear();
    EXPECT_EQ(chip.ValidateConfig(), 0x100000u);
    EXPECT_TRUE(Logged("IMX590 I2C error!"));
    sensor.NackAddress(0);
  });
}

TEST_F(Imx590Link, DebugHook) {
  With([&](CImageSensorIMX590& chip) {
    chip.SpecialFn(2, 0, 0, 0);
    chip.SpecialFn(2, 1, 10, 0);
    chip.SpecialFn(2, 1, 20, 0);
    EXPECT_FLOAT_EQ(chip.VbdMeanGet(), 15.0f);
    EXPECT_EQ(chip.VbdCountGet(), 3u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(2, 2, 0, 0), 15u);
    EXPECT_TRUE(Logged("IM590 VBD Stats: Val=15.000000 Num=3"));
    chip.SpecialFn(0, 1, 0, 0);
    EXPECT_EQ(chip.SyncModeGet(), 3u);
    chip.SpecialFn(0, 0, 0, 0);
    EXPECT_EQ(chip.SyncModeGet(), 4u);
    chip.SpecialFn(0, 2, 0, 0);
    EXPECT_EQ(chip.SyncModeGet(), 4u);
    chip.TofPllVtMpySet(0x0155, true);
    EXPECT_EQ(chip.SpecialFn(8, 0, 0, 0), 0x0155u);
    EXPECT_EQ(Word(0x0122), 0x0155u);

    // Action 3 would send rows from any address the caller names: refused
    // on this hook, nothing on the bus.
    uint16_t const rows[] = {0x0100, 8, 0, 1};
    Clear();
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(3, 1, reinterpret_cast<uintptr_t>(rows), 0), 1u);
    EXPECT_EQ(chip.SpecialFn(3, 0xFFFFFFFF, 0xDEADBEEF, 0), 1u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Logged("WRN: drivers/SENSOR/IMX590/IMX590RegSetting:"));
    // Actions 12 to 15 and past 16: nothing.
    for (unsigned long long a : {12ull, 15ull, 17ull, 1ull << 40}) EXPECT_EQ(chip.SpecialFn(a, 1, 2, 3), 0u) << a;
    EXPECT_TRUE(Messages().empty());
    // The link on and off.
    chip.SpecialFn(16, 2, 0, 0);
    EXPECT_EQ(Reg(0xAA0B), 0x8F);
    EXPECT_EQ(Reg(0x0210), 1);
    chip.SpecialFn(16, 1, 0, 0);
    EXPECT_EQ(Reg(0x0210), 0);
    EXPECT_EQ(ValuesOf(0x5E12), (std::vector<uint8_t>{1, 0}));
    // The register check against the link list.
    sensor.Set(0x022C, 1);
    yomble::testing::Clear();
    chip.SpecialFn(1, 1, 0, 0);
    EXPECT_TRUE(Logged("Reg 022c = 01 vs 01 -- match"));
    EXPECT_TRUE(Logged("Reg d2b1 = 00 vs 00 -- match"));
    EXPECT_TRUE(Logged("Reg 0228 = 00 vs 34 -- mismatch"));
  });
}

// A driver whose dump buffer is counted (the host's shared memory in the image).
class DumpingImx590 : public CImageSensorIMX590 {
 public:
  using CImageSensorIMX590::CImageSensorIMX590;
  int taken = 0, given = 0;
  bool none = false;

 protected:
  void* DumpBufferGet(uint32_t size) override {
    if (none) return nullptr;
    ++taken;
    return new uint8_t[size];
  }
  void DumpBufferFree(void* buffer) override {
    ++given;
    delete[] static_cast<uint8_t*>(buffer);
  }
};

TEST_F(Imx590Link, TheRegisterDumpReachesTheHostAndItsBufferGoesBack) {
  sensor.Set(0xF832, 0xEE);
  Session([&](CSMBusController* smb) {
    auto* files = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
    auto* chip = new DumpingImx590("ICSensor", nullptr, smb, nullptr);
    Clear();
    EXPECT_EQ(chip->SpecialFn(1, 0, 0, 0), 0u);
    std::string const* dump = camera::fakes::File("ParvaneRegs.bin");
    ASSERT_NE(dump, nullptr);
    ASSERT_EQ(dump->size(), 63539u);
    EXPECT_EQ(static_cast<uint8_t>((*dump)[1]), 0x90);
    EXPECT_EQ(static_cast<uint8_t>((*dump)[0xF832]), 0xEE);
    EXPECT_EQ(Reg(0x4004), 1);
    size_t reads = 0;
    for (auto const& m : Messages()) reads += m.read;
    EXPECT_EQ(reads, 1077u);
    EXPECT_EQ(chip->taken, 1);
    EXPECT_EQ(chip->given, 1);

    // A read that fails: its status, the buffer given back, no file.
    camera::fakes::ClearFiles();
    sensor.NackAddress(1000);
    EXPECT_NE(chip->TofRegisterDump(), 0u);
    sensor.NackAddress(0);
    EXPECT_EQ(camera::fakes::File("ParvaneRegs.bin"), nullptr);
    EXPECT_EQ(chip->given, 2);
    // No host to take the file: 1, the buffer given back.
    CRPCClient::instance = nullptr;
    EXPECT_EQ(chip->TofRegisterDump(), 1u);
    EXPECT_EQ(chip->given, 3);
    // No shared memory left: 1, nothing read.
    chip->none = true;
    Clear();
    EXPECT_EQ(chip->TofRegisterDump(), 1u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(chip->taken, chip->given);
    delete chip;
    delete files;
  });
}

}  // namespace
