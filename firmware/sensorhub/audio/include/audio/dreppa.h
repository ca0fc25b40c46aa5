// The audio DSP block: its firmware asset (the image as data), the segment
// loader (image reader, segment records, memory windows, the register
// pre- and post-load lists), the cluster that prepares the two cores before
// each load, the DSP's board component, and the DSP node with its power,
// clock, load and register access.
//
// Everything in an image is outside input: its trailer, table, sizes and
// offsets are checked against the image and the DSP's windows before a byte
// is copied, and nothing in it ever runs on this core.
#pragma once

#include <cstdint>

#include "audio/node.h"
#include "audio/soc.h"
#include "nimbra/device.h"

namespace lumbre {

// ---- The board's DSP windows ------------------------------------------------------

// The DSP's memory and registers: one 16 MB window of device addresses
// 0..0xFFFFFF.
inline constexpr uint64_t kDreppaWindowPhysical = 0x2'4B00'0000;
inline constexpr uint64_t kDreppaWindowSize = 0x100'0000;
// The DSP's global registers (word 0 hardware version, word 2 core count)
// and its miscellaneous block (frame generator, FIFO routing).
inline constexpr uint64_t kDreppaGlobalPhysical = 0x2'4C00'0000;
inline constexpr uint64_t kDreppaGlobalSize = 0x1000;
inline constexpr uint64_t kDreppaMiscPhysical = 0x2'4C01'0000;
inline constexpr uint64_t kDreppaMiscSize = 0x1000;
inline constexpr uint32_t kDreppaCoreCount = 2;

extern nbrk_device gDev_LUMBRE_DREPPA;
extern nbrk_device gDev_lumbre_dreppa_gregs;
extern nbrk_device gDev_DREPPAW_MISC;
// The platform's mapping of the three windows (once; later calls keep it).
uint32_t DreppaMapDevices();
// For a cold boot and tests: the records back to their physical addresses.
void DreppaResetDevices();

// ---- Image reading -----------------------------------------------------------------

struct ImageReadRequest {
  uint64_t offset;
  uint64_t count;
  uint64_t destination;  // a heap address, or a mapped DSP address when words is set
  bool words;            // 32-bit stores only (DSP memory)
};

// A reader over an image in memory. A request that does not lie wholly in
// the image is refused (computed without overflow).
class MemoryImageReader {
 public:
  static constexpr uint32_t kNoDestination = 0x80000007;
  static constexpr uint32_t kOutOfRange = 0x80000001;
  MemoryImageReader(const uint8_t* base, uint64_t size) : mBase(base), mSize(size) {}
  virtual ~MemoryImageReader() = default;
  virtual uint32_t read(const ImageReadRequest& request);
  virtual uint64_t size() const { return mSize; }
  // One 32-byte record at the offset, into out.
  uint32_t readRecord(uint64_t offset, void* out);

