// The back-end scaler driver against the ISP model: the two cores loaded
// with the first driver and stopped with the last, the block's reset image
// in the shadow, the scalers' fields and coefficient caches, the DMA slots
// (with and without a logical DMA manager) and the warp core's command
// buffers with their limits.
#include <cstring>
#include <string>
#include <vector>

#include "camera/algo_misc.h"
#include "camera/camera_services.h"
#include "camera/isp_bes_proc_drv.h"
#include "capture.h"
#include "backend_fixture.h"

namespace {

using Shadow = CIspHWRegConfigWendo;
using Bes = CISPBESProcDrvWendo;
using yomble::testing::Captured;

class CameraBesDriver : public camera_backend_testing::BackendTest {};

TEST_F(CameraBesDriver, TheCoresLoadWithTheFirstDriverAndStopWithTheLast) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    EXPECT_EQ(CISPBESProcDrv::suspendFunc, nullptr);
    auto* first = new Bes("BES", nullptr, &job, nullptr);
    EXPECT_EQ(Bes::Count(), 1u);
    EXPECT_TRUE(Bes::WarpLoaded());
    EXPECT_TRUE(Bes::SensorLoaded());
    EXPECT_TRUE(cores.Running(isp::BesCores::kWarp));
    EXPECT_TRUE(cores.Running(isp::BesCores::kSensor));
    // Each core: held in reset, a tick later run, from the image with the
    // rest of its memory cleared.
    std::vector<isp::BesCores::Control> c = cores.Controls();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].core, isp::BesCores::kWarp);
    EXPECT_EQ(c[0].value, 14u);
    EXPECT_EQ(c[1].value, 1u);
    EXPECT_GT(c[1].time, c[0].time);
    EXPECT_EQ(c[2].core, isp::BesCores::kSensor);
    std::vector<uint32_t> const warp = cores.StartedProgram(isp::BesCores::kWarp);
    ASSERT_EQ(warp.size(), 1024u);
    for (uint32_t w = 0; w < kBesWarpM3Words; ++w) ASSERT_EQ(warp[w], kBesWarpM3Image[w]) << w;
    EXPECT_EQ(warp[0], 0x10001000u);
    // The vector tables: reset, NMI, hard fault and the programs' own
    // interrupts lead to the wait loop at byte 292 (a Thumb address); the
    // other entries are 0; the rest of the memory was cleared.
    for (uint32_t entry : {1u, 2u, 3u, 30u, 31u, 32u, 33u}) EXPECT_EQ(warp[entry], 293u) << entry;
    for (uint32_t entry : {4u, 29u, 34u, 72u}) EXPECT_EQ(warp[entry], 0u) << entry;
    EXPECT_EQ(warp[292 / 4], 0xE7FDBF30u);
    EXPECT_EQ(warp[735], 0u);
    EXPECT_EQ(warp[1022], 0u);
    std::vector<uint32_t> const sensor = cores.StartedProgram(isp::BesCores::kSensor);
    for (uint32_t w = 0; w < kBesSensorM3Words; ++w) ASSERT_EQ(sensor[w], kBesSensorM3Image[w]) << w;
    EXPECT_EQ(sensor[0], 0x10001000u);
    for (uint32_t entry : {1u, 2u, 3u, 24u, 25u, 62u}) EXPECT_EQ(sensor[entry], 293u) << entry;
    for (uint32_t entry : {23u, 26u, 30u, 61u, 63u}) EXPECT_EQ(sensor[entry], 0u) << entry;
    EXPECT_EQ(sensor[292 / 4], 0xE7FDBF30u);
    EXPECT_EQ(CISPBESProcDrv::suspendFunc, &Bes::Suspend);
    EXPECT_EQ(CPowerControlServiceWendo::warpStart, &Bes::LoadWarpM3);
    EXPECT_EQ(CPowerControlServiceWendo::warpStop, &Bes::StopWarpM3);
    // A second driver loads nothing; destroying one keeps both running.
    cores.ClearControls();
    auto* second = new Bes("BES2", nullptr, &job, nullptr);
    EXPECT_TRUE(cores.Controls().empty());
    delete first;
    EXPECT_TRUE(cores.Controls().empty());
    EXPECT_TRUE(Bes::WarpLoaded());
    // Suspend and resume through the hooks: both stopped, then sensor and
    // warp loaded again.
    CISPBESProcDrv::suspendFunc();
    EXPECT_FALSE(cores.Running(0));
    EXPECT_FALSE(cores.Running(1));
    cores.ClearControls();
    CISPBESProcDrv::resumeFunc();
    c = cores.Controls();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].core, isp::BesCores::kSensor);
    EXPECT_EQ(c[2].core, isp::BesCores::kWarp);
    cores.ClearControls();
    delete second;
    c = cores.Controls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].value, 14u);
    EXPECT_EQ(c[1].value, 14u);
    EXPECT_FALSE(Bes::WarpLoaded());
    EXPECT_FALSE(Bes::SensorLoaded());
    EXPECT_EQ(Bes::Count(), 0u);
    EXPECT_EQ(CISPBESProcDrv::suspendFunc, nullptr);
    EXPECT_EQ(CPowerControlServiceWendo::warpStart, nullptr);
    EXPECT_EQ(CPowerControlServiceWendo::warpStop, nullptr);
  });
}

