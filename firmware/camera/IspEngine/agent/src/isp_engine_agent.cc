// The engine agent and its vision sub-agent.
#include "camera/isp_engine_agent.h"

#include <cstddef>
#include <cstring>

#include "camera/debug_utility.h"
#include "camera/isp_bes_proc_drv.h"
#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "camera/isp_operation.h"
#include "camera/rpc_client.h"
#include "camera/flow_types.h"
#include "camera/frame_meta.h"
#include "camera/system_utilities.h"
#include "camera/tm_types.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

// The operation memory is taken in Run and given back in the destructor under this one tag, while
// the warp table, the compression copy and the file test's blocks use kMiscTag.
constexpr uint32_t kSharedTag = 0x474C4750;  // 'GLGP'
constexpr uint32_t kMiscTag = 0x4D495343;    // 'MISC'
// Bits 16, 17, 26 and 27, together 0x0C030000. One of them set in an interrupt's status is enough
// to wake the waiter.
constexpr uint32_t kVisDoneBits = 1u << 16 | 1u << 17 | 1u << 26 | 1u << 27;
constexpr uint32_t kTraceVisionIn = 301, kTraceBesIn = 275;

// Offsets come from the request and need not be aligned for T, so the value is copied out rather
// than read through a cast pointer. Nothing is bounds-checked here: the caller must already have
// shown that offset + sizeof(T) lies inside the buffer.
template <typename T>
T At(uint8_t const* base, uint64_t offset) {
  T v{};
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

// Plane 0's size. A null buffer counts as 0 bytes, so the "shorter than" tests also refuse a
// missing one.
uint32_t Bytes(CBuffer const* b) { return b ? b->Size(0) : 0; }

// Gives back one reference. Null is accepted because callers pass whole arrays in which unused
// places stay null.
void Drop(CBuffer* b) {
  if (b) b->Release(false, false);
}

// A request's arrival: its label to the time profiler, its trace event to
// the host with the task that took the request.
void Mark(char const* label, uint32_t event) {
  if (CTimeProfiler* p = CTimeProfiler::instance) p->Profiling(label);
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, event, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}

}  // namespace

// --- The vision sub-agent ---------------------------------------------------------

struct CIspEngineAgentVisionWendo::sRequest {
  // The structure has no destructor, so the references found in the payload must be given back
  // explicitly, by Deliver on success or by the release lambda in BufferProcessor otherwise.
  // dataCount is the number of pointers actually read, and entries below it may still be null.
  CBuffer* buffer = nullptr;
  CBuffer *config = nullptr, *invocation = nullptr, *third = nullptr;
  CBuffer* data[kMaxData] = {};
  uint32_t dataCount = 0;
  uint32_t configCount = 0, invocationCount = 0;
};

// Takes one request slot but two users and two semaphores, one pair for each side that Run
// alternates between. A failure here does not stop construction: it only leaves ready false, and
// BufferProcessor then refuses each request.
CIspEngineAgentVisionWendo::CIspEngineAgentVisionWendo(char const* name, CObject* parent, int priority,
                                                       unsigned long channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 1) {
  DbgLevelSet(50);
  char n[kNameSize];
  client = new CIspEngineClientWendo(NameAppend(n, "IspEngVisionClient"), this, 2);
  client->Unmask(57);
  handle = client->InterruptRegister(57, &CIspEngineAgentVisionWendo::ISRVisProcDone, this);
  request = CIspEngineClientWendo::TakeSlot();
  for (uint32_t& u : users) {
    u = client->TakeUser();
    // A user slot may come with DMAs of source 30 still enabled, so they are switched off before
    // the first operation, as the destructor does again before the slot goes back.
    if (CISPLogicalDMAManagerWendo* m = client->Manager(u)) m->DisableAllDMABySource(30);
  }
  for (long& s : semas) s = IspSemaTake();
  ready = handle && request != kNone && users[0] != kNone && users[1] != kNone && semas[0] && semas[1];
  if (Spawn(kStack, 0, nullptr, false) != 0) ready = false;
  if (TaskId()) Setup();
}

// The order matters. The operations were built on blocks of pio, so they go before that memory is
// released. The DMAs are disabled while the client and its managers still exist. The interrupt is
// unregistered before the semaphores are returned, because the handler signals them.
CIspEngineAgentVisionWendo::~CIspEngineAgentVisionWendo() {
  for (uint32_t k = 0; k < kOps; ++k) {
    delete global[k];
    delete local[k];
  }
  if (request != kNone) CIspEngineClientWendo::ReturnSlot(request);
  for (uint32_t u : users)
    if (u != kNone) {
      if (CISPLogicalDMAManagerWendo* m = client->Manager(u)) m->DisableAllDMABySource(30);
      client->ReturnUser(u);
    }
  client->InterruptUnregister(handle);
  client->Mask(57);
  delete client;
  for (long s : semas)
    if (s) IspSemaGive(s);
  if (pio) IspSharedRelease(pio, kSharedTag);
}

// k is a side, 0 or 1, not a user number. The user number comes from users[k], and any other k
// gives null.
CISPLogicalDMAManagerWendo* CIspEngineAgentVisionWendo::Manager(uint32_t k) const {
  return k < 2 && client ? client->Manager(users[k]) : nullptr;
}

// Off, Run waits for each operation before it goes on to the next entry. On, it starts an
// operation and then waits for the one on the other side, so that two can overlap.
void CIspEngineAgentVisionWendo::SetVisionDualBank(bool on) {
  dualBank = on;
  CLogger::Print("GPVis: dual bank %s\n", on ? "On" : "Off");
}

// The sema argument is the value Run gave when it started the operation, and comparing it with
// semas[1] tells which side to mark. notRun is set before the signal, so the woken waiter in
// Finished already sees it. A status of 0x00010000 signals; a status of 0x00000001 has no done bit
// and leaves the waiter asleep.
int CIspEngineAgentVisionWendo::ISRVisProcDone(void* agent, uint32_t status, uint32_t, uint32_t, uint32_t sema) {
  // Value 0: the engine did not run the job (its registers did not reach
  // a bank); the waiter is woken to fail, no late completion owed.
  if (!status) {
    auto* self = static_cast<CIspEngineAgentVisionWendo*>(agent);
    self->notRun[static_cast<long>(sema) == self->semas[1] ? 1 : 0] = true;
  }
  if (!status || (status & kVisDoneBits)) KS_signal(static_cast<SEMA>(sema));
  return 1;
}

