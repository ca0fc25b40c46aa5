/*
 * Joins the filter framework to the flow object, in both directions. Buffers, signals and commands
 * arrive through the three processor methods, which hand them to the flow and then run its Serve.
 * The flow was given this filter at construction and calls back for pools, buffer references,
 * outputs and locks. Command runs on the caller's side: it packs a record, sends it through Cmd
 * and reads the result that CmdProcessor left in the message's reserved word.
 */
#include "camera/video_flow_filter.h"

#include <cstring>

#include "camera/frame_meta.h"
#include "camera/roi_service.h"
#include "camera/system_configurator.h"
#include "camera/tm_types.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {
// The flow reads its arguments at this same offset, so both sides must change together.
constexpr unsigned long kHeader = 16;  // u64 channel, u64 reserved
}  // namespace

// The channel count is clamped alike for the inputs, the outputs and the flow, so a channel the
// flow accepts has its pins and pools here.
CVideoFlowFilter::CVideoFlowFilter(char const* name, CObject* parent, int priority, unsigned long channels)
    : CMultiFilter(name, parent, priority, channels < kMaxChannels ? channels : kMaxChannels,
                   channels < kMaxChannels ? channels : kMaxChannels, kInPorts, 1, kInPins, kOutPins, kPools),
      flow(Name(), channels < kMaxChannels ? channels : kMaxChannels, this),
      ackLock(YombleLockCreate()),
      cmdLock(YombleLockCreate()) {
  // The lock serialises the senders, so several of them are no fault.
  ShowCmdSendWarnMsg(false);
  // The short circuit spawns the task only once both locks exist. On failure the object still
  // stands, which is why the methods below test the locks and the semaphore before using them.
  spawned = ackLock && cmdLock && SpawnWithSignal(kStack, &signalSema, false) == 0;
  if (!spawned) CLogger::Print("ERR: [%s] no task or kernel objects left for the flow\n", Name());
}

CVideoFlowFilter::~CVideoFlowFilter() {
  if (ackLock) YombleLockDelete(ackLock);
  if (cmdLock) YombleLockDelete(cmdLock);
}

// The lock is held until the base call returns, so commands go through one at a time. The timeout
// is passed only to that call, not to the wait for the lock.
unsigned int CVideoFlowFilter::Cmd(sCIOObjectCmd* record, int timeout) {
  if (!cmdLock) return CMultiFilter::Cmd(record, timeout);
  KS_lockw(cmdLock);
  unsigned int const s = CMultiFilter::Cmd(record, timeout);
  KS_unlock(cmdLock);
  return s;
}

// Pools lie flat, channel after channel. A slot past the range would land in the next channel's
// pools, hence the null.
CBufferPool* CVideoFlowFilter::PoolAt(unsigned long ch, unsigned slot) const {
  return slot < kPools ? Pool(ch * kPools + slot) : nullptr;
}

CPipe* CVideoFlowFilter::OutputAt(unsigned long ch, unsigned pin) const {
  return pin < kOutPins ? OutputPipe(ch * kOutPins + pin) : nullptr;
}

// Returns null on an empty pool instead of calling Get there. The caller owns the buffer it gets
// and must Release it.
CBuffer* CVideoFlowFilter::PoolGet(unsigned long ch, unsigned slot) {
  CBufferPool* pool = PoolAt(ch, slot);
  return pool && pool->BufferInPoolGet() > 0 ? pool->Get(0) : nullptr;
}

// Takes nothing, so a later PoolGet must still be checked for null.
bool CVideoFlowFilter::PoolHasFree(unsigned long ch, unsigned slot) {
  CBufferPool* pool = PoolAt(ch, slot);
  return pool && pool->BufferInPoolGet() > 0;
}

// When an image pool is empty, the flow uses this on the input image to choose between letting the
// frame wait (true) and dropping it (false).
bool CVideoFlowFilter::OwnPoolHasFree(CBuffer* b) { return b && b->Pool() && b->Pool()->BufferInPoolGet() > 0; }

void CVideoFlowFilter::Retain(CBuffer* b) {
  if (b) b->Retain(false, false);
}

