#include "camera/lens_ctrl_drv.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/frame_meta.h"
#include "camera/ic_degraded_ois.h"
#include "camera/image_sensor.h"
#include "camera/isp_timer.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/lens_ctrl_ois.h"
#include "camera/lens_inner_loop.h"
#include "camera/lens_service.h"
#include "camera/motion_capture_base.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "camera/ois_model_drv.h"
#include "camera/power_supply.h"
#include "camera/proc_window_service.h"
#include "camera/sensor_trace.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

size_t sLCHostSections::Section(uint8_t const* host, size_t length, size_t word, size_t size) {
  if (!host || word + 4 > length) return 0;
  uint32_t offset = 0;
  std::memcpy(&offset, host + word, sizeof offset);
  if (offset == 0 || offset % 4 != 0 || offset > length || size > length - offset) return 0;
  return offset;
}

// ---------------------------------------------------------------- CLensCtrlDrv

CLensCtrlDrv::CLensCtrlDrv(char const* name, CObject* parent, CAutoFocusDevice* af_, COisDevice* ois_,
                           CImageSensor* sensor_, void* fsm, Semaphores s, unsigned int ch, unsigned int, void*)
    : CObject(name, parent), af(af_), ois(ois_), sensor(sensor_), captureFocusFsm(fsm), semas(s), channel(ch) {
  // The actuator's asynchronous position reads complete on the I2C event.
  if (af) af->OisSemaphoreSet(semas.i2cEvent);
  // The focus servo, with the calibration the actuator holds (a module
  // without one leaves the servo's closed loop disabled).
  if (af && (af->ApsAvailable() || af->GcolAvailable())) {
    aps = new CLensCtrlApsDrv(name, this, af, sensor, ch, CLensService::instance);
    if (aps) {
      aps->modeChangeContext = this;
      aps->factorySync = [](void* c) {
        auto* d = static_cast<CLensCtrlDrv*>(c);
        return d->afSyncForFactory != 0 && d->sensor && d->sensor->FactoryConditionGet() != 0 && d->af;
      };
      aps->modeChanged = [](void* c, uint16_t position) {
        sLCCmdMoveToPosition const move{position, 0, 0};
        (void)static_cast<CLensCtrlDrv*>(c)->MoveToPosition(&move);
      };
      aps->safeStateEnter = [](void* c) { static_cast<CLensCtrlDrv*>(c)->OisThermalShutdown(); };
    }
    aps->ApsInit(af->ApsAvailable());
    sApsCalData cal{};
    af->APSCalibrationDataGet(&cal);
    aps->ApsInitParameter(&cal);
  }
  // By what the devices can do once the calibration is in: a stabiliser
  // with a position sensor serves both, else open loop, else stabilisation
  // only; without one the focus actuator's own capability.
  CAutoFocusDevice const* kindOf = ois ? static_cast<CAutoFocusDevice const*>(ois) : af;
  if (kindOf && kindOf->ApsAvailable())
    systemKind = ois ? kApsOis : kApsFocus;
  else if (kindOf && kindOf->GcolAvailable())
    systemKind = kGcol;
  else
    systemKind = ois ? kOisOnly : kNone;
  OisInit();
  // No servo runs on the channel yet.
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 0);
  NewFrame();  // the first frame's lens values
  // The script's resource: the loader runs on the camera controller's task,
  // the runner on the lens controller's.
  if (CResourcePool::instance) scriptLock = CResourcePool::instance->ObjectAcquire();
}

CLensCtrlDrv::~CLensCtrlDrv() {
  if (scriptLock && CResourcePool::instance) CResourcePool::instance->ObjectReturn(scriptLock);
  if (oisFsm && CFSM::instance) CFSM::instance->Delete(oisFsm);
  delete aps;
  delete oisServo;
  delete oisDegraded;
  delete oisModel;
  delete oisCal;
}

namespace {

// The stabiliser's inner-loop machine: the actions log their failures, the
// machine takes the transition all the same.
int OisEnable(void* c) {
  (void)static_cast<CLensCtrlDrv*>(c)->OisInnerLoopEnable();
  return 0;
}
int OisDisable(void* c) {
  (void)static_cast<CLensCtrlDrv*>(c)->OisInnerLoopDisable();
  return 0;
}
int OisClose(void* c) {
  (void)static_cast<CLensCtrlDrv*>(c)->OisInnerLoopClose();
  return 0;
}
constexpr auto kOisInnerLoop = lensinner::Rows("OisInnerLoop", OisEnable, OisDisable, OisClose);

}  // namespace

void CLensCtrlDrv::OisThermalShutdown() {
  if (!oisServo) return;
  (void)OisInnerLoopSet(false);
  // The safe state decays from the last position before the shutdown
  // toward the disturbance estimate.
  oisModel->LoadSafeStateParams({0.99f, 0, oisLast.x, oisLast.y, oisServo->EstimateX(), oisServo->EstimateY()});
  oisServo->SetSafeState(true);
  oisShutdownSinceStart = true;
}

uint32_t CLensCtrlDrv::OisInnerLoopSet(bool on) {
  if (!oisFsm) return 0;
  if (on && oisServo && oisServo->SafeState()) return 0;
  return OisInnerLoopPost(on ? lensinner::kEvOn : lensinner::kEvOff);
}

uint32_t CLensCtrlDrv::OisInnerLoopPost(uint32_t event) {
  if (!oisFsm) return 0;
  return CFSM::PostCallback(oisFsm, static_cast<int>(event), nullptr) == 0 ? 0 : 0xFFFFFFFFu;
}

uint32_t CLensCtrlDrv::OisInnerLoopState() const {
  return oisFsm ? static_cast<uint32_t>(CFSM::Get(oisFsm)) : 0x7fffffffu;
}

void CLensCtrlDrv::OisInnerLoopCheckSettle() {
  if (!ois || OisInnerLoopState() != lensinner::kSettling) return;
  if (oisSettleCounter % 20 == 0 && ois->OisInnerLoopSettled(oisSettleCounter)) {
    oisSettleCounter = 0;
    (void)OisInnerLoopPost(lensinner::kEvSettled);
    return;
  }
  ++oisSettleCounter;
}

uint32_t CLensCtrlDrv::OisInnerLoopEnable() {
  if (oisModel && !oisModel->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid CLOSE Loop controller %d\n", "OisInnerLoopEnable",
                   static_cast<int>(oisModel->SelectedControllerVer()));
  if (ois->OisInnerLoopEnable(true) != 0) {
    CLogger::Print("%s: ENABLE failed\n", "OisInnerLoopEnable");
    return 0xFFFFFFFFu;
  }
  oisSettleCounter = 0;
  return 0;
}

uint32_t CLensCtrlDrv::OisInnerLoopDisable() {
  if (oisModel && oisModel->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid OPEN Loop controller %d\n", "OisInnerLoopDisable",
                   static_cast<int>(oisModel->SelectedControllerVer()));
  if (ois->OisInnerLoopClose(false) != 0) {
    CLogger::Print("%s: OPEN failed\n", "OisInnerLoopOpen");
    return 0xFFFFFFFFu;
  }
  if (ois->OisInnerLoopEnable(false) != 0) {
    CLogger::Print("%s: DISABLE failed\n", "OisInnerLoopDisable");
    return 0xFFFFFFFFu;
  }
  return 0;
}

uint32_t CLensCtrlDrv::OisInnerLoopClose() {
  if (ois->OisInnerLoopClose(true) != 0) {
    CLogger::Print("%s: CLOSE failed\n", "OisInnerLoopClose");
    return 0xFFFFFFFFu;
  }
  return 0;
}

void CLensCtrlDrv::OisInit() {
  if (!ois) {
    CLogger::Print("ch %d OIS not available !!!!\n", static_cast<int>(channel));
    return;
  }
  std::snprintf(oisModelName, sizeof oisModelName, "OisModel%u", channel);
  oisModel = new COisModelDrv(oisModelName, this);
  if (oisModel && oisModel->Usable()) {
    oisServo = new CLensCtrlOisDrv(oisModel, ois);
    oisCal = new sOisCalData{};
  }
  if (!oisModel || !oisModel->Usable() || !oisServo || !oisCal) {
    // Short of heap: the channel runs without its stabiliser.
    delete oisServo;
    delete oisModel;
    delete oisCal;
    oisServo = nullptr;
    oisModel = nullptr;
    oisCal = nullptr;
    return;
  }
  // The module's stabiliser calibration to the device and the law (which
  // keeps reading it).
  sOisCalData& c = *oisCal;
  if (ois->OisCalibrationDataGet(&c) == 0) {
    ois->OisCalibrationDataSet(&c);
    oisModel->SetCalibrationData(&c);
  }
  // Oscillation detection and the dynamic stop buffer: bits 6 and 7.
  oisServo->SetDetection((c.flags & 0x40) != 0, (c.flags & 0x80) != 0);
  int x = 0, y = 0;
  ois->OisGetPosition(&x, &y, true);
  oisServo->SetGravityOffset(x, y);
  uint32_t const efl = ois->ApsAvailable() ? static_cast<uint32_t>(ois->ApsGetEFL()) : 0;
  oisServo->SetFocalLength(CLensCtrlOisDrv::FocalLength(efl, sensor ? sensor->GetProjectID() : 0));
  // The degraded-stabilisation model with its default configuration (the
  // servo goes without it when the heap has none).
  oisDegraded = new DegradedOISMode("DegradedOISMode", this);
  if (oisDegraded) {
    DegradedOISModeConfigParams params{};
    oisDegraded->setParams(&params);
    oisServo->SetDegradedModel(oisDegraded);
  }
  // A device whose calibration enables both axes' inner loops gets their
  // parameters, and the driver the machine that switches them.
  sInnerLoopParams ilX{}, ilY{};
  oisModel->QueryInnerLoopParam(&ilX, &ilY);
  if (ilX.enabled && ilY.enabled) {
    ois->OisInnerLoopParamSet(&ilX, &ilY);
    if (CFSM::instance) oisFsm = CFSM::instance->Create(kOisInnerLoop.data(), "OisInnerLoop", this, 0, 8, 32, 10);
  }
}

