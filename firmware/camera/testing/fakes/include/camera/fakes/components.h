// The test side of the channel components' fakes (camera/channel_components.h):
// every call is recorded as "CAEBase::Op(args)", "CAWBBase::Op(args)",
// "CTimeMachine::Op(args)", "CAlgoControl::Op(args)", "CLTM::Op(args)" or
// "CLSC::Op(args)", its result scripted by that name; with `echo` the
// image also logs it as "AE: Op(args)", "AWB: ...", "TM: ...", "ALGO: ...",
// "LTM: ...", "LSC: ...". The exposure filter keeps the last table of each type per channel (a table
// set is read back by a table get), the automatic-suspend mask, and the
// white-balance filter its scheme, colour space and suspend-upon-stable
// byte; getters of a u32 word answer the operation's ".value" script
// (`CAWBBase::ChannelInMF`, not recorded, a mask of the channels in).
// With a scripted filter installed for a component
// (camera/fakes/scripted_filter.h), that component's calls are posted to
// the filter's task and served there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "camera/channel_components.h"


namespace camera::fakes {

struct Components {
  static constexpr unsigned long kChannels = 6, kTableTypes = 9;
  static bool echo;
  struct sTable {
    uint16_t count = 0;
    uint8_t source = 0;
    components::sCAEExpGainEntry entries[components::CAEBase::kTableEntries];
  };
  static sTable tables[kChannels][kTableTypes];
  static uint8_t suspendMask[kChannels];
  static uint32_t awbScheme[kChannels], awbColorspace[kChannels];
  static uint8_t awbSuspendUponStable[kChannels];
  // The motion capture's input the controller posts motion records to
  // (`MotionCaptureInputGet`; none until a test gives one).
  // The last timing record the exposure filter took for each context (0-4).
  static components::sEITParams eit[kChannels][5];
  static CBufferPool* motionInputPool;
  static CPipe* motionInputPipe;
  // The property values the lens shading and the white balance took, by
  // "<owner> <channel> <id>": a read answers the value last taken, or the
  // ".value" script for one never written.
  static std::map<std::string, uint32_t> properties;
  static void Reset();
};

// One call of a component's fake: echoed as "<tag>: Op(args)" with `echo`,
// posted to the scripted filter installed for `owner` when there is one,
// else recorded as "<owner>::Op(args)"; the scripted result.
int ComponentCall(char const* owner, char const* tag, std::string const& operation,
                  std::vector<std::string> const& arguments);

}  // namespace camera::fakes
