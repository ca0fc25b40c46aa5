// The phase-detection images on their way into the ISP: the raw scaler's
// pixel block generates its PDP image through `PDP::Gen` and the scaler
// places a `PDC::Gen` record; the job's section goes to the ISP model's
// register bank by PIO DMA, and the bank's registers and tables are read
// back field by field against a table of what each frame set-up must give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "backend_fixture.h"
#include "camera/isp_raw_scale_drv.h"
#include "camera/isp_register_map.h"
#include "camera/pdaf_isp.h"

namespace {

using Shadow = CIspHWRegConfigWendo;
using Scaler = CISPRawScaleDrvWendo;

class PdafBank : public camera_backend_testing::BackendTest {};

constexpr uint32_t kPdp = Scaler::kBase0 + 0xEC;

// A unit whose gains differ by type and node.
PDAF::SensorUnit const& Unit() {
  static PDAF::SensorUnit u;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < PDAF::kGainNodes; ++i) u.gain[t][i] = static_cast<int16_t>(900 + 60 * t + 3 * (i % 11));
  for (int t = 0; t < 4; ++t)
    for (int d = 0; d < 4; ++d)
      for (int i = 0; i < PDAF::kXtalkNodes; ++i) u.xtalk[t][d][i] = static_cast<int16_t>(t - d);
  return u;
}

uint32_t Mixed(int32_t g, int32_t bin) {
  if (bin == 1) return static_cast<uint32_t>((g + 2) >> 2);
  int32_t const b = bin * bin - 1;
  return static_cast<uint32_t>(((1 + b) * 1024 * g / (1024 + b * g) + 2) >> 2);
}

