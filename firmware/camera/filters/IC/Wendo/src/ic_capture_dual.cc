// The rear and front camera pairs: their machines, devices, commands and
// the routing of their buffers and signals.
#include "camera/ic_capture_dual.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "camera/ae_capture_records.h"
#include "camera/analysis_frame_meta.h"
#include "camera/af_dual_estimator.h"
#include "camera/auto_focus_device.h"
#include "camera/awb_filter.h"
#include "camera/dist_drv.h"
#include "camera/distortion_queries.h"
#include "camera/ic_capture_stub.h"
#include "camera/ic_filter_base.h"
#include "camera/ic_pair_matching.h"
#include "camera/ic_replay.h"
#include "camera/lens_service.h"
#include "camera/power_supply.h"
#include "camera/proc_window_service.h"
#include "camera/image_sensor.h"
#include "camera/mipi_csi2.h"
#include "camera/sensor_interface.h"
#include "camera/strobe_driver.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"

namespace {

using P = CImageCaptureWendoPair;
// The state machines hand their actions a bare context pointer. The constructor gives the master
// machine the pair itself and each slave machine its `sSyncRecord`, so master actions must use
// `Pair` and slave actions `Rec`. Nothing checks the type: an action placed in the wrong table
// would read one object as the other.
P::sSyncRecord* Rec(void* c) { return static_cast<P::sSyncRecord*>(c); }
P* Pair(void* c) { return static_cast<P*>(c); }

void* Block(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// The camera pair's sync word into a frame's record, with the frame's
// finger-occlusion fields: its pairing index is the camera's place in the
// pair (`camera`, 0 the master), so the two frames of a synchronised pair
// differ; the two cameras' views are taken as alike (cross-camera scale
// 1.0: nothing measures the one camera's field of view in the other's
// here).
void SyncWordWrite(sICFrameMeta* f, CImageCaptureWendoStub* c, unsigned long camera) {
  if (!f) return;
  f->ae.syncCounter = c->SyncWord();
  // The capture's part opens the frame's record.
  sFODFrameFields& fod = MetaDataAnalysis(reinterpret_cast<sMetaData*>(f))->fod;
  fod.pairingIndex = static_cast<int8_t>(camera);
  fod.crossScale = 1.0f;
}

// The camera's flash flag and white-balance word into the metadata of its
// frame now exposing (a raw frame's own record, not the next frame's being
// filled meanwhile); with `host`, the flash flag also as the flash byte of
// that frame's host metadata. The sync word goes with them, or with
// `wordToNext` into the record being filled: the word a master frame
// computes is that of the frames its synchronous update is for, the next
// ones, so the two cameras' frames taken together carry the same word
// (the tele camera's record waits through its standby frames and is taken
// on the frame after the master frame that counted it).
void FrameMetaSync(CImageCaptureWendoStub* c, unsigned long camera, bool host = false, bool wordToNext = false) {
  // The flash flag and white-balance word go into the frame now exposing whatever `wordToNext`
  // says; the argument moves just the sync word, with its pairing index, to the record being
  // filled. Without an exposing frame the two flash fields are skipped, while the host flash byte
  // below is still set when `host` asks for it.
  if (sICFrameMeta* f = c->MetaBuffers().Exposing()) {
    f->pairFlash = c->PairFlash().flash;
    f->pairAwbWord = c->PairFlash().awbWord;
    if (!wordToNext) SyncWordWrite(f, c, camera);
  }
  if (wordToNext) SyncWordWrite(c->MetaBuffers().FrameMeta(), c, camera);
  if (host) c->HostFlashByteSet(c->PairFlash().flash);
}

}  // namespace

// The machines' actions (each on the wrapper's task).
struct CICPairMachines {
  // Null both for a camera outside the wrapper and for one without a sensor. The actions below
  // test this one result and otherwise go on, so a machine can change state with a sensor missing.
  static CImageSensor* SensorOf(P* w, unsigned long camera) {
    CImageCaptureWendoStub* c = w->Capture(camera);
    return c ? c->ImageSensorGet() : nullptr;
  }
  // A camera out of synchronisation drives its own 3A, and its frames
  // carry no sync word.
  static void Standalone(CImageCaptureWendoStub* c) {
    if (!c) return;
    c->RolesSet(1, 1);
    c->SyncWordSet(0);
  }
  // Starting the pair clears the frame counter, so the sync words of a new run count from 0 again,
  // and drops a hold count left by an earlier request. The sensor modes used by the machines are 1
  // for the master, 2 for a slave and 0 on leaving.
  static int MasterHWSyncTrigger(void* c) {
    P* w = Pair(c);
    w->holdFrames = 0;
    w->syncFrameCounter = 0;
    if (CImageSensor* s = SensorOf(w, w->masterCamera)) s->SetSyncMode(static_cast<eImageSensorMultiSync>(1));
    return 0;
  }
  // This just marks both records. The next `MasterFrame` adds `holdFrames` to their hold counters
  // and clears the marks, so a count set between this event and that frame is the one that counts.
  static int MasterCaptureFrame(void* c) {
    P* w = Pair(c);
    for (P::sSyncRecord& r : w->records) r.captureFrame = 1;
    return 0;
  }
  // Everything done once per master frame hangs on this action. A table row for a master frame
  // without it changes the state but computes no update and no sync word, and counts down no held
  // frame of the master.
  static int MasterSyncProcessFrame(void* c) {
    Pair(c)->MasterFrame();
    return 0;
  }
  // Refreshed at every RVsync that has this action, because the sensor's minimum frame time is
  // read from the sensor and not kept in step by other code here.
  static int MasterSyncingRising(void* c) {
    P* w = Pair(c);
    if (CImageSensor* s = SensorOf(w, w->masterCamera)) w->records[w->masterCamera].frameTime = s->MinFrameTimeGet();
    return 0;
  }
  // The exit runs in order: hold off, the waiting AE request or update out, the pair's pending
  // request out, then the sensor back to mode 0 and the camera to its own 3A. The pending request
  // goes to the master camera, since after the exit no synchronised frame is left to hand it over.
  static int MasterSyncExit(void* c) {
    P* w = Pair(c);
    P::sSyncRecord& m = w->records[w->masterCamera];
    m.hold = 0;
    // A held request goes back; else an update kept for the pair's frame
    // is written now, so that the camera's last exposure is not lost.
    if (!w->HeldReturn(m))
      if (CImageCaptureWendoStub* cam = w->Capture(w->masterCamera)) cam->DeferredSend();
    w->PendingHandOver(w->masterCamera);
    if (CImageSensor* s = SensorOf(w, w->masterCamera)) s->SetSyncMode(static_cast<eImageSensorMultiSync>(0));
    Standalone(w->Capture(w->masterCamera));
    return 0;
  }
  static int SlaveHWSyncTrigger(void* c) {
    P::sSyncRecord* r = Rec(c);
    if (CImageSensor* s = SensorOf(r->wrapper, r->camera)) s->SetSyncMode(static_cast<eImageSensorMultiSync>(2));
    return 0;
  }
  // One held frame is used up per slave frame. With `holdCounter` 2 the next two frames are held
  // (the counter goes to 1, then 0) and the third clears the hold. With synchronisation off, the
  // machine is asked to stop on that unheld frame, so a request's frames run out first.
  static int SlaveSyncProcessFrame(void* c) {
    P::sSyncRecord* r = Rec(c);
    if (r->holdCounter > 0) {
      r->hold = 1;
      --r->holdCounter;
    } else {
      r->hold = 0;
      if (r->wrapper->syncMode == 0) r->wrapper->SlavePost(r->camera, P::kEvSlaveStop);
    }
    return 0;
  }
  // While `firstSyncCount` is not 0, `MasterSlaveSynchronousUpdate` returns before it sends an
  // update. The slave's RVsyncs count it down, and the test for 0 keeps the counter from wrapping
  // on the later ones.
  static int SlaveSyncingRising(void* c) {
    P::sSyncRecord* r = Rec(c);
    if (r->wrapper->firstSyncCount > 0) --r->wrapper->firstSyncCount;
    return 0;
  }
  // The same countdown for the first RVsync after a start or a resync, which also records that the
  // sensor now follows the master. This opens the way for the pair's regular updates.
  static int SlaveFirstSyncingRising(void* c) {
    P::sSyncRecord* r = Rec(c);
    r->sensorSynced = 1;
    if (r->wrapper->firstSyncCount > 0) --r->wrapper->firstSyncCount;
    return 0;
  }
  // Mirrors the master's exit for one slave, but leaves `pendingRequest` alone: that request
  // belongs to the pair, and the master's exit or the next synchronised frame hands it on.
  static int SlaveSyncExit(void* c) {
    P::sSyncRecord* r = Rec(c);
    r->hold = 0;
    if (!r->wrapper->HeldReturn(*r))
      if (CImageCaptureWendoStub* cam = r->wrapper->Capture(r->camera)) cam->DeferredSend();
    if (CImageSensor* s = SensorOf(r->wrapper, r->camera)) s->SetSyncMode(static_cast<eImageSensorMultiSync>(0));
    Standalone(r->wrapper->Capture(r->camera));
    return 0;
  }
};

// Shorthands for table rows that leave the slots these machines don't use null; a row spells out
// just its event, target state and action. They are undefined after the last table so that the
// one-letter names do not reach the code below.
#define S(state) FSMState(state, nullptr, nullptr, nullptr)
#define T(event, to, action) FSMTransition(event, nullptr, to, nullptr, action)
using M = CICPairMachines;

// State 0 is idle and 4 is running. Idle has a row for the start event alone, so frames that come
// before a start trigger no pair work. The rear pair's update tests for state 4 by number, so
// renumbering the state here means changing that test as well.
sCFSMElem const kICDualPrimeMaster[] = {
    FSMBegin("MASTER"),
    S(0),
    T(P::kEvStart, 4, &M::MasterHWSyncTrigger),
    S(4),
    T(P::kEvCaptureFrame, 4, &M::MasterCaptureFrame),
    T(P::kEvMasterFrame, 4, &M::MasterSyncProcessFrame),
    T(P::kEvMasterRvsync, 4, &M::MasterSyncingRising),
    T(P::kEvMasterStop, 0, &M::MasterSyncExit),
    FSMEnd(),
};

// A started slave waits in 6 for its first RVsync and works in 4. State 6 has no row for FVsync,
// so held frames are not counted before the sensor follows the master. A resync leads from 4 back
// to 6, which makes the next RVsync count as a first one again.
sCFSMElem const kICDualPrimeSlave[] = {
    FSMBegin("SLAVE"),
    S(0),
    T(P::kEvStart, 6, &M::SlaveHWSyncTrigger),
    S(4),
    T(P::kEvSlaveFvsync, 4, &M::SlaveSyncProcessFrame),
    T(P::kEvSlaveRvsync, 4, &M::SlaveSyncingRising),
    T(P::kEvResync, 6, nullptr),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    S(6),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    T(P::kEvSlaveRvsync, 4, &M::SlaveFirstSyncingRising),
    FSMEnd(),
};

// The front pair: MASTER pairs the master's frames with the slave's
// (1 started, 4 paired, 5 master first, 6 slave first); events 6 slave
// FVsync first, 7 slave frame done, 8 master FVsync unsynchronised, 9 the
// slave's first RVsync.
sCFSMElem const kICDualFrontMaster[] = {
    FSMBegin("MASTER"),
    S(0),
    T(P::kEvStart, 1, &M::MasterHWSyncTrigger),
    T(P::kEvMasterFrame, 0, nullptr),
    S(1),
    T(P::kEvMasterFrame, 1, &M::MasterSyncProcessFrame),
    T(P::kEvMasterRvsync, 1, nullptr),
    T(P::kEvMasterStop, 0, &M::MasterSyncExit),
    T(P::kEvFrontSlaveFirstRvsync, 4, nullptr),
    T(P::kEvFrontMasterFvsyncFree, 4, &M::MasterSyncProcessFrame),
    S(4),
    T(P::kEvCaptureFrame, 4, &M::MasterCaptureFrame),
    T(P::kEvMasterFrame, 5, &M::MasterSyncProcessFrame),
    T(P::kEvMasterRvsync, 4, nullptr),
    T(P::kEvMasterStop, 0, &M::MasterSyncExit),
    T(P::kEvFrontSlaveFirst, 6, nullptr),
    T(P::kEvFrontMasterFvsyncFree, 4, &M::MasterSyncProcessFrame),
    S(5),
    T(P::kEvFrontSlaveDone, 4, nullptr),
    T(P::kEvMasterFrame, 4, nullptr),
    T(P::kEvMasterRvsync, 5, nullptr),
    T(P::kEvFrontSlaveFirstRvsync, 4, nullptr),
    T(P::kEvMasterStop, 0, &M::MasterSyncExit),
    S(6),
    T(P::kEvMasterFrame, 4, &M::MasterSyncProcessFrame),
    T(P::kEvMasterRvsync, 6, nullptr),
    T(P::kEvMasterStop, 0, &M::MasterSyncExit),
    FSMEnd(),
};

// SLAVE of the front pair: 6 waiting for the first synchronised RVsync, 4
// paired, 8 master frame done first, 7 slave frame done first, 9 a further
// slave frame; events 16 master frame done, 17 master frame processed, 18
// its FVsync unsynchronised.
sCFSMElem const kICDualFrontSlave[] = {
    FSMBegin("SLAVE"),
    S(0),
    T(P::kEvStart, 6, &M::SlaveHWSyncTrigger),
    T(P::kEvSlaveFvsync, 0, nullptr),
    T(P::kEvSlaveRvsync, 0, nullptr),
    S(6),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    T(P::kEvFrontMasterDone, 6, nullptr),
    T(P::kEvSlaveRvsync, 4, nullptr),
    S(4),
    T(P::kEvSlaveFvsync, 7, nullptr),
    T(P::kEvSlaveRvsync, 4, &M::SlaveSyncingRising),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    T(P::kEvFrontMasterDone, 8, nullptr),
    T(P::kEvFrontSlaveFvsyncFree, 4, &M::SlaveSyncProcessFrame),
    S(8),
    T(P::kEvSlaveFvsync, 4, &M::SlaveSyncProcessFrame),
    T(P::kEvSlaveRvsync, 8, &M::SlaveSyncingRising),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    S(7),
    T(P::kEvSlaveFvsync, 9, nullptr),
    T(P::kEvSlaveRvsync, 9, nullptr),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    T(P::kEvFrontMasterProcessed, 4, &M::SlaveSyncProcessFrame),
    S(9),
    T(P::kEvSlaveFvsync, 9, nullptr),
    T(P::kEvSlaveRvsync, 9, nullptr),
    T(P::kEvSlaveStop, 0, &M::SlaveSyncExit),
    T(P::kEvFrontMasterProcessed, 4, &M::SlaveSyncProcessFrame),
    FSMEnd(),
};

#undef S
#undef T

// --- The pair -------------------------------------------------------------------

CImageCaptureWendoPair::CImageCaptureWendoPair(char const* name, CObject* parent, int priority, unsigned long first,
                                               unsigned long count, sCFSMElem const* masterTable,
                                               sCFSMElem const* slaveTable)
    : CImageCaptureWrapper(name, parent, priority, first, count < 2 ? count : 2) {
  // The records are filled before the machines are created because each slave machine gets its
  // record as context, and the actions reach the pair through `wrapper`. The machines keep
  // addresses inside this object, so it must stay where it is while they live.
  for (uint32_t k = 0; k < 2; ++k) {
    records[k].camera = k;
    records[k].wrapper = this;
  }
  // Without the machine service the handles stay null: the state queries give -1 and the posts do
  // nothing, so the cameras still run but the pair's machines do not.
  if (CFSM::instance) {
    master = CFSM::instance->Create(masterTable, "MASTER", this, 0, 32, 32, 10);
    for (sSyncRecord& r : records) r.slave = CFSM::instance->Create(slaveTable, "SLAVE", &r, 0, 32, 32, 10);
  }
}

// The order matters. `CamerasRelease` ends the task whose signals post to the machines, so the
// machines and the records they point into are taken down after it. The receivers and sensor
// interfaces go last, because the cameras hold plain pointers to them until they are deleted.
CImageCaptureWendoPair::~CImageCaptureWendoPair() {
  if (pendingRequest) pendingRequest->Release(false, false);
  pendingRequest = nullptr;
  CamerasRelease();
  for (sSyncRecord& r : records) {
    if (r.held) r.held->Release(false, false);
    r.held = nullptr;
    if (r.slave && CFSM::instance) CFSM::instance->Delete(r.slave);
  }
  if (master && CFSM::instance) CFSM::instance->Delete(master);
  // Then the devices the cameras held.
  for (unsigned long k = 0; k < 2; ++k) {
    delete ownSif[k];
    delete ownMipi[k];
  }
}

// -1 without a machine, 0 when idle, positive while running. Callers test `> 0`, which treats a
// missing machine and an idle one alike.
int CImageCaptureWendoPair::MasterState() const { return master ? CFSM::Get(master) : -1; }
int CImageCaptureWendoPair::SlaveState(unsigned long camera) const {
  return camera < 2 && records[camera].slave ? CFSM::Get(records[camera].slave) : -1;
}
void CImageCaptureWendoPair::MasterPost(int event) {
  if (master) CFSM::PostCallback(master, event, nullptr);
}
void CImageCaptureWendoPair::SlavePost(unsigned long camera, int event) {
  if (camera < 2 && records[camera].slave) CFSM::PostCallback(records[camera].slave, event, nullptr);
}
// The master's state counts for either camera: a slave whose own machine is idle still has its AE
// requests held while the master machine runs.
bool CImageCaptureWendoPair::MachinesRunning(unsigned long camera) const {
  return MasterState() > 0 || SlaveState(camera) > 0;
}

int CImageCaptureWendoPair::Info() const {
  int const r = CImageCaptureWrapper::Info();
  CLogger::Print("  MASTER %d, SLAVE %d %d, reference %u, hold frames %llu\n", MasterState(), SlaveState(0),
                 SlaveState(1), static_cast<unsigned>(referenceCamera), static_cast<unsigned long long>(holdFrames));
  return r;
}

// Takes a global channel, not a camera index: with a first channel of 2, channel 3 is camera 1. A
// channel outside the wrapper, or one whose camera was not created, gives 0 with nothing done.
unsigned int CImageCaptureWendoPair::ChannelReset(unsigned long channel) {
  if (channel < firstChannel || channel - firstChannel >= cameraCount || !cameras[channel - firstChannel]) return 0;
  return cameras[channel - firstChannel]->ChannelReset();
}

// The camera is detached first because it holds bare pointers to what is deleted here. The two
// output DMAs belong to the sensor interface object, so they are detached with it.
// `interfaces[camera]` still holds the old pointers afterwards, and the caller must overwrite
// them.
void CImageCaptureWendoPair::DeleteInterface(unsigned long camera, bool sif) {
  CDeviceDriver*& own = sif ? ownSif[camera] : ownMipi[camera];
  if (CImageCaptureWendoStub* c = cameras[camera]) {
    if (sif) {
      c->AttachDevice(eICDeviceSensorInterface, nullptr);
      c->AttachDevice(eICDeviceOutputDMA, nullptr);
      c->AttachDevice(eICDeviceThumbnailDMA, nullptr);
    } else {
      c->AttachDevice(eICDeviceMipi, nullptr);
    }
  }
  delete own;
  own = nullptr;
}

unsigned int CImageCaptureWendoPair::SelectSifInterface(unsigned long camera, uint64_t sif) {
  // An interface the front end does not have would leave the camera with
  // none: refused, the one in place kept.
  if (camera >= 2 || sif > 3) {
    YOMBLE_ERR(dbgLevel, "%s: sensor interface %llu of camera %lu refused\n", Name(),
               static_cast<unsigned long long>(sif), camera);
    return kRefused;
  }
  DeleteInterface(camera, true);
  char n[kNameSize];
  NameAppend(n, "SensorCtrl");
  // The register blocks of the interfaces lie 0x78 bytes apart when `ChipRevGet` is not 0 and 0x74
  // apart otherwise: interface 2 starts at offset 0xF0 or 0xE8 in both banks.
  uint64_t const o = ChipRevGet() ? uint64_t{0x78} * sif : uint64_t{0x74} * sif;
  uint64_t const a = CImageCaptureWendo::kSifBankA + o, b = CImageCaptureWendo::kSifBankB + o;
  unsigned long const ch = firstChannel + camera;
  // Channels 0 and 3 take bank A as their first block and B as the second; the other channels take
  // them the other way round. The choice depends on the channel, not on the interface number.
  bool const aFirst = ch == 0 || ch == 3;
  auto* s = new CSensorInterfaceWendo(n, this, Block(aFirst ? a : b), Block(aFirst ? b : a));
  ownSif[camera] = s;
  sCameraInterface& i = interfaces[camera];
  i.sensorInterface = s;
  i.outputDma = s->OutputDMAGet();
  i.thumbnailDma = s->ThumbOutputDMAGet();
  // During `InstallDevices` the camera does not exist yet, so the devices are just noted in
  // `interfaces` and attached once it is created. When a property write changes the interface
  // later, the running camera gets its new index and devices here.
  if (CImageCaptureWendoStub* c = cameras[camera]) {
    c->SifIndexSet(static_cast<unsigned>(sif));
    CameraInterfaceSelect(c, i);
  }
  return 0;
}

// Unlike the sensor interface, the old receiver is gone before the number is checked. A number
// above 1 is therefore also the way to leave a camera without a receiver: it returns `kRefused`,
// logs nothing and leaves the `mipi` entry null.
unsigned int CImageCaptureWendoPair::SelectMIPIInterface(unsigned long camera, uint64_t receiver) {
  if (camera >= 2) return kRefused;
  DeleteInterface(camera, false);
  interfaces[camera].mipi = nullptr;
  if (receiver > 1) return kRefused;
  char n[kNameSize];
  NameAppend(n, "Mipi");
  auto* m = new CMipiCsi2_Wendo(n, this, Block(CImageCaptureWendo::kMipiController + 0x400 * receiver),
                                Block(receiver ? 0x22BABA000ull : CImageCaptureWendo::kMipiWrapper),
                                receiver ? 19 : 18);
  ownMipi[camera] = m;
  interfaces[camera].mipi = m;
  if (CImageCaptureWendoStub* c = cameras[camera]) CameraInterfaceSelect(c, interfaces[camera]);
  return 0;
}

void CImageCaptureWendoPair::InstallDevices() {
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    // A camera that already exists is left as it is, so a second run does not replace cameras, or
    // their devices, that are in use.
    if (cameras[k]) continue;
    unsigned long const ch = firstChannel + k;
    sICWendoWiring w;
    bool const known = ICWendoWiringGet(ch, &w);
    // Without the board's record: the channel's own receiver and interface.
    int32_t const sif = known ? w.sif : static_cast<int32_t>(ch & 3);
    int32_t const mipi = known ? w.mipi : static_cast<int32_t>(k);
    sCameraInterface& i = interfaces[k];
    // The devices are collected before the camera is built, and `CameraInterfaceSelect` then
    // attaches them in one go. The bus is looked up with -1 when the board has no record of the
    // channel.
    i.bus = reinterpret_cast<CDeviceDriver*>(ICWendoBusGet(known ? w.bus : -1));
    // A camera wired over a link gets no MIPI receiver. A negative number in the wiring becomes 2,
    // which `SelectMIPIInterface` refuses, leaving the camera without one.
    if (!known || w.link < 0) SelectMIPIInterface(k, static_cast<uint64_t>(mipi < 0 ? 2 : mipi));
    // A negative interface becomes 4, which is refused in the same way; the camera is then still
    // created with the index its channel number gives (channel 5 gives 1), but with no interface
    // attached.
    SelectSifInterface(k, static_cast<uint64_t>(sif < 0 ? 4 : sif));
    char const* name = w.name[0] ? w.name : DefaultName(k);
    auto* c = new CImageCaptureWendoStub(name, this, 60, ch, static_cast<unsigned>(sif < 0 ? ch & 3 : sif), this);
    cameras[k] = c;
    CameraInterfaceSelect(c, i);
    if (i.bus) c->BusControllerSet(reinterpret_cast<CSMBusController*>(i.bus));
    // The camera's sensor found at power-on, once its supply is up: the
    // module's facts are there before the graph sets the channel up.
    if (CPowerSupply::instance) CPowerSupply::instance->WaitHWReady();
    // Discovery needs the bus, so a camera without one is installed but not probed here. It comes
    // after the wait for the power supply, since a sensor without power would not answer.
    if (i.bus) c->SensorDiscover();
  }
}

