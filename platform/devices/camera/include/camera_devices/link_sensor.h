// A serial-link image sensor of the Sony family as its drivers see it on
// I2C (16-bit registers): the identity at 0x0000-0x0001, the revision
// bytes at 0x0002 and 0x0008, the calibration memory's page window (page
// at 0x3202, a read started by 0x3200 = 1, the ready bit at 0x3201, 64
// bytes from 0x3204) served from a fixture image, and the link's
// auxiliary channel at a chip's window (address +0..+2, command +3,
// status +4..+6, ready +8, data +0x10) answering from a small link
// register file. One model for the chips that differ only in tables.
//
// Test side: the image, the ready bit, how many lane-status reads the
// lanes take to train (or never), a channel that never becomes ready, the
// transfers of one link register that fail, and a count of page reads.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class LinkSensor : public isp::I2cRegisterSlave {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr uint32_t kLaneStatus = 0x00202;
  LinkSensor(uint16_t model, uint8_t revision, uint16_t auxWindow = 0x05E0);
  ~LinkSensor() override;

  void Image(std::vector<uint8_t> image) { image_ = std::move(image); }
  void PageReady(bool ready) { Set(0x3201, ready ? 1 : 0); }
  // Pages from `page` on are never ready (the ready bit reads 0 once such
  // a page is started); 0xFFFFFFFF: every page is.
  void PagesReadyBelow(uint32_t page) { readyBelow_ = page; }
  // The lanes report 7 from the `reads`-th lane-status read on (0: never).
  void TrainAfter(uint32_t reads) { trainAfter_ = reads; }
  // The lane-status byte the trained lanes report (0x77: lanes 0 and 1).
  void TrainedStatus(uint8_t status) { trained_ = status; }
  // The channel's ready flag never rises.
  void AuxStuck(bool stuck) { auxStuck_ = stuck; }
  // The transfers of link register `address` with command bits `command`
  // (0x80 a read, 0xC0 a write) report status 2, a failed transfer
  // (0xFFFFFFFF: none does).
  void FailTransfers(uint32_t address, uint8_t command) {
    failAddress_ = address;
    failCommand_ = command;
  }
  uint32_t PageReads() const { return pageReads_; }
  uint32_t LaneStatusReads() const { return laneReads_; }
  // The link registers written through the channel, and those it reads.
  std::map<uint32_t, uint8_t>& Link() { return link_; }

 protected:
  // A register written by the chip's driver (a derived model adds its own
  // registers and passes the rest on).
  virtual void OnWrite(uint32_t reg, uint8_t value);
  uint8_t ImageByte(uint32_t at) const { return at < image_.size() ? image_[at] : 0; }

 private:

  uint16_t aux_;
  std::vector<uint8_t> image_;
  std::map<uint32_t, uint8_t> link_;
  uint32_t trainAfter_ = 1, laneReads_ = 0, pageReads_ = 0, readyBelow_ = 0xFFFFFFFF;
  uint32_t failAddress_ = 0xFFFFFFFF;
  uint8_t trained_ = 0x77, failCommand_ = 0;
  bool auxStuck_ = false;
};

}  // namespace camdev
