// The audio DSP block: firmware asset, segment loader, cluster, board
// component and the DSP node (dreppa.h).
#include "audio/dreppa.h"

#include <cstring>
#include <initializer_list>

#include "nimbra/heap.h"
#include "nimbra/services.h"
#include "soc/access.h"

namespace lumbre {

namespace {
constexpr const char* kFile = "DREPPADevice";
constexpr const char* kMapperFile = "DreppaMapper";
// An array with its own address, because setName() tells this placeholder from a heap name by
// pointer, not by text. It must never reach NBRK_free().
constexpr const char kUnknownName[] = "?";
namespace P = AudioNodeProperties;
namespace D = DREPPAProperties;

constexpr uint32_t kLoadFailed = 0xE00002D1;
constexpr uint32_t kTooBig = 0xE00002E8;
constexpr uint32_t kInfoTag = 0x64697575;  // "uuid"
constexpr uint32_t kDsrlTag = FourCC("DSRL");
// Places tried in this order by findFirmwareInfoBlock(); the first that matches wins. They are all
// multiples of 4, as the probe reads them as aligned words.
constexpr uint64_t kInfoOffsets[] = {0x20, 0xC0, 0x204, 0xC00, 0x1020, 0x1204, 0x4020, 0x4204};

uint32_t Le32(const uint8_t* p) { return LoadLe<uint32_t>(p); }
uint64_t Le64(const uint8_t* p) { return LoadLe<uint64_t>(p); }
// [offset, offset + count) inside [0, size), without overflow.
bool Inside(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

// This chip's cores: words to clear in each bank.
constexpr DreppaCoreRecord kCores[kDreppaCoreCount] = {{0x20, 0x80, 0x80, 0, 1}, {0x20, 0x1800, 0xC00, 0x1000, 3}};
// Distance between two cores' register blocks in the DSP window: offset 0x80010 of core 1 lies at
// 0x180010.
constexpr uint64_t kCoreStride = 0x100000;
// Each offset is the first word of a small array. prepare() adds 4 * j to it, so with j = 2 the
// entry 0x80024 clears 0x8002C.
constexpr uint64_t kCoreWords[] = {0x80024, 0x800AC, 0x800CC, 0x800EC, 0x8014C, 0x8016C, 0x801CC, 0x801EC, 0x8024C,
                                   0x8026C, 0x8028C, 0x802AC, 0x802CC, 0x802EC, 0x8030C, 0x8032C, 0x8034C};
}  // namespace

// The three register blocks start unmapped. Code that uses their base tests NBRK_dev_is_mapped()
// first, so DreppaMapDevices() has to succeed before the node can become ready or load firmware.
nbrk_device gDev_LUMBRE_DREPPA = {nullptr, kDreppaWindowPhysical, kDreppaWindowSize, 0};
nbrk_device gDev_lumbre_dreppa_gregs = {nullptr, kDreppaGlobalPhysical, kDreppaGlobalSize, 0};
nbrk_device gDev_DREPPAW_MISC = {nullptr, kDreppaMiscPhysical, kDreppaMiscSize, 0};

// Stops at the first block that can't be mapped; blocks mapped before it in the list are left as
// they are.
uint32_t DreppaMapDevices() {
  for (nbrk_device* d : {&gDev_lumbre_dreppa_gregs, &gDev_DREPPAW_MISC, &gDev_LUMBRE_DREPPA}) {
    if (NBRK_dev_map_registers(d) != NBRK_ST_OK) return kNoResources;
  }
  return kSuccess;
}

// Puts the descriptors back to their starting values and nothing more: no unmap call is made here,
// and DreppaMapDevices() must run again before the blocks are used.
void DreppaResetDevices() {
  gDev_LUMBRE_DREPPA = {nullptr, kDreppaWindowPhysical, kDreppaWindowSize, 0};
  gDev_lumbre_dreppa_gregs = {nullptr, kDreppaGlobalPhysical, kDreppaGlobalSize, 0};
  gDev_DREPPAW_MISC = {nullptr, kDreppaMiscPhysical, kDreppaMiscSize, 0};
}

// ---- Image reading -----------------------------------------------------------------

uint32_t MemoryImageReader::read(const ImageReadRequest& r) {
  // A segment whose local address is still 0 has not been mapped, so copying it ends here instead
  // of writing through a null address.
  if (r.destination == 0) return kNoDestination;
  // With an image of 100 bytes, offset 96 and count 8 fail because only 4 bytes remain. Nothing is
  // written when the range is wrong.
  if (!Inside(r.offset, r.count, mSize)) return kOutOfRange;
  const uint8_t* from = mBase + r.offset;
  if (!r.words) {
    std::memcpy(reinterpret_cast<void*>(r.destination), from, r.count);
    return kSuccess;
  }
  // DSP memory takes aligned 32-bit stores only. A tail under 4 bytes goes
  // into the low bytes of its word, whose other bytes are read and kept.
  uint64_t i = 0;
  // A count of 10 gives two word stores, at 0 and 4, and leaves i at 8 with a tail of 2 for the
  // step below.
  for (; i + 4 <= r.count; i += 4) soc::Write32(r.destination + i, Le32(from + i));
  if (uint64_t const tail = r.count - i) {
    // Only the tail's bytes change: if the word holds 0xAABBCCDD and the last two image bytes are
    // 0x11 and 0x22, the word written back is 0xAABB2211.
    uint32_t word = soc::Read32(r.destination + i);
    for (uint64_t k = 0; k < tail; ++k)
      word = (word & ~(0xFFu << (8 * k))) | static_cast<uint32_t>(from[i + k]) << (8 * k);
    soc::Write32(r.destination + i, word);
  }
  return kSuccess;
}

// Copies kSegmentEntrySize bytes whatever the record is, and load() fetches the trailer through it
// as well, so the caller's buffer needs that much room. The copy goes to ordinary memory, hence no
// word mode.
uint32_t MemoryImageReader::readRecord(uint64_t offset, void* out) {
  return read({offset, kSegmentEntrySize, reinterpret_cast<uint64_t>(out), false});
}

// Turns an address as the DSP sees it into one this code can access, using the first segment that
// covers it. With loadAddress 0x1000, a span of 0x200 and local 0x9000, address 0x1010 becomes
// 0x9010. On failure *out is left untouched; a covering segment that is not mapped gives
// kLoaderNotReady, no covering segment gives kLoaderNotFound.
uint32_t translateSegmentAddress(const DreppaSegment* segments, uint32_t count, uint64_t address, uint64_t* out) {
  if (segments == nullptr) return kLoaderNotReady;
  for (uint32_t i = 0; i < count; ++i) {
    const DreppaSegment& s = segments[i];
    // The lower bound is tested first, so the unsigned subtraction can't wrap.
    if (address < s.loadAddress || address - s.loadAddress >= SegmentSpan(s)) continue;
    if (s.local == 0) return kLoaderNotReady;
    *out = s.local + (address - s.loadAddress);
    return kSuccess;
  }
  return kLoaderNotFound;
}

// Returns a new NBRK_malloc() string that the caller owns, cut at 256 characters, or null when the
// address has no mapped segment, the text is empty or memory runs out. Segments must still hold
// their local addresses, so it has to run before load() unmaps them.
char* audio_copy_segment_name(const DreppaSegment* segments, uint32_t count, uint64_t address) {
  uint64_t local = 0;
  if (translateSegmentAddress(segments, count, address, &local) != kSuccess) return nullptr;
  // Only the segment's image bytes were loaded: the name ends there at the latest.
  const DreppaSegment* s = nullptr;
  // Repeats the search of translateSegmentAddress() with the same test and order. That call has
  // already succeeded, so a segment is found and s is not null afterwards.
  for (uint32_t i = 0; i < count && s == nullptr; ++i) {
    if (address >= segments[i].loadAddress && address - segments[i].loadAddress < SegmentSpan(segments[i]))
      s = &segments[i];
  }
  const uint64_t at = address - s->loadAddress;
  // The image size is rounded down to whole words. With imageSize 0x103 and at 0xF0, room is 0x100
  // - 0xF0 = 0x10. An address inside the span but past the image bytes gets room 0 and thus no
  // name.
  const uint64_t room = at < (s->imageSize & ~uint64_t{3}) ? (s->imageSize & ~uint64_t{3}) - at : 0;
  char text[257];
  uint64_t n = 0;
  while (n < 256 && n < room) {
    const uint64_t a = local + n;
    // Fetches the aligned word around each byte and shifts the byte out, since names may start at
    // any address. For an address ending in 6, the word at 4 is read and shifted right by 16.
    const uint32_t w = soc::Read32(a & ~uint64_t{3});
    const char c = static_cast<char>(w >> (8 * (a & 3)));
    if (c == '\0') break;
    text[n++] = c;
  }
  if (n == 0) return nullptr;
  char* copy = static_cast<char*>(NBRK_malloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// Probes DSP memory that has already been loaded, not the image buffer. A candidate counts only if
// the whole block fits in size and its first two words are the tag and 4. *block_offset is written
// on success only and is relative to local.
uint32_t findFirmwareInfoBlock(uint64_t* block_offset, uint64_t local, uint64_t size) {
  for (uint64_t off : kInfoOffsets) {
    if (!Inside(off, kInfoBlockSize, size)) continue;
    if (soc::Read32(local + off) == kInfoTag && soc::Read32(local + off + 4) == 4) {
      *block_offset = off;
      return kSuccess;
    }
  }
  return kLoaderNotFound;
}

// Gives each segment the address its bytes are copied to. All windows are mapped first, then each
// segment is placed in the first window that holds its full span. A failure may leave earlier
// segments with addresses set, so the caller has to drop the whole table.
uint32_t mapSegmentWindows(DreppaMapper* mapper, DreppaSegment* segments, uint32_t count) {
  DreppaWindow* w = mapper->windows();
  for (uint32_t i = 0; i < mapper->windowCount(); ++i) {
    // A window stays mapped from its first pass on.
    if (w[i].local == 0 && NBRK_vm_map_device(w[i].physical, w[i].size, &w[i].local) != NBRK_ST_OK) {
      // Zero marks the window as unmapped, so the next pass tries again.
      w[i].local = 0;
      return kLoaderNoMemory;
    }
  }
  for (uint32_t s = 0; s < count; ++s) {
    DreppaSegment& seg = segments[s];
    // DSP memory takes whole aligned words only.
    if (seg.loadAddress % 4 != 0) return kLoaderNotFound;
    const uint64_t span = SegmentSpan(seg);
    // The span has to fit in one window. With a window of start 0 and size 0x1000, a segment at
    // 0xF00 with span 0x200 is refused, as only 0x100 bytes are left, even if another window
    // follows directly.
    uint32_t i = 0;
    while (i < mapper->windowCount() &&
           !(seg.loadAddress >= w[i].start && Inside(seg.loadAddress - w[i].start, span, w[i].size)))
      ++i;
    if (i == mapper->windowCount()) return kLoaderNotFound;
    seg.local = w[i].local + (seg.loadAddress - w[i].start);
    // Makes MemoryImageReader::read() use 32-bit stores for this segment instead of memcpy().
    seg.wordCopy = 1;
  }
  return kSuccess;
}

// Forgets the segments' addresses only. The windows keep their mapping, which the next load uses
// again.
uint32_t clearSegmentMappings(DreppaMapper*, DreppaSegment* segments, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) segments[i].local = 0;
  return kSuccess;
}

// ---- Mapper ----------------------------------------------------------------------------

uint32_t DreppaMapper::list(DreppaSegment* segment, uint8_t** buffer, uint64_t* size, bool* allocated,
                            const char* none, const char* mismatch) {
  *allocated = false;
  // The first load makes the buffer; later loads copy into the same one and must bring a list of
  // the same size. A zero-sized list still asks for 1 byte, so that a null result can only mean
  // that memory ran out.
  if (*buffer == nullptr) {
    *buffer = static_cast<uint8_t*>(NBRK_malloc(segment->imageSize != 0 ? segment->imageSize : 1));
    if (*buffer == nullptr) {
      LUMBRE_log(kMapperFile, __LINE__, "%s", none);
      return kLoaderNoMemory;
    }
    *size = segment->imageSize;
    *allocated = true;
  } else if (*size != segment->imageSize) {
    LUMBRE_log(kMapperFile, __LINE__, mismatch, static_cast<size_t>(*size), static_cast<size_t>(segment->imageSize));
    return kLoaderSizeMismatch;
  }
  // The list is copied to plain memory, not to the DSP, so the reader may use memcpy().
  // postSegmentLoad() later reads the pairs from this address.
  segment->local = reinterpret_cast<uint64_t>(*buffer);
  segment->wordCopy = 0;
  return kSuccess;
}

// Fixes the roles by position: the first segment and the last are register lists kept in heap
// buffers, and those between go to DSP memory. With 5 segments, 0 and 4 are lists and 1 to 3 are
// placed in the windows.
uint32_t DreppaMapper::performMapSegments(DreppaSegment* segments, uint32_t count) {
  if (count > kMaxSegments) {
    LUMBRE_log(kMapperFile, __LINE__, "DreppaMapper: too many segments %d, max %d", int(count), int(kMaxSegments));
    return kLoaderTooMany;
  }
  // An image without a segment table has no register lists: its one
  // segment is DSP memory.
  if (count < 2) return mapSegmentWindows(this, segments, count);
  // The lists' budget is checked before anything is allocated for them.
  const uint64_t pre = segments[0].imageSize, post = segments[count - 1].imageSize;
  // Tested only while a buffer is still missing: once both exist, list() holds the sizes to those
  // already accepted. The sum is taken in 64 bits, so two large sizes can't wrap below the budget.
  if ((mRegpre == nullptr || mRegpost == nullptr) && pre + post > kListBudget) {
    LUMBRE_log(kMapperFile, __LINE__, "DreppaMapper: regpre_size(%zu) and regpost_size(%zu) bytes exceed max(%d)",
               static_cast<size_t>(pre), static_cast<size_t>(post), int(kListBudget));
    return kLoaderNoMemory;
  }
  // postSegmentLoad() recognises the lists by these pointers, so the load has to pass the very
  // same array on.
  mRegpreSeg = &segments[0];
  mRegpostSeg = &segments[count - 1];
  bool made_pre = false, made_post = false;
  uint32_t st = list(mRegpreSeg, &mRegpre, &mRegpreSize, &made_pre, "DreppaMapper: no regpre_data",
                     "DreppaMapper: size mismatch regpre_size(%zu) regpre_seg->size(%zu)");
  if (st != kSuccess) return st;
  // If this second list fails, the first buffer stays with the mapper, which uses it on the next
  // load or frees it in reset().
  st = list(mRegpostSeg, &mRegpost, &mRegpostSize, &made_post, "DreppaMapper: no regpost_data",
            "DreppaMapper: size mismatch regpost_size(%zu) regpost_seg->size(%zu)");
  if (st != kSuccess) return st;
  if (made_pre || made_post) mTotal = static_cast<uint32_t>(mRegpreSize + mRegpostSize);
  return mapSegmentWindows(this, segments + 1, count - 2);
}

// Replays a register list into the first window once its bytes are in the heap buffer. Segments
// other than the two lists pass through with success. A list is {offset, value} pairs of 8 bytes
// in little-endian order; 20 bytes hold two pairs and the last 4 bytes are ignored.
uint32_t DreppaMapper::postSegmentLoad(const DreppaSegment* segment) {
  if (segment == nullptr || (segment != mRegpreSeg && segment != mRegpostSeg) || mNumWindows == 0) return kSuccess;
  const DreppaWindow& w = mWindows[0];
  const auto* pairs = reinterpret_cast<const uint8_t*>(segment->local);
  for (uint64_t i = 0; i < segment->imageSize / 8; ++i) {
    const uint32_t offset = Le32(pairs + 8 * i), v = Le32(pairs + 8 * i + 4);
    // The word must lie wholly inside the window and be aligned. With start 0 and size 0x1000,
    // offset 0xFFC passes and 0x1000 does not. A refused pair ends the replay; writes made before
    // it stand, and the result is still success.
    if (offset < w.start || uint64_t{offset} + 4 > w.start + w.size || (offset & 3) != 0) {
      LUMBRE_log(kMapperFile, __LINE__,
                 "DreppaMapper::postSegmentLoad() range check failed <offset,value>: <0x%x, 0x%x>", offset, v);
      break;
    }
    soc::Write32(w.local + (offset - w.start), v);
  }
  return kSuccess;
}

// Drops both lists, so that the next firmware may bring lists of other sizes, again measured
// against the budget. Window mappings are not touched.
void DreppaMapper::reset() {
  NBRK_free(mRegpre);
  NBRK_free(mRegpost);
  mRegpre = mRegpost = nullptr;
  mRegpreSize = mRegpostSize = 0;
  mRegpreSeg = mRegpostSeg = nullptr;
  mTotal = 0;
}

// ---- Cluster ---------------------------------------------------------------------------

uint32_t DreppaCluster::powerUp() {
  // Runs first, so a failure leaves the power device as it was. An id of 0 in mPowerDevices[1]
  // means there is nothing to switch, here and in powerDown().
  const uint32_t st = prepare();
  if (st != kSuccess) return st;
  if (mPowerDevices[1] != 0) NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, mPowerDevices[1], 2);
  return kSuccess;
}

uint32_t DreppaCluster::powerDown() {
  if (mPowerDevices[1] != 0) NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, mPowerDevices[1], 0);
  return kSuccess;
}

// Brings each core's registers and memory banks to a known state before an image is copied in. It
// writes zeros over those banks, so running it after load() would wipe what was loaded there.
uint32_t DreppaCluster::prepare() {
  if (!NBRK_dev_is_mapped(&gDev_lumbre_dreppa_gregs) || !NBRK_dev_is_mapped(&gDev_LUMBRE_DREPPA))
    return kLoaderNotReady;
  const uint64_t dsp = gDev_LUMBRE_DREPPA.base;
  const uint32_t n = soc::Read32(gDev_lumbre_dreppa_gregs.base + 8);
  if (n == 0) return kLoaderNotReady;
  // Only the cores this chip describes are prepared.
  for (uint32_t i = 0; i < n && i < kDreppaCoreCount; ++i) {
    const uint64_t b = dsp + i * kCoreStride;
    // The low four bits say how many entries each register array has, so at most 15 are cleared.
    const uint32_t c = soc::Read32(b + 0x80010);
    soc::Write32(b + 0x8000C, 1);
    soc::Write32(b + 0x80008, 0xFF00FF00);
    for (uint64_t o : {0x80370, 0x80374, 0x80378, 0x8037C}) soc::Write32(b + o, 0);
    for (uint32_t j = 0; j < (c & 0xF); ++j) {
      // Words lie 1024 bytes apart per core, 32 per k and 4 per j: core 1, k = 2, j = 3 is
      // 0xE00000 + 0x400 + 0x40 + 0xC = 0xE0044C.
      for (uint32_t k = 0; k < 8; ++k) soc::Write32(dsp + 0xE00000 + 1024 * i + 32 * k + 4 * j, 0);
      for (uint64_t o : kCoreWords) soc::Write32(b + 4 * j + o, 0);
    }
    // Counts are in words, hence the factor 4. The banks lie 0x10000 bytes apart, so a count above
    // 0x4000 would run into the next bank; a count of 0 skips its banks.
    const DreppaCoreRecord& r = mCores[i];
    for (uint32_t m = 0; m < r.w1; ++m) soc::Write32(b + 4 * m, 0);
    for (uint32_t m = 0; m < r.w3; ++m)
      for (uint64_t bank : {0x10000, 0x20000, 0x30000}) soc::Write32(b + bank + 4 * m, 0);
    for (uint32_t m = 0; m < r.w4; ++m)
      for (uint64_t bank : {0x40000, 0x50000, 0x60000, 0x70000}) soc::Write32(b + bank + 4 * m, 0);
  }
  // Each block is 64 words, or 0x100 bytes, so the four together cover 0xF00800 to 0xF00BFF
  // without a gap.
  for (uint64_t block : {0xF00800, 0xF00900, 0xF00A00, 0xF00B00})
    for (uint64_t w = 0; w < 64; ++w) soc::Write32(dsp + block + 4 * w, 0);
  // Only the accesses matter here; the values are dropped. Two passes over four blocks of 64 words
  // make 512 reads, which must not be removed as dead code.
  for (int pass = 0; pass < 2; ++pass)
    for (uint64_t block : {0xF01000, 0xF01100, 0xF01200, 0xF01300})
      for (uint64_t w = 0; w < 64; ++w) (void)soc::Read32(dsp + block + 4 * w);
  return kSuccess;
}

// ---- Firmware asset ----------------------------------------------------------------------

namespace FA = FirmwareAssetProperties;

VelmorLUMBREAudioFirmwareAsset::VelmorLUMBREAudioFirmwareAsset(uint32_t identifier)
    : VelmorLUMBREAudioNodeBase(identifier, kType, &table_, 0) {
  // Puts the resource's storage in this object's own mBuffer, which is why _readRegister() can
  // read the image straight from there.
  mFirmwareResource.relocate(kCapacity, mBuffer);
  initValue(FA::kFirmwareCapacity, kCapacity);
  initValue(FA::kFirmwareSize, 0);
  initValue(FA::kFirmwareChecksum, 0);
  initValue(FA::kReadOnly, 0);
}

// The constructor gives the image itself no initValue(), unlike the four values that describe it,
// so its id is named here.
bool VelmorLUMBREAudioFirmwareAsset::hasProperty(uint32_t id) {
  return id == FA::kFirmware || VelmorLUMBREAudioNodeBase::hasProperty(id);
}

bool VelmorLUMBREAudioFirmwareAsset::hostWritable(uint32_t id) {
  // The image is code the DSP runs: only the image itself gives it (its
  // built-in firmware), never the host.
  if (id >= FA::kFirmware && id <= FA::kReadOnly) return false;
  return VelmorLUMBREAudioNodeBase::hostWritable(id);
}

uint32_t VelmorLUMBREAudioFirmwareAsset::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (id == FA::kFirmware) {
    if (data == nullptr) return kBadArgument;
    if (size > kCapacity) {
      LUMBRE_COND_FAIL("VelmorLUMBREAudioFirmwareAsset", "inPropertyDataSize <= mFirmwareResource.getMemoryAllocationSize()",
                       kTooBig);
      return kTooBig;
    }
    // Size and checksum are published only after the new image has been taken in, so on failure
    // both values keep describing what was there before.
    const uint32_t st = mFirmwareResource.updateWithResource(size, data, 0);
    if (st != kSuccess) return st;
    setValue(FA::kFirmwareSize, static_cast<uint32_t>(mFirmwareResource.dataSize()));
    setValue(FA::kFirmwareChecksum, mFirmwareResource.checksum());
    return kSuccess;
  }
  if (id >= FA::kFirmwareCapacity && id <= FA::kReadOnly) return kNotWritable;
  return kSuccess;
}

