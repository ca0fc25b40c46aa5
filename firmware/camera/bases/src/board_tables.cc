// The board's channel tables: chosen by the board id, copied to the heap
// once, and the configurator's operations over them.
#include <cstring>

#include "camera/board_tables.h"
#include "camera/system_configurator.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/isr_manager.h"

// A macro rather than a function, so that __LINE__ names the line of the failing call.
#define BOARD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {
#include "board_tables.inc"

// Answers 0 while the environment does not exist yet, so an early lookup is made as board 0.
uint32_t BoardId() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }

// The set of the board the environment names; the default set for an id
// the tables do not know (callers that must refuse such an id check
// BoardTableSetFind themselves).
sBoardTableSet const* mapped = nullptr;  // the set ChannelMappingInit copied

// The copied set wins over the environment's id, so the register and clock queries agree with the
// channel tables even when ChannelMappingInit was given another board. The last row serves when
// the lookup finds nothing.
sBoardTableSet const& CurrentSet() {
  sBoardTableSet const* set = mapped ? mapped : BoardTableSetFind(BoardId());
  return set ? *set : kBoardSets[sizeof kBoardSets / sizeof kBoardSets[0] - 1];
}

// The group row of a channel, or null when it is in none.
sMultiChannelGroup* GroupOf(unsigned long channel) {
  if (!CSystemConfigurator::vcList || channel >= CSystemConfigurator::totVCs) return nullptr;
  // The index comes from the channel's row and addresses the group list directly, hence the check
  // at both ends; a negative value means no group.
  int32_t const g = CSystemConfigurator::vcList[channel].multiChannel;
  if (g < 0 || static_cast<uint64_t>(g) >= CSystemConfigurator::totMultiChannels) return nullptr;
  return &CSystemConfigurator::multiChannelList[g];
}

}  // namespace

// An id range, inclusive at both ends, beats the default wherever the default stands in the table,
// because the fallback is used only after the full search. Where ranges overlap, the earlier set
// wins. Ids above kMaxBoardId that no range covers give null.
sBoardTableSet const* BoardTableSetFind(uint32_t boardId) {
  sBoardTableSet const* fallback = nullptr;
  for (sBoardTableSet const& set : kBoardSets) {
    if (set.isDefault) fallback = &set;
    for (unsigned long k = 0; k < set.idCount; ++k)
      if (boardId >= set.ids[k].first && boardId <= set.ids[k].last) return &set;
  }
  return boardId <= kMaxBoardId ? fallback : nullptr;
}

sGPIOMapTable const* GpioMapFind(char const* name) {
  for (sGPIOMapTable const& map : kGpioMaps)
    if (name && std::strcmp(map.board, name) == 0) return &map;
  return nullptr;
}

// The field names a power channel only when all bits of the 0x0D1AC000 mark are set: 0x0D1AC005
// gives 5, while a plain 5 gives the channel itself.
unsigned long PowerChannelOf(sVirtualChannelConnectivity const& row, unsigned long channel) {
  uint32_t const p = row.connectivity.powerChannel;
  return (p & 0x0D1AC000u) == 0x0D1AC000u ? (p & 0xFFF) : channel;
}

sVirtualChannelConnectivity* CSystemConfigurator::vcList = nullptr;
uint64_t CSystemConfigurator::totVCs = 0;
sMultiChannelGroup* CSystemConfigurator::multiChannelList = nullptr;
uint64_t CSystemConfigurator::totMultiChannels = 0;

bool CSystemConfigurator::ChannelMappingInit() { return ChannelMappingInit(BoardId()); }

