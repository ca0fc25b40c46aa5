// The camera ISP's hardware model core: the register windows of the blocks
// the camera firmware programs, at their bus addresses, every write logged
// in one write log; the four ISP timers on lines 8-11; the 64-bit ISP time
// code (6 counts per microsecond on the virtual clock) at +0x0D0 (low
// word, which latches the high word) and +0x0D4 (high word) of pipe bank 0;
// the four I2C masters on their buses; three SPMI buses.
//
// Blocks that do more than keep their registers are devices of their own,
// plugged in (Plug) at their address by the models that need them; the
// core places them on the bus with the rest. Every window lies below
// 4 GiB + 0x40000000 of bus address as the firmware sees it, and DMA
// addresses are 32-bit, so the image's memory stays below 4 GiB.
//
// Interrupt lines go out through one function (the board's interrupt
// controller as external lines).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "isp/i2c.h"
#include "isp/isp_timers.h"
#include "isp/pio_dma.h"
#include "isp/raw_scaler_pdaf.h"
#include "isp/register_block.h"
#include "isp/spmi.h"
#include "soc/bus.h"

namespace simcore {
class Core;
}

namespace isp {

// Bus addresses of the ISP's blocks.
constexpr uint64_t kPipe0 = 0x22B800000ull, kPipe1 = 0x22B900000ull, kPipeSize = 0x80000;
constexpr uint64_t kDepth0 = 0x22BA00000ull, kDepth1 = 0x22BA10000ull, kDepthSize = 0x10000;
constexpr uint64_t kAxi = 0x22A000000ull, kAxiSize = 0x1000;
constexpr uint64_t kCore64 = 0x22B000000ull, kCore64Size = 0x10000;
constexpr uint64_t kPio0 = 0x22BA84000ull, kPio1 = 0x22BA86000ull, kPioSize = 0x2000;
constexpr uint64_t kMipi[3] = {0x22BAB8000ull, 0x22BABA000ull, 0x22BABC000ull};
constexpr uint64_t kMipiSize = 0x2000;
constexpr uint64_t kI2c0 = 0x22BAB0000ull, kI2cStride = 0x1000;
constexpr uint64_t kTimers = 0x22BAA4000ull;
// The face detector: its banked block and its core (results, banked words).
constexpr uint64_t kFaceDetector = 0x22BF80000ull, kFaceDetectorSize = 0x1000;
constexpr uint64_t kFaceDetectorCore = 0x22BF10000ull, kFaceDetectorCoreSize = 0x10000;
constexpr unsigned kPio0Line = 16, kPio1Line = 17;
constexpr unsigned kI2cBuses = 4, kSpmiBuses = 3;
constexpr unsigned kSpmiLine = 25;
// The time code's registers in pipe bank 0.
constexpr uint64_t kTimeCodeLow = 0x0D0, kTimeCodeHigh = 0x0D4;
constexpr uint64_t kTimeCodeHz = 6000000;

// A register bank of the pipe: registers, the ID register at +0 (major
// version in bits 16-31), the time code (bank 0), and the memory tables
// behind their ports. A table's access register takes the item index
// (bits 0-15), auto-increment (bit 16) and the component (bits 24-31: 0 and
// 1 select the first, k + 1 the k-th from 0); its data register, 4 bytes
// above, reads and writes the selected item and, with auto-increment,
// moves to the next one, wrapping after the last.
//
// A power domain's share of the bank (its registers and table ports) is
// declared once; while the domain is off its registers and tables are zero,
// an access to them (from the CPU or a PIO DMA engine) is recorded as a
// violation, a write does nothing and a read returns 0.
class PipeBank : public RegisterBlock {
 public:
  PipeBank(std::string name, uint64_t base, bool timeCode);
  void Connect(simcore::Core* core);
  // The time code now: the core's counter in counts of 6 per microsecond.
  uint64_t TimeCode() const;