// Bounds the access by the image now held, not by the buffer's capacity, so bytes past the image
// can't be read. Addresses are 4 bytes wide here, whereas the DSP node asks for 8. A size of 0
// passes and copies nothing.
uint32_t VelmorLUMBREAudioFirmwareAsset::checkAccess(uint32_t address_size, uint64_t address, uint32_t size,
                                                     const void* data) {
  if (address_size != sizeof(uint32_t)) {
    LUMBRE_COND_FAIL("VelmorLUMBREAudioFirmwareAsset", "inAddressSize == sizeof(uint32_t)", kBadArgument);
    return kBadArgument;
  }
  if (data == nullptr || size % 4 != 0 || !Inside(address, size, mFirmwareResource.dataSize())) return kBadArgument;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioFirmwareAsset::_readRegister(uint32_t address_size, uint64_t address, uint32_t size,
                                                       void* out) {
  const uint32_t st = checkAccess(address_size, address, size, out);
  if (st == kSuccess) std::memcpy(out, mBuffer + address, size);
  return st;
}

uint32_t VelmorLUMBREAudioFirmwareAsset::_writeRegister(uint32_t address_size, uint64_t address, uint32_t size,
                                                        const void* data) {
  // Register writes are the host's road: they never patch the DSP's code.
  (void)address_size, (void)address, (void)size, (void)data;
  return kNotWritable;
}

// ---- Misc block components ---------------------------------------------------------------

void VelmorLUMBREAudioDREPPAWMiscComponent::write(uint64_t offset, uint32_t v) { soc::Write32(base() + offset, v); }

// Checks everything it can before touching a register, then writes the board's routing, two
// control words and the mux list. The configuration is kept by pointer and read again in enable(),
// so it must outlive its use here. On failure the previous configuration stays in force.
uint32_t VelmorLUMBREAudioDREPPAWMiscComponent::configure(const void* config) {
  const auto* c = static_cast<const DREPPAWMiscConfig*>(config);
  if (c == nullptr || mDevice == nullptr || !NBRK_dev_is_mapped(mDevice)) {
    LUMBRE_PTR_FAIL("VelmorLUMBREAudioDREPPAWMiscComponent", "mDREPPAWMiscHandle", kBadArgument);
    return kBadArgument;
  }
  if (c->numFrameGenMuxWrites > 0 && (c->FrameGenMuxNum == nullptr || c->FrameGenMuxVal == nullptr)) {
    LUMBRE_COND_FAIL("VelmorLUMBREAudioDREPPAWMiscComponent",
                     "!((DREPPAWMiscConfig->numFrameGenMuxWrites > 0) && ((DREPPAWMiscConfig->FrameGenMuxNum == "
                     "nullptr) || (DREPPAWMiscConfig->FrameGenMuxVal == nullptr)))",
                     kBadArgument);
    return kBadArgument;
  }
  // Has to come before the writes below. The Ferolin version sets all mux words to 0x20 and
  // changes the register at 4, so running it later would undo the values configured here.
  uint32_t st = boardRouting(c);
  if (st != kSuccess) return st;
  write(0x04, c->reg04 & 0x1FFFF);
  // High and low parts share one word: 0x12 and 0x34 give 0x1234.
  write(0x2C, uint32_t{c->reg2cHigh} << 8 | c->reg2cLow);
  // 69 mux words from 0x120: a number past them is not written.
  for (uint32_t i = 0; i < c->numFrameGenMuxWrites; ++i) {
    if (c->FrameGenMuxNum[i] < 69) write(0x120 + 4 * uint64_t{c->FrameGenMuxNum[i]}, c->FrameGenMuxVal[i] & 0x3F);
  }
  mConfig = c;
  mConfigured = 1;
  return kSuccess;
}

// Turning on writes the timing from the configuration, so configure() has to come first; without
// one, the two words are written as 0 even when on is true.
uint32_t VelmorLUMBREAudioDREPPAWMiscComponent::enable(bool on) {
  if (mDevice == nullptr || !NBRK_dev_is_mapped(mDevice)) return kBadArgument;
  if (on && mConfig != nullptr) {
    // The mask keeps 28 bits, which leaves 12 for timingA above bit 16: timingA 0x123 and timingB
    // 0x456 give 0x1230456.
    write(0x37C, ((mConfig->timingA << 16) & 0xFFFFFFF) | (mConfig->timingB & 0xFFF));
    write(0x380, (mConfig->timingD & 0xFF) | mConfig->timingC << 16);
  } else {
    write(0x37C, 0);
    write(0x380, 0);
  }
  mEnabled = on ? 1 : 0;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioDREPPAWMiscComponent::reset() {
  if (mDevice == nullptr || !NBRK_dev_is_mapped(mDevice)) return kBadArgument;
  // Covers the 69 mux words that configure() can set, from 0x120 to 0x120 + 4 * 68 = 0x230.
  for (uint64_t o = 0x120; o <= 0x230; o += 4) write(o, 0x20);
  return kSuccess;
}

// Sets the routing in steps: muxes to 0x20, the words at 0x100 to zero, then the global words and
// route pairs, and only at the end the words at 0x100 with bit 16 set. Keep that order, so that
// those words stay zero while the routing changes.
uint32_t VelmorLUMBREAudioDREPPAWMiscComponentFerolin::boardRouting(const DREPPAWMiscConfig* c) {
  if (c->numRoutePairs > 0 && (c->routeIndex == nullptr || c->routeVal == nullptr)) return kBadArgument;
  const uint64_t gregs = gDev_lumbre_dreppa_gregs.base;
  if (!NBRK_dev_is_mapped(&gDev_lumbre_dreppa_gregs)) return kBadArgument;
  for (uint64_t o = 0x120; o <= 0x230; o += 4) write(o, 0x20);
  // Each count is bounded by the words its block has before the next field.
  for (uint32_t i = 0; i < c->countA && i < 4; ++i) write(0x100 + 4 * i, 0);
  // The field holds routeValue less one: 5 gives 0x40 | 4 = 0x44 here and 0x10004 in the last
  // loop. A routeValue of 0 wraps, and the mask turns it into 0x3F.
  for (uint32_t i = 0; i < c->countB && 0xF4 + 4 * i + 4 <= kDreppaGlobalSize; ++i)
    soc::Write32(gregs + 0xF4 + 4 * i, 0x40 | ((c->routeValue - 1u) & 0x3F));
  for (uint32_t i = 0; i < c->numRoutePairs; ++i) {
    if (c->routeIndex[i] < 4) write(0x110 + 4 * uint64_t{c->routeIndex[i]}, c->routeVal[i] & 0x1F);
  }
  // Clears bits 12, 14 and 16 and keeps the others. configure() then writes this register in full,
  // so its final content comes from reg04.
  write(4, read(4) & ~(1u << 12 | 1u << 14 | 1u << 16));
  for (uint32_t i = 0; i < c->countA && i < 4; ++i) write(0x100 + 4 * i, 0x10000 | ((c->routeValue - 1u) & 0xFFFF));
  return kSuccess;
}

// ---- DSP node ----------------------------------------------------------------------------

DREPPADevice::DREPPADevice(uint32_t identifier, VelmorLUMBREAudioFirmwareAsset* asset)
    : AudioNode(identifier, FourCC("drep"), &table_, 1, nullptr, nullptr, 0, nullptr, 0),
      mFirmwareAsset(asset),
      mDREPPACluster(&mMapper, kCores),
      mNames{const_cast<char*>(kUnknownName), const_cast<char*>(kUnknownName)} {
  // These stay 0 until ready() has read the hardware; kClusterValue changes only after a completed
  // load.
  initValue(D::kHardwareVersion, 0);
  initValue(D::kReadied, 0);
  initValue(D::kNumCores, 0);
  initValue(D::kMapperReset, 0);
  initValue(D::kListBudget, 0);
  initValue(D::kClusterValue, 0);
}

DREPPADevice::~DREPPADevice() {
  setName(0, nullptr);
  setName(1, nullptr);
}

// Takes ownership of name, which must come from the NBRK heap, and frees the one it replaces. Null
// brings back the "?" placeholder, which is why the destructor and coldReset() pass null.
void DREPPADevice::setName(int i, char* name) {
  if (mNames[i] != kUnknownName) NBRK_free(mNames[i]);
  mNames[i] = name != nullptr ? name : const_cast<char*>(kUnknownName);
}

// Forgets all state without touching the hardware or calling _disableDreppa(). As the node then
// counts as off, the next change to a state at or above the enable state runs _enableDreppa()
// again. A zero window address is what mapSegmentWindows() takes as not yet mapped.
void DREPPADevice::coldReset() {
  mDreppaEnabled = 0;
  setName(0, nullptr);
  setName(1, nullptr);
  std::memset(mIdentifier, 0, sizeof mIdentifier);
  mMapper.reset();
  mWindow.local = 0;
  mLoadCount = mSwitchCount = 0;
  mOption = 0;
}

bool DREPPADevice::hasProperty(uint32_t id) {
  return (id >= D::kHardwareVersion && id <= D::kClusterValue) || AudioNode::hasProperty(id);
}

bool DREPPADevice::hostWritable(uint32_t id) {
  if (id >= D::kHardwareVersion && id <= D::kClusterValue) return id == D::kMapperReset;
  return AudioNode::hostWritable(id);
}

// Switches power and clock on just long enough to read the version and the core count, then
// switches them off in reverse order. The DSP itself is started later, by a state change. The
// registers must be read between the two halves.
uint32_t DREPPADevice::ready(RunLoop* loop) {
  setValue(D::kReadied, 1);
  uint32_t st = _enableDREPPAPS(true);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAPS(true)", st);
    return st;
  }
  st = _enableDREPPAClock(true);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAClock(true)", st);
    return st;
  }
  if (!NBRK_dev_is_mapped(&gDev_lumbre_dreppa_gregs)) {
    LUMBRE_COND_FAIL(kFile, "NBRK_dev_is_mapped(gDev_lumbre_dreppa_gregs)", kInternal);
    return kInternal;
  }
  setValue(D::kHardwareVersion, soc::Read32(gDev_lumbre_dreppa_gregs.base));
  setValue(D::kNumCores, soc::Read32(gDev_lumbre_dreppa_gregs.base + 8));
  setValue(D::kListBudget, DreppaMapper::kListBudget);
  st = _enableDREPPAClock(false);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAClock(false)", st);
    return st;
  }
  st = _enableDREPPAPS(false);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAPS(false)", st);
    return st;
  }
  setValue(D::kMapperReset, FourCC("wo  "));
  // Tested after the block is off again, so a chip with another core count is refused without
  // being left running. The size of kCores depends on this number.
  if (value(D::kNumCores) != kDreppaCoreCount) {
    LUMBRE_COND_FAIL(kFile,
                     "SOUTH_BRIDGE_LUMBRE_LUMBRE_DREPPAW_LUMBRE_DREPPA_CORE_COUNT == "
                     "mPropertyTable[DREPPAProperties::kNumCores].value",
                     kInternal);
    return kInternal;
  }
  return AudioNode::ready(loop);
}

