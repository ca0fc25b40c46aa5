// The baseband's serial port and its peer.
#include "sensorhub/baseband_uart.h"

#include <mutex>

namespace sensorhub {
namespace {

// Models a serial port together with the peer at its far end. Bytes from the hub gather in
// from_hub_ until Received finds a whole frame with a good check, logs it and lets Answer queue a
// reply in to_hub_. The hub drains that queue through the receive register or, when control
// selects it, through the DMA shim. The lock order is shim before port, so code holding the port's
// lock may only try the shim's.
constexpr uint32_t kHeader = 8, kOverhead = 10;
constexpr uint8_t kCommand = 227, kPing = 0, kPingReply = 128;

uint16_t Crc(const uint8_t* data, size_t length) {
  // Frame and Received both use this sum, which starts at all ones and shifts out the low bit
  // first.
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

}  // namespace

BasebandUart::BasebandUart() : soc::Device("baseband-uart", kSize) {
  OnWrite(kTransmit, [this](soc::Access& a) { Received(uint8_t(a.Value())); });
  OnRead(kReceive, [this](soc::Access& a) {
    uint32_t v = 0;
    if (!to_hub_.empty()) {
      // Bit 8 tells a zero byte, read as 0x100, from an empty queue, read as 0.
      v = 0x100u | to_hub_.front();
      to_hub_.pop_front();
    }
    a.SetValue(v);
    Evaluate();
  });
  OnRead(kWaiting, [this](soc::Access& a) { a.SetValue(to_hub_.size()); });
  OnRead(kStatus, [this](soc::Access& a) { a.SetValue((to_hub_.empty() ? 0u : 1u) | 2u); });
  OnWrite(kControl, [this](soc::Access& a) {
    // The value is stored first because Release and Evaluate decide from the register; Evaluate
    // comes last to see the released bytes.
    Store(a);
    Release();
    Evaluate();
  });
}

std::vector<uint8_t> BasebandUart::Frame(uint8_t type, uint8_t sequence, const std::vector<uint8_t>& payload,
                                         uint8_t flags) {
  // The length field counts header and check too: a 4-byte payload gives 14, sent as 0x0E, 0x00. A
  // payload has to stay within 65525 bytes to fit the 16 bits.
  const size_t total = payload.size() + kOverhead;
  std::vector<uint8_t> f = {'O', 'C', 'P', type, uint8_t(total), uint8_t(total >> 8), flags, sequence};
  f.reserve(total);
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = Crc(f.data(), f.size());
  f.push_back(uint8_t(crc));
  f.push_back(uint8_t(crc >> 8));
  return f;
}

void BasebandUart::Send(uint8_t type, const std::vector<uint8_t>& payload) { Send(type, payload, 0); }

void BasebandUart::Send(uint8_t type, const std::vector<uint8_t>& payload, uint8_t flags) {
  DmaShimBlock* shim = nullptr;
  {
    std::lock_guard lock(mutex());
    const std::vector<uint8_t> frame = Frame(type, ++sequence_, payload, flags);
    // While older frames are held, new ones join them even if the hub listens by now, which keeps
    // the frames in order.
    if (wake_line_ && (!held_.empty() || !Listening())) {
      // The hub does not listen: a pulse on the wake line asks it to,
      // and the frame waits.
      held_.insert(held_.end(), frame.begin(), frame.end());
      ++wake_requests_;
      wake_line_(true);
      wake_line_(false);
      return;
    }
    to_hub_.insert(to_hub_.end(), frame.begin(), frame.end());
    irq_.Set(Interrupt());
    shim = shim_;
  }
  // Outside the port's lock: the shim takes its own lock first.
  if (shim != nullptr) shim->Refresh();
}

bool BasebandUart::Listening() const {
  const uint32_t control = Reg<uint32_t>(kControl);
  // The hub listens when the shim takes the received bytes (bit 3) or when bits 0 and 1 are both
  // set.
  return (control & 0x08u) != 0 || (control & 3u) == 3u;
}

// The hub listens again: the kept frames go.
void BasebandUart::Release() {
  if (held_.empty() || !Listening()) return;
  to_hub_.insert(to_hub_.end(), held_.begin(), held_.end());
  held_.clear();
}

void BasebandUart::UseWakeLine(std::function<void(bool)> line) {
  std::lock_guard lock(mutex());
  wake_line_ = std::move(line);
}

uint32_t BasebandUart::wakeRequests() const {
  std::lock_guard lock(mutex());
  return wake_requests_;
}

void BasebandUart::ConnectShim(DmaShimBlock* shim, uint32_t bank) {
  {
    std::lock_guard lock(mutex());
    shim_ = shim;
  }
  // Connecting moves bytes at once, and the shim then calls back into FromShim and ToShim, so the
  // port's lock is released before this.
  shim->Connect(bank, this);
}

bool BasebandUart::FromShim(uint8_t byte) {
  std::lock_guard lock(mutex());
  // False leaves the byte in the shim's FIFO, to be offered again at the next refresh.
  if ((Reg<uint32_t>(kControl) & 0x10u) == 0) return false;
  Received(byte);
  return true;
}

size_t BasebandUart::ToShim(uint8_t* out, size_t room) {
  std::lock_guard lock(mutex());
  if ((Reg<uint32_t>(kControl) & 0x08u) == 0) return 0;
  size_t n = 0;
  for (; n < room && !to_hub_.empty(); ++n) {
    out[n] = to_hub_.front();
    to_hub_.pop_front();
  }
  // The line is set directly because Evaluate would call the shim, which is in the middle of this
  // move.
  irq_.Set(Interrupt());
  return n;
}

std::vector<BasebandUart::Seen> BasebandUart::frames() const {
  std::lock_guard lock(mutex());
  return frames_;
}

void BasebandUart::Answer(uint8_t type, const uint8_t* payload, uint32_t length) {
  // A ping reply is kept even when the peer is mute; muting stops only its counting and answers.
  if (type == kPingReply) reply_.assign(payload, payload + length);
  if (mute_) return;
  if (type == kCommand && length >= 4) {
    const uint8_t code = payload[0];
    if (code == 0) ++wakes_;
    if (code == 1) ++sleeps_;
    // Codes 0 and 1 are echoed with three zero bytes; other codes get no answer.
    if (code <= 1) {
      for (uint8_t b : Frame(kCommand, ++sequence_, {code, 0, 0, 0})) to_hub_.push_back(b);
    }
  } else if (type == kPing) {
    ++pings_;
    std::vector<uint8_t> reply(4, 0);
    // After four zero bytes comes the payload inverted: a ping of {0x01} is answered with {0, 0,
    // 0, 0, 0xFE}.
    for (uint32_t i = 0; i < length; ++i) reply.push_back(uint8_t(~payload[i]));
    // A reply too long for the 16-bit length is not sent, though the ping has been counted.
    if (reply.size() + kOverhead <= 0xFFFF) {
      for (uint8_t b : Frame(kPingReply, ++sequence_, reply)) to_hub_.push_back(b);
    }
  }
}

void BasebandUart::Received(uint8_t byte) {
  from_hub_.push_back(byte);
  for (;;) {
    // Hunt for the sync, then wait for the header and the whole frame.
    size_t at = 0;
    // The search stops with two bytes left, as they may begin a sync: from "xOC" the "OC" is kept.
    while (at + 3 <= from_hub_.size() &&
           !(from_hub_[at] == 'O' && from_hub_[at + 1] == 'C' && from_hub_[at + 2] == 'P'))
      ++at;
    if (at != 0) from_hub_.erase(from_hub_.begin(), from_hub_.begin() + long(std::min(at, from_hub_.size())));
    if (from_hub_.size() < kHeader) break;
    const uint32_t total = uint32_t(from_hub_[4] | (from_hub_[5] << 8));
    if (total < kOverhead) {
      ++bad_;
      // Only the sync is dropped, not the claimed length, so a true frame starting inside the bad
      // one is still found.
      from_hub_.erase(from_hub_.begin(), from_hub_.begin() + 3);
      continue;
    }
    // The partial frame stays queued, and a later byte resumes here.
    if (from_hub_.size() < total) break;
    const uint16_t crc = uint16_t(from_hub_[total - 2] | (from_hub_[total - 1] << 8));
    if (Crc(from_hub_.data(), total - 2) != crc) {
      ++bad_;
      from_hub_.erase(from_hub_.begin(), from_hub_.begin() + 3);
      continue;
    }
    frames_.push_back({from_hub_[3], from_hub_[6],
                       std::vector<uint8_t>(from_hub_.begin() + kHeader, from_hub_.begin() + (total - 2))});
    Answer(from_hub_[3], from_hub_.data() + kHeader, total - kOverhead);
    // The frame is erased after Answer, which reads the payload straight from this buffer.
    from_hub_.erase(from_hub_.begin(), from_hub_.begin() + total);
  }
  Evaluate();
}

bool BasebandUart::Interrupt() const {
  const uint32_t control = Reg<uint32_t>(kControl);
  // Bit 3 hands receiving to the shim and silences this interrupt: with a byte waiting, control
  // 0x03 raises it and 0x0B does not.
  const bool receive = (control & 3u) == 3u && (control & 0x08u) == 0 && !to_hub_.empty();
  // The transmitter is always empty, so this condition holds for as long as it is enabled.
  const bool transmit = (control & 0x04u) != 0 && (control & 0x10u) == 0;
  return receive || transmit;
}

void BasebandUart::Evaluate() {
  irq_.Set(Interrupt());
  // Bytes for the shim's receive FIFO: moved now unless another thread is
  // inside the shim (its access moves them when it ends).
  if (shim_ != nullptr && (Reg<uint32_t>(kControl) & 0x08u) != 0 && !to_hub_.empty()) shim_->TryRefresh();
}

std::vector<uint8_t> BasebandUart::lastReply() const {
  std::lock_guard lock(mutex());
  return reply_;
}

void BasebandUart::SetMute(bool mute) {
  std::lock_guard lock(mutex());
  mute_ = mute;
}

uint32_t BasebandUart::wakes() const {
  std::lock_guard lock(mutex());
  return wakes_;
}
uint32_t BasebandUart::sleeps() const {
  std::lock_guard lock(mutex());
  return sleeps_;
}
uint32_t BasebandUart::pings() const {
  std::lock_guard lock(mutex());
  return pings_;
}
uint32_t BasebandUart::badFrames() const {
  std::lock_guard lock(mutex());
  return bad_;
}

}  // namespace sensorhub
