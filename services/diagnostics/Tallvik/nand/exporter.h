// The storage statistics exporters (the storage processor's and the NVMe
// controller's driver services) and connections to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/foundation/Value.h"
#include "kelvo/registry/Registry.h"

namespace tallvik::nand {

struct SelectorPair {
  uint32_t size;
  uint32_t data;
};

struct Exporter {
  const char* className;
  const char* characteristicsProperty;
  int deletionMethod;  // -1: none
  uint32_t sizeMethod;
  uint32_t dataMethod;
  SelectorPair statistics, bandStatistics, defectsList, telemetryList, taskScheduler, snapshot, snapshotHeader;
};

// Tried in this order; the first whose service class exists is used.
inline constexpr Exporter kExporters[] = {
    {"TibornStorage", "Device Characteristics", 5, 8, 8, {13, 13}, {11, 11}, {15, 15}, {17, 17}, {39, 39}, {22, 22},
     {145, 145}},
    {"VelmorEmbeddedNVMeController", "Controller Characteristics", -1, 9, 9, {13, 13}, {11, 11}, {15, 15}, {17, 17},
     {39, 39}, {22, 22}, {145, 145}},
};

// Exporter buffers are never taken beyond this size, whatever the driver says.
inline constexpr uint32_t kMaxExporterBuffer = 16 * 1024 * 1024;

kelvo::registry::Handle findNandExporter(const Exporter** exporterOut);
// A connection of type 0 to the exporter; failures go to the standard error
// stream.
kelvo::registry::Connection ANDConnect(const Exporter** exporterOut);
void ANDDisconnect(kelvo::registry::Connection& connection);

// The storage processor's exporter only (the first of the table).
struct TibornConnectionState {
  kelvo::registry::Handle service;
  kelvo::registry::Connection connection;
};
bool openTibornConnection(TibornConnectionState& state);
void closeTibornConnection(TibornConnectionState& state);

// One size query and one data query of the exporter's methods with a
// 24-byte input {u32 selector, u16 options}; the size is capped and 0 means
// there is nothing. `listIndex` names a list request in messages; -1 marks
// the statistics request, which has messages of its own.
enum class ReadFailure { None, Call, Empty, TooLarge, Data };
inline constexpr int kStatisticsRequest = -1;
struct ExporterRead {
  ReadFailure failure = ReadFailure::None;
  kelvo::Bytes bytes;
  int status = kelvo::registry::kSuccess;  // the failed call's status
};
ExporterRead ReadExporterBuffer(const kelvo::registry::Connection& connection, const Exporter& exporter,
                                SelectorPair selectors, uint16_t options, int listIndex);

}  // namespace tallvik::nand