void CVideoFlowFilter::Release(CBuffer* b) {
  if (b) b->Release(false, false);
}

uint8_t* CVideoFlowFilter::Plane(CBuffer* b, unsigned plane, uint64_t* size) {
  *size = 0;
  if (!b || plane >= b->Planes()) return nullptr;
  *size = b->Size(plane);
  return static_cast<uint8_t*>(b->Data(plane));
}

uint64_t CVideoFlowFilter::PlaneAddress(CBuffer* b, unsigned plane) {
  return b && plane < b->Planes() ? b->Address(plane) : 0;
}

uint32_t CVideoFlowFilter::PlaneStride(CBuffer* b, unsigned plane) {
  return b && plane < b->Planes() ? b->Stride(plane) : 0;
}

void CVideoFlowFilter::PlanePayloadSet(CBuffer* b, unsigned plane, uint32_t bytes) {
  if (b) b->PlanePayloadSet(plane, bytes);
}

// The flow's fields of the frame's metadata record. The capture's part
// gives the frame rate (8.8 there) and the vision input's height, the rows
// a compressed raw still skips; the frame history's part the frame-rate
// word and the raw-scaler prescale output it asks for, the algorithm
// control's write into it the pyramid output. No stage of the image writes,
// and none is named as the writer of, the held-buffer, reprocess-reuse,
// preview-decimation, raw-still, odometry-output or blur-measure fields:
// they keep 0. A record without a frame-rate word leaves the grace as it is.
bool CVideoFlowFilter::MetaRead(CBuffer* meta, sFlowFrameMeta* out) {
  // On failure the output is left untouched. Fields not assigned below keep the caller's values,
  // so pass a zeroed record.
  sMetaData const* r = MetaDataOf(meta);
  if (!r || !out) return false;
  timemachine::sTMFrameMeta const* m = MetaDataStage<timemachine::sTMFrameMeta>(r);
  // For example, 7680 / 256 gives 30.0 frames per second.
  out->frameRate = static_cast<float>(r->capture.frameRate) / 256.0f;
  out->pdpWindowHeight = r->capture.vision.pdpWindow[1];
  out->frameRateWord = m->frameRateWord;
  out->rsclPrescaleMode = m->rsclPrescaleMode;
  out->rsclPrescaleForce = m->rsclPrescaleForce;
  out->rsclPrescaleRequest = m->rsclPrescaleRequest;
  out->rsclPrescaleEnable = m->rsclPrescaleEnable;
  out->pyramidOutEnable = m->pyramidOutEnable;
  return true;
}

bool CVideoFlowFilter::OutputBound(unsigned long ch, unsigned pin) { return OutputAt(ch, pin) != nullptr; }

// False means an unbound pin, a message that could not be built or a post that failed. The
// caller's own references stay its own in either case: the flow releases its algorithm-data buffer
// after both outcomes.
bool CVideoFlowFilter::Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                            unsigned long extraLength, void const* extra) {
  yombleMsg msg;
  if (!OutputAt(ch, pin) || !yombleMsg::Refs(&msg, count, buffers, extraLength, extra)) return false;
  return OutputPost(ch * kOutPins + pin, &msg, 0) == 0;
}

void CVideoFlowFilter::Wait(unsigned ms) { KS_delay(0, static_cast<TICKS>(ms)); }

uint32_t CVideoFlowFilter::IspClockSetting() {
  CSystemConfigurator const* const c = CSystemConfigurator::instance;
  // Without a configurator the answer is 2, which the flow's Info prints as Vnom.
  return c ? c->DefaultISPClkControlGet() : 2;
}

void CVideoFlowFilter::PreviewOverlay(unsigned long ch, CBuffer* buffer, uint32_t width, uint32_t height,
                                      uint32_t pplMode, int32_t x, int32_t y) {
  CROIService* const roi = CROIService::instance;
  if (!roi) return;
  unsigned const channel = static_cast<unsigned>(ch);
  for (unsigned kind = 0; kind < 2; ++kind) roi->DrawLatestRect(kind, buffer, width, height, channel, pplMode, x, y, 0);
  roi->DisplayAll(channel, buffer, width, height, pplMode, x, y, 0);
}