uint32_t CLensCtrlDrv::OisMode() const { return oisServo ? oisServo->OisModeGet() : oisMode; }

int CLensCtrlDrv::OisModeSet(uint32_t mode) {
  if (!oisServo) return 0;
  uint32_t const before = oisServo->OisModeGet();
  bool changed = false;
  int const r = oisServo->OisModeSet(mode, &changed);
  if (r != 0) return r;
  // A request of 3 commands the centre as a host target does: the device
  // moves there at once while the servo is still in mode 0, and the frame
  // is marked.
  if (mode == 3 && !oisServo->SafeState()) {
    if (before == 0) {
      int dx = 0, dy = 0;
      ois->OisMoveToPosition(oisServo->TargetX(), oisServo->TargetY(), &dx, &dy);
    }
    OisStatusMark();
  }
  // A request for the mode in use leaves the inner loop and the bias alone.
  if (!changed) return 0;
  uint32_t const m = oisServo->OisModeGet();
  // Off (or the safe state) and mode 0 open the inner loop.
  if (m == kOisOff || m == 0 || oisServo->SafeState()) (void)OisInnerLoopPost(lensinner::kEvOff);
  ois->SetOISBias(m != kOisOff && !oisServo->SafeState());
  return 0;
}

void CLensCtrlDrv::OisVerboseFlag(uint32_t word) {
  if (!oisServo) return;
  oisServo->trace = word;
  if (word == 0) return;
  if (oisModel) (void)oisModel->Info();
  (void)ois->Info();
}

void CLensCtrlDrv::OisLastPosition(int32_t* x, int32_t* y) const {
  if (x) *x = oisServo ? oisLast.x : 0;
  if (y) *y = oisServo ? oisLast.y : 0;
}

void CLensCtrlDrv::LensValuesMark(size_t at, uint32_t bits) {
  uint32_t word = 0;
  std::memcpy(&word, lensValues + at, sizeof word);
  Put<uint32_t>(lensValues + at, word | bits);
}

void CLensCtrlDrv::OisStatusMark() { LensValuesMark(sLCHostSections::kDorvane, 8u); }

void CLensCtrlDrv::OisSampleStatus() {
  sOisHardStops const s = oisServo->StopsInUse();
  int32_t const x = oisServo->TargetX(), y = oisServo->TargetY();
  uint32_t bits = 0;
  if (oisMisses < 4) bits |= 1u;
  if (x >= s.xMax || x <= s.xMin || y >= s.yMax || y <= s.yMin) bits |= 2u;
  if (ois->OisGetActuatorIsSaturated() != 0) bits |= 4u;
  LensValuesMark(sLCHostSections::kDorvane, bits);
}

void CLensCtrlDrv::OisPositionSet(int32_t x, int32_t y) {
  if (!oisServo) return;
  oisServo->OisPositionSet(x, y);
  if (oisServo->OisModeGet() == 0) {
    int dx = 0, dy = 0;
    ois->OisMoveToPosition(oisServo->TargetX(), oisServo->TargetY(), &dx, &dy);
  }
  OisStatusMark();
}

int CLensCtrlDrv::OisPositionGet(sOisPositionReadback* out) {
  if (!oisServo || !out) return 1;
  *out = oisLast;
  OisStatusMark();
  return 0;
}

int CLensCtrlDrv::OisActuatorGet(int16_t* x, int16_t* y) {
  if (!x || !y) {
    CLogger::Print("%s: Invalid NULL param\n", "OisActuatorGet");
    return 1;
  }
  if (!ois) {
    CLogger::Print("%s: Error, OIS Missing\n", "OisActuatorGet");
    return 1;
  }
  ois->OisGetRawActuatorValue(x, y);
  return 0;
}

int CLensCtrlDrv::OisTemperatureGet(int16_t* t) {
  if (!ois || !t) return 1;
  uint16_t v = 0;
  ois->OisTemperatureGet(&v);
  *t = static_cast<int16_t>(v);
  return 0;
}

int CLensCtrlDrv::OisEndstopGet(int32_t out[4]) {
  if (!oisServo || !out) return 1;
  sOisHardStops const s = oisServo->EndStops();
  out[0] = s.xMax, out[1] = s.xMin, out[2] = s.yMax, out[3] = s.yMin;
  return 0;
}

void CLensCtrlDrv::OisActuatorSet(int16_t x, int16_t y) {
  if (!oisServo) return;
  OisModeSet(0);
  if (oisModel) oisModel->ResetEsDetection();
  ois->OisSetRawActuatorValue(x, y);
  OisStatusMark();
}

void CLensCtrlDrv::OisBoostModeSet(uint32_t mode) {
  if (oisServo) oisServo->OisBoostModeSet(mode);
}

uint32_t CLensCtrlDrv::OisBoostModeGet() const { return oisServo ? oisServo->OisBoostModeGet() : 0; }

void CLensCtrlDrv::OisAfeBiasOn(bool on) {
  if (oisServo) ois->SetOISBias(on);
}

int CLensCtrlDrv::OisSelectController(uint32_t version) {
  if (version >= 26) {
    if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("%s: ver %d out of range\n", "OisSelectController", int(version));
    return 1;
  }
  if (!oisModel) {
    CLogger::Print("%s: Model not avaliable\n", "OisSelectController");
    return 1;
  }
  if (version == oisModel->SelectedControllerVer()) return 0;
  oisModel->SelectController(version);
  oisModel->ResetController();
  oisModel->ResetEsDetection();
  return 0;
}

void CLensCtrlDrv::OisModeSwitchEnter(uint32_t mode) {
  if (!oisServo) return;
  oisServo->debugLevel = static_cast<int>(DbgLevelGet());
  if (oisServo->OisModeSwitchEnter(mode)) oisSettleTicks = kOisSwitchSettleTicks;
}

void CLensCtrlDrv::OisModeSwitchExit() {
  if (!oisServo) return;
  if (oisServo->OisModeSwitchExit()) ois->OisStandby();
  oisSettleTicks = kOisSwitchSettleTicks;
}

int CLensCtrlDrv::ApsRecalibrationDataSet(uint8_t const* record, size_t size) {
  if (!sensor || !af) return 1;
  uint32_t const project = sensor->GetProjectID(), version = sensor->GetProjectVer();
  if (recal.Parse(record, size, project, version) != 0) return 1;
  recal.Apply(af, ois, project, version);
  return 0;
}

void CLensCtrlDrv::ScriptLock() {
  if (scriptLock) KS_lockw(scriptLock);
}

void CLensCtrlDrv::ScriptUnlock() {
  if (scriptLock) KS_unlock(scriptLock);
}

int CLensCtrlDrv::TestScriptLoad(char const* text, size_t size, bool append) {
  ScriptLock();
  int const r = script.Load(Name(), channel, text, size, append);
  ScriptUnlock();
  return r;
}

int CLensCtrlDrv::CmdAFTestScriptSet(uint32_t size, uint32_t address, bool append) {
  auto const* text = reinterpret_cast<char const*>(static_cast<uintptr_t>(address));
  // The text is the host's: read only where all of it lies in the shared
  // window, and no longer than a script may be. A size or address of 0 the
  // loader reports and refuses (-5) itself.
  if (size != 0 && address != 0) {
    if (size > CLensTestScript::kMaxText || !IOProcessorRangeValid(address, size)) {
      CLogger::Print("ERR: %s: script of %u bytes at 0x%x outside the shared window or too long: refused\n", Name(),
                     unsigned(size), unsigned(address));
      return -5;
    }
    yombleCacheInvalidate(text, size);
  }
  return TestScriptLoad(text, size, append);
}

namespace {
// The script's commands on the driver's servos.
class ScriptTarget final : public CLensScriptTarget {
 public:
  ScriptTarget(CLensCtrlDrv& d, CLensCtrlApsDrv* aps, CLensCtrlOisDrv* ois) : d(d), aps(aps), ois(ois) {}
  bool ApsCapable() const override { return aps != nullptr; }
  bool ApsClosedLoop() const override {
    CAutoFocusDevice const* a = d.AfDevice();
    CAutoFocusDevice const* o = d.OisDevice();
    return aps && ((a && a->ApsAvailable()) || (o && o->ApsAvailable()));
  }
  bool OisPresent() const override { return ois != nullptr; }
  void ApsPositionSet(int32_t p) override { aps->ApsPositionSet(p); }
  void ApsActuatorSet(int16_t raw) override {
    if (aps) aps->ApsActuatorSet(raw);
  }
  void ApsDisturbanceSet(bool input, int32_t v) override {
    if (input)
      aps->ApsInputDisturbanceSet(v);
    else
      aps->ApsOutputDisturbanceSet(v);
  }
  void OisPositionSet(int32_t x, int32_t y) override { d.OisPositionSet(x, y); }
  void OisActuatorSet(int16_t x, int16_t y) override { d.OisActuatorSet(x, y); }
  void OisDisturbanceSet(bool input, int32_t x, int32_t y) override {
    if (input)
      ois->OisInputDisturbanceSet(x, y);
    else
      ois->OisOutputDisturbanceSet(x, y);
  }

 private:
  CLensCtrlDrv& d;
  CLensCtrlApsDrv* aps;
  CLensCtrlOisDrv* ois;
};
}  // namespace

void CLensCtrlDrv::RunAFTestScript() {
  ScriptTarget t(*this, aps, oisServo);
  script.Run(t);
}

void CLensCtrlDrv::MotionMetaDataUpdate(sMotionDataMeta const* sample, sCIspMotionDataSample* row) {
  CLensCtrlOisDrv::MotionRow(sample, row);
}

void CLensCtrlDrv::OisMotionDataProcess(sMotionDataMeta const* sample) {
  if (oisServo) oisServo->OisMotionDataProcess(sample);
}

