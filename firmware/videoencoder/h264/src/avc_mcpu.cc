// The H.264 controller's micro-controller blocks: what each of the seven
// units of the pipe gets in its data memory before a run.
#include <cstring>

#include "soc/access.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/bit_writer.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/host_protocol.h"

namespace davev_h264 {

using namespace davev;

namespace {

void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }
// Moves whole 32-bit words, so bytes must be a multiple of 4; otherwise the last read would run
// past the source. The sizes in kPlaces all are.
void Copy(uint64_t gpr, uint32_t to, const uint8_t* from, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; i += 4) Write(gpr, to + i, Get32(from, i));
}

// 32 multiples of 8 per line, each line a permutation.
const uint8_t kMbInputTable[256] = {
    0x00, 0xd8, 0x68, 0xb0, 0xd0, 0x08, 0xb8, 0x60, 0x78, 0xa0, 0x10, 0xc8, 0xa8, 0x70, 0xc0, 0x18, 0xf0, 0x28, 0x98,
    0x40, 0x20, 0xf8, 0x48, 0x90, 0x88, 0x50, 0xe0, 0x38, 0x58, 0x80, 0x30, 0xe8, 0x38, 0xe0, 0x50, 0x88, 0xe8, 0x30,
    0x80, 0x58, 0x40, 0x98, 0x28, 0xf0, 0x90, 0x48, 0xf8, 0x20, 0xc8, 0x10, 0xa0, 0x78, 0x18, 0xc0, 0x70, 0xa8, 0xb0,
    0x68, 0xd8, 0x00, 0x60, 0xb8, 0x08, 0xd0, 0x70, 0xa8, 0x18, 0xc0, 0xa0, 0x78, 0xc8, 0x10, 0x08, 0xd0, 0x60, 0xb8,
    0xd8, 0x00, 0xb0, 0x68, 0x80, 0x58, 0xe8, 0x30, 0x50, 0x88, 0x38, 0xe0, 0xf8, 0x20, 0x90, 0x48, 0x28, 0xf0, 0x40,
    0x98, 0x48, 0x90, 0x20, 0xf8, 0x98, 0x40, 0xf0, 0x28, 0x30, 0xe8, 0x58, 0x80, 0xe0, 0x38, 0x88, 0x50, 0xb8, 0x60,
    0xd0, 0x08, 0x68, 0xb0, 0x00, 0xd8, 0xc0, 0x18, 0xa8, 0x70, 0x10, 0xc8, 0x78, 0xa0, 0xe0, 0x38, 0x88, 0x50, 0x30,
    0xe8, 0x58, 0x80, 0x98, 0x40, 0xf0, 0x28, 0x48, 0x90, 0x20, 0xf8, 0x10, 0xc8, 0x78, 0xa0, 0xc0, 0x18, 0xa8, 0x70,
    0x68, 0xb0, 0x00, 0xd8, 0xb8, 0x60, 0xd0, 0x08, 0xd8, 0x00, 0xb0, 0x68, 0x08, 0xd0, 0x60, 0xb8, 0xa0, 0x78, 0xc8,
    0x10, 0x70, 0xa8, 0x18, 0xc0, 0x28, 0xf0, 0x40, 0x98, 0xf8, 0x20, 0x90, 0x48, 0x50, 0x88, 0x38, 0xe0, 0x80, 0x58,
    0xe8, 0x30, 0x90, 0x48, 0xf8, 0x20, 0x40, 0x98, 0x28, 0xf0, 0xe8, 0x30, 0x80, 0x58, 0x38, 0xe0, 0x50, 0x88, 0x60,
    0xb8, 0x08, 0xd0, 0xb0, 0x68, 0xd8, 0x00, 0x18, 0xc0, 0x70, 0xa8, 0xc8, 0x10, 0xa0, 0x78, 0xa8, 0x70, 0xc0, 0x18,
    0x78, 0xa0, 0x10, 0xc8, 0xd0, 0x08, 0xb8, 0x60, 0x00, 0xd8, 0x68, 0xb0, 0x58, 0x80, 0x30, 0xe8, 0x88, 0x50, 0xe0,
    0x38, 0x20, 0xf8, 0x48, 0x90, 0xf0, 0x28, 0x98, 0x40};

