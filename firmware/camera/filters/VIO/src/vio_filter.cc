// The visual-inertial-odometry filter's kernel object: its pools and pipes,
// and the key operations on its own engine client.
#include "camera/vio_filter.h"

#include <cstring>

#include "camera/buffer_access.h"
#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

namespace {

// The key operations' PIO images: global operations in the first half,
// local ones in the second.
constexpr uint32_t kPioTag = 0x474C;
constexpr uint32_t kDoneSource = 57;
// The managers' DMAs of this data source are all off before the first run.
constexpr uint32_t kDisabledSource = 30;

TICKS TicksOf(unsigned ms) {
  uint32_t const rate = rtxc_timer_ticks_per_second();
  uint64_t const t = uint64_t{ms} * (rate ? rate : 1000) / 1000;
  return static_cast<TICKS>(t ? t : 1);
}

}  // namespace

CVioFilterWendo::CVioFilterWendo(char const* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kContexts, kContexts, 1, 1, 1, 1, 1), logic(Name(), this) {
  // The logic keeps the name it is given: the object's own copy, not the caller's.
  spawned = Spawn(kStack, 0, nullptr, false) == 0;
  if (TaskId()) Setup();
}

CVioFilterWendo::~CVioFilterWendo() {
  EngineDeInit();
}

bool CVioFilterWendo::EngineInit() {
  if (client) return true;
  char n[kNameSize];
  client = new CIspEngineClientWendo(NameAppend(n, "IspEngVioClient"), this, 3);
  if (!client) return false;
  client->Unmask(kDoneSource);
  handle = client->InterruptRegister(kDoneSource, &CIspOperationResKeyWendo::ISRKeyProcDone, this);
  request = CIspEngineClientWendo::TakeSlot();
  for (uint32_t& u : users) {
    u = client->TakeUser();
    CISPLogicalDMAManagerWendo* const m = u != kNone ? client->Manager(u) : nullptr;
    if (m) m->DisableAllDMABySource(kDisabledSource);
  }
  for (long& s : semas) s = IspSemaTake();
  pio = static_cast<uint8_t*>(IspSharedMalloc(2ull * CVioProcWendo::kOps * kPioBytes, kPioTag));
  if (handle && request != kNone && users[0] != kNone && users[1] != kNone && semas[0] && semas[1] && pio)
    return true;
  EngineDeInit();
  return false;
}

void CVioFilterWendo::EngineDeInit() {
  for (unsigned k = 0; k < CVioProcWendo::kOps; ++k) {
    KeyOpDelete(true, k);
    KeyOpDelete(false, k);
  }
  if (!client) return;
  if (request != kNone) CIspEngineClientWendo::ReturnSlot(request);
  for (uint32_t& u : users) {
    if (u != kNone) client->ReturnUser(u);
    u = kNone;
  }
  if (handle) client->InterruptUnregister(handle);
  client->Mask(kDoneSource);
  delete client;
  client = nullptr;
  handle = 0;
  request = kNone;
  for (long& s : semas) {
    if (s) IspSemaGive(s);
    s = 0;
  }
  if (pio) IspSharedRelease(pio, kPioTag);
  pio = nullptr;
  late[0] = late[1] = false;
}

bool CVioFilterWendo::KeyOpSetup(bool global, unsigned index, uint8_t const* config, uint16_t const*) {
  if (!client || !pio || index >= CVioProcWendo::kOps) return false;
  // The record's configuration already carries the run-time thresholds.
  CIspOperationResKeyWendo::Config c;
  std::memcpy(&c, config, sizeof c);
  CIspOperationResKeyWendo*& op = Op(global, index);
  if (op) {
    op->setConfig(c);
  } else {
    uint64_t const block = (global ? 0 : CVioProcWendo::kOps) + index;
    op = new CIspOperationResKeyWendo("KeyOp", this, &c, pio + block * kPioBytes, kPioBytes);
  }
  return op != nullptr;
}

void CVioFilterWendo::KeyOpDelete(bool global, unsigned index) {
  if (index >= CVioProcWendo::kOps) return;
  CIspOperationResKeyWendo*& op = Op(global, index);
  delete op;
  op = nullptr;
}

