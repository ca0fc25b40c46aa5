// The camera controller's suspend callback: on the way down it quiesces
// the camera services in a fixed order, on the way up it re-initialises
// the hardware-facing ones, marking each step in shared register 6 so the
// host can see how far a suspend or a resume got. The state machines are
// not touched; the multi-camera session is dissolved.
#include "camera/bus_controllers.h"
#include "camera/spmi_controller.h"
#include "camera/camera_services.h"
#include "camera/config_drv.h"
#include "camera/ds_controller_base.h"
#include "camera/dual_stream_controller.h"
#include "camera/fe_stats_drv.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/lpdp.h"
#include "camera/motion_capture_base.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

constexpr unsigned long kProgressRegister = 6;
constexpr unsigned long kI2cBuses = 4, kSpmiBuses = 3, kSuspendChannels = 4;
constexpr uint32_t kSensorProperty = 0x541;

void Mark(uint32_t value) { CEnvironment::instance->LogToGPR(value, kProgressRegister); }
void Label(char const* label) {
  if (CTimeProfiler* profiler = CTimeProfiler::instance) profiler->Profiling(label);
}

}  // namespace

void CDualStreamControllerBase::suspendWrapper(void* context, int mode) {
  static_cast<CDualStreamControllerBase*>(context)->SuspendHook(mode);
}

void CDualStreamControllerBase::SuspendHook(int mode) {
  CDSControllerBase* msc = channelController;
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  CPowerSupply* power = CPowerSupply::instance;
  // The fixed loops over channels 0-3 stop at the channels this
  // controller has.
  unsigned long const loop = channelCount < kSuspendChannels ? channelCount : kSuspendChannels;
  if (mode == 0) {
    if (msc) msc->Reset();
    Mark(0x5A040100);
    if (power) power->TurnOffAllRail();
    Mark(0x5A040200);
    if (configurator) {
      configurator->GpioSuspend();
      configurator->SaveHWRegConfigs();
      for (unsigned long bus = 0; bus < kSpmiBuses; ++bus)
        if (CSpmiController* spmi = configurator->SpmiInstanceGet(bus))
          static_cast<CSpmiControllerWendo*>(spmi)->Suspend();
    }
    Mark(0x5A040300);
    // The motion capture removes its rings with the sensor hub, which the
    // host announces again after the resume; then the lens controller parks
    // each channel's lens.
    if (CMotionCaptureBase::pInstance) CMotionCaptureBase::pInstance->LUMBRERingBufferReset();
    if (msc)
      for (unsigned long c = 0; c < loop; ++c) msc->LensSuspend(c);
    Mark(0x5A040400);
    if (CISPBESProcDrv::suspendFunc) CISPBESProcDrv::suspendFunc();
    Mark(0x5A040500);
    Print("[%s] Destroy Session\n", Name());
    if (msc) {
      for (unsigned long c = 0; c < channelCount; ++c) msc->SetMultiCamBit(c, 0, false);
      msc->EnableMultiCamSession(false, nullptr);
    }
    Label("CISP_CMD_SUSPEND_Done");
    CLogger::Print("[%s] suspended: register 6 = 0x5A040500\n", Name());
    return;
  }

  CConfigDrv* config = CConfigDrv::Instance(this);
  if (config) config->TimerConfig(true, 2);
  // The resume is profiled from here to its end, on a profile of its own.
  if (timeProfiler) {
    timeProfiler->ProfilingEnd();
    timeProfiler->ProfilingBegin();
  }
  Label("RESUME_BEGIN");
  if (config) config->Reset();
  Mark(0x5A060000);
  Label("ConfigDrv_Reset_Done");
  if (CPIODMA::pInstance) CPIODMA::pInstance->Init(true);
  if (CPIODMA::pInstance2) CPIODMA::pInstance2->Init(true);
  Mark(0x5A060100);
  Label("Piodma_Reset_Done");
  if (configurator)
    for (unsigned long bus = 0; bus < kI2cBuses; ++bus)
      if (CSMBusController* smb = configurator->SMBInstanceGet(bus)) {
        smb->Reset();
        smb->SetSMBRegisters(bus, false);
        smb->EventCountClear();
      }
  Mark(0x5A060500);
  Label("SMB_Reset_Done");
  if (configurator) {
    configurator->GpioReset();
    Mark(0x5A0602FF);
    configurator->LoadHWRegConfigs();
    configurator->ResetParams();
  }
  Mark(0x5A0603FF);
  Label("HWRegConfig_Reload_Done");
  if (TunableManager* tunables = TunableManager::GetInstance()) {
    tunables->ReLoadAllTunables();
    uint32_t count = 0;
    uint32_t const* table = tunables->GetTunableTable(&count, 0);
    CIspHWRegConfig* registers = CIspHWRegConfig::pDefaultHWRegValue;
    // Whole (offset, mask, value) triples only.
    if (table && registers)
      for (uint32_t k = 0; k + 3 <= count; k += 3) {
        uint32_t const offset = table[k], mask = table[k + 1], value = table[k + 2];
        registers->WriteRegValue(offset, (value & mask) | (registers->RegValue(offset) & ~mask));
      }
    if (count % 3) CLogger::Print("WRN: [%s] tunable table of %u words: the last %u left out\n", Name(), count, count % 3);
  }
  Mark(0x5A060400);
  Label("Tunables_Reload_Done");
  if (msc)
    for (unsigned long c = 0; c < loop; ++c) msc->PropertyWrite(c, kSensorProperty, 1);
  if (configurator)
    if (CLPDP* lpdp = configurator->LPDPInstanceGet()) {
      static_cast<CLPDPWendo*>(lpdp)->Reset();
      lpdp->EventCountClear();
    }
  Mark(0x5A060600);
  Label("Sensor_Reset_Done");
  if (power) power->Reset();
  Mark(0x5A060700);
  Label("PowerSupply_Reset_Done");
  if (msc)
    for (unsigned long c = 0; c < loop; ++c) {
      msc->PropertyWrite(c, kSensorProperty, 5);
      msc->PropertyWrite(c, kSensorProperty, 7);
    }
  if (CFEStatsDrv::resumeFunc) CFEStatsDrv::resumeFunc();
  if (CISPBESProcDrv::resumeFunc) CISPBESProcDrv::resumeFunc();
  if (CPowerControlService::instance) CPowerControlService::instance->Resume();
  if (msc) msc->Resume();
  Mark(0x5A060800);
  Label("CISP_CMD_RESUME_Done");
  if (timeProfiler) {
    timeProfiler->Show();
    timeProfiler->ProfilingEnd();
  }
  CLogger::Print("[%s] resumed: register 6 = 0x5A060800\n", Name());
}