TEST_F(CameraBesDriver, ResetImageScalerFieldsAndCoefficientCaches) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    job.WriteRegValue(0xF010, 0x5A5A);
    job.WriteRegValue(0x4C000, 0x1E);
    job.WriteRegValue(0x4C4D8, 0x777);
    Bes bes("BES", nullptr, &job, nullptr);
    EXPECT_EQ(job.Word(0xF010), 0u);
    EXPECT_EQ(job.Word(0x4C4D8), 0x10000u);
    EXPECT_EQ(job.Word(0x4C000), 0x1Fu);  // not written but for the disable bit
    EXPECT_EQ(job.Word(0x58000) & 1, 1u);
    EXPECT_EQ(job.section(26).lowest, 0x4C000u);
    for (uint32_t kind = 0; kind < 3; ++kind) EXPECT_EQ(bes.CoefficientCache(kind, 0), 0xFF);

    // Single-plane output on the warp path is refused.
    Captured().clear();
    bes.SetOutputPictureSizeFormat(1920, 1080, 960, 540, 0, 2, false, false, 0, true, 0, 0, false);
    EXPECT_NE(Captured().find("Does not support 1 plane for Oxwen WARP\n"), std::string::npos);
    EXPECT_EQ(job.Word(0x4C008), 0u);
    // Halving on scaler 0, planar 4:2:0: the steps, the sets, the taps.
    bes.SetOutputPictureSizeFormat(1920, 1080, 960, 540, 4, 5, true, true, 0, true, 0, 20, false);
    EXPECT_EQ(job.Word(0x4C008), 960u | 544u << 16);
    EXPECT_EQ(job.Word(0x4C4D8), 0x20000u);
    EXPECT_EQ(job.Word(0x4C4E0), 0x20000u);
    uint32_t const cfg = job.Word(0x4C000);
    EXPECT_EQ(cfg & 0x1E, 2u | 1u << 2 | 1u << 3 | 1u << 4);
    EXPECT_EQ(cfg >> 5 & 0x3F, 7u | 7u << 3);  // eight taps
    int8_t index = 0;
    int16_t const* set = AlgoMisc::Instance()->GetBESCoeffs(0x20000, index);
    EXPECT_EQ(bes.CoefficientCache(0, 0), static_cast<uint8_t>(index));
    for (uint32_t i = 0; i < 72; ++i) {
      ASSERT_EQ(job.Word(0x4C010 + 4 * i), static_cast<uint16_t>(set[i]));
      ASSERT_EQ(job.Word(0x4C250 + 4 * i), static_cast<uint16_t>(set[i]));
      ASSERT_EQ(job.Word(0x4C370 + 4 * i), static_cast<uint16_t>(set[i]));  // 4:2:0 takes the luma set
    }
    // The same step again reloads nothing (a marker word stays).
    job.WriteRegValue(0x4C010, 0xBEEF);
    job.WriteRegValue(0x4C130, 0xBEEF);
    bes.SetOutputPictureSizeFormat(1920, 1080, 960, 540, 4, 5, true, true, 0, true, 0, 20, false);
    EXPECT_EQ(job.Word(0x4C010), 0xBEEFu);
    EXPECT_EQ(job.Word(0x4C130), 0xBEEFu);
    // Four taps change the vertical set; after Reset everything reloads.
    bes.SetOutputPictureSizeFormat(1920, 1080, 960, 540, 0, 5, false, false, 0, true, 0, 20, true);
    EXPECT_NE(job.Word(0x4C130), 0xBEEFu);
    EXPECT_EQ(job.Word(0x4C000) >> 5 & 0x3F, 2u | 2u << 3);
    bes.Reset();
    job.WriteRegValue(0x4C010, 0xBEEF);
    bes.SetOutputPictureSizeFormat(1920, 1080, 960, 540, 0, 5, false, false, 0, true, 0, 20, false);
    EXPECT_NE(job.Word(0x4C010), 0xBEEFu);
    // A planar format that is not 4:2:0 takes chroma vertical at twice the step.
    bes.SetOutputPictureSizeFormat(1920, 1080, 1920, 1080, 0, 4, false, false, 1, true, 0, 0, false);
    int16_t const* chroma = AlgoMisc::Instance()->GetBESCoeffs(0x20000, index);
    EXPECT_EQ(job.Word(0x5837C), static_cast<uint16_t>(chroma[0]));
    EXPECT_EQ(job.Word(0x5801C + 4 * 3), static_cast<uint16_t>(AlgoMisc::Instance()->GetBESCoeffs(0x10000, index)[3]));
    // A zero output size gives a zero step, no division.
    bes.SetOutputPictureSizeFormat(1920, 1080, 0, 0, 0, 5, false, false, 1, true, 0, 0, false);
    EXPECT_EQ(job.Word(0x58010) & 0xFFFFFF, 0u);
    // Coefficients read back as written; a null array moves nothing.
    int16_t coeffs[72];
    for (int i = 0; i < 72; ++i) coeffs[i] = static_cast<int16_t>(-i);
    bes.ScalerCoeffCHHorzAccess(coeffs, 1, true);
    int16_t back[72] = {};
    bes.ScalerCoeffCHHorzAccess(back, 1, false);
    EXPECT_EQ(std::memcmp(coeffs, back, sizeof(back)), 0);
    EXPECT_EQ(job.Word(0x5825C + 4), 0xFFFFu);
    bes.ScalerCoeffCHHorzAccess(nullptr, 1, true);
  });
}

