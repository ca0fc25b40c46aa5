// The host metadata record as the capture reads it back: a record the
// host hands in with a raw image to reprocess, or a recorded frame's
// record being replayed. The record opens with the 268-byte header of
// `CICHostMetaSections` (version, chip id, time, frame number, the section
// count and 62 section offsets); a record written by an older firmware may
// carry another version, a count other than 62 and its sections in other
// places and sizes.
//
// Nothing of the record is trusted: the count is cut to the 62 sections
// this firmware knows, an offset that is not past the header, not 4-byte
// aligned or not inside the buffer makes its section absent (counted and
// warned of), and a section's extent runs only to the next section (in
// address order) or the buffer's end. Every fixed-offset read and write
// goes through those extents: a field outside its section is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/ic_meta_sections.h"

class CICHostMetaRecord {
 public:
  static constexpr unsigned long kSections = CICHostMetaSections::kSections;
  static constexpr uint32_t kHeaderSize = CICHostMetaSections::kHeaderSize;
  static constexpr uint16_t kVersion = CICHostMetaSections::kVersion;

  // Reads the header of a record of `size` bytes. false (nothing present)
  // when there is no record or it is shorter than the header.
  bool Parse(uint8_t const* record, uint64_t size);

  uint16_t Version() const { return version; }
  // The count the record states, and the sections taken from it.
  uint32_t CountGiven() const { return countGiven; }
  unsigned long CountUsed() const { return countUsed; }
  // Offsets refused (outside, unaligned, inside the header).
  unsigned long Refused() const { return refused; }
  bool Present(unsigned long s) const { return s < kSections && offsets[s] != 0; }
  uint32_t Offset(unsigned long s) const { return s < kSections ? offsets[s] : 0; }
  // Bytes the record holds for a section: up to the next section or the end.
  uint32_t Length(unsigned long s) const { return s < kSections ? lengths[s] : 0; }

  // A field of `n` bytes at `at` of section `s`, or null when the section is
  // absent or the field runs past its extent.
  uint8_t const* Field(uint8_t const* record, unsigned long s, uint64_t at, uint64_t n) const;
  uint8_t* Field(uint8_t* record, unsigned long s, uint64_t at, uint64_t n) const {
    return const_cast<uint8_t*>(Field(static_cast<uint8_t const*>(record), s, at, n));
  }
  template <class T>
  bool Read(uint8_t const* record, unsigned long s, uint64_t at, T* out) const {
    uint8_t const* p = Field(record, s, at, sizeof(T));
    if (!p) return false;
    std::memcpy(out, p, sizeof(T));
    return true;
  }
  template <class T>
  bool Write(uint8_t* record, unsigned long s, uint64_t at, T value) const {
    uint8_t* p = Field(record, s, at, sizeof(T));
    if (!p) return false;
    std::memcpy(p, &value, sizeof(T));
    return true;
  }

 private:
  uint16_t version = 0;
  uint32_t countGiven = 0;
  unsigned long countUsed = 0, refused = 0;
  uint32_t offsets[kSections] = {};
  uint32_t lengths[kSections] = {};
};

// What re-laying a record did.
struct sICHostMetaRelay {
  uint32_t total = 0;        // the new layout's size: the filter's host metadata size from now on
  unsigned long moved = 0;   // sections copied to a new place
  unsigned long added = 0;   // sections the firmware has and the record lacked (zeroed)
  unsigned long refused = 0; // offsets the record's header had that could not be taken
};

// Brings a record of `size` bytes into this firmware's layout: every
// section the firmware table enables or the record holds, in index order
// from 268, each with the table's size rounded up to 4. A section the
// record holds keeps min(its length, the new size) bytes of its content,
// the rest of its new place (and a section it lacked) is zeroed; the count
// becomes 62 and the 62 new offsets are written. -1 with the record
// untouched when the new layout does not fit in `size` bytes or no copy
// could be made; 0 otherwise.
int HostMetadataOffsetAdjust(uint8_t* record, uint64_t size, CICHostMetaSections const& table,
                             sICHostMetaRelay* result);

// The version cascade and the fixes every version gets (each field written
// only where its section holds it). Returns the fields skipped because
// they lay outside their sections.
unsigned long HostMetadataUpdate(uint8_t* record, uint64_t size);

