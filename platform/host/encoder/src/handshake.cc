/*
 * Carries out the host's half of the encoder image's start-up, a strict alternation over a few
 * shared registers. Each round waits for the image's doorbell, reads what it left in the
 * registers, overwrites them with the host's answer and rings back. The rounds pass the
 * announcement and first region, then the boot record, then the channel table's address, after
 * which the inbound rings are prepared and the ready word is written.
 */
#include "host/encoder/handshake.h"

#include <cstring>

#include "host/frame.h"
#include "videoencoder/host_protocol.h"

namespace host::encoder {

namespace {

// The image's IPI 0 reaches the host as DOORBELL 0; false when the image
// stops or the link goes quiet.
bool WaitIpi(HostDriver& driver, std::string* error) {
  // Other doorbells and a report that the core is running are passed over; only doorbell 0, a
  // stopped core or a closed link ends the wait.
  for (;;) {
    Event e = driver.WaitEvent();
    if (e.type == Event::Type::kDoorbell && e.value == 0) return true;
    if (e.type == Event::Type::kCoreState && e.value != static_cast<uint32_t>(CoreState::kRunning)) {
      *error = "the image stopped: " + e.text;
      return false;
    }
    if (e.type == Event::Type::kClosed) {
      *error = "no IPI from the image";
      return false;
    }
  }
}

uint64_t Read64(yomble::BootPort& port, unsigned low) {
  return port.ReadRegister(low) | static_cast<uint64_t>(port.ReadRegister(low + 1)) << 32;
}

// The low half goes in the lower register: 0x180001000 is written as 0x80001000 and then 1. Read64
// joins them in the same order.
void Write64(yomble::BootPort& port, unsigned low, uint64_t value) {
  port.WriteRegister(low, static_cast<uint32_t>(value));
  port.WriteRegister(low + 1, static_cast<uint32_t>(value >> 32));
}

}  // namespace

bool EncoderHandshake(yomble::BootPort& port, HostDriver& driver, EncoderBootLayout const& l, uint64_t* table,
                      EncoderAnnounce* announce, std::string* error) {
  using namespace davev;
  if (!WaitIpi(driver, error)) return false;
  // All four must be read before the answer below, which reuses registers 0 to 2.
  EncoderAnnounce a{port.ReadRegister(0), port.ReadRegister(1), port.ReadRegister(2), port.ReadRegister(3)};
  // Handed out before the check, so a caller can inspect an announcement that was refused.
  if (announce) *announce = a;
  if (a.rowSize != kBootRowSize || a.channels == 0) {
    *error = "the image announced no channel table";
    return false;
  }
  Write64(port, 0, l.region);
  port.WriteRegister(2, static_cast<uint32_t>(l.regionSize));
  driver.RingDoorbell(0);

  if (!WaitIpi(driver, error)) return false;
  const uint64_t mapped = Read64(port, 0);
  (void)mapped;
  // kRecWords is both the size of the fixed part and the offset of the trailing words, 4 bytes
  // each: three words need kRecWords + 12 bytes.
  uint8_t* r = port.Memory(l.record, kRecWords + 4 * l.words.size());
  if (!r) {
    *error = "the boot record is not shared memory";
    return false;
  }
  // Clearing the fixed part is enough, since the loop below writes every trailing word.
  std::memset(r, 0, kRecWords);
  Put32(r, kRecTableLow, static_cast<uint32_t>(l.table));
  Put32(r, kRecTableHigh, static_cast<uint32_t>(l.table >> 32));
  Put32(r, kRecRegionLow, static_cast<uint32_t>(l.secondRegion));
  Put32(r, kRecRegionHigh, static_cast<uint32_t>(l.secondRegion >> 32));
  Put32(r, kRecRegionSize, static_cast<uint32_t>(l.secondSize));
  Put32(r, kRecValue, l.value);
  Put32(r, kRecWordCount, static_cast<uint32_t>(l.words.size()));
  for (size_t i = 0; i < l.words.size(); ++i) Put32(r, kRecWords + 4 * static_cast<uint32_t>(i), l.words[i]);
  // The record has to be complete before its address is published and the doorbell rung, as the
  // image may read it from then on.
  Write64(port, 0, l.record);
  driver.RingDoorbell(0);

  if (!WaitIpi(driver, error)) return false;
  *table = Read64(port, 0);
  // The inbound rings start with every slot the firmware's, so that no
  // zeroed slot reads as a message; then ready, and the image's start-up
  // ends by clearing the ready register.
  yomble::FrameworkBoot boot(port);
  if (!boot.PrepareInbound(*table)) {
    *error = "the channel table is not shared memory";
    return false;
  }
  port.WriteRegister(kReadyRegister, kReadyWord);
  if (!boot.WaitBootDone()) {
    *error = "the image did not end its start-up";
    return false;
  }
  return true;
}

}  // namespace host::encoder