TEST_F(CameraBesDriver, FieldsInputSourcesAndScalersOutOfRange) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    job.WriteRegValue(0x4C4D4, 0xC000FFFF);
    bes.SetScalerCropStart(0xFFFFF, 5, 0);
    EXPECT_EQ(job.Word(0x4C4D4), 0xC0000000u | 0x3FFFu << 16);
    EXPECT_EQ(job.Word(0x4C4DC), 5u << 16);
    bes.SetSrcSize(0xFFFF, 1080, 1);
    EXPECT_EQ(job.Word(0x58004) & 0x1FFF1FFF, 0x1FFFu | 1080u << 16);
    bes.SetBesProcTileConfig(1, 1, 1, 1);
    EXPECT_EQ(job.Word(0x58534), 7u);
    // Input sources through the pipe-select cache.
    struct Case {
      uint32_t scaler, source, value;
    } const sources[] = {{0, 0, 15}, {0, 1, 26}, {0, 4, 38}, {1, 3, 0}, {1, 4, 47}, {0, 5, 0}, {1, 0xFFFFFFFF, 0}};
    for (Case const& s : sources) {
      job.WriteRegValue(s.scaler ? 0x5DC : 0x5E0, 0x99);
      bes.ConfigInputSource(s.scaler, s.source);
      EXPECT_EQ(job.pipeSelect(s.scaler ? 14 : 15), s.value) << s.scaler << "," << s.source;
    }
    // Scaler numbers past 1: named lines, nothing written; the silent four.
    uint8_t before[0x600];
    std::memcpy(before, job.registerSpace() + 0x4C000, sizeof(before));
    Captured().clear();
    for (uint32_t scaler : {2u, 7u, 0xFFFFFFFFu}) {
      bes.EnableScaler(true, scaler);
      bes.SetScalerVertNumTap(4, scaler);
      int16_t c[72] = {};
      bes.ScalerCoeffYVertAccess(c, scaler, true);
      bes.SetOutputPictureSizeFormat(8, 8, 8, 8, 0, 5, false, false, scaler, true, 0, 0, false);
      bes.ConfigInputSource(scaler, 1);
      bes.SetScalerCropStart(1, 1, scaler);
      bes.SetSrcSize(1, 1, scaler);
      bes.SetDDAStep(1, 1, scaler);
      bes.SetBesProcTileConfig(scaler, 1, 1, 1);
      EXPECT_EQ(bes.SetupWarpConfig(0, 0, 0, 5, 3, 0, 0, scaler, 1, 0, 3, 1), 0u);
    }
    EXPECT_EQ(std::memcmp(before, job.registerSpace() + 0x4C000, sizeof(before)), 0);
    EXPECT_NE(Captured().find("EnableScaler(): Scaler 2 is not supported in Wendo's BES.\n"), std::string::npos);
    EXPECT_NE(Captured().find("ConfigInputSource(): Scaler 7 is not supported"), std::string::npos);
    EXPECT_EQ(Captured().find("SetSrcSize"), std::string::npos);
    // The warp configuration of scaler 0.
    job.WriteRegValue(0x4C4D0, 0xFFFFFFF8);
    uint32_t const w = bes.SetupWarpConfig(0, 0, 0, 5, 3, 0, 0, 0, 1, 0, 3, 1);
    EXPECT_EQ(w >> 5 & 0x1FF, 5u | 5u << 3 | 3u << 6 | 1u << 8);
    EXPECT_EQ(job.Word(0x4C4D0), 0xFFFFFFFFu);
    bes.SetAuxSclPyrConfig(true, true, 3);
    EXPECT_EQ(job.Word(0x58000) & 0xE006, 2u << 13 | 4u);
    EXPECT_EQ(job.Word(0x584AC) & 1, 0u);
    Captured().clear();
    bes.DbgLevelSet(10);
    bes.SetGDCOpticalCenter(0, 0, 0);
    EXPECT_NE(Captured().find("Obsolete function, use SetGDCM3Buffer() instead"), std::string::npos);
  });
}

