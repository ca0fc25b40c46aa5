// The camera controller's entry of every host command, and the global
// commands it runs itself. Every parameter a command reads and every result
// it writes lies inside the record the host sent: a record too short for
// its command is refused (status 1) and left as it came.
#include <cstdio>
#include <cstring>

#include "camera/cisp_command.h"
#include "camera/ds_controller_base.h"
#include "camera/dual_stream_controller.h"
#include "camera/bus_controllers.h"
#include "camera/spmi_controller.h"
#include "camera/camera_services.h"
#include "camera/motion_capture_base.h"
#include "camera/nuvo_client.h"
#include "camera/power_supply.h"
#include "camera/rpc_client.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "camera/trace_mark.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

using C = CDualStreamControllerBase;

constexpr uint32_t kTagRpcb = 0x52504342;  // 'RPCB'
constexpr uint32_t kRpcBufferSize = 1024;
constexpr uint32_t kSpmiRetries = 10;
constexpr unsigned long kSessionGroups = 3, kZoomEntries = 6;
constexpr uint32_t kMinRing = 256;

template <typename T>
T Get(uint8_t const* r, uint32_t offset) {
  T v;
  std::memcpy(&v, r + offset, sizeof v);
  return v;
}
template <typename T>
void Put(uint8_t* r, uint32_t offset, T v) {
  std::memcpy(r + offset, &v, sizeof v);
}

// A ring pair the host gives wired into (or out of) the address space as
// shared memory.
void RingsWire(bool wire, uint32_t reader, uint32_t readerLength, uint32_t writer, uint32_t writerLength) {
  CMMU* const mmu = CMMU::instance;
  if (!mmu) return;
  void const* const rings[2] = {reinterpret_cast<void const*>(uintptr_t{reader}),
                                reinterpret_cast<void const*>(uintptr_t{writer})};
  uint32_t const lengths[2] = {readerLength, writerLength};
  for (int k = 0; k < 2; ++k) {
    if (wire) mmu->WireShared(rings[k], lengths[k], 0, __LINE__, false);
    else mmu->UnwireShared(rings[k], lengths[k], 0, __LINE__);
  }
}

// The motion-capture commands (0x4601, 0x4603-0x4605) on the flow's
// motion capture. The rate exchanges run here, on the controller's task,
// and answer with their real result; a ring set-up the capture refuses (an
// endpoint past the three, a second set-up of a live endpoint, rings
// outside the shared window) is answered with status 1 and nothing made.
uint16_t MotionCommand(char const* name, uint32_t id, uint8_t* r) {
  CMotionCaptureBase* const mc = CMotionCaptureBase::pInstance;
  if (id == CISP_CMD_CH_MC_ACCELERATE_SET) {
    // Only stored by the capture: nothing to do without one.
    if (mc) mc->AccelerateSet(Get<uint64_t>(r, 8), Get<int32_t>(r, 16), Get<int32_t>(r, 20), Get<int32_t>(r, 24));
    return 0;
  }
  if (!mc) {
    CLogger::Print("ERR: [%s] CMD = %#04x: no motion capture\n", name, id);
    return kCIspCmdStatusFailed;
  }
  if (id == CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET) {
    uint32_t const endpoint = Get<uint32_t>(r, 8);
    uint32_t const reader = Get<uint32_t>(r, 20), readerLength = Get<uint32_t>(r, 24);
    uint32_t const writer = Get<uint32_t>(r, 28), writerLength = Get<uint32_t>(r, 32);
    uint32_t const notifier = Get<uint32_t>(r, 36), value = Get<uint32_t>(r, 40);
    // The command carries the notifier register's low word; the doorbell
    // registers' base gives the rest of the address.
    uint64_t const doorbell = notifier != 0 ? YombleMediaBusDoorbellBase() + notifier : 0;
    uint32_t const status = mc->LUMBRERingBufferSet(reader, readerLength, writer, writerLength, doorbell, value, endpoint);
    if (status == 0) return 0;
    RingsWire(false, reader, readerLength, writer, writerLength);
    CLogger::Print("ERR: [%s] motion endpoint %u set-up refused: %s\n", name, endpoint,
                   status == 0xFFFFFFFFu ? "not taken" : McSetupStatusText(static_cast<int>(status)));
    return kCIspCmdStatusFailed;
  }
  uint32_t rate = Get<uint32_t>(r, 8);
  bool const set = id == CISP_CMD_CH_MC_DATARATE_SET;
  int const result = set ? mc->SetMotionDataRate(&rate) : mc->GetMotionDataRate(&rate);
  CLogger::Print(set ? "Send MotionData Rate to LUMBRE. ReturnCode: %d, Send Value: %u\n"
                     : "Get MotionData Rate from LUMBRE. ReturnCode: %d, Get Value: %u\n",
                 result, rate);
  if (result != 0) return kCIspCmdStatusFailed;
  if (!set) Put<uint32_t>(r, 8, rate);
  return 0;
}

// How a global command's record size is held against its shortest.
enum eGlobalSize : uint8_t {
  kAtLeast,     // at least its shortest
  kFixedReply,  // at least its shortest, answered with exactly its shortest
  kExactly,     // exactly its shortest
};
// The status of a command that answered its record itself (or never does).
constexpr uint16_t kAnsweredItself = 0xFFFF;

// One global command: the id, the shortest record (header included), how
// the size is held, the handler.
struct sGlobalCase {
  uint32_t id;
  uint16_t shortest;
  eGlobalSize size;
  uint16_t (*handler)(CDualStreamControllerBase& c, uint8_t* record);
};