// Run and UpdateAnLocalOp read offsets, counts and indexes without testing them again, so each
// rule they depend on has to be enforced here. Pointers are stored in r before the first test that
// could fail after them, which lets the caller release them even when the answer is false. The
// third buffer may be null.
bool CIspEngineAgentVisionWendo::Check(sRequest& r) {
  uint8_t const* p = r.buffer ? static_cast<uint8_t const*>(r.buffer->Data(0)) : nullptr;
  uint32_t const size = Bytes(r.buffer);
  auto refuse = [this](char const* what, uint32_t a) {
    YOMBLE_ERR(dbgLevel, "GPVis: request refused: %s (%u)\n", what, a);
    return false;
  };
  if (!p || size < kDataAt) return refuse("request shorter than its header", size);
  // The buffers the request names (those inside it), so that a refused
  // request gives every one of them back.
  uint32_t const asked = At<uint32_t>(p, 4);
  r.config = At<CBuffer*>(p, 8);
  r.invocation = At<CBuffer*>(p, 16);
  r.third = At<CBuffer*>(p, 24);
  // Three limits stop the loop: the array, the count asked for and the payload's end. If 3 buffers
  // are asked for but only 20 bytes follow kDataAt, two pointers fit, dataCount ends at 2, and the
  // comparison with asked below refuses the request.
  for (uint32_t k = 0; k < kMaxData && k < asked && kDataAt + 8ull * (k + 1) <= size; ++k) {
    r.data[k] = At<CBuffer*>(p, kDataAt + 8ull * k);
    r.dataCount = k + 1;
  }
  if (asked > kMaxData) return refuse("data buffers", asked);
  if (r.dataCount != asked) return refuse("data buffers past the request", asked);
  if (!r.config || !r.invocation) return refuse("a list missing", 0);
  // The configuration list: every entry inside it, global ids below 256.
  uint8_t const* c = static_cast<uint8_t const*>(r.config->Data(0));
  uint32_t const cSize = Bytes(r.config);
  if (cSize < 4) return refuse("configuration list", cSize);
  r.configCount = At<uint32_t>(c, 0);
  // kOps bounds the count because an entry's position also indexes local, localConfigured and the
  // second half of the PIO memory. The 64-bit products keep a huge count from wrapping to a small
  // size.
  if (r.configCount > kOps || 4ull + 4ull * r.configCount > cSize) return refuse("configuration count", r.configCount);
  for (uint32_t k = 0; k < r.configCount; ++k) {
    uint32_t const o = At<uint32_t>(c, 4 + 4ull * k);
    // An entry's offset counts from the start of the list. It is widened before the addition: in
    // 32 bits, 0xFFFFFFFC + 16 would wrap to 12 and pass.
    if (uint64_t{o} + kConfigAt + sizeof(sCIspGeneralProcessGCPrimConf_TresloResKey) > cSize)
      return refuse("configuration entry past its list", k);
    uint32_t const id = At<uint32_t>(c, o);
    // kNone is a legal id for an entry that only local references use. Entries of another kind are
    // not tested, because Run skips them.
    if (At<uint32_t>(c, o + 4ull) == kKindResKey && id != kNone && id >= kOps) return refuse("global id", id);
  }
  // The invocation list: entries and their references inside it, operation
  // references to operations that exist, at most seven references, and a
  // reference's part of its buffer inside the buffer.
  uint8_t const* v = static_cast<uint8_t const*>(r.invocation->Data(0));
  uint32_t const vSize = Bytes(r.invocation);
  if (vSize < 4) return refuse("invocation list", vSize);
  r.invocationCount = At<uint32_t>(v, 0);
  // Computed in 64 bits. With a count of 0x40000000, a 32-bit sum would wrap to 4 and any list
  // would seem long enough.
  if (4ull + 4ull * r.invocationCount > vSize) return refuse("invocation count", r.invocationCount);
  for (uint32_t k = 0; k < r.invocationCount; ++k) {
    uint32_t const o = At<uint32_t>(v, 4 + 4ull * k);
    if (uint64_t{o} + kRefsAt > vSize) return refuse("invocation entry past its list", k);
    uint32_t const op = At<uint32_t>(v, o + 4ull), refs = At<uint32_t>(v, o + uint64_t{kRefCountAt});
    if (refs > kMaxRefs) return refuse("buffer references", refs);
    if (uint64_t{o} + kRefsAt + uint64_t{kRefBytes} * refs > vSize) return refuse("references past their list", k);
    // The kLocal bit decides what the rest of the word means: with it, a position in this
    // request's configuration list; without it, the id of a global operation that lives on between
    // requests.
    if (op & kLocal) {
      uint32_t const index = op & ~kLocal;
      // A local operation is built from its configuration entry at first use, so the position must
      // exist in this very list, and the entry must be of the kind that UpdateAnLocalOp copies.
      if (index >= kOps || index >= r.configCount) return refuse("local operation", index);
      uint32_t const co = At<uint32_t>(c, 4 + 4ull * index);
      if (At<uint32_t>(c, co + 4ull) != kKindResKey) return refuse("local operation of another kind", index);
    } else if (op >= kOps || (!global[op] && [&] {
                 // A global id passes when an earlier request built it or when this request
                 // configures it. Run applies all global configurations before the first
                 // invocation, so the position of the matching entry in the list does not matter.
                 for (uint32_t j = 0; j < r.configCount; ++j) {
                   uint32_t const co = At<uint32_t>(c, 4 + 4ull * j);
                   if (At<uint32_t>(c, co) == op && At<uint32_t>(c, co + 4ull) == kKindResKey) return false;
                 }
                 return true;
               }())) {
      return refuse("global operation not configured", op);
    }
    for (uint32_t j = 0; j < refs; ++j) {
      uint64_t const ro = o + uint64_t{kRefsAt} + uint64_t{kRefBytes} * j;
      uint32_t const number = At<uint32_t>(v, ro);
      uint32_t const index = number & ~kWhole;
      if (index >= r.dataCount) continue;  // no buffer: the slot stays empty
      CBuffer const* b = r.data[index];
      // A null data buffer is refused only when a reference names it. Run dereferences the buffer
      // without a test, so this check is what protects it.
      if (!b) return refuse("data buffer missing", index);
      // A whole-buffer reference carries no usable offset or size. Run derives the height by
      // dividing the buffer's size by its stride, hence the demand for a stride that is not 0.
      if (number & kWhole) {
        if (!b->Stride(0)) return refuse("whole buffer without a stride", index);
        continue;
      }
      uint64_t const offset = At<uint32_t>(v, ro + 4), stride = At<uint16_t>(v, ro + 8),
                     height = At<uint16_t>(v, ro + 10);
      // For example, offset 4096 with stride 1920 and height 1080 needs 4096 + 2073600 = 2077696
      // bytes. The operands are 64-bit, so the sum cannot wrap.
      if (offset + stride * height > Bytes(b)) return refuse("reference past its buffer", index);
    }
  }
  return true;
}

// Local operations are built lazily and the objects are kept between requests: a position used
// before gets the new configuration through setConfig instead of a new object. Check must have
// accepted the index, since nothing is tested here.
CIspOperationResKeyWendo* CIspEngineAgentVisionWendo::UpdateAnLocalOp(sRequest& r, uint32_t index) {
  auto const* c = static_cast<uint8_t const*>(r.config->Data(0));
  uint32_t const o = At<uint32_t>(c, 4 + 4ull * index);
  sCIspGeneralProcessGCPrimConf_TresloResKey config;
  std::memcpy(&config, c + o + kConfigAt, sizeof config);
  // Configured once per request, however often the request uses it.
  if (localConfigured[index]) return local[index];
  if (local[index]) {
    local[index]->setConfig(config);
  } else {
    // Local blocks fill the second half of the PIO memory. Local position 3 works on block kOps +
    // 3 while global id 3 works on block 3, so the two never share one.
    local[index] = new CIspOperationResKeyWendo("KeyOp", this, &config, pio + (kOps + index) * kPioBytes, kPioBytes);
  }
  localConfigured[index] = 1;
  ++localConfigs;
  return local[index];
}

// Expects a request that Check has accepted. False means that there was no operation memory or
// that the engine stalled or did not run an operation. An operation whose buffers are refused, or
// that does not start, is only skipped, and the request can still succeed.
bool CIspEngineAgentVisionWendo::Run(sRequest& r) {
  // Allocated at the first request that needs it and kept until the destructor: kOps blocks for
  // global ids, then kOps for local positions. A failed allocation is tried again at the next
  // request.
  if (!pio) pio = static_cast<uint8_t*>(IspSharedMalloc(2ull * kOps * kPioBytes, kSharedTag));
  if (!pio) {
    YOMBLE_ERR(dbgLevel, "GPVis: no operation memory\n");
    return false;
  }
  auto const* c = static_cast<uint8_t const*>(r.config->Data(0));
  // The request's global operations: built on the PIO block of their id
  // (a list position would let two ids share a block), or reconfigured.
  for (uint32_t k = 0; k < r.configCount; ++k) {
    uint32_t const o = At<uint32_t>(c, 4 + 4ull * k);
    uint32_t const id = At<uint32_t>(c, o);
    if (At<uint32_t>(c, o + 4ull) != kKindResKey || id == kNone) continue;
    sCIspGeneralProcessGCPrimConf_TresloResKey config;
    std::memcpy(&config, c + o + kConfigAt, sizeof config);
    // A global operation outlives the request, so a later request may invoke the id without
    // configuring it again. Check relies on this when it looks at global[op].
    if (global[id]) global[id]->setConfig(config);
    else global[id] = new CIspOperationResKeyWendo("KeyOp", this, &config, pio + uint64_t{id} * kPioBytes, kPioBytes);
  }
  // The objects from earlier requests stay, but their settings are stale. Clearing the flags makes
  // the first use in this request apply the new configuration.
  std::memset(localConfigured, 0, sizeof localConfigured);
  auto const* v = static_cast<uint8_t const*>(r.invocation->Data(0));
  uint32_t lastStarted = kNone;
  // An operation that does not finish stops the request: the engine has
  // stalled, and the rest would wait for it too.
  bool ok = true;
  for (uint32_t k = 0; ok && k < r.invocationCount; ++k) {
    uint32_t const o = At<uint32_t>(v, 4 + 4ull * k);
    uint32_t const ref = At<uint32_t>(v, o + 4ull), refs = At<uint32_t>(v, o + uint64_t{kRefCountAt});
    CIspOperationResKeyWendo* op = (ref & kLocal) ? UpdateAnLocalOp(r, ref & ~kLocal) : global[ref];
    if (!op) continue;
    // The entry's position in the list picks the side, and with it the user slot, semaphore, late
    // count and point record. Entry 4 uses side 0, entry 5 side 1.
    uint32_t const side = k & 1;
    if (!TakeLate(side)) {
      ok = false;
      break;
    }
    // Zeroed for each operation, so a slot that no reference fills keeps valid at 0.
    _sBufferInfo slots[kMaxRefs] = {};
    for (uint32_t j = 0; j < refs; ++j) {
      uint64_t const ro = o + uint64_t{kRefsAt} + uint64_t{kRefBytes} * j;
      uint32_t const number = At<uint32_t>(v, ro);
      uint32_t const index = number & ~kWhole;
      if (index >= r.dataCount) continue;
      CBuffer* b = r.data[index];
      _sBufferInfo& s = slots[j];
      s.address = reinterpret_cast<uintptr_t>(b->Data(0));
      s.stride = b->Stride(0);
      s.format = 4;
      s.width = 0;
      // First described as the whole buffer: 61440 bytes with a stride of 1024 give 60 lines. The
      // stride can still be 0 for a partial reference, whose own stride and height replace these
      // values below, so the division is guarded.
      s.height = s.stride ? static_cast<uint32_t>(Bytes(b) / s.stride) : 0;
      if (!(number & kWhole)) {
        s.address += At<uint32_t>(v, ro + 4);
        s.stride = At<uint16_t>(v, ro + 8);
        s.height = At<uint16_t>(v, ro + 10);
        s.width = At<uint16_t>(v, ro + 12);
        s.format = At<uint16_t>(v, ro + 14);
      }
      s.valid = 1;
    }
    // A key-point pass with all seven references writes its points into
    // the seventh buffer.
    void* userData = nullptr;
    if (refs == kMaxRefs && slots[6].valid) {
      // The record is a member, one per side, because the client is handed a pointer to it and,
      // with the dual bank on, the operation may still be running when this loop iteration has
      // ended.
      points[side] = {slots[6].address, 1, 64, 1, 64, 8, static_cast<uint16_t>(At<uint32_t>(v, o + 656ull))};
      userData = &points[side];
    }
    _sBufferInfo const* list[kMaxRefs];
    for (uint32_t j = 0; j < kMaxRefs; ++j) list[j] = &slots[j];
    // At most six references are prepared as DMA buffers. With all seven present, the last one
    // reaches the engine through userData instead.
    if (op->PrepareDMANew(client->Manager(users[side]), list, refs < 6 ? refs : 6) != 0) {
      YOMBLE_ERR(dbgLevel, "GPVis: operation %u of the request refused its buffers\n", k);
      continue;
    }
    if (client->StartAnOperatoin(op, op->source, op->sections, op->sectionCount, users[side],
                                 static_cast<uint32_t>(semas[side]), userData, 0, 1) != 0)
      continue;
    // A ring of the user slots last started: the count before its increment picks the place, so
    // the oldest entry is overwritten once kHistory operations have run.
    history[started % kHistory] = users[side];
    ++started;
    if (!dualBank) {
      ok = Finished(side);
    } else if (lastStarted != kNone) {
      // At most two in flight: the previous one ends before the next starts.
      ok = Finished(side ^ 1);
    }
    lastStarted = k;
  }
  // The dual-bank loop waits only for the other side, so the operation started last is still
  // outstanding here. Without this wait its buffers would be given back while the engine may still
  // be using them. It also applies when the loop stopped early.
  if (dualBank && lastStarted != kNone && !Finished(lastStarted & 1)) ok = false;
  return ok;
}

