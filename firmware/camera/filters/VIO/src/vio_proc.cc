// The visual-inertial-odometry filter: the host's lists per context,
// checked before use; the blob's header, parameters and dump; the key
// operations run one at a time with their DMAs; the blob to the host.
#include "camera/vio_proc.h"

#include <cstring>

#include "yomble/dbg_level.h"
#include "yomble/logger.h"

namespace {
uint32_t Rd32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Rd16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
bool Round64(uint64_t v, uint32_t* out) {
  uint64_t const r = (v + 63) & ~uint64_t{63};
  if (r > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(r);
  return true;
}
// The list's record count and the offset of record i: inside the list.
bool ListRecord(uint8_t const* list, uint32_t size, uint32_t i, uint32_t need, uint8_t const** rec) {
  if (!list || size < 4) return false;
  uint32_t const n = Rd32(list);
  if (i >= n || 4 + (uint64_t{i} + 1) * 4 > size) return false;
  uint32_t const off = Rd32(list + 4 + 4 * i);
  if (uint64_t{off} + need > size) return false;
  *rec = list + off;
  return true;
}
// The list's record count, when its offsets lie inside the list.
bool ListCount(uint8_t const* list, uint32_t size, uint32_t* n) {
  if (!list || size < 4) return false;
  *n = Rd32(list);
  return 4 + uint64_t{*n} * 4 <= size;
}
}  // namespace

CVioProcWendo::CVioProcWendo(char const* name_, IVioPort* port_) : name(name_), port(port_) {}

CVioProcWendo::~CVioProcWendo() {
  if (initialised) {
    for (unsigned i = 0; i < kOps; ++i) {
      if (globalOps[i]) port->KeyOpDelete(true, i);
      if (localOps[i]) port->KeyOpDelete(false, i);
    }
    port->EngineDeInit();
  }
  for (auto& c : ctx) Free(c);
}

void CVioProcWendo::Free(sContext& c) {
  if (c.opList) port->SharedFree(c.opList, kOpTag);
  if (c.actionList) port->SharedFree(c.actionList, kActionTag);
  c.opList = c.actionList = nullptr;
  c.opListSize = c.actionListSize = 0;
}

unsigned long CVioProcWendo::CmdProcessor(uint32_t code, void* args, unsigned long length) {
  uint64_t k = 0;
  if (!args || length < 8) return kRefused;
  std::memcpy(&k, args, 8);
  uint8_t const* a = static_cast<uint8_t const*>(args) + 8;
  unsigned long const own = length - 8;
  auto refuse = [&](char const* why) {
    YOMBLE_ERR(dbgLevel, "%s: context %llu command %u refused: %s\n", name, static_cast<unsigned long long>(k), code,
               why);
    return kRefused;
  };
  switch (code) {
    case 0: {
      if (own < 16) return refuse("record cut short");
      if (k >= kContexts) return refuse("no such context");
      uint32_t const type = Rd32(a), size = Rd32(a + 4);
      uint64_t data = 0;
      std::memcpy(&data, a + 8, 8);
      if (type > 1) return refuse("unknown list type");
      if (!data || size < 4 || size > kMaxList) return refuse("list size outside 4 to 1 MB");
      uint8_t* copy = port->SharedAlloc(size, type == 1 ? kOpTag : kActionTag);
      if (!copy) return refuse("no shared memory for the list");
      std::memcpy(copy, reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(data)), size);
      sContext& c = ctx[k];
      uint8_t*& list = type == 1 ? c.opList : c.actionList;
      uint32_t& listSize = type == 1 ? c.opListSize : c.actionListSize;
      if (list) port->SharedFree(list, type == 1 ? kOpTag : kActionTag);
      list = copy;
      listSize = size;
      return 0;
    }
    case 1: {
      if (own < 12) return refuse("record cut short");
      uint32_t const index = Rd32(a), rate = Rd32(a + 4), thresh = Rd32(a + 8);
      if (index >= kContexts) return refuse("no such context");
      if (rate != kNotSet) ctx[index].frameRate = rate;
      if (thresh != kNotSet) ctx[index].thresh = thresh;
      return 0;
    }
    case 2:
      return 0;
    default:
      return kRefused;
  }
}

