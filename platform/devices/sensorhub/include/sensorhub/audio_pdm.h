// The always-on PDM microphones as the firmware sees them: the PDM
// controller (0x04 FIFO depth in bits 16-25; 0x18 bit 28 running while the
// decimators' run field at 0x10 holds 1; 0x24 bit 0 and 0x110 bit 1 clear
// themselves), four decimator blocks and the audio configuration block
// (plain registers; the test side raises a decimator's status bits), and
// the receive shim, whose FIFO fills on the virtual clock at the sample
// rate with interleaved 16-bit frames from a per-channel script.
//
// The shim's registers: 0x00 control (bit 0 run: the FIFO empties and
// frames of the channels the controller is set to start from that moment), 0x04 bytes waiting, 0x08 data (each read
// takes 4 bytes), 0x0C status (bit 0 overflow, write 1 to clear). A full
// FIFO drops the newest frames and sets the overflow bit.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sensorhub/audio_clock.h"
#include "sensorhub/motion_sensors.h"

namespace sensorhub {

class PdmController : public AudioRegisters {
 public:
  explicit PdmController(uint32_t depth = 256);
  ~PdmController() override;
  // The running bit stays clear (a controller that never starts).
  void StickStopped(bool stuck) { stuck_ = stuck; }

 private:
  bool stuck_ = false;
};

// Sample of channel c at frame n (frame 0 is the first after the start).
using PdmScript = std::function<int16_t(uint64_t frame, unsigned channel)>;

class PdmShim : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  PdmShim(ModelClock clock, uint32_t rate = 16000, unsigned channels = 4, uint32_t capacity_frames = 4096);
  ~PdmShim() override;

  PdmScript script;  // null: silence
  // The channels a frame holds from each start on (null: the constructor's).
  std::function<unsigned()> channels_source;
  uint64_t frames_made() const;
  uint64_t frames_dropped() const;
  uint64_t frames_read() const;
  bool running() const;

 private:
  void Catch();  // frames up to now
  ModelClock clock_;
  uint32_t rate_;
  unsigned channels_;
  uint32_t capacity_;
  bool running_ = false;
  uint64_t start_ = 0, made_ = 0, dropped_ = 0, read_bytes_ = 0;
  std::deque<uint8_t> fifo_;
};

}  // namespace sensorhub
