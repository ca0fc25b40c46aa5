// The focus filter's frames as capture and the statistics filter could
// fill them: statistics records with the input's header fields (window
// sizes, face and floating windows, the focus configuration index),
// frame records of the input's bytes (applied focus record, flags, gains,
// steps, the hint's fields), phase-detection results, HR data buffers
// whose section offsets come from the input, between commands that turn
// the firmware hints, the filter-bank statistics, the blur measure,
// continuous focus and scans on and off. Every input must end with the
// sanitizers quiet and every buffer back in its pool.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "af_fixture.h"
#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/af_filter.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Reader;

void Post(CPipe& pipe, CBuffer* const* buffers, unsigned long n) {
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = n;
  for (unsigned long i = 0; i < n; ++i) m.ref.buffers[i] = buffers[i];
  (void)pipe.Post(&m, 0);
  for (unsigned long i = 0; i < n; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

void Drain(CPipe& pipe) {
  yombleMsg out{};
  while (pipe.Pend(&out, 0) == 0)
    for (unsigned long i = 0; i < out.ref.count && i < yombleMsg::kBuffers; ++i)
      if (out.ref.buffers[i]) out.ref.buffers[i]->Release(false, false);
}

void Run(Reader& in) {
  static aftest::Stats stats;
  uint32_t const align = 64;
  uint32_t const statsSize = static_cast<uint32_t>(stats.Size()), metaSize = kAFFrameMetaOffset + sizeof(sAFFrameMeta);
  uint32_t const outSize = sAFMetaData::kSize, pdafSize = sAFPdafRecord::kSize;
  // Room for every host section (shared, statistics, both debug records).
  uint32_t const hostSize = 0x200 + sAFCbafDebug::kSize + kAFBlurDebugSize + sAFSharedAF::kSize + statsSize;
  CBufferPoolStatic statsPool("Stats", nullptr, 2, 1, &statsSize, &align, &statsSize);
  CBufferPoolStatic metaPool("Meta", nullptr, 2, 1, &metaSize, &align, &metaSize);
  CBufferPoolStatic outPool("AFOut", nullptr, 3, 1, &outSize, &align, &outSize);
  CBufferPoolStatic pdafPool("Pdaf", nullptr, 2, 1, &pdafSize, &align, &pdafSize);
  CBufferPoolStatic hostPool("Host", nullptr, 1, 1, &hostSize, &align, &hostSize);
  CPipe input("Stat2AF0", nullptr, 4), pdafIn("PDAF2AF0", nullptr, 4), output("AF2IC0", nullptr, 8);
  CObject sink("Capture", nullptr);
  output.AttachFilter(&sink);
  auto* f = new CAFVelmor("FlowAFDualPrime", nullptr, 20, 0, 4);
  Check(f->Spawn(CAFVelmor::kStackSize * 4, 0, nullptr, false) == 0);
  f->BindInput(0, 0, 0, &input);
  f->BindInput(0, 0, 2, &pdafIn);
  f->BindOutput(0, 0, 0, &output);
  f->BindBufferPool(0, 0, 0, &outPool);
  f->Start();
  f->ChannelStart(0);
  f->BoardIdSet(175);
  for (int step = 0; step < 40 && in.More(); ++step) {
    uint8_t const op = in.Byte();
    switch (op % 8) {
      case 0: {  // a filter property
        static constexpr uint32_t kProps[] = {0x741, 0x746, 0x72B, 0x734, 0x732, 0x739, 0x73A, 0x701, 0x749};
        (void)f->PropertyWrite(0, kProps[in.Byte() % 9], in.Byte() % 4);
        break;
      }
      case 1: {  // the board's option byte, history buffers, a scan or tracking
        uint8_t const k = in.Byte();
        if (k & 1) (void)f->CmdPostAF(16, 0, true, "\1", 1);
        if (k & 2) (void)f->AllocateAFHistoryBuffers(0, 1, true);
        if (k & 4) (void)f->OneShot(0, true);
        if (k & 8) (void)f->PeakTrackingStart(0, k >> 4 & 3, 3, true);
        if (k & 0x40) (void)f->ContinuousFocusEnable(0, 1, static_cast<uint8_t>(k >> 7 ? 2 : 1));
        break;
      }
      case 2: {  // a phase-detection result
        CBuffer* b = pdafPool.Get(0);
        if (!b) break;
        std::memset(b->Data(0), 0, pdafSize);
        in.Bytes(b->Data(0), 256);
        b->PayloadSet(pdafSize);
        Post(pdafIn, &b, 1);
        break;
      }
      case 3: {  // a focus-now request
        uint8_t rec[44];
        in.Bytes(rec, sizeof rec);
        (void)f->FocusNow(0, rec);
        break;
      }
      default: {  // a frame
        stats.ScriptedContrast(in.Byte(), in.Byte());
        _FE_3A_Stats_Wendo& h = stats.H();
        h.faceWindow = in.Byte() & 0x80 ? in.Half() : 0xFFFF;
        h.floatingWindow = in.Byte() & 0x80 ? in.Half() : 0xFFFF;
        h.faceWindowSize = in.Byte() & 1 ? in.Word() : 0;
        stats.bytes[sAFStatsLayout::kFocusConfigIndex] = in.Byte();
        for (int w = 0; w < 16; ++w)
          if (in.Byte() & 0x80) h.afSize[w] = in.Word();
        // The frame's own words, the head of the applied record (request,
        // status, sequence, lens, target) and the hint's words after it.
        sAFFrameMeta m{};
        in.Bytes(&m, offsetof(sAFFrameMeta, applied));
        in.Bytes(m.applied.bytes, 64);
        in.Bytes(reinterpret_cast<uint8_t*>(&m) + offsetof(sAFFrameMeta, bandGate),
                 sizeof m - offsetof(sAFFrameMeta, bandGate));
        if (op & 0x10) m.focusDecision = 1, m.bandGate[0] = 1, m.focusFreeze = m.sceneFreeze = m.refocusHold = 0;
        CBuffer* bufs[3] = {statsPool.Get(0), metaPool.Get(0), nullptr};
        if (!bufs[0] || !bufs[1]) {
          for (CBuffer* b : bufs)
            if (b) b->Release(false, false);
          break;
        }
        std::memcpy(bufs[0]->Data(0), stats.bytes.data(), statsSize);
        bufs[0]->PayloadSet(op & 0x20 ? statsSize : in.Half() % statsSize);
        std::memcpy(static_cast<uint8_t*>(bufs[1]->Data(0)) + kAFFrameMetaOffset, &m, sizeof m);
        bufs[1]->PayloadSet(metaSize);
        unsigned long n = 2;
        if (op & 0x40) {
          if (CBuffer* host = hostPool.Get(0)) {
            uint8_t* d = static_cast<uint8_t*>(host->Data(0));
            std::memset(d, 0, 0x200);
            // Section offsets: in place one after the other, or the input's.
            uint32_t at = 0x200;
            for (uint32_t e : {kAFHostSharedAF, kAFHostCbafDebug, kAFHostBlurDebug, kAFHostStats}) {
              uint32_t const size = e == kAFHostSharedAF    ? sAFSharedAF::kSize
                                    : e == kAFHostCbafDebug ? sAFCbafDebug::kSize
                                    : e == kAFHostBlurDebug ? kAFBlurDebugSize
                                                            : statsSize;
              uint32_t const v = in.Byte() & 0x80 ? in.Word() : at;
              AFPut<uint32_t>(d, e, v);
              at += size;
            }
            if (AFGet<uint32_t>(d, kAFHostStats) == at - statsSize)
              std::memcpy(d + at - statsSize, stats.bytes.data(), statsSize);
            host->PayloadSet(op & 0x80 ? hostSize : in.Word() % hostSize);
            bufs[2] = host;
            n = 3;
          }
        }
        Post(input, bufs, n);
        Drain(output);
        break;
      }
    }
  }
  Drain(output);
  f->ChannelStop(0, -1);
  f->Stop();
  delete f;
  Drain(output);
  Check(statsPool.BufferInPoolGet() == 2 && metaPool.BufferInPoolGet() == 2 && outPool.BufferInPoolGet() == 3);
  Check(pdafPool.BufferInPoolGet() == 2 && hostPool.BufferInPoolGet() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(64 << 20);
  if (size < 16) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h;
  h.Run([&in] { Run(in); });
  return 0;
}
