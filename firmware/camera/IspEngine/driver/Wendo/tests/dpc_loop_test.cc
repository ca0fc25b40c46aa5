// The defect-pixel loop: the algorithm control's statistics buffer on
// "AlgoOutDPCStat" reaches the defect-pixel filter, its settings come back
// on "dpcSettingsOut", and the raw-processing driver places them in a
// job's shadow (`DPCConfigSettings`): tables 29-35 per channel, the nibble
// thresholds, the kernels as 12-bit levels, the global thresholds; the
// section then loads into a bank.
#include "backend_fixture.h"
#include "camera/isp_raw_proc_drv.h"
#include "dpc_world.h"

namespace {

using dpc_testing::DpcWorld;

class CameraDpcLoop : public camera_backend_testing::BackendTest {};

TEST_F(CameraDpcLoop, StatisticsToSettingsToTheRawFront) {
  WithEngine([&] {
    auto* dpc = new CDPCVelmorQuib("DPC0", nullptr, 20, 0);
    ASSERT_TRUE(dpc->Ready());
    DpcWorld w(dpc);
    uint32_t defects[2] = {0x00100020, 0x00300040};
    ASSERT_EQ(dpc->StaticDefectsTableSet(defects, 2), 0u);
    sDPCFrameRecord r = DpcWorld::Record(1024, 256, 256, 80, 6);
    r.wb[0] = 480, r.wb[3] = 400;
    ASSERT_TRUE(w.Post(r));
    std::vector<uint8_t> const bytes = w.Take();
    ASSERT_EQ(bytes.size(), CDPCVelmor::kPluvBytes);
    sRawProcDPCPluvSettings const s = DpcWorld::Settings(bytes);
    EXPECT_EQ(s.control, 0x2157Eu);
    EXPECT_EQ(s.frameNumber, 7u);

    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    CISPRawProcDrvWendo raw("RawProcDrv", nullptr, &job);
    raw.DPCConfigSettings(&s);
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(job.Word(0x3041C + 4 * c), 7u | 5u << 4 | uint32_t{s.t3[c]} << 8) << c;
      for (uint32_t k = 0; k < 24; ++k)
        ASSERT_EQ(job.Word(0x3029C + 0x60 * c + 4 * k), static_cast<uint16_t>(s.levels[c][k]) & 0xFFFu) << c << k;
      for (uint32_t t = 0; t < 6; ++t)
        for (uint32_t i : {0u, 16u, 32u}) ASSERT_EQ(job.TableItem(29 + t, c, i), s.tables[t][c][i]) << t << " " << i;
      EXPECT_EQ(job.TableItem(35, c, 0), 0xFFFFu);
      EXPECT_EQ(job.TableItem(35, c, 32), s.table7[c][32]);
    }
    EXPECT_EQ(job.Word(0x30468), 0xFFFu);
    EXPECT_EQ(job.Word(0x3046C), 0xFFFu);
    EXPECT_EQ(job.Word(0x30444), 16u);
    job.UpdatePartVer(15);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 15, true, false, true), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x30420), job.Word(0x30420));
    EXPECT_EQ(hw.pipe1.TableWord(0x3043C, 3, 16), s.tables[2][3][16]);
    EXPECT_EQ(w.inPool->BufferInPoolGet(), 14);
    EXPECT_EQ(w.outPool->BufferInPoolGet(), 4);
  });
}

}  // namespace
