// The touch controller behind its serial port.
#include "sensorhub/touch_controller.h"

namespace sensorhub {

namespace {
// The returned byte makes the sum of the covered bytes plus itself zero modulo 256, so a receiver
// runs the same function over data and check byte and expects 0. For 0x0F, 0x01 the sum is 0x10
// and the result 0xF0.
uint8_t Check(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
  return uint8_t(-sum);
}
}  // namespace

TouchControllerModel::TouchControllerModel() : soc::Device("touch-uart", kSize) {
  for (int i = 0; i < 32; ++i) block[i] = uint8_t(0xA0 + i);
  OnWrite(kTransmit, [this](soc::Access& a) { Take(uint8_t(a.Value())); });
  OnRead(kReceive, [this](soc::Access& a) {
    uint32_t v = 0;
    if (!to_hub_.empty()) {
      // Bit 8 marks a real byte, so a queued 0x00 reads as 0x100 while an empty queue reads as 0.
      v = 0x100u | to_hub_.front();
      to_hub_.pop_front();
    }
    a.SetValue(v);
    // Taking the last byte must also drop the interrupt.
    Update();
  });
  OnRead(kWaiting, [this](soc::Access& a) { a.SetValue(to_hub_.size()); });
  OnRead(kStatus, [this](soc::Access& a) { a.SetValue((to_hub_.empty() ? 0u : 1u) | 2u); });
  OnWrite(kControl, [this](soc::Access& a) {
    SetReg<uint32_t>(kControl, uint32_t(a.Value()));
    Update();
  });
}

void TouchControllerModel::Update() {
  // Both low control bits must be set before queued bytes raise the interrupt.
  const bool enabled = (Reg<uint32_t>(kControl) & 3u) == 3u;
  irq_.Set(enabled && !to_hub_.empty());
}

void TouchControllerModel::Send(uint8_t command, uint8_t sequence_kind, const std::vector<uint8_t>& body) {
  // The length goes high byte first. Header and body each get their own check byte.
  std::vector<uint8_t> f = {0x0F, command, sequence_kind, uint8_t(body.size() >> 8), uint8_t(body.size())};
  f.push_back(Check(f.data(), f.size()));
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(Check(body.data(), body.size()));
  to_hub_.insert(to_hub_.end(), f.begin(), f.end());
  Update();
}

void TouchControllerModel::Tap(uint16_t x, uint16_t y) {
  Send(1, 0, {0, 0, 1, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
}

void TouchControllerModel::Take(uint8_t byte) {
  // Between frames, bytes are dropped until a 0x0F start byte.
  if (from_hub_.empty() && byte != 0x0F) return;
  from_hub_.push_back(byte);
  if (from_hub_.size() < 6) return;
  const size_t length = (size_t(from_hub_[3]) << 8) | from_hub_[4];
  if (Check(from_hub_.data(), 6) != 0) {
    ++bad_frames_;
    from_hub_.clear();
    return;
  }
  // A whole frame is 6 header bytes, the body and its check byte: 15 bytes for a length of 8.
  if (from_hub_.size() < 7 + length) return;
  const uint8_t* body = from_hub_.data() + 6;
  if (Check(body, length + 1) != 0 || length < 2 || (from_hub_[2] & 0xC0) != 0x80) {
    ++bad_frames_;
    from_hub_.clear();
    return;
  }
  ++requests_;
  const uint8_t command = from_hub_[1], sequence_kind = from_hub_[2], operation = body[0];
  // body points into this buffer, so the fields needed for the answer are copied out before the
  // clear.
  from_hub_.clear();
  if (operation == 2) {
    std::vector<uint8_t> answer = {2, 0};
    answer.reserve(answer.size() + sizeof block);
    answer.insert(answer.end(), block, block + sizeof block);
    Send(command, sequence_kind, answer);
  } else {
    Send(command, sequence_kind, {operation, 0});
  }
}

}  // namespace sensorhub
