// General processing: the host has the processor run frames it supplies
// from its own memory. Sessions are registered with the frame history; a
// request's buffers are linked from host memory (inside the shared window
// only) into the dummy pool's descriptors and posted with an input/output
// descriptor to the channel's general-process pipe for the engine agent.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/ds_controller_pluv.h"
#include "camera/ds_dispatch.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"

using dsdispatch::Rd16;
using dsdispatch::Rd32;
using dsdispatch::Wr16;
using dsdispatch::Wr32;

namespace {

constexpr uint16_t kFailedFlag = 1, kInvalidFlag = 2;
constexpr uint32_t kRecord = 72;  // an image record
constexpr unsigned kMaxOutputs = 5;
constexpr uint32_t kDescriptor = 256;

uint64_t Rd64(uint8_t const* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

unsigned CDSControllerPluv::GeneralProcessPlanes(uint16_t type, bool input) {
  if (input) return type == 0 || type == 2 ? 2 : (type == 1 || (type >= 3 && type <= 8)) ? 1 : 0;
  return type == 0 || type == 18 ? 2 : (type == 1 || type == 3 || type == 16 || type == 25) ? 1 : 0;
}

CBuffer* CDSControllerPluv::HostBufferLink(CBufferPoolDynamicDummy* pool, uint64_t handle, unsigned planes,
                                           uint64_t const* addresses, uint32_t const* sizes, uint32_t const* strides) {
  for (unsigned k = 0; k < planes; ++k)
    if (!addresses[k] || !sizes[k] || !IOProcessorRangeValid(addresses[k], sizes[k])) return nullptr;
  return pool ? pool->BufferLink(handle, planes, addresses, sizes, strides, sizes) : nullptr;
}

int CDSControllerPluv::GeneralProcessStart(sDSCChannelInfo* r, uint8_t* q) {
  uint16_t const type = Rd16(q + 12);
  if (type > 2) return -1;
  uint16_t session = 0xFFFF;
  int const status = static_cast<int>(ports->Receive("CTimeMachine", "GeneralProcessSessionStart", {type}, &session, 2));
  if (status) return status;
  // The session table has ten entries: an index past them is not kept.
  if (session >= kGPSessions) return -1;
  Wr16(q + 14, session);
  gpSessions[session] = {type, 1};
  return static_cast<int>(Port("CImageFlow", "GeneralProcessStart", {r->channel}));
}

int CDSControllerPluv::GeneralProcessCompressConfig(uint8_t* q, uint32_t length) {
  if (length < kGPCompressConfigBytes) return -1;
  return static_cast<int>(
      ports->Send("CIspEngineAgent", "StripProcessingCompressConfigSet", {}, q, kGPCompressConfigBytes));
}

int CDSControllerPluv::GeneralProcessStop(sDSCChannelInfo* r, uint8_t* q) {
  uint16_t const session = Rd16(q + 12);
  if (session >= kGPSessions) return -1;
  uint16_t remaining = 0;
  int const status = static_cast<int>(ports->Receive("CTimeMachine", "GeneralProcessSessionStop", {session}, &remaining, 2));
  if (status) return status;
  gpSessions[session].active = 0;
  if (remaining) return 0;
  Port("CImageFlow", "GeneralProcessStop", {0});
  int const last = static_cast<int>(Port("CImageFlow", "GeneralProcessStop", {1}));
  ReleaseGeneralProcessBuffers(r);
  return last;
}

void CDSControllerPluv::ReleaseGeneralProcessBuffers(sDSCChannelInfo* r) {
  for (CBuffer*& b : pluv[r->channel].gpBuffers) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
}

int CDSControllerPluv::GeneralProcessRequest(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  CBuffer** held = pluv[c].gpBuffers;
  ReleaseGeneralProcessBuffers(r);
  uint16_t flags = 0;
  Port("CTimeProfiler", "QuickProfilingBegin", {});
  auto const error = [&](char const* format, int index) {
    if (debugLevel >= 10) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, format, Name(), index);
  };
  uint16_t const session = Rd16(q + 12);
  uint16_t const outputs = Rd16(q + 120);
  if (outputs > kMaxOutputs || session >= kGPSessions) flags |= kInvalidFlag;
  bool counted = false;
  if (!r->channelStarted && session < kGPSessions && gpSessions[session].type == 1) {
    uint32_t done = 0;
    ports->Receive("CIspEngineAgent", "StripProcessingFrameCntGet", {}, &done, sizeof done);
    if (gpPosted - done >= 7) flags |= kFailedFlag;
    counted = true;
  }
  CBufferPoolDynamicDummy* dummy = CChannelCommands::DummyPool(this);
  auto const link = [&](uint64_t handle, unsigned planes, uint64_t const* addresses, uint32_t const* sizes,
                        uint32_t const* thirds) { return HostBufferLink(dummy, handle, planes, addresses, sizes, thirds); };
  auto const linkImage = [&](uint8_t const* image, bool input, CBuffer** into) {
    unsigned const planes = GeneralProcessPlanes(Rd16(image + 20), input);
    if (!planes) {
      flags = kInvalidFlag;
      return false;
    }
    uint64_t const addresses[2] = {Rd32(image + 32), Rd32(image + 52)};
    uint32_t const sizes[2] = {Rd32(image + 36), Rd32(image + 56)};
    uint32_t const thirds[2] = {Rd32(image + 40), Rd32(image + 60)};
    *into = link(Rd64(image + 44), planes, addresses, sizes, thirds);
    return *into != nullptr;
  };
  if (!flags) {
    uint64_t const address = Rd32(q + 88);
    uint32_t const size = Rd32(q + 92), one = 1;
    held[1] = link(Rd64(q + 96), 1, &address, &size, &one);
    if (!held[1]) {
      flags |= kFailedFlag;
      error("%s: pGenProcessInputParamBuffer == 0\n", 0);
    } else if (auto* data = static_cast<uint8_t*>(held[1]->Data(0))) {
      // The parameter data in place: its count's entries must lie inside
      // the buffer the host gave.
      uint8_t const count = size >= 1 ? data[0] : 0;
      if (count > 32 || size < 20u + 20u * count) {
        flags |= kInvalidFlag;
      } else {
        data[2] = q[16 + 20];
        data[3] = q[124 + 20];
        for (unsigned k = 0; k < count; ++k) {
          uint16_t const a = Rd16(data + 20 + 20 * k), b = Rd16(data + 22 + 20 * k);
          if (a > 48 || (b != 16 && b != 32 && b != 64 && b != 128)) {
            flags |= kInvalidFlag;
            break;
          }
        }
      }
    }
  }
  if (Rd32(q + 104) && !flags) {
    uint64_t const address = Rd32(q + 104);
    uint32_t const size = Rd32(q + 108), one = 1;
    held[2] = link(Rd64(q + 112), 1, &address, &size, &one);
    if (!held[2]) {
      flags |= kFailedFlag;
      error("%s: pGenProcessOutputMetaDataBuffer == 0\n", 0);
    }
  }
  if (!flags && !linkImage(q + 16, true, &held[0])) {
    flags |= kFailedFlag;
    error("%s: pGenProcessInputBuffer == 0\n", 0);
  }
  for (unsigned i = 0; i < outputs && i < kMaxOutputs && !flags; ++i)
    if (!linkImage(q + 124 + kRecord * i, false, &held[3 + i])) {
      flags |= kFailedFlag;
      error("%s: pGenProcessOutputBuffer[%d] == 0\n", static_cast<int>(i));
    }
  auto const done = [&](int result) {
    Wr16(q + 122, flags);
    return result;
  };
  if (flags) return done(-1);
  CBufferPoolStatic* descriptors = GeneralProcessDescriptors();
  CBuffer* descriptor = descriptors ? descriptors->Get(0) : nullptr;
  auto* d = descriptor ? static_cast<uint8_t*>(descriptor->Data(0)) : nullptr;
  if (!d || descriptor->Size(0) < kDescriptor) {
    if (descriptor) descriptor->Release(false, false);
    flags |= kFailedFlag;
    error("%s: pIODescrBuffer == 0\n", 0);
    return done(-1);
  }
  std::memset(d, 0, kDescriptor);
  Wr16(d, session);
  Wr32(d + 4, gpPosted);
  std::memcpy(d + 8, q + 16, 20);
  std::memcpy(d + 28, q + 16 + 20, 2);
  std::memcpy(d + 30, q + 16 + 22, 2);
  std::memcpy(d + 32, q + 16 + 24, 4);
  Wr32(d + 48, outputs);
  for (unsigned i = 0; i < outputs; ++i) {
    uint8_t const* o = q + 124 + kRecord * i;
    uint8_t* e = d + 56 + 40 * i;
    std::memcpy(e, o, 20);
    std::memcpy(e + 20, o + 20, 4);
    std::memcpy(e + 24, o + 24, 2);
    std::memcpy(e + 26, o + 26, 2);
    std::memcpy(e + 28, o + 28, 4);
    uint64_t const reference = reinterpret_cast<uintptr_t>(held[3 + i]);
    std::memcpy(e + 32, &reference, 8);
  }
  yombleMsg m = {};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  // The outputs travel after the four, so that the receiver takes a
  // descriptor's buffer pointer only when the message carries it.
  m.ref.count = 4 + outputs;
  m.ref.buffers[0] = held[0];
  m.ref.buffers[1] = held[1];
  m.ref.buffers[2] = held[2];
  m.ref.buffers[3] = descriptor;
  for (unsigned i = 0; i < outputs; ++i) m.ref.buffers[4 + i] = held[3 + i];
  unsigned int const posted = r->generalProcessPipe ? r->generalProcessPipe->Post(&m, 0) : 0xFFFFFFFFu;
  if (posted != 0) {
    flags |= kFailedFlag;
    error("%s: hGeneralProcessPipe full\n", 0);
    descriptor->Release(false, false);
    return done(-1);
  }
  if (counted) ++gpPosted;
  // The message holds its own references, the outputs' with the others.
  ReleaseGeneralProcessBuffers(r);
  descriptor->Release(false, false);
  return done(0);
}