// Gives a held AE request back to its camera as if it had just arrived on pin 0, or releases it
// when there is no camera. The record is emptied first, so the buffer has one owner at a time. The
// result lets the exits choose between this request and the camera's deferred update.
bool CImageCaptureWendoPair::HeldReturn(sSyncRecord& r) {
  if (!r.held) return false;
  CBuffer* b = r.held;
  r.held = nullptr;
  if (CImageCaptureWendoStub* c = Capture(r.camera)) c->WrapperBuffer(0, 1, &b, 0, nullptr);
  else b->Release(false, false);
  return true;
}

CImageSensor* CImageCaptureWendoPair::SensorOf(unsigned long camera) const {
  return camera < 2 && cameras[camera] ? cameras[camera]->ImageSensorGet() : nullptr;
}

// True from the moment camera 1 has a session until its sensor streams. Both pairs test it on each
// synchronised master frame, so a start that did not take effect is tried again on the next one.
bool CImageCaptureWendoPair::SlaveStartDue() const {
  CImageCaptureWendoStub const* slave = cameraCount > 1 ? cameras[1] : nullptr;
  CImageSensor const* sensor = slave ? slave->ImageSensorGet() : nullptr;
  return sensor && slave->SessionActive() && !sensor->IsStreaming();
}

// The pair's work for one master frame, in an order the steps depend on: hold counts first, then
// the roles, which name the driving camera for the flash step and the update. The update gives the
// code for the sync words, and `MasterFrameDone` writes those words into the frame records, so it
// must come after them.
void CImageCaptureWendoPair::MasterFrame() {
  for (sSyncRecord& r : records)
    if (r.captureFrame) {
      // The count is added, not set, so frames still held from an earlier capture are kept. With
      // `holdFrames` 1 and a counter of 0, this frame is held and leaves the counter at 0, and the
      // next one is free again.
      r.holdCounter += holdFrames;
      r.captureFrame = 0;
    }
  unsigned long const driver = Roles();
  FlashStep(driver);
  uint32_t const code = MasterSlaveSynchronousUpdate(driver);
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
    if (cameras[k]) cameras[k]->SyncWordSet(SyncWordFor(k, code));
  MasterFrameDone();
  // A request's frames are held on every camera but the driver's; the
  // master counts its own down.
  for (unsigned long k = 0; k < 2; ++k)
    if (k != driver) records[k].hold = records[k].holdCounter != 0;
  // The master's own hold is settled last and replaces what the loop above wrote for it when the
  // other camera drives. Synchronisation switched off in the meantime ends the machine here, but
  // not before the counter has reached 0.
  sSyncRecord& m = records[masterCamera];
  if (m.holdCounter == 0) {
    m.hold = 0;
    if (syncMode == 0) MasterPost(kEvMasterStop);
  } else {
    m.hold = 1;
    --m.holdCounter;
  }
}

