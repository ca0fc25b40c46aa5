// The defect-pixel filter's commands and frames as its callers could fill
// them: any id with a payload of any length (the table commands pointing at
// tables of the input's bytes), frames whose record comes from the input
// (gains, light, white balance, flags, first pixel, frame number), and the
// odd statistics buffer too small for its record. Every input must end
// with the sanitizers quiet and every buffer back in its pool.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/dpc_filter.h"
#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Reader;

struct Tuning : CSensorTuningParam {
  uint32_t IDGet() const override { return 0x258; }
};

void Run(Reader& in) {
  CNoiseModel noise("NoiseModel", nullptr, 4);
  sSensorNoiseModel model{};
  model.k = in.Word(), model.r8 = in.Word(), model.r1 = in.Word();
  noise.SensorNoiseModelSet(0, 0x258, &model, 0, false);
  CTuningParamService service;
  Tuning tuning;
  service.TuningParamRegister(0, &tuning);
  uint32_t const inSize = CDPCVelmor::kInputBytes, small = CDPCVelmor::kStatistics + 8, align = 64;
  uint32_t const outSize = in.Byte() & 1 ? CDPCVelmor::kPluvBytes : CDPCVelmor::kBaseBytes;
  CBufferPoolStatic inPool("VFlowDPCStat", nullptr, 4, 1, &inSize, &align, &inSize);
  CBufferPoolStatic smallPool("Small", nullptr, 1, 1, &small, &align, &small);
  CBufferPoolStatic outPool("DpcPool", nullptr, 2, 1, &outSize, &align, &outSize);
  CPipe input("AlgoOutDPCStat", nullptr, 4), output("dpcSettingsOut", nullptr, 4);
  CObject sink("AlgoCtrl", nullptr);
  output.AttachFilter(&sink);
  uint8_t const kind = in.Byte() % 3;
  unsigned long const channel = in.Byte() % 5;  // 4: past the last, no task
  CDPCVelmor* f = kind == 0   ? new CDPCVelmor("DPC", nullptr, 20, channel)
                  : kind == 1 ? new CDPCVelmorPluv("DPC", nullptr, 20, channel)
                              : new CDPCVelmorQuib("DPC", nullptr, 20, channel);
  if (f->Ready()) {
    f->BindInput(0, &input);
    f->BindOutput(0, &output);
    if (in.Byte() & 7) f->BindBufferPool(0, &outPool);
    f->Start();
  }
  static uint32_t table[1024];
  for (int step = 0; step < 48 && in.More(); ++step) {
    uint8_t const op = in.Byte();
    if (op < 0xA0) {
      // A command: id, length, then the payload; table commands point at
      // the input's words.
      uint8_t payload[160] = {};
      uint32_t const id = op % 28;
      uint32_t const length = in.Byte() % 158;
      in.Bytes(payload, length);
      for (uint32_t& w : table) w = in.Word();
      if ((id == kDPCCmdStaticDefectsTableSet || id == kDPCCmdLux2KnobTableSet || id == kDPCCmdKnob2SettingsTableSet) &&
          length >= sizeof(void*)) {
        void const* t = (op & 0x80) ? nullptr : table;
        std::memcpy(payload, &t, sizeof t);
      }
      uint8_t reply[160] = {};
      uint32_t const replyLength = op & 0x40 ? length : 0;
      (void)f->Command(id, payload, length, reply, replyLength);
    } else {
      // A frame.
      sDPCFrameRecord r{};
      in.Bytes(&r, sizeof r);
      if (op & 1) r.tuningId = 0x258;
      CBufferPool& pool = op & 2 ? static_cast<CBufferPool&>(inPool) : static_cast<CBufferPool&>(smallPool);
      CBuffer* b = pool.Get(0);
      if (!b) continue;
      std::memset(b->Data(0), 0, b->Size(0));
      if (b->Size(0) >= inSize) std::memcpy(static_cast<uint8_t*>(b->Data(0)) + CDPCVelmor::kStatistics, &r, sizeof r);
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      m.ref.count = 1;
      m.ref.buffers[0] = b;
      (void)input.Post(&m, 0);
      b->Release(false, false);
      yombleMsg out{};
      while (output.Pend(&out, 0) == 0)
        for (unsigned long i = 0; i < out.ref.count && i < yombleMsg::kBuffers; ++i)
          if (out.ref.buffers[i]) out.ref.buffers[i]->Release(false, false);
    }
  }
  if (f->Ready()) f->Stop();
  Check(inPool.BufferInPoolGet() == 4);
  Check(smallPool.BufferInPoolGet() == 1);
  Check(outPool.BufferInPoolGet() == 2);
  service.TuningParamUnregister(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  if (size < 16) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
  h.Run([&in] { Run(in); });
  return 0;
}
