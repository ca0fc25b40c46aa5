// The neural-accelerator client and the detection filters' base fed
// whatever the peer could send: replies of any command, tag, program id,
// context word, sub-packet length, buffer count and buffer reference, in
// any order with real requests, delays, drops and link resets. After every
// input: nothing stopped, no request left in flight once the time-out has
// passed, every shared buffer the test holds still handed out, and a good
// describe, load and call still complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "fuzz_input.h"
#include "camera/dcn/dcn_proc.h"
#include "host/yomble/ring_host.h"
#include "nuvo_rig.h"
#include "test_dcn.h"
#include "yomble/rtxc/media_bus_format.h"

namespace {

using host::neural::ProgramPeer;
using namespace nuvo;

using nuvofuzz::Reader;
#define Check NUVO_FUZZ_CHECK

// A reply of the fuzzer's making on the client's read ring.
void Inject(nuvotest::Rig& rig, Reader& in) {
  static uint32_t const tags[] = {kTagFaceDetection, kTagAttention, 0, 0xFFFFFFFF};
  sNuvoIpcHeader h{};
  h.cmd = static_cast<uint16_t>(in.Byte() % 10);
  h.tag = (in.Byte() & 1) ? tags[in.Byte() % 4] : in.WordHighFirst();
  h.builtinProgramId = (in.Byte() & 1) ? in.Byte() % 18 : in.WordHighFirst();
  h.frameContext = in.WordHighFirst();
  uint32_t const subPacket = in.Byte() % 100;
  uint32_t const count = in.Byte() % 10;
  sCDMediaBusManagerEndPointSendBufMsgCmd m{};
  m.header = mediabus::MakeHeader(mediabus::kBufMsg, mediabus::kBufMsgHeaderSize + subPacket, 7, mediabus::kNoAnswer);
  m.sapId = in.Byte() % 3 == 0 ? in.Byte() : 0;
  m.count = count;
  std::vector<uint32_t> handles;
  for (auto const& [handle, block] : rig.memory.blocks) handles.push_back(handle);
  for (uint32_t k = 0; k < count && k < 8; ++k) {
    uint8_t const b = in.Byte();
    m.handle[k] = (b & 1) && !handles.empty() ? handles[in.Byte() % handles.size()] | mediabus::kPeerOwned : in.WordHighFirst();
    m.offset[k] = (b & 2) ? in.WordHighFirst() : 0;
    m.size[k] = (b & 4) ? in.WordHighFirst() : kBlockSize;
  }
  std::vector<uint8_t> bytes(mediabus::kBufMsgHeaderSize + subPacket, 0);
  std::memcpy(bytes.data(), &m, sizeof m);
  std::memcpy(bytes.data() + mediabus::kBufMsgHeaderSize, &h, subPacket < sizeof h ? subPacket : sizeof h);
  for (uint32_t i = sizeof h; i < subPacket; ++i) bytes[mediabus::kBufMsgHeaderSize + i] = in.Byte();
  host::yomble::HostRing ring(rig.toCamera.data(), rig.toCamera.size());
  if (ring.Write(0, 0, bytes.data(), static_cast<uint32_t>(bytes.size()))) rig.Ring();
}

void Run(yomble::testing::KernelHarness& h, Reader& in) {
  nuvotest::Rig rig(h);
  rig.peer->Script(0, nuvotest::Rig::FaceProgram());
  rig.peer->Script(2, nuvotest::Rig::FaceProgram());
  dcntest::TestDcn* dcn = nullptr;
  h.Run([&] {
    rig.Make();
    dcn = new dcntest::TestDcn;
  });
  Check(rig.DoAndWait([&] { Check(rig.LinkUp() == 0); }));
  rig.Step(2);
  CNuvoModelInfo m{};
  m.tag = kTagFaceDetection;
  CNuvoSharedMemoryHandle arena{};
  Check(rig.DoAndWait([&] {
    unsigned index = 0;
    arena.size = 4 * 80000;
    arena.address = reinterpret_cast<uintptr_t>(rig.client->GetIpcSharedBuffer(arena.size, index));
    arena.ipcIndex = index;
  }));
  bool linked = true;
  for (int step = 0; step < 40 && in.More(); ++step) {
    switch (in.Byte() % 7) {
      case 0:
      case 1: Inject(rig, in); break;
      case 2: {
        // A real describe and load, maybe with a fault in the reply.
        uint8_t const f = in.Byte();
        if (f & 1) rig.peer->Inject(static_cast<ProgramPeer::Fault>(1 + f / 2 % 7), in.WordHighFirst() % 400000);
        m.id = (f & 0x80) ? 2 : 0;
        rig.DoAndWait([&] { dcn->NetInitialize(m, CDcnProcWendo::NetProcDone, dcn, nullptr); }, 3000);
        break;
      }
      case 3: {
        // A call for a frame context, maybe with a fault in its reply.
        unsigned const index = in.Byte() % 4;
        CDcnProcWendo::FrameContext& c = dcn->frames[index];
        c.inUse = in.Byte() & 1;
        c.frame = in.WordHighFirst();
        c.netsInFlight = 1;
        c.idsInFlight[0] = m.id;
        c.inputAddress[0] = arena.address;
        c.outputAddress[0] = arena.address + 65536;
        c.scratchAddress = arena.address + 65536 + 7168;
        uint8_t const f = in.Byte();
        if (f & 1) rig.peer->Inject(static_cast<ProgramPeer::Fault>(1 + f / 2 % 7), in.WordHighFirst());
        rig.DoAndWait([&] { dcn->NetProcessor(c, index, m, arena, 0); });
        break;
      }
      case 4: rig.Step(1 + in.Byte() % 40); break;
      case 5:
        if (in.Byte() % 8 == 0) {
          rig.DoAndWait([&] {
            if (linked) rig.client->IpcEndpointUnset(0);
            else rig.LinkUp();
          });
          linked = !linked;
          if (linked) {
            rig.Step(2);
            rig.DoAndWait([&] {
              unsigned index = 0;
              arena.address = reinterpret_cast<uintptr_t>(rig.client->GetIpcSharedBuffer(arena.size, index));
              arena.ipcIndex = index;
            });
          }
        }
        break;
      case 6: {
        unsigned value = 0;
        uint32_t const id = (in.Byte() & 1) ? 0x6301 : in.WordHighFirst();
        uint32_t const v = in.Byte() & 1;
        rig.DoAndWait([&] {
          rig.client->PropertyWrite(id, v);
          rig.client->PropertyRead(id, &value);
        });
        break;
      }
    }
  }
  // Everything settles within the time-out; then the link still works.
  rig.Step(450);
  Check(rig.client->InFlight() == 0);
  if (!linked) {
    Check(rig.DoAndWait([&] { Check(rig.LinkUp() == 0); }));
    rig.Step(2);
    arena.address = 0;
  }
  Check(rig.client->SharedBuffersInUse() == (arena.address ? 1u : 0u));
  rig.DoAndWait([&] { rig.client->PropertyWrite(0x6301, 0); });
  m.id = 0;
  int r = 1;
  Check(rig.DoAndWait([&] { r = dcn->NetInitialize(m, CDcnProcWendo::NetProcDone, dcn, nullptr); }, 3000));
  Check(r == 0);
  h.Do([&] { delete dcn; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(24 << 20);
  nuvofuzz::AbortOnTestFailures();
  if (size < 2) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h(true, nuvotest::Counts());
  Run(h, in);
  return 0;
}
