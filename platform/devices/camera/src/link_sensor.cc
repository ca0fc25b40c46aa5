/*
 * Serves paged memory and an indirect window onto link registers, both driven from OnWrite. A page
 * start or page change refills 64 data registers; a command byte moves up to 16 bytes between the
 * window and the link map.
 */
#include "camera_devices/link_sensor.h"

namespace camdev {

LinkSensor::LinkSensor(uint16_t model, uint8_t revision, uint16_t auxWindow) : isp::I2cRegisterSlave(2), aux_(auxWindow) {
  Set(0x0000, static_cast<uint8_t>(model >> 8));
  Set(0x0001, static_cast<uint8_t>(model));
  Set(0x0002, revision);
  Set(0x0008, revision);
  Set(0x3201, 1);
  Set(aux_ + 8, 1);
  OnRegisterWrite([this](uint32_t reg, uint8_t value) { OnWrite(reg, value); });
}

LinkSensor::~LinkSensor() = default;

void LinkSensor::OnWrite(uint32_t reg, uint8_t value) {
  // A page is served on a read start, and again when the page changes
  // (chips that start the window once and then only select pages).
  if ((reg == 0x3200 && value == 1) || reg == 0x3202) {
    uint32_t const page = Get(0x3202);
    if (reg == 0x3200) ++pageReads_;
    // Readiness is judged on a start, not on a page change; 0xFFFFFFFF leaves the flag as it
    // stands.
    if (reg == 0x3200 && readyBelow_ != 0xFFFFFFFF) Set(0x3201, page < readyBelow_ ? 1 : 0);
    for (uint32_t k = 0; k < 64; ++k) {
      uint32_t const at = page * 64 + k;
      Set(0x3204 + k, at < image_.size() ? image_[at] : 0);
    }
    return;
  }
  // The command byte triggers the transfer, so address and write data must already be in place.
  if (reg != aux_ + 3u) return;
  if (auxStuck_) {
    Set(aux_ + 8, 0);
    return;
  }
  uint32_t const address = uint32_t{Get(aux_) & 0x0Fu} << 16 | uint32_t{Get(aux_ + 1)} << 8 | Get(aux_ + 2);
  // Command 0x83 reads four bytes.
  uint32_t const length = (value & 0x0F) + 1u;
  if ((value & 0xC0) == 0x80) {  // read
    if (address == kLaneStatus) {
      ++laneReads_;
      link_[kLaneStatus] = trainAfter_ && laneReads_ >= trainAfter_ ? trained_ : 0x11;
    }
    for (uint32_t k = 0; k < length; ++k) {
      auto const it = link_.find(address + k);
      Set(aux_ + 0x10 + k, it == link_.end() ? 0 : it->second);
    }
  } else if ((value & 0xC0) == 0xC0) {  // write of the data at +0x10
    for (uint32_t k = 0; k < length; ++k) link_[address + k] = Get(aux_ + 0x10 + k);
  } else {
    return;
  }
  // The scripted failure changes the result code alone; the data has already moved.
  Set(aux_ + 4, address == failAddress_ && (value & 0xC0) == failCommand_ ? 2 : 1);
  Set(aux_ + 8, 1);
}

}  // namespace camdev