TEST_F(CameraBesDriver, DmaSlotsWithAndWithoutAManager) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    {
      // Without a manager every slot is empty: each setter says so.
      Captured().clear();
      Bes bare("BES", nullptr, &job, nullptr);
      bare.SetDMATransferAddress(0x1000, 0x2000, 64, 64, 0);
      bare.EnableDMAOutput(true, true, 1);
      bare.SetInputDMASize(64, 64, 1, 0);
      bare.DMAInfo();
      EXPECT_NE(Captured().find("no logical DMA manager"), std::string::npos);
      EXPECT_NE(Captured().find("SetDMATransferAddress(): no DMA in slot 5"), std::string::npos);
    }
    CISPLogicalDMAManagerWendo manager("dma", nullptr);
    Bes bes("BES", nullptr, &job, &manager);
    ASSERT_NE(bes.Dma(5), nullptr);
    EXPECT_EQ(bes.Dma(5)->id, 158u);
    EXPECT_EQ(bes.Dma(6)->id, 159u);
    EXPECT_EQ(bes.Dma(12)->id, 152u);
    EXPECT_EQ(bes.Dma(3), nullptr);
    EXPECT_EQ(bes.Dma(16), nullptr);
    bes.SetDMATransferAddress(0x40001234, 0x40005678, 1920, 1984, 0);
    EXPECT_EQ(bes.Dma(5)->address, 0x40001200u);
    EXPECT_EQ(bes.Dma(5)->x, 0x34u);
    EXPECT_EQ(bes.Dma(6)->address, 0x40005640u);
    EXPECT_EQ(bes.Dma(6)->x, 0x38u / 2);
    EXPECT_EQ(bes.Dma(6)->stride, 1984);
    bes.EnableDMAOutput(true, false, 0);
    EXPECT_EQ(bes.Dma(5)->enabled, 1);
    EXPECT_EQ(bes.Dma(6)->enabled, 0);
    bes.SetInputDMASize(640, 480, 9, 0);
    EXPECT_EQ(bes.Dma(0)->format, 9u);
    EXPECT_EQ(bes.Dma(0)->formatFlag, 1u);
    // Slots past the sixteen or without a DMA are refused.
    Captured().clear();
    for (uint32_t slot : {3u, 16u, 99u, 0xFFFFFFFFu}) {
      bes.SetInputDMAAddress(0x1000, 64, slot);
      bes.EnableDMAInput(true, slot);
    }
    EXPECT_NE(Captured().find("no DMA in slot 16"), std::string::npos);
    EXPECT_NE(Captured().find("no DMA in slot 4294967295"), std::string::npos);
  });
}

