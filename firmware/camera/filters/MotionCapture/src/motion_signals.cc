/*
 * Sends a projector signal on the writer ring without waiting for a reply, and counts it as sent
 * or failed.
 */
#include "camera/motion_signals.h"

#include "camera/motion_packets.h"
#include "camera/system_utilities.h"
#include "yomble/rtxc/iop_ring_buffer.h"

int CMotionCaptureSignals::SendGlimraSignalToHesker(uint32_t id, uint32_t state, uint32_t value) {
  if (!glimraWriter) {
    ++glimraSignalsFailed;
    return -1;
  }
  uint8_t packet[kMcPacketMax];
  // The system time in microseconds (the ISP time code runs at 6 a
  // microsecond).
  uint32_t const length = McBuildGlimraSignal(packet, glimraSequence, IspTimeCodeGet() / 6, static_cast<uint8_t>(id),
                                              static_cast<uint8_t>(state), value);
  if (glimraWriter->WriteMessage(packet, length, 0, 0) != 0) {
    ++glimraSignalsFailed;
    return -1;
  }
  // Advances only after a successful write, so a failed signal's number goes to the next one.
  ++glimraSequence;
  ++glimraSignalsSent;
  return 0;
}
