/*
 * Finds the storage driver's service, opens connections to it and reads its buffers. A read takes
 * two calls on one connection, the first for the size and the second for the data, and both build
 * their input in the same way. Failures are logged here and reach the caller as an empty handle,
 * an empty connection, false or a ReadFailure.
 */
#include "exporter.h"

#include "bytes.h"
#include "nand_log.h"

namespace tallvik::nand {

namespace registry = kelvo::registry;

// The pointer handed out refers to the constant table, so it outlives the handle. It is left alone
// when no class matches.
registry::Handle findNandExporter(const Exporter** exporterOut) {
  for (const auto& exporter : kExporters) {
    auto found = registry::Matching(*registry::ClassMatch(exporter.className));
    if (found.empty()) continue;
    if (exporterOut) *exporterOut = &exporter;
    return std::move(found.front());
  }
  return {};
}

registry::Connection ANDConnect(const Exporter** exporterOut) {
  // A local pointer, so the failure message can name the class even if the caller passed null; the
  // caller's pointer is set just when the connection is open.
  const Exporter* exporter = nullptr;
  const registry::Handle service = findNandExporter(&exporter);
  if (!service) {
    NandLog("No class found\n");
    return {};
  }
  int error = 0;
  registry::Connection connection = registry::OpenConnection(service, 0, &error);
  if (!connection) {
    NandLog("%s: IOServiceOpen failed with 0x%x\n", exporter->className, static_cast<unsigned>(error));
    return {};
  }
  if (exporterOut) *exporterOut = exporter;
  return connection;
}

void ANDDisconnect(registry::Connection& connection) {
  if (connection.close() != registry::kSuccess) NandLog("closing connection to service failed\n");
}

bool openTibornConnection(TibornConnectionState& state) {
  auto found = registry::Matching(*registry::ClassMatch(kExporters[0].className));
  if (found.empty()) {
    NandLog("Can't get Tiborn Connection, no matching service!\n");
    return false;
  }
  state.service = std::move(found.front());
  int error = 0;
  state.connection = registry::OpenConnection(state.service, 0, &error);
  if (!state.connection) {
    NandLog("Can't get Tiborn Connection!\n");
    // Gives the service back, so a failed open does not leave the state half filled.
    state.service.reset();
    return false;
  }
  return true;
}

// Closes the connection before letting go of its service. It also works on a state that was never
// opened.
void closeTibornConnection(TibornConnectionState& state) {
  if (state.connection) state.connection.close();
  state.service.reset();
}

ExporterRead ReadExporterBuffer(const registry::Connection& connection, const Exporter& exporter,
                                SelectorPair selectors, uint16_t options, int listIndex) {
  // The selector goes into bytes 0 to 3 and the options into 4 and 5, lowest byte first, and the
  // rest stays 0. Selector 145 gives 0x91, 0, 0, 0.
  auto input = [](uint32_t selector, uint16_t opt) {
    std::vector<uint8_t> in(24, 0);
    for (int i = 0; i < 4; ++i) in[i] = static_cast<uint8_t>(selector >> (8 * i));
    in[4] = static_cast<uint8_t>(opt);
    in[5] = static_cast<uint8_t>(opt >> 8);
    return in;
  };
  std::vector<uint64_t> scalars;
  std::vector<uint8_t> sizeOut(4, 0);
  // Bit 0 of the options tells the calls apart: it is set for the size and cleared for the data,
  // whatever the caller passed.
  const int status = connection.call(exporter.sizeMethod, {}, input(selectors.size, options | 1), scalars, sizeOut);
  const bool statistics = listIndex == kStatisticsRequest;
  // The length is checked too, because Le32 reads four bytes without a check of its own.
  if (status != registry::kSuccess || sizeOut.size() < 4) {
    if (statistics) {
      NandLog("ConnectCallStructMethod: %d", status);
    } else {
      NandLog("ConnectCallStructMethod failed with status 0x%x on selector index %d\n", static_cast<unsigned>(status),
              listIndex);
    }
    return {ReadFailure::Call, {}, status};
  }
  const uint32_t size = Le32(sizeOut, 0);
  if (size == 0) return {ReadFailure::Empty, {}};
  // The size is the driver's word, so it is capped before any memory is taken.
  if (size > kMaxExporterBuffer) {
    NandLog(statistics ? "Could not valloc %zd bytes" : "Could not malloc %zd bytes", static_cast<size_t>(size));
    return {ReadFailure::TooLarge, {}};
  }
  // Zeroed, and trimmed to what the driver wrote.
  kelvo::Bytes buffer(size, 0);
  if (connection.call(exporter.dataMethod, {}, input(selectors.data, options & ~1u), scalars, buffer) !=
      registry::kSuccess) {
    if (statistics) {
      NandLog("Could not retrieve data from driver for selector %x\n", selectors.data);
    } else {
      NandLog("Could not retrieve data from driver for selector %u\n", selectors.data);
    }
    return {ReadFailure::Data, {}};
  }
  return {ReadFailure::None, std::move(buffer)};
}

}  // namespace tallvik::nand