namespace {
// The run modes in which a motion sample's gravity may move the focus
// actuator's gravity compensation.
bool GravityFollows(uint32_t m) { return m == 0 || m == 2 || m == 4 || m == 5 || m >= 8; }
}  // namespace

void CLensCtrlDrv::MotionDataProcess(sMotionDataMeta const* m, bool apsOn, bool oisOn) {
  if (!m) {
    CLogger::Print("%s: invalid NULL pMotionData\n", Name());
    return;
  }
  SensorTraceEvent(kTraceMotionIn);
  if (apsOn && aps) aps->ApsMotionDataProcess(m);
  if (oisOn) OisMotionDataProcess(m);
  // With stabiliser metadata on, the sample as a motion row of the
  // stabiliser's section (a full buffer drops it).
  if (oisServo && oisMetaEnable) (void)oisServo->WriteMotionRow(m);
  if (m->kind == 2) {
    if (af && captureFocusFsm) {
      uint32_t const mode = aps ? aps->ApsModeGet() : 0;
      af->UpdateZGravity(m->gravity.z, CFSM::Get(captureFocusFsm) == 0 && GravityFollows(mode));
    }
    if (m->sampleByte54 != ffwOverrideByte) {
      if (oisModel) oisModel->SetUseFFWOverride(m->sampleByte54 == 10);
      ffwOverrideByte = m->sampleByte54;
    }
    uint8_t const rate = (m->accelerationFlag >> 1) & 1;
    if (rate != motionRateBit) {
      if (oisModel) oisModel->SetMotionDataRate(rate);
      motionRateBit = rate;
    }
  }
  motionSamples++;
  uint32_t status = 0;
  std::memcpy(&status, lensValues + sLCHostSections::kStatus, sizeof status);
  status &= ~1u;
  if (m->kind == 2 && m->sampleByte0 == 4) status |= 0xc;
  if (m->kind == 2 && m->sampleByte0 == 1) status |= 0x4;
  Put<uint32_t>(lensValues + sLCHostSections::kStatus, status);
  SensorTraceEvent(kTraceMotionOut);
}

void CLensCtrlDrv::OisSample(uint64_t t) {
  if (oisServo->MotionStopped(t)) {
    // Bit 1 of the frame's lens status word: the motion data stopped.
    LensValuesMark(sLCHostSections::kStatus, 2u);
    ++oisMotionStops;
    ++CMotionCaptureBase::noMotionData;
    if (!CMotionCaptureBase::pInstance) ++CMotionCaptureBase::noInstanceDuringChecking;
    else if (!CMotionCaptureBase::pInstance->CaptureStarted())
      ++CMotionCaptureBase::noMcStarted;
  }
  int px = 0, py = 0;
  ois->OisGetPosition(&px, &py, false);
  // No step while the device's inner loop settles.
  if (OisInnerLoopState() == lensinner::kSettling) {
    OisSampleStatus();
    PublishLensXY(t, px, py);
    return;
  }
  sOisStepResult const r = oisServo->OisControlStep(px, py);
  OisSampleStatus();
  short hw = 0, he = 0;
  ois->OisGetRawSensorMeasurement(&oisLast.hallX, &oisLast.hallY, false, &hw, &he);
  oisLast.x = r.positionX, oisLast.y = r.positionY;
  if (oisServo->trace) {
    short bx = 0, by = 0;
    ois->OisGetRawActuatorValue(&bx, &by);
    double const s = static_cast<double>(t) / 6e6;
    if (r.ran)
      CLogger::Print("OIS: %4.4f, T: %5.5f, %5.5f, E, %5.5f, %5.5f, D, %5.5f, %5.5f,(um)h1, %d, h2, %d, b1, %d, b2, %d \n",
                     s, oisServo->TargetX() / 256.0, oisServo->TargetY() / 256.0, r.positionX / 256.0,
                     r.positionY / 256.0, r.driveX / 256.0, r.driveY / 256.0, oisLast.hallX, oisLast.hallY, bx, by);
    else if (oisServo->OisModeGet() == 0)
      CLogger::Print("FSMSOisEventHallReady: %8.8f, Estimate, %5.5f, %5.5f,  H1, %6d, H2, %6d,  B1, %6d, B2, %6d \n", s,
                     oisServo->EstimateX() / 256.0, oisServo->EstimateY() / 256.0, oisLast.hallX, oisLast.hallY, bx,
                     by);
  }
  PublishLensXY(t, r.positionX, r.positionY);
  if (!r.ran) return;
  // The frame's accumulators: the nearest stop (um) and the coil current.
  sOisHardStops const s = oisServo->StopsInUse();
  float const x = static_cast<float>(r.positionX), y = static_cast<float>(r.positionY);
  float const stop = std::fmin(std::fmin(std::fabs(s.xMax - x), std::fabs(s.xMin - x)),
                               std::fmin(std::fabs(s.yMax - y), std::fabs(s.yMin - y))) / 256.0f;
  float cx = 0, cy = 0;
  ois->OisGetCurrentValue(&cx, &cy);
  oisStats.Accumulate(r.positionX, r.positionY, oisServo->TargetX(), oisServo->TargetY(), stop, std::hypot(cx, cy));
  if (!oisMetaEnable) return;
  sOisSampleRow row{};
  row.time = t;
  row.targetX = oisServo->TargetX(), row.targetY = oisServo->TargetY();
  short w = 0, e = 0;
  ois->OisGetRawSensorMeasurement(&row.hallX, &row.hallY, false, &w, &e);
  ois->OisGetRawActuatorValue(&row.rawX, &row.rawY);
  row.positionX = r.positionX, row.positionY = r.positionY;
  // The device interface has no status word of its own: 0.
  ois->OisInternalDataGet(reinterpret_cast<COisMetaDataSample*>(row.words));
  // A running test script's disturbances in place of words 6 to 9.
  if (script.Running()) {
    row.words[5] = static_cast<uint32_t>(oisServo->OutputDisturbance(0));
    row.words[6] = static_cast<uint32_t>(oisServo->OutputDisturbance(1));
    row.words[7] = static_cast<uint32_t>(oisServo->InputDisturbance(0));
    row.words[8] = static_cast<uint32_t>(oisServo->InputDisturbance(1));
  }
  // The power-supply chip's conversion for the register word the host set.
  if (powerRegOffset != 0xffffffffu && CPowerSupply::instance)
    row.supply = static_cast<int16_t>(CPowerSupply::instance->ManualConversionRead(
        static_cast<uint16_t>(powerRegOffset), static_cast<uint16_t>(powerRegOffset >> 16)));
  oisServo->WriteRow(row);
}

void CLensCtrlDrv::PublishLensXY(uint64_t t, int32_t x, int32_t y) {
  CLensService* const service = CLensService::instance;
  if (!service) return;
  // The stabiliser's sample for the other lenses and the capture: the
  // driver's 56 bytes, then the position and the position without the
  // device's correction in um.
  _sLenPositionXY s{};
  uint8_t* const d = s.driver;
  short hx = 0, hy = 0, w = 0, e = 0, rx = 0, ry = 0;
  ois->OisGetRawSensorMeasurement(&hx, &hy, false, &w, &e);
  ois->OisGetRawActuatorValue(&rx, &ry);
  int ux = 0, uy = 0;
  ois->OisGetLastPositionWoFudge(&ux, &uy);
  Put<int32_t>(d + 0, adjacent.x);
  Put<int32_t>(d + 4, adjacent.y);
  Put<int32_t>(d + 8, x);
  Put<int32_t>(d + 12, y);
  Put<int16_t>(d + 16, hx);
  Put<int16_t>(d + 18, hy);
  Put<int16_t>(d + 20, rx);
  Put<int16_t>(d + 22, ry);
  Put<int32_t>(d + 24, oisServo->EstimateX());
  Put<int32_t>(d + 28, oisServo->EstimateY());
  Put<uint32_t>(d + 32, oisServo->AdjacentSum(0));
  Put<uint32_t>(d + 36, oisServo->AdjacentSum(1));
  Put<uint32_t>(d + 40, oisServo->AdjacentCount());
  d[48] = oisServo->OisBoostModeGet() != 0 ? 1 : 0;
  // The device interface has no status word of its own: 0 at 50.
  Put<int16_t>(d + 52, static_cast<int16_t>(ois->OisGetMeanDorvaneCurrent()));
  s.x = static_cast<float>(x) / 256.0f;
  s.y = static_cast<float>(y) / 256.0f;
  float const fx = static_cast<float>(ux) / 256.0f, fy = static_cast<float>(uy) / 256.0f;
  std::memcpy(&s.a, &fx, sizeof fx);
  std::memcpy(&s.b, &fy, sizeof fy);
  s.timeStamp = t;
  (void)service->AddLenXYPos(channel, &s);
}

void CLensCtrlDrv::ServoEnables() {
  if (aps) aps->EnableRows(apsMetaEnable != 0, apsReducedEnable != 0, statsEnable != 0);
}

int CLensCtrlDrv::Start(bool resume) {
  if (!resume) {
    frameDone = 0;
    metaLogEnable = 0;
    for (uint32_t& c : metaLog) c = 0;
    safeModeCount = 0;
    NewFrame();
  }
  if (af) {
    af->Reset();
    af->Start();
  }
  if (aps) aps->ApsStart(resume);
  if (oisServo) {
    // The inner loop on outside the safe state, then started in a mode
    // that runs the servo.
    if (!oisServo->SafeState()) (void)OisInnerLoopPost(lensinner::kEvOn);
    oisServo->OisOutputDisturbanceSet(0, 0);
    oisServo->OisInputDisturbanceSet(0, 0);
    uint32_t const m = oisServo->OisModeGet();
    if (m != 0 && m != kOisOff) (void)OisInnerLoopPost(lensinner::kEvStart);
  }
  return 0;
}

