#include "camera/dcn/dcn_proc.h"

#include "yomble/rtxc/buffer.h"

#include <cstring>

#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/rtxc_port.h"

using namespace nuvo;

namespace kNuvoModelContracts {
uint32_t const versions[kPrograms] = {0x030D0000, 0,          0x030D0000, 0x010A0000, 0x01070002, 0x01020000,
                                      0x01020000, 0x01010703, 0x01020000, 0x01080700, 0x01030700, 0x01030700,
                                      0x01010703, 0x01040000, 0x01010500, 0};
}

uint32_t SysPlatformIdForBoard(uint32_t board) {
  switch (board) {
    case 80: return 9;
    case 81: return 10;
    case 82: return 11;
    case 83: return 12;
    case 162: return 1;
    case 167: return 5;
    case 168: return 6;
    case 169: return 7;
    case 170: return 8;
    case 172:
    case 173:
    case 175:
    case 194: return 2;
    case 174: return 22;
    case 195: return 3;
    case 196: return 4;
    default: return 0;
  }
}

// --- CDcnProc ------------------------------------------------------------------------

CDcnProc::CDcnProc(char const* name, CObject* parent, int priority, unsigned long word_, unsigned long channels,
                   unsigned long inputPins, unsigned long outputPins, unsigned long poolsPerPort)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputPins, outputPins, poolsPerPort),
      word(word_) {}

unsigned CDcnProc::PropertyWrite(unsigned long channel, unsigned id, unsigned value) {
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), PropertyCode(), 20);
  uint8_t args[20];
  uint64_t const ch = channel;
  uint32_t const words[3] = {1, id, value};
  std::memcpy(args, &ch, 8);
  std::memcpy(args + 8, words, 12);
  std::memcpy(record.msg.cmd.args, args, sizeof args);
  return Cmd(&record, -1);
}

// --- CDcnProcWendo -------------------------------------------------------------------

CDcnProcWendo::CDcnProcWendo(char const* name, CObject* parent, int priority, unsigned long word_,
                             unsigned long channels, int pipeDepth)
    : CDcnProc(name, parent, priority, word_, channels, 4, 2, 1) {
  if (SpawnWithSignal(4096, &signal, true) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: no task\n", Name());
    return;
  }
  Setup();
  Start();
  postProcPipe = new CPipe("PostProcPipe", this, pipeDepth);
  postProcInput = InputIndexGet(3, 0, 3);
  if (BindInput(3, 0, 3, postProcPipe) != 0) CLogger::Print("BindInput failed\n");
  // The filter's own completions are taken whether or not channel 3 runs.
  InputsEnable(postProcInput, 1, true);
  pool = new CIndexPool(kContexts);
}

CDcnProcWendo::~CDcnProcWendo() {
  delete pool;
  Stop();
  TearDown();
  // Unbound before it goes, so the task's end does not reach a deleted pipe.
  if (postProcPipe && BindInput(3, 0, 3, nullptr) != 0) CLogger::Print("BindInput failed\n");
  delete postProcPipe;
}

uint64_t CDcnProcWendo::TimeNow() { return KS_inqtime(); }

void CDcnProcWendo::Drop(unsigned long count, CBuffer** buffers) {
  for (unsigned long k = 0; k < count; ++k)
    if (buffers[k]) buffers[k]->Release(false, false);
  ++dropped;
}

void CDcnProcWendo::InfoProgramDesc(sNuvoProgramDescription const& d, CNuvoModelInfo& info, unsigned level) {
  uint64_t largest[5] = {};
  uint32_t counts[5] = {};
  uint32_t const n = d.numIoBuffers < kIoRecords ? d.numIoBuffers : kIoRecords;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t const kind = d.io[i].kind;
    if (kind >= 5) continue;
    counts[kind]++;
    if (d.io[i].size > largest[kind]) largest[kind] = d.io[i].size;
    if (level >= 50) CLogger::Print("  io %u kind %u size %u\n", i, kind, d.io[i].size);
  }
  info.largestInput = largest[kIoInput];
  info.largestScratch = largest[kIoScratch];
  info.largestOutput = largest[kIoOutput];
  if (level >= 50)
    CLogger::Print("  net %u: %u in, %u out, %u scratch\n", info.id, counts[0], counts[1], counts[2]);
}