// Must run before each start on a side. One signal is taken per timed-out operation. If it does
// not come within the timeout, late keeps its count, the new operation is not started, and the
// next attempt tries again.
bool CIspEngineAgentVisionWendo::TakeLate(uint32_t side) {
  // An operation that timed out may still finish: its signal is taken
  // first, so that the next one waits for its own.
  for (; late[side]; --late[side])
    if (KS_waitt(static_cast<SEMA>(semas[side]), CIspOperationWendo::kKeyPointTimeoutTicks) != RC_GOOD) {
      YOMBLE_ERR(dbgLevel, "GPVis: the operation of user slot %u has still not finished\n", users[side]);
      return false;
    }
  // Puts the semaphore back to pending, so that an old signal cannot end the next wait early. This
  // and the clearing of notRun must come before the start, since the interrupt may arrive at once.
  KS_pend(static_cast<SEMA>(semas[side]));
  notRun[side] = false;
  return true;
}

// Three results: done, woken without having run, or timed out. Only the timeout raises late,
// because only then can a signal still come; an operation that was not run has already sent its
// own.
bool CIspEngineAgentVisionWendo::Finished(uint32_t side) {
  if (KS_waitt(static_cast<SEMA>(semas[side]), CIspOperationWendo::kKeyPointTimeoutTicks) == RC_GOOD) {
    if (!notRun[side]) return true;
    YOMBLE_ERR(dbgLevel, "GPVis: the operation of user slot %u was not run\n", users[side]);
    return false;
  }
  ++late[side];
  YOMBLE_ERR(dbgLevel, "GPVis: the operation of user slot %u did not finish in %u ms\n", users[side],
             CIspOperationWendo::kKeyPointTimeoutTicks);
  return false;
}

// The first message carries the three lists, the following ones the data buffers in groups of
// five. With 7 data buffers there are two such messages, the second with two buffers and three
// nulls, and its count still says 5. With none, only the lists go out.
void CIspEngineAgentVisionWendo::Deliver(unsigned long channel, sRequest& r) {
  auto post = [this, channel](CBuffer* const* b, unsigned long count) {
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = count;
    for (unsigned long k = 0; k < count && k < yombleMsg::kBuffers; ++k) m.ref.buffers[k] = b[k];
    return OutputPost(channel, &m, 0) == 0;
  };
  // A posted message holds its own references: the agent lets its own go
  // whether or not the results went out.
  CBuffer* lists[3] = {r.config, r.invocation, r.third};
  // Without a pipe on the channel nothing is posted, but the references are still released below.
  bool const bound = OutputPipe(channel) != nullptr;
  if (bound) post(lists, 3);
  for (CBuffer* b : lists) Drop(b);
  for (uint32_t k = 0; k < r.dataCount; k += 5) {
    CBuffer* five[5] = {};
    for (uint32_t j = 0; j < 5 && k + j < r.dataCount; ++j) five[j] = r.data[k + j];
    if (bound) post(five, 5);
    for (CBuffer* b : five) Drop(b);
  }
}

// Owns a reference on each buffer passed in. Only the first is the request; the others are
// released at once. The path is Check, Run, Deliver, and a failure in one of the first two ends
// with a release and no message.
void CIspEngineAgentVisionWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                                 unsigned long, void*) {
  Mark("CVISOINBUFFERIN", kTraceVisionIn);
  uint64_t const now = IspTimeCodeGet();
  if (!requests++) first = now;
  sRequest r;
  r.buffer = count ? buffers[0] : nullptr;
  for (unsigned long k = 1; k < count; ++k) Drop(buffers[k]);
  // Every buffer the request names goes back, without a result.
  auto release = [&r] {
    Drop(r.config);
    Drop(r.invocation);
    Drop(r.third);
    for (uint32_t k = 0; k < r.dataCount; ++k) Drop(r.data[k]);
  };
  if (!ready || !Check(r)) {
    ++refused;  // nothing runs
    release();
  } else if (!Run(r)) {
    // Failed differs from refused: Run was entered, so some of the request's operations may
    // already have been carried out.
    ++failed;
    release();
  } else {
    Deliver(input, r);
  }
  Drop(r.buffer);
  last = IspTimeCodeGet();
}


// --- The back-end scaler sub-agent -----------------------------------------------

