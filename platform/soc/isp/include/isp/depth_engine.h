// The depth engine's block: a 32-bit register file over its window (every
// write in the ISP's write log), power domain 6 (while it is off the
// registers read 0 and writes are lost), and the job a start register
// begins. After a delay on the virtual clock the job writes the test's
// fixture into every enabled write channel, each write bounded by the
// channel's programmed address, line length and lines and made only into
// memory the model was given (anything else is a recorded violation and
// writes nothing), records what its read channels would read, sets the data
// counters, the depth histogram's bin 0 and the done statuses, and raises
// line 14 while the DMA status (0x1A0A8, write ones to clear) is not 0.
//
// A scene (SetScene) is what the projector's dots fall on: an object at
// `distanceMm` covering `coverage` percent of the dot field, as a band of
// rows across the middle of the frame. The engine finds depth where a dot
// comes back from a distance it resolves (kNearestMm to kFarthestMm): bin 0
// of its depth histogram counts the samples of its depth output (the
// output size at 0x90B8, width and height each one more than its field)
// that hold depth, round(height * coverage / 100) rows of the width when
// the object is in range and none when it is nearer (too close: the dots
// fall outside the disparity the engine searches) or farther, or covers
// nothing (no depth). The depth filter reads a dot frame as having depth
// when that count is above 10,000 and tells the capture "no depth"
// otherwise. A job with a scene writes, into each enabled channel's rows of
// 16-bit samples, the depth output (channel 1) the distance in millimetres
// and the horizontal disparity (channel 8) 16 * kFocalBaselinePxMm /
// distance (sixteenths of a pixel) on the object's band of that channel's
// lines, 0 (no depth) elsewhere; the vertical disparity (channel 9) 0; the
// other channels are left as they are. A test's fixture, when set, writes
// in place of the scene; without a scene bin 0 is SetBin0's (0).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isp/register_block.h"

namespace simcore {
class Core;
}

namespace isp {

class DepthEngine : public RegisterBlock {
 public:
  static constexpr uint64_t kSize = 0x20000;
  static constexpr unsigned kLine = 14, kDomain = 6;
  static constexpr uint32_t kReadDone = 0x2C, kBin0 = 0x8050, kWriteEnable = 0x1A000, kDmaStatus = 0x1A0A8,
                            kCounters = 0x1A0D0;
  static constexpr unsigned kChannels = 15;
  using Line = std::function<void(unsigned line, bool asserted)>;
  // Host memory for [address, address + length), or null.
  using Memory = std::function<uint8_t*(uint64_t address, uint64_t length)>;
  // Fills one write channel's output: `lines` rows of `line` bytes at
  // `out`, of which the first `width` samples are the row's.
  using Fixture = std::function<void(unsigned channel, uint8_t* out, uint32_t line, uint32_t width, uint32_t lines)>;

  // The block of a driver's write channel (0 for a channel without one).
  static uint32_t WriteBlock(unsigned channel);
  static uint32_t ReadAddressRegister(unsigned channel);

  DepthEngine(uint64_t base, Line line);
  ~DepthEngine() override;

  // Without a core a job completes only through Finish().
  void Connect(simcore::Core* core);
  void SetMemory(Memory memory);
  // Domain 6: switched off, the block loses its registers and any job.
  void SetPowered(bool on);
  bool Powered() const;

  // Test side.
  void SetDelay(uint64_t ticks);
  void SetNeverDone(bool never);  // no completion, no interrupt
  void Finish();                  // completes the job in flight now (a late interrupt)
  void SetFixture(Fixture fixture);
  void SetCounter(unsigned channel, uint32_t value);  // the data counter a job leaves
  void SetBin0(uint32_t value);

  // What the dots fall on (see above); `placed` false: no scene.
  struct Scene {
    bool placed = false;
    uint32_t distanceMm = 0;
    uint32_t coverage = 0;  // percent, 0 to 100
  };
  static constexpr uint32_t kNearestMm = 200, kFarthestMm = 5000, kFocalBaselinePxMm = 20000;
  static constexpr uint32_t kDepthChannel = 1, kDxChannel = 8, kDyChannel = 9;
  static constexpr uint32_t kOutputSize = 0x90B8;
  // A coverage past 100 is taken as 100.
  void SetScene(Scene scene);
  Scene GetScene() const;
  // The bin-0 count of a job with `scene` on an output of width x height.
  static uint32_t SceneBin0(Scene const& scene, uint32_t width, uint32_t height);
  // The rows [first, first + count) of `lines` the scene's object covers.
  static void SceneRows(Scene const& scene, uint32_t lines, uint32_t* first, uint32_t* count);
  // Jobs completed with a scene, and the last one's bin 0.
  uint32_t SceneJobs() const;
  uint32_t LastBin0() const;

  struct ChannelWrite {
    unsigned channel;
    uint64_t address;
    uint32_t line, width, lines;
  };
  struct ChannelRead {
    unsigned channel;
    uint64_t address;
    uint32_t bytes;
  };
  struct Job {
    uint32_t starts = 0;  // bit per start register: 0x3C, 0x40, 0x48, 0x4C, 0x50
    std::vector<ChannelWrite> writes;
    std::vector<ChannelRead> reads;
  };
  std::vector<Job> Jobs() const;      // completed jobs
  unsigned Started() const;           // jobs begun
  std::vector<std::string> Violations() const;

 private:
  void Start(unsigned bit);
  void Complete(unsigned generation);
  void UpdateLine();
  void SceneFill(unsigned channel, uint8_t* out, uint32_t line, uint32_t width, uint32_t lines) const;
  Line line_;
  Memory memory_;
  Fixture fixture_;
  simcore::Core* core_ = nullptr;
  bool powered_ = true, never_ = false, pending_ = false, level_ = false;
  uint64_t delay_ = 0;
  unsigned generation_ = 0, started_ = 0;
  uint32_t counters_[kChannels] = {}, bin0_ = 0, sceneJobs_ = 0, lastBin0_ = 0;
  Scene scene_;
  bool counterSet_[kChannels] = {};
  Job current_;
  std::vector<Job> jobs_;
  std::vector<std::string> violations_;
};

}  // namespace isp