uint32_t Word(std::vector<uint8_t> const& b, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(CameraBesDriver, WarpCommandBuffersAndTheirLimits) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    std::vector<uint8_t> buffer(4096, 0xCC);
    float const identity[4][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1},
                                  {2, 0, 1, 0, 2, 1, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0.001f, 0, 1}};
    uint32_t size = 7;
    // Four bands of 64 rows, 640 wide: 20 tiles across, 8 rows, 2 per band.
    ASSERT_EQ(bes.SetWarperM3DmaBuffer(identity, 4, 64, 640, 256, 640, 256, 0, 0, 0x0001, buffer.data(),
                                       buffer.size(), &size),
              0u);
    EXPECT_EQ(size, 2u + 6u * 5);
    EXPECT_EQ(Word(buffer, 0), 0x0001u | 20u << 16 | 8u << 24);
    EXPECT_EQ(Word(buffer, 4), 20u | 2u << 8);
    EXPECT_EQ(Word(buffer, 8 + 12), 640u * 16);       // band 0, right point x
    EXPECT_EQ(Word(buffer, 8 + 24 * 2 + 4), (2u * 128 + 1) * 16);  // band 2 (2x + 1) at y 128
    EXPECT_EQ(Word(buffer, 8 + 24 * 4 + 4), 256u * 16);  // the last row from the last band at y 256
    EXPECT_EQ(Word(buffer, 8 + 24 * 4 + 12 + 8), static_cast<uint32_t>(static_cast<int32_t>(0.64f * 65536)));
    EXPECT_EQ(buffer[8 + 24 * 5], 0xCC);  // nothing past the size
    // A band shorter than a tile row, or fewer rows than a band: 2 words.
    struct Short {
      uint32_t bands, bandHeight;
    } const shorts[] = {{4, 16}, {1, 31}, {0, 64}};
    for (Short const& s : shorts) {
      ASSERT_EQ(bes.SetWarperM3DmaBuffer(identity, s.bands, s.bandHeight, 640, 480, 640, 480, 0, 0, 1,
                                         buffer.data(), buffer.size(), &size),
                0u);
      EXPECT_EQ(size, 2u);
    }
    // The GDC form: header, table, corners at 532.
    GDCTable table;
    for (int k = 0; k < 256; ++k) table.v[k] = static_cast<int16_t>(k - 128);
    GDCHeader const header{100 * 16, 50 * 16, 0, 8, 11, 17};  // a zero scale: 8, 8, 12
    ASSERT_EQ(bes.SetWarperGDCM3DmaBuffer(identity, 2, 64, 640, 128, 640, 128, &header, &table, buffer.data(),
                                          buffer.size(), &size),
              0u);
    EXPECT_EQ(size, (24u * 2 + 556) / 4);
    EXPECT_EQ(Word(buffer, 0) & 0xFFFF, 7u);
    EXPECT_EQ(Word(buffer, 16), 8u | 8u << 8 | 11u << 16 | 12u << 24);
    int16_t first;
    std::memcpy(&first, buffer.data() + 20, 2);
    EXPECT_EQ(first, -128);
    EXPECT_EQ(Word(buffer, 532 + 12), 640u * 16);
    // Command 6: the rectangle's corners scaled by rectangle / size.
    sBTRect const rect{16, 8, 1280, 720};
    ASSERT_EQ(bes.SetGDCM3Buffer(-5, 7, 13, &table, 640, 360, rect, buffer.data(), 564, &size), 0u);
    EXPECT_EQ(size, 141u);
    EXPECT_EQ(Word(buffer, 0), 6u | 20u << 16 | 12u << 24);
    EXPECT_EQ(Word(buffer, 8), static_cast<uint32_t>(-5));
    EXPECT_EQ(Word(buffer, 16), 8u | 8u << 8 | 13u << 16 | 12u << 24);
    EXPECT_EQ(Word(buffer, 532 + 8), (16u + 20 * 32 * 2) * 16);  // (x1, y0)
    EXPECT_EQ(Word(buffer, 532 + 28), (8u + 12 * 32 * 2) * 16);  // (x1, y1).y

    // Refused: nothing written, size 0, a line.
    std::vector<uint8_t> guard(4096, 0xAB);
    struct Bad {
      char const* what;
      uint32_t bands, bandHeight, outW, capacity;
      uint8_t startColumn;
    } const bad[] = {
        {"rows past the header byte", 9, 1024, 640, 4096, 0},
        {"too wide for the header", 1, 64, 255 * 32 + 1, 4096, 0},
        {"point columns past the core's list", 1, 64, 32, 4096, 73},
        {"zero width", 1, 64, 0, 4096, 0},
        {"buffer too small", 4, 64, 640, 8 + 24 * 5 - 1, 0},
    };
    for (Bad const& b : bad) {
      size = 9;
      EXPECT_EQ(bes.SetWarperM3DmaBuffer(identity, b.bands, b.bandHeight, 640, 480, b.outW, 480, b.startColumn, 0,
                                         1, guard.data(), b.capacity, &size),
                Bes::kStatusRefused)
          << b.what;
      EXPECT_EQ(size, 0u) << b.what;
    }
    EXPECT_EQ(bes.SetWarperM3DmaBuffer(identity, 1, 64, 640, 480, 640, 480, 0, 0, 1, nullptr, 4096, &size),
              Bes::kStatusRefused);
    EXPECT_EQ(bes.SetWarperGDCM3DmaBuffer(identity, 2, 64, 640, 128, 640, 128, &header, &table, guard.data(), 603,
                                          &size),
              Bes::kStatusRefused);
    EXPECT_EQ(bes.SetGDCM3Buffer(0, 0, 0, &table, 640, 360, rect, guard.data(), 563, &size), Bes::kStatusRefused);
    EXPECT_EQ(bes.SetGDCCpuBuffer(&header, &table, nullptr, guard.data(), 0, 4096, &size, 0), Bes::kStatusRefused);
    for (uint8_t b : guard) ASSERT_EQ(b, 0xAB);
  });
}