int CLensCtrlDrv::Stop() {
  if (aps) aps->ApsStop();
  (void)OisInnerLoopPost(lensinner::kEvStop);
  if (oisModel) oisModel->ResetController();
  // A thermal shutdown since the start: the stabiliser leaves its safe state.
  if (oisServo && oisShutdownSinceStart) oisServo->SetSafeState(false);
  oisShutdownSinceStart = false;
  if (af && safeModeCount != 0) af->ThermalShutdownEnableSet(true);
  safeModeCount = 0;
  safeModeEvent = 0;
  metaLogEnable = 0;
  return 0;
}

int CLensCtrlDrv::Suspend() {
  oisMode = kOisOff;
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 0);
  if (aps) {
    // The focus servo's bookkeeping again from the module's calibration;
    // the host's field calibration is given again after a suspend.
    sApsCalData cal{};
    af->APSCalibrationDataGet(&cal);
    aps->ApsInitParameter(&cal);
    std::memset(fieldCal, 0, sizeof fieldCal);
  }
  if (oisServo) {
    // The stabiliser's state again, its detection flags from the module's
    // calibration (bits 6 and 7).
    oisServo->OisInitParameter();
    if (oisCal) oisServo->SetDetection((oisCal->flags & 0x40) != 0, (oisCal->flags & 0x80) != 0);
    oisLast = {};
    adjacent = {};
  } else if (!ois) {
    CLogger::Print("ch %d OIS not available !!!!\n", static_cast<int>(channel));
  }
  return 0;
}

int CLensCtrlDrv::RecoverFromSafeMode() {
  Stop();
  CLogger::Print("%s ch  recovering\n", Name());
  return Start(false);
}

void CLensCtrlDrv::SafeModeEnter() {
  safeModeCount++;
  safeModeEvent = 1;
}

void CLensCtrlDrv::TimerEvent(void*, unsigned int) {
  timerTicks++;
  // A stabiliser mode switch settles on the lens tick.
  if (oisSettleTicks && --oisSettleTicks == 0 && oisServo) oisServo->SwitchSettled();
  if (aps) {
    apsRunMode = aps->ApsModeGet();
    aps->ApsInnerLoopCheckSettle(false);
  }
  OisInnerLoopCheckSettle();
  uint32_t const m = apsRunMode;
  switch (systemKind) {
    case kOisOnly:
      if (OisMode() == kOisOff || !ois) break;
      if (oisReadPending) {
        oisMisses++;
      } else {
        ois->OisTriggerPositionRead();
        oisReadPending = 1;
      }
      break;
    case kApsFocus:
      if (m == 0 || !af) break;
      if (!apsReadPending) {
        af->APSTriggerPositionRead();
        apsReadPending = 1;
      } else if (++apsMisses <= 2) {
        af->APSTriggerPositionRead();
      }
      break;
    case kApsOis: {
      // One combined read through the stabiliser serves both parts.
      bool ask = false;
      if (OisMode() != kOisOff) {
        if (!oisReadPending) {
          oisReadPending = 1;
          ask = true;
        } else {
          ask = ++oisMisses < 3;
        }
      }
      if (m != 0) {
        if (!apsReadPending) {
          apsReadPending = 1;
          ask = true;
        } else {
          ask = ++apsMisses <= 2 || ask;
        }
      }
      if (ask && ois) ois->OisTriggerPositionRead();
      break;
    }
    case kGcol:
      // No device read: the sequencing runs once a tick.
      KS_signal(semas.i2cEvent);
      break;
    default:
      break;
  }
}

void CLensCtrlDrv::I2CEvent(void*, unsigned int) {
  i2cEvents++;
  // The position reads asked for are complete: one servo sample.
  uint64_t const t = IspTimeCodeGet();
  if (script.Running()) {
    ScriptLock();
    if (script.Running()) RunAFTestScript();
    ScriptUnlock();
  }
  if (aps) aps->ScriptRunningSet(script.Running());
  // The focus servo's sample first: a thermal shutdown it detects puts the
  // stabiliser in its safe state before the stabiliser's step. With the
  // stabiliser off and no focus run mode there is no sample at all.
  bool const idle = OisMode() == kOisOff && (!aps || aps->ApsModeGet() == 0);
  if (aps && !idle) {
    if (ois) {
      sApsOisReading reading{};
      short w = 0, e = 0;
      int px = 0, py = 0, ux = 0, uy = 0;
      ois->OisGetPosition(&px, &py, false);
      ois->OisGetRawActuatorValue(&reading.rawX, &reading.rawY);
      ois->OisGetRawSensorMeasurement(&reading.hallX, &reading.hallY, false, &w, &e);
      ois->OisGetLastPositionWoFudge(&ux, &uy);
      reading.posX = px, reading.posY = py, reading.uncorrectedX = ux, reading.uncorrectedY = uy;
      aps->I2CEventApsOis(t, reading);
      // The stabiliser's feed-forward follows the focus servo's filtered
      // lens temperature.
      if (oisModel) oisModel->UpdateTemperatureModel(aps->FilteredTemperature());
    } else {
      aps->I2CEventApsOnly(t);
    }
  }
  if (oisServo && oisReadPending) OisSample(t);
  oisReadPending = 0;
  apsReadPending = 0;
}

int CLensCtrlDrv::PropertyAccess(unsigned int id, unsigned int value, bool write) {
  switch (id) {
    case 0x730: {  // the test script: 1 start, 2 stop, 0 clear; read or 3: running
      if (!write || value == 3) return script.Running() ? 1 : 0;
      ScriptLock();
      int const r = script.Control(Name(), value);
      ScriptUnlock();
      return r;
    }
    case 0x554:  // the focus servo's run mode; read: the requested one
      if (!aps) return 0;
      return write ? aps->ApsModeSet(value) : static_cast<int>(aps->ApsRequestedModeGet());
    case 0x555:  // the automatic mode's resolution while 8 is requested; read: the mode in use
      if (!aps) return 0;
      if (!write) return static_cast<int>(aps->ApsModeGet());
      if (aps->ApsRequestedModeGet() == CLensCtrlApsDrv::kModeAuto) aps->ApsAutoModeUpdate(value);
      return 0;
    case 0x550:  // the focus servo's step trace
      if (aps && write) aps->ApsVerboseFlag(value != 0);
      return 0;
    case 0x55a:  // the focus actuator's inner loop on or off
      if (aps && write) (void)aps->ApsInnerLoopSet(value != 0);
      return 0;
    case 0x56a:  // the focus servo's control architecture
      if (aps && write) aps->ApsControlArchSet(value);
      return 0;
    case 0x56d:  // the focus inner loop's gain override (1/256)
      if (aps && write) aps->ApsILGainSetManual(value);
      return 0;
    case 0x525:  // the stabiliser's feed-forward override
      if (oisModel && write) (void)oisModel->SetUseFFWOverride(value != 0);
      return 0;
    case 0x556:  // the focus servo's start-up trace
      if (aps && write) aps->StartupChecks().trace = value != 0;
      return 0;
    case 0x557:  // offset calculation
      if (aps && write) aps->ApsOffsetCalculationEnable(value != 0);
      return 0;
    case 0x560:  // the automatic mode's pending flag
      if (aps && write) aps->autoPending = value != 0;
      return 0;
    case 0x561:  // offset correction (with the calculation)
      if (aps && write) aps->EnableOffsetCorrection(value != 0);
      return 0;
    case 0x562:  // the stability monitor's trace level
      if (aps && write) aps->MonitorTraceSet(value);
      return 0;
    case 0x52a:  // the stabiliser's inner loop on or off
      return write ? static_cast<int>(OisInnerLoopSet(value != 0)) : 0;
    case 0x522:  // a temporary switch to stabiliser mode 8 or 1
      if (oisModel && write && (value == 8 || value == 1)) OisModeSwitchEnter(value);
      return 0;
    case 0x520:  // the stabiliser's trace word
      if (write) OisVerboseFlag(value);
      return 0;
    case 0x523:  // measure the stabiliser's next settle
      if (oisServo && write) oisServo->SettleRequest();
      return 0;
    case 0x524:  // the contact-stop buffer in um (up to 100); read: the buffer
      if (!oisServo) return 0;
      return write ? oisServo->OisContactStopValueSet(value) : static_cast<int>(oisServo->OisContactStopValueGet());
    default:
      break;
  }
  if (id == 0x538 && DbgLevelGet() >= kDbgLevelError) CLogger::Print("Property not supported: 0x%x\n", id);
  return 0;
}

int CLensCtrlDrv::ProcessRVSync() {
  frameDone = 0;
  return 0;
}

int CLensCtrlDrv::ProcessFVSync() {
  if (frameDone) return 0;
  LensValuesClose();
  frameOisMisses = oisMisses;
  frameApsMisses = apsMisses;
  oisMisses = apsMisses = 0;  // counted per frame
  frameDone = 1;
  return 0;
}

void CLensCtrlDrv::LensValuesClose() {
  using S = sLCHostSections;
  if (ois) {
    Put<uint32_t>(lensValues + S::kOisMode, OisMode());
    // 0x10 while a stabiliser mode switch settles.
    if (oisServo && oisServo->SwitchSettling()) LensValuesMark(S::kDorvane, 0x10u);
    Put<uint16_t>(lensValues + S::kDorvaneCurrent, static_cast<uint16_t>(ois->OisGetMeanDorvaneCurrent()));
    // The mean difference from the adjacent lens and the disturbance estimate.
    if (oisServo) {
      Put<uint32_t>(lensValues + 0x1c0, oisServo->AdjacentMean(0));
      Put<uint32_t>(lensValues + 0x1c4, oisServo->AdjacentMean(1));
      Put<int32_t>(lensValues + 0x1e4, oisServo->EstimateX());
      Put<int32_t>(lensValues + 0x1e8, oisServo->EstimateY());
    }
    // The mean measured position x 256 (signed, 0 without steps).
    Put<int32_t>(lensValues + 0x264, oisStats.MeanX256());
    Put<int32_t>(lensValues + 0x268, oisStats.MeanY256());
    if (oisServo) oisServo->SettleStats(&oisSettle);
    if (statsEnable)
      oisStats.Close(oisStatsRecord, oisSettle);
    else
      oisStats.Reset();
  }
  if (af) {
    // Without a servo the position group's means and modes are 0.
    Put<uint32_t>(lensValues + S::kApsRequested, 0);
    Put<uint32_t>(lensValues + S::kApsRunMode, 0);
    if (aps) aps->CloseFrame(lensValues);
    Put<uint32_t>(lensValues + S::kFocusOffset, static_cast<uint32_t>(af->FocusOffsetGet()));
    float z[3] = {};
    af->ApsGetZOffsetEst(&z[0], &z[1], &z[2]);
    Put<float>(lensValues + S::kZOffset0, z[0]);
    Put<float>(lensValues + S::kZOffset1, z[1]);
    lensValues[S::kApsValid] = 1;
  }
}

