#include "videoencoder/priority_queue.h"

#include <cstdarg>

#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace {

bool IsEncode(uint32_t type) { return type == davev::kCmdAvcEncode || type == davev::kCmdHevcEncode; }

// Signed difference of two counts, so that wrapped counts still compare.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

DAVEVPriorityQueue::DAVEVPriorityQueue(bool print) : print_(print) { Trace("Create DAVEVPriorityQueue\n"); }

void DAVEVPriorityQueue::Trace(const char* format, ...) const {
  if (!print_) return;
  va_list args;
  va_start(args, format);
  CLogger::VPrint(format, args);
  va_end(args);
}

uint32_t DAVEVPriorityQueue::Find(uint32_t id) const {
  for (uint32_t i = 0; i < kClients; ++i) {
    if (clients_[i].inUse && clients_[i].clientId == id) return i;
  }
  return kNotFound;
}

bool DAVEVPriorityQueue::AddClient(uint32_t id, uint32_t* slot, uint32_t codec) {
  uint32_t free = kNotFound;
  for (uint32_t i = 0; i < kClients && free == kNotFound; ++i) {
    if (!clients_[i].inUse) free = i;
  }
  if (clientCount_ >= kClients || free == kNotFound) {
    CLogger::Print("No more space for new client:%d\n", id);
    return false;
  }
  Client& c = clients_[free];
  c.inUse = true;
  c.clientId = id;
  c.codec = codec;
  c.priority = 0;
  for (CommandQueue& q : c.queues) {
    q.clientId = id;
    q.codec = codec;
    q.priority = 0;
    q.firmwareRc = false;
    q.write = q.read = 0;
    q.lastNonB = q.prevLastNonB = 0;
  }
  ++clientCount_;
  if (slot) *slot = free;
  Trace("DAVEVPriorityQueue::AddClient client_id:%d, total clients:%d\n", id, clientCount_);
  return true;
}

bool DAVEVPriorityQueue::RemoveClient(uint32_t id) {
  uint32_t i = Find(id);
  if (i == kNotFound) {
    CLogger::Print("Requested client not found:%d\n", id);
    return false;
  }
  clients_[i].inUse = false;
  --clientCount_;
  Trace("DAVEVPriorityQueue::RemoveClient client_id:%d, total clients:%d\n", id, clientCount_);
  return true;
}

uint32_t DAVEVPriorityQueue::GetClientIndexFromID(uint32_t id) const {
  uint32_t i = Find(id);
  if (i == kNotFound) Trace("Client not found: %d\n", id);
  return i;
}

bool DAVEVPriorityQueue::SetClientPriority(uint32_t id, int32_t priority) {
  uint32_t i = GetClientIndexFromID(id);
  if (i == kNotFound) return false;
  clients_[i].priority = priority;
  for (CommandQueue& q : clients_[i].queues) q.priority = priority;
  return true;
}

bool DAVEVPriorityQueue::SetClientUseFirmwareRC(uint32_t id, bool on) {
  uint32_t i = GetClientIndexFromID(id);
  if (i == kNotFound) return false;
  for (CommandQueue& q : clients_[i].queues) q.firmwareRc = on;
  return true;
}

void DAVEVPriorityQueue::GetNumClientsPerCodec(uint32_t* h264, uint32_t* hevc) const {
  uint32_t a = 0, b = 0;
  for (const Client& c : clients_) {
    if (!c.inUse) continue;
    if (c.codec == davev::kCodecH264) ++a;
    if (c.codec == davev::kCodecHevc) ++b;
  }
  if (h264) *h264 = a;
  if (hevc) *hevc = b;
}

uint32_t DAVEVPriorityQueue::Pending(uint32_t id, uint32_t queue) const {
  uint32_t i = Find(id);
  if (i == kNotFound || queue >= kQueues) return 0;
  return clients_[i].queues[queue].Fill();
}

bool DAVEVPriorityQueue::Enqueue(uint32_t id, uint32_t sequence, uint32_t type, void* payload,
                                 const FrameInfo* info) {
  uint32_t i = Find(id);
  if (i == kNotFound) {
    CLogger::Print("Client not found:%d\n", id);
    return false;
  }
  bool encode = IsEncode(type);
  uint32_t queue = encode && info ? info->queueIndex : 0;
  if (queue >= kQueues) return false;
  CommandQueue& q = clients_[i].queues[queue];
  if (q.Fill() >= kDepth) {
    CLogger::Print("Enqueue failed: queue is full\n");
    return false;
  }
  uint32_t position = q.write;
  Command& c = q.At(position);
  c.sequence = sequence;
  c.type = type;
  c.payload = payload;
  c.ready = true;
  c.info = FrameInfo();
  ++q.write;
  if (encode) {
    if (info) c.info = *info;
    bool hevc = type == davev::kCmdHevcEncode;
    c.info.frameNumber = davev::Get32(payload, hevc ? davev::kHevcFrameNumber : davev::kAvcFrameNumber);
    c.info.frameType = davev::Get32(payload, hevc ? davev::kHevcFrameType : davev::kAvcFrameType);
    if (q.firmwareRc) {
      c.ready = !davev::IsBFrame(c.info.frameType);
      Reorder(q, position);
    }
  }
  Trace("DAVEVPriorityQueue::Enqueue client_id:%d, cmdID:%d\n", id, type);
  return true;
}

