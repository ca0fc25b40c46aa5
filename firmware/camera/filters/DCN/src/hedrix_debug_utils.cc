#include "camera/dcn/hedrix_debug_utils.h"

#include <cstring>

#include "camera/debug_utility.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

using namespace nuvo;

#define HEDRIX_SOURCE "filters/DCN/CHedrixDebugUtils"
#define HEDRIX_ERR(...) CLogger::Error("ERR: ", HEDRIX_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// The line the client-not-ready report of a call carries, whatever line
// of this file makes it.
constexpr unsigned long kNotReadyLine = 101;

// One run at a time: its completion wakes the run, or, when the run gave
// up waiting, gives back the buffers the run left for it.
struct Pending {
  SEMA done;
  bool waiting;
  CAllocatorLinear* kept;
};
Pending gPending = {};

void Release(CAllocatorLinear*& a) {
  if (!a) return;
  a->deallocate();
  delete a;
  a = nullptr;
}

}  // namespace

int hedrixBytesDiffer(uint8_t const* output, uint64_t outputSize, uint8_t const* expected, uint64_t expectedSize) {
  if (!output) outputSize = 0;
  uint64_t const common = expectedSize < outputSize ? expectedSize : outputSize;
  uint64_t differ = (expectedSize > outputSize ? expectedSize : outputSize) - common;
  for (uint64_t i = 0; expected && i < common; ++i) differ += output[i] != expected[i];
  return differ > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(differ);
}

void hedrixMemCount(unsigned long& total, char const* name, unsigned long size) {
  CLogger::Print("[mem] %s, %zu\n", name, static_cast<size_t>(size));
  total += size;
}

bool CHedrixNetworkTest::Holding() { return gPending.kept != nullptr; }

void CHedrixNetworkTest::NetDone(void*, unsigned size, void*) {
  // A call the accelerator did not answer in time: the run's own wait
  // ends it, and its buffers stay for an answer that comes late.
  if (size == 0) return;
  CLogger::Print("Network done\n");
  if (gPending.kept) {
    Release(gPending.kept);
    return;
  }
  if (gPending.waiting && gPending.done) KS_signal(gPending.done);
}

void CHedrixNetworkTest::IpcDownCb(void*) {
  CLogger::Print("IPC released\n");
  // The link is gone: no completion will come for the buffers held.
  Release(gPending.kept);
}

int CHedrixNetworkTest::init(CDcnProcWendo* filter, unsigned programId) {
  info = {};
  info.id = programId & 0xFFFF;
  info.tag = kTag;
  info.context.programId = -1;
  inputIndex = outputIndex = -1;
  int const r = filter->NetInitialize(info, NetDone, filter, IpcDownCb);
  if (r != 0) return r;
  uint32_t const n = info.description.numIoBuffers < kIoRecords ? info.description.numIoBuffers : kIoRecords;
  for (uint32_t i = 0; i < n; ++i) {
    if (info.description.io[i].kind == kIoOutput) outputIndex = static_cast<int32_t>(i);
    if (info.description.io[i].kind == kIoInput) inputIndex = static_cast<int32_t>(i);
  }
  allocator = new CAllocatorLinear(kTag, CAllocatorLinear::kNeuralIpc);
  for (uint32_t i = 0; i < n; ++i) allocator->request(&addresses[i], info.description.io[i].size, 64);
  if (allocator->allocate()) {
    arena.address = allocator->Base();
    arena.size = allocator->Total();
    arena.ipcIndex = static_cast<uint32_t>(allocator->IpcIndex());
  }
  return r;
}

int CHedrixNetworkTest::execute() {
  called = false;
  if (!CNuvoClient::Ready()) {
    CLogger::Error("ERR: ", HEDRIX_SOURCE, kNotReadyLine, "nuvoclient not ready\n");
    return 0;
  }
  std::memset(&call, 0, sizeof call);
  sNuvoProgramDescription const& d = info.description;
  uint32_t const n = d.numIoBuffers < kMaxCallIo ? d.numIoBuffers : kMaxCallIo;
  call.count = n + 1;
  for (uint32_t i = 0; i < n; ++i) {
    call.address[i + 1] = addresses[i];
    call.size[i + 1] = d.io[i].size;
    call.handle[i + 1] = arena.ipcIndex;
  }
  call.header.cmd = kCall;
  call.header.tag = info.tag;
  call.header.size = kCallHeaderSize;
  call.header.builtinProgramId = info.id;
  called = CNuvoClient::instance->CallProcedure(info.tag, 0, info.id, &call) == 0;
  return 0;
}

int CHedrixNetworkTest::verifyOutput(uint8_t const* expected, unsigned length) {
  if (outputIndex < 0) return 0;
  auto const* out = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(addresses[outputIndex]));
  uint32_t const size = info.description.io[outputIndex].size;
  if (!out) return 0;
  if (CDebugUtility::instance) CDebugUtility::instance->fileWrite(out, size, "output.raw");
  int const differ = hedrixBytesDiffer(out, size, expected, length);
  CLogger::Print("network test: %d of %u output bytes differ\n", differ, size);
  return differ;
}

int CHedrixNetworkTest::verifyNet(CDcnProcWendo* filter, Param p) {
  if (gPending.kept) {
    HEDRIX_ERR("network test: the last run's buffers still wait for its completion\n");
    return -2;
  }
  // Off the filter's stack: the description alone is 2.7 KiB.
  auto* t = new CHedrixNetworkTest;
  int const result = t->init(filter, p.programId) == 0 ? t->run(p) : -1;
  Release(t->allocator);
  delete t;
  return result;
}

int CHedrixNetworkTest::run(Param const& p) {
  if (inputIndex < 0 || !arena.address) return -1;
  uint32_t const size = info.description.io[inputIndex].size;
  auto* in = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addresses[inputIndex]));
  uint32_t const n = p.input ? (size < p.inputLength ? size : p.inputLength) : 0;
  if (n) std::memcpy(in, p.input, n);
  std::memset(in + n, 0, size - n);
  if (!gPending.done && CSemaphorePool::instance) gPending.done = CSemaphorePool::instance->ObjectAcquire();
  if (gPending.done) KS_pend(gPending.done);
  gPending.waiting = true;
  execute();
  // The completion, or 500 ms; the buffers stay for a late completion.
  bool const done = gPending.done &&
                    KS_waitt(gPending.done, static_cast<TICKS>(rtxc_timer_convert_ms_to_ticks(kWaitMs))) == RC_GOOD;
  gPending.waiting = false;
  int const result = verifyOutput(p.expected, p.expectedLength);
  // A call that never went out has no completion to keep the buffers for.
  if (!called) return -1;
  if (!done) {
    HEDRIX_ERR("network test: no completion within %u ms, buffers kept for it\n", kWaitMs);
    gPending.kept = allocator;
    allocator = nullptr;
  }
  return result;
}