TEST_F(CameraBesDriver, TheCpuCommandTakesItsPassFromTheMetaInfo) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    std::vector<uint8_t> buffer(600, 0);
    sGdcMetaInfo meta = {};
    meta.numPasses = 2;
    meta.pass[1] = {100.0f, 20.0f, 960.0f, 540, 640, 360};
    GDCHeader const header{1, 2, 8, 8, 9, 10};
    uint32_t size = 0;
    ASSERT_EQ(bes.SetGDCCpuBuffer(&header, nullptr, &meta, buffer.data(), 0, 600, &size, 1), 0u);
    EXPECT_EQ(size, 145u);
    EXPECT_EQ(Word(buffer, 0), 7u | 20u << 16 | 12u << 24);
    EXPECT_EQ(Word(buffer, 532), 1600u);                       // x0 x 16
    EXPECT_EQ(Word(buffer, 532 + 12), (100u + 640 * 3 / 2) * 16);  // x1
    EXPECT_EQ(Word(buffer, 532 + 12 * 3 + 4), (20u + 384 * 3 / 2) * 16);
    EXPECT_EQ(Word(buffer, 532 + 8), 0u);
    // A pass id past the two, or a pass count not 1 or 2: zeros and a line.
    Captured().clear();
    ASSERT_EQ(bes.SetGDCCpuBuffer(&header, nullptr, &meta, buffer.data(), 0, 600, &size, 2), 0u);
    EXPECT_NE(Captured().find("Invalid passId: 2"), std::string::npos);
    EXPECT_EQ(Word(buffer, 532 + 12), 0u);
    meta.numPasses = 5;
    ASSERT_EQ(bes.SetGDCCpuBuffer(&header, nullptr, &meta, buffer.data(), 0, 600, &size, 0), 0u);
    EXPECT_NE(Captured().find("Invalid numPass: 5, not initialized"), std::string::npos);
  });
}