// What the conversion needs of the filter: the sensor's configuration the
// record names, and the frame's state.
struct sICHostMetaSensor {
  bool sensor = false;
  uint16_t width = 0, height = 0;
  uint32_t clock = 0;        // the configuration's clock, counts per second
  uint32_t blackLevel = 0;   // the configuration's black level
  uint32_t bits = 10;        // raw bits per pixel
  double lineTime = 0.0;     // microseconds per line (replay)
  uint32_t frameLength = 0;  // the configuration's frame length, lines (replay)
  uint16_t frameRate = 0;    // the replay's frame rate, 8.8 (replay)
  bool notBalanced = false;  // the channel's statistics mark the frame as not white-balanced
  bool firstFrame = false;   // the first frame after the start
  uint32_t channel = 0;
};

// The frame metadata a record converts into: the fields the reprocessing
// and replay paths carry into the frame.
struct sICHostMetaFrame {
  uint64_t formatWord = 0;  // low byte first pixel, bits 16-23 raw format, 32-35 pack, bit 40
  uint32_t source = 0;      // 14: from a host record
  uint32_t channel = 0;
  uint64_t frameTime = 0;
  uint16_t width = 0, height = 0;
  uint8_t configIndex = 0;
  uint32_t words612[2] = {};
  uint16_t hdrRatioSensor = 0;  // section 0 u16 at 386, for the sensor
  // Section 2.
  bool exposure = false;
  uint32_t integrationUs = 0, integrationClocks = 0;
  uint32_t blackLevel = 0, blackLevelGain = 0;
  uint16_t gains[2] = {};
  uint32_t hdrRatio = 0;
  // Section 1's crop rectangle (x, y, width, height), the whole image when
  // it does not fit.
  uint16_t crop[4] = {};
  // Section 7's colour gains.
  bool colour = false;
  uint32_t colourGains[4] = {}, colourNorm = 0;
  // The filter's frame counter and the key-frame flag.
  uint32_t frameCounter = 0;
  bool keyFrame = false;
  // Replay: the values the input set-up takes, the frame rate (8.8) and
  // the frame length in lines.
  uint16_t pack = 0;
  uint8_t wideRange = 0, compand = 0, rawFormat = 0;
  uint16_t frameRate = 0;
  uint32_t frameLength = 0;
};

// The raw format of section 0's u16 at 400 (0 for an index past the table).
uint32_t ICHostMetaRawFormat(uint16_t index);
// The memory-read input's pixel format for bits 16-23 of a format word
// (-1 for none).
int32_t ICHostMetaDmaPixelFormat(uint64_t formatWord);

// The replay's input values of section 0: the raw format (u8 at 68), the
// pack (u16 at 70), the wide-range byte (u8 at 660) and, from version 2330
// on, the compand byte (u8 at 757); a field outside section 0 leaves its
// value as it was.
void ICHostMetaInputValues(uint8_t const* record, CICHostMetaRecord const& parsed, sICHostMetaFrame* out);

// Converts a parsed record into frame metadata; `replay` takes the
// replay's differences (frame rate, frame length, input values).
// `frameCounter` is the filter's counter, incremented. Section 15 is
// cleared in `record` where the record holds it.
void HostMetaDataConvert(uint8_t* record, CICHostMetaRecord const& parsed, sICHostMetaSensor const& sensor,
                         bool replay, uint32_t* frameCounter, sICHostMetaFrame* out);

// A replayed frame's results carried into the outgoing record (`out`):
// the projector section, the sections of the frame's own measurements and
// the fields of sections 0, 2, 7 and 54 a replay keeps; sections 35 and
// 40 only when both records' first u16 agree. Each field is copied only
// where both records hold it; the fields skipped are returned.
unsigned long ICHostMetaInject(uint8_t const* in, CICHostMetaRecord const& inParsed, uint8_t* out,
                               CICHostMetaRecord const& outParsed);

// The whole reprocessing path of a record: the version checked (another
// version re-laid into `table`'s layout), the sections the table enables
// and the record lacks given their places where they fit, the upgrade and
// the conversion. -1 (the frame refused) when the record has no header or
// cannot be re-laid; 0 otherwise.
int ICHostMetaReprocess(char const* name, int dbgLevel, uint8_t* record, uint64_t size,
                        CICHostMetaSections const& table, sICHostMetaSensor const& sensor, uint32_t* frameCounter,
                        sICHostMetaFrame* out, uint32_t* newTotal);