bool CVioProcWendo::SetBlobSize(unsigned long k, uint32_t size) {
  uint32_t r = 0;
  if (k >= kContexts || !Round64(size, &r)) return false;
  ctx[k].blobSize = r;
  return true;
}

bool CVioProcWendo::SetReserveSize(unsigned long k, uint32_t reserve, uint32_t dump) {
  uint32_t r = 0, d = 0;
  if (k >= kContexts || !Round64(uint64_t{reserve} + 2048, &r) || !Round64(dump, &d)) return false;
  ctx[k].reserveSize = r;
  ctx[k].dumpSize = d;
  return true;
}

uint32_t CVioProcWendo::GetOutputSize(unsigned long k) {
  if (k >= kContexts) return 0;
  sContext& c = ctx[k];
  uint64_t const sum = uint64_t{c.blobSize} + c.reserveSize + c.dumpSize + kHeader;
  c.outputSize = sum > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(sum);
  return c.outputSize;
}

bool CVioProcWendo::SetEnable(unsigned long k, uint32_t value) {
  if (k >= kContexts) return false;
  // The engine's set-up runs on the caller's task, unlocked: only while
  // no frame can come.
  if (streaming) {
    YOMBLE_ERR(dbgLevel, "%s: context %lu enable refused while streaming\n", name, k);
    return false;
  }
  ctx[k].outputEnable = value;
  uint64_t sum = 0;
  for (auto const& c : ctx) sum += c.outputEnable;
  if (sum && !initialised) {
    initialised = port->EngineInit();
    if (!initialised) YOMBLE_ERR(dbgLevel, "%s: engine resources not available\n", name);
  } else if (!sum && initialised) {
    for (unsigned i = 0; i < kOps; ++i) {
      if (globalOps[i]) port->KeyOpDelete(true, i);
      if (localOps[i]) port->KeyOpDelete(false, i);
      globalOps[i] = localOps[i] = 0;
    }
    port->EngineDeInit();
    initialised = false;
  }
  return true;
}

bool CVioProcWendo::PrepareOp(sContext const& c, bool global, unsigned index, uint8_t const* rec) {
  // The record's configuration with the run-time threshold in its 25
  // threshold words.
  uint8_t config[kOpConfig];
  std::memcpy(config, rec + kOpConfigAt, sizeof config);
  uint16_t thresholds[25];
  std::memcpy(thresholds, rec + kThresholdsAt, sizeof thresholds);
  if (c.thresh != kNotSet)
    for (auto& t : thresholds) t = static_cast<uint16_t>(c.thresh);
  std::memcpy(config + (kThresholdsAt - kOpConfigAt), thresholds, sizeof thresholds);
  if (!port->KeyOpSetup(global, index, config, thresholds)) return false;
  (global ? globalOps : localOps)[index] = 1;
  (global ? globalOpUpdated : localOpUpdated)[index] = 1;
  return true;
}