// The reference camera focuses on every frame; the other uses its configured skip or, when that is
// 0, the caller's default (3 for the rear pair, 1 for the front). The second argument of
// `FocusFrameSkipSet` is true exactly when the skip is 1.
void CImageCaptureWendoPair::FocusSkipsForSync(uint16_t unconfigured) {
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    CImageCaptureWendoStub* c = cameras[k];
    if (!c) continue;
    uint16_t const configured = c->ConfiguredFocusFrameSkip();
    uint16_t const skip = k == referenceCamera ? 1 : (configured ? configured : unconfigured);
    c->FocusFrameSkipSet(skip, skip == 1);
  }
}

void CImageCaptureWendoPair::SyncStop() {
  // What a slave's phase held back reaches it before it streams alone.
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
    if (k != masterCamera && cameras[k] && (records[k].fvsyncDeferred || records[k].dmaDonePending))
      SlaveHandOver(k, records[k].fvsyncDeferred != 0);
  syncMode = 0;
  for (unsigned long k = 0; k < 2; ++k)
    if (k != masterCamera) SlavePost(k, kEvSlaveStop);
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
    if (cameras[k]) cameras[k]->FocusFrameSkipSet(1, true);
  MasterPost(kEvMasterStop);
}

// One synchronised capture adds no held frames of its own. A request that arrives before the next
// master frame sets `holdFrames`, and that count is then used instead of the 0.
void CImageCaptureWendoPair::SyncCaptureOnce() {
  holdFrames = 0;
  syncMode = 3;
  MasterPost(kEvCaptureFrame);
}

// Puts the result, cut to 32 bits, into the command record, but only when the record's own
// arguments are being answered, the sender has not detached and there is room for a reply. The
// result is returned in any case, so handlers can end with `return Answer(...)`.
unsigned long CImageCaptureWendoPair::Answer(void* args, unsigned long capacity, unsigned long r) {
  if (sCIOObjectCmd* rec = CmdCurrent(); rec && !CmdIsDetached() && rec->msg.cmd.args == args && capacity)
    rec->msg.reserved = static_cast<uint32_t>(r);
  return r;
}

void CImageCaptureWendoPair::CaptureStopping(unsigned long camera) {
  // A zoom waiting for the pair's frame boundary and an exposure update
  // waiting for the pair's frame go with the stream.
  ZoomDrop(camera);
  if (CImageCaptureWendoStub* c = Capture(camera)) c->DeferredDrop();
}

unsigned long CImageCaptureWendoPair::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                                   void* args) {
  CICCmdView view(code, length, capacity, args);
  uint64_t const channel = view.Valid() ? view.Channel() : 0;
  bool const negative = view.Valid() && static_cast<int64_t>(channel) < 0;
  // A channel below the first one becomes `kCameras`, which fails the range checks below instead
  // of wrapping to a huge index. With a first channel of 2, channel 1 gives 4 and channel 3 gives
  // 1.
  unsigned long const camera = channel >= firstChannel ? channel - firstChannel : kCameras;
  auto answer = [&](unsigned long r) { return Answer(args, capacity, r); };
  switch (view.Id()) {
    case eCICCmdCaptureNow: {
      uint32_t word = 0;
      // A capture-now command is the pair's own when its channel is negative and its word is 1; it
      // holds one frame on both cameras. With another channel or word it falls through to the base
      // class and so to a single camera.
      if (negative && view.Get(0, &word) && word == 1) {
        holdFrames = 1;
        MasterPost(kEvCaptureFrame);
        return answer(0);
      }
      break;
    }
    case eCICCmdCaptureStart:
      CaptureStarting(camera);
      break;
    case eCICCmdCaptureStop:
      if (camera > 1) {
        // Logged but not answered here: start and stop both leave the switch by `break`, so the
        // base class still gets the command and decides its result.
        YOMBLE_ERR(dbgLevel, "invalid channel %zu\n", static_cast<size_t>(channel));
      } else {
        CaptureStopping(camera);
        // The pair's set-up as master and slave ends with either stream.
        masterSlave = 0;
      }
      break;
    case eCICCmdPropertyWrite: {
      uint32_t property = 0, value = 0;
      if (camera >= cameraCount || !view.Get(0, &property) || !view.Get(4, &value)) break;
      unsigned long r = 0;
      // A true result means the pair has dealt with the property and the camera does not see it.
      // When the write went well and is part of a master and slave set-up, the pair is marked as
      // one, which `PreviewMaster` reads.
      if (PropertyWrite(camera, property, &value, &r)) {
        if (r == 0 && MasterSlaveSetUp(property, value)) masterSlave = 1;
        return answer(r);
      }
      // The pair may have changed the value the camera gets.
      std::memcpy(static_cast<uint8_t*>(args) + CICCmdLayout::kParamsAt + 4, &value, sizeof value);
      // The camera reads the same argument block afterwards, so a value the pair changed, such as
      // a sensor sync of 0 while synchronised, has to be written back into it before the command
      // goes on.
      break;
    }
    case eCICCmdPropertyRead: {
      uint32_t property = 0;
      // Three properties are answered from the pair's own state. The others leave through `break`,
      // so the camera answers them.
      if (camera >= cameraCount || !view.Get(0, &property)) break;
      uint32_t value = 0;
      if (property == kPropSyncControl) value = syncMode;
      else if (property == kPropRatioOption) value = ratioOption;
      else if (property == kPropReference) value = referenceCamera;
      else break;
      view.Reply(4, value);
      return answer(0);
    }
    default:
      break;
  }
  return CImageCaptureWrapper::CmdProcessor(code, length, capacity, args);
}

// Switching synchronisation off (value 2) does not count as a set-up, but does not undo one
// either: `masterSlave` goes back to 0 with a capture stop command.
bool CImageCaptureWendoPair::MasterSlaveSetUp(uint32_t property, uint32_t value) {
  return (property == kPropSyncControl && value != 2) || property == kPropClockMaster || property == kPropReference;
}

uint8_t CImageCaptureWendoPair::PreviewMaster(unsigned long camera) const {
  return masterSlave && camera == referenceCamera ? 1 : 0;
}

// One frame per bracket and per focus move, plus one: 3 brackets with 2 moves hold 6 frames. The
// sum is made in 64 bits so that narrow counts cannot wrap.
uint64_t CImageCaptureWendoPair::RequestHoldFrames(sICPairRequest const& request) const {
  return uint64_t{request.count} + request.moves + 1;
}

// The pointer is cleared before the buffer leaves, because the camera owns it from then on.
// Whoever still needs fields of the request must read them before this call.
void CImageCaptureWendoPair::PendingHandOver(unsigned long camera) {
  if (!pendingRequest) return;
  CBuffer* b = pendingRequest;
  pendingRequest = nullptr;
  // The request's updates are the pair's frame's: split at once.
  if (CImageCaptureWendoStub* c = Capture(camera)) c->WrapperBufferNow(0, 1, &b);
  else b->Release(false, false);
}

void CImageCaptureWendoPair::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                             unsigned long extraLength, void* extra) {
  // Pins are numbered through both cameras, 12 each: pin 13 is camera 1's pin 1. The two branches
  // below take pin 0 of a camera; what they don't keep goes to the base class unchanged.
  unsigned long const camera = pin / kPins;
  // Synchronised: a request that asks for it waits for the pair's next
  // frame, which hands it to the camera driving 3A and holds its frames on
  // both (a request waiting before goes on first).
  if (pin % kPins == 0 && camera < 2 && syncMode != 0 && count && buffers && buffers[0] &&
      buffers[0]->Payload(0) >= sizeof(sAEFilterOutput)) {
    // Only the request's header fields, read in place: the record is
    // several KiB, too much for the wrapper task's stack.
    auto const* record = static_cast<uint8_t const*>(buffers[0]->Data(0));
    sICPairRequest request;
    request.synchronise = record[offsetof(sAEFilterOutput, meta.bracketRequestFlag)];
    request.mode = record[offsetof(sAEFilterOutput, meta.bracketingMode)];
    request.count = record[offsetof(sAEFilterOutput, meta.bracketCount)];
    request.moves = record[offsetof(sAEFilterOutput, meta.focusMoveCount)];
    // The payload test above covers the whole record, so the four fields can be read by offset. A
    // request without the synchronise flag goes to its camera at once, even in synchronised mode.
    if (request.synchronise) {
      PendingHandOver(camera);
      // The pair keeps just the first buffer and now owns it; the others are released here because
      // the base class will not see them. `holdFrames` is replaced, not added to, so the newest
      // request decides how many frames are held.
      pendingRequest = buffers[0];
      holdFrames = RequestHoldFrames(request);
      for (unsigned long k = 1; k < count; ++k)
        if (buffers[k]) buffers[k]->Release(false, false);
      return;
    }
  }
  // An AE-control request while a machine of the camera runs, with
  // synchronisation off, waits in the camera's record for the machine's
  // exit (a request held before goes on to the camera first).
  if (pin % kPins == 0 && camera < 2 && syncMode == 0 && MachinesRunning(camera) && count && buffers && buffers[0] &&
      buffers[0]->Payload(0) >= 4) {
    uint32_t first = 0;
    std::memcpy(&first, buffers[0]->Data(0), sizeof first);
    // A first word of 0 is not an AE-control request and goes straight on. Otherwise the request
    // held before is passed on first, which keeps the order and makes sure the pointer to it is
    // not overwritten while it still owns a buffer.
    if (first) {
      HeldReturn(records[camera]);
      records[camera].held = buffers[0];
      for (unsigned long k = 1; k < count; ++k)
        if (buffers[k]) buffers[k]->Release(false, false);
      return;
    }
  }
  CImageCaptureWrapper::BufferProcessor(pin, count, buffers, extraLength, extra);
}

bool CImageCaptureWendoPair::Replaying(unsigned long camera) const {
  CICReplay const* replay = camera < 2 && cameras[camera] ? cameras[camera]->Replay() : nullptr;
  return replay && replay->State() == CICReplay::kActive;
}

// Keeps the slave's FVsync and frame done behind the master's FVsync. True means the signal was
// withheld and must not reach the camera now. `*handOver` names the slave whose withheld signals
// are due once the present signal has been processed, and is left alone otherwise. `fvPhase` is 1
// while a master FVsync waits for the slave's.
bool CImageCaptureWendoPair::PhaseRouting(long signal, unsigned long* handOver) {
  unsigned long const slave = masterCamera ? 0 : 1;
  CImageCaptureWendoStub* m = masterCamera < 2 ? cameras[masterCamera] : nullptr;
  CImageCaptureWendoStub* s = cameraCount > 1 ? cameras[slave] : nullptr;
  if (!syncMode || !m || !s) return false;
  sSyncRecord& r = records[slave];
  uint32_t const masterBit = 1u << masterCamera, slaveBit = 1u << slave;
  if (signal == m->Signal(CImageCaptureOska::kSigFallingSync)) {
    CImageSensor* sensor = SensorOf(slave);
    if (!sensor || !sensor->IsStreaming()) {
      r.sensorSynced = 0;
      r.fvPhase = 0;
    }
    // Synchronised or not, phase 1 wraps to 0.
    r.fvPhase = r.fvPhase ? 0 : 1;
    // The mask tells the master camera which cameras have frames: its own bit is set in any case,
    // the other when that camera has a sensor and has counted a frame. With both present it is 3.
    m->FramePresentSet(masterBit | (sensor && s->FrameCounter() ? slaveBit : 0));
    if (r.fvsyncDeferred || r.dmaDonePending) *handOver = slave;
    return false;
  }
  // A camera fed by a replay has its signals passed through unordered, since they are not timed by
  // its sensor against the master's.
  if (Replaying(slave)) return false;
  // A camera whose RVsync came has counted a frame.
  bool const masterTimed = SensorOf(masterCamera) && m->FrameCounter();
  if (signal == s->Signal(CImageCaptureOska::kSigFallingSync)) {
    if (r.fvPhase == 0) {
      // Before the master's: held for its FVsync to hand over (one held
      // before, whose master FVsync did not come, goes on first).
      if (r.fvsyncDeferred) SlaveHandOver(slave, true);
      r.fvsyncDeferred = 1;
      return true;
    }
    r.fvPhase = 0;
    s->FramePresentSet(slaveBit | (masterTimed ? masterBit : 0));
    if (r.dmaDonePending) *handOver = slave;
    return false;
  }
  // A frame done is withheld while its FVsync is still awaited (phase 1) or itself withheld.
  // Otherwise the camera would see a frame finish before it had seen it begin.
  if (signal == s->Signal(CImageCaptureOska::kSigFrameDone) && (r.fvPhase == 1 || r.fvsyncDeferred)) {
    // Its FVsync has not reached the camera: the DMA done follows it (one
    // waiting before goes on first).
    if (r.dmaDonePending) s->WrapperSignal(signal);
    r.dmaDonePending = 1;
    return true;
  }
  return false;
}

