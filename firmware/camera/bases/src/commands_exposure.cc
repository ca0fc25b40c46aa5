// Channel commands of groups 0x02 and 0x82: the channel's exposure filter
// and the capture's manual exposure. Offsets are the record's; the payload
// starts at 12.
#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "yomble/logger.h"

using namespace channel_commands;

namespace {

int AEEnable(sChannelCommand& m, bool on) {
  int const status = CAEBase::Enable(m.c, on);
  if (status == 0) m.r->commands.aeEnabled = on;
  return status;
}
int AEStart(sChannelCommand& m) { return AEEnable(m, true); }
int AEStop(sChannelCommand& m) { return AEEnable(m, false); }

}  // namespace

sChannelCommandCase const kExposureCases[] = {
    {CISP_CMD_CH_AE_START, 12, AEStart},
    {CISP_CMD_CH_AE_STOP, 12, AEStop},
};
size_t const kExposureCaseCount = sizeof kExposureCases / sizeof kExposureCases[0];