 private:
  const uint8_t* mBase;
  uint64_t mSize;
};

// The image's last 32 bytes and its segment table's entries.
inline constexpr uint32_t kFwsgMagic = 0x67737766;  // "fwsg"
inline constexpr uint32_t kFwsgVersion = 1;
inline constexpr uint32_t kTrailerSize = 32;
inline constexpr uint32_t kSegmentEntrySize = 32;

// One segment as loaded: where it goes, what of the image it holds, and
// its destination (a heap buffer for the register lists, a mapped DSP
// address otherwise).
struct DreppaSegment {
  uint64_t loadAddress;
  uint64_t imageOffset;
  uint64_t imageSize;
  uint64_t memorySize;
  uint64_t local;
  uint8_t wordCopy;
};
// The bytes of DSP memory a segment covers (its memory size, else its image size).
inline uint64_t SegmentSpan(const DreppaSegment& s) { return s.memorySize != 0 ? s.memorySize : s.imageSize; }

struct DreppaWindow {
  uint64_t start;
  uint64_t size;
  uint64_t physical;
  uint64_t local;  // the mapping (0 until mapped)
};

// Loader results.
inline constexpr uint32_t kLoaderTooMany = 0x80000001;
inline constexpr uint32_t kLoaderNoMemory = 0x80000005;
inline constexpr uint32_t kLoaderNotReady = 0x80000007;
inline constexpr uint32_t kLoaderSizeMismatch = 0x8000000A;
inline constexpr uint32_t kLoaderNotFound = 0x8000000C;

// The address in the first record holding it (the local copy's address).
uint32_t translateSegmentAddress(const DreppaSegment* segments, uint32_t count, uint64_t address, uint64_t* out);
// A heap copy of the string at the DSP address (at most 256 characters and
// never past its segment's image bytes), or null.
char* audio_copy_segment_name(const DreppaSegment* segments, uint32_t count, uint64_t address);
// The firmware information block of a segment of `size` bytes at the DSP
// address `local`: the first candidate offset whose whole 40-byte block
// lies in the segment and holds "uuid" and version 4.
uint32_t findFirmwareInfoBlock(uint64_t* block_offset, uint64_t local, uint64_t size);
inline constexpr uint32_t kInfoBlockSize = 40;

class DreppaMapper;
uint32_t mapSegmentWindows(DreppaMapper* mapper, DreppaSegment* segments, uint32_t count);
uint32_t clearSegmentMappings(DreppaMapper* mapper, DreppaSegment* segments, uint32_t count);

// The segment mapper: the DSP's memory windows and the register lists kept
// in heap buffers between loads.
class DreppaMapper {
 public:
  static constexpr uint32_t kMaxSegments = 18;
  static constexpr uint32_t kListBudget = 5120;

  DreppaMapper(DreppaWindow* windows, uint32_t count) : mWindows(windows), mNumWindows(count) {}
  virtual ~DreppaMapper() { reset(); }
  virtual uint32_t performMapSegments(DreppaSegment* segments, uint32_t count);
  virtual uint32_t unmapSegments(DreppaSegment* segments, uint32_t count) {
    return clearSegmentMappings(this, segments, count);
  }
  virtual uint32_t postSegmentLoad(const DreppaSegment* segment);
  virtual void reset();
  uint32_t totalSize() const { return mTotal; }
  uint64_t regpreSize() const { return mRegpreSize; }
  uint64_t regpostSize() const { return mRegpostSize; }
  DreppaWindow* windows() { return mWindows; }
  uint32_t windowCount() const { return mNumWindows; }

 private:
  uint32_t list(DreppaSegment* segment, uint8_t** buffer, uint64_t* size, bool* allocated, const char* none,
                const char* mismatch);

  DreppaWindow* mWindows;
  uint32_t mNumWindows;
  DreppaSegment* mRegpreSeg = nullptr;
  uint8_t* mRegpre = nullptr;
  uint64_t mRegpreSize = 0;
  DreppaSegment* mRegpostSeg = nullptr;
  uint8_t* mRegpost = nullptr;
  uint64_t mRegpostSize = 0;
  uint32_t mTotal = 0;
};

// Words to clear per core before a load.
struct DreppaCoreRecord {
  uint32_t unused0;
  uint32_t w4;
  uint32_t w3;
  uint32_t w1;
  uint32_t unused1;
};

// The two cores' cluster: it prepares the cores before every load and
// forwards the register lists to its mapper.
class DreppaCluster {
 public:
  DreppaCluster(DreppaMapper* mapper, const DreppaCoreRecord* cores) : mMapper(mapper), mCores(cores) {}
  virtual ~DreppaCluster() = default;
  virtual uint32_t powerUp();
  virtual uint32_t powerDown();
  virtual uint32_t prepare();
  virtual uint32_t preSegmentLoad(const DreppaSegment*) { return kSuccess; }
  virtual uint32_t loadComplete() { return kSuccess; }
  virtual uint32_t options(const uint8_t*, uint64_t, uint8_t) { return kSuccess; }
  virtual uint32_t postSegmentLoad(const DreppaSegment* s) { return mMapper->postSegmentLoad(s); }
  virtual void resetMapper() { mMapper->reset(); }
  virtual uint32_t value() { return 0; }
  DreppaMapper* mapper() { return mMapper; }
  uint32_t secondPowerDevice() const { return mPowerDevices[1]; }

