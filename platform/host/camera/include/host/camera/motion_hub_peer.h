// The sensor hub's end of the motion capture's three endpoints (0 motion
// data, 1 control, 2 depth projector), as a device model driven on a core's
// virtual clock by whoever runs it (`Run` with the time at each step): it
// lays out the rings it writes, sends a motion sample (type 200, 94 bytes,
// sequence +1) every period on the motion ring and
// raises the hub's interrupt line (103) after every message it writes; it
// reads what the camera wrote and answers the rate (0x04, 0x0A), I2C (0x20,
// 0x21) and projector (0x20-0x23) requests with the request's sequence and
// its type | 0x80. A test scripts the next replies: lost, late (first a
// reply carrying the previous sequence), or with a status.
//
// The packets are the hub's own: built and read here from the field
// offsets of the exchange, little-endian, version 7 framing.
//
// Inside the camera image the peer is driven by its own events instead
// (SampleAt, ServeAt) and raises the line through the image's interrupt
// controller; `MotionHubBlock` is the register block over which the host
// tells it where its rings are and what to send.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "host/camera/motion_hub_block.h"
#include "host/yomble/ring_host.h"
#include "isp/i2c.h"
#include "simcore/core.h"

namespace host::camera {

class MotionHubPeer {
 public:
  static constexpr unsigned kLine = 103;
  static constexpr uint16_t kSample = 200;
  enum class Reply { kAnswer, kLost, kLate };

  explicit MotionHubPeer(simcore::Core& core, unsigned line = kLine)
      : raise_([&core, line] { core.RaiseLine(line); }) {}
  // The line raised by `raise` (after every message written).
  explicit MotionHubPeer(std::function<void()> raise) : raise_(std::move(raise)) {}

  // Endpoint `e`: `toCamera` (laid out here) and `fromCamera` (the ring the
  // camera writes; laid out here too when `layOutFromCamera`).
  // With `version` 6 the ring towards the camera is an older hub's: ring
  // format 6, packets of an 8-byte header (type at 3, sequence at 7) and a
  // CRC-16/MODBUS after the payload.
  bool Endpoint(uint32_t e, uint8_t* toCamera, size_t toLength, uint8_t* fromCamera, size_t fromLength,
                bool layOutFromCamera = true, uint32_t version = 7);
  // The next `count` version-6 packets go with a wrong checksum.
  void BadChecksums(uint32_t count) { badChecksums_ = count; }
  // A sample every `periodUs` (0 stops them), the first one period after
  // the next Run.
  void Samples(uint64_t periodUs);
  // At `nowUs`: the samples due sent, then the camera's requests read and
  // answered.
  void Run(uint64_t nowUs);
  void Serve();
  // One sample at `nowUs` / the camera's requests read and answered at
  // `nowUs`, for a driver that keeps its own times.
  void SampleAt(uint64_t nowUs) {
    nowUs_ = nowUs;
    Sample();
  }
  void ServeAt(uint64_t nowUs) {
    nowUs_ = nowUs;
    Serve();
  }
  // Every ring forgotten (the camera's reset of its rings).
  void Forget();
  // The next sample's sequence number; the next `count` samples lost (their
  // sequence numbers pass, nothing is sent).
  void NextSequence(uint16_t sequence) { sequence_ = sequence; }
  uint16_t NextSequence() const { return sequence_; }
  void Lose(uint32_t count) { lose_ = count; }
  // From the next sample on the hub turns about its X axis at
  // `microradiansPerSecond` (0 holds the attitude reached): each sample's
  // attitude and predicted attitude are the rotation by the angle turned
  // so far (microradians, `Angle`).
  void Rotate(int32_t microradiansPerSecond) { rotationRate_ = microradiansPerSecond; }
  int32_t Angle() const { return static_cast<int32_t>(angle_); }
  // True when the camera has read everything on endpoint `e`'s ring
  // towards it (false without one).
  bool Drained(uint32_t e) const;

  // The next replies, in order; once the script is empty every request is
  // answered with status 0.
  void Script(Reply reply, int32_t status = 0) { script_.push_back({reply, status}); }
  // The data an I2C read answers with, the rate a get answers with.
  void ReadData(std::vector<uint8_t> data) { readData_ = std::move(data); }
  // A chip on the hub's own I2C bus at `address`: the camera's reads and
  // writes to that address are carried out on it (its 8-bit register the
  // request's register's low byte), not answered with the read data. Null
  // takes it away.
  void I2cChip(uint8_t address, isp::I2cSlave* chip);
  uint32_t rate = 200;
  uint32_t samplesSent = 0, requestsSeen = 0, repliesSent = 0;
  uint32_t lastRateSet = 0;
  std::vector<uint8_t> lastWrite;  // the data of the last I2C write

 private:
  struct Step {
    Reply reply;
    int32_t status;
  };
  struct Rings {
    std::unique_ptr<host::yomble::HostRing> to, from;
    uint32_t version = 7;
  };
  bool Send(uint32_t e, uint16_t type, uint16_t sequence, std::vector<uint8_t> const& payload);
  void Answer(uint32_t e, uint16_t type, uint16_t sequence, std::vector<uint8_t> payload);

  std::function<void()> raise_;
  Rings rings_[3];
  std::deque<Step> script_;
  std::vector<uint8_t> readData_;
  std::map<uint8_t, isp::I2cSlave*> chips_;
  // A read (false: a NACK) or a write of `bytes` at `reg` on a chip.
  bool ChipTransfer(isp::I2cSlave& chip, bool write, uint8_t reg, uint8_t* bytes, size_t n);
  uint64_t periodUs_ = 0, next_ = 0, nowUs_ = 0;
  bool restart_ = false;
  uint16_t sequence_ = 0;
  uint32_t lose_ = 0, badChecksums_ = 0;
  int32_t rotationRate_ = 0;
  double angle_ = 0;       // microradians
  uint64_t lastSampleUs_ = 0;
  bool sampled_ = false;
  void Sample();
};

}  // namespace host::camera
