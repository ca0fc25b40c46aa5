// The services of this image whose own code is not here yet: each row of
// the table has an object that answers as the base class does, so the
// start-up, the endpoints and the host protocol run over all of them.
// The application service's stand-in also lets the host drive the
// scenarios that need a sensor report or a late completion.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/app.h"
#include "Kavren/profile.h"
#include "audio/audio_service.h"
#include "audio/platform.h"
#include "Kavren/RunLoop.h"

namespace sensorhub {

class StandInService : public KAVRENService {};

// A driver's probe: the priority it reports when it finds its part.
class ProbedStandIn : public KAVRENService {
 public:
  explicit ProbedStandIn(uint16_t priority) : priority_(priority) {}
  uint32_t probe(RunLoop* loop, uint16_t* priority) override;

 private:
  uint16_t priority_;
};

// "wakehint": its report descriptor, the one-byte answer that the hub
// keeps aggregate counters, and its wake profiler's record (profiler 6 of
// the profile service reads it).
class WakeHintService : public KAVRENService {
 public:
  static constexpr const char* kAggregateCounters = "aggregate-counters";
  static constexpr uint32_t kProfiler = 6;
  KavrenWakeProfile profile{};
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client) override;
};

// "lumbre-audio": the audio controller over this board's graph. For the
// scenarios one command more feeds the voice trigger directly:
//  0x174 {16-bit 16-kHz samples, at most 3 s}: the samples go to the data
//      client in packets of 576 (the data-callback node's 36-byte header,
//      type 1, then the samples), one every 36 ms of the image's clock.
struct AudioGraph {
  lumbre::FerolinAudioPlatform graph_;
};
class AudioStandIn : private AudioGraph, public lumbre::VelmorLUMBREAudioController {
 public:
  static constexpr uint32_t kDataClient = 106;
  static constexpr uint32_t kFeed = 0x174;
  static constexpr uint32_t kFeedSamples = 48000;
  static constexpr uint32_t kPacketSamples = 576;
  AudioStandIn() : lumbre::VelmorLUMBREAudioController(&graph_) {}
  uint32_t start(RunLoop* loop) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  uint64_t dataClient() const { return callback_; }
  lumbre::FerolinAudioPlatform& graph() { return graph_; }

 private:
  static void Tick(void* audio, RunLoopEventSource*);
  TimerRunLoopEventSource tick_{};
  int16_t feed_[kFeedSamples] = {};
  uint32_t fed_ = 0, queued_ = 0;
  uint64_t callback_ = 0;
  uint64_t context_ = 0;
};

// "KavrenApp": the application service, with three commands more for the
// scenarios that need a sensor report or a late completion:
//  0x170 {u32 send flags, name (terminated), payload}: the named service
//      sends the payload as a data event with those flags (a sensor's
//      report, as its driver would send it);
//  0x171 {u32 microseconds}: completes that much later (a command that
//      keeps its connection busy);
//  0x172: blocks the main run loop for good (its watchdog then stops the
//      image);
//  0x173 {name (terminated), data}: the named service is written the data
//      (the proximity side's face-sensor payloads).
class AppStandIn : public MovraApp {
 public:
  using MovraApp::MovraApp;
  static constexpr uint32_t kInject = 0x170;
  static constexpr uint32_t kLater = 0x171;
  static constexpr uint32_t kBlock = 0x172;
  static constexpr uint32_t kWrite = 0x173;

  uint32_t start(RunLoop* loop) override;
  void dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

 private:
  static void Later(void* app, RunLoopEventSource* source);
  TimerRunLoopEventSource later_{};
  kavren_completion* held_ = nullptr;
};

}  // namespace sensorhub