void CLensCtrlDrv::NewFrame() {
  Put<uint32_t>(lensValues + sLCHostSections::kStatus, 1);
  Put<uint32_t>(lensValues + sLCHostSections::kDorvane, 0);
}

void CLensCtrlDrv::MetaLogCollectSet(bool on) {
  metaLogEnable = on ? 1 : 0;
  if (on)
    for (uint32_t& c : metaLog) c = 0;
}

void CLensCtrlDrv::LogCount(bool isOis, unsigned byte) {
  uint32_t& word = metaLog[isOis ? 2 : 0];
  uint32_t const shift = 8 * byte;
  uint32_t const count = ((word >> shift) + 1) & 0xFF;
  word = (word & ~(0xFFu << shift)) | (count << shift);
}

namespace {
// The fields of the frame lens values a device adds to the three every
// frame has.
struct sField {
  size_t at, size;
};
constexpr sField kAlways[] = {{sLCHostSections::kStatus, 4}, {sLCHostSections::kDorvane, 4},
                              {sLCHostSections::kCopied, 4}};
constexpr sField kOisFields[] = {{sLCHostSections::kOisMode, 4}, {0x1c0, 8}, {sLCHostSections::kDorvaneCurrent, 2},
                                 {0x1e4, 8}, {0x264, 8}};
constexpr sField kApsFields[] = {{0x204, 28}, {sLCHostSections::kApsRequested, 4}, {0x260, 4},
                                 {sLCHostSections::kApsRunMode, 4}, {sLCHostSections::kZOffset0, 12},
                                 {sLCHostSections::kZOffset1, 12}, {0x2ed, 1}, {sLCHostSections::kApsValid, 1}};

template <size_t N>
void CopyFields(uint8_t* to, uint8_t const* from, sField const (&fields)[N]) {
  for (sField const& f : fields) std::memcpy(to + f.at, from + f.at, f.size);
}
}  // namespace

int CLensCtrlDrv::UpdateHostMetaData(uint8_t* host, size_t length, uint64_t frameSyncTime) {
  using S = sLCHostSections;
  if (!host) {
    nullHostRecords++;
    if (metaLogEnable) {
      LogCount(false, 3);
      LogCount(true, 3);
    }
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Print("%s: %s: NULL host metadata pointer!\n", Name(), "UpdateHostMetaData");
    return 1;
  }
  if (statsEnable && ois) {
    if (size_t const at = S::Section(host, length, S::kOisStatsWord, CLensOisFrameStats::kSize)) {
      std::memcpy(host + at, oisStatsRecord, CLensOisFrameStats::kSize);
      Put<uint16_t>(host + at, CLensOisFrameStats::kType);  // also for a record already delivered
    }
    std::memset(oisStatsRecord, 0, sizeof oisStatsRecord);
  }
  // The stabiliser's rows up to the frame sync.
  if (oisServo && oisMetaEnable) {
    size_t const before = oisServo->RowCount();
    if (size_t const at = S::Section(host, length, S::kOisWord, S::kOisSize)) {
      size_t const rowsOut = oisServo->DeliverRows(host + at, frameSyncTime);
      size_t const motionOut = oisServo->DeliverMotionRows(host + at, frameSyncTime);
      // A section that carries either kind of row counts both.
      if (rowsOut && !motionOut) Put<uint16_t>(host + at + 4, 0);
      if (motionOut && !rowsOut) Put<uint16_t>(host + at + 2, 0);
    }
    if (metaLogEnable) metaLog[3] += static_cast<uint32_t>(before - oisServo->RowCount());
  }
  // The focus servo's rows up to the frame sync, its statistics.
  if (aps) {
    uint16_t const before = aps->ApsRowCount();
    aps->Deliver(host, length, frameSyncTime);
    if (metaLogEnable) metaLog[1] += static_cast<uint32_t>(before - aps->ApsRowCount());
  }
  if (metaLogEnable) {
    // A frame counts as delivered with the rows it carried.
    struct {
      bool isOis;
      uint8_t enabled;
      bool device;
      size_t word, size;
    } const kinds[] = {{false, apsMetaEnable, af != nullptr, S::kApsWord, S::kApsSize},
                       {true, oisMetaEnable, ois != nullptr, S::kOisWord, S::kOisSize}};
    for (auto const& k : kinds) {
      if (!k.enabled)
        LogCount(k.isOis, 1);
      else if (!k.device || !S::Section(host, length, k.word, k.size))
        LogCount(k.isOis, 2);
      else
        LogCount(k.isOis, 0);
    }
  }
  if (size_t const lens = S::Section(host, length, S::kLensValuesWord, S::kLensValuesSize)) {
    CopyFields(host + lens, lensValues, kAlways);
    if (ois) CopyFields(host + lens, lensValues, kOisFields);
    if (af) CopyFields(host + lens, lensValues, kApsFields);
  } else {
    sectionsSkipped++;
  }
  // The safe-mode event reaches the host once.
  if (size_t const focus = S::Section(host, length, S::kFocusWord, S::kFocusSize)) {
    host[focus + S::kSafeMode] = safeModeEvent;
    safeModeEvent = 0;
  }
  // The frame's missed position reads (counted until its close).
  if (DbgLevelGet() >= kDbgLevelError) {
    if (frameOisMisses > 3) CLogger::Print("%s: Too many OIS sensor read misses(%hu)! \n", Name(), frameOisMisses);
    if (frameApsMisses > 3) CLogger::Print("%s: Too many APS sensor read misses(%hu)! \n", Name(), frameApsMisses);
  }
  frameOisMisses = frameApsMisses = 0;
  return 0;
}

int CLensCtrlDrv::CopyHostMetaData(uint8_t* dst, size_t dstLength, uint8_t const* src, size_t srcLength) {
  using S = sLCHostSections;
  if (!dst || !src) {
    CLogger::Print("%s: %s: NULL host metadata pointer!\n", Name(), "CopyHostMetaData");
    return 1;
  }
  size_t const to = S::Section(dst, dstLength, S::kLensValuesWord, S::kLensValuesSize);
  size_t const from = S::Section(src, srcLength, S::kLensValuesWord, S::kLensValuesSize);
  if (to && from) {
    CopyFields(dst + to, src + from, kAlways);
    if (ois) CopyFields(dst + to, src + from, kOisFields);
    if (af) CopyFields(dst + to, src + from, kApsFields);
  }
  size_t const focusTo = S::Section(dst, dstLength, S::kFocusWord, S::kFocusSize);
  size_t const focusFrom = S::Section(src, srcLength, S::kFocusWord, S::kFocusSize);
  if (focusTo && focusFrom) dst[focusTo + S::kSafeMode] = src[focusFrom + S::kSafeMode];
  // The stabiliser's samples and statistics, whole, where both records hold them.
  if (ois && oisServo && oisMetaEnable) {
    size_t const t = S::Section(dst, dstLength, S::kOisWord, S::kOisSize);
    size_t const f = S::Section(src, srcLength, S::kOisWord, S::kOisSize);
    if (t && f) std::memmove(dst + t, src + f, S::kOisSize);
  }
  if (ois && statsEnable) {
    size_t const t = S::Section(dst, dstLength, S::kOisStatsWord, CLensOisFrameStats::kSize);
    size_t const f = S::Section(src, srcLength, S::kOisStatsWord, CLensOisFrameStats::kSize);
    if (t && f) std::memmove(dst + t, src + f, CLensOisFrameStats::kSize);
  }
  // The focus servo's sections, whole, where both records hold them.
  if (af) {
    using A = CLensCtrlApsDrv;
    struct {
      uint8_t enabled;
      size_t word, size;
    } const sections[] = {{apsMetaEnable, S::kApsWord, A::kApsSectionSize},
                          {apsReducedEnable, A::kReducedWord, A::kReducedSectionSize},
                          {statsEnable, A::kStatsWord, A::kStatsSize},
                          {statsEnable, A::kMotionStatsWord, A::kMotionStatsSize}};
    for (auto const& s : sections) {
      if (!s.enabled) continue;
      size_t const t = S::Section(dst, dstLength, s.word, s.size), f = S::Section(src, srcLength, s.word, s.size);
      if (t && f) std::memmove(dst + t, src + f, s.size);
    }
  }
  return 0;
}

void CLensCtrlDrv::UpdateInternalMetaData(sMetaData* meta) {
  using S = sLCHostSections;
  if (!meta) return;
  sLensFrameMeta& m = *MetaDataLens(meta);
  // The frame's lens values as the close left them: the frame input runs
  // right after the close, which restarts the accumulators, so the
  // frame's means are the ones the close took.
  m.oisMode = Get<uint32_t>(lensValues + S::kOisMode);
  m.lensStatus = Get<uint32_t>(lensValues + S::kStatus);
  m.dorvaneStatus = Get<uint32_t>(lensValues + S::kDorvane);
  m.copiedWord = Get<uint32_t>(lensValues + S::kCopied);
  if (ois) {
    m.meanDorvaneCurrent = Get<uint16_t>(lensValues + S::kDorvaneCurrent);
    m.adjacentMean[0] = Get<uint32_t>(lensValues + 0x1c0);
    m.adjacentMean[1] = Get<uint32_t>(lensValues + 0x1c4);
    m.oisEstimate[0] = Get<int32_t>(lensValues + 0x1e4);
    m.oisEstimate[1] = Get<int32_t>(lensValues + 0x1e8);
    m.oisMeanX256 = m.lensX256 = Get<int32_t>(lensValues + 0x264);
    m.oisMeanY256 = m.lensY256 = Get<int32_t>(lensValues + 0x268);
  }
  if (af) m.meanObjectDistance = Get<uint32_t>(lensValues + 0x208);
}