// Delivers what `PhaseRouting` withheld, FVsync before frame done, straight to the camera. Each
// flag is cleared before its signal is sent. The slave machine hears of the FVsync here because
// the withheld signal never reached the loop in `SignalProcessor`. The camera must exist; both
// callers have checked that.
void CImageCaptureWendoPair::SlaveHandOver(unsigned long camera, bool fvsync) {
  sSyncRecord& r = records[camera];
  CImageCaptureWendoStub* s = cameras[camera];
  CImageCaptureWendoStub* m = cameras[masterCamera];
  if (fvsync) {
    r.fvsyncDeferred = 0;
    s->FramePresentSet((1u << camera) | (SensorOf(masterCamera) && m && m->FrameCounter() ? 1u << masterCamera : 0));
    s->WrapperSignal(s->Signal(CImageCaptureOska::kSigFallingSync));
    if (SlaveState(camera) > 0) SlavePost(camera, kEvSlaveFvsync);
  }
  if (r.dmaDonePending) {
    r.dmaDonePending = 0;
    s->WrapperSignal(s->Signal(CImageCaptureOska::kSigFrameDone));
  }
  r.fvPhase = 0;
}

// The steps for one signal: phase routing, which may swallow it, then events to the machines, then
// the base class, which takes it to the camera. The slave's hand-over comes last, so the master
// camera has finished with its FVsync before the slave gets its own.
unsigned long CImageCaptureWendoPair::SignalProcessor(long signal) {
  unsigned long handOver = 2;
  if (PhaseRouting(signal, &handOver)) return 0;
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    CImageCaptureWendoStub* c = cameras[k];
    if (!c) continue;
    bool const isMaster = k == masterCamera;
    if (signal == c->Signal(CImageCaptureOska::kSigFallingSync)) {
      if (isMaster) {
        if (MasterState() > 0) MasterPost(kEvMasterFrame);
      } else if (SlaveState(k) > 0) {
        SlavePost(k, kEvSlaveFvsync);
      }
    } else if (signal == c->Signal(CImageCaptureOska::kSigRisingSync)) {
      // Waiting zooms go in at the reference camera's RVsync, so that both cameras change at the
      // same frame boundary.
      if (syncMode && k == referenceCamera) ApplySynchronizedZoom();
      // The other camera's sensor has not started its frames: its phase
      // starts again.
      unsigned long const other = k ? 0 : 1;
      if (other < cameraCount && cameras[other] && SensorOf(other) && cameras[other]->FrameCounter() == 0)
        records[other].fvPhase = 0;
      if (isMaster) {
        if (MasterState() > 0) MasterPost(kEvMasterRvsync);
      } else if (SlaveState(k) > 0) {
        SlavePost(k, kEvSlaveRvsync);
      }
    } else if (signal == c->Signal(CImageCaptureOska::kSigFrameDoneTimeout) && !Replaying(k)) {
      YOMBLE_ERR(dbgLevel, "%s: SYNC \x1b[31m Frame done timeout!\x1b[0m frameCount = %d", c->Name(),
                 static_cast<int>(c->FrameCounter()));
      // Synchronised, a timeout of one camera prints the sensor events of both, as the cause may
      // lie with the other one; unsynchronised, just those of the camera concerned. The signal
      // still goes on to the base class.
      for (unsigned long j = 0; j < cameraCount && j < 2; ++j)
        if (cameras[j] && (syncMode || j == k) && cameras[j]->ImageSensorGet()) cameras[j]->ImageSensorGet()->EventDump();
    }
  }
  unsigned long const r = CImageCaptureWrapper::SignalProcessor(signal);
  if (handOver < 2) SlaveHandOver(handOver, records[handOver].fvsyncDeferred != 0);
  return r;
}

// --- The rear pair ----------------------------------------------------------------

CImageCaptureWendoDualPrime::CImageCaptureWendoDualPrime(char const* name, CObject* parent, int priority,
                                                         unsigned long first, unsigned long count)
    : CImageCaptureWendoPair(name, parent, priority, first, count, kICDualPrimeMaster, kICDualPrimeSlave) {
  distortion = new CDistDrv(first == 0 ? "DistDrv" : "DistDrvSWide", this);
  // The rear pair (channels 0 and 1) is the multi-driver's pair 0: camera 1
  // as lens 0, camera 0 as lens 1, as the calibration goes in. The
  // multi-driver is published for the algorithm control, which reads the
  // pair's tables and static data through it.
  if (first == 0) {
    // Only the wrapper that starts at channel 0 makes a multi-driver, and it is published only
    // when no other has been. The destructor withdraws it only if the published one is its own.
    multiDriver = new CDistMultiDrv("DistMultiDrv", this);
    multiDriver->PairDriverSet(0, distortion);
    if (!CDistMultiDrv::ms_distMultiDrv) CDistMultiDrv::ms_distMultiDrv = multiDriver;
  }
  focusEstimator = new CAMSAFWrapper("AMSAFDrv", this);
}

// The multi-driver was given the distortion driver, so it is deleted, and withdrawn from the
// shared pointer, before that driver goes.
CImageCaptureWendoDualPrime::~CImageCaptureWendoDualPrime() {
  delete focusEstimator;
  if (CDistMultiDrv::ms_distMultiDrv == multiDriver) CDistMultiDrv::ms_distMultiDrv = nullptr;
  delete multiDriver;
  delete distortion;
}

namespace {

// The focus device of a camera as an actuator, null when either is missing. The cast is unchecked,
// so whatever is attached in the focus slot must be a `CAutoFocusDevice`.
CAutoFocusDevice* ActuatorOf(CImageCaptureWendoStub const* c) {
  return c ? static_cast<CAutoFocusDevice*>(c->Device(eICDeviceFocus)) : nullptr;
}

// Rounds to the nearest integer with halves away from zero (2.5 gives 3, -2.5 gives -3), saturates
// at the ends of the range and gives 0 for not-a-number. Converting such values directly would be
// undefined.
int32_t I32(double v) {
  if (!(v == v)) return 0;
  return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(std::lround(v));
}

}  // namespace

// Runs when the slave is started. The time noted here is the zero point of the `elapsed` value
// that `MasterSlaveSyncForAF` feeds the estimator, so the two must be reset together. The first
// ring entry carries the starting estimate and no lens positions.
void CImageCaptureWendoDualPrime::FocusEstimatorStart() {
  focusEstimator->Initialize(nullptr);
  estimatorStart = IspTimeCodeGet();
  if (cameraCount < 2 || !cameras[1]) return;
  sICFocusSyncEntry e;
  e.timeCode = estimatorStart;
  e.slope = focusEstimator->GetSlope();
  e.offset = focusEstimator->GetOffset();
  e.covariance = focusEstimator->GetOffsetCovariance();
  cameras[1]->FocusSyncRing().Put(e);
}

unsigned long CImageCaptureWendoDualPrime::SignalProcessor(long signal) {
  CImageCaptureWendoStub* m = masterCamera < cameraCount && masterCamera < 2 ? cameras[masterCamera] : nullptr;
  if (m && signal == m->Signal(CImageCaptureOska::kSigFallingSync)) {
    // Both updates come before the base class handles the master's FVsync, so the cameras already
    // have the new distortion and crop values when they process that frame.
    DistortionParamsUpdate();
    if (syncMode) PairGeometryUpdate();
  }
  return CImageCaptureWendoPair::SignalProcessor(signal);
}

// With first channel 0 both cameras have a lens in the distortion driver. For another first
// channel just camera 0 has one, lens 2; -1 makes `AllChannelsReady` leave the camera out.
int CImageCaptureWendoDualPrime::CalibrationLensOf(unsigned long camera) const {
  if (camera > 1) return -1;
  if (firstChannel == 0) return static_cast<int>(DistortionLensOf(static_cast<uint32_t>(camera)));
  return camera == 0 ? 2 : -1;
}

void CImageCaptureWendoDualPrime::PairGeometryUpdate() {
  // The geometry needs both lenses focusable: with a camera or an actuator missing nothing
  // changes, and the cameras keep the crop windows they were last given.
  if (cameraCount < 2 || !cameras[0] || !cameras[1] || !ActuatorOf(cameras[0]) || !ActuatorOf(cameras[1])) return;
  if (CProcWindowService* windows = CProcWindowService::instance)
    for (unsigned long k = 0; k < 2; ++k) {
      CImageCaptureWendoStub const* c = cameras[k];
      sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(c->CameraChannel(), kPairOutputSize, c->FrameCounter());
      // Empty sizes and sizes that do not fit 16 bits are left out, so the narrowing below loses
      // nothing and the driver keeps its last size.
      if (z && z->width && z->height && z->width <= 0xFFFF && z->height <= 0xFFFF)
        distortion->SetImageSize(DistortionLensOf(static_cast<uint32_t>(k)), static_cast<uint16_t>(z->width),
                                 static_cast<uint16_t>(z->height));
    }
  // The vertical principal offset the pair's input 9 gave, over its
  // focal-length scale.
  double const offset = principal[2] != 0 ? principal[1] / principal[2] : NAN;
  if (std::isfinite(offset)) {
    // The factor 125 x 0.03125 is 3.90625, so a quotient of 64 gives 250. Both cameras get the
    // same offset.
    verticalOffset = I32(offset * 125 * 0.03125);
    for (unsigned long k = 0; k < 2; ++k) cameras[k]->VerticalOffsetSet(verticalOffset);
  }
  // Lens 1 (camera 0) is the driver's window, lens 0 (camera 1) its
  // source window; each lens focused at 1 m, no zoom, lens 0's own focal
  // length.
  CDistDrv::PairLens const* src = distortion->PairLensGet(0);
  CDistDrv::PairLens const* dst = distortion->PairLensGet(1);
  sDistRect window{}, source{};
  int const r = distortion->GetCropWindow(&window, &source, dst->calibratedFocus, src->calibratedFocus, nullptr, 0);
  // A negative result leaves both windows as they were, 0 sets both, and a positive one sets
  // camera 0's alone.
  if (r < 0) return;
  cameras[0]->CropWindowSet(window);
  if (r == 0) cameras[1]->CropWindowSet(source);
}

void CImageCaptureWendoDualPrime::DistortionParamsUpdate() {
  CLensService const* lenses = CLensService::instance;
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    CImageCaptureWendoStub* c = cameras[k];
    if (!c) continue;
    uint32_t const lens = DistortionLensOf(static_cast<uint32_t>(k));
    unsigned long const channel = c->CameraChannel();
    uint64_t newest = 0, upper = 0;
    bool beyond = false;
    _sLenPositionXY xy{};
    // The lens's shift (um) from its newest sample; none without an
    // actuator, a sample, or with a sample that is not a number.
    bool const moved = ActuatorOf(c) && lenses && channel < CLensService::kLenses &&
                       lenses->GetLenXYIndexByTs(static_cast<unsigned>(channel), 0, newest, upper, beyond) == 0 &&
                       lenses->GetLenXYByIndex(static_cast<unsigned>(channel), newest, &xy) == 0 &&
                       std::isfinite(xy.x) && std::isfinite(xy.y);
    double const shift[2] = {xy.x, xy.y};
    // The shift goes in just before the same lens's parameters are read back, with null for the
    // other lens. When the driver has no parameters the camera gets zeros, not indeterminate
    // values.
    distortion->CenterXYAdjust(moved && lens == 0 ? shift : nullptr, moved && lens == 1 ? shift : nullptr, nullptr);
    sDistortion p;
    if (distortion->GetDistortionParams(lens, &p)) std::memset(&p, 0, sizeof p);
    c->DistortionParamsSet(p);
  }
}

// Predicts from the driving camera's lens where the other lens should stand, and then teaches the
// estimator with where it does stand. The prediction for this frame therefore uses the estimate up
// to the previous one. False, with nothing set, when a camera or an actuator is missing.
bool CImageCaptureWendoDualPrime::MasterSlaveSyncForAF(unsigned long camera) {
  unsigned long const other = camera ? 0 : 1;
  if (camera >= 2 || cameraCount < 2 || !cameras[camera] || !cameras[other]) return false;
  CAutoFocusDevice* a = ActuatorOf(cameras[camera]);
  CAutoFocusDevice* b = ActuatorOf(cameras[other]);
  if (!a || !b) return false;
  int const pa = a->CurrentPositionGet(), pb = b->CurrentPositionGet();
  int const logical = a->APSGetOpticalFocusPosition(pa);
  int32_t const distance = a->APSGetObjectDistance(logical);
  // The distance loses its low 8 bits and is inverted as 2^24 over the rest: 256000 gives 1000 and
  // then 16777. A distance below 256 would divide by 0 and gives an inverse of 0 instead.
  int32_t const whole = distance / 256;
  int32_t const inverse = whole ? static_cast<int32_t>((int64_t{1} << 24) / whole) : 0;
  double const ta = a->GetLensTemperture(), tb = b->GetLensTemperture();
  // The two lenses' optical positions at 25 degrees, 16.16 (the
  // actuators give them in 8.8).
  auto optical = [](CAutoFocusDevice* d, int position, double t) {
    return d->APSGetOpticalFocusPosition(I32(d->CorrectForTempTo25(position, t))) * 256.0;
  };
  double const xa = optical(a, pa, ta);
  double const slope = focusEstimator->GetSlope(), offset = focusEstimator->GetOffset();
  double const covariance = focusEstimator->GetOffsetCovariance();
  double const sigma = covariance > 0 ? std::sqrt(covariance) : 0;
  // A straight line maps this lens's position to the other's. The square root of the offset's
  // covariance gives the uncertainty, and twice that on both sides becomes the search range; a
  // covariance of 0 or less gives no range.
  double const y = offset + slope * xa / 65536.0;
  // The other lens's position for an optical position (mm), at its own
  // temperature.
  auto position = [&](double mm) { return I32(b->CorrectForTempFrom25(b->APSGetZEstimateFromDi(I32(mm * 256.0)), tb)); };
  // When the other camera takes no part in the estimate, the driving camera gets its own position
  // as centre and as both limits. The estimator learns nothing, and no ring entry is written.
  if (!cameras[other]->FocusEstimatorUpdates()) {
    int32_t const own[CImageCaptureOska::kPairFocusWords] = {distance, inverse, pa, pa, pa};
    cameras[camera]->PairFocusSet(own);
    return true;
  }
  int32_t const words[CImageCaptureOska::kPairFocusWords] = {distance, inverse, position(y), position(y + 2 * sigma),
                                                             position(y - 2 * sigma)};
  cameras[other]->PairFocusSet(words);
  double const xb = optical(b, pb, tb);
  uint64_t const now = IspTimeCodeGet();
  // The time code counts 6 a microsecond.
  float const elapsed = static_cast<float>(static_cast<double>(now - estimatorStart) / 6.0e6);
  focusEstimator->Update(static_cast<float>(xa / 65536.0), static_cast<float>(xb / 65536.0), elapsed);
  sICFocusSyncEntry e;
  e.elapsed = elapsed;
  e.timeCode = now;
  // Index 0 is the driving camera and 1 the other, whichever of the two drives; these are not
  // camera numbers. Slope, offset and covariance in the entry are those after this update.
  e.position[0] = pa;
  e.position[1] = pb;
  e.optical[0] = I32(xa);
  e.optical[1] = I32(xb);
  e.temperature[0] = static_cast<float>(ta);
  e.temperature[1] = static_cast<float>(tb);
  e.slope = focusEstimator->GetSlope();
  e.offset = focusEstimator->GetOffset();
  e.covariance = focusEstimator->GetOffsetCovariance();
  e.status = focusEstimator->GetMeasurementStatus();
  cameras[other]->FocusSyncRing().Put(e);
  return true;
}