uint32_t DREPPADevice::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (id == D::kHardwareVersion || id == D::kNumCores) return kNotWritable;
  // Any write is the trigger: neither the data nor its size is looked at.
  if (id == D::kMapperReset) {
    mDREPPACluster.resetMapper();
    return kSuccess;
  }
  if (id >= D::kHardwareVersion && id <= D::kClusterValue) return kNotWritable;
  return AudioNode::_setProperty(id, data, size);
}

// Shared gate of both register paths. While the DSP is off it refuses before looking at the
// arguments, and without a log entry.
uint32_t DREPPADevice::checkAccess(uint32_t address_size, uint64_t address, uint32_t size, const void* data) {
  if (!isDreppaEnabled()) return kUnpowered;
  if (address_size != sizeof(uint64_t)) {
    LUMBRE_COND_FAIL(kFile, "inAddressSize == sizeof(uint64_t)", kBadArgument);
    return kBadArgument;
  }
  // Only the low 32 bits count, and the callers apply the same mask: 0x100000010 means offset
  // 0x10. With a 16 MB window, start 0xFFFFFC takes 4 bytes but not 8.
  const uint64_t start = address & 0xFFFFFFFF;
  // A whole number of aligned words inside the 16 MB window (the sum in 64 bits).
  if (size == 0 || size % 4 != 0 || start % 4 != 0 || data == nullptr || start + size > kDreppaWindowSize ||
      !NBRK_dev_is_mapped(&gDev_LUMBRE_DREPPA)) {
    LUMBRE_COND_FAIL(kFile, "(start + inDataSize) <= kDreppaWindowSize", kBadArgument);
    return kBadArgument;
  }
  return kSuccess;
}