TEST_F(PdafBank, FrameSetUpImagesReachTheBankFieldByField) {
  struct Case {
    char const* what;
    int32_t bin;
    bool unit;
    uint8_t afeOn;
    uint32_t mode;  // PDP control bits 0, 2, 3
  } const cases[] = {
      {"1 x 1", 1, true, 1, 4},
      {"2 x 2", 2, true, 1, 8},
      {"AFE off", 1, true, 0, 4},
      {"no unit", 1, false, 1, 5},
  };
  WithEngine([&] {
    for (Case const& c : cases) {
      Shadow job("job", nullptr, 1, 0);
      Scaler s("RSCL0", nullptr, &job, job.GetSectionIdFromOffset(Scaler::kBase0 + 0x288), Scaler::kBase0);
      PDAF::Sensor sensor{};
      sensor.descr = PDAF::SensorDescr::Get(3);
      sensor.unit = c.unit ? &Unit() : nullptr;
      sensor.width = 4224, sensor.height = 3176, sensor.binX = sensor.binY = c.bin;
      // The frame set-up's inputs for the crop.
      PDAF::ISP::PDP::Input pin{};
      pin.crop = {0, 0, 4224, 3176};
      pin.binX = pin.binY = c.bin;
      pin.enable = 1;
      pin.distanceCorrection = pin.oisCorrection = 1;
      s.PDPSet(sensor, pin);
      static PDAF::ISP::PDC pdc;
      std::memset(&pdc, 0, sizeof pdc);
      PDAF::ISP::PDC::Input in{};
      in.crop = pin.crop;
      in.binX = in.binY = c.bin;
      in.frameLevel = 1000;
      in.noiseA = 4 << 16, in.noiseB = 2 << 16, in.noiseGain = 8192;
      in.gain1 = in.gain2 = 16 << 8, in.gain3 = 1 << 8;
      in.noiseStep = 1024;
      in.wbFirst = in.wbGreen = in.wbSecond = 256;
      in.fpxCorrection = 1, in.fpcOption = 1, in.fpcSiteList = 1;
      in.afeSecondWindow = 1, in.afeBufferSize = 1, in.afeOn = c.afeOn;
      in.afeRoi = {1000, 1000, 640, 480};
      pdc.Gen(sensor, in);
      s.PDCSetFP(pdc);

      // Every section the images touch: the scaler's and its pixel block's.
      uint32_t const sections[2] = {job.GetSectionIdFromOffset(Scaler::kBase0 + 0x288),
                                    job.GetSectionIdFromOffset(kPdp)};
      for (uint32_t section : sections) {
        job.UpdatePartVer(section);
        ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, section, true, false, true), 0u) << c.what;
      }
      auto reg = [&](uint32_t offset) { return hw.pipe1.Peek<uint32_t>(offset); };
      auto item = [&](uint32_t table, uint32_t component, uint32_t index) {
        return hw.pipe1.TableWord(isp_map::kTables[table].port, component, index);
      };
      PDAF::ISP::PDP const& p = s.PDPDrv()->Params();
      // The pixel block: mode, black level, sites and grid mapping.
      EXPECT_EQ(reg(kPdp) & 0xDu, c.mode) << c.what;
      EXPECT_EQ(reg(kPdp + 0x30), 0xFFFFu) << c.what;
      for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(reg(kPdp + 0x44 + 4 * k), p.At(PDAF::ISP::PDP::kSitesA + 4 * k)) << c.what << " site " << k;
        // Positions: the block's other bits keep the bank's own.
        EXPECT_EQ(reg(kPdp + 0x84 + 4 * k) & 0x1FFF1FFFu, p.At(PDAF::ISP::PDP::kSitesB + 4 * k) & 0x1FFF1FFFu)
            << c.what << " site " << k;
      }
      EXPECT_EQ(reg(kPdp + 0x44) & 1u, 1u) << c.what;
      EXPECT_EQ(reg(kPdp + 0x104) & 0x3FFFFFFu, (uint32_t(c.bin) << 27) / 264) << c.what;
      // The gain tables: H0 in table 0's low field and table 1's high one,
      // H1 the other way about, V0 and V1 in both fields of theirs.
      for (uint32_t i : {0u, 5u, 144u, 288u}) {
        auto want = [&](int t) {
          return c.unit ? Mixed(Unit().gain[t][i], c.bin) : 256u;  // unity without a unit
        };
        uint32_t const t0 = item(28, 0, i), t1 = item(28, 0, 289 + i), t2 = item(28, 0, 578 + i),
                       t3 = item(28, 0, 867 + i);
        EXPECT_EQ(t0 & 0x3FF, want(0)) << c.what << " node " << i;
        EXPECT_EQ(t1 >> 10 & 0x3FF, want(0)) << c.what << " node " << i;
        EXPECT_EQ(t1 & 0x3FF, want(1)) << c.what << " node " << i;
        EXPECT_EQ(t0 >> 10 & 0x3FF, want(1)) << c.what << " node " << i;
        EXPECT_EQ(t2 & 0x3FF, want(2)) << c.what << " node " << i;
        EXPECT_EQ(t2 >> 10 & 0x3FF, want(2)) << c.what << " node " << i;
        EXPECT_EQ(t3 & 0x3FF, want(3)) << c.what << " node " << i;
        EXPECT_EQ(t3 >> 10 & 0x3FF, want(3)) << c.what << " node " << i;
      }
      // The correction: crosstalk tables (no unit: zero), the corrector's
      // and the extractor's enables, the extractor's words.
      uint32_t const xb = c.unit ? static_cast<uint8_t>(Unit().xtalk[1][2][7]) : 0u;
      EXPECT_EQ(item(36, 0, 324 + 162 + 7) & 0xFFFFFFu, xb | xb << 8 | xb << 16) << c.what;
      uint32_t const r288 = reg(Scaler::kBase0 + 0x288), r28c = reg(Scaler::kBase0 + 0x28C);
      EXPECT_EQ(r288 >> 12 & 1u, c.bin == 1 ? 1u : 0u) << c.what;   // FPX correction, unbinned only (E bit 0)
      EXPECT_EQ(r288 >> 14 & 1u, 0u) << c.what;                     // E bit 1
      EXPECT_EQ(r288 >> 15 & 1u, 1u) << c.what;                     // FPX in use (E bit 2)
      EXPECT_EQ(r28c >> 20 & 1u, 1u) << c.what;                     // FPC bit 21
      EXPECT_EQ(r28c >> 21 & 1u, c.bin == 1 ? 0u : 1u) << c.what;   // FPC bit 22: binned
      uint32_t const extracting = c.afeOn && c.bin == 1 ? 3u : 0u;  // AFE bits 0 and 1
      EXPECT_EQ(r28c >> 22 & 3u, extracting) << c.what;
      EXPECT_EQ(reg(Scaler::kBase0 + 0x944), pdc.afe.At(4)) << c.what;
      if (c.afeOn && c.bin == 1) {
        EXPECT_EQ(reg(Scaler::kBase0 + 0x944), 1002u | 1001u << 16) << c.what;
      }
      if (!c.afeOn) {
        EXPECT_EQ(reg(Scaler::kBase0 + 0x944) & 0x1FFF1FFFu, 0u) << c.what;
      }
      EXPECT_EQ(reg(Scaler::kBase0 + 0x960), pdc.afe.At(32)) << c.what;
      EXPECT_EQ(item(37, 0, 0), pdc.fpc.At(4)) << c.what;
      EXPECT_EQ(item(38, 0, 64), pdc.afe.At(112 + 4 * 64)) << c.what;
    }
  });
}

}  // namespace