bool CImageCaptureWendoDualPrime::PropertyWrite(unsigned long camera, uint32_t property, uint32_t* value,
                                                unsigned long* r) {
  *r = 0;
  // True ends the command here with `*r` as its result; false sends it on to the camera, with
  // `*value` as this method leaves it.
  switch (property) {
    case kPropSifInterface:
      *r = SelectSifInterface(camera, *value);
      return true;
    case kPropSensorSync:
      // While the pair is synchronised the camera may not switch its sensor's sync off: a 0
      // becomes 3 before the camera sees it.
      if (*value == 0 && syncMode) *value = 3;
      return false;
    case kPropSyncControl:
      if (*value == 3) {
        // The mode is set before the start events, and the principal offset goes back to none with
        // scale 1, so `PairGeometryUpdate` does not use values from an earlier run. The machines
        // start only if the master has a sensor, the slave's only if it has one too.
        syncMode = 1;
        principal[0] = principal[1] = principal[3] = 0;
        principal[2] = 1.0;
        if (Capture(masterCamera) && Capture(masterCamera)->ImageSensorGet()) {
          MasterPost(kEvStart);
          for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
            if (k != masterCamera && cameras[k] && cameras[k]->ImageSensorGet()) SlavePost(k, kEvStart);
        }
        FocusSkipsForSync(3);
      } else if (*value == 2) {
        ratioMargin = 0;
        SyncStop();
      } else if (*value == 1) {
        SyncCaptureOnce();
      } else {
        // Refused, nothing changed: the host hears it in the status.
        YOMBLE_ERR(dbgLevel, "wrong value ! \n");
        *r = kRefused;
      }
      return true;
    case kPropExposureRatio:
      // The property is 8.8 fixed point: 512 is a ratio of 2.0.
      exposureRatio = static_cast<float>(*value) / 256.0f;
      return true;
    case kPropClockMaster:
    case kPropAccepted:
      return true;
    case kPropReference:
      // Only a camera of the pair can drive its 3A.
      if (*value > 1) {
        *r = kRefused;
        return true;
      }
      referenceCamera = *value;
      // The new reference must be stored first, since `ChangedRecordOfReference` reads it. The
      // mark makes the next synchronous update write even when the AE has sent nothing new.
      records[ChangedRecordOfReference()].paramsChanged = 1;
      return true;
    case kPropRatioLimit:
      ratioLimit = static_cast<float>(*value) / 256.0f;
      return true;
    case kPropParamsA:
    case kPropParamsB:
      // The mark is for the pair's next update; the property itself still belongs to the camera,
      // hence the false.
      if (camera < 2) records[camera].paramsChanged = 1;
      return false;
    case kPropRatioOption:
      records[1].paramsChanged = 1;
      ratioOption = *value != 0;
      return true;
    default:
      return false;
  }
}

namespace {

// A camera's sensor as the distortion queries read it.
struct SensorRecords : CDistortionRecordSource {
  // Must be set before a query uses the record, as neither method tests it. `CmdProcessor` puts a
  // record in the list only when its camera has a sensor.
  CImageSensor const* sensor = nullptr;
  uint32_t DistCalDataGet(sDistortionCalData* out) override { return sensor->DistCalDataGet(out); }
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) override { return sensor->ExtBaseCalDataGet(out); }
};

}  // namespace

unsigned long CImageCaptureWendoDualPrime::CmdProcessor(unsigned long code, unsigned long length,
                                                        unsigned long capacity, void* args) {
  CICCmdView view(code, length, capacity, args);
  uint32_t const id = view.Valid() ? view.Id() : 0;
  if (id == eCICCmdConfigurationSet) {
    uint64_t const channel = view.Channel();
    // The camera takes the new configuration first, because the sensor size is then read from it.
    // The result returned is the camera's, whether or not the distortion driver got a size.
    unsigned long const r = CImageCaptureWendoPair::CmdProcessor(code, length, capacity, args);
    if (channel >= firstChannel && channel - firstChannel < 2 && channel - firstChannel < cameraCount)
      if (CImageCaptureWendoStub const* c = cameras[channel - firstChannel])
        if (sCImageSensorConfig const* k = c->SensorConfig())
          distortion->SetSensorSize(DistortionLensOf(static_cast<uint32_t>(channel - firstChannel)), k->width,
                                    k->height);
    return r;
  }
  if (id != eCICCmdDistortionInfoGet && id != eCICCmdDistortionDataGet)
    return CImageCaptureWendoPair::CmdProcessor(code, length, capacity, args);
  // The reply's place: the information record, or the data query's three
  // areas with their sizes (checked by the query).
  void* out = nullptr;
  // The parameters hold the address of the caller's reply area, so a command too short to contain
  // one is refused before anything is written.
  if (!view.Get(0, &out)) return Answer(args, capacity, kRefused);
  uint64_t const channel = view.Channel();
  // A channel outside the pair is passed on as camera 2, an index neither camera has.
  uint32_t const camera = channel >= firstChannel && channel - firstChannel < 2
                              ? static_cast<uint32_t>(channel - firstChannel)
                              : 2;
  // These local records hide the pair's member of the same name within this method. They live on
  // the stack, which is enough because the query uses them only while it runs. A camera without a
  // sensor leaves its entry in the list null.
  SensorRecords records[2];
  CDistortionRecordSource* sensors[2] = {};
  for (unsigned long k = 0; k < 2 && k < cameraCount; ++k)
    if (cameras[k] && (records[k].sensor = cameras[k]->ImageSensorGet())) sensors[k] = &records[k];
  uint32_t const r =
      id == eCICCmdDistortionInfoGet
          ? DistortionInfoGet(camera, sensors, distortion, static_cast<sCICCmdDistortionInfo*>(out))
          : DistortionDataGet(camera, sensors, distortion, static_cast<sCICCmdDistortionData const*>(out));
  return Answer(args, capacity, r);
}

bool CImageCaptureWendoDualPrime::WideStatsMaster() const {
  CSystemConfigurator const* board = CSystemConfigurator::instance;
  return board && board->StatsMasterModeGet() != 0 && board->StatsMasterGet() == 0;
}

// Picks the record whose `paramsChanged` mark a new reference should set: the reference's own if
// its sensor streams, otherwise the other camera's. Under the wide statistics master it is the
// alternative camera's, or camera 0's if that is out of range.
unsigned long CImageCaptureWendoDualPrime::ChangedRecordOfReference() const {
  if (WideStatsMaster()) return alternativeCamera < 2 ? alternativeCamera : 0;
  CImageSensor const* reference = SensorOf(referenceCamera);
  return reference && reference->IsStreaming() ? referenceCamera : (referenceCamera ? 0 : 1);
}

unsigned long CImageCaptureWendoDualPrime::Roles() {
  bool const wide = WideStatsMaster();
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    CImageCaptureWendoStub* c = cameras[k];
    if (!c) continue;
    // The reference focuses every frame (and camera 0 under the wide
    // statistics master); the other at its own pace (3 unless configured).
    uint16_t const configured = c->ConfiguredFocusFrameSkip();
    uint16_t const skip = k == referenceCamera || (wide && k == 0) ? 1 : (configured ? configured : 3);
    c->FocusFrameSkipSet(skip, skip == 1);
  }
  unsigned long const other = referenceCamera ? 0 : 1;
  CImageSensor const* reference = SensorOf(referenceCamera);
  CImageSensor const* first = SensorOf(0);
  // The driver is the camera whose statistics run the pair's 3A, and need not be the reference. If
  // reference camera 1 does not stream yet, camera 0 drives. Under the wide statistics master,
  // camera 0 drives as soon as it streams, whatever the reference is.
  unsigned long driver = reference && reference->IsStreaming() ? referenceCamera : other;
  if (wide && first && first->IsStreaming()) driver = 0;
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
    if (cameras[k]) cameras[k]->RolesSet(k == driver, k == referenceCamera);
  return driver;
}

void CImageCaptureWendoDualPrime::FlashStep(unsigned long driver) {
  unsigned long const other = driver ? 0 : 1;
  if (driver >= cameraCount || other >= cameraCount || !cameras[driver] || !cameras[other]) return;
  sICPairFlash& d = cameras[driver]->PairFlash();
  sICPairFlash& o = cameras[other]->PairFlash();
  uint32_t const n = CStrobeDriver::strobe_hi_period_frames;
  uint16_t const state = d.state;
  // The flash frame is state 2 for a strobe period of three or more frames and state 1 for a
  // period of two; a shorter period never counts as lit. Lit, just the reference camera's flag and
  // hold are set; otherwise both flags are cleared and the other camera copies the driver's hold.
  bool const lit = (n >= 3 && state == 2) || (n == 2 && state == 1);
  if (lit) {
    sICPairFlash& r = cameras[referenceCamera < 2 ? referenceCamera : 0]->PairFlash();
    r.flash = 1;
    r.awbHold = 1;
  } else {
    d.flash = o.flash = 0;
    o.awbHold = d.awbHold;
  }
  o.awbLock = d.awbLock;
  o.awbWord = d.awbWord;
  // The other camera's white balance matched to the driver's record
  // (neither camera reading out format 7).
  auto format = [](CImageCaptureWendoStub const* c) {
    sCImageSensorConfig const* k = c->SensorConfig();
    return k ? k->rawFormat : 0u;
  };
  if (format(cameras[driver]) != 7 && format(cameras[other]) != 7)
    if (sICFrameMeta* f = cameras[other]->MetaBuffers().FrameMeta())
      CAWBVelmor::SetStatsSlaveCameraAWBSetting(&f->awb, cameras[other]->CameraChannel(),
                                                cameras[driver]->AWBRecord());
}

