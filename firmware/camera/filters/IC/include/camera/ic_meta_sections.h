// The capture's host metadata layout: every frame's host metadata buffer
// is a 268-byte header followed by the enabled sections, packed in index
// order with their sizes rounded up to 4 bytes. The header starts with the
// version 0x0A03, the chip id, the time stamp and the frame number; the
// u32 at byte 16 is the section count (62, or 0 without a sensor) and the
// u32 at byte 20 + 4n the offset of section n (0: absent).
//
// Nothing is written into a section that is not enabled (its offset is 0,
// the header), and a host buffer shorter than the whole layout is not
// used for the frame at all.
#pragma once

#include <cstdint>

struct sICMetaSection {
  uint8_t enabled = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct sICFrameMeta;

// The AE section's (section 2's, from `ae`) strobe words of a frame: the
// strobe extra word at 3060, the projector's frame counter at 3128, the
// strobe type at 3132, and at 5204 whether the frame asks for face
// detection: 1 when a strobe lights it (type not 0) on a projector frame
// (counter not 0xFFFFFFFF), else 0.
void CICStrobeHostMeta(uint8_t* ae, sICFrameMeta const& m);

class CICHostMetaSections {
 public:
  static constexpr unsigned long kSections = 62;
  static constexpr uint32_t kHeaderSize = 268, kVersion = 0x0A03, kCountAt = 16, kOffsetsAt = 20;
  // The sections' own sizes, in bytes (section 11 is the largest
  // statistics size).
  static uint32_t const kSizes[kSections];

  // What enables the conditional sections at initialisation.
  struct sConditions {
    bool statistics = false;  // boot argument 1 given and not 0: section 11
    bool strobe = false;      // a strobe in mode 1 or 2, or a replay input: section 28
    bool powerSupply = false; // a power-supply driver: section 33 (its readings reset)
  };

  // Sizes and default enables, then the layout.
  void Init(sConditions const& conditions);
  // Offsets from 268 in index order; the total.
  void Layout();
  uint32_t Total() const { return total; }
  sICMetaSection const* Row(unsigned long section) const { return section < kSections ? &rows[section] : nullptr; }

  // Property 0x0502: the section's enabled byte, and a write toggles it
  // and lays the buffer out again. A section past the last is ignored
  // (read 0, write false).
  uint32_t EnabledGet(unsigned long section) const { return section < kSections ? rows[section].enabled : 0; }
  bool Toggle(unsigned long section);

  // The section's bytes in a buffer laid out this way, or null for a
  // section that is not enabled or lies past `size`.
  uint8_t* Section(uint8_t* buffer, uint64_t size, unsigned long section) const;

  // Prepares a frame's buffer: the count and the offsets with a sensor,
  // count 0 without one. 0, or -1 (nothing written) for a buffer shorter
  // than the layout.
  int HeaderPrepare(uint8_t* buffer, uint64_t size, bool sensor) const;
  // Resets the per-frame markers, each only in an enabled section.
  void MarkersReset(uint8_t* buffer, uint64_t size) const;

  // Section 33's eight readings, reset to -1000 when a power supply
  // exists, and the word before them.
  float powerReadings[8] = {};
  uint32_t powerWord = 0;

 private:
  sICMetaSection rows[kSections];
  uint32_t total = kHeaderSize;
};
