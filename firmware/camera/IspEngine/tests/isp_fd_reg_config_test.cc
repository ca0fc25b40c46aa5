// The face detector's shadow against the ISP model: the default image from
// bank 0's reset values, a bank-1 load with and without the results, the
// read-back of a bank-1 shadow, and the sections that carry nothing.
#include <vector>

#include "camera/isp_engine.h"
#include "camera/isp_fd_reg_config.h"
#include "engine_fixture.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera_engine_testing::EngineTest;
using Fd = CIspFDRegConfigWendo;

class CameraFaceDetectorShadow : public EngineTest {};

TEST_F(CameraFaceDetectorShadow, LoadsAndReadBacksFollowTheBanks) {
  hw.faceDetector.Poke<uint32_t>(0x000, 0xFD000000);
  hw.faceDetector.Poke<uint32_t>(0x300, 0xFD000300);  // bank 0's banked words
  hw.faceDetector.Poke<uint32_t>(0x400, 0xFD000400);  // bank 1's
  WithEngine([this] {
    ASSERT_TRUE(Fd::Init(3));
    ASSERT_NE(Fd::pDumpBundle, nullptr);
    EXPECT_STREQ(Fd::pDumpBundle->Name(), "FDConfig");
    EXPECT_EQ(Fd::pDumpBundle->FileCount(), 1u);
    ASSERT_NE(Fd::pRegPool, nullptr);
    EXPECT_STREQ(Fd::pRegPool->Name(), "IspFDWendoRegPool");
    auto* image = static_cast<Fd*>(CIspFDRegConfig::pDefaultHWRegValue);
    EXPECT_EQ(image->Word(0), 0xFD000000u);
    EXPECT_EQ(image->Word(256), 0xFD000300u);
    {
      Fd job("job", nullptr, 1, 0);
      EXPECT_EQ(job.Word(256), 0xFD000300u);  // a copy of the default image
      // Sections 2 and 3 carry nothing.
      hw.log().Clear();
      EXPECT_EQ(CIspFDRegConfig::pHWBank[1]->CopySectionFrom(&job, 2, true, true, true), 0u);
      EXPECT_EQ(CIspFDRegConfig::pHWBank[1]->CopySectionFrom(&job, 3, true, true, false), 0u);
      EXPECT_EQ(hw.log().Size(), 0u);
      // A bank-1 load with the results: the result words, then 0x...7030 = 2;
      // the banked words are left alone.
      job.image[512 / 4] = 0x5E5;
      ASSERT_EQ(CIspFDRegConfig::pHWBank[1]->CopySectionFrom(&job, 1, true, true, true), 0u);
      EXPECT_EQ(hw.faceDetectorCore.Peek<uint32_t>(0x7000), 0x5E5u);
      EXPECT_EQ(hw.faceDetectorCore.Peek<uint32_t>(0x7030), 2u);
      EXPECT_TRUE(hw.log().Within(0x22BF1F000ull, 0x10C).empty());
      EXPECT_TRUE(hw.log().Within(isp::kFaceDetector + 0x400, 0x100).empty());
      // Without the results: the banked words of bank 1.
      job.image[256 / 4] = 0xB1;
      ASSERT_EQ(CIspFDRegConfig::pHWBank[1]->CopySectionFrom(&job, 1, true, true, false), 0u);
      EXPECT_EQ(hw.faceDetector.Peek<uint32_t>(0x400), 0xB1u);
      EXPECT_EQ(hw.faceDetector.Peek<uint32_t>(0x300), 0xFD000300u);
      // A bank-1 shadow reads its banked words from 0x...80400.
      hw.faceDetector.Poke<uint32_t>(0x404, 0xB2);
      ASSERT_EQ(job.CopySectionFrom(CIspFDRegConfig::pHWBank[1], 1, true, true, false), 0u);
      EXPECT_EQ(job.Word(260), 0xB2u);
      // Results after a job.
      hw.faceDetectorCore.Poke<uint32_t>(0x7034, 0x77);
      job.ReadResultFromHW(1, 1);
      EXPECT_EQ(job.Word(548), 0x77u);
      EXPECT_EQ(job.CopySectionFrom(image, 4, true, true, false), CIspHWRegConfigWendo::kFailed);
    }
    Fd::Destroy();
    EXPECT_EQ(Fd::pDumpBundle, nullptr);
  });
}