bool CVioProcWendo::RunActions(unsigned long k, sContext const& c, CBuffer* image, unsigned level,
                               uint64_t blobAddress) {
  // The global operations of the operation list.
  uint32_t nOps = 0, nActions = 0;
  if (!ListCount(c.opList, c.opListSize, &nOps) || !ListCount(c.actionList, c.actionListSize, &nActions)) {
    YOMBLE_ERR(dbgLevel, "%s: a list of context %lu counts more records than it holds, frame skipped\n", name, k);
    return false;
  }
  for (uint32_t i = 0; i < nOps; ++i) {
    uint8_t const* rec = nullptr;
    if (!ListRecord(c.opList, c.opListSize, i, kOpRecord, &rec)) {
      YOMBLE_ERR(dbgLevel, "%s: operation %u of context %lu outside its list, frame skipped\n", name, i, k);
      return false;
    }
    uint32_t const gid = Rd32(rec), type = Rd32(rec + 4);
    if (type != 7 || gid == 0xFFFFFFFF) continue;
    if (gid >= kOps || !PrepareOp(c, true, gid, rec)) {
      YOMBLE_ERR(dbgLevel, "%s: global operation %u of context %lu refused, frame skipped\n", name, gid, k);
      return false;
    }
  }
  std::memset(localOpUpdated, 0, sizeof localOpUpdated);
  uint64_t size0 = 0;
  uint8_t* plane = port->Plane(image, level, &size0);
  for (uint32_t i = 0; i < nActions; ++i) {
    uint8_t const* act = nullptr;
    if (!ListRecord(c.actionList, c.actionListSize, i, kActionHead, &act)) {
      YOMBLE_ERR(dbgLevel, "%s: action %u of context %lu outside its list, frame skipped\n", name, i, k);
      return false;
    }
    uint32_t const ref = Rd32(act + 4), n = Rd32(act + 144);
    uint64_t const need = kActionHead + uint64_t{n} * kIoEntry;
    uint8_t const* whole = nullptr;
    if (n > kMaxIo || !ListRecord(c.actionList, c.actionListSize, i, static_cast<uint32_t>(need), &whole)) {
      YOMBLE_ERR(dbgLevel, "%s: action %u of context %lu with %u I/O entries refused, frame skipped\n", name, i, k, n);
      return false;
    }
    bool const local = ref >> 31;
    unsigned const index = ref & 0x7FFFFFFF;
    uint32_t opType = 7;
    if (local) {
      uint8_t const* rec = nullptr;
      if (index >= kOps || !ListRecord(c.opList, c.opListSize, index, kOpRecord, &rec)) {
        YOMBLE_ERR(dbgLevel, "%s: action %u names local operation %u outside the list, frame skipped\n", name, i,
                   index);
        return false;
      }
      opType = Rd32(rec + 4);
      if (opType != 7) {
        YOMBLE_WRN(dbgLevel, "Vio: Move operation into the right pool\n");
        return false;
      }
      if (!localOpUpdated[index] && !PrepareOp(c, false, index, rec)) return false;
    } else if (index >= kOps || !globalOps[index]) {
      YOMBLE_ERR(dbgLevel, "%s: action %u names global operation %u not set up, frame skipped\n", name, i, index);
      return false;
    }
    // The DMAs: the first of the first action reads the image, the others
    // address the blob section.
    sVioDma dmas[kMaxIo] = {};
    unsigned used = 0;
    for (uint32_t j = 0; j < n; ++j) {
      uint8_t const* io = act + kActionHead + j * kIoEntry;
      uint32_t const mode = Rd32(io), offset = Rd32(io + 4);
      if ((mode & 0x7FFFFFFF) == 0x7FFFFFFF) continue;
      sVioDma& d = dmas[used++];
      d.width = Rd16(io + 8);
      d.height = Rd16(io + 10);
      d.stride = Rd16(io + 12);
      d.format = Rd16(io + 14);
      if (i == 0 && j == 0) {
        d.address = port->PlaneAddress(image, level);
        if (!plane || uint64_t{d.stride ? d.stride : d.width} * d.height > size0) {
          YOMBLE_ERR(dbgLevel, "%s: input DMA of action 0 does not fit plane %u, frame skipped\n", name, level);
          return false;
        }
        continue;
      }
      uint64_t const start = mode >> 31 ? 0 : offset;
      uint64_t const extent = uint64_t{d.stride ? d.stride : d.width} * d.height;
      if (start + extent > c.blobSize) {
        YOMBLE_ERR(dbgLevel, "%s: action %u I/O %u outside the blob section (%u bytes), frame skipped\n", name, i, j,
                   c.blobSize);
        return false;
      }
      d.address = blobAddress + start;
    }
    uint8_t params[32] = {};
    bool const withParams = opType == 7 && n == kMaxIo;
    if (withParams) {
      uint64_t const w = 0x4000000001ull;
      std::memcpy(params, &w, 8);
      std::memcpy(params + 8, &w, 8);
      uint16_t const eight = 8, last = Rd16(act + 656);
      std::memcpy(params + 16, &eight, 2);
      std::memcpy(params + 18, &last, 2);
    }
    unsigned const lane = i % 2;
    if (port->StartOperation(!local, index, lane, dmas, used, withParams ? params : nullptr, lane) != 0 ||
        !port->WaitDone(lane, kWaitMs)) {
      YOMBLE_ERR(dbgLevel, "%s: operation of action %u did not complete within %u ms, frame skipped\n", name, i,
                 kWaitMs);
      return false;
    }
  }
  return true;
}

