// Per-bus flash telemetry: each bus's 4,096-byte vendor counter block is
// normalized into 177 32-bit slots by the layout of its flash vendor, and
// each bus has a 32-byte trailer of seven 32-bit values after all blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallvik::nand {

enum class TelemetryLayout { OneY, SandiskOneX, HynixOneX, Generic, GenericS4 };

inline constexpr size_t kTelemetryBlockBytes = 4096;
inline constexpr size_t kTelemetryTrailerBytes = 32;
inline constexpr size_t kTelemetrySlots = 177;
inline constexpr uint32_t kTelemetryMaxBuses = 64;
inline constexpr const char* kTelemetryTrailerNames[7] = {"RD", "PE", "Max_PE_rate", "t0", "Ret", "block_type",
                                                         "num_pages"};

// Chip id "S3E" selects the generic layout and "S4E" the fourth-generation
// one; otherwise the manufacturer id (hex text) picks the vendor layout.
TelemetryLayout ChooseTelemetryLayout(std::string_view chipId, std::string_view manufacturerId);

// The manufacturer id as a number: its first 4 hex digits are the upper 32
// bits, the rest the lower 32 bits, masked with 0xFFFFFFFFFF00.
uint64_t ManufacturerCode(std::string_view manufacturerId);

using TelemetryRecord = std::array<uint32_t, kTelemetrySlots>;

struct TelemetryBus {
  std::array<uint32_t, 7> trailer{};
  TelemetryRecord slots{};
};

// Copies one bus's vendor block into a cleared record; a block shorter than
// kTelemetryBlockBytes is refused.
std::optional<TelemetryRecord> NormalizeTelemetryBlock(TelemetryLayout layout, std::span<const uint8_t> block);

// Every bus of a telemetry list; nothing unless 1 <= numBus <= 64 and the
// buffer holds numBus x 4,128 bytes.
std::optional<std::vector<TelemetryBus>> ParseTelemetryList(std::span<const uint8_t> buffer, uint64_t numBus,
                                                            TelemetryLayout layout);

// The named values one bus reports, in record order: the trailer, then
// "readStage[0]" and on through the slot groups the layout has.
std::vector<std::pair<std::string, uint32_t>> TelemetryFields(TelemetryLayout layout, const TelemetryBus& bus);

}  // namespace tallvik::nand