void DAVEVPriorityQueue::Reorder(CommandQueue& q, uint32_t position) {
  Command added = q.At(position);
  uint32_t n = added.info.frameNumber;
  bool isB = davev::IsBFrame(added.info.frameType);
  uint32_t before = q.lastNonB;
  if (!isB) {
    q.prevLastNonB = q.lastNonB;
    q.lastNonB = n;
  }
  // Move the run of B frames that follow the last anchor one place later;
  // the added command takes the earliest place freed.
  uint32_t p = position;
  while (Diff(p, q.read) > 0) {
    const Command& prev = q.At(p - 1);
    if (!IsEncode(prev.type)) break;
    if (!davev::IsBFrame(prev.info.frameType) || prev.info.frameNumber <= before) break;
    if (isB && prev.info.virtualTId < added.info.virtualTId + 1) break;
    q.At(p) = prev;
    --p;
  }
  q.At(p) = added;
  if (!isB) {
    for (uint32_t k = p; Diff(q.write, k) > 0; ++k) {
      Command& c = q.At(k);
      if (IsEncode(c.type) && davev::IsBFrame(c.info.frameType) && c.info.frameNumber <= q.lastNonB) c.ready = true;
    }
  }
}

const DAVEVPriorityQueue::CommandQueue* DAVEVPriorityQueue::Choose() const {
  const CommandQueue* chosen = nullptr;
  for (const Client& client : clients_) {
    if (!client.inUse) continue;
    for (const CommandQueue& q : client.queues) {
      if (q.Fill() == 0 || !q.At(q.read).ready) continue;
      if (!chosen) {
        chosen = &q;
        continue;
      }
      if (q.priority > chosen->priority ||
          (q.priority == chosen->priority && Diff(chosen->At(chosen->read).sequence, q.At(q.read).sequence) > 0)) {
        chosen = &q;
      }
    }
  }
  return chosen;
}

bool DAVEVPriorityQueue::Peek(uint32_t* codec, uint32_t* id, uint32_t* sequence, uint32_t* type,
                              void** payload) const {
  const CommandQueue* q = Choose();
  if (!q) return false;
  const Command& c = q->At(q->read);
  if (codec) *codec = q->codec;
  if (id) *id = q->clientId;
  if (sequence) *sequence = c.sequence;
  if (type) *type = c.type;
  if (payload) *payload = c.payload;
  return true;
}

void DAVEVPriorityQueue::Fill(const CommandQueue& q, const Command& c, sCmdInformation* out) const {
  if (!out) return;
  out->codec = q.codec;
  out->clientId = q.clientId;
  out->cmdType = c.type;
  out->payload = c.payload;
  out->picTemporalId = static_cast<uint16_t>(c.info.temporalId);
  out->picVirtualTId = static_cast<uint16_t>(c.info.virtualTId);
  out->queueIndex = c.info.queueIndex;
  out->lastPInGop = c.info.lastPInGop;
  out->completionFlag = c.info.completion;
}

bool DAVEVPriorityQueue::Dequeue(sCmdInformation* out) {
  CommandQueue* q = const_cast<CommandQueue*>(Choose());
  if (!q) {
    CLogger::Print("No command queue available to dequeue\n");
    return false;
  }
  const Command& c = q->At(q->read);
  Fill(*q, c, out);
  ++q->read;
  Trace("DAVEVPriorityQueue::Dequeue client_id:%d, cmdID:%d\n", q->clientId, c.type);
  return true;
}

bool DAVEVPriorityQueue::Flush(uint32_t id, sCmdInformation* out) {
  uint32_t i = Find(id);
  if (i == kNotFound) {
    CLogger::Print("Client not found:%d\n", id);
    return false;
  }
  for (CommandQueue& q : clients_[i].queues) {
    if (q.Fill() == 0) continue;
    const Command& c = q.At(q.read);
    Fill(q, c, out);
    ++q.read;
    Trace("DAVEVPriorityQueue::Flush client_id:%d, cmdID:%d\n", id, c.type);
    return true;
  }
  return false;
}

bool DAVEVPriorityQueue::Complete(uint32_t id, uint32_t frameNumber, uint32_t queue) {
  uint32_t i = GetClientIndexFromID(id);
  if (i == kNotFound || queue >= kQueues) return false;
  CommandQueue& q = clients_[i].queues[queue];
  if (!q.firmwareRc) return false;
  for (uint32_t k = q.write; Diff(k, q.read) > 0; --k) {
    Command& c = q.At(k - 1);
    if (!IsEncode(c.type) || c.info.frameNumber != frameNumber) continue;
    if (!davev::IsBFrame(c.info.frameType)) return false;
    c.info.frameType = davev::kFrameP;
    davev::Put32(c.payload, c.type == davev::kCmdHevcEncode ? davev::kHevcFrameType : davev::kAvcFrameType,
                 davev::kFrameP);
    c.info.temporalId = c.info.virtualTId = 0;
    c.info.lastPInGop = 1;
    c.info.completion = 1;
    c.ready = true;
    Reorder(q, k - 1);
    return true;
  }
  return false;
}

bool DAVEVPriorityQueue::RestoreClientLastNonBFrameNumber(uint32_t id, uint32_t frameNumber) {
  uint32_t i = GetClientIndexFromID(id);
  if (i == kNotFound) return false;
  for (CommandQueue& q : clients_[i].queues) {
    if (q.Fill() == 0) continue;
    if (q.lastNonB > frameNumber) {
      uint32_t smallest = frameNumber;
      for (uint32_t k = q.read; Diff(q.write, k) > 0; ++k) {
        const Command& c = q.At(k);
        if (IsEncode(c.type) && davev::IsBFrame(c.info.frameType) && c.info.frameNumber < smallest)
          smallest = c.info.frameNumber;
      }
      q.lastNonB = smallest - 1;
    } else {
      q.lastNonB = q.prevLastNonB;
    }
  }
  return true;
}