// The start mask a board takes when CISP_CMD_START gives none; 0 keeps
// the mask.
uint32_t BoardDefaultMask(uint32_t board) {
  switch (board) {
    case 0x2C: case 0x2D: case 0xA0: case 0xAE: case 0xB4: case 0xB5: case 0xB6: case 0xB7: return 0x5;
    case 0x50: case 0x51: case 0x52: case 0x53: return 0x3D;
    case 0xA1: return 0x7;
    case 0xA2: case 0xC2: case 0xC3: return 0xF;
    case 0xA7: case 0xA8: case 0xA9: case 0xAA: case 0xC4: return 0xD;
    case 0xAC: case 0xAD: case 0xAF: return 0x3F;
  }
  return 0;
}

double Seconds() {
  uint32_t const f = IspTimestampFrequency();
  return f ? static_cast<double>(IspTimeCodeGet()) / f : 0.0;
}

}  // namespace

// The global commands, one small function each (a friend: the commands
// reach the controller's state). Each runs on a record at least its case's
// shortest long and returns the status the record is answered with, or
// kAnsweredItself for a command that answers (or never answers) itself.
class CGlobalCommands {
 public:
  // The commands that only say they ran.
  static uint16_t Printed(C& c, uint8_t*) {
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    return 0;
  }
  static uint16_t Nothing(C&, uint8_t*) { return 0; }

