// The host's (or a peer image's) end of a one-way message ring over shared
// memory (layout in yomble/rtxc/iop_ring_format.h). The simulated host
// allocates the rings of a media-bus endpoint and initialises them, since
// the camera image builds its ends without initialising; the same end
// writes the messages a peer image sends and reads what the firmware
// wrote.
//
// The region is the firmware's as much as ours: offsets and lengths read
// from it are checked against the region, and a corrupt ring reads as
// corrupt instead of being followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::yomble {

// Lays out a fresh control block: capacity (the region less 192 bytes,
// whole 64-byte lines), the format (7, or 6: the older peers' messages,
// their length alone in the header, no type or argument), both offsets 0.
// False when the region is too small for one line of data or the format is
// neither.
bool RingInitialise(uint8_t* region, size_t size, uint32_t format = 7);

struct RingMessage {
  uint32_t type = 0;
  uint32_t argument = 0;
  std::vector<uint8_t> payload;
};

class HostRing {
 public:
  // A ring of `format` (7, or 6 for an older peer's ring): a control block
  // of another format is malformed.
  HostRing(uint8_t* region, size_t size, uint32_t format = 7) : region_(region), size_(size), format_(format) {}

  // False when the ring has no room (it is never filled completely) or is
  // corrupt.
  bool Write(uint32_t type, uint32_t argument, uint8_t const* payload, uint32_t length);
  // The next message, false when the ring is empty or corrupt (Error()
  // says which).
  bool Read(RingMessage* out);
  // Follows the writer without reading for the reader: the message at
  // *position (an offset the reader would hold), which then moves past it.
  // The ring's own read offset is untouched (a host's transcript of what
  // passes).
  bool Follow(uint32_t* position, RingMessage* out);
  std::string const& Error() const { return error_; }
  // True when the reader has taken every message (false when corrupt).
  bool Drained() const;

 private:
  bool Load(uint32_t* capacity, uint32_t* read, uint32_t* write);
  // The message at offset r (or after the wrap marker there); *next is
  // where the one after it starts.
  bool Next(uint32_t c, uint32_t r, uint32_t w, RingMessage* out, uint32_t* next);
  uint32_t Word(uint64_t offset) const;
  void SetWord(uint64_t offset, uint32_t value);

  uint8_t* region_;
  size_t size_;
  uint32_t format_;
  std::string error_;
};

}  // namespace host::yomble