uint32_t DREPPADevice::_readRegister(uint32_t address_size, uint64_t address, uint32_t size, void* out) {
  const uint32_t st = checkAccess(address_size, address, size, out);
  if (st != kSuccess) return st;
  const uint64_t at = gDev_LUMBRE_DREPPA.base + (address & 0xFFFFFFFF);
  auto* o = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < size; i += 4) {
    const uint32_t w = soc::Read32(at + i);
    // Copied bytewise because the caller's buffer need not be aligned, while the device is still
    // read in whole words.
    std::memcpy(o + i, &w, 4);
  }
  return kSuccess;
}

uint32_t DREPPADevice::_writeRegister(uint32_t address_size, uint64_t address, uint32_t size, const void* data) {
  const uint32_t st = checkAccess(address_size, address, size, data);
  if (st != kSuccess) return st;
  const uint64_t at = gDev_LUMBRE_DREPPA.base + (address & 0xFFFFFFFF);
  const auto* d = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < size; i += 4) soc::Write32(at + i, Le32(d + i));
  return kSuccess;
}

// Switches the DSP when a change crosses the enable state, before the base class makes its own
// transition. If the enable state has ordinal 2, going to 3 while off enables, going to 1 while on
// disables, and going to 3 while on does neither.
uint32_t DREPPADevice::_performStateChange(uint32_t type, bool* pending) {
  const uint32_t target = TargetOfTransition(type);
  const int enable_at = StateOrdinal(getEnableState());
  bool switched = false;
  uint32_t st = kSuccess;
  if (StateOrdinal(target) < enable_at && isDreppaEnabled()) {
    switched = true;
    st = _disableDreppa();
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "_disableDreppa()", st);
      return st;
    }
    // The flag moves only after the hook has succeeded, here and below, so a failed switch is
    // tried again at the next change. While _enableDreppa() runs, register access is therefore
    // still refused.
    mDreppaEnabled = 0;
  } else if (StateOrdinal(target) >= enable_at && !isDreppaEnabled()) {
    switched = true;
    st = _enableDreppa();
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "_enableDreppa()", st);
      return st;
    }
    mDreppaEnabled = 1;
  }
  // A failure here does not undo the switch above: the DSP keeps its new state, and the switch is
  // counted.
  st = AudioNode::_performStateChange(type, pending);
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "super::_performStateChange(inTy, outPending)", st);
  if (switched) ++mSwitchCount;
  return st;
}

