// The wireless-charging controller as a slave on the hub's I2C bus (8-bit
// address 0x48), speaking its HID-style protocol: 0xFA and 0xFB read the
// product and vendor ids (2 bytes each), 0xFC the report descriptor's
// length (2 bytes) and 0xFD the descriptor. Commands go to 0xF1: a get
// report {0x1F + 0x10 x type, 0x02, id} is answered by a read of {status,
// u16 length} and then a read of the report's bytes (without its id); a
// set report {0x1F + 0x10 x type, 0x03, id, u16 length - 1, bytes} by a read
// of one status byte. A read without a register gives the oldest pending
// input report as {length, bytes} ({0} when none); the interrupt line is
// asserted while one is pending.
//
// Test side: the feature reports, the set reports received, the input
// reports to send and the line.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "sensorhub/i2c.h"

namespace sensorhub {

class WirelessChargerModel : public I2cSlave {
 public:
  static constexpr uint8_t kAddress7 = 0x24;

  WirelessChargerModel();

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override;

  // Queues an input report (its id first) and asserts the line.
  void SendInput(std::vector<uint8_t> report);

  uint16_t vendor = 0x05AC, product = 0x0A51;
  std::vector<uint8_t> descriptor;
  std::map<uint8_t, std::vector<uint8_t>> features;  // by report id, without the id
  struct SetReport {
    uint8_t type, id;
    std::vector<uint8_t> data;  // without the id
  };
  std::vector<SetReport> set_reports;
  uint8_t status = 0;  // the answer to commands
  std::function<void(bool)> line;  // the interrupt line's level

 private:
  void Prepare();  // what a read gives now

  std::vector<uint8_t> written_;  // since the transaction's first START
  std::vector<uint8_t> out_;
  size_t out_at_ = 0;
  bool reading_ = false;
  std::vector<uint8_t> pending_data_;  // a get report's bytes after its header
  bool data_next_ = false;
  std::deque<std::vector<uint8_t>> inputs_;
};

}  // namespace sensorhub