void CVioProcWendo::BufferProcessor(uint64_t input, unsigned long count, CBuffer* const* buffers,
                                    uint64_t extraLength, void const* extra) {
  unsigned long const k = static_cast<unsigned long>(input);
  CBuffer* b0 = count > 0 && buffers ? buffers[0] : nullptr;
  CBuffer* b1 = count > 1 && buffers ? buffers[1] : nullptr;
  auto done = [&] {
    for (unsigned long i = 0; buffers && i < count && i < 14; ++i)
      if (buffers[i]) port->Release(buffers[i]);
  };
  if (k >= kContexts || !ctx[k].outputEnable || !initialised || !b0 || !b1) {
    if (k >= kContexts) YOMBLE_ERR(dbgLevel, "%s: input %lu past the contexts, frame released\n", name, k);
    done();
    return;
  }
  sContext& c = ctx[k];
  uint8_t x[12] = {};
  if (extra) std::memcpy(x, extra, extraLength < sizeof x ? extraLength : sizeof x);
  uint32_t const frame = Rd32(x);
  unsigned const level = x[8];
  // 2.
  port->Trace(kTraceInBuffer, k);
  uint64_t const now = port->TimeUs();
  if (!frames++) firstFrameUs = now;
  // 3.
  if (!c.opList || !c.actionList) {
    CLogger::Print("pOpListHdr[%lu]: %llx, pActionListHdr[%lu]: %llx, not set up yet!!!\n", k,
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.opList) != 0), k,
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.actionList) != 0));
    done();
    return;
  }
  if (!c.blobSize) {
    CLogger::Print("blobSize[%lu]: %d, not set up yet!!!\n", k, static_cast<int>(c.blobSize));
    done();
    return;
  }
  if (level >= kLevels) {
    YOMBLE_ERR(dbgLevel, "%s: plane level %u of context %lu refused\n", name, level, k);
    done();
    return;
  }
  CBuffer* out = port->PoolGet(k);
  if (!out) {
    YOMBLE_ERR(dbgLevel, "Can't get VIO out buffer[%lu]\n", k);
    done();
    return;
  }
  uint64_t osize = 0;
  uint8_t* o = port->Plane(out, 0, &osize);
  uint32_t const outputSize = GetOutputSize(k);
  if (!o || !outputSize || osize < outputSize) {
    YOMBLE_ERR(dbgLevel, "%s: VIO out buffer of %llu bytes below the blob's %u, frame skipped\n", name,
               static_cast<unsigned long long>(osize), outputSize);
    port->Release(out);
    done();
    return;
  }
  // 4. The header, the section table, the parameters and the dump.
  std::memset(o, 0, kHeader);
  Wr32(o + 0, 1);
  Wr32(o + 4, frame);
  Wr32(o + 8, 4);
  Wr32(o + 12, outputSize);
  uint32_t at = kHeader;
  auto section = [&](unsigned i, uint32_t off, uint32_t size) {
    Wr32(o + 32 + 8 * i, off);
    Wr32(o + 36 + 8 * i, size);
  };
  section(0, 64, 512);
  Wr32(o + 64, c.frameRate);
  Wr32(o + 68, c.thresh);
  section(1, at, c.blobSize);
  uint64_t const blobAddress = port->PlaneAddress(out, 0) + at;
  at += c.blobSize;
  if (c.reserveSize) {
    section(2, at, c.reserveSize);
    at += c.reserveSize;
  }
  if (c.dumpSize) {
    uint64_t isize = 0;
    uint8_t const* ip = port->Plane(b0, 0, &isize);
    uint32_t const n = static_cast<uint32_t>(ip ? (isize < c.dumpSize ? isize : c.dumpSize) : 0);
    if (n) std::memcpy(o + at, ip, n);
    section(3, at, n);
  }
  // 5-7.
  if (!RunActions(k, c, b0, level, blobAddress)) {
    port->Release(out);
    done();
    return;
  }
  // 8.
  CBuffer* msg[2] = {out, b1};
  if (!port->Post(k, 2, msg)) YOMBLE_ERR(dbgLevel, "%s: Vio2Sink full, blob of frame %u dropped\n", name, frame);
  port->Release(out);
  done();
}
