// The channel commands' tables: finding an id's case, the record-length
// check before any case runs, the white-balance filter check, and the
// trace lines the cases share; the white-balance and focus-actuator gates.
#include "camera/channel_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera/ds_controller.h"
#include "yomble/logger.h"

namespace {

struct sGroup {
  sChannelCommandCase const* cases;
  size_t const* count;
};
sGroup const kGroups[] = {
    {kChannelCases, &kChannelCaseCount},
    {kSensorCases, &kSensorCaseCount},
    {kExposureCases, &kExposureCaseCount},
    {kWhiteBalanceCases, &kWhiteBalanceCaseCount},
    {kFocusCases, &kFocusCaseCount},
    {kLensCases, &kLensCaseCount},
    {kProcessingCases, &kProcessingCaseCount},
    {kPlatformCases, &kPlatformCaseCount},
    {kOutputCases, &kOutputCaseCount},
};

// The white-balance ids that need the channel's white-balance filter.
constexpr uint16_t kWhiteBalanceIds[] = {0x0300, 0x0301, 0x0304, 0x0305, 0x0306, 0x0307, 0x030C,
                                         0x030D, 0x030E, 0x030F, 0x0310, 0x0312, 0x0313, 0x0314};
bool NeedsWhiteBalance(uint16_t id) {
  for (uint16_t w : kWhiteBalanceIds)
    if (w == id) return true;
  return id >= 0x8302 && id <= 0x8323 && id != 0x8304 && id != 0x8308;
}

// The focus ids that need the channel's focus actuator: 0x0400 to the
// contrast search parameters (0x0418) but the one-shot and the contrast
// statistics parameters, and the focus window (0x8400) to the focus
// tracking (0x8414) but the window set and the focus hint. The focus now
// and the later ids run on any channel.
bool NeedsFocusActuator(uint16_t id) {
  if (id >= 0x0400 && id <= 0x0418) return id != 0x0407 && id != 0x0411 && id != 0x0412;
  if (id >= 0x8400 && id <= 0x8414) return id != 0x8401 && id != 0x8413;
  return false;
}

}  // namespace

sChannelCommandCase const* CChannelCommands::Find(uint16_t id) {
  for (sGroup const& group : kGroups)
    for (size_t k = 0; k < *group.count; ++k)
      if (group.cases[k].id == id) return &group.cases[k];
  return nullptr;
}

size_t CChannelCommands::Count() {
  size_t n = 0;
  for (sGroup const& group : kGroups) n += *group.count;
  return n;
}

sChannelCommandCase const& CChannelCommands::At(size_t index) {
  for (sGroup const& group : kGroups) {
    if (index < *group.count) return group.cases[index];
    index -= *group.count;
  }
  return kGroups[0].cases[0];
}

int CChannelCommands::Run(CDSController* msc, sDSCChannelInfo* r, sChannelCommandCase const& command,
                          uint8_t* record, uint32_t length, uint32_t* disposition) {
  uint32_t word = 0;
  std::memcpy(&word, record + 8, 4);
  if (length < command.minLength) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CH = 0x%lx CMD = %#04x: record of %u bytes, %u needed\n",
                   msc->Name(), r->channel, command.id, length, command.minLength);
    return -1;
  }
  if (!IsChannelCommandSupported(command.id, r)) {
    // The channel has no part to run it on: nothing is done, and the host
    // is told so.
    if (msc->debugLevel >= 20)
      CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "Cmd %hu is not valid for channel %zu\n", command.id,
                     static_cast<size_t>(r->channel));
    return kNotValidForChannel;
  }
  uint32_t local = 0;
  sChannelCommand c{msc, r, record, length, r->channel, word, disposition ? disposition : &local};
  return command.handler(c);
}

bool CChannelCommands::IsChannelCommandSupported(uint16_t id, sDSCChannelInfo const* r) {
  if (!r) return false;
  if (NeedsWhiteBalance(id) && !r->commands.awbFilter) return false;
  return !(NeedsFocusActuator(id) && !r->commands.hasFocusActuator);
}

uint32_t CChannelCommands::GroupMask(CDSController const* msc, unsigned long c) {
  if (c >= msc->channelCount) return 0;
  uint8_t const group = msc->channelGroup[c] < 3 ? msc->channelGroup[c] : 0;
  return msc->groupChannelMask[group];
}

uint32_t CChannelCommands::BoardId(CDSController const* msc) { return msc->boardId; }
bool CChannelCommands::SessionOn(CDSController const* msc) { return msc->multiCamSessionEnabled; }
bool CChannelCommands::GroupCommandMode(CDSController const* msc) { return msc->groupCommandMode; }
CBufferPoolDynamicManagerSynch* CChannelCommands::PoolManager(CDSController const* msc) { return msc->poolManager; }
CBufferPoolDynamicDummy* CChannelCommands::DummyPool(CDSController const* msc) { return msc->dummyPool; }

namespace channel_commands {

uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint64_t Rd64(uint8_t const* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Wr64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

char const* Failed(int status) { return status ? "--- FAILED!!!" : ""; }

int32_t Saturated(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return static_cast<int32_t>(-2147483647 - 1);
  return static_cast<int32_t>(v);
}

void Trace(sChannelCommand const& command, int status, bool withStatus, char const* format, ...) {
  if (!command.msc->printEnabled) return;
  char text[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CLogger::Print("[%s] CH = 0x%x%s%s%s\n", command.msc->Name(), static_cast<unsigned>(command.c), text,
                 withStatus ? " " : "", withStatus ? Failed(status) : "");
}

void Print(sChannelCommand const& command, char const* format, ...) {
  if (!command.msc->printEnabled) return;
  char text[240];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CLogger::Print("%s", text);
}

}  // namespace channel_commands
