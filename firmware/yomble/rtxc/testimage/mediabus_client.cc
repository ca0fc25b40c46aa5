#include "mediabus_client.h"

#include <cstring>

#include "yomble/rtxc/media_bus_commands.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"

using namespace yomble::mbus;

namespace {

constexpr uint32_t kRefused = 0xFFFFFFFF;
constexpr unsigned long kEndpoint = 0;

// The byte every one of [p, p + n) holds, or 0x100 when they differ.
uint32_t UniformByte(uint8_t const* p, uint64_t n) {
  if (n == 0) return 0x100;
  for (uint64_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return 0x100;
  return p[0];
}

}  // namespace

CMediaBusClient::CMediaBusClient(char const* name, CObject* parent, int priority, CChannelManager* inbound,
                                 unsigned long inboundIndex, CDMediaBusManager* bus_,
                                 sFrameworkServices const* services_)
    : CController(name, parent, priority, false, inbound, inboundIndex, nullptr, 0), bus(bus_), services(services_) {
  lock = YombleLockCreate();
}

CMediaBusClient::~CMediaBusClient() { YombleLockDelete(lock); }

int CMediaBusClient::OnBuffers(sCDMediaBusManagerRecvBufMsg* rec, unsigned int, void* payload,
                               unsigned int payloadLength, void* context) {
  auto* self = static_cast<CMediaBusClient*>(context);
  Locked held(self->lock);
  self->last = *rec;
  self->lastTextLength = payloadLength < sizeof self->lastText ? payloadLength : sizeof self->lastText - 1;
  std::memset(self->lastText, 0, sizeof self->lastText);
  if (payload) std::memcpy(self->lastText, payload, self->lastTextLength);
  ++self->received;
  CLogger::Print("MBUS: SAP %u got %u buffer(s), %u payload bytes\n", rec->sapId, rec->count, payloadLength);
  return 0;
}

unsigned int CMediaBusClient::CmdProcessor(void* message, unsigned int size, unsigned int* replySize) {
  auto* words = static_cast<uint32_t*>(message);
  if (size < kRecordSize) {
    // Too short for its answer: handed back as it came, refused where it
    // has room for the result word, so that the host's slot comes back.
    CLogger::Print("MBUS: command record of %u bytes refused, %u needed\n", size, kRecordSize);
    if (size >= 8) words[1] = kRefused;
    *replySize = size;
    return 0;
  }
  words[1] = Run(words);
  *replySize = kRecordSize;
  return 0;
}

uint32_t CMediaBusClient::Run(uint32_t* w) {
  if (!bus) return kRefused;
  switch (w[0]) {
    case kEndpointSet: {
      uint64_t const doorbell = w[6] | uint64_t{w[7]} << 32;
      return bus->IpcEndpointSet(kEndpoint, w[2], w[3], w[4], w[5], doorbell, w[8], kReadLine, kReadAckAddress,
                                 kReadAckValue);
    }
    case kEndpointUnset: return bus->IpcEndpointUnset(kEndpoint);
    case kRegisterSap: return bus->RegSAP(kEndpoint, w[2], OnBuffers, this);
    case kAllocate: return Allocate(w[2], w[3]);
    case kPing: return bus->Ping();
    case kSend: return Send(w);
    case kSendBuffers: return SendBuffers(w);
    case kPassBack: return PassBack(w);
    case kReport: Report(w); return 0;
    case kFreeAll: return FreeAll();
  }
  uint32_t result;
  if (services && FrameworkServicesCommand(*services, w, &result)) return result;
  CLogger::Print("MBUS: unknown command %#x\n", w[0]);
  return kRefused;
}

uint32_t CMediaBusClient::Allocate(uint32_t count, uint32_t size) {
  for (uint32_t k = 0; k < count; ++k) {
    if (bufferCount == CDMediaBusManager::kRecords) return kRefused;
    sBuffer& b = buffers[bufferCount];
    if (bus->IpcSharedMemoryMalloc(kEndpoint, size, &b.record, &b.handle, &b.address) != 0) return kRefused;
    b.size = size;
    ++bufferCount;
  }
  CLogger::Print("MBUS: %u buffer(s) of %u bytes announced\n", count, size);
  return 0;
}

uint32_t CMediaBusClient::Send(uint32_t const* w) {
  uint32_t const index = w[3];
  if (index >= bufferCount || w[7] > kTextMax) return kRefused;
  sBuffer const& b = buffers[index];
  auto* data = static_cast<uint8_t*>(b.address);
  // The bytes sent stay inside the buffer: the image refuses what the host
  // gets wrong before the bus sees it.
  uint64_t const offset = w[4];
  uint64_t length = w[5], address = reinterpret_cast<uintptr_t>(data) + offset;
  if (length == 0 || offset + length > b.size) return kRefused;
  std::memset(data + offset, static_cast<int>(w[6] & 0xFF), length);
  return bus->SendBufMsg(kEndpoint, w[2], reinterpret_cast<uint8_t const*>(w) + kTextOffset, w[7], 1, &address,
                         &length, &b.record);
}

uint32_t CMediaBusClient::SendBuffers(uint32_t* w) {
  uint32_t const first = w[3], count = w[4];
  if (count == 0 || count > 8 || first >= bufferCount || count > bufferCount - first || w[7] > kTextMax)
    return kRefused;
  uint64_t addresses[8], sizes[8];
  uint32_t records[8];
  for (uint32_t k = 0; k < count; ++k) {
    sBuffer const& b = buffers[first + k];
    addresses[k] = reinterpret_cast<uintptr_t>(b.address);
    sizes[k] = b.size;
    records[k] = b.record;
  }
  w[5] = static_cast<uint32_t>(addresses[0]);
  return bus->SendBufMsg(kEndpoint, w[2], reinterpret_cast<uint8_t const*>(w) + kTextOffset, w[7], count, addresses,
                         sizes, records);
}

uint32_t CMediaBusClient::PassBack(uint32_t const* w) {
  if (w[7] > kTextMax) return kRefused;
  uint64_t address, length;
  uint32_t reference;
  {
    Locked held(lock);
    if (received == 0 || last.count == 0) return kRefused;
    address = last.address[0];
    length = last.size[0];
    reference = last.reference[0];
  }
  std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), static_cast<int>(w[6] & 0xFF), length);
  return bus->SendBufMsg(kEndpoint, w[2], reinterpret_cast<uint8_t const*>(w) + kTextOffset, w[7], 1, &address,
                         &length, &reference);
}