namespace {

// What the pair's matching reads of a camera: its sensor and the
// configuration it streams.
struct CameraTiming {
  CImageSensor* sensor = nullptr;
  sCImageSensorConfig const* config = nullptr;
  // The matching divides by the pixel clock and the line time, so both must be above 0 before
  // anything is calculated. Callers test this before they use the other two accessors, which do
  // not check their pointers.
  bool Valid() const {
    return sensor && config && config->pixelClock && config->lineLength && sensor->LineTimeGet() > 0;
  }
  double LineTime() const { return sensor->LineTimeGet(); }
  uint32_t PixelClock() const { return config->pixelClock; }
};

CameraTiming TimingOf(CImageCaptureWendoStub const* c) {
  CameraTiming t;
  if (!c || !(t.sensor = c->ImageSensorGet())) return t;
  t.config = c->SensorConfig();
  return t;
}

// A non-negative value to a u32, saturating.
uint32_t U32(double v) {
  // The negated comparison also catches not-a-number, which gives 0 like a negative value.
  // Fractions are cut off: 2.9 gives 2, so callers that need a frame to be long enough round up
  // first.
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
uint16_t U16(uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }

// Every write of a matched update (exposure, gains, frame length, the
// sensor's digital gain, binning, the digital gain's write).
constexpr uint16_t kMatchedWrites = 0x00FE;

}  // namespace

// Converts an update from one camera's timing to the other's in place: exposures in the other's
// pixel clocks, the frame length in its lines. False leaves the update untouched.
bool CImageCaptureWendoDualPrime::AdjustSlaveTiming(unsigned long camera, unsigned long slave, sICAEUpdate* ae) const {
  if (camera >= 2 || slave >= 2 || camera >= cameraCount || slave >= cameraCount) return false;
  CameraTiming const m = TimingOf(cameras[camera]), sl = TimingOf(cameras[slave]);
  if (!m.Valid() || !sl.Valid()) return false;
  // The same exposure time in the slave's clocks: at 400 MHz for the master and 200 MHz for the
  // slave the factor is 0.5, and 10000 clocks become 5000.
  double const c = static_cast<double>(sl.PixelClock()) / m.PixelClock();
  ae->exposure = U32(c * ae->exposure);
  if (ae->exposure2) ae->exposure2 = U32(c * ae->exposure2);
  uint32_t const lines = ae->lines ? ae->lines : m.sensor->TotalVSizeGet();
  double const frame = std::max(m.LineTime() * m.sensor->FrameSizeQuery(lines, false),
                                static_cast<double>(sl.sensor->MinFrameTimeGet()));
  bool const shorter = camera == masterCamera && syncMode == 1;
  uint32_t const n = CICPairSlaveLines(frame, sl.LineTime(), shorter);
  // In the longer case `CICPairSlaveLines` has added three lines. They are taken off for the
  // sensor's query and put back on its answer, so the margin survives the sensor's own choice of
  // length: 2003 lines are queried as 2000.
  uint32_t const slaveLines = shorter ? sl.sensor->FrameSizeQuery(n, false) : sl.sensor->FrameSizeQuery(n - 3, true) + 3;
  // Scaled with the frame so that it keeps its relative place: an offset of 100 in 2000 lines
  // becomes 50 in 1000.
  if (ae->offset && lines) ae->offset = U32(std::round(static_cast<double>(ae->offset) * slaveLines / lines));
  ae->lines = slaveLines;
  return true;
}

// The path without a usable exposure ratio: the slave gets the master's exposure time. The update
// is passed by value, so the caller's copy stays in the master's units.
bool CImageCaptureWendoDualPrime::AdjustSlaveExposure(unsigned long camera, unsigned long slave, sICAEUpdate ae) {
  if (!AdjustSlaveTiming(camera, slave, &ae)) return false;
  CameraTiming const sl = TimingOf(cameras[slave]);
  uint64_t const frame = uint64_t{ae.lines} * sl.config->lineLength;
  uint32_t const exposure = static_cast<uint32_t>(std::min<uint64_t>(ae.exposure, frame));
  // What the frame cannot hold of the exposure goes into the gain.
  if (exposure && exposure != ae.exposure) ae.analog = U16(uint64_t{ae.exposure} * ae.analog / exposure);
  ae.exposure = exposure;
  ae.flags = kMatchedWrites;
  ae.totalGain = 0;
  // The slave's frame length is set before the update is queued; every place that sends the slave
  // an update with a new length keeps this order.
  cameras[slave]->SlaveFrameLinesSet(ae.lines);
  cameras[slave]->UpdateNow(ae, true, true, true);
  return true;
}

bool CImageCaptureWendoDualPrime::ExposureMatching(unsigned long camera, unsigned long slave,
                                                   sICAEUpdate const& master, sICAEUpdate* ae, double r,
                                                   bool enqueue) {
  // From here on `ae` is in the slave's clocks and lines while `master` keeps the master's values.
  // A false return comes before the slave camera has been touched.
  if (!AdjustSlaveTiming(camera, slave, ae)) return false;
  CameraTiming const sl = TimingOf(cameras[slave]);
  uint64_t const frame = uint64_t{ae->lines} * sl.config->lineLength;
  sICPairExposure e = CICPairExposureMatch(ae->exposure, frame, exposureRatio, r, ratioLimit,
                                           referenceCamera == 1 || ratioOption != 0, sl.PixelClock(),
                                           master.analog ? master.analog : 256);
  // Within the slave's longest exposure, in whole steps of the master's
  // flicker (no steps for a flicker word of 0); the gain makes up what the
  // steps cut.
  if (uint32_t const longestUs = sl.sensor->MaxIntegrationTimeGet(cameras[slave]->ConfigIndex())) {
    double const longest = static_cast<double>(sl.PixelClock()) * longestUs / 1000000.0;
    uint32_t const held = CICPairExposureLimit(e.exposure, longest, CICPairFlickerStep(sl.PixelClock(), master.flicker));
    // What the limit takes from the exposure is given back as gain: 1000000 clocks held to 800000
    // turn a gain of 256 into 320.
    if (held && held != e.exposure) e.firstGain = U32(static_cast<double>(e.firstGain) * e.exposure / held);
    e.exposure = held;
  }
  ae->exposure = e.exposure;
  // The gains folded into the first one, within the capture's limit.
  uint64_t const folded = uint64_t{e.firstGain} * (ae->pipelineDigital ? ae->pipelineDigital : 256) *
                          (ae->sensorDigital ? ae->sensorDigital : 256) >> 16;
  ae->analog = U16(std::min<uint64_t>(folded, CImageCaptureOska::kMaxAnalogGain));
  ae->sensorDigital = 256;
  ae->pipelineDigital = 256;
  // The master's total gain is its own; the short exposure of a SIFR
  // frame is not matched.
  ae->totalGain = 0;
  ae->exposure2 = 0;
  ae->offset = 0;
  ae->analog2 = 0;
  ae->skip = 0;
  ae->flags = static_cast<uint16_t>((ae->flags & ~sICAEUpdate::kGainWithExposure) | kMatchedWrites);
  // A master exposure that goes with its gain: the slave's next frame
  // lies between the frame it has and the matched one, so its gain goes
  // with the exposure too, at the mean of the two when that is brighter
  // than the frame it has.
  uint16_t constexpr kWithGain = sICAEUpdate::kGainWithExposure | sICAEUpdate::kExposure;
  sICFrameMeta const* applied = cameras[slave]->MetaBuffers().FrameMeta();
  if ((master.flags & kWithGain) == kWithGain && applied && applied->exposureCounts) {
    auto gains = [](uint16_t a, uint16_t b, uint16_t c) {
      return static_cast<double>(a ? a : 256) * (b ? b : 256) * (c ? c : 256);
    };
    double const now = applied->exposureCounts;
    // The divisor 16777216 is 256 cubed and takes the three gains' scale out again; the 2 makes it
    // a mean. With all gains at 256, a frame of 1000 and a matched one of 3000 have the mean 2000,
    // so `totalGain` becomes 512, twice the exposure the slave has.
    double const mean = (now * gains(applied->analogGain, applied->digitalGain, applied->sensorDigitalGain) +
                         static_cast<double>(ae->exposure) * gains(ae->analog, ae->pipelineDigital, ae->sensorDigital)) /
                        16777216.0 / 2;
    if (mean > now) {
      ae->flags |= sICAEUpdate::kGainWithExposure;
      ae->totalGain = U16(std::min<double>(mean * 256 / now, CImageCaptureOska::kMaxAnalogGain));
    }
  }
  cameras[slave]->SlaveFrameLinesSet(ae->lines);
  // At a slave start `enqueue` is false: the sensor does not stream yet, and the caller hands it
  // the matched values directly.
  if (enqueue) cameras[slave]->UpdateNow(*ae, true, true, true);
  return true;
}

// Sends the slave one update per entry of the request's bracket list and returns how many were
// sent. It stops at the first entry that cannot be converted, so the result may be less than the
// request's count.
unsigned CImageCaptureWendoDualPrime::ProcessBracketingRequest(unsigned long camera, unsigned long slave,
                                                               CBuffer* request) {
  if (!request || request->Payload(0) < sizeof(sAEFilterOutput) || slave >= cameraCount || !cameras[slave])
    return 0;
  // Read in place: the record is several KiB.
  auto const& out = *static_cast<sAEFilterOutput const*>(request->Data(0));
  sAEMetaDataExt const& m = out.meta;
  uint8_t const type = m.bracketingMode;
  EITUpdateParams const* list = m.lists.bracketList;
  if (type == 17) {
    list = nullptr;
    unsigned const blocks = std::min<uint32_t>(m.multi.channelCount, sAEMultiChannelBrackets::kBlocks);
    // Type 17 carries a separate list for each channel, so the shared list must not be used for
    // it. Without a block for the slave's channel nothing is sent.
    for (unsigned k = 0; k < blocks; ++k)
      if (m.multi.blocks[k].channel == firstChannel + slave) list = m.multi.blocks[k].list;
    if (!list) {
      YOMBLE_ERR(dbgLevel, "%s: bracketing request without a block for channel %lu\n", Name(), firstChannel + slave);
      return 0;
    }
  }
  // The count comes with the request, so it is held to the size of the list before it is used as
  // an index.
  unsigned const n = std::min<unsigned>(m.bracketCount, sAEBracketLists::kEntries);
  // Entries of these types fix the exposure themselves and are only converted to the slave's
  // clocks and frame. The other types go through the exposure ratio.
  bool const timed = (type >= 5 && type <= 9) || type == 16 || type == 17;
  double const ratio = exposureRatio;
  double const r = masterCamera == camera ? ratio : (ratio > 0 ? 1.0 / ratio : 0);
  sICAEUpdate base = CICAEDecision(out);
  base.focusPosition = cameras[slave]->BracketFocusBase();
  bool const locked = n && (list[0].flags & 0x1000);
  unsigned sent = 0;
  for (unsigned i = 0; i < n; ++i) {
    sICAEUpdate e = GetEitParams(list[i], base, i, CICIRExtension(out, request->Payload(0)));
    if (timed) {
      if (!AdjustSlaveTiming(camera, slave, &e)) return sent;
      e.flags |= sICAEUpdate::kFrameLength;
      cameras[slave]->SlaveFrameLinesSet(e.lines);
      cameras[slave]->UpdateNow(e, !locked, true, !locked);
    } else {
      // A copy, because the matching changes its update and still needs the master's entry
      // unchanged for gain and flicker.
      sICAEUpdate s = e;
      if (!ExposureMatching(camera, slave, e, &s, r, true)) return sent;
    }
    ++sent;
  }
  return sent;
}

// Rewrites the frame lengths inside the request itself, so it must run before the buffer goes to
// the driving camera. It does nothing without valid timing for that camera; without valid timing
// for the other one, that camera's part counts as 0.
void CImageCaptureWendoDualPrime::RequestFrameLengths(unsigned long camera, unsigned long other,
                                                      CBuffer* request) const {
  if (!request || request->Payload(0) < sizeof(sAEFilterOutput)) return;
  CameraTiming const ct = TimingOf(cameras[camera]);
  CameraTiming const ot = TimingOf(other < cameraCount ? cameras[other] : nullptr);
  if (!ct.Valid()) return;
  auto& out = *static_cast<sAEFilterOutput*>(request->Data(0));
  sAEMetaDataExt& m = out.meta;
  double otherFrame = 0;
  if (ot.Valid())
    otherFrame = std::max(ot.LineTime() * (ot.sensor->TotalVSizeGet() + 3), static_cast<double>(ot.sensor->MinFrameTimeGet()));
  unsigned const n = std::min<unsigned>(m.bracketCount, sAEBracketLists::kEntries);
  for (unsigned i = 0; i < n; ++i) {
    EITUpdateParams& e = m.lists.bracketList[i];
    // The longest of three times decides: the entry's own frame, this sensor's minimum, and the
    // other camera's frame with three lines to spare. With a line time of 10, an entry of 1000
    // lines and another frame of 12005, the result is 1201 lines, rounded up so that the time is
    // covered.
    double const f = std::max({ct.LineTime() * e.vFrameSize, static_cast<double>(ct.sensor->MinFrameTimeGet()), otherFrame});
    uint32_t const lines = U32(std::ceil(f / ct.LineTime()));
    e.vFrameSize = lines;
    m.lists.bracketListB[i].vFrameSize = lines;
  }
}

void CImageCaptureWendoDualPrime::CaptureStarting(unsigned long) { distortion->Reset(); }

// Loads each camera's calibration into its lens of the distortion driver. The extended record is
// optional and passed as null when the sensor has none; a camera without a sensor, a lens or the
// main record is skipped and the other is still loaded.
void CImageCaptureWendoDualPrime::AllChannelsReady() {
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    CImageSensor const* s = SensorOf(k);
    int const lens = CalibrationLensOf(k);
    if (!s || lens < 0) continue;
    sDistortionCalData dist;
    if (s->DistCalDataGet(&dist) != 0) continue;
    sExtBaseCalData ext;
    bool const haveExt = s->ExtBaseCalDataGet(&ext) == 0;
    if (distortion->SetCalibrationData(static_cast<uint32_t>(lens), &dist, haveExt ? &ext : nullptr) != 0)
      YOMBLE_ERR(dbgLevel, "%s: camera %lu's distortion calibration (version %u) not taken\n", Name(), k,
                 static_cast<unsigned>(dist.version));
  }
}

void CImageCaptureWendoDualPrime::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                                  unsigned long extraLength, void* extra) {
  // Pin 9 of either camera carries the pair's principal offset and ends here; the remaining pins
  // go through the pair's usual handling.
  if (pin % kPins != 9) {
    CImageCaptureWendoPair::BufferProcessor(pin, count, buffers, extraLength, extra);
    return;
  }
  CBuffer* b = count && buffers ? buffers[0] : nullptr;
  if (b && b->Data(0) && b->Payload(0) >= sizeof principal) {
    std::memcpy(principal, b->Data(0), sizeof principal);
    // The fourth number becomes a 16-bit tag by keeping its low bits: 65537 gives 1. Its range is
    // tested first because converting a negative, oversized or non-finite value to an integer
    // would be undefined; such values give tag 0.
    uint16_t const tag = std::isfinite(principal[3]) && principal[3] >= 0 && principal[3] < 4294967296.0
                             ? static_cast<uint16_t>(static_cast<uint32_t>(principal[3]) & 0xFFFF)
                             : 0;
    distortion->UpdatePrincipalOffsetAndPFLScale(static_cast<float>(principal[0]), static_cast<float>(principal[1]),
                                                 static_cast<float>(principal[2]), tag);
  } else {
    YOMBLE_ERR(dbgLevel, "%s: principal offset of %llu bytes refused\n", Name(),
               static_cast<unsigned long long>(b && b->Data(0) ? b->Payload(0) : 0));
  }
  // These buffers never reach the base class, so all of them are released here, the refused ones
  // too.
  for (unsigned long k = 0; k < count && buffers; ++k)
    if (buffers[k]) buffers[k]->Release(false, false);
}

// Gives 0 when no request waits or the waiting one is too short to hold the field.
uint8_t CImageCaptureWendoDualPrime::PendingMode() const {
  if (!pendingRequest || pendingRequest->Payload(0) < sizeof(sAEFilterOutput)) return 0;
  return static_cast<uint8_t const*>(pendingRequest->Data(0))[offsetof(sAEFilterOutput, meta.bracketingMode)];
}