namespace {

// Bits 23, 24 and 25, together 0x03800000. One of them is enough to signal the end of a tile.
constexpr uint32_t kBesDoneBits = 7u << 23;

// A picture format's DMA code, planes and bytes per pixel.
struct sPicFormat {
  // driver is the format number handed to SetOutputPictureSizeFormat. It matters only for outputs
  // and is 0 in the input table.
  uint32_t code, planes, bytes, driver;
};
// A code that is not listed falls to two planes of one byte per pixel, so an unknown format is
// processed rather than refused.
sPicFormat InputFormat(uint8_t f) {
  switch (f) {
    case 1: return {16, 1, 1, 0};
    case 3: return {17, 1, 2, 0};
    case 2: return {21, 2, 2, 0};
    default: return {20, 2, 1, 0};
  }
}
// Codes 18 and 19 share one row, as do 25 and 26. What separates 19 and 26 from their partners is
// the DMA flag, which PicWarpTileProcess sets to 0 for them.
sPicFormat OutputFormat(uint8_t f) {
  switch (f) {
    case 1: return {16, 1, 1, 0};
    case 18: case 19: return {21, 2, 2, 5};
    case 25: case 26: return {17, 1, 2, 2};
    default: return {20, 2, 1, 4};
  }
}

struct sTile {
  // Copied byte for byte from the request, so the order and width of these ten 16-bit fields are
  // the record's layout, 20 bytes: source rectangle, destination rectangle, number of matrices,
  // grid spacing.
  uint16_t sx, sy, sw, sh, dx, dy, dw, dh, matrices, spacing;
};

// Whether `plane` of `b` holds a rectangle's lines (a chroma plane, 1,
// holds lines y / 2 to (y + h) / 2 at half height, as its DMA reads them).
bool Holds(CBuffer const* b, unsigned plane, uint64_t x, uint64_t y, uint64_t w, uint64_t h, uint32_t bytes) {
  // Example for plane 0 at one byte per pixel with stride 2048: x 64 and width 1920 need 1984
  // bytes of a line, and y 8 with height 1080 needs 1088 lines, or 2228224 bytes. For plane 1 the
  // same rectangle needs 4 + 540 = 544 lines. The parameters are 64-bit, so the products do not
  // wrap.
  uint64_t const stride = b->Stride(plane);
  uint64_t const rows = plane ? y / 2 + h / 2 : y + h;
  return b->Data(plane) && stride && (x + w) * bytes <= stride && stride * rows <= b->Size(plane);
}

// One uncompressed DMA of a plane: the line's start 64-aligned, its
// remainder as the x offset (in pixels for chroma).
void PlaneDma(CISPLogicalDMAWendo* d, uint64_t plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t width,
              uint32_t height, uint32_t bytes, uint32_t code, uint32_t flag, bool chroma) {
  if (!d) return;
  // Example with one byte per pixel, stride 2048, x 100, y 10 and a 64-aligned plane: the start is
  // 20480 + 100 = 20580 bytes in, so the address is set 20544 bytes in and x becomes 36. For
  // chroma only 5 lines are skipped: 10340 bytes in, address at 10304, x 18.
  uint64_t const at = plane + uint64_t{bytes} * x + uint64_t{stride} * (chroma ? y / 2 : y);
  d->address = at & ~63ull;
  d->x = static_cast<uint32_t>(chroma ? (at & 63) / 2 : at & 63);
  d->y = 0;
  d->width = static_cast<uint16_t>(width);
  d->height = static_cast<uint16_t>(chroma ? height / 2 : height);
  d->stride = static_cast<uint16_t>(stride);
  d->format = code;
  d->formatFlag = flag;
  d->SetEnable(true);
}

// A compressed plane's record in a descriptor (luma at 0, chroma at 32).
struct sCompressedPlane {
  // The members mirror the descriptor's bytes: headerOffset at 4, headerPitch at 8, headerSize at
  // 12, dataOffset at 16, dataSize at 20 and hdrC at 24. Reordering or resizing one changes what
  // is read from the host's settings.
  uint16_t word;
  uint8_t hdrA, byte;
  uint32_t headerOffset, headerPitch, headerSize, dataOffset, dataSize;
  uint8_t hdrC;
};
sCompressedPlane CompressedPlane(uint8_t const* descriptor, unsigned plane) {
  sCompressedPlane c{};
  // Copies the 25 bytes up to and including hdrC and leaves out the structure's tail padding.
  std::memcpy(&c, descriptor + 32 * plane, offsetof(sCompressedPlane, hdrC) + 1);
  return c;
}

// Whether a compressed plane's header and data lie inside `plane` of `b`.
bool HoldsCompressed(CBuffer const* b, unsigned plane, sCompressedPlane const& c) {
  // The sums are made in 64 bits: an offset of 0xFFFFFF00 plus a size of 0x200 would otherwise
  // wrap to 0x100 and pass.
  uint64_t const size = b->Size(plane);
  return b->Data(plane) && uint64_t{c.headerOffset} + c.headerSize <= size &&
         uint64_t{c.dataOffset} + c.dataSize <= size;
}

// One compressed DMA of a plane: the header at its offset in the plane
// (the header pitch as the stride), the data at theirs, the tile's place
// as the x and y offsets, `continuation` where the previous tile's
// compressed plane ended.
void CompressedDma(CISPLogicalDMAWendo* d, CBuffer const* b, unsigned plane, sCompressedPlane const& c, uint32_t x,
                   uint32_t y, uint32_t width, uint32_t height, uint32_t code, uint32_t flag, uint8_t tileMode,
                   uint64_t continuation) {
  if (!d) return;
  uint64_t const at = reinterpret_cast<uintptr_t>(b->Data(plane));
  // Unlike PlaneDma, the position is not folded into the address. The address stays at the plane's
  // header, and x and y tell where in the compressed picture the tile lies.
  d->x = x;
  d->y = y;
  d->width = static_cast<uint16_t>(width);
  d->height = static_cast<uint16_t>(height);
  d->stride = static_cast<uint16_t>(c.headerPitch);
  d->address = at + c.headerOffset;
  d->size = b->Size(plane);
  d->format = code;
  d->formatFlag = flag;
  d->burst = 0;
  d->DMACompTileModeConfig(tileMode);
  d->DMACompHdrModeConfig(c.hdrA, 0, c.hdrC);
  d->DMACompBfrConfig(c.headerPitch, c.headerSize, at + c.dataOffset, c.dataSize, continuation);
  d->SetEnable(true);
}

constexpr uint32_t kTileOffsetMask = 0x0FFFFFFF;

}  // namespace

// Uses one user and one semaphore, because tiles run strictly one after another. As with the
// vision agent, a missing resource leaves ready false and requests are refused rather than
// construction failing.
CIspEngineAgentBesWendo::CIspEngineAgentBesWendo(char const* name, CObject* parent, int priority,
                                                 unsigned long channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 1) {
  char n[kNameSize];
  client = new CIspEngineClientWendo(NameAppend(n, "IspEngClient"), this, 2);
  client->Unmask(57);
  handle = client->InterruptRegister(57, &CIspEngineAgentBesWendo::ISRBesProcDone, this);
  request = CIspEngineClientWendo::TakeSlot();
  user = client->TakeUser();
  // The driver writes into this request slot's shadow registers. The range test also covers a
  // failed TakeSlot, whose 0xFFFFFFFF lies past the list. Without a shadow no driver is built and
  // ready becomes false.
  CIspHWRegConfigWendo* shadow =
      request < CIspEngineClientWendo::nbrOfReq ? CIspEngineClientWendo::ppReqList[request] : nullptr;
  if (shadow && client->Manager(user))
    driver = new CISPBESProcDrvWendo(NameAppend(n, "IspBesProcDrv"), this, shadow, client->Manager(user));
  sema = IspSemaTake();
  warpTable = static_cast<uint32_t*>(IspSharedMalloc(kWarpWords * 4, kMiscTag));
  ready = handle && driver && sema && warpTable;
  if (Spawn(kStack, 0, nullptr, false) != 0) ready = false;
  if (TaskId()) Setup();
}

// The driver goes first, since it was built on the slot's shadow registers and the user's DMA
// manager. The DMAs are disabled before the user is returned and while the client still exists.
// The semaphore and the warp table are released after the interrupt has been unregistered.
CIspEngineAgentBesWendo::~CIspEngineAgentBesWendo() {
  delete driver;
  if (request != 0xFFFFFFFF) CIspEngineClientWendo::ReturnSlot(request);
  if (CISPLogicalDMAManagerWendo* m = Manager())
    for (CISPLogicalDMAWendo* d : m->dmas)
      if (d) d->SetEnable(false);
  if (user != 0xFFFFFFFF) client->ReturnUser(user);
  client->InterruptUnregister(handle);
  client->Mask(57);
  delete client;
  if (sema) IspSemaGive(sema);
  if (warpTable) IspSharedRelease(warpTable, kMiscTag);
}

CISPLogicalDMAManagerWendo* CIspEngineAgentBesWendo::Manager() const {
  return client ? client->Manager(user) : nullptr;
}

// The old settings are cleared first, so a null or short configuration leaves zeros, and a zero
// compression flag means an uncompressed picture. Anything longer than the array is cut off.
void CIspEngineAgentBesWendo::CompressConfigSet(void const* config, uint32_t bytes) {
  std::memset(compress, 0, sizeof compress);
  if (config) std::memcpy(compress, config, bytes < sizeof compress ? bytes : sizeof compress);
}

// Works as the vision agent's handler does, but with a single semaphore there is no side to find.
// notRun is set before the signal so that the waiting tile sees it.
int CIspEngineAgentBesWendo::ISRBesProcDone(void* agent, uint32_t status, uint32_t, uint32_t, uint32_t sema) {
  // Value 0: the engine did not run the tile (its registers did not reach
  // a bank); the waiter is woken to fail, no late completion owed.
  if (!status) static_cast<CIspEngineAgentBesWendo*>(agent)->notRun = true;
  if (!status || (status & kBesDoneBits)) KS_signal(static_cast<SEMA>(sema));
  return 1;
}

