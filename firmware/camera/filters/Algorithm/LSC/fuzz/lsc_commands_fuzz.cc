// The lens-shading filter's commands as any controller could fill them:
// any id, arguments of any length and content, immediate or deferred, and
// the host records they carry (a calibration of any geometry, a profile
// set, modulation tables) filled from the input; crops then run the
// profile generator and the adaptive engines on whatever was accepted.
// Every input must end with the sanitizers quiet and every status 0 or
// 0xFFFFFFFF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/lsc_filter.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CLSC2 {
 public:
  Probe() : CLSC2("LSCFuzz", nullptr, 20, 0) {}
  unsigned long Command(unsigned long code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
  void Trigger() { TriggerRun(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(32 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 4) return 0;
  auto* f = new Probe;
  // The host records: a calibration (or profile set) whose bytes come from
  // the input, over a valid-looking base so that deep paths are reached.
  static std::vector<uint8_t> record(sizeof(sCIspCmdVelmorChLSCConfigure) + 64);
  static std::vector<uint8_t> profiles(27272 + 64);
  std::memset(record.data(), 0, record.size());
  std::memset(profiles.data(), 0, profiles.size());
  auto* cal = reinterpret_cast<sCIspCmdVelmorChLSCConfigure*>(record.data());
  cal->width = 2048, cal->height = 1536;
  for (int k = 0; k < 4; ++k) {
    sLSCChannelDesc& d = cal->desc[k];
    d.stepX = d.stepY = 64, d.cols = 17, d.rows = 13, d.pitch = 34, d.offset = static_cast<uint16_t>(k * 221);
    d.maxGain = 12000;
  }
  for (uint32_t i = 0; i < 4 * 221; ++i) cal->coeff[i] = static_cast<uint16_t>(8192 + (i * 37) % 4000);
  BuiltInALS2Profiles(0, reinterpret_cast<sALS2Profiles*>(profiles.data() + 16));
  alignas(8) static uint8_t scratch[64];
  size_t at = 0;
  for (int step = 0; step < 40 && at + 4 <= size; ++step) {
    uint8_t const op = data[at++];
    if (op % 16 == 0) {
      // Overwrite some bytes of a host record.
      std::vector<uint8_t>& r = op & 0x10 ? profiles : record;
      uint16_t where;
      std::memcpy(&where, data + at, 2);
      at += 2;
      for (int i = 0; i < 8 && at < size; ++i) r[(where + i) % r.size()] = data[at++];
      continue;
    }
    if (op % 16 == 1) {
      f->Trigger();
      continue;
    }
    uint32_t const id = data[at++] % 40;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    args[0] = op & 0x20 ? 1 : 0;
    for (unsigned long i = 1; i < length && at < size; ++i) args[i] = data[at++];
    // Address fields point at the records or the scratch, or are null; the
    // record length is the controller's (at most the record it holds).
    auto put = [&](unsigned off, void const* p) {
      if (off + 8 <= sizeof args) std::memcpy(args + off, &p, sizeof p);
    };
    if (id == kLSCCmdFullImageSet || id == kLSCCmdALS2ProfileSet) {
      std::vector<uint8_t>& r = id == kLSCCmdFullImageSet ? record : profiles;
      put(8, op & 0x40 ? static_cast<void const*>(r.data()) : nullptr);
      uint32_t n;
      std::memcpy(&n, args + 16, 4);
      n %= static_cast<uint32_t>(r.size() + 1);
      std::memcpy(args + 16, &n, 4);
    } else if (id == kLSCCmdModulationTableSet) {
      put(8, op & 0x40 ? scratch : nullptr);
      put(16, op & 0x80 ? scratch + 32 : nullptr);
      for (int i = 0; i < 64 && at < size; ++i) scratch[i] = data[at++];
    } else if (id == kLSCCmdRawReprocess) {
      put(8, nullptr), put(16, nullptr), put(24, nullptr);
    }
    unsigned long const r = f->Command(id, length, args);
    Check(r == 0 || r == kAFRefused);
  }
  f->Trigger();
  delete f;
  return 0;
}
