// The NAND information dictionary and the summaries derived from it. Every
// key begins "com.velmor.NANDInfo.".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/foundation/Value.h"
#include "nand/statistics.h"

namespace tallvik::nand {

inline constexpr const char* kKeyPrefix = "com.velmor.NANDInfo.";
std::string NandKey(std::string_view suffix);

// Reads and parses the exporter's statistics buffer; nothing on any failure
// (reported on the standard error stream).
std::optional<TibornContext> ReadStatistics();

// The dictionary of a parsed context, in the counter list's order. For the
// structured log the export version, driver version and demo keys are left
// out.
kelvo::Dict BuildNANDInfo(const TibornContext& ctx, bool forStructuredLog);

// Always a dictionary: the statistics, or "Error" "1" with the reason; then
// the purgeable-space figures.
kelvo::Value CopyNANDInfo();
// Only the purgeable-space keys.
kelvo::Value CopyRindleNANDInfo();
void AddRindleNANDInfo(kelvo::Dict& info, const char* errorMessage);

// Health summaries; nothing when the statistics could not be read.
std::optional<kelvo::Value> CopyNANDHealthInfo();
std::optional<kelvo::Value> CopyCarevoNANDInfo();
std::optional<kelvo::Value> CopyInternalLabNANDInfo();
std::optional<kelvo::Value> CopyOTANANDInfo();

// The value under the key, or 0 (respectively "empty") when there is none.
kelvo::Value GetNumberFromDictionarySafe(const kelvo::Value& dictionary, std::string_view key);
kelvo::Value GetStringFromDictionarySafe(const kelvo::Value& dictionary, std::string_view key);

// Rounds to three significant digits, halves up; one or two digits stay,
// thirteen or more give 0.
uint64_t RoundToThreeDigits(uint64_t value);

}  // namespace tallvik::nand
