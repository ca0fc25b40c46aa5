#include "camera/isp_controller.h"

#include <cstring>

#include "camera/cisp_command.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/environment.h"

CIspController::CIspController(char const* name, CObject* parent, int priority, CChannelManager* inbound,
                               unsigned long inboundIndex, CBufferPoolDynamic* const* pools_)
    : CController(name, parent, priority, false, inbound, inboundIndex, nullptr, 0) {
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
  if (size < kCIspCmdHeaderSize || reply < kCIspCmdHeaderSize) {
    CLogger::Print("ISP: record of %u bytes (reply %u) is shorter than its header, handed back\n", size, reply);
    *replySize = size < reply ? size : reply;
    return 0;
  }
  auto* header = reinterpret_cast<uCIspCmd*>(record);
  uint16_t const id = header->id;
  header->status = kCIspCmdStatusDone;
  uint64_t channelWord = kChannels;
  if (!CIspCmdIsGlobal(id) && size >= kCIspChannelCmdHeaderSize) {
    uint32_t word;
    std::memcpy(&word, record + 8, 4);
    channelWord = word;
  }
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
  if (CIspCmdIsGlobal(id)) return kCIspCmdStatusFailed;
  if (!started) return kCIspCmdStatusRejected;
  if (size < kCIspChannelCmdHeaderSize) return kCIspCmdStatusFailed;
  auto const* channel = reinterpret_cast<sCIspControllerCmdHdrCh const*>(record);
  // A group selector names channels this controller does not expand yet.
  if (channel->group & 0x8000) return kCIspCmdStatusFailed;
  if (channel->channel >= kChannels) return kCIspCmdStatusFailed;
  if (id == CISP_CMD_CH_BUFFER_RETURN) return BufferReturn(channel->channel);
  return kCIspCmdStatusFailed;
}

uint16_t CIspController::BufferReturn(uint32_t channel) {
  CBufferPoolDynamic* pool = pools[channel];
  if (!pool) return kCIspCmdStatusFailed;
  // Each buffer the pool holds now, taken and released, goes home (the
  // pool delivers); the count is taken first, so that a pool that
  // recycles cannot keep the loop going.
  int const held = pool->BufferInPoolGet();
  unsigned long returned = 0;
  for (int k = 0; k < held; ++k) {
    CBuffer* buffer = pool->Get(0);
    if (!buffer) break;
    buffer->Release(false, false);
    ++returned;
  }
  CLogger::Print("ISP: channel %u: %lu host buffer(s) returned\n", channel, returned);
  return kCIspCmdStatusDone;
}
