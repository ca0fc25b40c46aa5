/*
 * Answers each host command record in one of two ways. CmdProcessor normally writes the status
 * chosen by Run into the record, sets the reply length and returns 0; for the suspend and
 * back-channel check commands it posts the record itself, does the slow part afterwards and
 * returns 1. Run keeps the started flag that gates the channel commands and passes buffer returns
 * on to BufferReturn. Once a record is posted the code does not touch it again, so what is needed
 * from it is copied out first.
 */
#include "camera/isp_controller.h"

#include <cstring>

#include "camera/cisp_command.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/shared_memory.h"

namespace {
constexpr uint32_t kTagRpcc = 0x52504343;  // 'RPCC'
constexpr uint32_t kTagRpcb = 0x52504342;  // 'RPCB'
}  // namespace

CIspController::CIspController(char const* name, CObject* parent, int priority, CChannelManager* inbound,
                               unsigned long inboundIndex, CChannelManager* t2h, unsigned long t2hIndex,
                               CBufferPoolDynamic* const* pools_)
    : CController(name, parent, priority, false, inbound, inboundIndex, t2h, t2hIndex) {
  // A null table leaves every entry null, and BufferReturn then fails for every channel. Otherwise
  // the table must have four entries; only the pointers are copied.
  if (pools_)
    for (unsigned long c = 0; c < kChannels; ++c) pools[c] = pools_[c];
}

char const* CIspController::CmdStringGet(unsigned int id) const {
  char const* name = GetString_eCIspCmdID(id);
  return name ? name : "UNKNOWN ID";
}

unsigned int CIspController::CmdProcessor(void* message, unsigned int size, unsigned int* replySize) {
  auto* record = static_cast<uint8_t*>(message);
  uint32_t const reply = *replySize;
  // Checked before the header is read or written, since its fields may lie outside a shorter
  // record. The smaller length goes back: size 0 with reply 64 gives 0.
  if (size < kCIspCmdHeaderSize || reply < kCIspCmdHeaderSize) {
    CLogger::Print("ISP: record of %u bytes (reply %u) is shorter than its header, handed back\n", size, reply);
    *replySize = size < reply ? size : reply;
    return 0;
  }
  auto* header = reinterpret_cast<uCIspCmd*>(record);
  uint16_t const id = header->id;
  // Set ahead of the branches below, because the two that post the record themselves write no
  // status of their own.
  header->status = kCIspCmdStatusDone;
  // Valid channels are 0 to 3, so 4 marks a history entry whose record gave no channel word.
  uint64_t channelWord = kChannels;
  if (!CIspCmdIsGlobal(id) && size >= kCIspChannelCmdHeaderSize) {
    uint32_t word;
    std::memcpy(&word, record + 8, 4);
    channelWord = word;
  }
  // The index uses the count before this record, so the 17th command (taken is 16) overwrites slot
  // 0.
  history[taken % kHistory] = {id, channelWord};
  ++taken;
  if (id == CISP_CMD_SUSPEND) {
    // The record goes back first; the task then stays in the environment's
    // suspend until the processor has resumed, and nothing is returned
    // after the resume.
    CLogger::Print("ISP: 0x%04x %s -> status 0\n", id, CmdStringGet(id));
    Post(record, reply < size ? reply : size);
    CEnvironment::instance->Suspend();
    CLogger::Print("ISP: resumed\n");
    return 1;
  }
  // A check record under 12 bytes has no whole id at bytes 8 to 11 and goes on to Run instead.
  if (id == CISP_CMD_SET_ISP_RPC_CHECK_CMD && size >= 12) {
    uint32_t rpcId;
    std::memcpy(&rpcId, record + 8, 4);
    CLogger::Print("ISP: 0x%04x %s -> status 0, RPC Id is 0x%x\n", id, CmdStringGet(id), rpcId);
    Post(record, reply < size ? reply : size);
    // Runs after the post, so the host has its command back before this task blocks waiting for
    // the host's answer.
    if (rpcId != 1) RpcCheck(rpcId);
    return 1;
  }
  header->status = Run(record, size);
  CLogger::Print("ISP: 0x%04x %s -> status %u\n", id, CmdStringGet(id), header->status);
  // The reply is as long as the host asked, never longer than the record.
  *replySize = reply < size ? reply : size;
  return 0;
}

