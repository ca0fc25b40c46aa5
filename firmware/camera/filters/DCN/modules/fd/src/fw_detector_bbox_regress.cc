#include "camera/fd/fw_detector_bbox_regress.h"

#include <cmath>

namespace fd {

namespace {

// Per edge (left, top, right, bottom): the coefficients of s, dx0, dy0 ...
// dx6, dy6.
constexpr float kCoefficients[4][15] = {
    {-0.58479977f, -0.05886741f, -0.07522154f, -0.0129902f, -0.19269113f, 0.21084143f, 0.12542754f, 0.00468766f,
     0.20200357f, -0.05767591f, -0.04725488f, -0.02198172f, -0.05003623f, -0.06401385f, 0.03777267f},
    {-0.54838437f, 0.02687532f, -0.09794447f, -0.04175691f, -0.12532519f, 0.03722509f, 0.31950045f, -0.02089528f,
     -0.00931804f, 0.01224819f, -0.09033624f, -0.00316592f, -0.08042169f, -0.01053049f, 0.08384519f},
    {0.6896137f, -0.10582192f, 0.02671723f, 0.08592191f, 0.26173276f, 0.15875675f, -0.10635044f, 0.03482053f,
     -0.11874187f, -0.06041597f, 0.07632458f, -0.07045886f, 0.08368184f, -0.04280244f, -0.2233641f},
    {0.7260291f, -0.02007919f, 0.0039943f, 0.0571552f, 0.3290987f, -0.01485959f, 0.08772247f, 0.00923759f,
     -0.3300635f, 0.00950813f, 0.03324323f, -0.05164305f, 0.05329638f, 0.01068092f, -0.17729157f},
};

float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

}  // namespace

bool fwDetectorFaceBBoxRegress(float const* l, uint32_t size, float confidence, float floor, float& x, float& y,
                               float& width, float& height) {
  // A floor that is not a number fails both tests.
  if (size != 56 || !l || !(floor > 0.0f && floor < 1.0f)) return false;
  float mx = 0, my = 0;
  for (int i = 0; i < 7; ++i) mx += l[2 * i], my += l[2 * i + 1];
  mx /= 7, my /= 7;
  float v[15];
  float ss = 0;
  for (int i = 0; i < 7; ++i) {
    v[1 + 2 * i] = l[2 * i] - mx;
    v[2 + 2 * i] = l[2 * i + 1] - my;
    ss += v[1 + 2 * i] * v[1 + 2 * i] + v[2 + 2 * i] * v[2 + 2 * i];
  }
  float const s = std::sqrt(ss);
  if (s < 1e-7f) return false;
  v[0] = s;
  float edge[4];
  for (int e = 0; e < 4; ++e) {
    float sum = 0;
    for (int t = 0; t < 15; ++t) sum += kCoefficients[e][t] * v[t];
    edge[e] = (e % 2 == 0 ? mx : my) + sum;
  }
  float const q = Clamp01((confidence - floor) / (1.0f - floor));
  float p = 0;
  if (height >= 1e-7f) {
    float minY = l[1], maxY = l[1];
    for (int i = 1; i < 7; ++i) minY = l[2 * i + 1] < minY ? l[2 * i + 1] : minY, maxY = l[2 * i + 1] > maxY ? l[2 * i + 1] : maxY;
    float const a = (minY - y) / (0.25f * height), b = (y + height - maxY) / (0.15f * height);
    float const t = Clamp01(a < b ? a : b);
    p = 1.0f - (1.0f - t) * (1.0f - t);
  }
  float const w = q < p ? q : p;
  if (w >= 1.0f) return false;
  float const nx = (1 - w) * edge[0] + w * x, ny = (1 - w) * edge[1] + w * y;
  float const nw = (1 - w) * (edge[2] - edge[0]) + w * width, nh = (1 - w) * (edge[3] - edge[1]) + w * height;
  x = nx, y = ny, width = nw, height = nh;
  return true;
}

}  // namespace fd
