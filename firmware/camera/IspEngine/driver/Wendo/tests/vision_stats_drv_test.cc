// The vision unit's drivers on the ISP model's pipe banks: the resizer's
// rounding and saturation, the input configuration with its format table
// and input selection, the pre-processing and MMS fields, the bank
// selection reaching the six sub-drivers.
#include "backend_fixture.h"
#include "camera/vision_stats_drv.h"
#include "capture.h"

namespace {

using Vision = CVisionStatsDrvWendo;

class CameraVisionDrivers : public camera_backend_testing::BackendTest {
 protected:
  static void* A(uint64_t a) { return reinterpret_cast<void*>(a); }
  uint32_t Unit(uint32_t offset, bool bankB = false) {
    return (bankB ? hw.pipe1 : hw.pipe0).Peek<uint32_t>(0x5C000 + offset);
  }
};

TEST_F(CameraVisionDrivers, ResizerRoundsHalvesAwayAndSaturates) {
  WithEngine([&] {
    Vision unit("VisionStatsDrv0", nullptr, A(Vision::kUnit0), A(Vision::kUnit0B));
    CVisionResDrvWendo* res = unit.Pipe0Res();
    uint32_t const base = 0x3B0;
    hw.pipe0.Poke<uint32_t>(0x5C000 + base + 0x14, 0xFFF80000);
    res->SetupRes(0.3f, 0.0f, 1920.0f, 1080.0f, 960, 540);
    EXPECT_EQ(Unit(base + 0x08), 960u | 540u << 16);
    EXPECT_EQ(Unit(base + 0x0C), 2u);
    EXPECT_EQ(Unit(base + 0x14), 0xFFF80000u | 0x20000u);  // bits above the field kept
    EXPECT_EQ(Unit(base + 0x18), 0x20000u);
    EXPECT_EQ(Unit(base + 0x1C), 0x8000u);
    EXPECT_EQ(Unit(base + 0x20), 0x8000u);
    res->SetupRes(0.3125f, -4.0f, 1920.0f, 1080.0f, 960, 540);
    EXPECT_EQ(Unit(base + 0x0C), 3u);
    EXPECT_EQ(Unit(base + 0x10), 0u);  // negative: 0
    // A zero crop width: step 0, the infinite inverse saturates to the mask.
    res->SetupRes(0.0f, 0.0f, 0.0f, 1080.0f, 960, 540);
    EXPECT_EQ(Unit(base + 0x14) & 0x7FFFF, 0u);
    EXPECT_EQ(Unit(base + 0x1C), 0x7FFFFu);
    // A zero output size: the step saturates, no fault.
    res->SetupRes(0.0f, 0.0f, 1920.0f, 1080.0f, 0, 0);
    EXPECT_EQ(Unit(base + 0x14) & 0x7FFFF, 0x7FFFFu);
    res->SetupRes(0x7FFFFFFF, 1, 0xFFFFFFFF, 2, 3, 4, 0xFFFF, 5);
    EXPECT_EQ(Unit(base + 0x0C), 0x1FFFFu);
    EXPECT_EQ(Unit(base + 0x14) & 0x7FFFF, 0x7FFFFu);
    EXPECT_EQ(Unit(base + 0x08), 0x1FFFu | 5u << 16);
    res->Enable(true);
    res->SetResMode(static_cast<_eVisionResMode>(3), static_cast<_eVisionResMode>(1));
    EXPECT_EQ(Unit(base), 0x30u);
    unit.KeyRes()->SetSrcSize(0xFFFFF, 720);
    EXPECT_EQ(Unit(0x8124 + 0x04), 0x1FFFu | 720u << 16);
  });
}

TEST_F(CameraVisionDrivers, InputConfigFormatsSelectionAndFields) {
  WithEngine([&] {
    Vision unit("VisionStatsDrv0", nullptr, A(Vision::kUnit0), A(Vision::kUnit0B));
    EXPECT_EQ(unit.Reset(), 0);
    EXPECT_EQ(unit.Standby(true), 1);
    // Format indices: the table's, none outside it.
    struct Case {
      int32_t index;
      uint32_t format;
    } const formats[] = {{0, 0}, {4, 9}, {5, Vision::kNoFormat}, {7, 0x12}, {11, 0x10}, {14, 0xA}, {15, 4},
                         {16, Vision::kNoFormat}, {-1, Vision::kNoFormat}, {0x7FFFFFFF, Vision::kNoFormat}};
    for (Case const& c : formats) EXPECT_EQ(Vision::InputFormat(c.index), c.format) << c.index;
    hw.pipe0.Poke<uint32_t>(0x328, 0xFFFFFFC0);
    hw.pipe0.Poke<uint32_t>(0x32C, 0xFFFFFFC0);
    hw.pipe0.Poke<uint32_t>(0x5C000, 0xE000C000);
    sVisionDrvIOConfig const config{0xFFFF, 0xFFFF, 6, 5, 1};
    unit.InputConfig(&config, 0x7F, 1);
    EXPECT_EQ(Unit(0x000), 0xE000C000u | 0x3FFFu | 0x1FFFu << 16);
    EXPECT_EQ(Unit(0x004) & 3, 2u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x32C), 0xFFFFFFC0u | 0x3Fu);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x328), 0xFFFFFFC0u);  // which = 1 leaves it
    // The input DMA got the no-format value (its format field keeps 8 bits).
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x5C000 + 0x1C428 + 0x10 - 4) >> 8 & 0xFF, 0xFFu);
    unit.InputConfig(nullptr, 1, 0);
    unit.InputConfig(&config, 3, 0);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x328) & 63, 3u);
    unit.PreProcessingOffsetSet(9, 9);
    EXPECT_EQ(Unit(0x1FC), 1u | 1u << 4);
    unit.PreProcessingConfig(7, 6);
    unit.PreProcessingSubsampleFactorSet(5, 6, true);
    EXPECT_EQ(Unit(0x1F8), 2u | 3u << 2 | 1u << 4 | 1u << 8 | 2u << 10);
    hw.pipe0.Poke<uint32_t>(0x5C000 + 0x200, 0xAB000000);
    unit.PreProcessingLumaCoeffSet(1, 2, 3);
    EXPECT_EQ(Unit(0x200), 0xAB030201u);
    unit.GlobalLutConfig(false);
    unit.VNFEnable(true);
    EXPECT_EQ(Unit(0x208), 1u);
    EXPECT_EQ(Unit(0x218), 0u);
    unit.MMSConfig(0x1234, 0xFFFFF, 1, 2, 0x12345, 0x6789A, 0xFFFF);
    EXPECT_EQ(Unit(0x3DC), 0xFFFu);
    EXPECT_EQ(Unit(0x3E0), 0x234u | 0x1FFFu << 16);
    EXPECT_EQ(Unit(0x3E8), 0x2345u | 0x789Au << 16);
    unit.MMSEnable(true);
    for (uint32_t i = 0; i < 6; ++i) hw.pipe0.Poke<uint32_t>(0x5C000 + 0x3EC + 4 * i, 100 + i);
    uint32_t r[7] = {};
    unit.MMSReadBack(r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(r[6], 105u);
    // DMA accessors: 0 and 1 only.
    EXPECT_EQ(unit.DMADrvGet(0), unit.DMAInDrvGet());
    EXPECT_EQ(unit.DMADrvGet(1), unit.DMAOutDrvGet());
    yomble::testing::Captured().clear();
    EXPECT_EQ(unit.DMADrvGet(2), nullptr);
    EXPECT_EQ(unit.DMADrvGet(0xFFFFFFFF), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("DMADrvGet(2): no such DMA"), std::string::npos);
    unit.PDPEnable(true);
  });
}

