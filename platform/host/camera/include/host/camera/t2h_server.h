// The host's server of the camera image's own messages on "IO_T2H": every
// message is a record opening with the command header, answered in place.
//
//   - notifications (frame-done time-out, focus-driver failure, errors,
//     power control, trace batches) are decoded, kept and answered as they
//     came;
//   - cache-partition requests and updates get the scripted grant (by
//     default the requested size, 4 ways: 0, 1, 2 and 3 given, of which the
//     firmware uses at most 3), releases are answered as they came;
//   - a remote call (0x7000) gets the scripted result of its request code;
//     the depth filter's calibration refinement (13) is answered as the
//     host's controller would, its buffers checked (3 or 6 of the sizes
//     the filter sends, parameters of version 4), the scripted status
//     written into its parameters;
//     file information (4), reads (5) and writes (6) are served from a
//     fixture folder: the path is taken relative to the folder and refused
//     (result 0xFFFFFFFF) when it leaves it, is empty, has a NUL inside or
//     does not fit its record;
//   - any message can be scripted to be answered late (held until the host
//     lets it go) or never (a time-out on the firmware's side).
//
// Everything the firmware hands over is checked before use: a record
// shorter than its message, a remote call with more than 8 buffers, a
// buffer outside shared memory: the message is answered with its result
// word set to 0xFFFFFFFF where it has one, and the fault is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/yomble/iop_host.h"

namespace host::camera {

class T2HServer {
 public:
  // Shared memory as the host sees it: [address, address + size), or null.
  using Memory = std::function<uint8_t*(uint64_t address, uint64_t size)>;
  enum class Disposition { kAnswer, kHold, kNever };

  struct Outcome {
    Disposition disposition = Disposition::kAnswer;
    uint16_t id = 0;    // the message's command id (0 when it was no record)
    std::string text;   // the decoded message and what the host did
    bool fault = false;  // the message broke the protocol
  };

  T2HServer(Memory memory, std::string fixtureFolder);

  // Scripts: the result of remote calls of `code`; how the next `count`
  // messages of `id` are answered; the grant of cache requests.
  void ScriptResult(uint32_t code, uint32_t result);
  void ScriptDisposition(uint16_t id, Disposition disposition, unsigned count = 1);
  void ScriptCacheGrant(uint32_t granted, uint32_t ways);

  // Serves one message the image handed over; the record is answered in
  // place (the caller sends it back unless the outcome holds it).
  Outcome Serve(uint32_t address, uint32_t size);

  // Takes every message the image handed over on `channel`, serves each
  // and answers it in its own slot, with its own address and length;
  // once a message is held, it and every message after it wait, since
  // answers go back in the order the messages came. The outcomes, in
  // order; *answered counts the answers given.
  std::vector<Outcome> Pump(yomble::HostChannel& channel, size_t* answered);
  // Answers the held messages, oldest first (late answers, or answers
  // after the image's time-out); their number.
  size_t ReleaseHeld(yomble::HostChannel& channel);
  size_t Held() const { return held_.size(); }

  std::vector<std::string> const& Notifications() const { return notifications_; }
  // Every trace entry of the batches served, in order.
  // A trace entry: its kind and category, its first word (the event or
  // the command id) and its second (the task that posted it).
  struct TraceEntry {
    uint32_t kind, category, event, task;
  };
  std::vector<TraceEntry> const& Traces() const { return traces_; }
  size_t Faults() const { return faults_; }
  size_t BlurMeasures() const { return blurMeasures_; }
  // Phase-detection pixel-engine runs (procedures 14, 15, 17) served; a
  // hostile host writes back an impossible output (flare count 500, level
  // 9, non-finite and huge defocus on every tile).
  size_t PixelEngineRuns() const { return pixelEngineRuns_; }
  void ScriptPixelEngineHostile(bool hostile) { pixelEngineHostile_ = hostile; }
  // The depth filter's calibration refinements (request 13) answered, and
  // the controller's status the host writes into each one's parameters
  // (0.0, converged, unless scripted).
  size_t GmcRequests() const { return gmcRequests_; }
  void ScriptGmcStatus(double status) { gmcStatus_ = status; }

 private:
  Outcome RemoteCall(uint8_t* record, uint32_t size);
  uint32_t PixelEngineRun(uint32_t inputs, uint8_t* const* buffers);
  static bool GmcRequestValid(uint32_t count, uint8_t* const* buffers, uint32_t const* sizes, std::string* why);
  uint32_t File(uint32_t code, uint8_t* fileRecord, uint8_t* data, uint32_t dataSize, std::string* text);
  bool Resolve(uint8_t const* fileRecord, std::string* path, std::string* why) const;

  Memory memory_;
  std::string folder_;
  std::map<uint32_t, uint32_t> results_;
  std::map<uint16_t, std::vector<Disposition>> dispositions_;
  uint32_t granted_ = 0, ways_ = 4;
  bool grantScripted_ = false;
  std::vector<std::string> notifications_;
  std::vector<TraceEntry> traces_;
  size_t faults_ = 0;
  size_t blurMeasures_ = 0;
  size_t pixelEngineRuns_ = 0;
  bool pixelEngineHostile_ = false;
  size_t gmcRequests_ = 0;
  double gmcStatus_ = 0.0;
  std::vector<yomble::SlotMessage> held_;
};

}  // namespace host::camera
