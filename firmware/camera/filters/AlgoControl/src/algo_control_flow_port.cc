/*
 * Packs each flow command into one flat record, channel number in the first 8 bytes and arguments
 * from byte 16, and returns the command processor's answer.
 */
#include "camera/algo_control_flow_port.h"

#include <cstring>

unsigned CAlgoFlowCommandPort::Cmd(uint32_t code, unsigned long ch, void const* a, unsigned long length) {
  // The largest record a command carries is the frame data.
  static constexpr unsigned long kHeader = 16, kMax = sizeof(sFlowBaseAlgDataInfo) + 64;
  // The length limit keeps the copy below inside the stack record.
  if (!flow || length > kMax) return static_cast<unsigned>(kFlowRefused);
  alignas(8) uint8_t r[kHeader + kMax] = {};
  uint64_t const c = ch;
  std::memcpy(r, &c, 8);
  if (length) std::memcpy(r + kHeader, a, length);
  return static_cast<unsigned>(flow->CmdProcessor(code, r, kHeader + length));
}

unsigned CAlgoFlowCommandPort::StartFlow(sFlowBaseAlgDataInfo const& d, unsigned long ch) {
  // The request record and the algorithm-data block behind it.
  sFlowCmdStartAlgData a;
  // Copies the leading bytes of d, so both structs must agree in layout there.
  std::memcpy(&a, &d, sizeof a);
  a.head.reserved = 0;
  return Rec(kFlowCmdStart, ch, a);
}

unsigned CAlgoFlowCommandPort::UpdateAlgData(sFlowBaseAlgDataInfo const& d, uint32_t, uint32_t*, unsigned long ch) {
  sFlowCmdRequestId const a{d.reqIndex, 0, d.passIndex, 0};
  unsigned const r = Rec(kFlowCmdRequestId, ch, a);
  // The data goes out only after the request id command returned 0; otherwise that first result is
  // returned.
  return r != 0 ? r : Rec(kFlowCmdUpdateAlgData, ch, d);
}

unsigned CAlgoFlowCommandPort::ConfigOutStream(uint32_t stream, sFlowBaseOutStrmConfig const& s, uint32_t count,
                                               unsigned long ch) {
  sFlowCmdStreamConfig a{};
  a.select = stream;
  a.configs[0] = s;
  // Only configs[0] is filled, so a count of 3 is sent as 1.
  a.count = count ? 1 : 0;
  return Rec(kFlowCmdStreamConfig, ch, a);
}