// Runs the tiles in order, each one configured, started and waited for before the next. Counts,
// offsets and rectangles are used as they stand, so BufferProcessor must have checked the request.
// A false result can come after some tiles have already been written to the output.
bool CIspEngineAgentBesWendo::PicWarpTileProcess(CBuffer* input, CBuffer* output, uint8_t const* req,
                                                 uint32_t info, CBuffer* sizes, bool flag) {
  uint8_t const count = req[info], continuation = req[info + 1];
  sPicFormat const in = InputFormat(req[info + 2]), out = OutputFormat(req[info + 3]);
  uint8_t const outFormat = req[info + 3];
  uint32_t const dmaFlag = (outFormat == 19 || outFormat == 26) ? 0 : 1;
  bool const inCompressed = compress[kInCompressedAt] != 0, outCompressed = compress[kInCompressedAt + 1] != 0;
  // Fixed for the whole request. It selects two warp configurations instead of one, scaler source
  // 4 instead of 3, and engine source 37 instead of 38.
  bool const first = !inCompressed && continuation == 0;
  // Where the previous tile's compressed output planes ended.
  uint64_t lumaTile = 0, chromaTile = 0;
  CISPLogicalDMAManagerWendo* m = Manager();
  // The matrices of all tiles lie packed behind the tile records, so the offset advances by what
  // each tile used. After tiles with 1 and 2 matrices, the third tile's begin 3 * 36 = 108 bytes
  // in.
  uint64_t matrices = info + kMatricesAt;
  for (uint32_t t = 0; t < count; ++t) {
    // A tile that timed out may still finish (its job reads the warp
    // table): its signal is taken first, so that this tile waits for its
    // own.
    for (; late; --late)
      if (KS_waitt(static_cast<SEMA>(sema), kTileTimeoutTicks) != RC_GOOD) {
        YOMBLE_ERR(dbgLevel, "%s: the previous tile has still not finished\n", Name());
        return false;
      }
    sTile tile;
    std::memcpy(&tile, req + info + kTilesAt + kTileBytes * t, sizeof tile);
    alignas(8) float h[kMaxTiles][9] = {};
    // One matrix is nine floats, 36 bytes. The copy fits h because BufferProcessor refuses a tile
    // with more than kMaxTiles matrices.
    std::memcpy(h, req + matrices, std::size_t{tile.matrices} * 36);
    matrices += uint64_t{tile.matrices} * 36;
    // a. The tile's warp table.
    uint32_t words = 0;
    driver->SetWarperM3DmaBuffer(h, tile.matrices, tile.spacing, tile.sw, tile.sh, tile.dw, tile.dh, 0, 0, 1, warpTable,
                                 kWarpWords * 4, &words);
    // When the driver produced no table words, the warp is configured without a table and step i
    // leaves the table's DMA alone.
    uint32_t const t3 = words ? 3 : 0, n = words ? 0 : 1;
    // b. The grid and the line mode.
    uint32_t const grid = tile.spacing == 16 ? 1 : tile.spacing == 64 ? 3 : tile.spacing == 128 ? 4 : 2;
    // The limits are exclusive: a source width of 2304 gives mode 1 and 2305 gives mode 0. A width
    // of 1920 gives 1, and 1152 gives 3.
    uint32_t const line = tile.sw > 2304 ? 0 : tile.sw > 1536 ? 1 : tile.sw > 1152 ? 2 : 3;
    // c, d. Sizes and the warp's configuration.
    driver->SetOutputPictureSizeFormat(tile.sw, tile.sh, tile.dw, tile.dh, 0, out.driver, true, true, 0, true, flag,
                                       in.code, false);
    uint32_t source = 3;
    if (first) {
      driver->SetOutputPictureSizeFormat(tile.sw, tile.sh, tile.dw, tile.dh, 0, out.driver, true, true, 1, true, flag,
                                         in.code, false);
      for (uint32_t i = 0; i < 2; ++i) {
        driver->SetSrcSize(tile.sw, tile.sh, i);
        driver->SetupWarpConfig(grid, 1, 1, 7, line, 0, 0, i, 1, 0, t3, n);
      }
      source = 4;
    } else {
      driver->SetSrcSize(tile.sw, tile.sh, 0);
      driver->SetupWarpConfig(grid, 1, 1, 7, line, 0, 0, 0, 0, 0, t3, n);
    }
    // e. The scaler's input.
    driver->ConfigInputSource(0, source);
    driver->EnableScaler(true, 0);
    static constexpr uint32_t kOff[3] = {26, 27, 41};
    // The steps below only switch DMAs on. These sections are cleared first, because a DMA left
    // enabled by a pass with other formats or with compression could otherwise still take part in
    // this one.
    for (uint32_t sec : kOff) m->DisableAllDMABySection(sec);
    // f. The input planes.
    if (inCompressed) {
      for (unsigned p = 0; p < in.planes; ++p)
        CompressedDma(m->GetDma(p ? 149 : 147, true), input, p, CompressedPlane(compress + kInDescriptorAt, p),
                      tile.sx, p ? tile.sy / 2u : tile.sy, tile.sw, tile.sh, in.code, dmaFlag, 1, 0);
    } else {
      PlaneDma(m->GetDma(151, false), reinterpret_cast<uintptr_t>(input->Data(0)), input->Stride(0), tile.sx,
               tile.sy, tile.sw, tile.sh, in.bytes, in.code, dmaFlag, false);
      if (in.planes == 2)
        PlaneDma(m->GetDma(152, false), reinterpret_cast<uintptr_t>(input->Data(1)), input->Stride(1), tile.sx,
                 tile.sy, tile.sw, tile.sh, in.bytes, in.code, dmaFlag, true);
    }
    // g, h. The output planes.
    driver->SetBesProcTileConfig(0, out.planes == 2, in.planes == 2, outCompressed);
    // Each compressed tile is told where the one before it ended, luma and chroma separately. The
    // first tile of a request starts from 0.
    if (outCompressed) {
      for (unsigned p = 0; p < out.planes; ++p)
        CompressedDma(m->GetDma(p ? 156 : 154, true), output, p, CompressedPlane(compress + kOutDescriptorAt, p),
                      p ? tile.dx / 2u : tile.dx, p ? tile.dy / 2u : tile.dy, tile.dw, tile.dh, out.code, dmaFlag, 2,
                      p ? chromaTile : lumaTile);
    } else {
      PlaneDma(m->GetDma(158, false), reinterpret_cast<uintptr_t>(output->Data(0)), output->Stride(0), tile.dx,
               tile.dy, tile.dw, tile.dh, out.bytes, out.code, dmaFlag, false);
      if (out.planes == 2)
        PlaneDma(m->GetDma(159, false), reinterpret_cast<uintptr_t>(output->Data(1)), output->Stride(1), tile.dx,
                 tile.dy, tile.dw, tile.dh, out.bytes, out.code, dmaFlag, true);
    }
    // i. The warp table.
    if (words) {
      CISPLogicalDMAWendo* d = m->GetDma(153, false);
      // The table is a plain run of words, so its length goes into size and the dimensions stay 0.
      // For example, 300 words give 1200 bytes.
      d->width = d->height = 0;
      d->size = words * 4;
      d->format = 9;
      d->formatFlag = 1;
      d->burst = 1;
      d->address = reinterpret_cast<uintptr_t>(warpTable);
      d->SetEnable(true);
    }
    // j. The pass on source 37 (first) or 38, and its end.
    uint32_t const s = first ? 37 : 38, q = first ? 2 : 0;
    client->DataDestinationConfig(s, 584, request);
    // The semaphore is reset and notRun cleared before SourceGo. Done afterwards, they could wipe
    // out the result of a tile that ended quickly.
    KS_pend(static_cast<SEMA>(sema));
    notRun = false;
    if (client->SourceGo(s, request, user, static_cast<uint32_t>(sema), 0, q, false) != 0) {
      YOMBLE_ERR(dbgLevel, "%s: tile %u did not start\n", Name(), t);
      return false;
    }
    if (KS_waitt(static_cast<SEMA>(sema), kTileTimeoutTicks) != RC_GOOD) {
      // The count is a member and survives the return. The first tile of the next request takes
      // the outstanding signal before it rewrites the warp table that the late job may still be
      // reading.
      ++late;
      YOMBLE_ERR(dbgLevel, "%s: tile %u did not finish in %u ms\n", Name(), t, kTileTimeoutTicks);
      return false;
    }
    if (notRun) {
      YOMBLE_ERR(dbgLevel, "%s: tile %u was not run\n", Name(), t);
      return false;
    }
    ++tiles;
    // k. Where this tile's compressed planes ended.
    if (outCompressed) {
      // Only the low 28 bits are kept. The values serve as the next tile's continuation and, after
      // the last tile, as the numbers reported to the host.
      lumaTile = driver->GetBesProcCompDmaDstLumaTileOffset() & kTileOffsetMask;
      chromaTile = driver->GetBesProcCompDmaDstChromaTileOffset() & kTileOffsetMask;
    }
  }
  // 3. The last tile's offsets for the host.
  if (sizes && sizes->Data(0) && sizes->Size(0) >= 8) {
    uint32_t const ends[2] = {static_cast<uint32_t>(lumaTile), static_cast<uint32_t>(chromaTile)};
    std::memcpy(sizes->Data(0), ends, sizeof ends);
  }
  return true;
}