 private:
  DreppaMapper* mMapper;
  uint32_t mPowerDevices[2] = {0, 0};
  const DreppaCoreRecord* mCores;
};

// ---- Firmware asset ('drfw') -----------------------------------------------------

namespace FirmwareAssetProperties {
enum : uint32_t { kFirmware = 200, kFirmwareCapacity = 201, kFirmwareSize = 202, kFirmwareChecksum = 203, kReadOnly = 204 };
}

struct FirmwareAssetTable {
  SizedPropertyTable<12> table_;
};
class VelmorLUMBREAudioFirmwareAsset : private FirmwareAssetTable, public VelmorLUMBREAudioNodeBase {
 public:
  static constexpr uint32_t kCapacity = 65536;
  static constexpr uint32_t kType = FourCC("FWAt");
  explicit VelmorLUMBREAudioFirmwareAsset(uint32_t identifier);
  const uint8_t* imageBuffer() const { return mFirmwareResource.dataSize() != 0 ? mBuffer : nullptr; }
  uint64_t imageSize() const { return mFirmwareResource.dataSize(); }
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t _readRegister(uint32_t address_size, uint64_t address, uint32_t size, void* out) override;
  uint32_t _writeRegister(uint32_t address_size, uint64_t address, uint32_t size, const void* data) override;

 private:
  uint32_t checkAccess(uint32_t address_size, uint64_t address, uint32_t size, const void* data);
  VelmorLUMBREAudioResource mFirmwareResource;
  uint8_t mBuffer[kCapacity];
};

// ---- DSP misc block board component ----------------------------------------------------

struct DREPPAWMiscConfig {
  uint32_t reg04;               // 17 bits
  uint8_t reg2cLow;
  uint16_t reg2cHigh;
  uint8_t numFrameGenMuxWrites;
  const uint8_t* FrameGenMuxNum;
  const uint8_t* FrameGenMuxVal;
  uint32_t timingA, timingB, timingC, timingD;  // registers 0x37C and 0x380
  // The board's routing.
  uint8_t routeValue;
  uint8_t countA;
  uint8_t countB;
  uint8_t numRoutePairs;
  const uint8_t* routeIndex;
  const uint8_t* routeVal;
};

class VelmorLUMBREAudioDREPPAWMiscComponent : public VelmorLUMBREAudioSoCComponent {
 public:
  using VelmorLUMBREAudioSoCComponent::VelmorLUMBREAudioSoCComponent;
  uint32_t configure(const void* config) override;
  uint32_t enable(bool on) override;
  uint32_t reset() override;

 protected:
  virtual uint32_t boardRouting(const DREPPAWMiscConfig*) { return kSuccess; }
  void write(uint64_t offset, uint32_t value);

 private:
  const DREPPAWMiscConfig* mConfig = nullptr;
};

class VelmorLUMBREAudioDREPPAWMiscComponentFerolin : public VelmorLUMBREAudioDREPPAWMiscComponent {
 public:
  using VelmorLUMBREAudioDREPPAWMiscComponent::VelmorLUMBREAudioDREPPAWMiscComponent;

