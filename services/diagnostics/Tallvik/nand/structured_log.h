// The structured storage log: write amplification, the validity list, the
// per-bus flash telemetry and the defects list, sent to the crash-report
// service; the rate-limited log writer; and the smaller entry points over
// the same exporter (content deletion, swap-out writes, sampled NAND
// information).
#pragma once

#include <optional>
#include <string_view>

#include "kelvo/foundation/Value.h"
#include "nand/statistics.h"

namespace tallvik::nand {

struct WriteAmplification {
  double user = 0;
  double intermediate = 0;
};
// Zero host writes give 0, never an infinity or NaN.
WriteAmplification ComputeWriteAmplification(const TibornContext& ctx);

// The process-wide force flag: off unless a caller sets it.
void SetValidityListForced(bool forced);
// Whether the validity list is wanted for this user write amplification.
bool ValidityListWanted(double userWriteAmplification);

bool DumpStorageStructuredLog(bool force);

// Every key of the NAND information dictionary built for the log; nothing
// on failure.
void DumpNANDInfo(kelvo::Dict& into);

// One "StorageStatus" log of `logType` through the crash-report service, at
// most once every 7 days. True when a log was submitted.
bool NLW_WriteLog(std::string_view logType, const kelvo::Dict& dictionary);
// The record line's items ("key:value" joined by ";").
std::string NLW_Items(const kelvo::Dict& dictionary);

bool NandRecommendsContentDeletion();
kelvo::Value CopyVMFreezerNANDInfo();

// Sampled NAND information; nothing when the sample says so.
std::optional<kelvo::Value> CopyNANDInfoWithOptions(uint32_t options);

}  // namespace tallvik::nand