// An entry is a 4-byte bit length followed by 64 bytes of header. Sixteen of them from offset 140
// end at 1228, inside the 1264 bytes copied for that unit.
constexpr uint32_t kEntries = 16, kEntrySize = 68, kEntryBytes = 64;

// The feature word lies just before the rest of the block, so together they form one run of memory
// with size counting both.
struct UnitPlace {
  uint32_t features, block, size;
};
// Indexed by unit number, in the same order as the blocks array in ConfigureMCPUs. The last unit
// has no separate feature address because its block is copied whole.
const UnitPlace kPlaces[7] = {{0x1164000, 0x1164004, 880},  {0x1241000, 0x1241004, 1896},
                              {0x1184000, 0x1184004, 2352}, {0x1261000, 0x1261004, 2480},
                              {0x1281000, 0x1281004, 636},  {0x12A1000, 0x12A1004, 1612},
                              {0, 0x12C4000, 1264}};

}  // namespace

// Hands out the controller's own buffer, not a copy: the next ConfigureMCPUs clears and refills
// it. An unknown unit gives nullptr.
const uint8_t* AvcCore::Block(uint32_t unit) const {
  switch (unit) {
    case kMbInput: return mbInput_;
    case kIntraEst: return intraEst_;
    case kMotionEst: return motionEst_;
    case kModeDecision: return modeDecision_;
    case kReconLuma: return reconLuma_;
    case kReconChroma: return reconChroma_;
    case kCavlc: return cavlc_;
    default: return nullptr;
  }
}

// Copies the shared header with the bits of each byte reversed, and the NAL byte likewise:
// reference 3 with type 5 is 0x65 and comes out as 0xA6. The copy is held to both the caller's
// limit and the size of the source array.
uint32_t AvcCore::GetSliceHeaderForFW(const davev_syntax::H264SliceHeaderParams& slice, uint8_t* out, uint32_t* nalByte,
                                      uint32_t limit) {
  Log("+ CAVCController::GetSliceHeaderForFW\n");
  const uint32_t bits = slice.sharedHeaderBits;
  // Rounds up to whole bytes: 37 bits take 5.
  uint32_t count = (bits + 7) / 8;
  if (count > limit) {
    Log("KODO ERROR: getPPSHeaderForFW count (%u) > length (%u)", count, limit);
    count = limit;
  }
  if (count > davev_syntax::kSharedHeaderBytes) count = davev_syntax::kSharedHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) out[i] = davev_syntax::BitReverseTable256[slice.sharedHeader[i]];
  *nalByte = davev_syntax::BitReverseTable256[((slice.nal_ref_idc << 5) & 0x60) | (slice.nal_unit_type & 0x1F)];
  Log("- CAVCController::GetSliceHeaderForFW\n");
  return bits;
}

// Builds a complete header for each slice, since they differ in the first macroblock number. A
// slice begins where the row map's value changes. Returns the number of entries written, at most
// sixteen.
uint32_t AvcCore::prepSlicHeaderForCavlc(const davev_syntax::H264SliceHeaderParams& slice) {
  davev_syntax::WriteBits* w = new davev_syntax::WriteBits(true);
  if (!w) return 0;
  const uint32_t nal = ((slice.nal_ref_idc << 5) & 0x60) | (slice.nal_unit_type & 0x1F);
  const uint32_t bits = slice.sharedHeaderBits;
  // Starting from 255 makes row 0 open an entry for any other map value.
  uint32_t previous = 255, k = 0;
  for (uint32_t r = 0; r < p_.heightMbs && r < 256; ++r) {
    if (slice.rowSlice[r] == previous) continue;
    previous = slice.rowSlice[r];
    if (k == kEntries) break;
    w->restWriteBits(true);
    w->write_u(nal, 8);
    // The slice's first macroblock address: row 34 of a picture 120 macroblocks wide gives 4080.
    w->write_ue(p_.widthMbs * r);
    for (uint32_t b = 0; b + 8 <= bits; b += 8) w->write_u(slice.sharedHeader[b / 8], 8);
    // The leftover bits are the top ones of the last byte. With 37 bits, four bytes go first and
    // then the fifth byte shifted right by 3.
    if (bits % 8) w->write_u(slice.sharedHeader[bits / 8] >> (8 - bits % 8), bits % 8);
    // Taken before the alignment, so that padding is not counted as header.
    const uint32_t length = uint32_t(w->TotalBits());
    w->align();
    uint8_t* entry = cavlc_ + 140 + kEntrySize * k;
    Put32(entry, 0, length);
    // Capped so that a long header cannot run into the next entry.
    const uint32_t bytes = (length + 7) / 8 < kEntryBytes ? (length + 7) / 8 : kEntryBytes;
    for (uint32_t i = 0; i < bytes; ++i) entry[4 + i] = davev_syntax::BitReverseTable256[w->Data()[i]];
    ++k;
  }
  delete w;
  return k;
}