// The unit's phase-detection pixel block, at 0x2C of the unit in each
// bank: the enable is its bypass bit cleared, the record (positions moved
// by the two arguments) and the black level reach its registers, and the
// unit's bank selection leaves it on its own bank.
TEST_F(CameraVisionDrivers, ThePhaseDetectionBlockTakesEnableRecordAndBlackLevel) {
  WithEngine([&] {
    Vision unit("VisionStatsDrv0", nullptr, A(Vision::kUnit0), A(Vision::kUnit0B));
    uint32_t const pdp = 0x2C;
    ASSERT_NE(unit.PDPDrv(), nullptr);
    EXPECT_STREQ(unit.PDPDrv()->Name(), "PDP");
    hw.pipe0.Poke<uint32_t>(0x5C000 + pdp, 0xF0);
    unit.PDPEnable(false);
    EXPECT_EQ(Unit(pdp), 0xF1u);
    unit.PDPEnable(true);
    EXPECT_EQ(Unit(pdp), 0xF0u);
    using R = PDAF::ISP::PDP;
    auto* r = new R{};
    r->At(R::kControl) = 0xC4;
    r->At(R::kSitesA) = 0xA0;
    r->At(R::kSitesB) = 10u | 20u << 16;
    unit.PDPSetParams(*r, 3, -4);
    EXPECT_EQ(Unit(pdp), 0xC4u);
    EXPECT_EQ(Unit(pdp + 0x44), 0xA0u);
    EXPECT_EQ(Unit(pdp + 0x84), 13u | 16u << 16);
    unit.PDPSetBlackLevel(-5);
    EXPECT_EQ(Unit(pdp + 0x24) & 0x1FFFF, 5u);
    EXPECT_EQ(Unit(pdp + 0x28) & 0x1FFFF, 0x1FFFBu);
    delete r;
    unit.RegisterBankSelect(kRegisterBank1);
    EXPECT_EQ(unit.PDPDrv()->BankInUse(), 0u);
    unit.PDPEnable(false);
    EXPECT_EQ(Unit(pdp), 0xC5u);
    EXPECT_EQ(Unit(pdp, true), 0u);
    // Its bank B address is the unit's bank B base and the same offset.
    unit.PDPDrv()->RegisterBankSelect(kRegisterBank1);
    unit.PDPEnable(false);
    EXPECT_EQ(Unit(pdp, true), 1u);
  });
}