  static uint16_t Start(C& c, uint8_t* r) { return c.Start(r, c.Name()); }
  static uint16_t Stop(C& c, uint8_t* r) { return c.Stop(r, c.Name()); }
  static uint16_t Reset(C& c, uint8_t*) {
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    return c.MainEvent(C::kMainReset);
  }
  static uint16_t ConfigGet(C& c, uint8_t* r) {
    Put<uint32_t>(r, 8, IspTimestampFrequency());
    Put<uint32_t>(r, 12, static_cast<uint32_t>(c.channelCount));
    Put<uint32_t>(r, 16, 8);
    Put<uint32_t>(r, 20, 0);
    Put<uint32_t>(r, 24, 1);
    if (c.id == CISP_CMD_CONFIG_GET_EXT) Put<uint32_t>(r, 28, GetLumbreIspInt());
    return Printed(c, r);
  }
  static uint16_t PrintEnable(C& c, uint8_t* r) {
    uint32_t const previous = c.printFlag ? 1 : 0;
    c.printFlag = Get<uint32_t>(r, 8) != 0;
    if (c.channelController) c.channelController->printEnabled = c.printFlag;
    Put<uint32_t>(r, 8, previous);
    return Printed(c, r);
  }
  static uint16_t BuildInfo(C& c, uint8_t* r) { return c.BuildInfo(r); }
  static uint16_t DmaInfoShow(C& c, uint8_t*) {
    if (c.channelController) c.channelController->DMAInfo();
    return 0;
  }
  static uint16_t ClockSet(C&, uint8_t* r) {
    CEnvironment::instance->HostClockSet(Get<uint64_t>(r, 8));
    return 0;
  }
  // A pair of the environment's motion-clock correlation, which the motion
  // capture converts the hub's times with; while raw frames are processed
  // again the pairs come from their metadata instead.
  static uint16_t MotionClockSet(C&, uint8_t* r) {
    CEnvironment* const env = CEnvironment::instance;
    if (!env->Reprocess()) env->CorrelationPairWrite(Get<uint64_t>(r, 8), Get<uint64_t>(r, 16));
    return 0;
  }
  static uint16_t FrameCoalesceFreqSet(C& c, uint8_t* r) {
    uint32_t const value = Get<uint32_t>(r, 8);
    c.Print("[%s] CMD = %#04x [%s] [%u]\n", c.Name(), c.id, c.CmdStringGet(c.id), value);
    // A cadence the image cannot run is refused; its rings stay immediate.
    return c.bufT2H && c.bufT2H->DoorBellCadenceSet(value) != 0 ? 1 : 0;
  }
  static uint16_t FwRunMode(C& c, uint8_t* r) {
    uint16_t const mode = Get<uint16_t>(r, 8);
    c.Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", c.Name(), c.id, c.CmdStringGet(c.id), mode);
    // Mode 1 lists the motion capture's state.
    if (mode == 1 && CMotionCaptureBase::pInstance) CMotionCaptureBase::pInstance->Info();
    return 0;
  }
  // The time profile: begun, ended, or ended and listed.
  static uint16_t ProfileStart(C& c, uint8_t* r) {
    if (c.timeProfiler) c.timeProfiler->ProfilingBegin();
    return Printed(c, r);
  }
  static uint16_t ProfileStop(C& c, uint8_t* r) {
    if (c.timeProfiler) c.timeProfiler->ProfilingEnd();
    return Printed(c, r);
  }
  static uint16_t ProfileShow(C& c, uint8_t* r) {
    if (c.timeProfiler) {
      c.timeProfiler->ProfilingEnd();
      c.timeProfiler->Show();
    }
    return Printed(c, r);
  }
  static uint16_t BesParametersGet(C& c, uint8_t* r) {
    uint32_t const chip = ChipIDGet();
    std::memset(r + 8, 0, 8);
    if (chip == 4 || chip == 5) {
      Put<uint16_t>(r, 8, 1);
      Put<uint16_t>(r, 10, 9);
      Put<uint16_t>(r, 12, 0x152A);
      r[14] = 9;
    }
    return Printed(c, r);
  }
  // The processor shuts down: the record is never answered.
  static uint16_t PowerDown(C& c, uint8_t*) {
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    CLogger::Print("[%s] CMD = %#04x [%s]: shutting down\n", c.Name(), c.id, c.CmdStringGet(c.id));
    CEnvironment::instance->Shutdown();
    return kAnsweredItself;
  }
  static uint16_t PmuBaseSet(C& c, uint8_t* r) {
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    c.Print("PMU base is 0x%llx\n", static_cast<unsigned long long>(Get<uint64_t>(r, 8)));
    if (CPowerControlService::instance) CPowerControlService::instance->SetPMUBaseAddress(Get<uint64_t>(r, 8));
    return 0;
  }
  // Answered first; the back-channel check runs after.
  static uint16_t RpcCheck(C& c, uint8_t* r) {
    uint32_t const rpcId = Get<uint32_t>(r, 8);
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    c.Reply();
    CLogger::Print("RPC Id is 0x%x\n", rpcId);
    if (rpcId != 1) c.RpcCheck(rpcId);
    return kAnsweredItself;
  }
  static uint16_t RpcEnable(C& c, uint8_t* r) {
    if (CRPCClient::instance) CRPCClient::instance->Enable(Get<uint32_t>(r, 8));
    c.Print("[%s] CMD = %#04x [%s] [0x%x]\n", c.Name(), c.id, c.CmdStringGet(c.id), Get<uint32_t>(r, 8));
    return 0;
  }
  static uint16_t Flicker(C& c, uint8_t* r) { return c.Flicker(r); }
  static uint16_t PreviewFrameRateSet(C& c, uint8_t* r) {
    c.Print("[%s]  CMD = %#04x [%s] : previewFrameRate=%#x, buffPoolId=%u\n", c.Name(), c.id, c.CmdStringGet(c.id),
            Get<uint16_t>(r, 8), Get<uint32_t>(r, 12));
    if (c.channelController) c.channelController->SetPreviewFrameRate(Get<uint16_t>(r, 8));
    return 0;
  }
  static uint16_t PlatformInfo(C& c, uint8_t* r) {
    Printed(c, r);
    uint32_t platform = Get<uint32_t>(r, 8), revision = Get<uint32_t>(r, 12);
    if (CPowerSupply::instance) CPowerSupply::instance->GetBoardInfo(&platform, &revision);
    Put(r, 8, platform);
    Put(r, 12, revision);
    c.Print(" PlatForm ID = %#08x, rev %04x\n", platform, revision);
    return 0;
  }
  static uint16_t DevicePowerOn(C& c, uint8_t* r) {
    c.Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", c.Name(), c.id, c.CmdStringGet(c.id), Get<uint32_t>(r, 8));
    if (CPowerSupply::instance) CPowerSupply::instance->TurnOnDevicePower(Get<uint32_t>(r, 8));
    return 0;
  }
  static uint16_t DevicePowerOff(C& c, uint8_t* r) {
    c.Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", c.Name(), c.id, c.CmdStringGet(c.id), Get<uint32_t>(r, 8));
    if (CPowerSupply::instance) CPowerSupply::instance->TurnOffDevicePower(Get<uint32_t>(r, 8));
    return 0;
  }
  static uint16_t PmpControl(C& c, uint8_t* r) { return c.PmpControl(r, c.Name(), CSystemConfigurator::instance); }
  static uint16_t TraceEnable(C& c, uint8_t* r) {
    c.Print("[%s] CMD = %#04x [%s] flags 0x%x \n", c.Name(), c.id, c.CmdStringGet(c.id), Get<uint32_t>(r, 8));
    if (CRPCClient::instance) CRPCClient::instance->PropertyWrite(0x1602, Get<uint32_t>(r, 8));
    return 0;
  }
  static uint16_t StatsMaster(C& c, uint8_t* r) { return c.StatsMaster(r, c.Name(), CSystemConfigurator::instance); }
  static uint16_t StereoDepthEnable(C& c, uint8_t* r) {
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance)
      configurator->IrRgbSet(Get<uint32_t>(r, 8));
    else
      CLogger::Print("ERR: No CSystemConfigurator is created yet!\n");
    return Printed(c, r);
  }
  static uint16_t IspClockSet(C& c, uint8_t* r) {
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance) configurator->DefaultISPClkControlSet(r[8], 0);
    return Printed(c, r);
  }
  // Answered before the processor suspends.
  static uint16_t Suspend(C& c, uint8_t*) {
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    if (CRPCClient::instance) CRPCClient::instance->Suspend();
    c.Reply();
    CLogger::Print("[%s] suspending\n", c.Name());
    CEnvironment::instance->Suspend();
    return kAnsweredItself;
  }
  // A bus rather than a camera: run directly, no channel machine.
  static uint16_t I2c(C& c, uint8_t* r) {
    if (!c.channelController) return kCIspCmdStatusFailed;
    c.commandDisposition = 0;
    int const result = c.channelController->ChannelCommand(r, c.length, &c.replyLength, &c.commandDisposition, false);
    return CIspCmdStatusFromResult(result, c.commandDisposition);
  }
  static uint16_t SpmiRead(C& c, uint8_t* r) { return c.Spmi(r, false); }
  static uint16_t SpmiWrite(C& c, uint8_t* r) { return c.Spmi(r, true); }
  static uint16_t SpmiBases(C& c, uint8_t* r) { return c.SpmiBases(r, c.Name()); }
  static uint16_t DsidBases(C&, uint8_t* r) {
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance)
      for (unsigned k = 0; k < 4; ++k) configurator->ClearRegisterBaseSet(k, Get<uint32_t>(r, 8 + 4 * k));
    return 0;
  }
  static uint16_t SessionCreate(C& c, uint8_t* r) { return c.MultiCamSessionCreate(r); }
  static uint16_t SessionDestroy(C& c, uint8_t*) { return c.MultiCamDestroy(c.Name()); }
  static uint16_t Zoom(C& c, uint8_t* r) { return c.MultiCamZoom(r); }
  static uint16_t SessionStatus(C& c, uint8_t* r) {
    return c.channelController ? CIspCmdStatusFromResult(c.channelController->ProcessMultiCamSessionStatusCommand(r))
                               : 0;
  }
  static uint16_t IpcEndpointSet(C& c, uint8_t* r) { return c.IpcEndpoint(r, true); }
  static uint16_t IpcEndpointUnset(C& c, uint8_t* r) { return c.IpcEndpoint(r, false); }
  // Obsolete: rejected, and answered like every record.
  static uint16_t ObsoleteMotionInfo(C&, uint8_t*) {
    CLogger::Print("ERR: Obsolete CMD that should not occur: CISP_CMD_CH_MC_LUMBRE_ISP_INFO_SET\n");
    return kCIspCmdStatusRejected;
  }
  static uint16_t Motion(C& c, uint8_t* r) {
    if (c.id != CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET) {
      Printed(c, r);
      return MotionCommand(c.Name(), c.id, r);
    }
    uint32_t const reader = Get<uint32_t>(r, 20), readerLength = Get<uint32_t>(r, 24);
    uint32_t const writer = Get<uint32_t>(r, 28), writerLength = Get<uint32_t>(r, 32);
    CLogger::Print("LUMBRE: Endpoint Config\n");
    RingsWire(true, reader, readerLength, writer, writerLength);
    c.Print("[%s] CMD = %#04x [%s]\n", c.Name(), c.id, c.CmdStringGet(c.id));
    c.Print("[%s] CMD = %#04x endPointId %d\n", c.Name(), c.id, Get<int32_t>(r, 8));
    c.RingsPrint(reader, readerLength, writer, writerLength, Get<uint32_t>(r, 36), Get<uint32_t>(r, 40));
    return MotionCommand(c.Name(), c.id, r);
  }
};