// Init takes the first PIO engine and the uuid counter and sizes the shared
// block; every object holds one semaphore with its signal for its life and
// four section records (ids 0-3, each with a new uuid); Destroy clears the
// statics.
TEST_F(CameraFaceDetectorShadow, ObjectsHoldASemaphoreAndFourNumberedSections) {
  WithEngine([this] {
    ASSERT_NE(CSemaphorePool::instance, nullptr);
    unsigned long const before = CSemaphorePool::instance->Available();
    ASSERT_TRUE(Fd::Init(3));
    EXPECT_EQ(Fd::pPioDma, CPIODMA::pInstance);
    EXPECT_EQ(Fd::pUUId, CIspUUId::instance);
    EXPECT_EQ(Fd::shareMemorySize, CIspBufferPool::MemoryFor(3, 648));
    EXPECT_EQ(Fd::memoryRegSize, 648u);
    // Two hardware banks and the default image.
    EXPECT_EQ(CSemaphorePool::instance->Available(), before - 3);
    auto* image = static_cast<Fd*>(CIspFDRegConfig::pDefaultHWRegValue);
    EXPECT_EQ(image->imageSize, 648u);
    EXPECT_EQ(image->lightFlag, 0u);
    {
      Fd job("job", nullptr, 1, 0);
      EXPECT_EQ(CSemaphorePool::instance->Available(), before - 4);
      EXPECT_NE(job.sema, 0);
      for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(job.sections[s].id, s);
        EXPECT_NE(job.sections[s].uuid, 0u) << s;
        if (s) {
          EXPECT_GT(job.sections[s].uuid, job.sections[s - 1].uuid) << s;
        }
        EXPECT_GT(job.sections[s].uuid, image->sections[3].uuid) << s;
      }
      // The detector has no pipe selects, dump walk or comparison.
      hw.log().Clear();
      CIspFDRegConfig& base = job;
      base.WritePipeSelToHW(1, 1);
      base.DumpSectionRegister(1);
      EXPECT_EQ(base.CmpSectionFrom(image, 1, true), 0u);
      EXPECT_EQ(hw.log().Size(), 0u);
    }
    EXPECT_EQ(CSemaphorePool::instance->Available(), before - 3);
    uint64_t const block = reinterpret_cast<uint64_t>(Fd::pSharedMemory), bytes = Fd::shareMemorySize;
    bus.cache_log().Clear();
    Fd::Destroy();
    // The shared block was cleaned and invalidated before it went back.
    EXPECT_TRUE(bus.cache_log().Cleaned(block, bytes));
    EXPECT_TRUE(bus.cache_log().Invalidated(block, bytes));
    EXPECT_EQ(CSemaphorePool::instance->Available(), before);
    EXPECT_EQ(Fd::pPioDma, nullptr);
    EXPECT_EQ(Fd::pUUId, nullptr);
    EXPECT_EQ(Fd::shareMemorySize, 0u);
  });
}

// The detector's pool memory is asked for under the tag 'FDCO'; a bank-0
// load of section 1 writes the 21 and 3 banked words from 0x2_2BF1_E000
// and 0x2_2BF1_E100.
std::vector<uint32_t> gTags;
void* TaggedAlloc(uint64_t bytes, uint32_t tag) {
  gTags.push_back(tag);
  return camera_engine_testing::EngineWorld::Alloc(bytes, tag);
}

TEST_F(CameraFaceDetectorShadow, ThePoolIsTaggedAndBankZeroTakesTheCoreWords) {
  WithEngine([this] {
    gTags.clear();
    IspSetSharedMemory(&TaggedAlloc, &camera_engine_testing::EngineWorld::Free);
    ASSERT_TRUE(Fd::Init(2));
    IspSetSharedMemory(&camera_engine_testing::EngineWorld::Alloc, &camera_engine_testing::EngineWorld::Free);
    ASSERT_EQ(gTags.size(), 1u);
    EXPECT_EQ(gTags[0], 0x4644434Fu);
    {
      Fd job("job", nullptr, 0, 0);
      for (uint32_t w = 0; w < 24; ++w) job.image[552 / 4 + w] = 0xC0DE00 + w;
      ASSERT_EQ(CIspFDRegConfig::pHWBank[0]->CopySectionFrom(&job, 1, true, true, false), 0u);
      for (uint32_t w = 0; w < 21; ++w) EXPECT_EQ(hw.faceDetectorCore.Peek<uint32_t>(0xE000 + 4 * w), 0xC0DE00 + w) << w;
      for (uint32_t w = 0; w < 3; ++w)
        EXPECT_EQ(hw.faceDetectorCore.Peek<uint32_t>(0xE100 + 4 * w), 0xC0DE00 + 21 + w) << w;
    }
    Fd::Destroy();
  });
}

// An engine client's own detector shadow deleted after the detector's
// pool is gone gives its buffer back to no pool (the pool's memory is
// gone with it).
TEST_F(CameraFaceDetectorShadow, AClientsShadowOutlivingThePoolGivesItsBufferToNone) {
  WithEngine([] {
    ASSERT_TRUE(Fd::Init(2));  // the default image and one more
    auto* client = new CIspEngineClientWendo("Late", nullptr, 0);
    ASSERT_NE(client->OwnFDShadow(), nullptr);
    EXPECT_EQ(Fd::pRegPool->Free(), 0u);
    Fd::Destroy();
    delete client;
    ASSERT_TRUE(Fd::Init(1));  // a new pool keeps its own buffers
    EXPECT_EQ(Fd::pRegPool->Free(), 0u);
    Fd::Destroy();
  });
}

}  // namespace
