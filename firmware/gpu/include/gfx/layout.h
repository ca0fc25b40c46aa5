// Offsets of the blocks the GPU control firmware shares with its host
// driver (all little-endian), and of its GPU registers.
#pragma once

#include <cstdint>

namespace gfx {

// Endpoints and messages.
inline constexpr uint32_t kMsgEndpoint = 6;   // "gfx_msgs"
inline constexpr uint32_t kIntsEndpoint = 7;  // "gfx_ints"
inline constexpr uint64_t kDoorbell = 0x0042000000000000ull;
inline constexpr uint32_t kInitType = 0x81;

// Init header (160 bytes at the start of the init page).
inline constexpr uint64_t kInitPageSize = 0x4000;
inline constexpr uint64_t kInitHeaderSize = 160;
namespace init {
inline constexpr uint64_t kRoot = 0x10, kHostControl = 0x18, kMapQueue = 0x20;
inline constexpr uint64_t kPageSize = 0x28, kPageShift = 0x2a, kL1Sub = 0x2d, kL1Min = 0x2e, kL1Shift = 0x2f;
inline constexpr uint64_t kL1Mask = 0x3c, kL2Size = 0x4c, kL2Shift = 0x4f, kL2Valid = 0x54, kL2Addr = 0x5c;
inline constexpr uint64_t kL2Index = 0x64, kL3Size = 0x6c, kL3Shift = 0x6f, kL3Addr = 0x7c, kL3Index = 0x84;
inline constexpr uint64_t kDescriptors = 0x90, kDescriptorCount = 0x98;
}  // namespace init
// A memory descriptor or map request (20 bytes).
inline constexpr uint64_t kMapRequestSize = 20;
inline constexpr uint32_t kMaxDescriptors = kInitPageSize / kMapRequestSize;  // 819 fit the page
inline constexpr uint64_t kHostPage = 0x4000;

// Ring control: +0 read index (reader), +0x10 write index (writer).
inline constexpr uint64_t kRingRead = 0, kRingWrite = 0x10, kRingControlSize = 0x20;

// ZunfelSharedRoot.
namespace root {
inline constexpr uint64_t kQueues = 0x00;  // 4 x {control, entries}, 16 bytes apart
inline constexpr uint64_t kEventRing = 0x40, kEventRecords = 0x48;
inline constexpr uint64_t kLogRings = 0x50, kLogSlots = 0x58;
inline constexpr uint64_t kTraceRing = 0x60, kTraceRecords = 0x68;
inline constexpr uint64_t kStatsRing = 0x70, kStatsRecords = 0x78;
inline constexpr uint64_t kDmRecords = 0xd0;  // VDM, PDM, CDM: 0xd0, 0xd8, 0xe0
inline constexpr uint64_t kPowerRecord = 0xe8, kFaultBlock = 0xf0, kFwCommandHeader = 0xf8;
inline constexpr uint64_t kUtilisation = 0x7a8, kConfig = 0x7b8, kGenerations = 0x7c0, kLogRecords = 0x7c8;
inline constexpr uint64_t kLogCounters = 0x7e8, kLogNumbers = 0x800;
inline constexpr uint64_t kSamplingActive = 0x84c;
inline constexpr uint64_t kPbTable = 0x1ff8;  // the GPU's parameter-buffer table (127 rows of 16 bytes)
inline constexpr uint64_t kSize = 0x2000;  // what the firmware reads of the block
}  // namespace root

// ZunfelHostControl.
namespace hc {
inline constexpr uint64_t kTraceMask = 0x00, kPreemptDisabled = 0x18, kIdlePowerDown = 0x28, kFullReset = 0x5e;
inline constexpr uint64_t kVeto = 0x58a4, kGenerations = 0x59e0, kL1Tables = 0x59e8, kActiveContexts = 0x59f0;
inline constexpr uint64_t kBanner = 0x5a10, kBusy = 0x7a20, kAwake = 0x7a24, kReady = 0x7a28, kPowerState = 0x7a2c;
inline constexpr uint64_t kReinit = 0x7a3c;
inline constexpr uint64_t kSize = 0x7a40;
}  // namespace hc

// ZunfelMapQueue.
namespace mq {
inline constexpr uint64_t kControl = 0, kRequests = 8, kStamp = 0x10;
inline constexpr uint64_t kSize = 0x40;
}  // namespace mq

// ZunfelConfig.
namespace cfg {
inline constexpr uint64_t kRegions = 0x1c0;  // 13 x {u64 PA, u64 VA, u32 size}, 24 bytes apart
inline constexpr uint32_t kRegionCount = 13;
inline constexpr uint64_t kPmEnableA = 0x2f8, kHangCheck = 0x2fc, kPmEnableB = 0x300, kLongDelay = 0x304;
inline constexpr uint64_t kFragmentFinish = 0x318, kVmSync = 0x388;
inline constexpr uint64_t kRetireThreshold = 0x314, kProgressPeriod = 0x328, kPowerGating = 0x334;
inline constexpr uint64_t kPreInactive = 0x368;
inline constexpr uint64_t kKeepAwake = 0x338, kRegion10Value = 0x348, kVariant = 0x360, kArbitration = 0x370;
inline constexpr uint64_t kPerfStates = 0x3e0;
// The per-state tables, 16 entries each by state: value 0x3e8, voltages
// 0x428 and 0x468, coefficients t 0x4e8 and m 0x528, headroom 0x568.
inline constexpr uint64_t kStateTables = 0x3e8, kStateTablesSize = 0x1c0;
inline constexpr uint64_t kDmFlags = 0x598, kDmMasks = 0x59c;  // VDM, PDM, CDM masks follow
inline constexpr uint64_t kAddressPair = 0x5b4, kAddressPairSize = 0x5bc, kWrapperOption = 0x5cc;
inline constexpr uint64_t kTimeOffset = 0x5d0, kLeakCheck = 0x5dc;
inline constexpr uint64_t kSize = 0x600;
}  // namespace cfg

// The GPU register window (host region 3).
namespace reg {
inline constexpr uint64_t kEventMask = 0x10a00, kEventStatus = 0x10a08, kEventAck = 0x10a10;
inline constexpr uint64_t kMmuContext = 0x17030, kMmuTable = 0x17038, kMmuInvalidate = 0x17020;
inline constexpr uint64_t kCacheFlush = 0x18030, kCacheFlushStatus = 0x18038;
}  // namespace reg

// Record and entry sizes.
inline constexpr uint64_t kQueueEntrySize = 40;
inline constexpr uint64_t kRingRecordSize = 56;    // event and trace rings
inline constexpr uint64_t kStatsRecordSize = 40;
inline constexpr uint64_t kLogSlotSize = 56, kLogRecordSize = 216, kLogText = 200;
inline constexpr uint64_t kChannelSize = 0xa8;
inline constexpr uint64_t kPbDescriptorSize = 0x74;
inline constexpr uint64_t kRingInfoSize = 0x54;
inline constexpr uint64_t kStampEntrySize = 40;
inline constexpr uint64_t kGroupSize = 0xa4;
inline constexpr uint64_t kListHeadSize = 0x14;
inline constexpr uint64_t kDmRecordSize = 0x1200;
inline constexpr uint64_t kPowerRecordSize = 0x1100;
inline constexpr uint64_t kFaultBlockSize = 0x30;
inline constexpr uint64_t kUtilisationSize = 0x84;
inline constexpr uint32_t kContexts = 256;
inline constexpr uint32_t kMaxRingSize = 4096;  // command slots a channel ring may have

}  // namespace gfx