  // A table behind the port at `port` (the access register's offset);
  // false when the port is taken by another shape, overlaps another or
  // lies outside (the same table again: true, the one there kept).
  bool AddTable(uint32_t port, uint32_t entries, uint32_t components);
  // Test side: an item of a table by its port (0 when there is none).
  uint32_t TableWord(uint32_t port, uint32_t component, uint32_t index) const;
  void SetTableWord(uint32_t port, uint32_t component, uint32_t index, uint32_t value);
  // A power domain lost: registers and a table back to zero.
  void ResetRange(uint32_t first, uint32_t size);
  void ResetTable(uint32_t port);
  void OnBankWrite(uint64_t offset, std::function<void(soc::Access&)> hook) { HookWrite(offset, std::move(hook)); }

  // The domain's registers [first, first + size) and a table's port (its
  // access and data registers).
  void AddDomainRange(uint32_t first, uint32_t size);
  void AddDomainTable(uint32_t port);
  // Off: the domain's registers and tables back to zero, and accesses to
  // them refused from now on; on: accesses served again.
  void SetDomainPowered(bool on);
  // Accesses made while the domain was off (bus address, 4, what).
  std::vector<PioViolation> DomainViolations() const;

 private:
  friend class IspSources;
  friend class IspHardware;
  struct Table {
    uint32_t entries = 0, components = 0;
    uint32_t index = 0, component = 0, select = 0;
    bool autoIncrement = false;
    std::vector<uint32_t> words;
  };
  Table* TableAt(uint32_t port);
  // Every hook of the bank goes through these: the domain's gate runs
  // first, then the hook (or the plain store).
  void HookWrite(uint64_t offset, std::function<void(soc::Access&)> hook);
  void HookRead(uint64_t offset, std::function<void(soc::Access&)> hook);
  void Gate(uint64_t offset);
  bool Refused(uint64_t offset, bool write);
  simcore::Core* core_ = nullptr;
  std::map<uint64_t, std::function<void(soc::Access&)>> writeHooks_, readHooks_;
  std::set<uint64_t> domain_;  // offsets of the domain's registers
  std::vector<std::pair<uint32_t, uint32_t>> domainRanges_;
  std::vector<uint32_t> domainTables_;
  bool domainOff_ = false;
  std::vector<PioViolation> domainViolations_;
  uint32_t latchedHigh_ = 0;
  std::map<uint32_t, Table> tables_;  // by port
};

// The engine's data sources 14-42 as bank 0 shows them: a go register per
// source at 0x16C + 4 (s - 14) reads bit 0 as 1 while the source is armed;
// a source from 18 on runs a job that, after the set delay on the virtual
// clock (at once without a clock), calls the job hook (the test's outputs
// and results), clears the go register and sets done bit s - 14 in 0x088
// (write ones to clear; 0x084 enables) that drives line 81. The sensor
// interfaces 14-17 stay armed until their frame is clocked in (the front
// end's model, isp/front_end.h). A source can be set never to finish.
// Before the hook, a job writes the colour block's HITH statistics of its
// bank (go bit 1: bank 1) into the DMA memory and its global histograms
// into that bank's table at 0x50430 (isp/colour_statistics.h; both banks
// have the table from the start),
// and a job of source 37 or 38 scaler 0's output picture (isp/bes.h).
class IspSources {
 public:
  static constexpr uint64_t kGo = 0x16C, kDoneEnable = 0x084, kDone = 0x088;
  static constexpr unsigned kFirst = 14, kLast = 42, kFirstJob = 18, kLine = 81;
  // (source, job number, go value)
  using JobHook = std::function<void(unsigned source, unsigned job, uint32_t go)>;

