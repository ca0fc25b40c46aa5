#include "host/neural/program_peer.h"

#include <algorithm>
#include <cstring>

#include "host/yomble/ring_host.h"
#include "yomble/rtxc/media_bus_format.h"

namespace host::neural {

using namespace nuvo;

ProgramPeer::ProgramPeer(uint8_t* fromCamera, size_t fromSize, uint8_t* toCamera, size_t toSize, Resolve resolve)
    : from_(fromCamera), fromSize_(fromSize), to_(toCamera), toSize_(toSize), resolve_(std::move(resolve)) {}

uint64_t ProgramPeer::RemappedSize(uint32_t handle) const {
  auto it = remaps_.find(handle);
  return it == remaps_.end() ? 0 : it->second;
}

uint64_t ProgramPeer::NextDue() const {
  uint64_t due = UINT64_MAX;
  for (Reply const& r : pending_) due = std::min(due, r.dueUs);
  return due;
}

bool ProgramPeer::Answer(uint8_t const* header, uint16_t status) {
  sCDMediaBusManagerEndPointHeader h;
  std::memcpy(&h, header, sizeof h);
  if (h.requestId == mediabus::kNoAnswer) return false;
  h = mediabus::MakeAnswer(h, status);
  host::yomble::HostRing ring(to_, toSize_);
  if (h.command == mediabus::kBufMsg) {
    uint8_t bytes[mediabus::kBufMsgHeaderSize] = {};
    std::memcpy(bytes, header, sizeof bytes);
    std::memcpy(bytes, &h, sizeof h);
    return ring.Write(0, 0, bytes, sizeof bytes);
  }
  uint8_t bytes[mediabus::kRemapSize] = {};
  uint32_t const length = h.length <= sizeof bytes ? h.length : static_cast<uint32_t>(sizeof bytes);
  std::memcpy(bytes, header, length);
  std::memcpy(bytes, &h, sizeof h);
  return ring.Write(0, 0, bytes, length);
}

bool ProgramPeer::Poll(uint64_t nowUs) {
  bool wrote = false;
  host::yomble::HostRing in(from_, fromSize_);
  host::yomble::RingMessage m;
  while (in.Read(&m)) {
    size_t const before = order_;
    Serve(m.payload.data(), static_cast<uint32_t>(m.payload.size()), nowUs);
    wrote = true;  // every request is answered on the transport
    (void)before;
  }
  if (!in.Error().empty()) Error("ring: " + in.Error());
  // Replies due now, in the order they were made.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](Reply const& a, Reply const& b) { return a.dueUs != b.dueUs ? a.dueUs < b.dueUs : a.order < b.order; });
  host::yomble::HostRing out(to_, toSize_);
  while (!pending_.empty() && pending_.front().dueUs <= nowUs) {
    if (!out.Write(0, 0, pending_.front().message.data(), static_cast<uint32_t>(pending_.front().message.size()))) {
      Error("camera ring full");
      break;
    }
    pending_.erase(pending_.begin());
    wrote = true;
  }
  return wrote;
}

void ProgramPeer::Serve(uint8_t const* bytes, uint32_t length, uint64_t nowUs) {
  mediabus::Message m;
  mediabus::Decoded const d = mediabus::DecodeMessage(bytes, length, &m);
  if (d != mediabus::Decoded::kOk) {
    Error(std::string("undecodable message: ") + mediabus::DecodedName(d));
    return;
  }
  if (m.header.answer != 0) return;  // the camera's answer to a reply
  switch (m.header.command) {
    case mediabus::kRemap:
      remaps_[m.remap.handle] = m.remap.size;
      Answer(bytes, mediabus::kDone);
      return;
    case mediabus::kUnmap:
      Answer(bytes, remaps_.erase(m.remap.handle) ? mediabus::kDone : mediabus::kNotFound);
      return;
    case mediabus::kPing:
      Answer(bytes, mediabus::kDone);
      return;
    case mediabus::kBufMsg:
      Answer(bytes, mediabus::kDone);
      ServeBufMsg(bytes, length, nowUs);
      return;
    default:
      return;
  }
}

void ProgramPeer::ServeBufMsg(uint8_t const* bytes, uint32_t length, uint64_t nowUs) {
  sCDMediaBusManagerEndPointSendBufMsgCmd msg;
  std::memcpy(&msg, bytes, sizeof msg);
  uint32_t const payload = length - mediabus::kBufMsgHeaderSize;
  if (payload < kHeaderSize || payload > kCallHeaderSize) {
    Error("sub-packet of " + std::to_string(payload) + " bytes");
    return;
  }
  sNuvoIpcHeader h{};
  std::memcpy(&h, bytes + mediabus::kBufMsgHeaderSize, payload);
  requests_.push_back({h.cmd, h.tag, h.builtinProgramId, h.frameContext, msg.count, nowUs, {}, h.procedureId});
  if (h.cmd > kCall || h.builtinProgramId >= kPrograms || msg.count < 1 || msg.count > kMaxBuffers ||
      (h.cmd == kCall) != (payload == kCallHeaderSize)) {
    Error("request refused: cmd " + std::to_string(h.cmd) + " program " + std::to_string(h.builtinProgramId) +
          " buffers " + std::to_string(msg.count));
    return;
  }
  // Every buffer resolved and bounded against its remapped block.
  uint8_t* buffer[kMaxBuffers] = {};
  for (uint32_t k = 0; k < msg.count; ++k) {
    uint64_t size = 0;
    uint32_t const handle = msg.handle[k] & mediabus::kIndexMask;
    uint8_t* base = remaps_.count(handle) ? resolve_(handle, &size) : nullptr;
    if (base) size = std::min(size, remaps_[handle]);
    if (!base || msg.offset[k] > size || msg.size[k] > size - msg.offset[k]) {
      Error("buffer " + std::to_string(k) + " of handle " + std::to_string(handle) + " not in a remapped block");
      return;
    }
    buffer[k] = base + msg.offset[k];
  }
  if (h.cmd == kCall && msg.count > 1)
    requests_.back().input.assign(buffer[1], buffer[1] + std::min<uint64_t>(16, uint64_t{msg.size[1]}));
  if (msg.size[0] < kBlockSize) {
    Error("program block of " + std::to_string(msg.size[0]) + " bytes");
    return;
  }
  auto* block = reinterpret_cast<sNuvoProgramBlock*>(buffer[0]);
  auto const it = programs_.find(h.builtinProgramId);
  Program const* p = it == programs_.end() ? nullptr : &it->second;
  switch (h.cmd) {
    case kDescribe: {
      sNuvoProgramDescription d{};
      if (p) {
        d.numIoBuffers = static_cast<uint32_t>(std::min<size_t>(p->io.size(), kIoRecords));
        for (uint32_t i = 0; i < d.numIoBuffers; ++i) {
          d.io[i].kind = p->io[i].kind;
          d.io[i].size = p->io[i].size;
        }
        d.contractVersion = p->version;
      }
      std::memcpy(&block->description, &d, sizeof d);
      break;
    }
    case kLoad:
      block->context.programId = p ? p->programId : -1;
      block->context.processId = p ? p->processId : -1;
      break;
    case kUnload:
      block->context.programId = -1;
      block->context.processId = -1;
      break;
    case kCall:
      if (p) {
        for (uint32_t i = 0; i < p->io.size() && i + 1 < msg.count; ++i) {
          if (p->io[i].kind != kIoOutput) continue;
          size_t const n = std::min<size_t>(p->output.size(), static_cast<size_t>(uint64_t{msg.size[i + 1]}));
          if (n) std::memcpy(buffer[i + 1], p->output.data(), n);
          break;
        }
      }
      break;
  }
  // The reply: the same buffers back to SAP 0, the header with the answer's
  // command, no answer wanted.
  h.cmd = static_cast<uint16_t>(h.cmd + 4);
  uint64_t due = nowUs + delayUs;
  uint32_t subPacket = payload;
  if (!faults_.empty()) {
    Injected const f = faults_.front();
    faults_.erase(faults_.begin());
    switch (f.fault) {
      case Fault::kNone: break;
      case Fault::kDrop: return;
      case Fault::kDelay: due += f.value; break;
      case Fault::kWrongTag: h.tag = f.value; break;
      case Fault::kWrongProgram: h.builtinProgramId = f.value; break;
      case Fault::kWrongContext: h.frameContext = f.value; break;
      case Fault::kWrongCommand: h.cmd = static_cast<uint16_t>(f.value); break;
      case Fault::kOversized: subPacket = std::min<uint32_t>(f.value, mediabus::kMaxPayload); break;
    }
  }
  sCDMediaBusManagerEndPointSendBufMsgCmd reply{};
  reply.header = mediabus::MakeHeader(mediabus::kBufMsg, mediabus::kBufMsgHeaderSize + subPacket, ++sequence_,
                                      mediabus::kNoAnswer);
  reply.sapId = 0;
  reply.count = msg.count;
  for (uint32_t k = 0; k < msg.count; ++k) {
    reply.handle[k] = (msg.handle[k] & mediabus::kIndexMask) | mediabus::kPeerOwned;
    reply.offset[k] = msg.offset[k];
    reply.size[k] = msg.size[k];
  }
  std::vector<uint8_t> out(mediabus::kBufMsgHeaderSize + subPacket, 0);
  std::memcpy(out.data(), &reply, sizeof reply);
  std::memcpy(out.data() + mediabus::kBufMsgHeaderSize, &h, std::min<uint32_t>(subPacket, sizeof h));
  pending_.push_back({due, order_++, std::move(out)});
}

}  // namespace host::neural