// Loads the image afresh, apart from the load that _enableDreppa() does. The work is finished on
// return, so nothing is left pending.
uint32_t DREPPADevice::_powerUp(bool* pending) {
  const uint32_t st = _loadFirmware();
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_loadFirmware()", st);
    return st;
  }
  *pending = false;
  return kSuccess;
}

uint32_t DREPPADevice::_powerDown(bool* pending) {
  *pending = false;
  return kSuccess;
}

// Checks that there is an image and a mapped window, prepares the cluster and then copies the
// image in. Loader codes stay in the log; callers get kLoadFailed for a failed load and kNoNode if
// the cluster can't be powered up.
uint32_t DREPPADevice::_loadFirmware() {
  const uint8_t* image = mFirmwareAsset != nullptr ? mFirmwareAsset->imageBuffer() : nullptr;
  const uint64_t size = mFirmwareAsset != nullptr ? mFirmwareAsset->imageSize() : 0;
  if (image == nullptr) {
    LUMBRE_PTR_FAIL(kFile, "image_buffer", kNotReady);
    return kNotReady;
  }
  if (size == 0) {
    LUMBRE_COND_FAIL(kFile, "image_size > 0", kNotReady);
    return kNotReady;
  }
  if (!NBRK_dev_is_mapped(&gDev_LUMBRE_DREPPA)) {
    LUMBRE_COND_FAIL(kFile, "NBRK_dev_is_mapped(gDev_LUMBRE_DREPPA)", kInternal);
    return kInternal;
  }
  MemoryImageReader reader(image, size);
  // Must precede load(), because it clears the cores' memory.
  if (mDREPPACluster.powerUp() != kSuccess) return kNoNode;
  const uint32_t st = load(&reader);
  if (st != kSuccess) {
    LUMBRE_log(kFile, __LINE__, "NBRK exp \"%s\" fail, %s(), ln %d, stat %#x",
               "mDREPPACluster.loadFirmware(&dreppa_firmware)", __func__, __LINE__, st);
    return kLoadFailed;
  }
  ++mLoadCount;
  return kSuccess;
}