// The buffers arrive in a fixed order: input, output, request, context and the optional sizes. All
// checks come before the first tile starts, and each way out passes through release, which gives
// back the references passed in and those the context record holds.
void CIspEngineAgentBesWendo::BufferProcessor(unsigned long channel, unsigned long count, CBuffer** buffers,
                                              unsigned long extraLength, void* extra) {
  Mark("CBESBUFFERIN", kTraceBesIn);
  ++requests;
  CBuffer* const input = count > 0 ? buffers[0] : nullptr;
  CBuffer* const output = count > 1 ? buffers[1] : nullptr;
  CBuffer* const req = count > 2 ? buffers[2] : nullptr;
  CBuffer* const context = count > 3 ? buffers[3] : nullptr;
  CBuffer* const sizes = count > 4 ? buffers[4] : nullptr;
  // The record's own references (taken once it is known to be one): a
  // refused request gives them back too, so the host gets its buffers.
  CBuffer* kept[kContextBuffers] = {};
  auto release = [&] {
    for (CBuffer* b : kept) Drop(b);
    for (unsigned long k = 0; k < count; ++k) Drop(buffers[k]);
  };
  // Returns nothing, so that "return refuse(...)" both cleans up and leaves. It must be called at
  // most once per request, since it releases the buffers.
  auto refuse = [&](char const* what, uint32_t a) {
    YOMBLE_ERR(dbgLevel, "%s: request refused: %s (%u)\n", Name(), what, a);
    ++refused;
    release();
  };
  if (!ready || !input || !output || !req || !context) return refuse("buffers missing", static_cast<uint32_t>(count));
  auto const* r = static_cast<uint8_t const*>(req->Data(0));
  uint32_t const rBytes = Bytes(req);
  timemachine::sTMFrameMeta const* meta = MetaDataStage<timemachine::sTMFrameMeta>(context);
  if (!meta) return refuse("context shorter than a metadata record", Bytes(context));
  // From here on release also drops these references. Before this point kept is all null, so an
  // earlier refusal returns only the message's own buffers.
  for (uint32_t k = 0; k < kContextBuffers; ++k) kept[k] = reinterpret_cast<CBuffer*>(meta->buffers[k]);
  // 28 bytes cover the words read at 4, 16 and 24, the last of which ends at 28.
  if (rBytes < 28) return refuse("request too short", rBytes);
  // Taken over before the tile checks, so a request that is refused further down still updates the
  // number.
  stripFrames = meta->requestWord;
  // The pass flag: the record names no mode for it (the driver does not
  // read it).
  bool const flag = false;
  uint32_t const info = At<uint32_t>(r, 16);
  // The tiles, their matrices and their rectangles inside the pictures.
  if (uint64_t{info} + kMatricesAt > rBytes) return refuse("tile information past the request", info);
  uint8_t const tilesAsked = r[info];
  if (tilesAsked > kMaxTiles) return refuse("tiles", tilesAsked);
  sPicFormat const in = InputFormat(r[info + 2]), out = OutputFormat(r[info + 3]);
  if ((in.planes == 2 && (!input->Data(1) || !input->Stride(1))) ||
      (out.planes == 2 && (!output->Data(1) || !output->Stride(1))))
    return refuse("a plane missing", in.planes);
  // The compression settings the pass runs on: the request's own section
  // when it has one (from a version 5 on), else the last ones set. A
  // compressed picture's planes hold their headers and data.
  uint8_t const* section = nullptr;
  if (At<uint32_t>(r, 4) >= 5 && At<uint32_t>(r, 24)) {
    uint32_t const co = At<uint32_t>(r, 24);
    if (uint64_t{co} + kSectionBytes > rBytes) return refuse("compression section past the request", co);
    section = r + co;
  }
  // The section holds the same bytes that compress holds from kSectionAt on, so an offset into
  // compress is shifted back by kSectionAt to read the section. This lets the request's settings
  // be checked before they replace the stored ones.
  auto settings = [&](uint32_t at) { return section ? section + (at - kSectionAt) : compress + at; };
  bool const inCompressed = *settings(kInCompressedAt) != 0, outCompressed = *settings(kInCompressedAt + 1) != 0;
  for (unsigned p = 0; inCompressed && p < in.planes; ++p)
    if (!HoldsCompressed(input, p, CompressedPlane(settings(kInDescriptorAt), p)))
      return refuse("a compressed input plane outside its picture", p);
  for (unsigned p = 0; outCompressed && p < out.planes; ++p)
    if (!HoldsCompressed(output, p, CompressedPlane(settings(kOutDescriptorAt), p)))
      return refuse("a compressed output plane outside its picture", p);
  uint64_t matrices = 0;
  for (uint32_t t = 0; t < tilesAsked; ++t) {
    sTile tile;
    std::memcpy(&tile, r + info + kTilesAt + kTileBytes * t, sizeof tile);
    // Summed over all tiles to check below that the packed matrices end inside the request. Tiles
    // with 1, 4 and 1 matrices need 6 * 36 = 216 bytes.
    matrices += tile.matrices;
    if (tile.matrices > kMaxTiles) return refuse("matrices of a tile", tile.matrices);
    // Every plane the pass reads or writes holds the tile's rectangle (a
    // chroma plane its half of the lines): the engine's DMAs go where the
    // rectangle says, inside the host's buffer or not at all.
    bool const inside =
        tile.sw && tile.sh &&
        (inCompressed || (Holds(input, 0, tile.sx, tile.sy, tile.sw, tile.sh, in.bytes) &&
                          (in.planes < 2 || Holds(input, 1, tile.sx, tile.sy, tile.sw, tile.sh, in.bytes)))) &&
        (outCompressed || (Holds(output, 0, tile.dx, tile.dy, tile.dw, tile.dh, out.bytes) &&
                           (out.planes < 2 || Holds(output, 1, tile.dx, tile.dy, tile.dw, tile.dh, out.bytes))));
    if (!inside) return refuse("a tile outside its pictures", t);
  }
  if (uint64_t{info} + kMatricesAt + matrices * 36 > rBytes) return refuse("matrices past the request", info);
  if (section) {
    // Stored only after all checks have passed, so a refused request leaves the previous settings
    // as they were. They then stay in force for later requests that bring no section of their own.
    std::memset(compress, 0, sizeof compress);
    std::memcpy(compress + kSectionAt, section, kSectionBytes);
  }
  if (!PicWarpTileProcess(input, output, r, info, sizes, flag)) {
    ++failed;
    return release();
  }
  // The results with the context's buffers when the pass asks for it (a
  // strip job's extra record says flow type 3). The record holds a
  // reference on each buffer it names; the posted message holds its own,
  // so the record's go once the results are out.
  uint8_t const* e = static_cast<uint8_t const*>(extra);
  // The extra bytes must reach past flowType before it is read. Without them, with another flow
  // type or with no pipe bound, the pass still runs but sends no message.
  if (e && extraLength > offsetof(sFrameExtraInfo, flowType) && e[offsetof(sFrameExtraInfo, flowType)] == 3 &&
      OutputPipe(channel)) {
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 8;
    // The second place stays null while the count remains 8, so the sizes buffer and the context's
    // buffers keep their fixed positions.
    CBuffer* const order[8] = {input, nullptr, sizes, kept[0], kept[1], kept[2], kept[3], kept[4]};
    for (uint32_t k = 0; k < 8; ++k) m.ref.buffers[k] = order[k];
    OutputPost(channel, &m, 0);
  }
  release();
}

// --- The parent -----------------------------------------------------------------

CIspEngineAgentWendo::CIspEngineAgentWendo(char const* name, CObject* parent, int priority, uint32_t requests,
                                           unsigned long channels)
    : CMultiFilter(name, parent, priority, channels < 8 ? channels : 8, channels < 8 ? channels : 8, 1, 1, kInPins,
                   kOutPins, 1),
      channelCount(channels < 8 ? channels : 8) {
  (void)requests;
  // The parent does no image work itself. It sorts incoming requests into one pipe per channel and
  // sub-agent, and the two sub-agents take them from there on tasks of their own. At most 8
  // channels are served.
  bes = new CIspEngineAgentBesWendo("BesUserAgent", this, priority + 5, channelCount);
  vision = new CIspEngineAgentVisionWendo("VisionUserAgent", this, priority + 5, channelCount);
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    besPipes[ch] = new CPipe("UserAgentBESPipe", this, 8);
    // Of each channel's output pins, the first is the way out for results, the second feeds the
    // scaler agent and the third the vision agent. Calling the base class directly skips this
    // class's override of Consumers.
    CIOObject::Consumers(ch * kOutPins + 1, besPipes[ch]);
    bes->BindInput(ch, 0, 0, besPipes[ch]);
    visionPipes[ch] = new CPipe("UserAgentVISIONPipe", this, 8);
    CIOObject::Consumers(ch * kOutPins + 2, visionPipes[ch]);
    vision->BindInput(ch, 0, 0, visionPipes[ch]);
  }
  compressConfig = static_cast<uint8_t*>(IspSharedMalloc(kCompressConfigBytes, kMiscTag));
  if (Spawn(kStack, 0, nullptr, false) == 0) Setup();
}

// The sub-agents go before the pipes, which are bound to their inputs. Each pin is detached before
// its pipe is deleted, so it is not left pointing to freed memory. Nulling the two pointers is
// what the tests for null in the forwarding methods below answer to.
CIspEngineAgentWendo::~CIspEngineAgentWendo() {
  delete vision;
  vision = nullptr;
  delete bes;
  bes = nullptr;
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    CIOObject::Consumers(ch * kOutPins + 1, nullptr);
    delete besPipes[ch];
    CIOObject::Consumers(ch * kOutPins + 2, nullptr);
    delete visionPipes[ch];
  }
  if (compressConfig) IspSharedRelease(compressConfig, kMiscTag);
}

// The sub-agents are bound only when the base class accepted the pipe. Both post to the same one:
// for channel 2 that is pin 2 * kOutPins.
unsigned int CIspEngineAgentWendo::Consumers(unsigned long pin, CPipe* pipe) {
  unsigned int const r = CMultiFilter::Consumers(pin, pipe);
  // The sub-agents' results leave on the channel's pin 0.
  if (r == 0 && pin % kOutPins == 0 && vision) vision->BindOutput(pin / kOutPins, 0, 0, pipe);
  if (r == 0 && pin % kOutPins == 0 && bes) bes->BindOutput(pin / kOutPins, 0, 0, pipe);
  return r;
}

// The parent passes its start, stop and channel changes on, so the sub-agents follow its state
// without being driven from outside.
void CIspEngineAgentWendo::Started() {
  if (bes) bes->Start();
  if (vision) vision->Start();
}
void CIspEngineAgentWendo::Stopped() {
  if (bes) bes->Stop();
  if (vision) vision->Stop();
}
void CIspEngineAgentWendo::ChannelStarted(unsigned long channel) {
  if (bes) bes->ChannelStart(channel);
  if (vision) vision->ChannelStart(channel);
}
void CIspEngineAgentWendo::ChannelStopped(unsigned long channel) {
  if (bes) bes->ChannelStop(channel, -1);
  if (vision) vision->ChannelStop(channel, -1);
}