int32_t CLensCtrlDrv::ObjectDistanceGet() const {
  int32_t distance = 0;
  if (aps) aps->ApsDistanceGet(&distance, nullptr);
  return distance;
}

int32_t CLensCtrlDrv::LogicalFocusPosFromObjectDist(int32_t distance) {
  if (!af) return 0;
  int position = 0;
  af->APSGetZLogicalFocusPosFromObjectDist(distance,
                                           static_cast<eLCAbsolutePositionSystemMode>(aps ? aps->ApsModeGet() : 0),
                                           &position);
  return position;
}

int CLensCtrlDrv::MoveToPosition(sLCCmdMoveToPosition const* cmd) {
  if (!cmd || !af) return 1;
  uint32_t const m = aps ? aps->ApsModeGet() : apsRunMode;
  int32_t hi = 0, lo = 0;
  af->ApsRangeEndsGet(&hi, &lo);
  auto scale = [](int32_t from, int32_t to, int32_t p) {
    return from + static_cast<int32_t>(static_cast<int64_t>(to - from) * p / 255);
  };
  if (m == 1 || m == 3 || m == 6 || m == 7) {
    // The servo moves the lens at its next samples: only its targets here.
    int32_t const p = clToOlMapping ? af->DoZtoOLMapping(cmd->position) : cmd->position;
    closedLoopTarget = scale(lo, hi, p);
    int a = hi, b = lo;
    af->APSGetGCOLLinearEnds(&a, &b);
    // The open-loop target is taken from the servo's open-loop base.
    int32_t const base = aps ? aps->OpenLoopBase() : 0;
    openLoopTarget = (b - base) + static_cast<int32_t>(static_cast<int64_t>(a - b) * p / 255);
    if (aps) {
      aps->TargetsSet(closedLoopTarget, openLoopTarget);
      aps->ApsTemperatureGainFor(closedLoopTarget);
    }
    af->CurrentPositionSet(cmd->position);
  } else if (m == 9) {
    closedLoopTarget = scale(lo, hi, cmd->position);
    if (aps) aps->TargetsSet(closedLoopTarget, aps->OpenLoopTarget());
    af->MoveToPositionVelOL(cmd->position);
  } else {
    if (cmd->secondPresent)
      af->MoveToPosition(cmd->position, cmd->second);
    else
      af->MoveToPosition(cmd->position);
    // The drive the actuator now holds is the servo's raw hold value.
    if (aps) {
      short raw = 0;
      af->APSGetRawActuatorValue(&raw);
      aps->ApsRawHoldSet(raw);
    }
  }
  return 0;
}

void CLensCtrlDrv::SetAdjacentLensPosition(sLCOISPosition const& position) {
  adjacent = position;
  if (oisServo) oisServo->SetAdjacent(position.x, position.y);
}

uint64_t CLensCtrlDrv::GetLensPosition() const {
  if (!ois) return 0;
  // A one-shot read of the idle stabiliser: powered for 5 ms, read, and
  // left reset with its bias off.
  ois->Reset();
  ois->SetOISBias(true);
  ois->Start();
  KS_delay(0, 5);
  ois->OisTriggerPositionRead();
  int x = 0, y = 0;
  ois->OisGetPosition(&x, &y, true);
  ois->OisGetLastPositionWoFudge(&x, &y);
  ois->Reset();
  ois->SetOISBias(false);
  return static_cast<uint32_t>(x) | static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32;
}

int CLensCtrlDrv::LensTemperatureGet(int* hundredths) {
  if (!af) return 1;
  if (hundredths) *hundredths = static_cast<int>(af->GetLensTemperture() * 100.0f);
  return 0;
}

int CLensCtrlDrv::EnableAFRingingControlSet(uint8_t on) { return af ? af->EnableAFRingingControlSet(on) : 1; }

int CLensCtrlDrv::EnableAFRingingControlGet(uint8_t* on) { return af ? af->EnableAFRingingControlGet(on) : 1; }

void CLensCtrlDrv::PWMModeset(int8_t a, int8_t b) {
  if (af) af->SetPWM(a, b);
}

void CLensCtrlDrv::ApsAfeBiasOn(bool on) {
  if (af) af->SetAPSBias(on);
}

uint64_t CLensCtrlDrv::getCurret() const {
  return static_cast<uint64_t>(static_cast<uint16_t>(oisCurrent[0])) |
         static_cast<uint64_t>(static_cast<uint16_t>(oisCurrent[1])) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(oisCurrent[2])) << 32;
}

void CLensCtrlDrv::TemperatureReadout() {
  if (!sensor) return;
  // The sensor's last reading, not a new one: the sensor's bus belongs to
  // the capture's task. A sensor that has not read its temperature yet
  // holds -1: the lens keeps 25.0 until the first positive reading, then
  // follows the sensor.
  float const t = static_cast<float>(sensor->SensorTemperatureLast());
  if (t > 0.0f) temperatureSeen = true;
  if (temperatureSeen) lensTemperature = t;
  // The focus servo takes it from then on, in place of the actuator's.
  if (aps) aps->SensorTemperatureSet(temperatureSeen, lensTemperature);
}

unsigned long CLensCtrlDrv::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                      unsigned long long d) {
  if (b != 0 || c != 0 || (d != 0 && d != 1) || !oisServo) return 0;
  bool const on = d == 1;
  if (a == 2) {
    oisServo->SetDynamicBuffer(on);
    CLogger::Print(on ? "%s: %s Dynamic Electrostatic Buffer is Enabled. \n"
                      : "%s: %s Dynamic Electrostatic Buffer is Disabled. \n",
                   Name(), "SpecialFn");
  } else if (a == 1) {
    oisServo->SetEsdRecovery(on);
    CLogger::Print(on ? "%s: %s ESD Recovery Mode is Enabled. \n" : "%s: %s ESD Recovery Mode is Disabled. \n",
                   Name(), "SpecialFn");
  }
  return 0;
}

uint32_t CLensCtrlDrv::InnerLoopState(void* fsm) {
  return fsm && CFSM::IsFSM(fsm) ? static_cast<uint32_t>(CFSM::Get(fsm)) : 0x7fffffff;
}

// ---------------------------------------------------------------- CLensCtrlAfDrv

CLensCtrlAfDrv::CLensCtrlAfDrv(char const* name, CObject* parent, unsigned int ch, CLensCtrlDrv* drv, long sema)
    : CObject(name, parent),
      channel(ch),
      driver(drv),
      actuator(drv ? drv->AfDevice() : nullptr),
      stepSema(sema),
      focus(Name(), ch, drv ? drv->AfDevice() : nullptr, nullptr, this) {
  focus.firstStepWaitsStepDelay = 1;
  focus.steppedFocusEnable = 1;
  focus.focusTiming = 1;
}

CLensCtrlAfDrv::~CLensCtrlAfDrv() {
  UpdatesDrop();
  if (currentMeta) currentMeta->Release(false, false);
  focus.TimerSet(nullptr);
  if (timer) {
    timer->Stop();
    if (CSystemConfigurator::instance) CSystemConfigurator::instance->ISPTimerReturn(timer);
  }
}

int CLensCtrlAfDrv::Start() {
  if (actuator && !timer) {
    timer = CSystemConfigurator::instance ? CSystemConfigurator::instance->ISPTimerGet() : nullptr;
    if (!timer) {
      CLogger::Print("%s: %s: Could not get AF step timer\n", Name(), "Start");
      return 1;
    }
  }
  focus.TimerSet(timer);
  currentTag = pendingTag = kNoTag;
  focusState = 0;
  parkAsked = 0;
  UpdatesDrop();
  focus.FocusInit();
  focus.steppedFocusEnable = fractionalSteps;
  uint64_t const now = Now();
  readoutSyncUs = frameSyncUs = now;
  internalUpdateUs = 0;
  // The frame duration comes from the stream's own readout syncs: none yet.
  frameUs = 0;
  readoutSeen = 0;
  return 0;
}

int CLensCtrlAfDrv::Stop() {
  int r = 0;
  int const state = focus.State();
  if (state == CICFocusControl::FOCUS_STATE_PARKING) {
    if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("%s: %s: Unexpected focus still parking", Name(), "Stop");
    r = 1;
  } else if (state != CICFocusControl::FOCUS_STATE_IDLE && actuator) {
    // A move or a wake the channel's stop caught (its wait for the lens ran
    // out): the lens is parked as at a park request, but in one go, on
    // this task: the stopped channel takes no more step signals, so a park
    // on the step timer would never end. The machine halts where the lens
    // is, the lens goes to 0 in one jump (no timer) and into standby.
    focus.Halt();
    CISPTimer* const stepTimer = focus.TimerGet();
    focus.TimerSet(nullptr);
    (void)PrepareToStop();
    focus.TimerSet(stepTimer);
    int done = 0;
    for (int tries = 0; !done && tries < CICFocusControl::kStandbyTries; ++tries) {
      uint32_t waitNs = 0;
      done = actuator->InfinityToStandby(&waitNs);
      if (waitNs) KS_delay(0, static_cast<long>((waitNs + 999999u) / 1000000u));
    }
    if (!done) CLogger::Print("ERR: %s: focus actuator not in standby at the stop\n", Name());
    ParkDone();
  }
  running = 0;
  return r;
}

