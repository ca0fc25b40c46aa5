// Host time of the face-metering steps (trimmed scene mean, face map and
// luma, core face, a backlit person's head region, subject history) and one
// thumbnail motion estimate (24 x 32, the flow with its refinement) per
// frame, the scene moving a little every frame. Goal: under 100 us per
// frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "camera/ae_face.h"
#include "camera/ae_motion.h"
#include "camera/ae_person.h"

namespace {

void FaceAndMotionFrame(benchmark::State& state) {
  std::vector<uint16_t> thumbs[2];
  for (int k = 0; k < 2; ++k) {
    thumbs[k].assign(24 * 32 * 4, 0);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c)
        thumbs[k][(32 * r + c) * 4 + 3] = static_cast<uint16_t>(
            1000 + 300 * std::sin(2 * M_PI * (c - 0.3 * k) / 16) + 300 * std::cos(2 * M_PI * (r + 0.2 * k) / 12));
  }
  static uint32_t luma[16][32], weights[16][32];
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) luma[r][c] = 50 + 13 * ((r * 7 + c * 3) % 17), weights[r][c] = 64;
  sCIspFDRect const faces[2] = {{400, 300, 200, 150}, {1000, 500, 120, 90}};
  floatRectangle const cores[2] = {{0.25f, 0.25f, 0.125f, 0.125f}, {0.625f, 0.4f, 0.075f, 0.075f}};
  uint16_t map[16][16];
  sCAESubjectHistory subject{};
  sCAEPersonRegion person;
  person.count = 1, person.headPresent = 1;
  person.person = person.rawPerson = {0.25f, 0.25f, 0.5f, 0.75f};
  person.head = {0.375f, 0.25f, 0.25f, 0.25f};
  sCAEFDExposureParameters const params{};
  sAEMotionHistory h{};
  float dx = 0, dy = 0;
  bool valid = false;
  unsigned n = 0;
  for (auto _ : state) {
    uint32_t dark = 0, bright = 0, metered = 0, target = 0;
    uint32_t const mean = AETrimmedSceneMean(luma, weights, params.lowClip, params.highClip, false, &dark, &bright);
    uint32_t const cover = AEFaceWeightMap(faces, 2, 0, 0, 1600, 1200, map);
    int core = 0;
    estimateCorefaceAve(luma, 16, 16, cores, 2, &core);
    int personLuma = 0;
    float personArea = 0;
    estimateBodyAve(thumbs[n & 1].data(), 4, &person, 1, &personLuma, &personArea);
    benchmark::DoNotOptimize(personArea);
    AESubjectFrame(&subject, params, cover > 0, static_cast<uint32_t>(core), isqrt(cover) * 8, mean, 184, 225, false,
                   false, false, &metered, &target);
    benchmark::DoNotOptimize(metered);
    computeMotionParameters(thumbs[n & 1].data(), 4, &h, &dx, &dy, &valid);
    ++h.frameCount, ++n;
    benchmark::DoNotOptimize(dx);
    benchmark::DoNotOptimize(dy);
  }
}
BENCHMARK(FaceAndMotionFrame);

}  // namespace

BENCHMARK_MAIN();
