// The capture filter's command records and property table as the host's
// channel property write and read reach them, the exposure messages of
// its input pin 0, script lines and repeating infrared records on the
// cycle's queue: records of any length and content, ids known and
// unknown, property ids around and inside the filter's range with any
// value. Every input must end with the sanitizers quiet, the host
// metadata layout whole (header plus the enabled sections, each on a
// 4-byte boundary) and the stream-control word readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "bsp/heap.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_repeat_ir.h"
#include "camera/ic_scripts.h"

namespace {

class Capture : public CImageCaptureOska {
 public:
  Capture() : CImageCaptureOska(nullptr, "IC0", 60, 0) {}
  unsigned long Command(uint32_t code, unsigned long length, unsigned long capacity, void* args) {
    return CmdProcessor(code, length, capacity, args);
  }
  void Message(unsigned long length, void* data) { DataProcessor(0, length, data); }

 protected:
  int SensorInterfaceGo(unsigned long) override { return 1; }
  void SensorInterfaceUnArm() override {}
  void InstallDevices() override {}
};

uint32_t Take32(uint8_t const*& p, uint8_t const* end) {
  uint32_t v = 0;
  for (int k = 0; k < 4 && p < end; ++k) v = v << 8 | *p++;
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// A repeating infrared record of any content applied to the cycle's queue,
// then some of its rows served as the trigger serves them: the queue never
// holds more than its depth, and a cancel leaves no row that repeats.
void RepeatIR(CICUpdateQueue& q, uint8_t const*& p, uint8_t const* end) {
  sICRepeatIR r;
  uint8_t const mode = p < end ? *p++ : 0;
  r.aeMode = mode % 8;
  r.flags = static_cast<uint16_t>(Take32(p, end));
  r.count = p < end ? *p++ : 0;
  unsigned const n = std::min(r.count, sICRepeatIR::kEntries);
  for (unsigned i = 0; i < n; ++i) {
    r.entries[i].exposure = Take32(p, end);
    r.entries[i].lines = Take32(p, end) & 0xFFFF;
    r.entries[i].strobeType = p < end ? *p++ % 8 : 0;
  }
  r.exposure = Take32(p, end);
  r.strobeType = p < end ? *p++ % 8 : 0;
  sICRepeatIRExposure adjust;
  adjust.adjust = [](void*, uint32_t e, uint32_t lines) { return std::min(e, lines * 100u); };
  if (r.aeMode == 1) (void)AEUpdateSplitAndEnqueRepeatingIR(q, r, adjust);
  if (r.aeMode == 2) (void)AEUpdateRepeatingIRexp(q, r, adjust);
  if (r.aeMode == 6) {
    AEUpdateCancelRepeatingIR(q, r);
    for (unsigned long k = 0; k < q.Size(); ++k) Check(!CICRepeatIRKept(*q.At(k)));
  }
  Check(q.Size() <= CICUpdateQueue::kDepth);
  unsigned const serve = p < end ? *p++ % 16 : 0;
  for (unsigned k = 0; k < serve; ++k) {
    sICUpdateUnit row;
    if (!q.Get(&row)) break;
    if (CICRepeatIRKept(row)) Check(q.Put(row));
  }
}

// The layout stays what its rows say.
void CheckLayout(Capture const& ic) {
  uint32_t at = CICHostMetaSections::kHeaderSize;
  for (unsigned long s = 0; s < CICHostMetaSections::kSections; ++s) {
    sICMetaSection const* row = ic.Sections().Row(s);
    Check(row && row->enabled <= 1);
    if (!row->enabled) {
      Check(row->offset == 0);
      continue;
    }
    Check(row->offset == at && row->size % 4 == 0);
    at += row->size;
  }
  Check(ic.MetaDataTotal() == at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  uint8_t const* p = data;
  uint8_t const* const end = data + size;
  Capture ic;
  ic.HostMetadataSectionInit();
  CICUpdateQueue cycle;
  for (int step = 0; step < 48 && p < end; ++step) {
    uint8_t const op = *p++;
    switch (op & 3) {
      case 0: {
        // A property: mostly the filter's own range.
        uint32_t id = (op & 4) ? Take32(p, end) : 0x0500 + (p < end ? *p++ : 0);
        uint32_t const value = (op & 8) ? Take32(p, end) : (p < end ? *p++ : 0);
        bool refused = false;
        (void)ic.PropertyAccess(id, value, (op & 0x10) != 0, &refused);
        break;
      }
      case 1: {
        // A command record of any length and content; the metadata-size
        // query, the projector exposure, the record queries and the zoom and
        // window records carry the wrapper's own pointers and are left out.
        uint8_t args[yombleMsg::kCmdArgs] = {};
        unsigned long const length = p < end ? *p++ % (yombleMsg::kCmdArgs + 1) : 0;
        for (unsigned long k = 0; k < length && p < end; ++k) args[k] = *p++;
        uint32_t const code = (op & 4) ? Take32(p, end) : (p < end ? *p++ : 0);
        if (code == eCICCmdMetaDataSizeGet || code == eCICCmdStreamingStart ||
            code == eCICCmdManualExposureGainProjectorSet || code == eCICCmdConfigurationGet ||
            code == eCICCmdConfigurationCurrentGet || code == eCICCmdStreamingModeGet || code == eCICCmdHwInfoGet ||
            code == eCICCmdInfoGet || code == eCICCmdSensorInfoGet || code == eCICCmdNVStorageInfoGet ||
            code == eCICCmdZoomUpdate ||
            code == eCICCmdProcWindowSizeSet)
          break;
        // So are the immediate table's rows that carry pointers.
        if (CICImmediate::sRow const* row = CICImmediate::Find(code); row && row->pointers) break;
        unsigned long const capacity = (op & 8) ? yombleMsg::kCmdArgs : 0;
        (void)ic.Command(code, length, capacity, args);
        break;
      }
      case 2: {
        // A script line of any bytes and length, in either mode.
        unsigned long const length = p < end ? *p++ : 0;
        unsigned long const n = std::min<unsigned long>(length, static_cast<unsigned long>(end - p));
        float out[8];
        int const max = op >> 5;  // 0..7
        int const r = CICParseScriptCmd(reinterpret_cast<char const*>(p), n, out, max, (op & 4) ? 10 : 0);
        Check(r >= 0 && r <= max);
        p += n;
        break;
      }
      default: {
        if (op & 0x80) {
          RepeatIR(cycle, p, end);
          break;
        }
        // An exposure message of any length.
        uint8_t msg[16] = {};
        unsigned long const length = p < end ? *p++ % 17 : 0;
        for (unsigned long k = 0; k < length && p < end; ++k) msg[k] = *p++;
        ic.Message(length, msg);
        break;
      }
    }
    CheckLayout(ic);
  }
  (void)ic.Properties().StreamControl();
  return 0;
}
