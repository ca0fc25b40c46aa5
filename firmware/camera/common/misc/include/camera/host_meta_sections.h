// The sections of a frame's host-metadata block (`sCIspMetaDataShared`,
// plane 0 of a host-metadata buffer, read and written by the host): the
// block starts with a directory of 32-bit byte offsets, one word per
// section at a fixed byte position (0 = the section is absent). This is the
// one table of those positions and of the least size a section must have
// for its readers and writers; every filter reaches a section through the
// checked view below, never through a raw offset.
//
// A section is present for the view only when its offset is 4-byte
// aligned, lies behind the directory and the section's minimum (or the
// caller's larger need) fits inside the plane; otherwise it is absent, and
// the view remembers the refusal so the caller can report it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hostmeta {

// Byte positions of the directory words.
enum eSection : uint32_t {
  kFrameInfo = 0x14,       // frame information (input geometry, crops, output limits)
  kScalerOutput = 0x18,    // the back-end scaler's output (format, size, valid rectangle);
                           // the tone curve's histogram record is read at the same word
  kExposure = 0x1C,        // exposure report
  kFocus3A = 0x20,         // focus statistics report
  kWhiteBalance = 0x24,    // white-balance report
  kToneCurveRecord = 0x28, // the tone-curve filter's record
  kLTMRegion = 0x2C,       // local tone-map region
  kFocus = 0x30,           // focus section (holds the host black adjustment)
  kToneCurve = 0x34,       // tone curve
  kNoise = 0x38,           // noise
  kLTMStatistics = 0x40,   // local tone-map statistics
  kHITHStatistics = 0x50,  // the colour block's HITH header words and histograms
  kLTM = 0x60,             // local tone map
  kThumbnail = 0x74,       // the colour block's thumbnail geometry and thumbnail
  kPDE = 0x8C,             // phase-detect extraction
  kPDConfig = 0xCC,        // phase-detection configuration
  kSecondFocus = 0xEC,     // focus of the second (full-resolution) frame
  kPDPattern = 0xF0,       // phase-detection pattern
};

// The directory: the count word, then up to 62 offset words from byte 20.
constexpr uint32_t kCountWord = 16;
constexpr uint32_t kDirectoryStart = 20;
constexpr uint32_t kDirectoryWords = 62;
constexpr uint32_t kDirectoryEnd = kDirectoryStart + 4 * kDirectoryWords;

struct sSectionInfo {
  uint32_t word;
  uint32_t minimum;  // bytes a reader or writer may touch without a further check
  char const* name;
};

// The least size of each section: the furthest field its users reach.
constexpr sSectionInfo kSections[] = {
    {kFrameInfo, 760, "frame information"},
    {kScalerOutput, 0x1060, "scaler output"},
    {kExposure, 0x1488, "exposure"},
    {kFocus3A, 3652, "focus statistics"},
    {kWhiteBalance, 876, "white balance"},
    {kToneCurveRecord, 4, "tone-curve record"},
    {kLTMRegion, 4, "LTM region"},
    {kFocus, 0x138, "focus"},
    {kToneCurve, 4, "tone curve"},
    {kNoise, 4, "noise"},
    {kLTMStatistics, 4, "LTM statistics"},
    {kHITHStatistics, 12, "HITH statistics"},
    {kLTM, 4, "LTM"},
    {kThumbnail, 12, "thumbnail"},
    {kPDE, 4, "PDE"},
    {kPDConfig, 0x8440, "PD configuration"},
    {kSecondFocus, 4, "second focus"},
    {kPDPattern, 204, "PD pattern"},
};

constexpr sSectionInfo const* SectionInfo(uint32_t word) {
  for (sSectionInfo const& s : kSections)
    if (s.word == word) return &s;
  return nullptr;
}
constexpr uint32_t MinimumSize(uint32_t word) {
  sSectionInfo const* s = SectionInfo(word);
  return s ? s->minimum : 4;
}
// The bit of a section in a view's refusal mask.
constexpr uint64_t SectionBit(uint32_t word) { return word >= kDirectoryStart ? 1ull << ((word - kDirectoryStart) / 4 % 64) : 0; }

// A checked view of one host-metadata block.
class CHostMetaView {
 public:
  CHostMetaView() = default;
  CHostMetaView(void* base, uint64_t size) : base(static_cast<uint8_t*>(base)), size(base ? size : 0) {}

  bool Valid() const { return base && size >= kDirectoryEnd; }
  uint8_t* Base() const { return base; }
  uint64_t Size() const { return size; }
  // The block's version (its first half-word), 0 without a block.
  uint32_t Version() const { return Valid() ? Rd<uint16_t>(base) : 0; }

  // The raw offset word (0 when absent or out of the directory).
  uint32_t Offset(uint32_t word) const {
    if (!Valid() || word < kDirectoryStart || word >= kDirectoryEnd || (word & 3)) return 0;
    return Rd<uint32_t>(base + word);
  }
  // The section when present and at least `need` bytes (never fewer than
  // its minimum) lie inside the plane; else null, and the refusal noted.
  uint8_t* Section(uint32_t word, uint64_t need = 0) const {
    uint32_t const o = Offset(word);
    if (o == 0) return nullptr;
    uint64_t const least = need > MinimumSize(word) ? need : MinimumSize(word);
    if ((o & 3) || o < kDirectoryEnd || o > size || least > size - o) {
      refused |= SectionBit(word);
      return nullptr;
    }
    return base + o;
  }
  // The sections refused so far (bits by SectionBit); each caller reports a
  // section once.
  uint64_t Refused() const { return refused; }

  // Bounded field access inside a present section.
  template <class T>
  bool Read(uint32_t word, uint32_t at, T* out) const {
    uint8_t const* s = Section(word, static_cast<uint64_t>(at) + sizeof(T));
    if (!s) return false;
    std::memcpy(out, s + at, sizeof(T));
    return true;
  }
  template <class T>
  bool Write(uint32_t word, uint32_t at, T value) const {
    uint8_t* s = Section(word, static_cast<uint64_t>(at) + sizeof(T));
    if (!s) return false;
    std::memcpy(s + at, &value, sizeof(T));
    return true;
  }
  // Copies `length` bytes from `at` of a section, at most `capacity`: the
  // bytes copied (0 when the section cannot hold them).
  size_t CopyOut(uint32_t word, uint32_t at, void* dst, size_t length, size_t capacity) const {
    if (length > capacity) length = capacity;
    uint8_t const* s = Section(word, static_cast<uint64_t>(at) + length);
    if (!s) return 0;
    std::memcpy(dst, s + at, length);
    return length;
  }

 private:
  template <class T>
  static T Rd(uint8_t const* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  uint8_t* base = nullptr;
  uint64_t size = 0;
  mutable uint64_t refused = 0;
};

}  // namespace hostmeta