// Takes two kinds of image. One with a trailer at its end carries a table of segments; any other
// is treated as a single block of DSP memory at load address 0. All destinations are fixed before
// the first copy, so a table that doesn't fit fails before any segment's bytes are written.
uint32_t DREPPADevice::load(MemoryImageReader* reader) {
  const uint64_t size = reader->size();
  uint8_t trailer[kTrailerSize] = {};
  bool segmented = false;
  uint64_t table = 0, count = 1;
  if (size >= kTrailerSize && reader->readRecord(size - kTrailerSize, trailer) == kSuccess &&
      Le32(trailer) == kFwsgMagic) {
    // An image with the right magic but another version is refused, not loaded as a plain block.
    if (Le32(trailer + 4) != kFwsgVersion) return kLoaderNotReady;
    segmented = true;
    table = Le32(trailer + 8);
    // Read as 32 bits and held in 64, so the product in the check below can't overflow. The limit
    // on the number of segments is applied later, in performMapSegments().
    count = Le32(trailer + 12);
    // The table lies before the trailer, and a segmented image has at
    // least its two register lists.
    if (count < 2 || !Inside(table, count * kSegmentEntrySize, size - kTrailerSize)) return kLoaderNotFound;
  }
  // Freed at the single exit at the end; from here on, errors travel in st instead of returning
  // early.
  auto* segments = static_cast<DreppaSegment*>(NBRK_calloc(count, sizeof(DreppaSegment)));
  if (segments == nullptr) return kLoaderNoMemory;
  uint32_t st = kSuccess;
  if (!segmented) {
    segments[0] = {0, 0, size, 0, 0, 0};
  } else {
    for (uint64_t i = 0; i < count && st == kSuccess; ++i) {
      uint8_t e[kSegmentEntrySize];
      st = reader->readRecord(table + i * kSegmentEntrySize, e);
      DreppaSegment& s = segments[i];
      s = {Le64(e), Le32(e + 8), Le32(e + 12), Le32(e + 16), 0, 0};
      // Every segment's bytes lie in the image, and no segment copies more
      // than the memory it names.
      if (st == kSuccess && (!Inside(s.imageOffset, s.imageSize, size) ||
                             (s.memorySize != 0 && s.imageSize > s.memorySize)))
        st = kLoaderNotFound;
    }
  }
  const uint32_t n = static_cast<uint32_t>(count);
  if (st == kSuccess) st = mMapper.performMapSegments(segments, n);
  // Runs in table order, so the first register list is handled before DSP memory is filled and the
  // last one after it. The first error stops the remaining segments.
  for (uint32_t i = 0; i < n && st == kSuccess; ++i) {
    st = mDREPPACluster.preSegmentLoad(&segments[i]);
    if (st == kSuccess)
      st = reader->read({segments[i].imageOffset, segments[i].imageSize, segments[i].local, segments[i].wordCopy != 0});
    if (st == kSuccess) st = mDREPPACluster.postSegmentLoad(&segments[i]);
  }
  // The information block is in the first segment loaded into DSP memory.
  const DreppaSegment* first = segmented ? (n > 2 ? &segments[1] : nullptr) : &segments[0];
  const DreppaSegment* code = segmented ? segments + 1 : segments;
  const uint32_t code_count = segmented ? n - 2 : 1;
  if (st == kSuccess && first != nullptr) st = readInfo(code, code_count, first);
  if (st == kSuccess) st = mDREPPACluster.loadComplete();
  if (st == kSuccess) {
    // Comes after readInfo(), which still needs the local addresses to read names and options.
    mDREPPACluster.mapper()->unmapSegments(segments, n);
    setValue(D::kClusterValue, mDREPPACluster.value());
  }
  NBRK_free(segments);
  return st;
}

