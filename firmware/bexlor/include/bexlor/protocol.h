// Endpoint 6 "bexlor_msg": 64-bit little-endian messages that address one
// of 220 channels. Byte 0 the channel, byte 1 the tag, byte 2 the request
// type or reply code, byte 3 flags, sub-command or reply detail, bytes 4..7
// a u32 argument.
#pragma once

#include <cstdint>

namespace bexlor {

inline constexpr uint32_t kEndpoint = 6;
inline constexpr uint32_t kChannels = 220;
inline constexpr uint32_t kTags = 32;
inline constexpr uint32_t kControlChannel = 0;
inline constexpr uint32_t kPerfChannel = 3;

enum Request : uint8_t {
  kPing = 1,
  kValue = 2,        // control: the value request; DMA channels ignore it
  kSet = 3,          // control and perf: set a host buffer; DMA channels ignore it
  kConfigure = 5,
  kQueue = 6,
  kQuery = 7,
  kStop = 8,
  kPause = 9,
  kResume = 10,
  kPerfReset = 15,
  kPerfSnapshot = 16,
};

enum Reply : uint8_t { kAck = 101, kError = 102, kValueReply = 103, kComplete = 104, kPosition = 105 };

enum ErrorCode : uint8_t { kErrChannel = 1, kErrUnknownType = 2, kErrRefused = 3, kErrNoTag = 4, kErrState = 5, kErrNoSlot = 8 };

// Queue flags.
inline constexpr uint8_t kQueueClearNoSlot = 1u << 1;
inline constexpr uint8_t kQueueRepeat = 1u << 2;
inline constexpr uint8_t kCompleteFlag = 128;

enum ChannelState : uint32_t { kNotConfigured = 1, kConfigured = 2, kRunning = 3, kPaused = 4 };

// Control sub-commands (byte 3 of type 3).
enum SetCommand : uint8_t {
  kSegmentPage = 1,
  kSegmentCount = 2,
  kResponsePage = 11,
  kResponseCount = 12,
  kCrashTextPage = 15,
  kCrashTextSize = 16,
  kDeviceAddressPage = 26,
  kDeviceAddressSize = 27,
  kDeviceCountPage = 28,
  kDeviceCountSize = 29,
  kWrapperTunablePage = 30,
  kWrapperTunableSize = 31,
  kShimTunablePage = 32,
  kShimTunableSize = 33,
  kPerfPage = 13,
  kPerfSize = 14,
};

inline constexpr uint32_t kMaxSegments = 87381;
inline constexpr uint32_t kMaxResponses = 65536;
inline constexpr uint32_t kSegmentEntry = 12;
inline constexpr uint32_t kDescriptorHeader = 72;
inline constexpr uint32_t kDescriptorFlags = 56;
inline constexpr uint32_t kDescriptorCount = 60;
inline constexpr uint32_t kDescriptorNoMapping = 1u << 0;
inline constexpr uint32_t kShimConfigBytes = 24;
inline constexpr uint32_t kResponseEntry = 16;
inline constexpr uint32_t kPerfSnapshotBytes = 848;
inline constexpr uint32_t kPerfSlots = 100;
inline constexpr uint32_t kTunableEntry = 24;

struct Message {
  uint8_t channel = 0;
  uint8_t tag = 0;
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t arg = 0;
};

inline Message Decode(uint64_t m) {
  return {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m >> 16),
          static_cast<uint8_t>(m >> 24), static_cast<uint32_t>(m >> 32)};
}
inline uint64_t Encode(const Message& m) {
  return uint64_t{m.channel} | uint64_t{m.tag} << 8 | uint64_t{m.type} << 16 | uint64_t{m.flags} << 24 |
         uint64_t{m.arg} << 32;
}

// "Unknown" for channels without a name.
const char* ChannelName(uint32_t channel);
// "kStateInactive" and the like; indexed by state from 0.
const char* StateName(uint32_t state);

// Shim types, as the device count table numbers them.
enum ShimType : uint32_t { kSpi = 0, kUart = 1, kMca = 2, kDpa = 3, kAudioLink = 5, kAudioLink2 = 6, kPdm = 7 };
inline constexpr uint32_t kShimTypes = 8;
inline constexpr uint32_t kShimIndices = 49;
// The hardware's count of each type (0 for types that have none).
uint32_t MaxDevices(uint32_t type);
// Shim index and the transmit / receive channel numbers of device i of a
// type; a direction it lacks is kChannels.
struct DeviceChannels {
  uint32_t shim;
  uint32_t tx;
  uint32_t rx;
};
DeviceChannels ChannelsOf(uint32_t type, uint32_t i);

}  // namespace bexlor