// Every filled DMA slot by its logical DMA; the second scaler's tap fields;
// the whole configuration words; the compressed outputs' tile offsets; the
// pyramid word without a pyramid; the GDC flag; the obsolete operations'
// line only from debug level 10.
TEST_F(CameraBesDriver, SlotsTapFieldsWholeWordsAndObsoleteLines) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPLogicalDMAManagerWendo manager("dma", nullptr);
    Bes bes("BES", nullptr, &job, &manager);
    struct Slot {
      uint32_t slot, id;
    };
    for (Slot s : {Slot{0, 160}, Slot{1, 151}, Slot{2, 153}, Slot{5, 158}, Slot{6, 159}, Slot{7, 166}, Slot{8, 167},
                   Slot{11, 161}, Slot{12, 152}}) {
      ASSERT_NE(bes.Dma(s.slot), nullptr) << s.slot;
      EXPECT_EQ(bes.Dma(s.slot)->id, s.id) << s.slot;
    }
    for (uint32_t empty : {3u, 4u, 9u, 10u, 13u, 14u, 15u}) EXPECT_EQ(bes.Dma(empty), nullptr) << empty;
    // Scaler 1's output DMAs are slots 7 and 8.
    bes.SetDMATransferAddress(0x40000010, 0x40000020, 64, 32, 1);
    bes.EnableDMAOutput(false, true, 1);
    EXPECT_EQ(bes.Dma(7)->x, 0x10u);
    EXPECT_EQ(bes.Dma(8)->x, 0x10u);
    EXPECT_EQ(bes.Dma(8)->stride, 32);
    EXPECT_EQ(bes.Dma(8)->enabled, 1);
    bes.SetInputDMAAddress(0x40001000, 128, 12);
    EXPECT_EQ(bes.Dma(12)->address, 0x40001000u);
    EXPECT_EQ(bes.Dma(12)->stride, 128);

    job.WriteRegValue(0x58000, 0);
    bes.SetScalerVertNumTap(4, 1);
    EXPECT_EQ(job.Word(0x58000), (3u | 3u << 3) << 6);
    EXPECT_EQ(bes.SetupWarpConfig(0, 0, 0, 13, 3, 0, 0, 1, 1, 0, 3, 1), (5u | 5u << 3) << 6);
    bes.SetAuxSclConfig(0x12345678);
    EXPECT_EQ(bes.GetAuxSclConfig(), 0x12345678u);
    bes.SetWarpConfig(0x9ABCDEF0);
    EXPECT_EQ(bes.GetWarpConfig(), 0x9ABCDEF0u);
    EXPECT_EQ(job.Word(0x4C000), 0x9ABCDEF0u);
    job.WriteRegValue(0x7C7A4, 0x1111);
    job.WriteRegValue(0x7C7FC, 0x2222);
    EXPECT_EQ(bes.GetBesProcCompDmaDstLumaTileOffset(), 0x1111u);
    EXPECT_EQ(bes.GetBesProcCompDmaDstChromaTileOffset(), 0x2222u);
    job.WriteRegValue(0x58000, 0x6006);
    job.WriteRegValue(0x584AC, 0);
    bes.SetAuxSclPyrConfig(false, false, 0);
    EXPECT_EQ(job.Word(0x58000), 0x8006u);  // levels 0, not a pyramid; bits 1-2 kept
    EXPECT_EQ(job.Word(0x584AC), 1u);
    bes.SetAuxSclPyrConfig(true, false, 6);
    EXPECT_EQ(job.Word(0x58000), 0x8006u | 1u << 13);
    EXPECT_FALSE(bes.GdcEnabled());
    bes.EnableGDC(true, 0);
    EXPECT_TRUE(bes.GdcEnabled());
    bes.EnableGDC(false, 0);
    EXPECT_FALSE(bes.GdcEnabled());

    bes.DbgLevelSet(9);
    Captured().clear();
    bes.GDCLUTAccess(nullptr, 0, true);
    bes.SetGDCOpticalCenter(0, 0, 0);
    EXPECT_EQ(Captured().find("Obsolete"), std::string::npos);
    bes.DbgLevelSet(10);
    bes.GDCLUTAccess(nullptr, 0, true);
    EXPECT_NE(Captured().find("Obsolete function, use SetGDCM3Buffer() instead\n"), std::string::npos);
  });
}