bool CSystemConfigurator::ChannelMappingInit(uint32_t board) {
  // Looked up before anything is released, so an unknown id leaves the tables of an earlier call
  // in use.
  sBoardTableSet const* set = BoardTableSetFind(board);
  if (!set) {
    BOARD_ERR("board id %u (0x%x) is not one the board tables know: no channel tables\n", board, board);
    return false;
  }
  ChannelMappingRelease();
  if (set->extIntSource5 && CISRManager::instance) CISRManager::instance->SetExtIntSource(5);
  // Heap copies, because SifInterfaceUpdate and the master setters write to the rows; the board's
  // own tables stay unchanged and a new init starts from them again.
  vcList = new sVirtualChannelConnectivity[set->channelCount];
  multiChannelList = new sMultiChannelGroup[set->groupCount];
  std::memcpy(vcList, set->channels, set->channelCount * sizeof *vcList);
  std::memcpy(multiChannelList, set->groups, set->groupCount * sizeof *multiChannelList);
  totVCs = set->channelCount;
  totMultiChannels = set->groupCount;
  mapped = set;
  // Writes the link back from each member to its group, which GroupOf relies on. At most three
  // members are read, and slots that hold no valid channel are skipped. A channel listed in two
  // groups ends up in the later one.
  for (uint64_t g = 0; g < totMultiChannels; ++g)
    for (uint64_t m = 0; m < multiChannelList[g].count && m < 3; ++m) {
      int32_t const member = multiChannelList[g].members[m];
      if (member >= 0 && static_cast<uint64_t>(member) < totVCs) vcList[member].multiChannel = static_cast<int32_t>(g);
    }
  return true;
}

// Works before any init and when repeated, since delete[] accepts null and the pointers are
// cleared. Pointers handed out by ConnectivitiesGet are invalid afterwards, and CurrentSet goes
// back to the environment's id.
void CSystemConfigurator::ChannelMappingRelease() {
  delete[] vcList;
  delete[] multiChannelList;
  vcList = nullptr;
  multiChannelList = nullptr;
  totVCs = totMultiChannels = 0;
  mapped = nullptr;
}

// Returns a pointer into the live table, not a copy, so writes through it take effect at once.
sConnectivity* CSystemConfigurator::ConnectivitiesGet(int channel) {
  if (!vcList || channel < 0 || static_cast<uint64_t>(channel) >= totVCs) return nullptr;
  return &vcList[channel].connectivity;
}

// A channel with no group, or whose group has master -1, is its own master.
int CSystemConfigurator::MasterChannelGet(unsigned long channel) {
  sMultiChannelGroup const* g = GroupOf(channel);
  return g && g->master != -1 ? g->master : static_cast<int>(channel);
}

// Sets the master for the whole group, so every member sees it; a channel without a group is
// ignored silently.
void CSystemConfigurator::MasterChannelSet(unsigned long channel, int master) {
  if (sMultiChannelGroup* g = GroupOf(channel)) g->master = master;
}

void CSystemConfigurator::Master3AChannelSet(unsigned long channel, int master) {
  if (sMultiChannelGroup* g = GroupOf(channel)) g->master3A = master;
}

// A bus above 3 yields a zeroed structure, so the output never keeps old contents.
void CSystemConfigurator::GetDeviceSMBRegisterMap(unsigned long bus, sSMBSetupRegs* out) {
  if (!out) return;
  *out = bus < 4 ? CurrentSet().smb[bus] : sSMBSetupRegs{};
}

uint32_t CSystemConfigurator::GetDeviceSensorResetMap(unsigned long slot) {
  return slot < 4 ? CurrentSet().sensorReset[slot] : 0;
}

uint32_t CSystemConfigurator::GetDeviceSensorClockMap(unsigned long slot) {
  return slot < 4 ? CurrentSet().sensorClock[slot] : 0;
}

uint32_t CSystemConfigurator::GetDeviceStrobeNTCVoltageMap() { return CurrentSet().strobeNTC; }
uint32_t CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap() { return CurrentSet().strobeIVFM; }

// Accepts interfaces 0 to 3 and -1; 4 is refused and the row keeps its value. The change lives in
// the heap copy and is lost at the next ChannelMappingInit that succeeds.
bool CSystemConfigurator::SifInterfaceUpdate(unsigned long channel, int sif) {
  if (!vcList || channel >= totVCs || sif < -1 || sif > 3) {
    BOARD_ERR("SifInterfaceUpdate: channel %lu, interface %d refused\n", channel, sif);
    return false;
  }
  vcList[channel].connectivity.SIF = sif;
  return true;
}
