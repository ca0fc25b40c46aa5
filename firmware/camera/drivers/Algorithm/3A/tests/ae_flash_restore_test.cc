// The main-flash output's restore sequence on the engine: three entries,
// each of flag 101, in the order preflash snapshot, the main flash itself,
// then the flash-off exposure (the snapshot saved at a lock when given,
// else the ambient one), the first marked first and the last last, the
// later two without the preflash bit; the output says it carries the
// sequence, and the flash restore's output written over it carries none.
#include <gtest/gtest.h>

#include "ae_fixture.h"
#include "camera/ae_engine.h"

namespace {

TEST(CameraAEFlashRestore, TheMainFlashCarriesThePreflashTheFlashAndTheFlashOffExposures) {
  CAEAFE e{"AE00", nullptr};
  aetest::Stats s;
  s.Flat(80);
  sAEFrameMeta const m = aetest::FrameMeta(3);
  ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
  e.EstimateCurrentBrightness();
  e.StoreAEParamsAmbient();
  e.StoreAEParamsWithPreflash();
  sFlashAEParams const pre = e.PreflashParams(), ambient = e.AmbientParams();
  sFlashAEParams saved{};
  saved.vFrameSize = 3000, saved.exposure = 70000, saved.analogGain = 512, saved.digitalGain = 300;
  saved.currentEIT = 123456, saved.referenceEIT = 654321, saved.secondExposure = 17;
  struct Case {
    char const* what;
    sFlashAEParams const* saved;
    sFlashAEParams const& last;
  } const cases[] = {{"after a lock", &saved, saved}, {"unlocked: the ambient exposure", nullptr, ambient}};
  for (Case const& c : cases) {
    sAEMetaDataExt ext{};
    ext.base.flags = 0x5F, ext.base.vFrameSize = 2000, ext.base.exposure = 40000;
    ext.base.analogGain = 768, ext.base.digitalGain = 256, ext.base.currentEIT = 99999;
    ext.base.secondExposure = 5;
    ext.bracketRequestFlag = 7, ext.cleared8 = 9;
    e.AddRestoreParamsForMainFlash(&ext, c.saved);
    EXPECT_EQ(ext.bracketCount, 3) << c.what;
    EXPECT_EQ(ext.bracketingMode, CAEAFE::kRestoreSequence) << c.what;
    EXPECT_EQ(ext.bracketOutput, 1) << c.what;
    EXPECT_EQ(ext.bracketRequestFlag, 0) << c.what;
    EXPECT_EQ(ext.cleared8, 0) << c.what;
    EITUpdateParams const* l = ext.lists.bracketList;
    struct Want {
      uint16_t flags;
      uint32_t frame, exposure;
      uint16_t analog, digital;
      uint64_t eit, reference;
      uint32_t second;
    } const want[3] = {
        {0x5F, pre.vFrameSize, pre.exposure, pre.analogGain, pre.digitalGain, pre.currentEIT, pre.referenceEIT,
         pre.secondExposure},
        {0x5E, 2000, 40000, 768, 256, 99999, 0, 5},
        {0x5E, c.last.vFrameSize, c.last.exposure, c.last.analogGain, c.last.digitalGain, c.last.currentEIT,
         c.last.referenceEIT, c.last.secondExposure},
    };
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(l[i].flags, want[i].flags) << c.what;
      EXPECT_EQ(l[i].vFrameSize, want[i].frame) << c.what;
      EXPECT_EQ(l[i].exposure, want[i].exposure) << c.what;
      EXPECT_EQ(l[i].analogGain, want[i].analog) << c.what;
      EXPECT_EQ(l[i].digitalGain, want[i].digital) << c.what;
      EXPECT_EQ(l[i].currentEIT, want[i].eit) << c.what;
      EXPECT_EQ(l[i].referenceEIT, want[i].reference) << c.what;
      EXPECT_EQ(l[i].secondExposure, want[i].second) << c.what;
      EXPECT_EQ(l[i].bracketMode, CAEAFE::kRestoreSequence) << c.what;
      EXPECT_EQ(l[i].bracketIndex, i) << c.what;
      EXPECT_EQ(l[i].bracketFirst, i == 0 ? 1 : 0) << c.what;
      EXPECT_EQ(l[i].bracketLast, i == 2 ? 1 : 0) << c.what;
      EXPECT_EQ(l[i].bracketRatio, 256u) << c.what;
      EXPECT_EQ(l[i].secondCount, 0u) << c.what;
    }
    EXPECT_EQ(l[0].secondRampDown, pre.secondCount > 0 ? 1 : 0) << c.what;
    // The flash restore's output into the same record carries the sequence
    // no more, and the restored snapshot's lux.
    ext.cleared16 = 3, ext.focusMoveCount = 2;
    e.RestoreFlashOffAEParams(&m, &ext, nullptr, c.saved);
    EXPECT_EQ(ext.bracketCount, 0) << c.what;
    EXPECT_EQ(ext.bracketOutput, 0) << c.what;
    EXPECT_EQ(ext.cleared16, 0) << c.what;
    EXPECT_EQ(ext.focusMoveCount, 0) << c.what;
    EXPECT_EQ(ext.base.lux[0], static_cast<uint16_t>(c.last.lux[0])) << c.what;
  }
  // No output record: nothing written, no fault.
  e.AddRestoreParamsForMainFlash(nullptr, &saved);
}

}  // namespace