int CLensCtrlAfDrv::PrepareToStop() {
  // A channel without a focus actuator has no lens to park.
  if (!actuator) return 0;
  // From here to the next start the lens stays parked: no focus request
  // and no frame's resume moves it again (a request during the wake that
  // precedes the park would retarget the wake, one after the park would
  // wake the lens from standby, and the channel would stop with its lens
  // out).
  running = 0;
  parkAsked = 1;
  resumePosition = actuator->CurrentPositionGet();
  // A lens in standby is parked already: moving it would first wake it,
  // and the wake ends in a plain move that leaves the lens out of standby.
  if (actuator->StandbyStateGet() && focus.State() == CICFocusControl::FOCUS_STATE_IDLE) return 0;
  focus.StartMoveToPosition(0, true);
  return 0;
}

int CLensCtrlAfDrv::FocusStart() {
  if (!actuator) return 1;
  // A frame that comes after the park request does not resume the lens.
  if (parkAsked) return 0;
  running = 1;
  if (resumePosition != actuator->CurrentPositionGet() || actuator->StandbyStateGet())
    if (ProcessAFSensitiveUpdate(resumePosition, parkOnSoftLanding, 0) < 0) {
      CLogger::Print("%s: %s: focus position update failed\n", Name(), "FocusStart");
      return 1;
    }
  return 0;
}

int CLensCtrlAfDrv::FocusPositionSet(uint32_t tag, uint16_t position) {
  pendingTag = tag;
  if (!actuator) {
    CLogger::Print("%s: There is no AF driver!\n", Name());
    return 1;
  }
  if (actuator->CurrentPositionGet() == position) currentTag = tag;
  if (actuator->CurrentPositionGet() != position || actuator->StandbyStateGet())
    if (ProcessAFSensitiveUpdate(position, false, 0) < 0) return 1;
  return 0;
}

int CLensCtrlAfDrv::AfControl(uint32_t, void const* request, size_t length) {
  // The request record is read at fixed offsets up to its end: a shorter
  // one is refused whole.
  if (!request || length < kAfRequestSize) {
    CLogger::Print("ERR: %s: focus request of %zu bytes is shorter than its %zu-byte record: refused\n", Name(), length,
                   kAfRequestSize);
    return 1;
  }
  if (!running) return 1;
  SensorTraceEvent(kTraceFocusRequest);
  auto const* r = static_cast<uint8_t const*>(request);
  uint16_t target = 0;
  uint8_t softLanding = 0;
  uint32_t kind = 0;
  std::memcpy(&target, r + 8, sizeof target);
  softLanding = r[15];
  std::memcpy(&kind, r + 16, sizeof kind);
  if (!actuator) return 0;
  uint16_t const at = actuator->CurrentPositionGet();
  if (at != target)
    ProcessAFSensitiveUpdate(target, softLanding != 0, kind);
  else
    LensSample({at, target, 4, Now(), 0}, channel);  // the request needed no move
  return 0;
}

int CLensCtrlAfDrv::FocusGravityZOverride(uint8_t enable, int16_t value) {
  if (!actuator) return 1;
  int const r = actuator->FocusGravityZOverride(enable != 0, value);
  if (r == 0) actuator->UpdateZGravity(static_cast<float>(value), focus.State() == CICFocusControl::FOCUS_STATE_IDLE);
  return r;
}

void CLensCtrlAfDrv::MotionDataProcess(sMotionDataMeta const* m) {
  if (!m || m->kind != 2 || !actuator) return;
  uint32_t const mode = driver && driver->Aps() ? driver->Aps()->ApsModeGet() : 0;
  actuator->UpdateZGravity(m->gravity.z, focus.State() == CICFocusControl::FOCUS_STATE_IDLE && GravityFollows(mode));
}

void CLensCtrlAfDrv::VBlankProcessingSet(bool blank, uint64_t timeUs) {
  inBlank = blank ? 1 : 0;
  if (blank) {
    frameSyncUs = timeUs;
  } else {
    // The first readout sync after a start has no readout before it in
    // this stream (the start's time is no frame's): the frame duration
    // comes from the second one on, and until then moves count as with no
    // frame duration.
    if (readoutSeen) frameUs = static_cast<uint32_t>(timeUs - readoutSyncUs);
    readoutSeen = 1;
    readoutSyncUs = timeUs;
  }
}

int CLensCtrlAfDrv::ProcessAFSensitiveUpdate(uint16_t target, bool softLanding, uint32_t kind) {
  if (!actuator) {
    framesPending = 0;
    return 0;
  }
  unsigned long slot = kUpdates;
  for (unsigned long k = 0; k < kUpdates && slot == kUpdates; ++k)
    if (!updates[k].used) slot = k;
  if (slot == kUpdates) {
    CLogger::Print("%s: %s: Update rejected, update queue returned NULL\n", Name(), "ProcessAFSensitiveUpdate");
    return -1;
  }
  uint64_t const start = Now();
  uint32_t settle = focus.StartMoveToPosition(target, softLanding ? parkOnSoftLanding != 0 : false);
  uint32_t const usPF = frameUs;
  uint32_t frames = 0, rowTime = 0;
  if (usPF == 0) {
    // No frame duration yet: a move that settles at all counts one frame
    // (no division by it, no row time).
    frames = settle ? 1 : 0;
  } else {
    frames = settle / usPF;
    // The processing window's output height, where the service gives one.
    if (CProcWindowService* windows = CProcWindowService::instance)
      if (uint32_t const h = windows->ProcWindowOutputSizeGet(channel, 0, 0)->height) windowHeight = h;
    if (windowHeight == 0) {
      if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("%s: Image height is reported 0!\n", Name());
    } else {
      uint32_t const rowUs = usPF / windowHeight;
      uint32_t const lastRow = static_cast<uint32_t>(static_cast<uint64_t>(windowHeight) * focusWindowBottom / 1000);
      if (rowUs && settle / rowUs > lastRow) frames++;
      rowTime = rowUs * lastRow;
    }
  }
  if (softLanding) {
    frames++;
    settle += usPF;
  }
  if (settle != 0 && frames == 0) frames = 1;
  if (kind == 4) {
    frames++;
    settle += usPF;
  }
  if (frames != 0 && !inBlank && extraFrameDelay) frames++;
  framesPending = static_cast<uint16_t>(frames);
  lensPosition = target;
  int16_t const remaining = static_cast<int16_t>(frames > 0 ? frames - 1 : 0);
  // The time the lens has before the frame after this one reads out: the
  // rows of its window, the rest of this frame, and a whole frame when
  // this frame's metadata was already made.
  uint64_t const now = Now();
  uint64_t const sinceReadout = now > readoutSyncUs ? now - readoutSyncUs : 0;
  uint64_t toFrameEnd = 0;
  if (usPF > sinceReadout) {
    toFrameEnd = usPF - sinceReadout;
  } else if (DbgLevelGet() >= kDbgLevelWarning) {
    CLogger::Print("%s: %s : deltaTimeFromStartOfFrame > usPerFrame\n", Name(), "ProcessAFSensitiveUpdate");
  }
  uint64_t const elapsed = (now - start) + rowTime + toFrameEnd + (internalUpdateUs > readoutSyncUs ? usPF : 0);
  if (remaining == 0 || (elapsedCheck && settle <= elapsed)) {
    // Settled for this frame: the update goes back at once.
    if (pendingTag != kNoTag) currentTag = pendingTag;
  } else {
    updates[slot] = {1, remaining, target, start, settle, rowTime};
    delayed[queued++] = slot;
  }
  return framesPending;
}

unsigned long CLensCtrlAfDrv::UpdatesFree() const {
  unsigned long n = 0;
  for (sUpdate const& u : updates) n += u.used ? 0 : 1;
  return n;
}

