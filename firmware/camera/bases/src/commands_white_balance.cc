// Channel commands of groups 0x03 and 0x83: the channel's white-balance
// filter. Offsets are the record's; the payload starts at 12. The frame
// runs none of them on a channel without the filter.
#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "yomble/logger.h"

using namespace channel_commands;

namespace {

int AWBStart(sChannelCommand& m) { return CAWBBase::Enable(m.c, true); }
int AWBStop(sChannelCommand& m) { return CAWBBase::Enable(m.c, false); }

}  // namespace

sChannelCommandCase const kWhiteBalanceCases[] = {
    {CISP_CMD_CH_AWB_START, 12, AWBStart},
    {CISP_CMD_CH_AWB_STOP, 12, AWBStop},
};
size_t const kWhiteBalanceCaseCount = sizeof kWhiteBalanceCases / sizeof kWhiteBalanceCases[0];
