// The profile service: profilers decide by per-class masks the host sets
// which events are recorded; records (48 bytes) go into a queue that the
// service copies into a host buffer and announces with a type-243 report.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"

inline constexpr uint32_t KAVREN_PROFILERS = 14;
inline constexpr uint32_t KAVREN_PROFILE_CLASSES = 16;
inline constexpr uint32_t KAVREN_PROFILE_RECORD = 48;
inline constexpr uint32_t KAVREN_PROFILE_CONFIG = 52;
inline constexpr uint16_t KAVREN_TYPE_PROFILE_PUSHED = 243;
inline constexpr uint32_t KAVREN_PROFILE_PUSHED_ID = 0x8000003;

struct KavrenProfiler {
  uint32_t id;
  uint32_t class_count;
  uint32_t masks[KAVREN_PROFILE_CLASSES];
  bool any;
};

KavrenProfiler* KAVREN_profiler_for_index(uint32_t index);
void KAVREN_profile_event6(KavrenProfiler* profiler, uint32_t klass, uint32_t code, uint32_t a, uint32_t c,
                           uint32_t d, uint32_t e, uint32_t g);
void KAVREN_profile_data(KavrenProfiler* profiler, uint32_t klass, uint32_t code, uint32_t value, const void* data,
                         uint32_t length);
void KAVREN_profile_record(KavrenProfiler* profiler, uint32_t id, uint32_t sequence, uint64_t timestamp,
                           uint32_t count, const uint32_t* arguments);
uint64_t KAVREN_profile_timestamp();

class ProfileService : public KAVRENService {
 public:
  // The profilers of `indices` exist (each with `classes` classes);
  // `config` is the configuration text applied at start.
  ProfileService(const uint8_t* indices, uint32_t count, const char* config);

  uint32_t init(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  KavrenProfiler* profiler(uint32_t index) { return index < KAVREN_PROFILERS && present_[index] ? &slots_[index] : nullptr; }
  void record(const uint8_t (&bytes)[KAVREN_PROFILE_RECORD]);
  uint32_t queued() const { return count_; }
  void flush();
  void requestPush();

 private:
  uint32_t configure(const uint8_t* config);
  uint32_t applyText(const char* text, bool plus);
  uint32_t push();
  static uint32_t PushAction(void* service);
  static void DeadlineFired(void* service, RunLoopEventSource* source);

  KavrenProfiler slots_[KAVREN_PROFILERS]{};
  bool present_[KAVREN_PROFILERS]{};
  const char* config_;
  RunLoop* loop_ = nullptr;
  uint8_t queue_[KAVREN_PROFILE_RECORD * 128]{};
  uint32_t head_ = 0, count_ = 0;
  uint32_t threshold_ = 64;
  uint32_t enable_ = 0;
  uint64_t deadline_ = ~uint64_t{0};
  uint8_t* host_ = nullptr;
  uint64_t host_mapping_ = 0;
  uint64_t host_size_ = 0;
  DRAMRunLoopEventSource push_{};
  TimerRunLoopEventSource deadline_timer_{};
};
