// Initialisation and encode records of any content through the H.264
// controller and the encoder block model: the fuzzer's bytes patch a valid
// Main-profile initialisation and then a run of encode records (frame
// types, buffers, slice maps, slice header fields, bands of rows, the
// pipe's progress, flat and static areas). No crash, no undefined
// behaviour, and nothing is written outside the host's shared memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "host_buffer.h"
#include "soc/bus.h"
#include "videoencoder/avc_init.h"

using namespace davev;
using namespace davev_h264;

namespace {

constexpr uint64_t kWindow = 0x240000000;
constexpr uint32_t kShared = 0x2000000, kSharedSize = 0x100000;

struct Memory : davev_common_test::HostBuffer {
  Memory() : HostBuffer(kShared, kSharedSize) {}
  bool CopyToHost(uint32_t address, const uint8_t* data, uint32_t size) override {
    if (!At(address, size)) std::abort();  // a write the shared-range check should have refused
    return HostBuffer::CopyToHost(address, data, size);
  }
};

struct Reader : davev_common_test::FuzzBytes {
  // Patches `count` (offset, value) pairs into a record.
  void Patch(std::vector<uint8_t>& record, uint32_t count) {
    for (uint32_t i = 0; i < count && left > 0; ++i) {
      const uint32_t offset = Take(2) % record.size();
      record[offset] = uint8_t(Take(1));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{{data, size}};
  encoder::EncoderBlock block;
  soc::Bus bus;
  if (!bus.Attach(kWindow, block)) return 0;
  soc::Bus::Install(&bus);
  Memory memory;
  block.SetMemory([&memory](uint64_t a, uint64_t n) { return memory.At(a, n); });

  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  // 4 x 12 macroblocks: tall enough for frames in bands.
  host::encoder::MainProfileRecords(64, 192, &sps, &pps);
  host::encoder::InitParams ip;
  ip.width = 64;
  ip.height = 192;
  ip.rateControlMode = in.Take(1) % 3;
  ip.intraOff = 1;
  ip.sps = &sps;
  ip.pps = &pps;
  ip.headerBuffer = kShared;
  ip.headerBufferSize = 0x1000;
  host::encoder::Record init = host::encoder::Init(7, kCodecH264, 1, ip);
  const uint32_t areas = in.Take(1);
  Put8(init.bytes.data(), kAvcQpModulation, areas & 1);
  Put8(init.bytes.data(), kAvcFlatArea, (areas >> 1) & 1);
  Put32(init.bytes.data(), kAvcStaticSel, (areas >> 2) & 3);
  Put8(init.bytes.data(), kAvcLowerQp4Mb, (areas >> 4) & 1);
  in.Patch(init.bytes, in.Take(1) % 8);
  AvcCore core;
  core.InitEncodingParameters(init.bytes.data(), init.Size(), 7, 0, uint8_t(in.Take(1) & 1), 0x00020005, &memory);
  for (uint32_t frame = 0; frame < 6 && in.left > 0; ++frame) {
    host::encoder::AvcFrameBuffers b;
    b.luma = kShared + 0x10000;
    b.lumaStride = 64;
    b.chroma = kShared + 0x20000;
    b.chromaStride = 64;
    b.output = kShared + 0x40000;
    b.outputSize = 0x10000;
    host::encoder::Record r =
        host::encoder::Encode(7, kCodecH264, frame, frame, in.Take(1) % 4, kShared + 0x80000, b);
    Put32(r.bytes.data(), kAvcContextControl, in.Take(1) % 16);
    in.Patch(r.bytes, in.Take(1) % 12);
    // The frame's runs, as many as the pipe needs (bounded here).
    bool done = false;
    for (uint32_t run = 0; run < 4 && !done && in.left > 0; ++run) {
      const uint32_t context = (frame + run) & 1;
      core.ProcessLRMEStart(kWindow, r.bytes.data(), context, context, &memory);
      core.ProcessLRMEDone(kWindow);
      core.PipeStart(kWindow, r.bytes.data(), context, &memory);
      // The units' reports, sometimes a row the pipe cannot have reached.
      const uint32_t poke = in.Take(1);
      if (poke & 1) block.Poke<uint32_t>(0x1120028, (in.Take(1) % 16) << 16);
      if (poke & 2) block.Poke<uint32_t>(0x12A1000 + 172, in.Take(4));
      if (poke & 4) block.Poke<uint32_t>(0x12C4000 + 1228, in.Take(4));
      if (poke & 8) block.Poke<uint32_t>(0x12A1000 + 152, in.Take(4));
      done = core.PipeDone(kWindow, context, &memory);
      core.TranscodeStart(kWindow, context);
      uint32_t positions[4];
      const uint32_t count = in.Take(1) % 5;
      for (uint32_t i = 0; i < count; ++i) positions[i] = in.Take(2);
      core.TranscodeDone(kWindow, context, positions, count, in.Take(1) & 1, &memory);
    }
  }
  soc::Bus::Install(nullptr);
  return 0;
}
