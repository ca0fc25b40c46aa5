// The depth filter's host data files: reference images of the projected
// pattern (types 0x100-0x1FF, optionally in the reference-frame container),
// the depth calibration (type 255) and the table of loaded references. The
// files stay in host shared memory; the table keeps their addresses.
#pragma once

#include <cstdint>

#include "pde/depth_inputs.h"

namespace pde {

constexpr uint32_t kRefGroups = 5, kRefSlots = 27, kRefFooterBytes = 20;
// The smallest reference file taken: the 20-byte footer behind a 64-byte
// container header.
constexpr uint32_t kRefMinFileBytes = 84;
constexpr uint32_t kRefBufferBytes = 797696;  // the decoded reference buffer
constexpr uint32_t kCalibrationBytes = 13128;
constexpr uint32_t kRefFrameHeaderBytes = 512, kContainerHeaderBytes = 64;
constexpr uint32_t kContainerMagic = 0x765A7249, kContainerVersion = 1;

// DecodeLZ4 results below 0.
enum : int {
  kLz4TooShort = -1,        // below the 64-byte header
  kLz4RefFrameShort = -2,   // "RefFrame" header, file below 576 bytes
  kLz4BadSeparator = -3,    // "RefFrame" separator not 0
  kLz4NotContainer = -4,    // magic, version or compressed size wrong: a raw image
  kLz4DecodeFailed = -5,
  kLz4Short = -6,           // fewer bytes than the header says
  kLz4TooLarge = -7,        // decoded size above the destination's capacity
};

// Unpacks a reference-frame container: the decoded size, or a code above.
// Header words are read byte by byte (no alignment needed).
int DecodeLZ4(void const* source, uint32_t sourceSize, void* destination, uint32_t destinationCapacity);

// Whether the image data starts with the 512-byte "RefFrame" header.
bool HasRefFrameHeader(uint8_t const* data, uint32_t size);

// The 20-byte footer at the end of a reference file.
struct RefFooter {
  uint32_t slot;
  uint32_t group;
  double temperature;
  uint32_t indexWord;
};
// False for a file below kRefMinFileBytes.
bool ReadRefFooter(uint8_t const* file, uint32_t size, RefFooter* footer);

struct sCPDEProcGlimraSingleRef {
  uint32_t fileType;
  uint64_t address;  // of the image data
  uint32_t size;     // file size - 20
  uint32_t indexWord;
  uint8_t slot;
  float temperature;
  uint8_t valid;
};

// 5 groups x 27 references. A group's count is one more than its highest
// valid slot, so reloading a slot never pushes it past 27 and the
// temperature grid only reads entries that were loaded.
class RefTable {
 public:
  void Clear();
  // False (nothing registered) for a group above 4 or a slot above 26.
  bool Register(uint32_t fileType, uint64_t address, uint32_t fileSize, RefFooter const& footer);
  uint8_t Count(uint32_t group) const { return group < kRefGroups ? count_[group] : 0; }
  sCPDEProcGlimraSingleRef const* Entry(uint32_t group, uint32_t index) const;
  // The index for a projector temperature: the grid of entries 0 and 1
  // (step rounded to an integer; 0 when they are equal), clamped to
  // 0 .. count - 1 and then to the nearest valid entry below (or above).
  // -1 when the group holds no entry.
  int SelectByTemperature(uint32_t group, float temperature) const;

 private:
  sCPDEProcGlimraSingleRef entries_[kRefGroups][kRefSlots] = {};
  uint8_t count_[kRefGroups] = {};
};

// The calibration's content checks, made at every load, set and accepted
// update: finite values, positive pixel pitch and focal length in the three
// camera records, radius tables strictly increasing with a positive last
// entry, a positive reference-plane distance. False names the first failing
// byte offset in *badOffset.
bool ValidateCalibration(sCIspCmdChGlimraCalibration const& calibration, uint32_t* badOffset = nullptr);

}  // namespace pde