// Reads names, identifier and options back from DSP memory. The words at 8 and 12 locate the names
// relative to the segment's load address; the 16 bytes from 16 on are the identifier; the words at
// 32 and 36 give the options' offset and length within the segment.
uint32_t DREPPADevice::readInfo(const DreppaSegment* segments, uint32_t count, const DreppaSegment* first) {
  uint64_t block = 0;
  // A firmware without an information block keeps the names it had ("?").
  if (findFirmwareInfoBlock(&block, first->local, first->imageSize & ~uint64_t{3}) != kSuccess) return kSuccess;
  const uint64_t at = first->local + block;
  // A name that can't be read comes back as null and becomes "?", so it doesn't fail the load.
  setName(0, audio_copy_segment_name(segments, count, first->loadAddress + soc::Read32(at + 8)));
  setName(1, audio_copy_segment_name(segments, count, first->loadAddress + soc::Read32(at + 12)));
  for (uint32_t i = 0; i < 16; i += 4) {
    const uint32_t w = soc::Read32(at + 16 + i);
    std::memcpy(mIdentifier + i, &w, 4);
  }
  // An area that is misaligned or reaches past the image leaves mOption as it was, and the load
  // still succeeds.
  const uint64_t opt = soc::Read32(at + 32), len = soc::Read32(at + 36);
  const uint64_t room = first->imageSize & ~uint64_t{3};
  if (!Inside(opt, len, room) || (opt & 3) != 0) return kSuccess;
  // The options: records {tag, length, value}, each inside the area.
  uint8_t option = 0;
  // Needs a full 8-byte header to go on, and the value must end inside the area. Values are padded
  // to whole words: a length of 1 advances p by 12, a length of 5 by 16. If the tag occurs twice,
  // the later record wins; if it is absent, the option is 0.
  for (uint64_t p = 0; p + 8 <= len;) {
    const uint32_t tag = soc::Read32(first->local + opt + p), l = soc::Read32(first->local + opt + p + 4);
    if (!Inside(p + 8, l, len)) break;
    if (tag == kDsrlTag && l == 1) option = static_cast<uint8_t>(soc::Read32(first->local + opt + p + 8));
    p += 8 + ((uint64_t{l} + 3) & ~uint64_t{3});
  }
  mOption = option;
  return mDREPPACluster.options(nullptr, len, option);
}

