// The profile service: profilers decide by per-class masks the host sets
// which events are recorded; records (48 bytes) go into a queue that the
// service copies into a host buffer and announces with a type-243 report.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "nimbra/services.h"

inline constexpr uint32_t KAVREN_PROFILERS = 14;
inline constexpr uint32_t KAVREN_PROFILE_CLASSES = 16;
inline constexpr uint32_t KAVREN_PROFILE_RECORD = 48;
inline constexpr uint32_t KAVREN_PROFILE_CONFIG = 52;
inline constexpr uint16_t KAVREN_TYPE_PROFILE_PUSHED = 243;
inline constexpr uint32_t KAVREN_PROFILE_PUSHED_ID = 0x8000003;

// A profiler's command method (service command ' '): the whole input, the
// output and its length (in: room, out: bytes written).
using KavrenProfilerCommand = uint32_t (*)(void* owner, const uint8_t* input, uint64_t input_length, void* output,
                                           uint64_t* output_length);

struct KavrenProfiler {
  uint32_t id;
  uint32_t class_count;
  uint32_t masks[KAVREN_PROFILE_CLASSES];
  bool any;
  KavrenProfilerCommand command;  // none: the profiler takes no commands
  void* owner;
};

// The wake profiler (the wake-hint service's): its record of 45 words,
// words 11 to 44 the wake statistics its read method hands out.
struct KavrenWakeProfile {
  static constexpr uint32_t kWords = 45, kFirstRead = 11, kReadWords = 34;
  uint32_t words[kWords];
  // The read method: a request of at least 8 bytes whose second word is
  // 0; copies min(room / 4, 34) words from word 11 on. 0xE00002C2 for a
  // missing, short or other request.
  static uint32_t Read(void* profile, const uint8_t* input, uint64_t input_length, void* output,
                       uint64_t* output_length);
};

KavrenProfiler* KAVREN_profiler_for_index(uint32_t index);
void KAVREN_profile_event6(KavrenProfiler* profiler, uint32_t klass, uint32_t code, uint32_t a, uint32_t c,
                           uint32_t d, uint32_t e, uint32_t g);
void KAVREN_profile_data(KavrenProfiler* profiler, uint32_t klass, uint32_t code, uint32_t value, const void* data,
                         uint32_t length);
void KAVREN_profile_record(KavrenProfiler* profiler, uint32_t id, uint32_t sequence, uint64_t timestamp,
                           uint32_t count, const uint32_t* arguments);

// The motion services' trace events (class 7) go through profiler 12: the
// code's low byte is the class whose mask decides, its high byte the bit
// of that mask (so code 0x300 is bit 3 of class 0). Recorded as an
// argument event {a, code, c, d, e, g} with the id
// ((code & 0xFF) << 16) | (code & 0xFF00) | 0xC000003.
inline constexpr uint32_t KAVREN_TRACE_PROFILER = 12;
void KAVREN_trace_event(uint32_t code, uint32_t a, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0, uint32_t g = 0);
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
  // The profiler in `index` takes service command ' ' through `command`.
  void setCommand(uint32_t index, KavrenProfilerCommand command, void* owner);
  // While set, a flush empties the queue before its marker.
  void setClearOnFlush(uint32_t on) { clear_on_flush_ = on; }
  // Stops the image ("profiler panic") from its run loop; callable from
  // any context.
  void panic() { RunLoopEventSource::signal(&panic_); }
  // The time base of the records: the current time less the offset taken
  // when the power state last became 16 (none since it last went to 9, or
  // before either); the power notifier's action.
  uint64_t timestamp() const;
  void powerStateChanged(uint32_t state);

 private:
  uint32_t configure(const uint8_t* config);
  uint32_t applyText(const char* text, bool plus);
  uint32_t push();
  void removeDeadline();
  static uint32_t PushAction(void* service);
  static uint32_t PanicAction(void* service);
  static void DeadlineFired(void* service, RunLoopEventSource* source);
  static void PowerChanged(void* service, uint32_t state);

  KavrenProfiler slots_[KAVREN_PROFILERS]{};
  bool present_[KAVREN_PROFILERS]{};
  const char* config_;
  RunLoop* loop_ = nullptr;
  uint8_t queue_[KAVREN_PROFILE_RECORD * 128]{};
  uint32_t head_ = 0, count_ = 0;
  uint32_t threshold_ = 64;
  uint32_t clear_on_flush_ = 0;
  uint32_t enable_ = 0;
  uint64_t offset_ = 0;
  uint64_t deadline_ = ~uint64_t{0};
  uint8_t* host_ = nullptr;
  uint64_t host_mapping_ = 0;
  uint64_t host_size_ = 0;
  DRAMRunLoopEventSource push_{};
  TimerRunLoopEventSource deadline_timer_{};
  RunLoopEventSource panic_{};
  nbrk_power_notifier power_{};
};