uint16_t CIspController::Run(uint8_t* record, uint32_t size) {
  uint16_t const id = reinterpret_cast<uCIspCmd*>(record)->id;
  switch (id) {
    case CISP_CMD_START: started = true; return kCIspCmdStatusDone;
    case CISP_CMD_STOP: started = false; return kCIspCmdStatusDone;
  }
  // This comes before the started test, so an unhandled global command gives 1 even while stopped,
  // where a channel command gives 2.
  if (CIspCmdIsGlobal(id)) return kCIspCmdStatusFailed;
  if (!started) return kCIspCmdStatusRejected;
  if (size < kCIspChannelCmdHeaderSize) return kCIspCmdStatusFailed;
  auto const* channel = reinterpret_cast<sCIspControllerCmdHdrCh const*>(record);
  // A group selector names channels this controller does not expand yet.
  if (channel->group & 0x8000) return kCIspCmdStatusFailed;
  // BufferReturn indexes pools without a check of its own and relies on this bound: channel 3
  // passes, 4 fails.
  if (channel->channel >= kChannels) return kCIspCmdStatusFailed;
  if (id == CISP_CMD_CH_BUFFER_RETURN) return BufferReturn(channel->channel);
  return kCIspCmdStatusFailed;
}

void CIspController::RpcCheck(uint32_t id) {
  CSharedMemory* shared = CSharedMemory::instance;
  void* message = shared ? shared->Malloc(kRpcMessageSize, kTagRpcc, this, nullptr, 0, __FILE__, __LINE__) : nullptr;
  void* buffer = shared ? shared->Malloc(kRpcBufferSize, kTagRpcb, this, nullptr, 0, __FILE__, __LINE__) : nullptr;
  if (!message || !buffer) {
    // The host refused the memory: no request is made.
    CLogger::Print("ISP: no shared memory for the back-channel check\n");
    // Either allocation may have succeeded alone, so each is tested and freed separately.
    if (message) shared->Free(message, kTagRpcc);
    if (buffer) shared->Free(buffer, kTagRpcb);
    return;
  }
  auto* m = static_cast<uint8_t*>(message);
  std::memset(m, 0, kRpcMessageSize);
  uint16_t const rpc = CISP_CMD_BACK_CHANNEL_RPC;
  uint32_t const one = 1, count = 1, low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
  uint32_t const descriptor[4] = {low, 0, kRpcBufferSize, 0};
  // The request holds the command id at byte 4, the check's id at 12, a buffer count of 1 at 64
  // and that buffer's 16-byte descriptor at 68 to 83. Bytes not written here stay zero from the
  // memset.
  std::memcpy(m + 4, &rpc, 2);
  std::memcpy(m + 8, &one, 4);
  std::memcpy(m + 12, &id, 4);
  std::memcpy(m + 64, &count, 4);
  std::memcpy(m + 68, descriptor, sizeof descriptor);
  unsigned int replySize = kRpcMessageSize;
  unsigned int const status = PostCmdSynchronous(m, kRpcMessageSize, &replySize);
  uint32_t result;
  std::memcpy(&result, m + 24, 4);
  static_cast<uint8_t*>(buffer)[kRpcBufferSize - 1] = 0;
  CLogger::Print("ISP: back-channel check 0x%x answered (status %u), result 0x%x\n", id, status, result);
  shared->Free(message, kTagRpcc);
  shared->Free(buffer, kTagRpcb);
}

uint16_t CIspController::BufferReturn(uint32_t channel) {
  CBufferPoolDynamic* pool = pools[channel];
  // A channel without a pool fails, while an empty pool succeeds with 0 buffers returned.
  if (!pool) return kCIspCmdStatusFailed;
  // Each buffer the pool holds now, taken and released, goes home (the
  // pool delivers); the count is taken first, so that a pool that
  // recycles cannot keep the loop going.
  int const held = pool->BufferInPoolGet();
  unsigned long returned = 0;
  for (int k = 0; k < held; ++k) {
    CBuffer* buffer = pool->Get(0);
    // The pool can run out before the counted number is reached; the loop then ends early and the
    // command still succeeds.
    if (!buffer) break;
    buffer->Release(false, false);
    ++returned;
  }
  CLogger::Print("ISP: channel %u: %lu host buffer(s) returned\n", channel, returned);
  return kCIspCmdStatusDone;
}