TEST_F(CameraVisionDrivers, BankSelectionReachesTheSixSubDrivers) {
  WithEngine([&] {
    Vision unit("VisionStatsDrv1", nullptr, A(Vision::kUnit1), A(Vision::kUnit1B));
    unit.RegisterBankSelect(kRegisterBank1);
    EXPECT_EQ(unit.BankInUse(), 1u);
    unit.PreProcessingOffsetSet(1, 2);
    unit.DMAOutDrvGet()->Enable(true);
    unit.Pipe0ResOut()->Enable(true);
    unit.KeyResOut()->Enable(true);
    unit.DMAInDrvGet()->Enable(true);
    unit.Pipe0Res()->SetSrcSize(64, 48);
    unit.KeyRes()->SetSrcSize(32, 24);
    auto b = [&](uint32_t offset) { return hw.pipe1.Peek<uint32_t>(0x60000 + offset); };
    EXPECT_EQ(b(0x1FC), 1u | 2u << 4);
    EXPECT_EQ(b(0x3B0 + 4), 64u | 48u << 16);
    EXPECT_EQ(b(0x8124 + 4), 32u | 24u << 16);
    // The four DMAs' enables landed in bank B at their offsets.
    for (uint32_t dma : {0x1D0F4u, 0x1D08Cu, 0x1D110u}) EXPECT_EQ(b(dma) & 1, 1u) << dma;
    for (CDeviceDriver* d : {static_cast<CDeviceDriver*>(unit.DMAInDrvGet()), static_cast<CDeviceDriver*>(unit.DMAOutDrvGet()),
                             static_cast<CDeviceDriver*>(unit.Pipe0ResOut()), static_cast<CDeviceDriver*>(unit.KeyResOut()),
                             static_cast<CDeviceDriver*>(unit.Pipe0Res()), static_cast<CDeviceDriver*>(unit.KeyRes())})
      EXPECT_EQ(d->BankInUse(), 1u) << d->Name();
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x60000 + 0x1FC), 0u);  // bank A untouched
    unit.RegisterBankSelect(static_cast<eRegisterBankSelection>(5));  // ignored
    EXPECT_EQ(unit.BankInUse(), 1u);
    unit.RegisterBankSelect(kRegisterBank0);
    unit.KeyRes()->SetSrcSize(16, 8);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x60000 + 0x8124 + 4), 16u | 8u << 16);
    EXPECT_EQ(unit.DMAInDrvGet()->BankInUse(), 0u);
    EXPECT_EQ(unit.KeyResOut()->BankInUse(), 0u);
  });
}

}  // namespace