// Describe (0) or load (1) until answered, at most kTries times.
int CDcnProcWendo::Ask(int32_t what, CNuvoModelInfo& info) {
  CNuvoClient* client = CNuvoClient::instance;
  for (unsigned t = 0; t < kTries; ++t) {
    int const r = what == 0 ? client->GetProgramDescription(info.tag, 0, info.id & 0xFFFF, &info.description)
                            : client->LoadProgram(info.tag, 0, info.id & 0xFFFF, &info.context);
    if (r == 0) return 0;
    if (r == CNuvoClient::kUnknown || !CNuvoClient::Ready()) return r;
    if (dbgLevel >= 30 && what == 0)
      CLogger::Print("GetProgramDescription Model %d, waiting for 3ms\n", static_cast<int>(info.id));
    KS_delay(0, static_cast<TICKS>(rtxc_timer_convert_ms_to_ticks(kRetryMs)));
  }
  return CNuvoClient::kTimedOut;
}

int CDcnProcWendo::NetInitialize(CNuvoModelInfo& info, CNuvoClient::CompletionCallback callback, void* context,
                                 CNuvoClient::DownCallback down) {
  CNuvoClient* client = CNuvoClient::instance;
  if (!CNuvoClient::Ready()) {
    CLogger::Print("nuvoclient not ready\n");
    return -1;
  }
  if (client->RegIpcSapCallBack(info.tag, 0, callback, context, down) != 0) return -1;
  std::memset(&info.description, 0, sizeof info.description);
  std::memset(&info.context, 0, sizeof info.context);
  info.context.programId = -1;
  uint32_t const id = info.id & 0xFFFF;
  if (id >= kPrograms || Ask(0, info) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: net %u not described, given up\n", Name(), id);
    return -1;
  }
  uint32_t const version = info.description.contractVersion;
  if (version != kNuvoModelContracts::versions[id])
    CLogger::Print("Net %d Ver. mismatch 0x%x (need) vs. 0x%x (get)\n", static_cast<int>(id),
                   kNuvoModelContracts::versions[id], version);
  // A call carries at most 7 I/O buffers, and every buffer must hold what
  // the filter writes or reads there.
  sNuvoProgramDescription const& d = info.description;
  bool fit = d.numIoBuffers <= kMaxCallIo;
  for (uint32_t i = 0; fit && i < d.numIoBuffers; ++i) {
    uint32_t const kind = d.io[i].kind, size = d.io[i].size;
    fit = !((kind == kIoInput && size < info.needInput) || (kind == kIoOutput && size < info.needOutput) ||
            (kind == kIoScratch && size < info.needScratch));
  }
  if (!fit) {
    YOMBLE_ERR(kDbgLevelError, "%s: net %u describes %u buffers that do not fit the filter\n", Name(), id,
               d.numIoBuffers);
    return -1;
  }
  if (Ask(1, info) != 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: net %u not loaded, given up\n", Name(), id);
    return -1;
  }
  InfoProgramDesc(info.description, info, dbgLevel >= 30 ? 50 : 0);
  return 0;
}

void CDcnProcWendo::PostMessageFill(FrameContext& ctx, unsigned contextIndex) {
  std::memset(&ctx.message, 0, sizeof ctx.message);
  ctx.message.header = yombleMsg::Header(eYombleMsgData, ctx.frame, 8);
  uint32_t const payload[2] = {contextIndex, ctx.frame};
  std::memcpy(ctx.message.data, payload, sizeof payload);
  ctx.queued = 0;
}

int CDcnProcWendo::PostMessagePost(FrameContext& ctx, int timeout) {
  // Marked before the post: the filter's task may take it at once.
  ctx.queued = 1;
  if (postProcPipe && postProcPipe->Post(&ctx.message, timeout) == 0) return 0;
  ctx.queued = 0;
  return -1;
}

long CDcnProcWendo::PostProcMessageTake(int ticks) {
  yombleMsg m;
  if (!postProcPipe || postProcPipe->Pend(&m, ticks) != 0) return -1;
  uint32_t index;
  std::memcpy(&index, m.data, 4);
  return index;
}

void CDcnProcWendo::OutstandingMessageTake(unsigned index, uint32_t& taken) {
  while (index < 32 && !(taken >> index & 1u)) {
    long const k = PostProcMessageTake(kStopWaitTicks);
    if (k < 0) return;
    if (k < static_cast<long>(ContextCount()) && k < 32) taken |= 1u << k;
  }
}