void CVideoFlowFilter::AckLock(bool take) {
  if (!ackLock) return;
  if (take) KS_lockw(ackLock);
  else KS_unlock(ackLock);
}

void CVideoFlowFilter::FrameSignal(uint64_t semaphore) { KS_signal(static_cast<SEMA>(semaphore)); }

void CVideoFlowFilter::Wake() {
  if (signalSema) KS_signal(static_cast<SEMA>(signalSema));
}

void CVideoFlowFilter::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                       unsigned long extraLength, void* extra) {
  ++framesIn;
  unsigned long const ch = InputChannelGet(input);
  // Counted from the channel's first input on port 0, so inputs beyond that port's pins give
  // kInPins or more and are folded into that one value below.
  unsigned long const pin = input - InputIndexGet(ch, 0, 0);
  // Port 1's inputs are the flow's spares: nothing is served there.
  flow.BufferProcessor(ch, pin < kInPins ? static_cast<unsigned>(pin) : kInPins, count, buffers, extraLength, extra);
  flow.Serve();
}

unsigned long CVideoFlowFilter::SignalProcessor(long) {
  flow.Serve();
  return 0;
}

unsigned long CVideoFlowFilter::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                             void* args) {
  (void)capacity;
  uint32_t const c = static_cast<uint32_t>(code);
  unsigned long r;
  if (c & kByReference) {
    void* record = nullptr;
    uint64_t bytes = 0;
    // A by-reference command carries 16 bytes: the record's address, then its length. Anything
    // shorter leaves the pointer null and is refused.
    if (args && length >= 16) {
      std::memcpy(&record, args, sizeof record);
      std::memcpy(&bytes, static_cast<uint8_t*>(args) + 8, sizeof bytes);
    }
    // The bound is the largest record Command can build. The flag is stripped so that the flow
    // sees the same code on both routes.
    r = record && bytes <= kHeader + kMaxRecord ? flow.CmdProcessor(c & ~kByReference, record, bytes) : kRefused;
  } else {
    r = flow.CmdProcessor(c, args, length);
  }
  flow.Serve();
  // The result is stored only when the command in progress owns these arguments, so another
  // command's answer is not overwritten.
  if (sCIOObjectCmd* rec = CmdCurrent(); rec && rec->msg.cmd.args == args) rec->msg.reserved = static_cast<uint32_t>(r);
  return r;
}

unsigned long CVideoFlowFilter::Command(uint32_t code, unsigned long channel, void const* args, unsigned long length) {
  // A code that already has the flag set would make CmdProcessor take the record's first words for
  // an address and a length.
  if ((code & kByReference) || length > kMaxRecord || (length && !args)) return kRefused;
  uint8_t record[kHeader + kMaxRecord] = {};
  uint64_t const ch = channel;
  std::memcpy(record, &ch, sizeof ch);
  if (length) std::memcpy(record + kHeader, args, length);
  unsigned long const total = kHeader + length;
  sCIOObjectCmd rec;
  // The header counts too: 8 bytes of arguments make a total of 24.
  if (total <= yombleMsg::kCmdArgs) {
    CmdBuild(&rec, CmdSequenceNext(), static_cast<int32_t>(code), static_cast<uint32_t>(total));
    std::memcpy(rec.msg.cmd.args, record, total);
  } else {
    // The caller waits, so the record stays where it is until served.
    uint64_t const by[2] = {reinterpret_cast<uintptr_t>(record), total};
    CmdBuild(&rec, CmdSequenceNext(), static_cast<int32_t>(code | kByReference), sizeof by);
    std::memcpy(rec.msg.cmd.args, by, sizeof by);
  }
  rec.msg.reserved = 0;
  // Keep the unlimited wait: the record is on this stack, and returning early would leave the task
  // reading a dead frame.
  unsigned int const s = Cmd(&rec, -1);
  return s ? kRefused : rec.msg.reserved;
}
