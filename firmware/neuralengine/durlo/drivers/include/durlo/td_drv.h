// Task descriptors (TDs): the header the accelerator reads first, and the
// register writes of the body. CDurloTMDrv::ParseTD (durlo/tm_drv.h)
// applies a TD's writes to a register image; UpdateTDHdr writes a patched
// header back into the TD; AssignNID and GetNID stamp and read its NID.
#pragma once

#include <cstdint>

// Eight words, Hdr7 only with TDE (bit 24 of Hdr4).
struct nuvo_TD_HEADER_t {
  uint32_t Hdr[8];

  uint32_t TaskID() const { return Hdr[0] & 0xFFFF; }
  uint32_t NetID() const { return (Hdr[0] >> 16) & 0xFF; }
  uint32_t NextSize() const { return (Hdr[1] >> 16) & 0xFF; }
  uint32_t NextPointer() const { return Hdr[5]; }
  uint32_t ENE() const { return (Hdr[6] >> 16) & 0xFF; }
  bool TDE() const { return (Hdr[4] >> 24) & 1; }
  uint32_t Length() const { return TDE() ? 32 : 28; }
};
constexpr uint32_t kNuvoTdMinSize = 28;  // the header without Hdr7
constexpr uint32_t kNuvoTdNotFirst = 1u << 24;
constexpr uint32_t kNuvoTdLast = 1u << 25;
constexpr uint32_t kNuvoTdTaskSwitch = 1u << 12;  // Hdr4
constexpr uint32_t kNuvoDbgEventMask = 0x1C68;     // Hdr3 enables counted as debug events

// The register image a TD's writes apply to: 0xC0000 words (3 MiB).
constexpr uint32_t kNuvoRegWords = 0xC0000;
constexpr uint32_t kNuvoActiveNeWord = 8;

// A command word: bits 2-25 the register word index, bits 26-31 count - 1.
constexpr uint32_t NuvoTdCommand(uint32_t wordIndex, uint32_t count) {
  return (wordIndex & 0xFFFFFF) << 2 | ((count - 1) & 0x3F) << 26;
}

class CDurloTDDrv {
 public:
  // Writes in's header over the TD; false when the TD is shorter than the
  // header or the two disagree on TDE.
  static bool UpdateTDHdr(uint8_t* td, uint32_t size, nuvo_TD_HEADER_t const* in, bool flag);
  // Stamps nid (1..255) into NetID of Hdr0; false for a TD under 28 bytes
  // or a NID out of range (nothing written).
  static bool AssignNID(uint8_t* td, uint32_t size, uint32_t nid);
  // NetID of Hdr0; 0 for a TD under 28 bytes or one with none assigned.
  static unsigned GetNID(uint8_t const* td, uint32_t size);
};