// Input pin 0 of a channel leads to the scaler agent, pin 1 to the vision agent. A request that
// matches neither branch, such as a vision request under 48 bytes, is released without being
// posted.
void CIspEngineAgentWendo::BufferProcessor(unsigned long input, unsigned long n, CBuffer** buffers,
                                           unsigned long extraLength, void* extra) {
  (void)extraLength;
  (void)extra;
  Mark("CBESBUFFERIN", kTraceBesIn);
  uint64_t const now = IspTimeCodeGet();
  if (!count++) first = now;
  unsigned long const channel = input / kInPins;
  // The 48 bytes make room for the 8-byte time stamp written at offset 40.
  if (input % kInPins == 1 && channel < channelCount && visionPipes[channel] && n && buffers[0] &&
      buffers[0]->Size(0) >= 48) {
    // The request's arrival time at 40 of its payload.
    std::memcpy(static_cast<uint8_t*>(buffers[0]->Data(0)) + 40, &now, sizeof now);
    yombleMsg m{};
    m.header = 0x02000078;
    m.ref.count = 1;
    m.ref.buffers[0] = buffers[0];
    if (visionPipes[channel]->Post(&m, -1) != 0)
      YOMBLE_ERR(dbgLevel, "%s: the vision request of channel %lu was not taken\n", Name(), channel);
  } else if (input % kInPins == 0 && channel < channelCount && besPipes[channel]) {
    // The five buffers and the extra bytes.
    yombleMsg m{};
    unsigned long const extraBytes = extraLength < yombleMsg::kRefExtra ? extraLength : yombleMsg::kRefExtra;
    // The low byte of the header carries the length, the fixed part plus the extra bytes, so it
    // must be computed after extra has been cut to what the message can hold.
    m.header = static_cast<uint32_t>((extraBytes + yombleMsg::kRefLength) & 0xFF) | 0x02000000u;
    m.ref.count = n < 5 ? n : 5;
    for (unsigned long k = 0; k < m.ref.count; ++k) m.ref.buffers[k] = buffers[k];
    if (extra && extraBytes) std::memcpy(m.ref.extra, extra, extraBytes);
    if (besPipes[channel]->Post(&m, -1) != 0)
      YOMBLE_ERR(dbgLevel, "%s: the scaler request of channel %lu was not taken\n", Name(), channel);
  }
  // The posted message holds its own reference.
  for (unsigned long k = 0; k < n; ++k)
    if (buffers[k]) buffers[k]->Release(false, false);
  last = IspTimeCodeGet();
}

unsigned long CIspEngineAgentWendo::CmdCommon(uint32_t code) {
  // Codes 0-16 name a handler, each done at once here (a mode set too, so
  // its sender is answered rather than deferred for good); nothing is
  // held, so no record can run out.
  return code > 16 ? kRefused : 0;
}

// Handles each code on the spot and reports the result twice: as the return value and, through the
// current record, to the task that sent the command.
unsigned long CIspEngineAgentWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                                 void* args) {
  auto* a = static_cast<uint8_t*>(args);
  unsigned long r = 0;
  switch (code) {
    case 7:
      if (a && length >= 20) bankMode = At<uint32_t>(a, 16);
      break;
    case 9:
    case 13:
    case 17:
      break;
    case 12: {
      if (!a || length < 24) {
        r = kRefused;
        break;
      }
      uint32_t const property = At<uint32_t>(a, 16), value = At<uint32_t>(a, 20);
      if (property == kPropDualBank) {
        if (vision) vision->SetVisionDualBank(value != 0);
      } else if (property == kPropStatistics) {
        if (value == 0) {
          // With the count back at 0, the next request sets first again, so the printed duration
          // starts with that request.
          count = 0;
          first = last = 0;
        } else {
          // The time codes are divided by 6000 to print milliseconds: a difference of 12000 prints
          // as 2.000 ms.
          CLogger::Print("Tot request %d, duration %.3f ms\n", static_cast<int>(count),
                         static_cast<double>(last - first) / 6000.0);
        }
      } else if (property == kPropFileTest) {
        KeyOpFileTest();
      }
      break;
    }
    case 18:
      if (a && capacity >= 8) {
        uint32_t const frames = bes ? bes->StripFrameCount() : 0;
        std::memcpy(a + 4, &frames, sizeof frames);
      }
      break;
    case 19: {
      // The arguments hold a pointer, not the configuration itself. The memory it points to must
      // stay readable for kCompressConfigBytes until the command has been handled. Afterwards it
      // is no longer needed, as the contents have been copied.
      void const* config = a && length >= 8 ? At<void const*>(a, 0) : nullptr;
      if (!config || !compressConfig) {
        r = kRefused;
        break;
      }
      std::memcpy(compressConfig, config, kCompressConfigBytes);
      if (bes) bes->CompressConfigSet(compressConfig, kCompressConfigBytes);
      break;
    }
    default:
      r = CmdCommon(static_cast<uint32_t>(code));
      break;
  }
  // Command reads its result from this word. The comparison makes sure that the record belongs to
  // the arguments being handled, so a direct call with other arguments changes no record.
  if (sCIOObjectCmd* rec = CmdCurrent(); rec && rec->msg.cmd.args == args) rec->msg.reserved = static_cast<uint32_t>(r);
  return r;
}

namespace {

// The test's files: the configuration and invocation lists, then the
// three buffers the invocation's references 0 to 2 name.
constexpr char const* kTestFiles[5] = {"operationbuf.bin", "actionbuf.bin", "iobuf0.bin", "iobuf1.bin", "iobuf2.bin"};
constexpr uint32_t kTestInputs = 3;  // seeded from their files; the two outputs start cleared
constexpr uint32_t kSkippedRef = 0x7FFFFFFF;

// A host file and the working copy the pass runs on, both in the engine's
// shared memory.
struct sTestFile {
  uint8_t* file = nullptr;
  uint8_t* work = nullptr;
  unsigned long size = 0;
};

}  // namespace

