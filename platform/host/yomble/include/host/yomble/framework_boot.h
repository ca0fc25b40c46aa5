// The host driver's side of a framework image's start-up on the eight
// shared registers, shared by every framework image: it answers the
// firmware's request with a boot block, takes the channel table's address,
// hands the inbound rings to the firmware and acknowledges; later it sees
// the image suspend and restarts it.
//
// The driver reaches the registers and the shared memory through a
// BootPort, so the same steps serve an image in this process and one
// behind the host link.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace host::yomble {

class BootPort {
 public:
  virtual uint32_t ReadRegister(unsigned index) = 0;
  virtual void WriteRegister(unsigned index, uint32_t value) = 0;
  // The host's view of [physical, physical + length) of shared memory, or
  // null when it is not shared memory.
  virtual uint8_t* Memory(uint64_t physical, uint64_t length) = 0;
  // Powers the core on again (after a suspend or for a cold restart).
  virtual void PowerOn() = 0;
  // A host waiting for the image. By default the image runs on its own (a
  // thread, another process): Settle does nothing and Pass returns false
  // (the wait then sleeps a short while between its looks). A port
  // whose image the host runs step by step lets it do what it can now
  // (Settle) and then go one step of its clock (Pass, true), so that a
  // wait's patience is counted in steps of the image's clock.
  virtual void Settle() {}
  virtual bool Pass();
  // True once the image has ended (its process, behind a link): every wait
  // gives up at once.
  virtual bool Gone() { return false; }

 protected:
  ~BootPort() = default;
};

// A port made of functions (an in-process image's board and arena).
class FunctionPort : public BootPort {
 public:
  FunctionPort(std::function<uint32_t(unsigned)> read, std::function<void(unsigned, uint32_t)> write,
               std::function<uint8_t*(uint64_t, uint64_t)> memory, std::function<void()> powerOn,
               std::function<void()> settle = nullptr, std::function<void()> step = nullptr);
  virtual ~FunctionPort();
  uint32_t ReadRegister(unsigned index) override;
  void WriteRegister(unsigned index, uint32_t value) override;
  uint8_t* Memory(uint64_t physical, uint64_t length) override;
  void PowerOn() override;
  // With `step` given, the image is run step by step: `settle` and `step`.
  void Settle() override;
  bool Pass() override;

 private:
  std::function<void()> settle_, step_;
  std::function<uint32_t(unsigned)> read_;
  std::function<void(unsigned, uint32_t)> write_;
  std::function<uint8_t*(uint64_t, uint64_t)> memory_;
  std::function<void()> powerOn_;
};

// What the firmware asked for (registers 0-4).
struct BootRequest {
  uint32_t channels = 0;
  uint32_t tableSize = 0;
  uint32_t rowSize = 0;
  uint32_t extraHeap = 0;
  uint32_t hostFlag = 0;
};

// Where the host put things; all in shared memory below 4 GiB.
struct BootLayout {
  uint64_t block = 0;        // the boot block (64 bytes + 4 per argument)
  uint64_t table = 0;        // where the firmware lays out the channel table
  uint64_t tableRegion = 0;  // bytes reserved there
  uint64_t physicalBase = 0;
  uint64_t sharedBase = 0, sharedSize = 0;
  uint64_t extraBase = 0, extraSize = 0;
  uint32_t boardId = 0;
  uint64_t logBase = 0, logSize = 0, logOffset = 0;
  std::vector<uint32_t> args;
};

class FrameworkBoot {
 public:
  explicit FrameworkBoot(BootPort& port, std::chrono::milliseconds patience = std::chrono::seconds(10));

  // Each wait polls until the value shows up; false when the patience runs
  // out (a real-time safety net against a hung image, or steps of the
  // image's clock on a port that steps it).
  bool WaitRequest(BootRequest* out);
  // Writes the boot block, then register 0 = its address and register 7 =
  // the complement of the handshake word. False when the block does not fit
  // in shared memory.
  bool AnswerRequest(BootLayout const& layout);
  // Register 0 holds the table's address only until the image's start-up
  // ends (it then holds the free inter-processor token, 0): the address is
  // read here, before the acknowledgement, and kept (Table()).
  bool WaitTable(uint64_t* table);
  uint64_t Table() const { return table_; }
  // The inbound rings (types 0) start owned by the firmware: every slot's
  // control word is set to 1, so that no zeroed slot reads as a message.
  bool PrepareInbound(uint64_t table);
  void Acknowledge();
  bool WaitBootDone();
  // The whole cold boot: request, answer, table, inbound rings,
  // acknowledgement, boot done.
  bool ColdBoot(BootLayout const& layout, BootRequest* request, uint64_t* table);

  // Suspend: the image writes the handshake word into register 0 before it
  // waits for power-off.
  bool WaitSuspended();
  // Restarts a suspended image so that it resumes (status non-zero and not
  // the handshake word), and waits for its word in register 7.
  bool Resume(uint32_t status);
  // A cold restart of the loaded image: register 7 = 0, then power on.
  void ColdRestart();

 private:
  // An image that runs on its own: looks at once this many times, then
  // sleeps between looks (the longest sleep also bounds how late a dead
  // image is seen, as each look asks Gone()).
  static constexpr unsigned kLooksBeforeSleep = 16;
  static constexpr std::chrono::microseconds kFirstLookSleep{20};
  static constexpr std::chrono::microseconds kLongestLookSleep{1000};
  bool WaitRegister(unsigned index, uint32_t value);
  BootPort& port_;
  std::chrono::milliseconds patience_;
  std::atomic<uint64_t> table_{0};
};

}  // namespace host::yomble