 protected:
  uint32_t boardRouting(const DREPPAWMiscConfig* config) override;
};

// ---- The DSP node ('drep') -------------------------------------------------------------

namespace DREPPAProperties {
enum : uint32_t {
  kHardwareVersion = 200,
  kReadied = 201,
  kNumCores = 202,
  kMapperReset = 203,
  kListBudget = 204,
  kClusterValue = 205,
};
}

struct DreppaNodeTable {
  SizedPropertyTable<40> table_;
};
class DREPPADevice : protected DreppaNodeTable, public AudioNode {
 public:
  DREPPADevice(uint32_t identifier, VelmorLUMBREAudioFirmwareAsset* asset);
  // The segment names a load copied go back to the heap ("?" is shared).
  ~DREPPADevice() override;
  uint32_t ready(RunLoop* loop) override;
  bool isDreppaEnabled() const { return mDreppaEnabled != 0; }
  virtual uint32_t getEnableState() { return AudioNodeStates::kPreWarm0; }
  const char* segmentName(int i) const { return mNames[i & 1]; }
  const uint8_t* firmwareIdentifier() const { return mIdentifier; }
  uint32_t loadCount() const { return mLoadCount; }
  uint8_t optionByte() const { return mOption; }
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;
  // For a cold boot: disabled, the names and the mapper's lists forgotten.
  void coldReset();

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t _readRegister(uint32_t address_size, uint64_t address, uint32_t size, void* out) override;
  uint32_t _writeRegister(uint32_t address_size, uint64_t address, uint32_t size, const void* data) override;
  uint32_t _performStateChange(uint32_t type, bool* pending) override;
  uint32_t _powerUp(bool* pending) override;
  uint32_t _powerDown(bool* pending) override;
  virtual uint32_t _enableDreppa() { return kUnsupported; }
  virtual uint32_t _disableDreppa() { return kUnsupported; }
  virtual uint32_t _enableDREPPAPS(bool) { return kSuccess; }
  virtual uint32_t _enableDREPPAClock(bool) { return kSuccess; }
  uint32_t _loadFirmware();

  VelmorLUMBREAudioFirmwareAsset* mFirmwareAsset;
  uint8_t mDreppaEnabled = 0;
  DreppaWindow mWindow{0, kDreppaWindowSize, kDreppaWindowPhysical, 0};
  DreppaMapper mMapper{&mWindow, 1};
  DreppaCluster mDREPPACluster;

 private:
  uint32_t checkAccess(uint32_t address_size, uint64_t address, uint32_t size, const void* data);
  uint32_t load(MemoryImageReader* reader);
  uint32_t readInfo(const DreppaSegment* segments, uint32_t count, const DreppaSegment* first);
  void setName(int i, char* name);
  char* mNames[2];
  uint8_t mIdentifier[16] = {};
  uint8_t mOption = 0;
  uint32_t mLoadCount = 0;
  uint32_t mSwitchCount = 0;
};

// The m5512 chip's DSP node: its power-manager instance and clock, the
// enable and disable sequences (clock, power, firmware, routing).
class DREPPAManagerDevicem5512 : public DREPPADevice {
 public:
  struct RoutePair {
    bool set;
    uint32_t index;
    uint32_t value;
  };
  DREPPAManagerDevicem5512(uint32_t identifier, VelmorLUMBREAudioFirmwareAsset* asset,
                           VelmorLUMBREAudioDREPPAWMiscComponent* misc, const DREPPAWMiscConfig* config,
                           RoutePair route);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;
  uint32_t getEnableState() override { return AudioNodeStates::kPreWarm1; }

 protected:
  uint32_t _enableDreppa() override;
  uint32_t _disableDreppa() override;
  uint32_t _enableDREPPAPS(bool on) override;
  uint32_t _enableDREPPAClock(bool on) override;

 private:
  uint32_t mDREPPAClkRegOffset = kDreppaClockOffset;
  uint32_t mDREPPAClkSrc = FourCC("pllf");
  uint64_t mDREPPAClkFreq = 288000000;
  PMGRClkGenClock* mPMGRClkGenDREPPAClk = nullptr;
  VelmorLUMBREAudioPMGR* mPMGRDREPPA = nullptr;
  VelmorLUMBREAudioDREPPAWMiscComponent* mDriverDREPPAWMisc;
  const DREPPAWMiscConfig* mConfigDREPPAWMisc;
  RoutePair mRoute;
};

}  // namespace lumbre
