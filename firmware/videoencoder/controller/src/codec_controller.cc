/*
 * Carries each controller event to its processing by one of two routes: straight to a Process
 * hook, or through a ring record that the controller's task hands to CmdProcessor, which calls the
 * same hook. Codes that belong to the codec go on from there to ProcessCodecCommand. Statistics
 * travel the other way, as a message built in SendNotification and posted to output 0.
 */
#include "videoencoder/codec_controller.h"

#include <cstdarg>
#include <cstring>

#include "videoencoder/common_controller.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace davev {

// The static-area priority stays at 1 or above: a priority of 10 gives 8, 4 gives 2, and 3 or less
// gives 1.
DAVEVCommonController::DAVEVCommonController(char const* name, CObject* parent, int priority,
                                             unsigned long stackSize, uint64_t gpr, bool print)
    : CIOObject(name, parent, priority, 0, 1, 0),
      gpr_(gpr),
      print_(print),
      staticAreaPriority_(priority > 3 ? priority - 2 : 1) {
  Spawn(stackSize, 0, nullptr, false);
}

int DAVEVCommonController::Reset(int mode) {
  if (mode >= 0) return Post(davev_common::kCmdReset, nullptr, 0, 4, mode);
  ChipReset();
  return 0;
}

// The frame argument is dropped on both routes, so the processing must remember its frame from the
// start command, as the HEVC controller does in lrme_.
int DAVEVCommonController::LRMEDone(sCmdInformation*, int mode) {
  if (mode >= 0) return Post(davev_common::kCmdLrmeDone, nullptr, 0, 5, mode);
  ProcessLRMEDone();
  return 0;
}

int DAVEVCommonController::TranscodeError(int mode) {
  if (mode >= 0) return Post(davev_common::kCmdTranscodeError, nullptr, 0, 5, mode);
  CLogger::Print("get transcode error\n");
  ProcessTranscodeError();
  return 0;
}

int DAVEVCommonController::RateControlAccumulateBits(int mode) {
  if (mode >= 0) return Post(davev_common::kCmdAccumulateBits, nullptr, 0, 5, mode);
  ProcessRateControlAccumulateBits();
  return 0;
}

int DAVEVCommonController::Stop(int unit) { return davev_common::Stop(gpr_, unit); }

void DAVEVCommonController::SendNotification(uint32_t code, const sDAvevGetStatsDoneInternal& stats) {
  yombleMsg m = {};
  // The sequence number is cut to 16 bits so that it fills bits 8 to 23 without reaching the top
  // byte: 0x12345 becomes 0x2345 and the header 0x01234590.
  m.header = 0x01000090 | (static_cast<uint32_t>(CmdSequenceNext()) & 0xFFFF) << 8;
  Put32(&m, 16, code);
  std::memcpy(reinterpret_cast<uint8_t*>(&m) + 20, &stats, sizeof stats);
  OutputPost(0, &m, 0);
}

int DAVEVCommonController::Post(uint32_t code, const void* payload, uint32_t length, uint32_t headerLength,
                                int mode, sCIOObjectCmd** record) {
  // Checked before a slot is taken, so an oversized payload leaves the ring and `*record`
  // untouched.
  if (length > yombleMsg::kCmdArgs) return -1;
  // The ninth post reuses the first slot, so a record, and the pointer handed out for it, keeps
  // its contents only until then.
  sCIOObjectCmd& r = posted_[next_++ % kPosted];
  if (record) *record = &r;
  CmdBuild(&r, 0, static_cast<int32_t>(code), 0);
  // The announced length is the caller's and may differ from the bytes copied: the HEVC pipe-done
  // command announces 5 with no payload.
  r.msg.header = yombleMsg::Header(eYombleMsgCmd, CmdSequenceNext(), headerLength);
  if (payload && length) std::memcpy(r.msg.cmd.args, payload, length);
  return static_cast<int>(Cmd(&r, mode));
}

void DAVEVCommonController::Trace(const char* format, ...) {
  if (!print_) return;
  va_list args;
  va_start(args, format);
  CLogger::VPrint(format, args);
  va_end(args);
}

unsigned long DAVEVCommonController::CmdProcessor(unsigned long code, unsigned long length, unsigned long,
                                                  void* args) {
  Trace(" + CAVCommonController::CmdProcessor id:%d\n", static_cast<int>(code));
  unsigned long result = 0;
  const char* banner = davev_common::CommandBanner(static_cast<uint32_t>(code));
  // The chip reset prints its own banner, as it does when run in place.
  if (banner && code != davev_common::kCmdReset) Trace("%s", banner);
  switch (code) {
    case davev_common::kCmdReset: ChipReset(); break;
    // The posted stop reads no payload and always means unit 0; other units are reached only by
    // calling Stop directly.
    case davev_common::kCmdStop: Stop(0); break;
    case davev_common::kCmdLrmeDone: ProcessLRMEDone(); break;
    case davev_common::kCmdAccumulateBits: ProcessRateControlAccumulateBits(); break;
    case davev_common::kCmdTranscodeError:
      // A posted error returns from TranscodeError before its print, so each route prints this
      // once.
      CLogger::Print("get transcode error\n");
      ProcessTranscodeError();
      break;
    case davev_common::kCmdInit:
    case davev_common::kCmdStartLrme:
    case davev_common::kCmdStartPipe:
    case davev_common::kCmdStartTranscode:
    case davev_common::kCmdPipeDone:
    case davev_common::kCmdTranscodeDone: {
      const unsigned long answer = ProcessCodecCommand(static_cast<uint32_t>(code), args, length);
      if (code == davev_common::kCmdInit) result = answer;
      break;
    }
    default: CLogger::Print("invalid encoding command\n"); break;
  }
  Trace(" - CAVCommonController::CmdProcessor \n");
  return result;
}

void DAVEVCommonController::ChipReset() {
  Trace("%s", davev_common::CommandBanner(davev_common::kCmdReset));
  Trace(" + DAVEVCommonController::ProcessChipReset\n");
  davev_common::ProcessChipReset(gpr_);
  Trace(" - DAVEVCommonController::ProcessChipReset\n");
  // The hooks run after the chip reset, so an override finds the hardware reset already requested.
  ProcessPipeReset();
  ProcessTranscodeReset();
}

}  // namespace davev