namespace {

using G = CGlobalCommands;

// The cases, in id order. The shortest record counts the header; a command
// whose reply is fixed answers with exactly its shortest record's bytes.
sGlobalCase const kGlobalCases[] = {
    {CISP_CMD_START, 12, kAtLeast, G::Start},
    {CISP_CMD_STOP, 12, kAtLeast, G::Stop},
    {CISP_CMD_RESET, 8, kAtLeast, G::Reset},
    {CISP_CMD_CONFIG_GET, 28, kFixedReply, G::ConfigGet},
    {CISP_CMD_PRINT_ENABLE, 12, kFixedReply, G::PrintEnable},
    {CISP_CMD_BUILDINFO, 168, kFixedReply, G::BuildInfo},
    {CISP_CMD_TIMEPROFILE_START, 8, kAtLeast, G::ProfileStart},
    {CISP_CMD_TIMEPROFILE_STOP, 8, kAtLeast, G::ProfileStop},
    {CISP_CMD_TIMEPROFILE_SHOW, 8, kAtLeast, G::ProfileShow},
    {CISP_CMD_DMAINFO_SHOW, 8, kAtLeast, G::DmaInfoShow},
    {CISP_CMD_CLOCK_SET, 16, kAtLeast, G::ClockSet},
    {CISP_CMD_MOVRA2_CLOCK_SET, 24, kAtLeast, G::MotionClockSet},
    {CISP_CMD_FRAME_COALESCE_FREQ_SET, 12, kAtLeast, G::FrameCoalesceFreqSet},
    {CISP_CMD_FW_RUN_MODE, 10, kAtLeast, G::FwRunMode},
    {CISP_CMD_GET_BES_PARA, 16, kFixedReply, G::BesParametersGet},
    {CISP_CMD_POWER_DOWN, 8, kAtLeast, G::PowerDown},
    {CISP_CMD_SET_ISP_PMU_BASE, 16, kAtLeast, G::PmuBaseSet},
    {CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, kAtLeast, G::RpcCheck},
    {CISP_CMD_RPC_ENABLE, 12, kAtLeast, G::RpcEnable},
    {CISP_CMD_FLICKER_FREQ_SET, 12, kAtLeast, G::Flicker},
    {CISP_CMD_PREVIEW_FRAME_RATE_SET, 16, kAtLeast, G::PreviewFrameRateSet},
    {CISP_CMD_PLATFORM_INFO, 48, kFixedReply, G::PlatformInfo},
    {CISP_CMD_CONFIG_GET_EXT, 1056, kFixedReply, G::ConfigGet},
    {CISP_CMD_POWER_DEVICE_ON, 12, kFixedReply, G::DevicePowerOn},
    {CISP_CMD_POWER_DEVICE_OFF, 12, kFixedReply, G::DevicePowerOff},
    {CISP_CMD_PMP_CTRL_SET, 48, kAtLeast, G::PmpControl},
    {CISP_CMD_TRACE_ENABLE, 12, kFixedReply, G::TraceEnable},
    {CISP_CMD_STATS_MASTER_SET, 16, kAtLeast, G::StatsMaster},
    {CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, 12, kAtLeast, G::StereoDepthEnable},
    {CISP_CMD_ISP_CLOCK_SET, 9, kAtLeast, G::IspClockSet},
    {CISP_CMD_SUSPEND, 8, kAtLeast, G::Suspend},
    // Only a record with the channel header, naming a bus past the
    // cameras, comes here.
    {CISP_CMD_CH_I2C_READ, kCIspChannelCmdHeaderSize, kAtLeast, G::I2c},
    {CISP_CMD_CH_I2C_WRITE, kCIspChannelCmdHeaderSize, kAtLeast, G::I2c},
    {CISP_CMD_IPC_ENDPOINT_SET, 36, kAtLeast, G::IpcEndpointSet},
    {CISP_CMD_IPC_ENDPOINT_UNSET, 36, kAtLeast, G::IpcEndpointUnset},
    {CISP_CMD_SPMI_READ, 28, kAtLeast, G::SpmiRead},
    {CISP_CMD_SPMI_WRITE, 28, kAtLeast, G::SpmiWrite},
    {CISP_CMD_SET_ISP_SPMI_BASE, 21, kAtLeast, G::SpmiBases},
    {CISP_CMD_SET_DSID_CLR_REG_BASE, 40, kExactly, G::DsidBases},
    {CISP_CMD_MULTICAM_SESSION_CREATE, 38, kAtLeast, G::SessionCreate},
    {CISP_CMD_MULTICAM_SESSION_DESTROY, 8, kAtLeast, G::SessionDestroy},
    {CISP_CMD_MULTICAM_ZOOM, 10, kAtLeast, G::Zoom},
    {CISP_CMD_MULTICAM_SESSION_STATUS, 8, kAtLeast, G::SessionStatus},
    {CISP_CMD_CH_MC_ACCELERATE_SET, 28, kAtLeast, G::Motion},
    {CISP_CMD_CH_MC_LUMBRE_ISP_INFO_SET, 8, kAtLeast, G::ObsoleteMotionInfo},
    {CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 44, kAtLeast, G::Motion},
    {CISP_CMD_CH_MC_DATARATE_SET, 12, kAtLeast, G::Motion},
    {CISP_CMD_CH_MC_DATARATE_GET, 12, kAtLeast, G::Motion},
};

sGlobalCase const* GlobalCase(uint32_t id) {
  for (sGlobalCase const& c : kGlobalCases)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

unsigned int C::CmdProcessor(void* message, unsigned int size, unsigned int* replySize) {
  auto* r = static_cast<uint8_t*>(message);
  uint32_t const reply = *replySize;
  *replySize = 0;
  // A record or reply without room for the header's status is handed back
  // untouched with reply length 0: nothing of it is a reply.
  if (size < kCIspCmdHeaderSize || reply < kCIspCmdHeaderSize) {
    CLogger::Print("ERR: [%s] record of %u bytes (reply %u) is shorter than its header, handed back\n", Name(), size,
                   reply);
    Post(r, 0);
    return 1;
  }
  auto* header = reinterpret_cast<uCIspCmd*>(r);
  id = header->id;
  length = size;
  replyLength = reply;
  record = r;
  folded = kCIspCmdStatusDone;
  answered = false;
  history[taken % kHistory] = {id, channelCount};
  header->status = kCIspCmdStatusDone;
  ++taken;
  // The command's mark in the time profile (an unknown id's is
  // "UNKNOWN_COMMAND", the log lines' name lookup reports the id) and in the
  // host's command trace (category 9), with the task that takes it.
  char const* const label = GetString_eCIspCmdID(id);
  if (timeProfiler) timeProfiler->Profiling(label ? label : "UNKNOWN_COMMAND");
  if (CRPCClient::instance) CRPCClient::instance->TracePost2Host(8, 9, id, static_cast<uint32_t>(KS_inqtask()), 0, 0);

  bool global = CIspCmdIsGlobal(id);
  if ((id == CISP_CMD_CH_I2C_READ || id == CISP_CMD_CH_I2C_WRITE) && size >= kCIspChannelCmdHeaderSize &&
      Get<uint16_t>(r, 8) >= channelCount)
    global = true;
  if (!global) {
    ChannelPath(r);
    return 1;
  }
  sGlobalCase const* const c = GlobalCase(id);
  if (!c) {
    // An id taken as global with no case: nothing serves it.
    CLogger::Print("ERR: [%s] CMD = %#04x [%s]: no global case\n", Name(), id, CmdStringGet(id));
    ReplyWith(kCIspCmdStatusFailed);
    return 1;
  }
  if (c->size == kExactly ? size != c->shortest : size < c->shortest) {
    CLogger::Print("ERR: [%s] CMD = %#04x [%s]: %u bytes, %u needed\n", Name(), id, CmdStringGet(id), size,
                   c->shortest);
    ReplyWith(kCIspCmdStatusFailed);
    return 1;
  }
  if (c->size == kFixedReply) replyLength = c->shortest;
  uint16_t const status = c->handler(*this, r);
  if (status != kAnsweredItself) ReplyWith(status);
  return 1;
}

uint32_t C::GlobalShortestRecord(uint32_t id) {
  sGlobalCase const* const c = GlobalCase(id);
  return c ? c->shortest : 0;
}

uint16_t C::Start(uint8_t* r, char const* name) {
  uint32_t const word = Get<uint32_t>(r, 8);
  uint32_t const mode = word & 0xF, mask = (word >> 4) & 0xFFF;
  if (mode)
    startMask = mask;
  else if (uint32_t const board = BoardDefaultMask(CEnvironment::instance->BoardId()))
    startMask = board;
  // Only channels this controller has.
  uint32_t const all = (1u << channelCount) - 1;
  if (startMask & ~all) CLogger::Print("WRN: [%s] start mask 0x%x names channels past the last\n", name, startMask);
  startMask &= all;
  uint64_t const timeCode = IspTimeCodeGet(), systemUs = GetSystemTimeUs();
  Print("[%s: %.6f] CMD = %#04x [%s], mode %u (0x%x)\n", name, Seconds(), id, CmdStringGet(id), mode, mask);
  CLogger::Print("[%s] START mode %u, start mask 0x%x\n", name, mode, startMask);
  uint16_t const status = MainEvent(kMainStart);
  // The start-up's profile ends with the start of every channel (or of
  // the last one alone).
  if (mode == 0 || (channelCount && mask == 1u << (channelCount - 1))) {
    KTraceMark(418);
    if (timeProfiler) {
      timeProfiler->Show();
      timeProfiler->ProfilingEnd();
    }
  }
  // The ISP time code counts 6 a microsecond; far more than that
  // against the system time means the ISP clock runs too fast.
  uint64_t const codeAdvance = IspTimeCodeGet() - timeCode, usAdvance = GetSystemTimeUs() - systemUs;
  if (codeAdvance > 11 * usAdvance)
    CLogger::Print("ERR: FASTER ISP TIMER DETECTED! %llu vs %llu\n", static_cast<unsigned long long>(codeAdvance / 6),
                   static_cast<unsigned long long>(usAdvance));
  return status;
}

uint16_t C::Stop(uint8_t* r, char const* name) {
  uint32_t const word = Get<uint32_t>(r, 8);
  uint32_t const mode = word & 0xF, mask = (word >> 4) & 0xFFF;
  startMask = (mode ? mask : 0xFFFFFFFFu) & ((1u << channelCount) - 1);
  Print("[%s] CMD = %#04x [%s], mode %u (0x%x)\n", name, id, CmdStringGet(id), mode, mask);
  return MainEvent(kMainStop);
}

uint16_t C::PmpControl(uint8_t* r, char const* name, CSystemConfigurator* configurator) {
  // The performance manager's frequency (+8) and bandwidth (+28)
  // registers: the board configuration takes them only inside their
  // window.
  Print("[%s] CMD = %#04x [%s]\n", name, id, CmdStringGet(id));
  sCIspPMPControlDescriptor frequency, bandwidth;
  std::memcpy(&frequency.request, r + 8, 8);
  std::memcpy(&frequency.doorbell, r + 16, 8);
  std::memcpy(&frequency.bit, r + 24, 4);
  std::memcpy(&bandwidth.request, r + 28, 8);
  std::memcpy(&bandwidth.doorbell, r + 36, 8);
  std::memcpy(&bandwidth.bit, r + 44, 4);
  Print("PMP clock [scratch 0x%llx, Int 0x%llx (bit %d)], bandwidth [scratch 0x%llx, Int 0x%llx (bit %d)]\n",
        static_cast<unsigned long long>(frequency.request), static_cast<unsigned long long>(frequency.doorbell),
        static_cast<int>(frequency.bit), static_cast<unsigned long long>(bandwidth.request),
        static_cast<unsigned long long>(bandwidth.doorbell), static_cast<int>(bandwidth.bit));
  // Without a board configuration there is nothing to set up.
  if (configurator && !configurator->PMPControlSetup(&frequency, &bandwidth)) return kCIspCmdStatusFailed;
  return 0;
}

uint16_t C::StatsMaster(uint8_t* r, char const* name, CSystemConfigurator* configurator) {
  if (!configurator) {
    CLogger::Print("ERR: No CSystemConfigurator is created yet!\n");
    return 0;
  }
  uint32_t const channel = Get<uint32_t>(r, 8), mode = Get<uint32_t>(r, 12);
  configurator->StatsMasterModeSet(mode);
  configurator->StatsMasterSet(static_cast<int>(channel));
  if ((channel == 0 || channel == 1 || channel == 4) && channel < channelCount && channelController)
    channelController->SetStatsMaster(channel, mode);
  CLogger::Print("[%s]  CMD = %#04x [%s] : statsMasterMode=%u statsMasterCh %u\n", name, id, CmdStringGet(id),
                 mode, channel);
  Print("[%s]  CMD = %#04x [%s] : statsMasterMode=%u statsMasterCh %u\n", name, id, CmdStringGet(id), mode, channel);
  return 0;
}

uint16_t C::SpmiBases(uint8_t* r, char const* name) {
  // Debug output only; nothing is stored. The bus count is held to the
  // entries the record has.
  uint32_t count = r[20];
  uint32_t const room = (length - 24) / 8;
  if (length < 24) count = 0;
  else if (count > room) count = room;
  Print("[%s] CMD = %#04x [%s]\n", name, id, CmdStringGet(id));
  Print("SPMI conf base 0x%llx\n", static_cast<unsigned long long>(Get<uint64_t>(r, 8)));
  for (uint32_t b = 0; b < count; ++b)
    Print("SPMI bus %u base 0x%llx\n", b, static_cast<unsigned long long>(Get<uint64_t>(r, 24 + 8 * b)));
  return 0;
}

uint16_t C::MultiCamDestroy(char const* name) {
  Print("[%s]  CMD = %#04x [%s]\n", name, id, CmdStringGet(id));
  Print("[%s] Destroy Session\n", name);
  if (channelController) {
    for (unsigned long c = 0; c < channelCount; ++c) channelController->SetMultiCamBit(c, 0, false);
    channelController->EnableMultiCamSession(false, nullptr);
  }
  return 0;
}

uint16_t C::BuildInfo(uint8_t* r) {
  CEnvironment* env = CEnvironment::instance;
  std::memset(r + 8, 0, 160);
  std::snprintf(reinterpret_cast<char*>(r + 8), 32, "%s", env->Name());
  env->LinkTime(reinterpret_cast<char*>(r + 40), 32);
  env->Release(reinterpret_cast<char*>(r + 72), 32);
  env->ToolChainName(reinterpret_cast<char*>(r + 104), 32);
  env->ToolChainVersion(reinterpret_cast<char*>(r + 136), 32);
  for (uint32_t k = 0; k < 5; ++k) r[8 + 32 * k + 31] = 0;
  Print("[%s] CMD = %#04x [%s]\n", Name(), id, CmdStringGet(id));
  return 0;
}

uint16_t C::Spmi(uint8_t* r, bool write) {
  uint16_t const bus = Get<uint16_t>(r, 8);
  uint8_t const slave = r[10];
  uint16_t const address = Get<uint16_t>(r, 12);
  uint8_t const addressLength = r[14], dataLength = r[20];
  uint32_t const value = Get<uint32_t>(r, 16);
  Print("[%s]  CMD = %#04x [%s] : BUS = 0x%x\n", Name(), id, CmdStringGet(id), bus);
  if (write)
    Print("SPMI write slave 0x%x, addr 0x%04x, addrLen %u, data 0x%08x dataLen %u\n", slave, address, addressLength,
          value, dataLength);
  else
    Print("SPMI read slave 0x%x, addr 0x%04x, addrLen %u, dataLen %u\n", slave, address, addressLength, dataLength);
  uint32_t result = 1;
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  CSpmiController* spmi = configurator ? configurator->SpmiInstanceGet(bus) : nullptr;
  if (!configurator) {
    CLogger::Print("ERR: No CSystemConfigurator is created yet!\n");
  } else if (!spmi) {
    CLogger::Print("ERR: SPMI controller %u does not exisit!\n", bus);
  } else if (addressLength < 1 || addressLength > 2 || dataLength < 1 || dataLength > 4) {
    // The address holds 2 bytes and the data 4.
    CLogger::Print("ERR: SPMI address length %u or data length %u out of range\n", addressLength, dataLength);
  } else {
    uint8_t a[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    uint8_t const* bytes = addressLength == 1 ? a + 1 : a;
    uint8_t data[4] = {};
    if (write) {
      for (uint32_t k = 0; k < dataLength; ++k) data[k] = static_cast<uint8_t>(value >> (8 * (dataLength - 1 - k)));
      result = static_cast<uint32_t>(spmi->Write(slave, bytes, addressLength, data, dataLength, kSpmiRetries));
    } else {
      Put<uint32_t>(r, 16, 0);
      result = static_cast<uint32_t>(spmi->Read(slave, bytes, addressLength, data, dataLength, kSpmiRetries));
      if (result == 0)
        Put<uint32_t>(r, 16, (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3]);
    }
  }
  Put<uint32_t>(r, 24, result);
  return 0;
}

uint16_t C::Flicker(uint8_t* r) {
  if (!channelController || startedMask == 0) return 0;
  // Run once per started channel as the channel's flicker command; the
  // record goes back with the original id and the folded status.
  uint16_t const original = id;
  uint16_t const channelId = 0x8208;
  uint16_t status = kCIspCmdStatusDone;
  for (unsigned long c = 0; c < channelCount; ++c) {
    if (!(startedMask & (1u << c))) continue;
    Put<uint16_t>(r, 4, channelId);
    Put<uint32_t>(r, 8, static_cast<uint32_t>(c));
    commandDisposition = 0;
    int const result = channelController->ChannelCommand(r, length, &replyLength, &commandDisposition, false);
    uint16_t const s = CIspCmdStatusFromResult(result, commandDisposition);
    if (s == kCIspCmdStatusFailed || (s == kCIspCmdStatusRejected && status == kCIspCmdStatusDone)) status = s;
  }
  Put<uint16_t>(r, 4, original);
  return status;
}

uint16_t C::MultiCamSessionCreate(uint8_t* r) {
  uint16_t const count = Get<uint16_t>(r, 8), mask = Get<uint16_t>(r, 10), groups = Get<uint16_t>(r, 36);
  Print("[%s]  CMD = %#04x [%s]\n", Name(), id, CmdStringGet(id));
  if (groups > kSessionGroups || length < 40 + 8u * groups) {
    CLogger::Print("ERR: [%s] Create Session: %u groups in %u bytes\n", Name(), groups, length);
    return kCIspCmdStatusFailed;
  }
  Print("[%s] Create Session numCh %u, chMask %x numGrps %u\n", Name(), count, mask, groups);
  for (unsigned g = 0; g < groups; ++g)
    Print("[%s] numChInGrp %u, chMaskInGrp %x, syncType %u\n", Name(), Get<uint16_t>(r, 40 + 8 * g),
          Get<uint16_t>(r, 42 + 8 * g), Get<uint32_t>(r, 44 + 8 * g));
  if (!channelController) return 0;
  // One rate per channel this controller has; higher mask bits are left out.
  // The session's channel count goes with its mask.
  uint64_t rates[kChannels] = {};
  uint32_t const own = mask & ((1u << channelCount) - 1);
  channelController->MaxDataRateGet(own, count, rates);
  channelController->EnableMultiCamSession(true, r);
  for (unsigned long c = 0; c < channelCount; ++c)
    if (own & (1u << c)) channelController->SetMultiCamBit(c, own, true);
  return 0;
}

uint16_t C::MultiCamZoom(uint8_t* r) {
  uint16_t count = Get<uint16_t>(r, 8);
  if (count > kZoomEntries) count = kZoomEntries;
  uint32_t const room = (length - 10) / 8;
  if (count > room) count = static_cast<uint16_t>(room);
  Print("[%s]  CMD = %#04x [%s]\n", Name(), id, CmdStringGet(id));
  bool notStreaming[kZoomEntries] = {};
  for (unsigned e = 0; e < count; ++e) {
    uint16_t const channel = Get<uint16_t>(r, 10 + 8 * e);
    if (channel >= channelCount) {
      CLogger::Print("ERR: [%s] zoom entry %u names channel %u, past the last\n", Name(), e, channel);
      return kCIspCmdStatusFailed;
    }
    notStreaming[e] = ChannelState(channel) != kStreaming;
    Print("ch %u BES = %fx [%u] AUX = %fx [%u] YCC = %fx [%u]\n", channel, Get<uint16_t>(r, 12 + 8 * e) / 1024.0,
          Get<uint16_t>(r, 12 + 8 * e), Get<uint16_t>(r, 14 + 8 * e) / 1024.0, Get<uint16_t>(r, 14 + 8 * e),
          Get<uint16_t>(r, 16 + 8 * e) / 1024.0, Get<uint16_t>(r, 16 + 8 * e));
  }
  // The controller reads the entries the checks above took, from a copy
  // that holds no more: a count past the record names bytes the host did
  // not send.
  uint8_t taken[10 + 8 * kZoomEntries] = {};
  std::memcpy(taken, r, 10 + 8 * count);
  Put<uint16_t>(taken, 8, count);
  if (channelController) channelController->ProcessMulitCamZoomCommand(taken, notStreaming);
  return 0;
}

uint16_t C::IpcEndpoint(uint8_t* r, bool set) {
  uint32_t const endpoint = Get<uint32_t>(r, 8);
  uint32_t const readRing = Get<uint32_t>(r, 12), readLength = Get<uint32_t>(r, 16);
  uint32_t const writeRing = Get<uint32_t>(r, 20), writeLength = Get<uint32_t>(r, 24);
  uint32_t const notifier = Get<uint32_t>(r, 28), value = Get<uint32_t>(r, 32);
  CLogger::Print(set ? "IPC: Endpoint Config Set\n" : "IPC: Endpoint Config Unset **********\n");
  Print("[%s] CMD = %#04x [%s]\n", Name(), id, CmdStringGet(id));
  RingsPrint(readRing, readLength, writeRing, writeLength, notifier, value);
  CNuvoClient* nuvo = channelController ? channelController->NuvoClient() : nullptr;
  if (!set) {
    if (endpoint >= 4) return kCIspCmdStatusFailed;
    if (nuvo) nuvo->IpcEndpointUnset(endpoint);
    RingsWire(false, readRing, readLength, writeRing, writeLength);
    return 0;
  }
  // The rings must be shared memory of at least 256 bytes each.
  bool const inWindow = readLength >= kMinRing && writeLength >= kMinRing &&
                        IOProcessorRangeValid(readRing, readLength) && IOProcessorRangeValid(writeRing, writeLength);
  if (!inWindow) {
    CLogger::Print("ERR: [%s] IPC rings 0x%x (0x%x) and 0x%x (0x%x) are not shared memory of 256 bytes or more\n",
                   Name(), readRing, readLength, writeRing, writeLength);
    return kCIspCmdStatusFailed;
  }
  // The command carries the notifier register's low word; the doorbell
  // registers' base gives the rest of the address the host names (0: no
  // doorbell). The client's media bus checks the doorbell; a set it refuses
  // fails the command.
  uint64_t const doorbell = notifier != 0 ? YombleMediaBusDoorbellBase() + notifier : 0;
  RingsWire(true, readRing, readLength, writeRing, writeLength);
  if (nuvo && nuvo->IpcEndpointSet(0, readRing, readLength, writeRing, writeLength, doorbell, value, 0x66,
                                   0x22B40098Cull, 0x40) != 0) {
    CLogger::Print("ERR: [%s] IPC endpoint set refused by the neural-accelerator client\n", Name());
    RingsWire(false, readRing, readLength, writeRing, writeLength);
    return kCIspCmdStatusFailed;
  }
  return 0;
}

void C::RingsPrint(uint32_t readRing, uint32_t readLength, uint32_t writeRing, uint32_t writeLength,
                   uint32_t notifier, uint32_t value) const {
  Print("[%s] CMD = %#04x readRingBuffer Addr 0x%x len 0x%x\n", Name(), id, readRing, readLength);
  Print("[%s] CMD = %#04x writeRingBuffer Addr 0x%x len 0x%x\n", Name(), id, writeRing, writeLength);
  Print("[%s] CMD = %#04x mappedWriteNogtifierRegiterAddr 0x%x value %x\n", Name(), id, notifier, value);
}

void C::RpcCheck(uint32_t rpcId) {
  CSharedMemory* shared = CSharedMemory::instance;
  CRPCClient* rpc = CRPCClient::instance;
  void* buffer = shared && rpc ? shared->Malloc(kRpcBufferSize, kTagRpcb, this, nullptr, 0, __FILE__, __LINE__) : nullptr;
  if (!buffer) {
    // The record has gone back already: the check is skipped.
    CLogger::Print("ERR: [%s] no back channel or shared memory for the back-channel check\n", Name());
    return;
  }
  uint32_t const descriptor[1][3] = {{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), kRpcBufferSize, 0}};
  uint32_t const result = rpc->UserRequest(rpcId, 1, descriptor);
  static_cast<uint8_t*>(buffer)[kRpcBufferSize - 1] = 0;
  CLogger::Print("[%s] back-channel check 0x%x answered, result 0x%x\n", Name(), rpcId, result);
  shared->Free(buffer, kTagRpcb);
}
