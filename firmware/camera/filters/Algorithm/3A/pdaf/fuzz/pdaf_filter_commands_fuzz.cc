// The phase-detection filter's commands as any controller could fill them:
// any id, payload of any length and content, any channel, configure with a
// real descriptor or garbage pointers cleared, channel starts and stops
// between them. Every input must end with the sanitizers quiet, every
// status 0 or 0xFFFFFFFF, and the filter's settings inside their ranges:
// vertical modes -1 to 1, visible rectangles within 0..1000, hint counts
// at most 9, behaviours 0 to 7.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/pdaf_filter.h"
#include "camera/pdaf_sensor.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CPDAF {
 public:
  Probe() : CPDAF("PDAFFuzz", nullptr, 20, 4) {}
  unsigned long Command(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
    return CmdProcessor(code, length, capacity, args);
  }
  void StartChannel(unsigned long ch) { ChannelStarted(ch); }
  void StopChannel(unsigned long ch) { ChannelStopped(ch); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(32 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  static PDAF::SensorUnit* unit = [] {
    auto* u = new PDAF::SensorUnit;
    std::memset(u, 0, sizeof *u);
    return u;
  }();
  if (size < 2) return 0;
  auto* f = new Probe;
  size_t at = 0;
  for (int step = 0; step < 40 && at + 4 <= size; ++step) {
    uint8_t const op = data[at++];
    if (op % 8 == 0) {
      unsigned long const ch = data[at++] % 6;
      if (op & 0x10)
        f->StopChannel(ch);
      else
        f->StartChannel(ch);
      continue;
    }
    uint32_t const id = op & 0x80 ? data[at++] : data[at++] % 12;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    uint64_t const channel = op & 0x40 ? uint64_t{data[at]} << 56 | data[at] : data[at] % 6;
    ++at;
    std::memcpy(args, &channel, 8);
    args[8] = 1;
    for (unsigned long i = 16; i < length && at < size; ++i) args[i] = data[at++];
    if (id == CPDAF::kCmdPropertyWrite || id == CPDAF::kCmdPropertyRead) {
      // Mostly the filter's own properties.
      uint32_t const property = 1919 + args[16] % 22;
      if (!(op & 0x20)) std::memcpy(args + 16, &property, 4);
    }
    if (id == CPDAF::kCmdConfigure) {
      // A sensor's pointers are the driver's own: a descriptor or none.
      PDAF::SensorDescr const* d = PDAF::SensorDescr::Get(args[16] % 10);
      PDAF::SensorUnit const* u = args[17] & 1 ? unit : nullptr;
      std::memcpy(args + 16, &d, sizeof d);
      std::memcpy(args + 24, &u, sizeof u);
    }
    unsigned long const status = f->Command(id, length, yombleMsg::kCmdArgs, args);
    Check(status == 0 || status == CPDAF::kRefused);
  }
  Check(f->MultiCamBehavior() >= 0 && f->MultiCamBehavior() <= 7);
  Check(f->MultiCamOverride() >= 0 && f->MultiCamOverride() <= 7);
  for (unsigned long ch = 0; ch < CPDAF::kChannels; ++ch) {
    Check(f->HintCount(ch) <= 9);
    sCIspRectNormalized const v = f->VisibleRect(ch);
    Check(v.x <= 1000 && v.y <= 1000 && v.x + v.width <= 1000 && v.y + v.height <= 1000);
    if (PDAF::Channel const* c = f->ChannelGet(ch)) Check(c->verticalMode >= -1 && c->verticalMode <= 1);
  }
  delete f;
  return 0;
}