int CVioFilterWendo::StartOperation(bool global, unsigned index, unsigned manager, sVioDma const* dmas,
                                    unsigned count, uint8_t const* params, unsigned semaphore) {
  unsigned const lane = manager & 1;
  CIspOperationResKeyWendo* op = index < CVioProcWendo::kOps ? Op(global, index) : nullptr;
  if (!client || !op || semaphore != lane || count > CVioProcWendo::kMaxIo) return -1;
  SEMA const sema = static_cast<SEMA>(semas[lane]);
  // A run of this lane that timed out may still end: its completion is
  // taken first, so that this run waits for its own.
  if (late[lane]) {
    if (KS_waitt(sema, TicksOf(CVioProcWendo::kWaitMs)) != RC_GOOD) {
      YOMBLE_ERR(dbgLevel, "%s: the previous operation of lane %u has still not finished\n", Name(), lane);
      return -1;
    }
    late[lane] = false;
  }
  _sBufferInfo slots[CVioProcWendo::kMaxIo] = {};
  _sBufferInfo const* list[CVioProcWendo::kMaxIo];
  for (unsigned k = 0; k < count; ++k) {
    _sBufferInfo& s = slots[k];
    s.address = dmas[k].address;
    s.stride = dmas[k].stride ? dmas[k].stride : dmas[k].width;
    s.width = dmas[k].width;
    s.height = dmas[k].height;
    s.format = dmas[k].format;
    s.valid = 1;
    list[k] = &s;
  }
  if (op->PrepareDMANew(client->Manager(users[lane]), list, count < 6 ? count : 6) != 0) {
    YOMBLE_ERR(dbgLevel, "%s: key operation %u refused its buffers\n", Name(), index);
    return -1;
  }
  // A key-point pass writes its points where its last I/O entry points,
  // described by the parameter record.
  void* userData = nullptr;
  if (params && count) {
    sCIspBufferPlane& p = points[lane];
    p.address = dmas[count - 1].address;
    std::memcpy(&p.reserved, params, sizeof p - sizeof p.address);
    userData = &p;
  }
  KS_pend(sema);
  if (client->StartAnOperatoin(op, op->source, op->sections, op->sectionCount, users[lane],
                               static_cast<uint32_t>(sema), userData, 0, 1) != 0)
    return -1;
  ++started;
  return 0;
}

bool CVioFilterWendo::WaitDone(unsigned semaphore, unsigned ms) {
  if (semaphore > 1 || !semas[semaphore]) return false;
  if (KS_waitt(static_cast<SEMA>(semas[semaphore]), TicksOf(ms)) == RC_GOOD) return true;
  late[semaphore] = true;
  ++timeOuts;
  return false;
}

void CVioFilterWendo::ChannelStarted(unsigned long channel) {
  if (channel >= kContexts) return;
  if (!streamingChannels) logic.Started();
  streamingChannels |= 1u << channel;
}

void CVioFilterWendo::ChannelStopped(unsigned long channel) {
  if (channel >= kContexts) return;
  streamingChannels &= ~(1u << channel);
  if (!streamingChannels) logic.Stopped();
}

unsigned long CVioFilterWendo::Command(uint32_t code, void* args, uint32_t length) {
  if (!spawned || length > yombleMsg::kCmdArgs || (length && !args)) return CVioProcWendo::kRefused;
  sCIOObjectCmd cmd;
  CmdBuild(&cmd, CmdSequenceNext(), static_cast<int32_t>(code), length);
  if (length) std::memcpy(cmd.msg.cmd.args, args, length);
  if (Cmd(&cmd, -1) != 0) return CVioProcWendo::kRefused;
  if (length) std::memcpy(args, cmd.msg.cmd.args, length);
  return cmd.msg.reserved;
}

unsigned long CVioFilterWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  sCIOObjectCmd* current = CmdCurrent();
  // The record's arguments need not be aligned: copied out and back.
  alignas(8) uint8_t a[yombleMsg::kCmdArgs] = {};
  unsigned long const n = length < sizeof a ? length : sizeof a;
  if (args && n) std::memcpy(a, args, n);
  unsigned long const r = logic.CmdProcessor(static_cast<uint32_t>(code), a, n);
  if (args && n) std::memcpy(args, a, n);
  if (current && current->msg.cmd.args == args) current->msg.reserved = static_cast<uint32_t>(r);
  return 0;
}

void CVioFilterWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                      unsigned long extraLength, void* extra) {
  logic.BufferProcessor(InputChannelGet(input), count, buffers, extraLength, extra);
}

CBuffer* CVioFilterWendo::PoolGet(unsigned long k) { return buffer_access::Take(Pool(k)); }

void CVioFilterWendo::Release(CBuffer* b) { buffer_access::Release(b); }

uint8_t* CVioFilterWendo::Plane(CBuffer* b, unsigned plane, uint64_t* size) {
  return buffer_access::Plane(b, plane, size);
}

uint64_t CVioFilterWendo::PlaneAddress(CBuffer* b, unsigned plane) {
  return buffer_access::PlaneAddress(b, plane);
}

bool CVioFilterWendo::Post(unsigned long k, unsigned long count, CBuffer* const* buffers) {
  yombleMsg msg;
  if (!OutputPipe(k) || !yombleMsg::Refs(&msg, count, buffers, 0, nullptr)) return false;
  return OutputPost(k, &msg, 0) == 0;
}

void CVioFilterWendo::Trace(uint32_t event, unsigned long k) {
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, event, k, 0, 0);
}

uint64_t CVioFilterWendo::TimeUs() { return IspTimeCodeGet() / 6; }

uint8_t* CVioFilterWendo::SharedAlloc(uint32_t size, uint32_t tag) {
  return static_cast<uint8_t*>(IspSharedMalloc(size, tag));
}

void CVioFilterWendo::SharedFree(uint8_t* p, uint32_t tag) {
  if (p) IspSharedRelease(p, tag);
}
