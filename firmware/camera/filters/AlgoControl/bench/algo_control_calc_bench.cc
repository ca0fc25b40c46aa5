// One frame's calculators and image sizes in host time (ns per frame): the
// scaler sets the back end picks, the MBNR kernels, conversions and
// inverse-noise memory, the SBM weight-mix table and the HR tables a frame
// asks for; the HPP slope tables of the grid (both generations); the
// image sizes of a preview and of a paired still with the slave's LTM.
#include <benchmark/benchmark.h>

#include <cstring>

#include "camera/algo_control_sizes.h"
#include "camera/algo_misc.h"

namespace {

void BM_FrameCalculators(benchmark::State& state) {
  AlgoMisc* misc = AlgoMisc::Instance();
  int8_t k1[25], k2[25];
  int16_t const ccm[9] = {4096, 0, 5743, 4096, -1410, -2925, 4096, 7258, 0};
  uint16_t const gains[4] = {4096, 6000, 7000, 4096};
  int16_t csc[9];
  float noise[65];
  for (int i = 0; i < 65; ++i) noise[i] = 0.002f + 0.0001f * i;
  uint16_t const wb[3] = {4096, 6000, 7000};
  int16_t const row[3] = {1224, 2404, 467};
  uint32_t inv[65];
  uint16_t lut33[33], weights[257], mix[257];
  for (int i = 0; i < 33; ++i) lut33[i] = static_cast<uint16_t>(i * 2000 < 65535 ? i * 2000 : 65535);
  for (int i = 0; i < 257; ++i) weights[i] = static_cast<uint16_t>(128 * i);
  uint16_t rcv[3][289], blend[129], clip[325];
  uint32_t ratio = 0x18000;
  for (auto _ : state) {
    int8_t index = 0;
    benchmark::DoNotOptimize(misc->GetBESCoeffs(ratio, index));
    benchmark::DoNotOptimize(misc->GetBESCoeffs4Taps(ratio, index));
    benchmark::DoNotOptimize(misc->GetFSCLCoeffs(ratio, index));
    misc->CalcMBNRNFCoeff(256 * 8, 100, 80, 2.0f, 1, false, k1, k2);
    misc->CalcMBNRCSC1Coeffs(ccm, csc);
    misc->CalcMBNRCSC2Coeffs(ccm, gains, csc);
    misc->CalcMBNRinvStdMemValue(noise, inv, 128, wb, row);
    misc->CalcSBMwMixLut(nullptr, nullptr, lut33, weights, mix);
    misc->CalcHRrcvLUT(rcv[0], rcv[1], rcv[2], 0.25f);
    misc->CalcHRInBlendLUT(blend, 0.25f);
    misc->CalcHRSoftClipLUT(clip, 0.25f);
    benchmark::ClobberMemory();
    ratio = ratio == 0x18000 ? 0x18001 : 0x18000;
  }
}
BENCHMARK(BM_FrameCalculators);

// The 8 x 6 grid's slope tables: the first generation's calculator and the
// vectorised kernel the newest generation delegates to.
void HPPGrid(benchmark::State& state, bool first) {
  static uint16_t curves[10 * 8 * 33];
  for (int i = 0; i < 10 * 8 * 33; ++i) curves[i] = static_cast<uint16_t>((i % 33) * 2048 * 3 / 4);
  static AlgoMisc::sCalcHPPGridLutConfig cfg;
  cfg.mGridCols = 8, cfg.mGridRows = 6;
  cfg.mpTileCurves = curves;
  cfg.mTileCurveRowBytes = 8 * 33 * 2;
  for (uint32_t i = 0; i < 257; ++i) cfg.mInputMap[i] = cfg.mOutputMap[i] = 256 * i;
  cfg.mGain = 5000;
  static uint16_t out[6 * 8 * 33];
  AlgoMisc* misc = AlgoMisc::Instance();
  for (auto _ : state) {
    if (first) {
      misc->AlgoMisc::CalcHPPGridLut(&cfg, 8 * 33 * 2, out, nullptr, 1.0f, true, false);
    } else {
      misc->CalcHPPGridLut(&cfg, 8 * 33 * 2, out, nullptr, 1.0f, true, false);
    }
    benchmark::ClobberMemory();
  }
}
void BM_HPPGridFirstGeneration(benchmark::State& state) { HPPGrid(state, true); }
void BM_HPPGridNewestGeneration(benchmark::State& state) { HPPGrid(state, false); }
BENCHMARK(BM_HPPGridFirstGeneration);
BENCHMARK(BM_HPPGridNewestGeneration);

// A preview's and a paired still's sizes (raw window to back-end source,
// the LTM geometry, the still window, the processing rectangle, the
// slave's grids).
void BM_FrameImageSizes(benchmark::State& state) {
  sAlgoSizeInput in{};
  in.dualRsclOn = in.dualRsclA = 1;
  in.sbsOn = 1;
  in.frameKind = 1;
  sAlgoSizeMeta m{};
  m.rawSize[0] = 4032, m.rawSize[1] = 3024;
  m.fullWidth = 4032, m.fullHeight = 3024;
  m.cropRect = {100, 100, 3800, 2800};
  m.fsclCrop = {0, 0, 2016, 1512};
  m.clrOutMode = 3;
  m.stillProcRect = {0, 0, 2000, 1500};
  m.frame = 1;
  sAlgoBESSettings bes;
  AlgoBESDefaults(bes);
  bes.outW[2] = 4000, bes.outH[2] = 3000;
  sAlgoImageSizes s{}, master{};
  master.sizesValid = 1;
  master.postFsclSize = master.fsclOutSize = {2016, 1512};
  master.fullSize = {4032, 3024};
  master.fsclCrop = m.fsclCrop;
  master.ltmGrid = AlgoLTMGridOf(2016, 1512);
  for (auto _ : state) {
    in.isStill = 0;
    AlgoImageSizesRaw(in, m, bes, s);
    benchmark::DoNotOptimize(AlgoLTMGeometry(s.noiSize.width, s.noiSize.height, s));
    AlgoProcRect(false, m, s);
    sAlgoLTMRect slave{};
    benchmark::DoNotOptimize(AlgoSlavePreviewLTM(master, s, kAlgoIdentityFOV, kAlgoIdentityFOV, &slave));
    in.isStill = 1;
    AlgoImageSizesRaw(in, m, bes, s);
    benchmark::DoNotOptimize(AlgoLTMGeometry(s.noiSize.width, s.noiSize.height, s));
    AlgoStillCropWindow(true, m, bes, s);
    AlgoProcRect(true, m, s);
    s.fullSize = {4032, 3024};
    s.cropRectSnapshot = m.cropRect;
    sAlgoSlaveStillLTM still{};
    benchmark::DoNotOptimize(AlgoSlaveStillLTM(master, s, 0.8f, 2200, 1700, false, &still));
    ++m.frame;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameImageSizes);

}  // namespace

BENCHMARK_MAIN();
