// The hub's application service ("KavrenApp", row 0, hidden): the build
// banner, the host's power requests (hub keep-awake, the coprocessor's
// power state, watchdog suspension), relays of properties and calls to
// other services, and diagnostic commands (echo, scheduled wake and
// panic, a host-memory test, user panic).
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"

// What the banner names: the kernel's and the firmware's texts, the
// image's modules, and the constant data its identification texts
// ("@(#)" then a terminated text) are found in.
struct KavrenBuildInfo {
  const char* kernel;
  const char* client;
  const char* const* modules;
  uint32_t module_count;
  const uint8_t* data;
  uint64_t data_size;
};

// Time the image spent in power states 9 and 16 and the changes into each,
// kept by the power-state observer from the kernel's reports.
struct KavrenPowerResidency {
  uint64_t last_change;  // time base of the last report
  uint64_t time_9, time_16;
  uint32_t changes_9, changes_16;
  uint32_t last_state;
};

class MovraApp : public KAVRENService {
 public:
  enum : uint32_t {
    kEcho = 0,
    kSchedulePanic = 32,
    kScheduleWake = 33,
    kHostMemoryTest = 34,
    kGpioPoke = 35,
    kGpioRead = 36,
    kHostMemoryTouch = 37,
    kControlBits = 38,
    kRelay = 39,
    kCycleRate = 40,
    kLoad = 41,
    kNeedsPayload = 42,
    kUserPanic = 121,
  };
  static constexpr uint16_t kScheduledWakeType = 208;
  // Operations that add (277) or remove (278) an event source (argument p)
  // on this service's run loop; only the image issues them.
  static constexpr uint32_t kAddSource = KAVREN_OP_ADD_SOURCE, kRemoveSource = KAVREN_OP_REMOVE_SOURCE;

  explicit MovraApp(const KavrenBuildInfo* build) : build_(build) {}

  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  void dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) override;

  // The banner into `out` (at most `capacity` bytes, always terminated);
  // its length.
  uint64_t banner(char* out, uint64_t capacity) const;
  bool keepAwake() const { return keep_awake_ != 0; }
  uint32_t powerStateCount() const { return power_count_; }
  // The control bits last applied by command 38.
  uint8_t controlBits() const { return control_bits_; }
  // The service the load generator runs on (null: none), and its spins.
  kavren_service_entry* loadService() const { return load_service_; }
  uint32_t loadSpins() const { return load_spins_; }
  const KavrenPowerResidency& residency() const { return residency_; }
  // The kernel's power-state observer (argument: the application).
  static void PowerChanged(void* app, uint32_t from, uint32_t to);

 private:
  static void ScheduledWake(void* app, RunLoopEventSource*);
  static void ScheduledPanic(void* app, RunLoopEventSource*);
  static void TestRelease(void* app, RunLoopEventSource*);
  static void TestStart(void* app, RunLoopEventSource*);
  static uint32_t TestAction(void* app);
  static uint32_t TouchAction(void* app);
  uint32_t relay(const uint8_t* in, uint64_t length, void* output, uint64_t* output_length);
  void startHostMemoryTest();
  uint32_t controlBits(const uint8_t* in, uint64_t length, uint64_t* output_length);
  // Command 41: {u32 period, u32 spin, u32 mask flag, name from byte 12}.
  uint32_t load(const uint8_t* in, uint64_t length, uint64_t* output_length);
  static void LoadFired(void* app, RunLoopEventSource*);

  const KavrenBuildInfo* build_;
  RunLoop* loop_ = nullptr;
  TimerRunLoopEventSource wake_ = {}, panic_ = {}, release_ = {}, test_start_ = {};
  DRAMRunLoopEventSource host_memory_ = {}, touch_ = {};
  kavren_service_entry* companion_ = nullptr;
  uint32_t hold_seconds_ = 0;
  uint8_t keep_awake_ = 0;
  uint32_t power_count_ = 0;
  uint8_t watchdog_suspended_ = 0;
  uint8_t control_bits_ = 0;
  TimerRunLoopEventSource load_ = {};
  kavren_service_entry* load_service_ = nullptr;
  uint32_t load_spin_us_ = 0;
  uint8_t load_masked_ = 0;
  uint32_t load_spins_ = 0;
  KavrenPowerResidency residency_ = {};
};