void CLensCtrlAfDrv::UpdatesDrop(bool warn) {
  for (unsigned long k = 0; k < queued; ++k) {
    sUpdate& u = updates[delayed[k]];
    if (warn && DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Print("%s: %s: Drop residule AF queue entry tgt %u\n", Name(), "FocusRunTimeInit", u.target);
    u.used = 0;
  }
  queued = 0;
}

unsigned long CLensCtrlAfDrv::UpdateAFDelayedList() {
  uint64_t const now = Now();
  internalUpdateUs = now;
  uint64_t const sinceReadout = now > readoutSyncUs ? now - readoutSyncUs : 0;
  unsigned long done = 0;
  for (unsigned long k = 0; k < queued;) {
    sUpdate& u = updates[delayed[k]];
    int16_t const previous = u.remaining;
    if (u.remaining > 0) u.remaining--;
    uint64_t const sinceStart = now > u.start ? now - u.start : 0;
    uint64_t const elapsed =
        (sinceStart > sinceReadout ? sinceStart - sinceReadout : 0) + u.rowTime + 2ull * frameUs;
    if (previous < 2 || (elapsedCheck && u.settle <= elapsed)) {
      if (pendingTag != kNoTag) currentTag = pendingTag;
      u.used = 0;
      for (unsigned long j = k + 1; j < queued; ++j) delayed[j - 1] = delayed[j];
      queued--;
      done++;
    } else {
      ++k;
    }
  }
  if (framesPending) framesPending--;
  return done;
}

int CLensCtrlAfDrv::UpdateHostMetaData(uint8_t* host, size_t length) {
  if (!host) {
    CLogger::Print("%s: %s: NULL host metadata pointer!\n", Name(), "UpdateHostMetaData");
    return 1;
  }
  using S = sLCHostSections;
  size_t const f = S::Section(host, length, S::kFocusWord, S::kFocusSize);
  if (!f) return 0;
  // The open-loop position system reports its position from the drive.
  CLensService const* service = CLensService::instance;
  bool const openLoop = service && service->GetApsType(channel) == 2;
  uint16_t const olPosition = openLoop ? service->GetLogicalOLPosFromDAC(channel) : lensPosition;
  Put<uint16_t>(host + f + S::kOpenLoopPosition, olPosition);
  Put<uint16_t>(host + f + S::kFocusPosition, openLoop && openLoopReport ? olPosition : lensPosition);
  Put<uint16_t>(host + f + S::kFocusMoving, framesPending != 0 ? 1 : 0);
  Put<uint32_t>(host + f + S::kFocusTag, currentTag);
  return 0;
}

int CLensCtrlAfDrv::CopyHostMetaData(uint8_t* dst, size_t dstLength, uint8_t const* src, size_t srcLength) {
  if (!dst || !src) {
    CLogger::Print("%s: %s: NULL host metadata pointer!\n", Name(), "CopyHostMetaData");
    return 1;
  }
  using S = sLCHostSections;
  size_t const to = S::Section(dst, dstLength, S::kFocusWord, S::kFocusSize);
  size_t const from = S::Section(src, srcLength, S::kFocusWord, S::kFocusSize);
  if (!to || !from) return 0;
  struct {
    size_t at, size;
  } const fields[] = {{S::kFocusPosition, 2}, {S::kFocusMoving, 2}, {S::kFocusTag, 4}, {S::kOpenLoopPosition, 2}};
  for (auto const& f : fields) std::memmove(dst + to + f.at, src + from + f.at, f.size);
  return 0;
}

int CLensCtrlAfDrv::UpdateInternalMetaData(CBuffer* input, CBuffer* next) {
  sMetaData* const n = MetaDataOf(next);
  if (!input || input->Planes() < 1 || !input->Data(0) || !n) {
    CLogger::Print("%s: %s: Invalid NULL metadata input!\n", Name(), "UpdateInternalMetaData");
    return 1;
  }
  sMetaData* const c = currentMeta == next ? nullptr : MetaDataOf(currentMeta);
  if (!currentMeta) {
    // The first record: held from now on, as at the focus start.
    next->Retain(false, false);
    currentMeta = next;
    CLogger::Print("%s: %s: Unexpected NULL metadata ptr!\n", Name(), "UpdateInternalMetaData");
    return 1;
  }
  if (c) {
    using A = sAFMetaData;
    uint8_t* const to = reinterpret_cast<uint8_t*>(&n->focus.applied);
    uint8_t const* const from = reinterpret_cast<uint8_t const*>(&c->focus.applied);
    // The request bits of each record (those still being applied): a
    // next record that a request of its own reached keeps its focus
    // section, and so does every record while the current one's request
    // is still being applied (any of its low three bits).
    uint16_t const toBits = Get<uint16_t>(to + A::kStatus), fromBits = Get<uint16_t>(from + A::kStatus);
    if (to[A::kValid] && toBits != fromBits && (fromBits & 7u) == 0) {
      // The next record's own two status bytes (valid, done) stay.
      uint8_t const valid = to[A::kValid], done = to[A::kDone];
      std::memcpy(to, from, A::kSize);
      to[A::kValid] = valid;
      to[A::kDone] = done;
    }
  }
  if (currentMeta != next) {
    next->Retain(false, false);
    currentMeta->Release(false, false);
    currentMeta = next;
  }
  UpdateAFDelayedList();
  if (actuator) {
    sLensFrameMeta& m = *MetaDataLens(n);
    auto const mode = static_cast<eLCAbsolutePositionSystemMode>(ApsRunMode(channel));
    actuator->GetAFSensitivityUmPerFwDac(mode, &m.afSensitivity);
    int const efl = mode == 0 ? actuator->GetNominalEFL() : actuator->ApsGetEFL();
    float coc = 0.0f;
    int hyperFocal = 0;
    actuator->GetHyperFocalObjectDistance(efl, &coc, &hyperFocal);
    int position = 0;
    actuator->APSGetZLogicalFocusPosFromObjectDist(hyperFocal, mode, &position);
    m.hyperFocalPosition = position;
    // The focal length's own image distance against the sensitivity: the
    // default focus values in codes.
    actuator->GetDefaultFocusPositionInfo(efl, 0.0f, m.afSensitivity, &m.defaultFocus[0], &m.defaultFocus[1],
                                          &m.defaultFocus[2]);
  }
  return 0;
}

void CLensCtrlAfDrv::FocusTimerSignal() { KS_ISRsignal(stepSema); }

void CLensCtrlAfDrv::ParkDone() {
  // A park completed: nothing pending (the queued updates go back to the
  // pool without a word: the park ends them), the focus state "parked",
  // and the step timer goes back until the next start.
  UpdatesDrop(false);
  framesPending = 0;
  inBlank = 0;
  focusState = kParked;
  focus.TimerSet(nullptr);
  if (timer) {
    timer->Stop();
    if (CSystemConfigurator::instance) CSystemConfigurator::instance->ISPTimerReturn(timer);
    timer = nullptr;
  }
}

void CLensCtrlAfDrv::LensMove(uint32_t, uint16_t position) {
  sLCCmdMoveToPosition const cmd{position, 0, 0};
  driver->MoveToPosition(&cmd);
}

void CLensCtrlAfDrv::LensMove(uint32_t, uint16_t position, uint16_t fraction) {
  sLCCmdMoveToPosition const cmd{position, fraction, 1};
  driver->MoveToPosition(&cmd);
}

uint64_t CLensCtrlAfDrv::Now() const { return IspTimeCodeGet() / 6; }

void CLensCtrlAfDrv::LensSample(sICLensSample const& sample, uint32_t) {
  CLensService* const service = CLensService::instance;
  if (!service) return;
  _sLenPositionZ z{};
  z.start = sample.from;
  z.target = sample.to;
  z.kind = sample.kind;
  z.timeStamp = IspTimeCodeGet();
  z.durationUs = sample.delayUs;
  // Valid; the focus request's values that follow it are not kept here.
  z.writer[0] = 1;
  if (service->AddLenZPos(&z, channel) != 0 && DbgLevelGet() >= kDbgLevelError)
    CLogger::Print("%s: %s: Failed to add to lens service\n", Name(), "LensSample");
}

uint32_t CLensCtrlAfDrv::ApsRunMode(uint32_t) const {
  return driver && driver->Aps() ? driver->Aps()->ApsModeGet() : 0;
}

namespace {
int Help(char const* name) {
  int n = CLogger::Print("%s: %s Help [param] [arg1] [arg2] [arg3]\n", name, "SpecialFn");
  static char const* const kLines[] = {
      "  0 0 0 0: this help",
      "  0 <256 step delay: soft-landing limit, step size, settle delay << 32 | step delay (infinity)",
      "  0 300/301 step delay: step size and step delay (infinity/macro)",
      "  0 302/303 step delay: slr step size and slr delay (infinity/macro)",
      "  0 304/305 on: stepControl (infinity/macro)",
      "  0 306/307 n: maxStep (infinity/macro)",
      "  0 308/309 n: rate (infinity/macro)",
      "  0 310/311 n: buffer (infinity/macro)",
      "  0 511 on: multi-step debug",
      "  0 512 on: extra-frame-delay enable",
      "  1 0 0 0: the infinity settings",
  };
  for (char const* line : kLines) n += CLogger::Print("%s: %s\n", name, line);
  return n;
}
}  // namespace

unsigned long CLensCtrlAfDrv::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                        unsigned long long d) {
  if (a == 1) {
    sICSlewConfig const& i = focus.Above();
    CLogger::Print("%s: %s: Multi Step control\n", Name(), "SpecialFn");
    CLogger::Print("%s: infinitySettings vcmSoftLandingStepSize  %u\n", Name(), i.config[0]);
    CLogger::Print("%s: infinitySettings vcmSoftLandingLimit     %u\n", Name(), i.config[1]);
    CLogger::Print("%s: infinitySettings vcmSoftLandingDelay     %u\n", Name(), i.settlingUs);
    CLogger::Print("%s: infinitySettings vcmSoftLandingStepDelay %u\n", Name(), i.stepDelayUs);
    return 0;
  }
  if (a != 0) {
    CLogger::Print("%s: %s: Unsupported args %#lx %#lx %#lx %#lx\n", Name(), "SpecialFn", static_cast<unsigned long>(a),
                   static_cast<unsigned long>(b), static_cast<unsigned long>(c), static_cast<unsigned long>(d));
    Help(Name());
    return 1;
  }
  if (b == 0 && c == 0 && d == 0) {
    Help(Name());
    return 0;
  }
  if (b < 256) {
    sICSlewConfig& i = focus.Settings(true);
    i.config[1] = static_cast<uint16_t>(b);
    i.config[0] = static_cast<uint16_t>(c);
    i.settlingUs = static_cast<uint32_t>(d >> 32);
    i.stepDelayUs = static_cast<uint32_t>(d);
    return 0;
  }
  if (b >= 300 && b <= 311) {
    sICSlewConfig& s = focus.Settings(b % 2 == 0);
    switch (b) {
      case 300:
      case 301:
        s.config[0] = static_cast<uint16_t>(c);
        s.stepDelayUs = static_cast<uint32_t>(d);
        break;
      case 302:
      case 303:
        s.limits[0] = static_cast<uint16_t>(c);
        s.secondDelayUs = static_cast<uint32_t>(d);
        break;
      case 304:
      case 305:
        s.enable = c != 0;
        break;
      case 306:
      case 307:
        s.maxStep = static_cast<uint8_t>(c);
        break;
      case 308:
      case 309:
        s.flag = static_cast<uint8_t>(c);
        break;
      default:
        s.extra = static_cast<uint32_t>(c);
        break;
    }
    return 0;
  }
  if (b == 511) {
    focus.log = c != 0;
    if (c) CLogger::Print("%s: %s: Mult step control debug enabled\n", Name(), "SpecialFn");
    return 0;
  }
  if (b == 512) {
    extraFrameDelay = c != 0;
    return 0;
  }
  CLogger::Print("%s: %s: Unsupported param %#lx arg1 %#lx\n", Name(), "SpecialFn", static_cast<unsigned long>(b),
                 static_cast<unsigned long>(c));
  Help(Name());
  return 1;
}

int CLensCtrlAfDrv::Info() const { return CObject::Info() + Help(Name()); }
