// The camera image's top controller as it stands before the camera
// controller proper: one task on "IO" that takes every host command record,
// looks its id up in the id table, keeps it in a 16-entry history and
// returns the record in place with its status, following the record's life
// as the camera controller does:
//
//   - the status is 0 as soon as the record is taken, and holds the result
//     when it goes back (never a value the host left there);
//   - CISP_CMD_START and CISP_CMD_STOP move the controller between stopped
//     and started; CISP_CMD_SUSPEND returns its record, then suspends the
//     image in the controller's task until the host resumes it;
//     CISP_CMD_SET_ISP_RPC_CHECK_CMD returns its record, then (for an id
//     other than 1) sends the host one back-channel request (0x7000) of
//     that id with a 1024-byte buffer on "IO_T2H" and waits for the answer;
//   - a global command with no handler yet fails (1);
//   - every other id (unknown ids, the notification ids 0x0Exx and 0x7000
//     among them) takes the channel path: rejected (2) before
//     CISP_CMD_START, failed (1) after it, except
//     CISP_CMD_CH_BUFFER_RETURN, which hands every host buffer the
//     channel's pool holds back to the host;
//   - a record shorter than its header, or one whose reply length is
//     shorter than the header, is handed back as it came, logged.
//
// Each command is logged as "ISP: <id> <name> -> status <s>", with the
// name "UNKNOWN ID" for an id the table does not have.
#pragma once

#include <cstdint>

#include "yomble/rtxc/controller.h"

class CBufferPoolDynamic;

class CIspController : public CController {
 public:
  static constexpr unsigned long kChannels = 4;
  static constexpr unsigned long kHistory = 16;

  struct sHistoryEntry {
    uint32_t id;
    uint64_t channelWord;
  };

  static constexpr uint32_t kRpcMessageSize = 196;
  static constexpr uint32_t kRpcBufferSize = 1024;

  // `pools[c]` is channel c's pool of host buffers (pool id c * 31), or
  // null; the controller's own requests to the host go on `t2h`.
  CIspController(char const* name, CObject* parent, int priority, CChannelManager* inbound,
                 unsigned long inboundIndex, CChannelManager* t2h, unsigned long t2hIndex,
                 CBufferPoolDynamic* const* pools);

  char const* CmdStringGet(unsigned int id) const override;
  unsigned int CmdProcessor(void* message, unsigned int size, unsigned int* replySize) override;

  bool Started() const { return started; }
  uint32_t CommandsTaken() const { return taken; }
  sHistoryEntry const& History(unsigned long k) const { return history[k % kHistory]; }

 private:
  uint16_t Run(uint8_t* record, uint32_t size);
  uint16_t BufferReturn(uint32_t channel);
  // One back-channel request of `id` with a 1024-byte buffer, answered by
  // the host on "IO_T2H".
  void RpcCheck(uint32_t id);

  CBufferPoolDynamic* pools[kChannels] = {};
  bool started = false;
  uint32_t taken = 0;
  sHistoryEntry history[kHistory] = {};
};
