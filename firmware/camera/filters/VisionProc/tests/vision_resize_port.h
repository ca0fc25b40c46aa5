// The vision-resize filter's recording port for host tests and the
// fuzzer: the flows' buffer world for pools, buffers and the two outputs,
// and every driver call recorded as text.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/vision_resize.h"
#include "flow_world.h"

namespace visionres_testing {

using vflow_testing::B;
using vflow_testing::Buf;
using vflow_testing::C;

class Port : public vflow_testing::World, public IVisionResPort {
 public:
  // The world's own overloads stay callable beside the port's.
  using vflow_testing::World::OutputBound;
  using vflow_testing::World::PoolGet;
  using vflow_testing::World::Post;
  std::vector<std::string> calls;
  bool unit1 = false;
  bool masked = true;
  std::vector<uint64_t> signalled;
  PDAF::ISP::PDP const* pdpRecord = nullptr;  // the last record handed to a unit
  uint32_t mms[7] = {11, 22, 33, 44, 55, 66, 77};

  void Rec(char const* f, ...) __attribute__((format(printf, 2, 3))) {
    char b[160];
    va_list a;
    va_start(a, f);
    std::vsnprintf(b, sizeof b, f, a);
    va_end(a);
    calls.push_back(b);
  }
  bool Called(std::string const& c) const {
    for (auto const& s : calls)
      if (s == c) return true;
    return false;
  }
  bool PoolBound(unsigned slot) override { return pools.count({0, slot}) != 0; }
  CBuffer* PoolGet(unsigned slot) override { return World::PoolGet(0, slot); }
  void Release(CBuffer* b) override { World::Release(b); }
  uint8_t* Plane(CBuffer* b, unsigned p, uint64_t* s) override { return World::Plane(b, p, s); }
  uint64_t PlaneAddress(CBuffer* b, unsigned p) override { return World::PlaneAddress(b, p); }
  uint32_t PlaneStride(CBuffer* b, unsigned p) override { return World::PlaneStride(b, p); }
  void CacheInvalidate(CBuffer*, unsigned) override { Rec("Invalidate"); }
  bool OutputBound(unsigned) override { return true; }
  bool Post(unsigned pin, unsigned long count, CBuffer* const* b, unsigned long xl, void const* x) override {
    return World::Post(0, pin, count, b, xl, x);
  }
  void SemaphoreSignal(uint64_t s) override { signalled.push_back(s); }
  void InterruptMask(bool m) override { masked = m; }
  bool UnitExists(unsigned u) override { return u == 0 || unit1; }
  void RegisterBankSelect(unsigned u, uint32_t b) override { Rec("Bank(%u, %u)", u, b); }
  void InputConfig(unsigned u, sVisionResInput const& in, uint32_t sel, uint32_t bes) override {
    Rec("InputConfig(%u, %u, %u, %u, %u)", u, in.width, in.height, sel, bes);
  }
  void PDPSetParams(unsigned u, PDAF::ISP::PDP const& p, int w, int h) override {
    pdpRecord = &p;
    Rec("PDPSetParams(%u, %d, %d)", u, w, h);
  }
  void PDPSetBlackLevel(unsigned u, uint16_t b) override { Rec("PDPSetBlackLevel(%u, %u)", u, b); }
  void PDPEnable(unsigned u, bool on) override { Rec("PDPEnable(%u, %d)", u, on); }
  void GlobalLutConfig(unsigned u, bool on) override { Rec("GlobalLut(%u, %d)", u, on); }
  void VNFEnable(unsigned u, bool on) override { Rec("VNF(%u, %d)", u, on); }
  void MMSEnable(unsigned u, bool on) override { Rec("MMSEnable(%u, %d)", u, on); }
  void MMSConfig(unsigned u, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                 uint32_t g) override {
    Rec("MMSConfig(%u, %u, %u, %u, %u, %u, %#x, %u)", u, a, b, c, d, e, f, g);
  }
  void MMSReadBack(unsigned, uint32_t r[7]) override { std::memcpy(r, mms, sizeof mms); }
  void PreProcessingConfig(unsigned u, uint32_t p, uint32_t d) override { Rec("PreProc(%u, %u, %u)", u, p, d); }
  void PreProcessingLumaCoeffSet(unsigned u, uint8_t a, uint8_t b, uint8_t c) override {
    Rec("Luma(%u, %u, %u, %u)", u, a, b, c);
  }
  void PreProcessingSubsampleFactorSet(unsigned u, uint8_t kx, uint8_t ky, bool wide) override {
    Rec("Subsample(%u, %u, %u, %d)", u, kx, ky, wide);
  }
  void ResEnable(unsigned u, bool on) override { Rec("ResEnable(%u, %d)", u, on); }
  void ResMode(unsigned u, int a, int b) override { Rec("ResMode(%u, %d, %d)", u, a, b); }
  void ResSrcSize(unsigned u, uint32_t w, uint32_t h) override { Rec("SetSrcSize(%u, %u, %u)", u, w, h); }
  void ResSetup(unsigned u, float x, float y, float w, float h, uint32_t ow, uint32_t oh) override {
    Rec("SetupRes(%u, %g, %g, %g, %g, %u, %u)", u, x, y, w, h, ow, oh);
  }
  void ResSetupFixed(unsigned u, uint32_t x8, uint32_t y8, uint32_t sx, uint32_t sy, uint32_t ix, uint32_t iy,
                     uint32_t ow, uint32_t oh) override {
    Rec("SetupRes(%u, %u, %u, %#x, %#x, %#x, %#x, %u, %u)", u, x8, y8, sx, sy, ix, iy, ow, oh);
  }
  void OutDmaConfig(unsigned u, uint32_t w, uint32_t h, uint32_t f, uint32_t p) override {
    Rec("OutDma(%u, %u, %u, %u, %u)", u, w, h, f, p);
  }
  void OutDmaAddress(unsigned u, uint64_t, uint32_t) override { Rec("OutDmaAddress(%u)", u); }
  void OutDmaEnable(unsigned u, bool on) override { Rec("OutDmaEnable(%u, %d)", u, on); }
  void DataDestinationConfig(uint32_t s, uint32_t d, uint32_t b) override { Rec("Destination(%u, %u, %u)", s, d, b); }
};

}  // namespace visionres_testing
