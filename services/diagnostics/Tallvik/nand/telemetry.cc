/*
 * Translates vendor-specific telemetry blocks into one common record and names the values for
 * reporting. Two sets of tables drive it: kGroups fixes where a slot group sits in the record, and
 * a LayoutDef says where one layout keeps that group in its block. Normalizing copies from the
 * second position to the first, and TelemetryFields walks the same tables to build the names. The
 * layout given to TelemetryFields must therefore be the one the buses were parsed with.
 */
#include "telemetry.h"

#include "bytes.h"
#include "hex.h"

namespace tallvik::nand {
namespace {

// The slot groups of the normalized record.
enum Group { kReadStage, kInitialReadStage, kStageOfLife, kException, kBin18, kBin9, kBin10, kBin17, kBin19,
             kAlgoAccess, kRetention, kGroupCount };

struct GroupDef {
  const char* name;
  uint32_t firstSlot;
};
// First slots leave room for the longest form of a group. The read stage has 33 slots, so a layout
// with 23 values fills 0 to 22 and leaves 23 to 32 zero. The last group starts at 165 and has up
// to 12 values, ending exactly at the 177-slot limit.
constexpr GroupDef kGroups[kGroupCount] = {
    {"readStage", 0},           {"initialReadStage", 33},          {"nandStageOfLife", 56},
    {"dspExceptionParameter", 65}, {"readStage18NumOfErrorsBin", 103}, {"readStage9NumOfErrorsBin", 115},
    {"readStage10NumOfErrorsBin", 125}, {"readStage17NumOfErrorsBin", 135}, {"readStage19NumOfErrorsBin", 145},
    {"algoNANDAccessesBin", 157}, {"retentionIndication", 165},
};

// Where a layout keeps a group in its vendor block: the first 32-bit word
// and the number of values (0: the layout does not have the group).
struct Source {
  uint16_t word;
  uint16_t count;
};
using LayoutDef = std::array<Source, kGroupCount>;

// The word offsets of each vendor's counter block. The older layouts share
// one group order at different bases; the generic layouts add the algorithm
// access bins or, for the fourth generation, longer read-stage and exception
// groups and the retention indication.
constexpr LayoutDef kOneY = {{{0, 23}, {32, 23}, {64, 8}, {80, 12}, {96, 12}, {112, 10}, {128, 10}, {144, 10},
                              {160, 12}, {0, 0}, {0, 0}}};
constexpr LayoutDef kSandisk = {{{256, 23}, {288, 23}, {320, 8}, {336, 12}, {352, 12}, {368, 10}, {384, 10},
                                 {400, 10}, {416, 12}, {0, 0}, {0, 0}}};
constexpr LayoutDef kHynix = {{{512, 23}, {544, 23}, {576, 8}, {592, 12}, {608, 12}, {624, 10}, {640, 10},
                               {656, 10}, {672, 12}, {0, 0}, {0, 0}}};
constexpr LayoutDef kGeneric = {{{0, 23}, {32, 23}, {64, 8}, {80, 12}, {96, 12}, {112, 10}, {128, 10}, {144, 10},
                                 {160, 12}, {176, 8}, {0, 0}}};
constexpr LayoutDef kGenericS4 = {{{0, 33}, {40, 23}, {64, 8}, {80, 38}, {120, 12}, {136, 10}, {148, 10},
                                   {160, 10}, {172, 12}, {0, 0}, {190, 12}}};

const LayoutDef& Def(TelemetryLayout layout) {
  switch (layout) {
    case TelemetryLayout::SandiskOneX: return kSandisk;
    case TelemetryLayout::HynixOneX: return kHynix;
    case TelemetryLayout::Generic: return kGeneric;
    case TelemetryLayout::GenericS4: return kGenericS4;
    case TelemetryLayout::OneY: break;
  }
  // A layout without its own case above also ends up here.
  return kOneY;
}

// The low byte of these codes must be zero, because ManufacturerCode clears it before the
// comparison.
constexpr uint64_t kSandiskCodes[] = {0x4582603A5700, 0x458260DE5700};
constexpr uint64_t kHynixCode = 0xAD8252232100;

}  // namespace

uint64_t ManufacturerCode(std::string_view id) {
  const uint64_t upper = hexStringToInt32(id.substr(0, 4));
  // The length test matters for identifiers under 4 characters, where substr(4) would throw. For
  // "4582603A5701" the halves are 0x4582 and 0x603A5701, and the mask turns the joined number into
  // 0x4582603A5700.
  const uint64_t lower = id.size() > 4 ? hexStringToInt32(id.substr(4)) : 0;
  return (upper << 32 | lower) & 0xFFFFFFFFFF00;
}

// The two chip identifiers decide alone, without a look at the manufacturer. A short or unknown
// manufacturer identifier is no error and gives the OneY layout.
TelemetryLayout ChooseTelemetryLayout(std::string_view chipId, std::string_view manufacturerId) {
  if (chipId == "S3E") return TelemetryLayout::Generic;
  if (chipId == "S4E") return TelemetryLayout::GenericS4;
  if (manufacturerId.size() < 4) return TelemetryLayout::OneY;
  const uint64_t code = ManufacturerCode(manufacturerId);
  for (uint64_t s : kSandiskCodes) {
    if (code == s) return TelemetryLayout::SandiskOneX;
  }
  if (code == kHynixCode) return TelemetryLayout::HynixOneX;
  return TelemetryLayout::OneY;
}

std::optional<TelemetryRecord> NormalizeTelemetryBlock(TelemetryLayout layout, std::span<const uint8_t> block) {
  if (block.size() < kTelemetryBlockBytes) return std::nullopt;
  TelemetryRecord record{};
  const LayoutDef& def = Def(layout);
  for (int g = 0; g < kGroupCount; ++g) {
    for (uint32_t i = 0; i < def[g].count; ++i) {
      // The furthest word in the tables is 683, ending at byte 2,736, well inside the block size
      // checked above.
      record[kGroups[g].firstSlot + i] = Le32(block, (def[g].word + i) * 4u);
    }
  }
  return record;
}

std::optional<std::vector<TelemetryBus>> ParseTelemetryList(std::span<const uint8_t> buffer, uint64_t numBus,
                                                            TelemetryLayout layout) {
  if (numBus < 1 || numBus > kTelemetryMaxBuses) return std::nullopt;
  // The bus count is limited first, so this product is at most 64 x 4,128 = 264,192 and cannot
  // overflow.
  if (buffer.size() < numBus * (kTelemetryBlockBytes + kTelemetryTrailerBytes)) return std::nullopt;
  std::vector<TelemetryBus> buses(numBus);
  for (size_t b = 0; b < numBus; ++b) {
    // The result is dereferenced untested because the subspan has exactly the size the function
    // asks for.
    buses[b].slots = *NormalizeTelemetryBlock(layout, buffer.subspan(b * kTelemetryBlockBytes, kTelemetryBlockBytes));
    // Trailers follow the last block: with 2 buses, the trailer of bus 1 starts at 2 x 4,096 + 32
    // = 8,224. Seven values take 28 of its 32 bytes.
    const size_t trailer = numBus * kTelemetryBlockBytes + b * kTelemetryTrailerBytes;
    for (size_t i = 0; i < buses[b].trailer.size(); ++i) buses[b].trailer[i] = Le32(buffer, trailer + 4 * i);
  }
  return buses;
}

std::vector<std::pair<std::string, uint32_t>> TelemetryFields(TelemetryLayout layout, const TelemetryBus& bus) {
  std::vector<std::pair<std::string, uint32_t>> fields;
  for (size_t i = 0; i < bus.trailer.size(); ++i) fields.emplace_back(kTelemetryTrailerNames[i], bus.trailer[i]);
  const LayoutDef& def = Def(layout);
  for (int g = 0; g < kGroupCount; ++g) {
    // A group with count 0 adds no fields, so a group the layout lacks is left out instead of
    // being reported as zeros.
    for (uint32_t i = 0; i < def[g].count; ++i) {
      fields.emplace_back(std::string(kGroups[g].name) + "[" + std::to_string(i) + "]",
                          bus.slots[kGroups[g].firstSlot + i]);
    }
  }
  return fields;
}

}  // namespace tallvik::nand
