// The blur measure on any frame fields (frame size up to 1024 x 1024, the
// 16 windows, the layout flags, channel, lux) and then any bytes over the
// plan (the level records and the level in use, as a host could leave
// them): the plan and the measure must read only the planes as their
// descriptors give them and write only the context. Planes and context
// carry guard bytes that must stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/blurm.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  using C = sBlurMContext;
  if (size < 16) return 0;
  static std::vector<uint8_t> context(C::kSize + kGuard);
  std::memset(context.data(), 0, C::kSize);
  std::memset(context.data() + C::kSize, kGuardByte, kGuard);
  uint8_t* c = context.data();
  size_t at = 0;
  auto take = [&](void* to, size_t n) {
    size_t const k = n < size - at ? n : size - at;
    std::memcpy(to, data + at, k);
    at += k;
  };
  uint16_t wh[2];
  take(wh, sizeof wh);
  uint32_t const W = wh[0] % 1025, H = wh[1] % 1025;
  take(c + C::kChannel, 2);
  take(c + C::kLux, 2);
  take(c + C::kWinX, 4 * 32);
  take(c + C::kIsDefault, 6);
  // The levels as the filter describes them: halving, rounding up, with a
  // stride of at least the width.
  std::vector<uint8_t> planes[3];
  uint8_t const* ptr[3];
  uint32_t w = (W + 1) / 2, h = (H + 1) / 2;
  for (unsigned k = 0; k < 3; ++k) {
    uint8_t pad = 0;
    take(&pad, 1);
    uint32_t const stride = w + pad % 16;
    planes[k].assign(size_t{stride} * h + kGuard, kGuardByte);
    for (size_t i = 0; i < size_t{stride} * h; ++i) planes[k][i] = static_cast<uint8_t>(i * 131 + k);
    ptr[k] = planes[k].data();
    AFPut<uint32_t>(c, C::Descriptor(k) + 4, w), AFPut<uint32_t>(c, C::Descriptor(k) + 8, h);
    AFPut<uint32_t>(c, C::Descriptor(k) + 12, stride * h), AFPut<uint32_t>(c, C::Descriptor(k) + 16, stride);
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  BlurM::Prepare(c);
  // Then any bytes over the plan: a few runs at offsets of the input's.
  while (at + 3 < size) {
    uint16_t off = 0;
    take(&off, 2);
    uint8_t n = 0;
    take(&n, 1);
    size_t const where = C::kLevels + off % (C::kUseLevel + 1 - C::kLevels);
    size_t const len = n % 24 < C::kUseLevel + 1 - where ? n % 24 : C::kUseLevel + 1 - where;
    take(c + where, len);
  }
  BlurM::Process(c, ptr);
  int32_t const status = AFGet<int32_t>(c, C::kStatus);
  Check(status == 0 || status == 1);
  for (size_t i = 0; i < kGuard; ++i) Check(context[C::kSize + i] == kGuardByte);
  for (unsigned k = 0; k < 3; ++k)
    for (size_t i = planes[k].size() - kGuard; i < planes[k].size(); ++i) Check(planes[k][i] == kGuardByte);
  return 0;
}