// Builds the seven blocks in the controller's buffers and copies them to the units at the end, so
// a value must be put in place before the copy loop to reach a unit. restart marks a run that
// continues a frame already begun.
void AvcCore::ConfigureMCPUs(uint64_t gpr, const uint8_t* encode, bool restart) {
  static const uint32_t kControls[10] = {0x117027C, 0x11902B4, 0x124A394, 0x126A114, 0x127A098,
                                         0x128A498, 0x129A0D4, 0x12AA724, 0x12BA0CC, 0x12DA10C};
  Log("+ CAVCController::ConfigureMCPUs\n");
  if (!p_.mcpuControlOff)
    for (uint32_t r : kControls) Write(gpr, r, 1);
  const auto& slice = *reinterpret_cast<const davev_syntax::H264SliceHeaderParams*>(encode + kOffPayload);
  const uint8_t* picture = encode + kAvcPicMgmt;
  const uint32_t W = p_.widthMbs, H = p_.heightMbs;
  const uint32_t frame = Get32(encode, kAvcFrameNumber);
  // The buffers are reused for every run. Many fields below are written only under a condition and
  // rely on this clearing to read as zero otherwise.
  std::memset(mbInput_, 0, sizeof mbInput_);
  std::memset(intraEst_, 0, sizeof intraEst_);
  std::memset(motionEst_, 0, sizeof motionEst_);
  std::memset(modeDecision_, 0, sizeof modeDecision_);
  std::memset(reconLuma_, 0, sizeof reconLuma_);
  std::memset(reconChroma_, 0, sizeof reconChroma_);
  std::memset(cavlc_, 0, sizeof cavlc_);

  if (p_.cavlcHeaderMode) {
    prepSlicHeaderForCavlc(slice);
    Put32(cavlc_, 136, 1);
  }
  uint32_t nal = 0;
  // The call fills nal as well as the header at offset 8, so the NAL byte can be stored only after
  // it.
  Put32(cavlc_, 4, GetSliceHeaderForFW(slice, cavlc_ + 8, &nal, 64));
  Put32(cavlc_, 0, nal);

  // The row map (a resumed run's own slice already inserted into it).
  const uint8_t* map = slice.rowSlice;
  // A fixed slice size is divided with rounding up: 8160 macroblocks at 3600 each make 3 slices.
  // Without one, the last row's map value plus one is the count; the index is held to 0..255, also
  // for a height of 0.
  uint32_t slices = slice.mbsPerSlice ? (W * H + slice.mbsPerSlice - 1) / slice.mbsPerSlice
                                      : uint32_t(map[(H ? H : 1) - 1 < 256 ? (H ? H : 1) - 1 : 255]) + 1;
  if (restart && slice.mbsPerSlice) ++slices;  // the resumed band's slice
  slicesPerFrame_ = slices;
  // With a single slice the map is left zero.
  if (slices >= 2) std::memcpy(mbInput_ + 8, map, sizeof slice.rowSlice);

  const bool flag2C1E = initFlags_[0x1E] != 0;
  if (flag2C1E) {
    std::memcpy(mbInput_ + 596, picture + 1740, 16);
    std::memcpy(mbInput_ + 612, picture + 1756, 4);
    // The table fills bytes 624 to 879, the tail of the block, which the copy loop leaves out when
    // this flag is off.
    std::memcpy(mbInput_ + 624, kMbInputTable, sizeof kMbInputTable);
  }
  // The slice's real QP: an initial offset of 0 and a delta of 2 give 28.
  const uint32_t qp = uint32_t(pps_.pic_init_qp_minus26 + slice.slice_qp_delta + 26);
  Put32(mbInput_, 544, qp);
  Put32(motionEst_, 16, qp);
  Put32(reconChroma_, 156, qp);

  if (initFlags_[0x18]) {
    const uint32_t type = Get32(encode, kAvcFrameType);
    // The static-area decision is made on the frame's first run only, while the QP modulation data
    // is prepared for each run and is told whether it is a resumed one.
    if (!restart) StaticAreaDecision(gpr, picture, frame, type, qp, slice.nal_ref_idc == 0);
    QpModulationData(picture, frame, type, qp, restart);
  }

  const uint32_t cls = slice.slice_type % 5 == 2 ? 0 : slice.slice_type % 5 == 1 ? 2 : 1;
  // With the mode restriction the unit carries on from the motion-vector
  // count the last run left.
  if (p_.modeRestriction) {
    std::memcpy(modeDecision_ + 264, modeTable_[cls], 1800);
    Put32(modeDecision_, 8, savedMvCount_);
  }
  // The tuning block in force: the frame's (picture word 168) or the
  // initialisation's.
  const uint8_t* tuning = frameTuning_ ? picture + 168 : tuning_;
  // The tuning block is 1460 bytes: the first 208 go to three units alike, and the 1252 after them
  // to motion estimation alone.
  std::memcpy(motionEst_ + 56, tuning + 208, 1252);
  std::memcpy(intraEst_ + 28, tuning, 208);
  std::memcpy(modeDecision_ + 32, tuning, 208);
  std::memcpy(reconLuma_ + 12, tuning, 208);
  Put32(modeDecision_, 240, 3);
  Put32(modeDecision_, 256, word2C54_);
  Put32(modeDecision_, 260, 0x4126A0A4);  // 10.414219
  // A resumed run carries on from what the units left when the last run
  // of the frame ended.
  if (restart) {
    // Both units get the same saved data. It has to come after the clearing above, which would
    // wipe it.
    std::memcpy(intraEst_ + 1640, restartData_, sizeof restartData_);
    std::memcpy(motionEst_ + 2076, restartData_, sizeof restartData_);
  }

  Write(gpr, 0x1170010, 15);
  // Read first so that only bit 1 changes.
  Write(gpr, 0x117000C, soc::Read32(gpr + 0x117000C) | 2);
  if (initFlags_[0x1F]) Write(gpr, 0x117001C, 4);
  Write(gpr, 0x1170024, 0);

  // Each condition takes one fixed bit, and the same two words go to all seven units, so a bit
  // moved here moves for every one of them.
  uint32_t features = 0;
  features |= uint32_t(initFlags_[0x1A] != 0) << 0;
  features |= uint32_t(p_.modeRestriction != 0) << 1;
  features |= ((featureBits_ >> 27) & 1) << 2;
  features |= uint32_t((featureBits_ & 1) && slice.slice_type == 0) << 4;
  features |= ((featureBits_ >> 1) & 1) << 6;
  features |= ((featureBits_ >> 2) & 1) << 7;
  features |= uint32_t(flags2b_[0x0E] != 0) << 8;
  features |= uint32_t(flags2b_[0x0B] != 0) << 9;
  features |= ((featureBits_ >> 3) & 1) << 10;
  features |= uint32_t(initFlags_[0x1F] != 0) << 12;
  features |= uint32_t(flags2b_[0x0D] != 0) << 18;
  // Set only for monochrome video coded with CABAC.
  features |= uint32_t(sps_.chroma_format_idc == 0 && pps_.entropy_coding_mode_flag == 1) << 20;
  uint32_t second = 0;
  second |= uint32_t(initFlags_[0x18] != 0) << 0;
  second |= uint32_t(flag0024_ != 0) << 2;
  second |= uint32_t(Get32(picture, 1804) != 0) << 4;
  second |= uint32_t(flag2C1E) << 5;
  // Depends on bit 0 of this word as well: the static selection is not announced without that
  // flag.
  second |= uint32_t(p_.staticSel != 0 && initFlags_[0x18] != 0) << 6;
  second |= uint32_t(p_.flatArea != 0) << 7;
  second |= uint32_t(p_.extremeLuma != 0) << 8;
  second |= uint32_t(initFlags_[0x1B] != 0) << 9;
  uint8_t* const withWords[6] = {mbInput_, intraEst_, motionEst_, modeDecision_, reconLuma_, reconChroma_};
  for (uint8_t* b : withWords) {
    Put32(b, 0, features);
    Put32(b, 4, second);
  }
  // This block keeps the two words at 112 and 116, because its first two hold the NAL byte and the
  // header's bit count.
  Put32(cavlc_, 112, features);
  Put32(cavlc_, 116, second);

  Put32(mbInput_, 588, p_.hwVersion);
  Put32(mbInput_, 592, p_.visibleWidthMbs);
  Put32(mbInput_, 264, slice.mbsPerSlice);
  Put32(motionEst_, 12, p_.hwVersion);
  Put32(motionEst_, 40, p_.cropFlag);
  Put32(motionEst_, 44, p_.cropBits);
  Put32(motionEst_, 48, p_.visibleWidthMbs);
  Put32(motionEst_, 52, p_.visibleHeightMbs);
  Put32(motionEst_, 2340, p_.lowerQp4Mb);
  Put32(motionEst_, 2348, p_.staticRowWords);
  Put32(intraEst_, 8, p_.hwVersion);
  Put32(intraEst_, 12, p_.cropFlag);
  Put32(intraEst_, 16, p_.cropBits);
  Put32(intraEst_, 20, p_.visibleWidthMbs);
  Put32(intraEst_, 24, p_.visibleHeightMbs);
  Put32(modeDecision_, 24, word2C_);
  Put32(modeDecision_, 28, p_.hwVersion);
  Put32(reconLuma_, 8, p_.hwVersion);
  Put32(reconChroma_, 8, slice.mbsPerSlice);
  Put32(reconChroma_, 16, 0);
  Put32(reconChroma_, 20, 0xFFFFFFFF);
  Put32(reconChroma_, 24, p_.hwVersion);
  // Last row and column as indices, not counts: 68 by 120 macroblocks give 67 and 119.
  Put32(reconChroma_, 116, H - 1);
  Put32(reconChroma_, 120, W - 1);
  Put32(reconChroma_, 164, p_.lowerQp4Mb);
  Put32(reconChroma_, 168, p_.staticRowWords);
  Put32(cavlc_, 108, slice.mbsPerSlice);
  Put32(cavlc_, 132, p_.hwVersion);

  const uint8_t* blocks[7] = {mbInput_, intraEst_, motionEst_, modeDecision_, reconLuma_, reconChroma_, cavlc_};
  for (uint32_t u = 0; u < 7; ++u) {
    const UnitPlace& place = kPlaces[u];
    if (u == kCavlc) {
      // Copied from byte 0, its feature words being inside the block.
      Copy(gpr, place.block, blocks[u], place.size);
      continue;
    }
    // Without the table the first unit gets 624 bytes instead of 880.
    const uint32_t size = u == kMbInput && !flag2C1E ? 624 : place.size;
    // The feature word goes to its own address and the copy resumes at byte 4, which is why four
    // bytes are taken off the size. For the first unit these are 0x1164000 and 0x1164004.
    Write(gpr, place.features, features);
    Copy(gpr, place.block, blocks[u] + 4, size - 4);
  }
  if (initFlags_[0x1F]) {
    Log("    ======== features = 0x%08x \n", features);
    Log("    qpmod data offset = 0x%08x, feature offset = 0x%08x, validmb width = 0x%08x, mbi stats size = %d \n", 344u,
        0u, 592u, 184);
    // Clears 258 words, up to but not including 0x1162000, under the same flag that sets feature
    // bit 12.
    for (uint32_t i = 0; i < 1032; i += 4) Write(gpr, 0x1161BF8 + i, 0);
  }
  Log("- CAVCController::ConfigureMCPUs\n");
}

}  // namespace davev_h264