// Runs one key-operation pass from files: it loads them, takes the first configuration and the
// first invocation entry, turns the references into planes, runs the operation and saves all
// working copies under "ref/". It works inside the command that asked for it and uses its own
// engine resource, not the vision agent's.
void CIspEngineAgentWendo::KeyOpFileTest() {
  CDebugUtility* util = GetDebugUtility();
  if (!util) {
    CLogger::Print("ERR: %s: the key-operation file test needs the debug utility\n", Name());
    return;
  }
  sTestFile f[5];
  auto release = [&f] {
    for (sTestFile& t : f) {
      if (t.file) IspSharedRelease(t.file, kMiscTag);
      if (t.work) IspSharedRelease(t.work, kMiscTag);
      // Resetting the entry makes a second release harmless.
      t = sTestFile{};
    }
  };
  // A missing file counts as empty.
  for (uint32_t k = 0; k < 5; ++k) {
    unsigned long size = 0;
    // A skipped file keeps null pointers and size 0. For a list the size test in entry then fails,
    // and for a data buffer the test for a null work pointer catches it.
    if (!util->getFileSize(kTestFiles[k], std::strlen(kTestFiles[k]), size) || size == 0) continue;
    f[k].file = static_cast<uint8_t*>(IspSharedMalloc(size, kMiscTag));
    f[k].work = static_cast<uint8_t*>(IspSharedMalloc(size, kMiscTag));
    if (!f[k].file || !f[k].work ||
        !util->loadDataFile(kTestFiles[k], std::strlen(kTestFiles[k]), f[k].file, size)) {
      CLogger::Print("ERR: %s: %s could not be read\n", Name(), kTestFiles[k]);
      release();
      return;
    }
    // Set only once both blocks exist and the file has been read, so a size other than 0 means the
    // contents are there.
    f[k].size = size;
    if (k < kTestInputs) std::memcpy(f[k].work, f[k].file, size);
    else std::memset(f[k].work, 0, size);
  }
  // The first configuration entry and the first invocation entry, each
  // inside its file.
  sTestFile const& ops = f[0];
  sTestFile const& acts = f[1];
  // A list begins with its count, followed by the entries' offsets. Requiring 8 bytes and a count
  // other than 0 makes the first offset readable, and need is the part of the entry that must fit
  // behind it. On false, *at must not be used.
  auto entry = [](sTestFile const& t, uint64_t need, uint64_t* at) {
    if (t.size < 8 || At<uint32_t>(t.file, 0) == 0) return false;
    *at = At<uint32_t>(t.file, 4);
    return *at + need <= t.size;
  };
  uint64_t configAt = 0, actionAt = 0;
  if (!entry(ops, 16 + sizeof(CIspOperationResKeyWendo::Config), &configAt) ||
      !entry(acts, CIspEngineAgentVisionWendo::kRefsAt, &actionAt)) {
    CLogger::Print("ERR: %s: the key-operation lists hold no whole first entry\n", Name());
    release();
    return;
  }
  uint32_t const refs = At<uint32_t>(acts.file, actionAt + CIspEngineAgentVisionWendo::kRefCountAt);
  if (refs > CIspEngineAgentVisionWendo::kMaxRefs ||
      actionAt + CIspEngineAgentVisionWendo::kRefsAt + uint64_t{CIspEngineAgentVisionWendo::kRefBytes} * refs >
          acts.size) {
    CLogger::Print("ERR: %s: the invocation's %u buffer references do not fit its file\n", Name(), refs);
    release();
    return;
  }
  sCIspBufferPlane planes[CIspEngineAgentVisionWendo::kMaxRefs] = {};
  sCIspBufferPlane const* list[CIspEngineAgentVisionWendo::kMaxRefs] = {};
  uint32_t count = 0;
  for (uint32_t j = 0; j < refs; ++j) {
    uint64_t const ro = actionAt + CIspEngineAgentVisionWendo::kRefsAt + uint64_t{CIspEngineAgentVisionWendo::kRefBytes} * j;
    // The mask drops the top bit: 0x80000001 names buffer 1, and 0xFFFFFFFF becomes the value that
    // means no buffer.
    uint32_t const number = At<uint32_t>(acts.file, ro) & kSkippedRef;
    if (number == kSkippedRef) continue;
    if (number > 2) {
      CLogger::Print("ERR: %s: buffer reference %u names no test buffer\n", Name(), number);
      continue;
    }
    // The numbers 0 to 2 name the files at places 2 to 4, behind the two lists. Number 0 is seeded
    // from its file, 1 and 2 start cleared.
    sTestFile const& io = f[2 + number];
    uint64_t const offset = At<uint32_t>(acts.file, ro + 4), stride = At<uint16_t>(acts.file, ro + 8),
                   height = At<uint16_t>(acts.file, ro + 10);
    if (!io.work || offset + stride * height > io.size) {
      CLogger::Print("Insufficient buf. size: Action Buffer out of bound\n");
      CLogger::Print("Buffer %d sz %zu\n", static_cast<int>(number), static_cast<size_t>(io.size));
      release();
      return;
    }
    sCIspBufferPlane& p = planes[count];
    p.address = reinterpret_cast<uint64_t>(io.work + offset);
    p.stride = static_cast<uint32_t>(stride);
    p.height = static_cast<uint32_t>(height);
    p.width = At<uint16_t>(acts.file, ro + 12);
    p.format = At<uint16_t>(acts.file, ro + 14);
    // Skipped references leave no gap in planes, so the original position is recorded here. With
    // references 0 and 2 in use, planes[1] carries slot 2.
    p.slot = static_cast<uint16_t>(j);
    list[count] = &p;
    ++count;
  }
  CIspOperationResKeyWendo::Config config;
  std::memcpy(&config, ops.file + configAt + 16, sizeof config);
  uint32_t const pioBytes = CIspOperationResKeyWendo::GetPIOMemroySize(nullptr, nullptr);
  void* pio = IspSharedMalloc(pioBytes, kMiscTag);
  CIspOperationRuntimeResourceWendo resource;
  // Without PIO memory the resource is not even requested. The operation is deleted before that
  // memory is released, since it was built on it.
  if (pio && resource.Acquire(&CIspOperationResKeyWendo::ISRKeyProcDone)) {
    auto* op = new CIspOperationResKeyWendo("KeyOp", this, &config, pio, pioBytes);
    if (op->Operate(resource, list, count) != 0) CLogger::Print("ERR: %s: the key-operation pass failed\n", Name());
    delete op;
    // The copies are saved even after a failed pass, so what it left in the buffers can be
    // examined.
    for (uint32_t k = 0; k < 5; ++k)
      if (f[k].work) CDebugUtility::saveDebugFile(f[k].work, f[k].size, "ref/%s", kTestFiles[k]);
  } else {
    CLogger::Print("ERR: %s: no engine resource for the key-operation pass\n", Name());
  }
  resource.Release();
  if (pio) IspSharedRelease(pio, kMiscTag);
  release();
}

// Sends a command to the agent and returns one number for both kinds of failure: the status of the
// sending itself if it is not 0, otherwise the result that CmdProcessor left in the record.
// Arguments beyond kCmdArgs are cut off.
unsigned int CIspEngineAgentWendo::Command(uint32_t code, void const* args, uint32_t length) {
  sCIOObjectCmd rec;
  CmdBuild(&rec, CmdSequenceNext(), static_cast<int32_t>(code), length);
  if (args && length) std::memcpy(rec.msg.cmd.args, args, length < yombleMsg::kCmdArgs ? length : yombleMsg::kCmdArgs);
  rec.msg.reserved = 0;
  unsigned int const s = Cmd(&rec, -1);
  return s ? s : rec.msg.reserved;
}

namespace {

// A channel command's arguments: the channel, a 1 at 8, values from 16.
template <size_t N>
void ChannelArgs(uint8_t (&a)[N], unsigned long channel) {
  // Clearing the array first means that bytes no setter writes reach the handler as 0 rather than
  // as leftover stack contents.
  std::memset(a, 0, N);
  uint64_t const ch = channel;
  std::memcpy(a, &ch, 8);
  a[8] = 1;
}

}  // namespace

unsigned int CIspEngineAgentWendo::OutputSizeSet(unsigned long channel, uint16_t x, uint16_t y, uint16_t z,
                                                 uint32_t output) {
  uint8_t a[32];
  ChannelArgs(a, channel);
  std::memcpy(a + 16, &x, 2);
  std::memcpy(a + 18, &y, 2);
  std::memcpy(a + 20, &z, 2);
  std::memcpy(a + 24, &output, 4);
  return Command(4, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::ScalerCropSet(unsigned long channel, sBTRect const* crop, uint32_t output) {
  uint8_t a[40];
  ChannelArgs(a, channel);
  // With no rectangle given, its 16 bytes stay zero and the command is sent all the same.
  if (crop) std::memcpy(a + 16, crop, sizeof *crop);
  std::memcpy(a + 32, &output, 4);
  return Command(8, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::ChromaSampleOffsetSet(unsigned long channel, uint8_t x, uint8_t y,
                                                         uint32_t output) {
  uint8_t a[24];
  ChannelArgs(a, channel);
  a[16] = x;
  a[17] = y;
  std::memcpy(a + 20, &output, 4);
  return Command(10, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::Zoom1xCropSet(unsigned long channel, sBTRect const* crop, uint8_t value) {
  uint8_t a[40];
  ChannelArgs(a, channel);
  if (crop) std::memcpy(a + 16, crop, sizeof *crop);
  a[32] = value;
  return Command(11, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::VisAlgParamSet(unsigned long channel, int32_t x, int32_t y, int32_t z, float w) {
  uint8_t a[32];
  ChannelArgs(a, channel);
  std::memcpy(a + 16, &x, 4);
  std::memcpy(a + 20, &y, 4);
  std::memcpy(a + 24, &z, 4);
  std::memcpy(a + 28, &w, 4);
  return Command(14, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::ScalerSharpnessKnobSet(unsigned long channel, uint8_t knob) {
  uint8_t a[24];
  ChannelArgs(a, channel);
  a[16] = knob;
  return Command(16, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::ScalerSharpnessKnobGet(unsigned long channel, uint8_t* knob) {
  sCIOObjectCmd rec;
  CmdBuild(&rec, CmdSequenceNext(), 17, 24);
  uint8_t a[24];
  ChannelArgs(a, channel);
  std::memcpy(rec.msg.cmd.args, a, sizeof a);
  rec.msg.reserved = 0;
  unsigned int const s = Cmd(&rec, -1);
  if (s == 0 && rec.msg.reserved == 0 && knob) *knob = rec.msg.cmd.args[16];
  return s ? s : rec.msg.reserved;
}

// The handler of code 12 reads only the property at 16 and the value at 20. The channel travels
// along but does not limit the effect, which covers the whole agent.
unsigned int CIspEngineAgentWendo::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  uint8_t a[24] = {};
  uint64_t const ch = channel;
  std::memcpy(a, &ch, 8);
  a[8] = 1;
  std::memcpy(a + 16, &property, 4);
  std::memcpy(a + 20, &value, 4);
  return Command(12, a, sizeof a);
}

unsigned int CIspEngineAgentWendo::RegisterBankOpModeSet(unsigned long channel, uint32_t mode) {
  uint8_t a[24] = {};
  uint64_t const ch = channel;
  std::memcpy(a, &ch, 8);
  a[8] = 1;
  std::memcpy(a + 16, &mode, 4);
  return Command(7, a, sizeof a);
}

// Builds its own record instead of using Command, because the answer comes back in the record's
// arguments: the count is at 4, behind the 1 that is sent. *frames is written only when both the
// sending and the handler succeeded.
unsigned int CIspEngineAgentWendo::StripProcessingFrameCntGet(uint32_t* frames) {
  sCIOObjectCmd rec;
  CmdBuild(&rec, CmdSequenceNext(), 18, 8);
  uint32_t const one = 1;
  std::memcpy(rec.msg.cmd.args, &one, 4);
  unsigned int const s = Cmd(&rec, -1);
  if (s == 0 && rec.msg.reserved == 0 && frames) std::memcpy(frames, rec.msg.cmd.args + 4, 4);
  return s ? s : rec.msg.reserved;
}

unsigned int CIspEngineAgentWendo::StripProcessingCompressConfigSet(void const* config) {
  uint8_t a[8];
  // Copies the pointer's own 8 bytes, not what it points to. The configuration must therefore stay
  // valid until the call returns; a null pointer is answered with kRefused.
  std::memcpy(a, &config, 8);
  return Command(19, a, sizeof a);
}