// One synchronised frame's update: starts the slave if that is due, sends the driver its update or
// the waiting request, and matches the other camera to it. The result counts the cameras, 0 to 2,
// whose focus skip has run out or that have frames held; it goes into the sync word. The frame
// counter advances even when the pair is not synchronised.
uint32_t CImageCaptureWendoDualPrime::MasterSlaveSynchronousUpdate(unsigned long driver) {
  ++syncFrameCounter;
  if (MasterState() != 4 || syncMode == 0) return 0;
  unsigned long const other = driver ? 0 : 1;
  double const ratio = exposureRatio;
  double const r = masterCamera == driver ? ratio : (ratio > 0 ? 1.0 / ratio : 0);
  CImageCaptureWendoStub* cam = cameras[driver];
  if (SlaveStartDue()) {
    // The slave starts on the master's frame: its lines against the
    // master's frame, its exposure and gain matched to the master's, its
    // sensor given them before it streams.
    firstSyncCount = 1;
    // `firstSyncCount`, just set, stops the regular update below until the slave's first RVsync
    // counts it down. The start values are taken from the master camera even when the other one
    // drives, because the slave is paced by the master's frames.
    CImageCaptureWendoStub* m = cameras[masterCamera];
    sICAEUpdate const masterAe = m->Deferred();
    sICAEUpdate slaveAe = masterAe;
    slaveAe.flags = 0;
    sifrSkipRatio = masterAe.skip;
    // If the match fails the sensor is not started, and the next master frame finds the start
    // still due and tries again. Gains go to the sensor before the start, so that its first frame
    // already has them.
    if (ExposureMatching(masterCamera, 1, masterAe, &slaveAe, r, false)) {
      CImageSensor* ss = SensorOf(1);
      ss->SifrSkipRatioSet(slaveAe.skip);
      ss->AnalogGainUpdate(slaveAe.analog, slaveAe.analog2);
      cameras[1]->WrapperStartSlave(slaveAe.lines, slaveAe.exposure, slaveAe.analog);
    }
    records[1].sensorSynced = 0;
    records[1].bootstrap = 1;
    FocusEstimatorStart();
    // The driver's update covers the master's frame in its own lines.
    CameraTiming const mt = TimingOf(m), ct = TimingOf(cam);
    if (cam && mt.Valid() && ct.Valid())
      cam->DeferredEdit().lines =
          driver == masterCamera
              ? mt.sensor->TotalVSizeGet()
              : U32(std::ceil(mt.LineTime() * mt.sensor->TotalVSizeGet() / ct.LineTime()));
    // Puts a slave machine that is already in state 4 back to waiting, so that the RVsync after
    // this start is taken as the first one.
    SlavePost(1, kEvResync);
  }
  if (firstSyncCount) return 0;
  CImageSensor* cs = SensorOf(driver);
  // An exposure of 0 means there is nothing yet to match the other camera to.
  if (!cs || !cs->IsStreaming() || cam->Deferred().exposure == 0) return 0;
  CImageCaptureWendoStub* o = cameraCount > 1 ? cameras[other] : nullptr;
  // The driver's frame at least as long as the other camera's shortest.
  CameraTiming const ct = TimingOf(cam), ot = TimingOf(o);
  sICAEUpdate& update = cam->DeferredEdit();
  if (ct.Valid()) {
    uint32_t const lines = update.lines ? update.lines : cs->TotalVSizeGet();
    // With a line time of 10, 2000 lines last 20000; if the other sensor needs 25000, the driver's
    // frame is stretched to 2500 lines. In mode 1 it also lasts at least three lines of camera 1,
    // the amount by which a slave's frame is made shorter.
    double f = std::max(ct.LineTime() * lines, ot.sensor ? static_cast<double>(ot.sensor->MinFrameTimeGet()) : 0.0);
    CameraTiming const t1 = TimingOf(cameraCount > 1 ? cameras[1] : nullptr);
    if (driver == masterCamera && syncMode == 1 && t1.Valid()) f = std::max(f, std::ceil(3 * t1.LineTime()));
    update.lines = U32(std::ceil(f / ct.LineTime()));
  }
  bool const pending = pendingRequest != nullptr;
  // Mode and presence of the request are read now because `PendingHandOver` below gives the buffer
  // away. Likewise `empty` is taken before flags are added to the update.
  uint8_t const mode = PendingMode();
  bool const empty = update.flags == 0;
  bool const toSend = !empty || pending || records[other].paramsChanged;
  sICAEUpdate sent = update;
  if (!pending) {
    // The SIFR skip ratio: the last one the driver asked for while it
    // asks nothing new.
    uint32_t skip = sifrSkipRatio;
    if (!empty || records[other].paramsChanged) skip = sifrSkipRatio = update.skip;
    if (!cam->AEReference() && records[driver].holdCounter == 0) update.skip = 0;
    if (records[driver].paramsChanged) {
      if (cam->AEReference() && empty) update.skip = skip;
      update.flags |= sICAEUpdate::kAnalog;
      records[driver].paramsChanged = 0;
    }
    // Copied after the edits and before the send, since the matching further down still needs the
    // values the driver got.
    sent = update;
    cam->DeferredSend();
  } else {
    if (mode != kRequestOneFrame) records[driver].holdCounter = holdFrames;
    // The request's frames long enough for both cameras; the other
    // camera's frames of it before the request goes to the driver.
    if (mode != 17) RequestFrameLengths(driver, other, pendingRequest);
    // In mode 1 the other camera gets its frames of the request first, because both steps read the
    // buffer and it is no longer the pair's after the hand-over.
    if (o && cam->SessionActive() && o->SessionActive() && syncMode == 1) {
      if (mode != kRequestOneFrame) records[other].holdCounter = holdFrames;
      ProcessBracketingRequest(driver, other, pendingRequest);
    }
    PendingHandOver(driver);
  }
  uint32_t code = cam->FocusSkipCounter() == 0 || records[driver].holdCounter ? 1 : 0;
  if (o && cam->SessionActive() && o->SessionActive()) {
    MasterSlaveSyncForAF(driver);
    if (syncMode == 1) {
      // A pending request is left out here, as `ProcessBracketingRequest` has already sent the
      // other camera its frames. An exposure ratio below 0.001 counts as none, and the other
      // camera then follows in timing alone.
      if (toSend && !pending) {
        sICAEUpdate matched = sent;
        matched.skip = sifrSkipRatio;
        if (ratio >= 0.001 && !(pending && mode == kRequestOneFrame)) ExposureMatching(driver, other, sent, &matched, r, true);
        else AdjustSlaveExposure(driver, other, sent);
      }
    }
    records[other].bootstrap = 0;
    records[other].paramsChanged = 0;
  }
  if (o && (o->FocusSkipCounter() == 0 || records[other].holdCounter)) ++code;
  cam->DeferredMaskClear();
  if (o) o->DeferredMaskClear();
  return code;
}

uint64_t CImageCaptureWendoDualPrime::RequestHoldFrames(sICPairRequest const& request) const {
  // A one-frame request ('e') holds one frame.
  return request.mode == kRequestOneFrame ? 1 : CImageCaptureWendoPair::RequestHoldFrames(request);
}

// With counter 5, code 2 and synchronisation on the word is 0x82000005. A camera without a session
// gets 0, so its records never look paired. The camera must exist.
uint32_t CImageCaptureWendoDualPrime::SyncWordFor(unsigned long camera, uint32_t code) const {
  return cameras[camera]->SessionActive() ? CICPairSyncWord(syncFrameCounter, code, syncMode != 0) : 0;
}

void CImageCaptureWendoDualPrime::MasterFrameDone() {
  // Each camera's frame carries the pair's flash flag (the master's falling
  // sync: the frame is still the one its host metadata goes out with), its
  // next frame the pair's sync word.
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
    if (cameras[k]) FrameMetaSync(cameras[k], k, true, true);
}

// --- The front pair ---------------------------------------------------------------

CImageCaptureWendoDualFront::CImageCaptureWendoDualFront(char const* name, CObject* parent, int priority,
                                                         unsigned long first, unsigned long count)
    : CImageCaptureWendoPair(name, parent, priority, first, count, kICDualFrontMaster, kICDualFrontSlave) {}

// Called both when synchronisation is switched on and at each capture start, so either may come
// first; without a mode set it does nothing. The start event has rows in state 0 alone, so a
// second call does not restart machines that already run.
void CImageCaptureWendoDualFront::TriggerSyncStart() {
  if (syncMode == 0) return;
  MasterPost(kEvStart);
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
    if (k != clockMaster && cameras[k] && cameras[k]->ImageSensorGet()) SlavePost(k, kEvStart);
  FocusSkipsForSync(1);
}

// Camera 0 drives in every case; the reference decides only which camera focuses on each frame.
// The other camera's focus skip is left as it was set before.
unsigned long CImageCaptureWendoDualFront::Roles() {
  for (unsigned long k = 0; k < cameraCount && k < 2; ++k) {
    CImageCaptureWendoStub* c = cameras[k];
    if (!c) continue;
    if (k == referenceCamera) c->FocusFrameSkipSet(1, true);
    // The colour camera's statistics drive the pair's 3A.
    c->RolesSet(k == 0, k == referenceCamera);
  }
  return 0;
}

void CImageCaptureWendoDualFront::FlashStep(unsigned long) {
  CImageCaptureWendoStub* colour = cameras[0];
  CImageCaptureWendoStub* ir = cameraCount > 1 ? cameras[1] : nullptr;
  CImageCaptureWendoStub* reference = cameras[referenceCamera < 2 ? referenceCamera : 0];
  if (!colour || !ir || !reference) return;
  sICPairFlash& c = colour->PairFlash();
  sICPairFlash& i = ir->PairFlash();
  // Here state 1 of the reference camera alone marks the flash frame, and both cameras get the
  // flag, unlike the rear pair. Outside it, the infrared camera follows the colour camera's hold
  // and lock.
  if (reference->PairFlash().state == 1) {
    c.flash = i.flash = 1;
    c.awbHold = i.awbHold = 1;
    i.awbLock = reference->PairFlash().awbLock;
  } else {
    c.flash = i.flash = 0;
    i.awbHold = c.awbHold;
    i.awbLock = c.awbLock;
  }
  // The colour sensor's optical centre is passed on with every master frame; it stays 0, 0 if the
  // sensor writes nothing.
  if (CImageSensor* s = colour->ImageSensorGet()) {
    short x = 0, y = 0;
    s->OpticalCenterGet(&x, &y);
    colour->DistortionCentresSet(x, y);
  }
}

// The front pair's bracketing uses two lists: the driver's entries give the frame lengths, the
// slave's the exposures when the type is a timed one. It returns the number of updates sent.
unsigned CImageCaptureWendoDualFront::ProcessBracketingRequest(unsigned long camera, unsigned long slave,
                                                               CBuffer* request) {
  if (!request || request->Payload(0) < sizeof(sAEFilterOutput) || camera >= 2 || slave >= 2 || camera == slave ||
      slave >= cameraCount || camera >= cameraCount || !cameras[camera] || !cameras[slave])
    return 0;
  CImageSensor const* cs = cameras[camera]->ImageSensorGet();
  CImageSensor const* ss = cameras[slave]->ImageSensorGet();
  if (!cs || !ss || !(cs->LineTimeGet() > 0) || !(ss->LineTimeGet() > 0)) return 0;
  // Read in place: the record is several KiB.
  auto const& out = *static_cast<sAEFilterOutput const*>(request->Data(0));
  sAEMetaDataExt const& m = out.meta;
  uint8_t const type = m.bracketingMode;
  EITUpdateParams const* own = m.lists.bracketList;
  EITUpdateParams const* theirs = m.lists.bracketListB;
  if (type == 17) {
    own = theirs = nullptr;
    unsigned const blocks = std::min<uint32_t>(m.multi.channelCount, sAEMultiChannelBrackets::kBlocks);
    for (unsigned k = 0; k < blocks; ++k) {
      if (m.multi.blocks[k].channel == firstChannel + camera) own = m.multi.blocks[k].list;
      if (m.multi.blocks[k].channel == firstChannel + slave) theirs = m.multi.blocks[k].list;
    }
    if (!own || !theirs) {
      YOMBLE_ERR(dbgLevel, "%s: bracketing request without the blocks of channels %lu and %lu\n", Name(),
                 firstChannel + camera, firstChannel + slave);
      return 0;
    }
  }
  bool const timed = (type >= 5 && type <= 7) || type == 16 || type == 17;
  unsigned const n = std::min<unsigned>(m.bracketCount, sAEBracketLists::kEntries);
  sICAEUpdate base = CICAEDecision(out);
  base.focusPosition = cameras[slave]->BracketFocusBase();
  // Taken once before the loop, so all untimed entries share the exposure and gains the slave had
  // when the request came.
  sICAEUpdate const current = cameras[slave]->Deferred();
  unsigned sent = 0;
  for (unsigned i = 0; i < n; ++i) {
    // A first entry with flag 0x1000 is passed over, so one update fewer than the count is sent;
    // the later entries keep their index.
    if (i == 0 && (own[0].flags & 0x1000)) continue;
    sICAEUpdate e = GetEitParams(timed ? theirs[i] : own[i], base, i, CICIRExtension(out, request->Payload(0)));
    if (!timed) {
      // The slave's own exposure and gains, the entry's frame.
      e.exposure = current.exposure;
      e.analog = current.analog;
      e.sensorDigital = current.sensorDigital;
      e.pipelineDigital = current.pipelineDigital;
      e.binningGain = 256;
    }
    // For a master line time of 10 and 2000 lines the slave may take 1997 x 10 = 19970; at its own
    // line time of 8 that is 2496 lines, rounded down. Ending early leaves it waiting for the
    // master's trigger.
    e.lines = CICPairFrontSlaveLines(cs->LineTimeGet(), own[i].vFrameSize, ss->MinFrameTimeGet(), ss->LineTimeGet());
    e.aeMode = 4;
    e.flags |= sICAEUpdate::kFrameLength;
    cameras[slave]->SlaveFrameLinesSet(e.lines);
    cameras[slave]->UpdateNow(e, false, true, false);
    ++sent;
  }
  return sent;
}

