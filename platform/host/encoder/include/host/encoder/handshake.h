// The host's half of the encoder image's start-up handshake (GPIO 0 to 3
// and IPI 0; videoencoder/host_protocol.h): it answers each of the image's
// IPIs (DOORBELL 0 of the host link) by raising IPI 0 back, gives its
// region and its boot record, takes the channel table's address and says
// ready.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "host/yomble/framework_boot.h"

namespace host::encoder {

struct EncoderBootLayout {
  uint64_t region = 0, regionSize = 0;  // the host's region (shared memory)
  uint64_t record = 0;                  // the boot record, in the region
  uint64_t table = 0;                   // where the image lays out the table
  uint64_t secondRegion = 0, secondSize = 0;
  uint32_t value = 0;                   // the record's word at 40
  std::vector<uint32_t> words;
};

// What the image announced in its first step.
struct EncoderAnnounce {
  uint32_t channels = 0, tableSize = 0, rowSize = 0, hostValue = 0;
};

bool EncoderHandshake(yomble::BootPort& port, HostDriver& driver, EncoderBootLayout const& layout, uint64_t* table,
                      EncoderAnnounce* announce, std::string* error);

}  // namespace host::encoder
