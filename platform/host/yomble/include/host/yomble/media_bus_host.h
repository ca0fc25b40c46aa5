// The simulated host of two framework images joined by the media bus. It
// starts both in processes of their own and owns the memory they share:
// the endpoint's two rings and every block it grants either image, in one
// memory file both map at kPeerMemoryBase. It lays both rings out (the
// images do not), tells each image its endpoint (read ring, write ring,
// doorbell address and value), and carries each image's doorbell register
// write to the other image's read interrupt: the images share memory, never
// a pointer or a call.
//
// As a doorbell passes, the messages its image wrote since the last one are
// decoded into the transcript ("A -> B: ..."); so are the image's log lines
// ("A| ...").
//
// Both images run on the host's clock: every wait for one of them serves
// both, A first, and moves both clocks by the same steps, so the
// transcript is the same in every run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/yomble/framework_process.h"
#include "soc/arena.h"

namespace host::yomble {

class MediaBusHost {
 public:
  enum Side : unsigned { kA = 0, kB = 1 };
  using Line = std::function<void(std::string const& line)>;

  static constexpr uint64_t kRingSize = 0x4000;
  static constexpr uint32_t kDoorbellValue = 1;

  explicit MediaBusHost(Line transcript);
  ~MediaBusHost();

  // Both images started and booted.
  bool Start(std::string const& executable, std::string* error);
  // Both rings laid out and each image's endpoint set.
  bool SetEndpoints(std::string* error);
  // A command record of kRecordSize bytes (media_bus_commands.h) to one
  // image; its answer replaces it. The image's result word, or 0xFFFFFFFF
  // when no answer came.
  uint32_t Command(Side side, uint32_t* record);
  // Puts `bytes` on the ring `side` reads, as if its peer had written them,
  // and rings `side` (a host that misbehaves, for tests).
  bool Inject(Side side, void const* bytes, uint32_t length);

  uint8_t* PeerMemory(uint64_t physical, uint64_t length) const;
  // The ring `side` writes, and the address of its doorbell as the host
  // gives it (without the select bits the image ORs in).
  uint64_t WriteRing(Side side) const;
  uint64_t DoorbellAddress(Side side) const;
  FrameworkProcess& Image(Side side) { return *images_[side]; }
  // Ends both images' services, then closes their links: how A, then B,
  // ended (FrameworkProcess::Close; empty for a clean exit or an image
  // never started).
  std::vector<std::string> Close();

 private:
  void Rang(Side from, uint32_t doorbell);
  void Tap(Side writer);
  void Emit(std::string const& line);

  Line transcript_;
  std::mutex mutex_;  // the transcript and the taps
  std::unique_ptr<soc::Arena> peer_;
  std::unique_ptr<FrameworkProcess> images_[2];
  uint32_t tap_[2] = {};
  bool laidOut_ = false;  // the rings, by SetEndpoints
};

}  // namespace host::yomble