uint32_t CImageCaptureWendoDualFront::MasterSlaveSynchronousUpdate(unsigned long driver) {
  ++syncFrameCounter;
  // The front master has several running states, so any positive one will do here, where the rear
  // pair asks for state 4.
  if (MasterState() <= 0 || syncMode == 0) return 0;
  CImageCaptureWendoStub* m = cameras[driver];
  CImageCaptureWendoStub* sl = cameraCount > 1 ? cameras[1] : nullptr;
  if (SlaveStartDue()) {
    // The slave streams at its own configured rate (mode 2) or a little
    // faster than the master (so that the master's trigger paces it).
    firstSyncCount = 1;
    // One thirty-second above the master's rate: 7680 becomes 7920. In mode 2 the slave's
    // configured maximum replaces it, or 0 when the sensor has no such configuration.
    uint32_t rate = m ? m->FrameRate() + (m->FrameRate() >> 5) : 0;
    if (syncMode == 2) {
      CImageSensor* ss = sl->ImageSensorGet();
      sCImageSensorConfig const* sc = ss->ConfigGet(sl->ConfigIndex());
      rate = sc ? sc->maxFrameRate : 0;
    }
    sl->WrapperStartSlaveVUpdate(rate);
    if (CImageSensor* ms = SensorOf(driver)) sl->DeferredEdit().lines = ms->TotalVSizeGet();
  }
  if (firstSyncCount) return 0;
  if (!SensorOf(driver) || !SensorOf(driver)->IsStreaming()) return 0;
  bool const pending = pendingRequest != nullptr;
  // Copied before `DeferredSend`, because the slave's part below still asks whether the master had
  // anything to write and how long its frame is.
  sICAEUpdate const update = m->Deferred();
  if (pending) {
    records[driver].holdCounter = holdFrames;
    // The infrared camera's frames of the request before the request goes
    // to the driver.
    if (sl && m->SessionActive() && sl->SessionActive() && (syncMode == 1 || syncMode == 2))
      ProcessBracketingRequest(driver, 1, pendingRequest);
    // Last in this branch, since the infrared camera's updates are read from the same buffer and
    // the hand-over gives it away.
    PendingHandOver(driver);
  } else {
    m->DeferredEdit().aeMode = 257;
    m->DeferredSend();
  }
  uint32_t code = m->FocusSkipCounter() == 0 || records[driver].holdCounter ? 1 : 0;
  if (sl && m->SessionActive() && sl->SessionActive()) {
    if (syncMode == 1 || syncMode == 2) {
      if (pending) records[1].holdCounter = holdFrames;
      if (update.flags != 0 || pending || records[1].paramsChanged) {
        // The slave keeps its own exposure; in mode 1 its frame is three
        // master lines shorter than the master's, so that it always waits
        // for the master's trigger; in mode 2 only its frame's record.
        sICAEUpdate s = sl->Deferred();
        // Starts from the slave's own deferred update with no writes selected, then adds just the
        // frame length and, when there is one, the exposure. Without both sensors no write is
        // selected.
        s.flags = 0;
        CImageSensor* ms = m->ImageSensorGet();
        CImageSensor* ss = sl->ImageSensorGet();
        if (syncMode == 2) {
          s.flags |= sICAEUpdate::kMetaOnly;
        } else if (ms && ss) {
          s.flags |= sICAEUpdate::kFrameLength;
          if (s.exposure) s.flags |= sICAEUpdate::kExposure;
          uint32_t const lines = update.lines ? update.lines : ms->TotalVSizeGet();
          s.lines = CICPairFrontSlaveLines(ms->LineTimeGet(), lines, ss->MinFrameTimeGet(), ss->LineTimeGet());
          sl->SlaveFrameLinesSet(s.lines);
        }
        // Into the slave's infrared cycle while one runs.
        if (s.lines) sl->SyncUpdateNow(s);
      }
      records[1].paramsChanged = 0;
    }
    if (sl->FocusSkipCounter() == 0 || records[1].holdCounter) ++code;
  }
  m->DeferredMaskClear();
  if (sl) sl->DeferredMaskClear();
  return code;
}

uint32_t CImageCaptureWendoDualFront::SyncWordFor(unsigned long camera, uint32_t code) const {
  bool const on = syncMode != 0;
  // While synchronised, a camera without a session still carries bit 31 but no counter and no
  // code, where the rear pair gives 0.
  if (!cameras[camera]->SessionActive()) return on ? 0x80000000u : 0;
  return CICPairSyncWord(syncFrameCounter, code, on);
}

// The front pair orders its signals with the two machines' states and does not use the pair's
// phase routing. It therefore calls the cameras, or the wrapper's processor, directly; a branch
// that has delivered a signal returns, so that the camera does not get it twice.
unsigned long CImageCaptureWendoDualFront::SignalProcessor(long signal) {
  CImageCaptureWendoStub* m = cameras[0];
  CImageCaptureWendoStub* sl = cameraCount > 1 ? cameras[1] : nullptr;
  if (!m || !sl) return CImageCaptureWrapper::SignalProcessor(signal);
  auto is = [signal](CImageCaptureWendoStub* c, CImageCaptureOska::eSignal kind) { return signal == c->Signal(kind); };
  // The RVsyncs first: the slave's first one pairs the machines.
  if (is(m, CImageCaptureOska::kSigRisingSync) && MasterState() > 0) MasterPost(kEvMasterRvsync);
  if (is(sl, CImageCaptureOska::kSigRisingSync)) {
    // The state must be read before the slave gets its own event, because that RVsync takes it
    // from 6 to 4 and the first one could no longer be told apart.
    if (SlaveState(1) == 6) MasterPost(kEvFrontSlaveFirstRvsync);
    if (SlaveState(1) > 0) SlavePost(1, kEvSlaveRvsync);
  }
  if (syncMode == 0) {
    if (is(m, CImageCaptureOska::kSigFallingSync)) {
      if (MasterState() > 0) MasterPost(kEvFrontMasterFvsyncFree);
    } else if (is(sl, CImageCaptureOska::kSigFallingSync)) {
      if (SlaveState(1) > 0) SlavePost(1, kEvFrontSlaveFvsyncFree);
    } else {
      for (CImageCaptureWendoStub* c : {m, sl}) {
        if (!is(c, CImageCaptureOska::kSigFrameDoneTimeout)) continue;
        // The camera gets the timeout here, before the report, and its result is returned at once.
        // Falling through to the wrapper would deliver it a second time.
        unsigned long const r = c->WrapperSignal(signal);
        YOMBLE_ERR(dbgLevel, "%s: \x1b[31mFrame done timeout!\x1b[0m frameCount = %d", Name(),
                   static_cast<int>(c->FrameCounter()));
        if (c->ImageSensorGet()) c->ImageSensorGet()->EventDump();
        return r;
      }
    }
    return CImageCaptureWrapper::SignalProcessor(signal);
  }
  CImageCaptureWendoStub* reference = cameras[referenceCamera < 2 ? referenceCamera : 0];
  if (is(reference, CImageCaptureOska::kSigRisingSync)) ApplySynchronizedZoom();
  if (is(m, CImageCaptureOska::kSigFallingSync)) {
    unsigned long r = m->WrapperSignal(signal);
    int const state = MasterState();
    // The slave's FVsync waited for this one.
    if (state == 4 || state == 6) r = sl->WrapperSignal(sl->Signal(CImageCaptureOska::kSigFallingSync));
    else if (state == 5) SlavePost(1, kEvFrontMasterDone);
    return r;
  }
  if (is(sl, CImageCaptureOska::kSigFallingSync)) {
    SlavePost(1, kEvSlaveFvsync);
    // The state after the event decides. Master first: the slave went from 4 to 8, and this FVsync
    // brings it back to 4, so its camera gets the signal and the master returns from 5 to 4. Slave
    // first: it goes from 4 to 7, the signal is withheld and the master goes to 6.
    switch (SlaveState(1)) {
      case 7:
        // The slave came first: its frame waits for the master's.
        MasterPost(kEvFrontSlaveFirst);
        return 0;
      case 4: {
        unsigned long const r = sl->WrapperSignal(signal);
        MasterPost(kEvFrontSlaveDone);
        return r;
      }
      case 0:
        return sl->WrapperSignal(signal);
      default:
        return 0;
    }
  }
  if (is(m, CImageCaptureOska::kSigFrameDone)) {
    // The front pair does its per-frame work at the master's frame done, after the camera has
    // handled it, while the rear pair does it at FVsync.
    unsigned long const r = m->WrapperSignal(signal);
    if (MasterState() > 0) {
      MasterPost(kEvMasterFrame);
      SlavePost(1, kEvFrontMasterDone);
    }
    int const state = MasterState();
    // The master is back in 4 when the slave had come first (6 to 4): the slave machine may then
    // leave 7 or 9 and count its frame. If the master came first it is now in 5, and the metadata
    // is written at the slave's frame done instead.
    if (state == 4 || state == 6) {
      SlavePost(1, kEvFrontMasterProcessed);
      FrameMetaSync(sl, 1);
      FrameMetaSync(m, 0);
    }
    return r;
  }
  if (is(sl, CImageCaptureOska::kSigFrameDone)) {
    unsigned long const r = sl->WrapperSignal(signal);
    FrameMetaSync(sl, 1);
    FrameMetaSync(m, 0);
    return r;
  }
  for (CImageCaptureWendoStub* c : {m, sl}) {
    if (!is(c, CImageCaptureOska::kSigFrameDoneTimeout)) continue;
    YOMBLE_ERR(dbgLevel, "%s: SYNC \x1b[31m Frame done timeout!\x1b[0m frameCount = %d", Name(),
               static_cast<int>(c->FrameCounter()));
    // Both sensors' events are printed whichever camera timed out. The loop then ends and the
    // wrapper delivers the signal.
    for (CImageCaptureWendoStub* d : {m, sl})
      if (d->ImageSensorGet()) d->ImageSensorGet()->EventDump();
    break;
  }
  return CImageCaptureWrapper::SignalProcessor(signal);
}

void CImageCaptureWendoDualFront::CaptureStarting(unsigned long) { TriggerSyncStart(); }

void CImageCaptureWendoDualFront::CaptureStopping(unsigned long camera) {
  // The machines are stopped but `syncMode` stays set, so the next capture start synchronises the
  // pair again through `TriggerSyncStart`.
  if (syncMode) {
    for (unsigned long k = 0; k < 2; ++k)
      if (k != clockMaster) SlavePost(k, kEvSlaveStop);
    for (unsigned long k = 0; k < cameraCount && k < 2; ++k)
      if (cameras[k]) cameras[k]->FocusFrameSkipSet(1, true);
    MasterPost(kEvMasterStop);
  }
  // A zoom waiting for the pair's frame boundary goes with the stream.
  if (camera < 2) {
    ZoomDrop(camera);
    // A slave stopped before its first RVsync would leave this count at 1 and block the updates of
    // the next run.
    firstSyncCount = 0;
  }
}

bool CImageCaptureWendoDualFront::PropertyWrite(unsigned long camera, uint32_t property, uint32_t* value,
                                                unsigned long* r) {
  *r = 0;
  switch (property) {
    case kPropSifInterface:
      *r = SelectSifInterface(camera, *value);
      return true;
    case kPropSensorSync:
      if (*value == 0 && syncMode) *value = 1;
      return false;
    case kPropSyncControl:
      if (*value == 3 || *value == 4) {
        // Value 3 asks for the slave paced by the master's trigger, 4 for a slave at its own rate;
        // the rear pair accepts only the first. The mode must be set before the start, which does
        // nothing at mode 0.
        syncMode = *value == 3 ? 1 : 2;
        if (Capture(clockMaster) && Capture(clockMaster)->ImageSensorGet()) TriggerSyncStart();
      } else if (*value == 2) {
        SyncStop();
      } else if (*value == 1) {
        SyncCaptureOnce();
      } else {
        // Refused, nothing changed: the host hears it in the status.
        YOMBLE_ERR(dbgLevel, "wrong value ! \n");
        *r = kRefused;
      }
      return true;
    case kPropExposureRatio:
    case kPropRatioLimit:
    case kPropAccepted:
      // Taken without effect: true keeps them from the camera and the sender gets 0.
      return true;
    case kPropClockMaster:
      if (*value != 2) YOMBLE_ERR(dbgLevel, "Unsupported clock master %d", static_cast<int>(*value));
      // Camera 0 is the clock master whatever the value; one other than 2 is logged and still
      // answered as done.
      clockMaster = 0;
      return true;
    case kPropReference:
      // Value 3 names camera 1 and any other value camera 0, so unlike the rear pair's setting no
      // value is refused here.
      referenceCamera = *value == 3 ? 1 : 0;
      return true;
    case kPropParamsA:
    case kPropParamsB:
      if (camera < 2) records[camera].paramsChanged = 1;
      return false;
    case kPropRatioOption:
      records[1].paramsChanged = 1;
      ratioOption = *value != 0;
      return true;
    default:
      return false;
  }
}