int CDcnProcWendo::NetProcessor(FrameContext& ctx, unsigned contextIndex, CNuvoModelInfo const& info,
                                CNuvoSharedMemoryHandle const& arena, unsigned netIndex) {
  if (!CNuvoClient::Ready()) {
    CLogger::Print("nuvoclient not ready\n");
    return -1;
  }
  if (netIndex > kNets) return CNuvoClient::kUnknown;
  PostMessageFill(ctx, contextIndex);
  ctx.startTime = TimeNow();
  sNuvoIpcProgramCallParam& p = ctx.call[netIndex];
  std::memset(&p, 0, sizeof p);
  sNuvoProgramDescription const& d = info.description;
  uint32_t const n = d.numIoBuffers < kMaxCallIo ? d.numIoBuffers : kMaxCallIo;
  p.count = n + 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t const kind = d.io[i].kind;
    p.handle[i + 1] = arena.ipcIndex;
    p.size[i + 1] = d.io[i].size;
    if (netIndex == kNets && kind != kIoScratch) continue;
    if (kind == kIoInput) p.address[i + 1] = ctx.inputAddress[netIndex];
    else if (kind == kIoOutput) p.address[i + 1] = ctx.outputAddress[netIndex];
    else if (kind == kIoScratch) p.address[i + 1] = ctx.scratchAddress;
  }
  p.header.cmd = kCall;
  p.header.tag = info.tag;
  p.header.size = kCallHeaderSize;
  p.header.builtinProgramId = info.id & 0xFFFF;
  p.header.frameContext = (ctx.frame & 0xFFFF) | contextIndex << 16;
  ++callsSent;
  return CNuvoClient::instance->CallProcedure(info.tag, 0, info.id & 0xFFFF, &p);
}

// On the client's task: the context is checked and marked, and posted for
// post-processing once all its networks are done or lost. A completion of
// size 0 is a call the accelerator did not answer in time (its record
// only): that network is lost for the frame.
void CDcnProcWendo::NetProcDone(void* param, unsigned size, void* filter) {
  auto* self = static_cast<CDcnProcWendo*>(filter);
  FrameContext* const ctx = self ? self->Complete(param, size) : nullptr;
  if (ctx && self->PostMessagePost(*ctx, -1) != 0)
    YOMBLE_WRN(kDbgLevelWarning, "Dcn post processing pipe full\n");
}

CDcnProcWendo::FrameContext* CDcnProcWendo::Complete(void const* param, unsigned size) {
  if (!param || (size != kCallParamSize && size != 0)) return nullptr;
  sNuvoIpcProgramCallParam p;
  std::memcpy(&p, param, sizeof p);
  ++completions;
  uint32_t const id = p.header.builtinProgramId;
  uint32_t const index = p.header.frameContext >> 16, frame = p.header.frameContext & 0xFFFF;
  FrameContext* ctx = id < kPrograms && index < ContextCount() ? ctxs(index) : nullptr;
  // The completion must name a context in use for that frame (a late one
  // after a channel stop reaped its context finds it free or reused).
  if (!ctx || !ctx->inUse || (ctx->frame & 0xFFFF) != frame) {
    ++completionsDropped;
    YOMBLE_ERR(kDbgLevelError, "%s: completion of net %u for context %u frame %u dropped\n", Name(), id, index,
               frame);
    return nullptr;
  }
  ctx->doneTime = TimeNow();
  if (size != 0)
    ctx->done[id] = 1;
  else
    ctx->lost |= 1u << id;
  for (uint32_t k = 0; k < ctx->netsInFlight && k < kNets; ++k) {
    uint32_t const net = ctx->idsInFlight[k];
    if (net >= kPrograms || !(ctx->done[net] || (ctx->lost >> net & 1u))) return nullptr;
  }
  return ctx;
}

void CDcnProcWendo::DataProcessor(unsigned long input, unsigned long length, void* data) {
  if (input != postProcInput || length < 8) return;
  uint32_t payload[2];
  std::memcpy(payload, data, sizeof payload);
  uint32_t const index = payload[0], frame = payload[1];
  // A message the context's present frame has not posted (one left from a
  // context reaped or released before it was taken, which a later frame
  // holds now) would close that frame before its networks are done:
  // dropped.
  FrameContext* const ctx = index < ContextCount() ? ctxs(index) : nullptr;
  if (ctx && ctx->inUse) {
    if (!ctx->queued) {
      YOMBLE_WRN(kDbgLevelWarning, "%s: post-processing message of context %u frame %u is not its frame's\n",
                 Name(), index, frame);
      return;
    }
    ctx->queued = 0;
  }
  if (PostProcessor(index) < 0) YOMBLE_ERR(kDbgLevelError, "Net post-processing failed\n");
}

unsigned long CDcnProcWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  switch (code) {
    case 1: CmdPropertyWrite(this, code, length, args); break;
    case 2: CmdTwo(length, args); break;
    default: CLogger::Print("DCN Unrecognized CMD\n"); break;
  }
  return 0;
}

long CDcnProcWendo::PostProcContextAcquire() { return pool ? pool->Get() : -1; }

void CDcnProcWendo::PostProcContextRelease(unsigned index) {
  if (pool) pool->Return(index);
}

int CDcnProcWendo::PostProcContextOutstanding() const {
  if (!pool) {
    CLogger::Print("DCN: context pool not init.\n");
    return -1;
  }
  return static_cast<int>(pool->HandedOut());
}