  void SetJobHook(JobHook hook);
  void SetDelay(uint64_t ticks);
  void SetNeverDone(unsigned source, bool never);
  // Finishes an armed job now (a late completion).
  void Finish(unsigned source);
  // A sensor interface's go (14-17, bit 0 set) with the whole word written,
  // and the end of its frame: go cleared, done raised.
  using SensorGoHook = std::function<void(unsigned source, uint32_t go)>;
  void SetSensorGoHook(SensorGoHook hook);
  void SensorDone(unsigned source);
  // Called with a job's go word when it ends, after its HITH statistics and
  // before the job hook and its done bit (the front end's statistics of
  // the job's raw frame). It runs under bank 0's lock (recursive: the
  // bank's accessors may be used).
  using JobStatisticsHook = std::function<void(unsigned source, uint32_t go)>;
  void SetJobStatisticsHook(JobStatisticsHook hook);
  // The scripted disparity of the raw scalers' FPC data
  // (isp/raw_scaler_pdaf.h); without one it is 0.
  void SetRsclPhase(RsclPhase phase);
  unsigned Jobs(unsigned source) const;  // jobs started

 private:
  friend class IspHardware;
  void Attach(PipeBank* bank, PipeBank* bank1, simcore::Core** core, std::function<void(unsigned, bool)> line);
  void SetMemory(PioDma::Memory memory);
  void Go(unsigned source, uint32_t value);
  void Done(unsigned source, uint32_t value, unsigned generation);
  void Update();
  PipeBank* bank_ = nullptr;
  PipeBank* bank1_ = nullptr;
  PioDma::Memory memory_;
  simcore::Core** core_ = nullptr;
  std::function<void(unsigned, bool)> line_;
  JobHook hook_;
  SensorGoHook sensorGo_;
  JobStatisticsHook jobStatistics_;
  RsclPhase rsclPhase_;
  uint64_t delay_ = 0;
  bool level_ = false;
  std::array<unsigned, kLast + 1> jobs_{};
  std::array<unsigned, kLast + 1> generation_{};
  std::array<bool, kLast + 1> never_{};
};

class IspHardware {
 public:
  using Line = std::function<void(unsigned line, bool asserted)>;

  // `timerClockHz` is the ISP timers' input clock; `version` the ID
  // register's value in both pipe banks (major version in bits 16-31:
  // majors 8 to 11 are the chip generations 9 to 12 the firmware supports;
  // 9 by default).
  explicit IspHardware(Line line, uint32_t timerClockHz = 24000000, uint32_t version = 0x00090000);
  ~IspHardware();

  // A device the core places on the bus with its own blocks. A device at
  // kDepth0 (the depth engine's model) takes the place of the two plain
  // depth windows.
  void Plug(uint64_t base, soc::Device& device);
  // Every window on `bus`, except the timers (which sit inside the board's
  // GPIO and IPI block: see Timers()); false when a window overlaps another.
  bool Attach(soc::Bus& bus);
  void Connect(simcore::Core* core);

  WriteLog& log() { return log_; }
  uint64_t TimeCode() const { return pipe0.TimeCode(); }
  RegisterBlock* BlockAt(uint64_t address);
  // The memory the PIO DMA engines (and the engine's jobs) may reach: host
  // memory for a range, null when the range is not wholly inside one
  // buffer the model was given.
  void SetDmaMemory(PioDma::Memory memory);
  // A 32-bit access at a bus address through the ISP's front door (its
  // windows and the plugged devices); false when nothing is there.
  bool RegisterAccess(uint64_t address, uint32_t* value, bool write);

  WriteLog log_;
  PipeBank pipe0, pipe1;
  RegisterBlock depth0, depth1, axi, core64, faceDetector, faceDetectorCore;
  PioDma pio0, pio1;
  std::array<std::unique_ptr<RegisterBlock>, 3> mipi;
  IspTimers timers;
  std::array<I2cBus, kI2cBuses> i2cBus;
  std::array<std::unique_ptr<I2cMaster>, kI2cBuses> i2c;
  std::array<SpmiBus, kSpmiBuses> spmi;
  IspSources sources;

 private:
  // Calls visit(block) for every window, in order (the depth windows
  // until the depth engine is plugged in their place), until it returns
  // true: a register access looks its block up so, without a list made.
  template <typename Visit>
  void ForEachBlock(Visit const& visit);
  Line line_;
  simcore::Core* core_ = nullptr;
  std::vector<std::pair<uint64_t, soc::Device*>> plugged_;
  bool depthPlugged_ = false;
};

}  // namespace isp