// ---- m5512 -------------------------------------------------------------------------------

DREPPAManagerDevicem5512::DREPPAManagerDevicem5512(uint32_t identifier, VelmorLUMBREAudioFirmwareAsset* asset,
                                                   VelmorLUMBREAudioDREPPAWMiscComponent* misc,
                                                   const DREPPAWMiscConfig* config, RoutePair route)
    : DREPPADevice(identifier, asset), mDriverDREPPAWMisc(misc), mConfigDREPPAWMisc(config), mRoute(route) {}

// Fetches the clock and power handles before the base class starts, since _enableDREPPAClock() and
// _enableDREPPAPS() answer kNotReady without them.
uint32_t DREPPAManagerDevicem5512::init(AudioProvider* provider, RunLoop* loop) {
  if (PMGRClkGenClock::getInstance(&mPMGRClkGenDREPPAClk, mDREPPAClkRegOffset) != kSuccess ||
      mPMGRClkGenDREPPAClk == nullptr) {
    LUMBRE_PTR_FAIL(kFile, "mPMGRClkGenDREPPAClk", kBadArgument);
    return kBadArgument;
  }
  if (PMGR::getInstance(&mPMGRDREPPA, AUD_PMGR_DEVICE_DREPPA) != kSuccess || mPMGRDREPPA == nullptr) {
    LUMBRE_PTR_FAIL(kFile, "mPMGRDREPPA", kBadArgument);
    return kBadArgument;
  }
  return AudioNode::init(provider, loop);
}

// Turning off sets the reset and releases it again before power is removed, and each step runs
// only if the one before it succeeded.
uint32_t DREPPAManagerDevicem5512::_enableDREPPAPS(bool on) {
  if (mPMGRDREPPA == nullptr) return kNotReady;
  if (on) return mPMGRDREPPA->enable(true);
  uint32_t st = mPMGRDREPPA->reset(true);
  if (st == kSuccess) st = mPMGRDREPPA->reset(false);
  if (st == kSuccess) st = mPMGRDREPPA->enable(false);
  return st;
}

uint32_t DREPPAManagerDevicem5512::_enableDREPPAClock(bool on) {
  if (mPMGRClkGenDREPPAClk == nullptr) return kNotReady;
  uint32_t st;
  // The source and frequency are set before the clock is enabled; turning off leaves them alone.
  if (on && (st = mPMGRClkGenDREPPAClk->setSource(mDREPPAClkSrc, mDREPPAClkFreq)) != kSuccess)
    LUMBRE_EXP_FAIL(kFile, "mPMGRClkGenDREPPAClk->setSource(mDREPPAClkSrc, mDREPPAClkFreq)", st);
  if ((st = mPMGRClkGenDREPPAClk->enable(on)) != kSuccess)
    LUMBRE_EXP_FAIL(kFile, "mPMGRClkGenDREPPAClk->enable(inEnable)", st);
  return kSuccess;
}

// The order matters: clock and power come first, as the registers are used after them; the misc
// block is reset before the firmware load and configured after it. The misc steps need both a
// driver and a configuration and are skipped otherwise. An error returns at once without undoing
// earlier steps.
uint32_t DREPPAManagerDevicem5512::_enableDreppa() {
  uint32_t st = _enableDREPPAClock(true);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAClock(true)", st);
    return st;
  }
  if ((st = _enableDREPPAPS(true)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAPS(true)", st);
    return st;
  }
  if (mConfigDREPPAWMisc != nullptr && mDriverDREPPAWMisc != nullptr && (st = mDriverDREPPAWMisc->reset()) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "mDriverDREPPAWMisc->reset()", st);
    return st;
  }
  if ((st = _loadFirmware()) != kSuccess) return st;
  if (mConfigDREPPAWMisc != nullptr && mDriverDREPPAWMisc != nullptr) {
    if ((st = mDriverDREPPAWMisc->configure(mConfigDREPPAWMisc)) != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "mDriverDREPPAWMisc->configure(mConfigDREPPAWMisc)", st);
      return st;
    }
    if ((st = mDriverDREPPAWMisc->enable(true)) != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "mDriverDREPPAWMisc->enable(true)", st);
      return st;
    }
  }
  // The route word lies in the DSP's window.
  if (mRoute.set && 0xF01000 + 4 * uint64_t{mRoute.index} + 4 <= kDreppaWindowSize &&
      NBRK_dev_is_mapped(&gDev_LUMBRE_DREPPA)) {
    soc::Write32(gDev_LUMBRE_DREPPA.base + 0xF01000 + 4 * uint64_t{mRoute.index}, mRoute.value);
    soc::Write32(gDev_LUMBRE_DREPPA.base + 0xF01000 + 4 * uint64_t{mRoute.index}, mRoute.value);
  }
  return kSuccess;
}

// Goes the other way round: the misc timing is cleared while the block still has power and clock,
// then power goes, then the clock. It needs no configuration, as enable(false) only writes zeros.
uint32_t DREPPAManagerDevicem5512::_disableDreppa() {
  uint32_t st;
  if (mDriverDREPPAWMisc != nullptr && (st = mDriverDREPPAWMisc->enable(false)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "mDriverDREPPAWMisc->enable(false)", st);
    return st;
  }
  if ((st = _enableDREPPAPS(false)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAPS(false)", st);
    return st;
  }
  if ((st = _enableDREPPAClock(false)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "_enableDREPPAClock(false)", st);
    return st;
  }
  return kSuccess;
}

}  // namespace lumbre