uint32_t CMediaBusClient::FreeAll() {
  uint32_t r = 0;
  for (uint32_t k = 0; k < bufferCount; ++k)
    if (bus->IpcSharedMemoryFree(kEndpoint, buffers[k].address, buffers[k].record) != 0) r = kRefused;
  bufferCount = 0;
  return r;
}

void CMediaBusClient::Report(uint32_t* w) {
  uint32_t state = 0;
  bus->GetEndPointState(kEndpoint, &state);
  Locked held(lock);
  w[2] = received;
  w[3] = last.sapId;
  w[4] = last.count;
  w[5] = static_cast<uint32_t>(last.size[0]);
  w[6] = last.count ? UniformByte(reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(last.address[0])),
                                  last.size[0])
                    : 0x100;
  w[7] = lastTextLength;
  std::memcpy(reinterpret_cast<uint8_t*>(w) + kTextOffset, lastText, sizeof lastText);
  w[8] = static_cast<uint32_t>(bus->Acked());
  w[9] = static_cast<uint32_t>(bus->Processed());
  w[10] = static_cast<uint32_t>(bus->Failed());
  w[11] = static_cast<uint32_t>(bus->Dropped());
  w[12] = static_cast<uint32_t>(bus->RequestsOutstanding(kEndpoint));
  w[13] = state;
  w[14] = bufferCount;
}