// The warp test mode: mode 1 writes counter x 0.25 + 1 as every point's
// W, mode 2 counter x 0.3 x 0.25 + 0.2 when both ratios pass 5; the
// counter (0-3) advances once a buffer in modes 1 and 2 only; Reset
// clears the mode.
TEST_F(CameraBesDriver, TheWarpTestModeReplacesEveryWAndCountsBuffers) {
  WithTicks([&] {
    Shadow job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    std::vector<uint8_t> buffer(1024, 0);
    float const h[1][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 2}};  // W = 2 without the mode
    uint32_t size = 0;
    auto w = [&](uint32_t point) { return static_cast<int32_t>(Word(buffer, 8 + 12 * point + 8)); };
    auto make = [&](uint32_t in) {
      ASSERT_EQ(bes.SetWarperM3DmaBuffer(h, 1, 64, in, in, 64, 64, 0, 0, 1, buffer.data(), buffer.size(), &size),
                0u);
    };
    make(64);
    EXPECT_EQ(w(0), 65536);
    bes.SetWarpTestMode(1);
    make(64);
    int32_t const first = w(0);
    ASSERT_EQ(first % 16384, 0);
    int32_t const counter = first / 16384;
    ASSERT_GE(counter, 0);
    ASSERT_LE(counter, 3);
    for (uint32_t p = 1; p < 4; ++p) EXPECT_EQ(w(p), first) << p;
    make(64);
    EXPECT_EQ(w(3), ((counter + 1) & 3) * 16384);
    // Mode 2 with both ratios past 5: 0.2 + counter x 0.075; at 5 or below,
    // the matrix's W (the counter still advances).
    bes.SetWarpTestMode(2);
    make(321);
    float const c2 = static_cast<float>((counter + 2) & 3);
    EXPECT_EQ(w(0), static_cast<int32_t>((c2 * 0.3f * 0.25f + 0.2f - 1.0f) * 65536.0f));
    make(320);
    EXPECT_EQ(w(0), 65536);
    // Mode 0 does not count: mode 1 then takes the next value.
    bes.SetWarpTestMode(0);
    make(64);
    EXPECT_EQ(w(0), 65536);
    bes.SetWarpTestMode(1);
    make(64);
    EXPECT_EQ(w(0), ((counter + 4) & 3) * 16384);
    bes.Reset();
    EXPECT_EQ(bes.WarpTestMode(), 0u);
  });
}

}  // namespace
