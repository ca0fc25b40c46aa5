// The newest generation's capture filter: devices, interrupts, interrupt
// routines, the signals they raise and the arming of the sensor interface.
#include "camera/ic_capture_wendo.h"

#include <cstring>

#include "camera/fe_dma.h"
#include "camera/festat_filter.h"
#include "camera/ic_tof.h"
#include "camera/config_drv.h"
#include "camera/ic_replay.h"
#include "camera/image_sensor.h"
#include "camera/lpdp.h"
#include "camera/mipi_csi2.h"
#include "camera/sensor_interface.h"
#include "camera/strobe_driver.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

eRivuInterruptSource Src(int s) { return static_cast<eRivuInterruptSource>(s); }
eDataSource DataSrc(unsigned s) { return static_cast<eDataSource>(s); }

// The sensor interfaces' register offsets by chip revision, and the SIF
// input DMAs'.
constexpr uint64_t kSifOffsetRev0[4] = {0, 0x74, 0xE8, 0x15C};
constexpr uint64_t kSifOffset[4] = {0, 0x78, 0xF0, 0x168};
constexpr uint64_t kDmaInA = 0x22B8780E8ull, kDmaInB = 0x22B9780E8ull;
constexpr uint64_t kDmaInOffset[4] = {0, 0x48, 0x90, 0xB4};
// Side-band status registers (one to clear by writing the value back)
// and the output packets' headers.
constexpr uint64_t kSideBandIn = CImageCaptureWendo::kFrontEnd + 0x440;
constexpr uint64_t kSideBandOut = CImageCaptureWendo::kFrontEnd + 0x460;
constexpr uint64_t kSideBandHeader = 0x22B818188ull;
// The sensor interface's status bits.
constexpr unsigned kSifFrameStart = 1u << 2, kSifLateFrame = 1u << 5, kSifFrameEnd = 1u << 3,
                   kSifImageWritten = 1u << 4, kSifNotArmed = 1u << 10, kSifGoDone = 1u << 11,
                   kSifErrors = 0x9380, kSifThumbnail = 1u << 14;
// The capture's event when a side-band packet arrived.
constexpr int kEventSideBandData = 37;

void* Block(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

uint64_t Now() { return IspTimeCodeGet(); }

}  // namespace

CImageCaptureWendo::CImageCaptureWendo(char const* name, CObject* parent, int priority, unsigned long ch, bool run)
    : CImageCaptureOska(parent, name, priority, ch) {
  sifIndex = BoardSifIndex();
  uint32_t const zero[1] = {0};
  rawProxy = new CBufferPoolProxy("RawProxy", this, 12, 1, zero, zero, zero);
  if (run && CommonInitialization() == 0) Run();
}

CImageCaptureWendo::~CImageCaptureWendo() {
  InterruptsUnregister();
  ICBufferDrop(nonImage);
  ICBufferDrop(sifrProxy);
  ICBufferDrop(thumbnail);
  delete rawProxy;
  rawProxy = nullptr;
  // The devices go after the base let go of its frame (its raw buffer is
  // released while the DMA is off).
  if (CDMADrv* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA))) dma->Enable(false);
  for (unsigned t : {eICDeviceMipi, eICDeviceSensorInterface, eICDeviceDMASource, eICDeviceOutputDMA,
                     eICDeviceThumbnailDMA})
    AttachDevice(t, nullptr);
  delete ownMipi;
  delete ownSif;
  delete ownDmaIn;
}

CConfigDrv* CImageCaptureWendo::Drv() const { return CConfigDrv::Existing(); }

int CImageCaptureWendo::Info() const {
  int const r = CImageCaptureOska::Info();
  CLogger::Print("  intCollectDMA = 0x%x, intCollectedDMA = 0x%x\n", static_cast<unsigned>(intCollectDMA),
                 static_cast<unsigned>(intCollectedDMA));
  CLogger::Print("  intCollectDMASideBand = 0x%x, intCollectedDMASideBand = 0x%x\n",
                 static_cast<unsigned>(intCollectDMASideBand), static_cast<unsigned>(intCollectedDMASideBand));
  return r;
}

// --- Devices ------------------------------------------------------------------

void CImageCaptureWendo::InstallDevices() {
  unsigned const s = sifIndex;
  bool const bankAFirst = Bank() == 0;
  // 1. The bus of the record (a negative bus: the board's placeholder).
  if (!Device(eICDeviceBus))
    if (CSMBusController* bus = BoardBus()) {
      AttachDevice(eICDeviceBus, reinterpret_cast<CDeviceDriver*>(bus));
      BusControllerSet(bus);
    }
  // 2. The receiver of the sensor interface. The ISP has two receivers
  // (lines 18 and 19): interfaces 2 and 3 have none of their own.
  if (!Device(eICDeviceMipi) && s < 2) {
    char n[kNameSize];
    NameAppend(n, "Mipi");
    ownMipi = new CMipiCsi2_Wendo(n, this, Block(kMipiController + 0x400ull * s), Block(kMipiWrapper + 0x2000ull * s),
                                  s == 0 ? 18 : 19);
    AttachDevice(eICDeviceMipi, ownMipi);
  }
  // 3. The sensor interface, its banks in the channel's order.
  if (!Device(eICDeviceSensorInterface) && s < 4) {
    char n[kNameSize];
    NameAppend(n, "SensorCtrl");
    uint64_t const o = ChipRevGet() ? kSifOffset[s] : kSifOffsetRev0[s];
    uint64_t const a = kSifBankA + o, b = kSifBankB + o;
    ownSif = new CSensorInterfaceWendo(n, this, Block(bankAFirst ? a : b), Block(bankAFirst ? b : a));
    AttachDevice(eICDeviceSensorInterface, ownSif);
  }
  // 4. Its output and thumbnail DMAs.
  auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface));
  if (sif && !Device(eICDeviceOutputDMA)) AttachDevice(eICDeviceOutputDMA, sif->OutputDMAGet());
  if (sif && !Device(eICDeviceThumbnailDMA)) AttachDevice(eICDeviceThumbnailDMA, sif->ThumbOutputDMAGet());
  InstallInputDma();
  InterruptsRegister();
}

void CImageCaptureWendo::InstallInputDma() {
  unsigned const s = sifIndex;
  bool const bankAFirst = Bank() == 0;
  // 5. The raw input DMA of the channel's replay input: the memory-read
  // input whose source (input + 18) replays the recorded frames.
  unsigned const input = ReplayInputIndex(channel);
  if (!Device(eICDeviceDMASource) && s < 4 && input < 4) {
    uint64_t const a = kDmaInA + kDmaInOffset[input], b = kDmaInB + kDmaInOffset[input];
    ownDmaIn = new CDMADrvWendoSrc("SIFDMAIn", this, Block(bankAFirst ? a : b), Block(bankAFirst ? b : a));
    AttachDevice(eICDeviceDMASource, ownDmaIn);
  }
}

// --- Interrupts ---------------------------------------------------------------

void CImageCaptureWendo::InterruptsRegister() {
  CConfigDrv* d = Drv();
  if (!d || interruptsRegistered) return;
  sSideBands const c = BoardSideBands();
  axiHandle = d->InterruptRegister(Src(kSourceAxi), &CImageCaptureWendo::AxiErrorISR, this);
  std::memset(sideBandOut, 0, sizeof sideBandOut);
  std::memset(sideBandIn, 0, sizeof sideBandIn);
  for (unsigned k = 0; k < 4; ++k) {
    sideBandInStatus[k] = 0;
    sideBandOutStatus[k] = 0;
    sideBandInErrorTime[k] = 0;
    sideBandOutErrorTime[k] = 0;
  }
  for (int32_t k : {c.outA, c.outB})
    if (k >= 0 && k < 4 && !sideBandOut[k])
      sideBandOut[k] = d->InterruptRegister(Src(7 + 2 * k), &CImageCaptureWendo::SideBandOutISR, this);
  if (c.in >= 0 && c.in < 4)
    sideBandIn[c.in] =
        d->InterruptRegister(Src(6 + 2 * c.in), &CImageCaptureWendo::SideBandInISR, this);
  std::memset(sifHandles, 0, sizeof sifHandles);
  if (sifIndex < 4) {
    sifHandles[0] =
        d->InterruptRegister(Src(kSourceSifFirst + static_cast<int>(sifIndex)), &CImageCaptureWendo::SensorInterfaceISR, this);
    sifHandles[5] =
        d->InterruptRegister(Src(kSourceSifData + static_cast<int>(sifIndex)), &CImageCaptureWendo::SensorInterfaceISR, this);
  }
  doneHandle = d->InterruptRegister(Src(kSourceDone), &CImageCaptureWendo::SrcDoneISR, this);
  if (auto* mipi = static_cast<CMipiCsi2*>(Device(eICDeviceMipi)))
    mipi->InstallCallback(&CImageCaptureWendo::MIPIInterruptCallback, this);
  // The projector's fault line.
  if (StrobeProjector() && !(captureOption & kOptionNoStrobeInterrupt) && CISRManager::instance && !strobeHandle) {
    strobeHandle = CISRManager::instance->Register(kStrobeLine, &CImageCaptureWendo::RtosStrobeISR, this, false);
    if (strobeHandle) CISRManager::instance->SetExtIntMode(kStrobeLine, eExtIntEdgeRising);
  }
  // The rear depth sensor's line, with a time-of-flight projector.
  auto* strobe = static_cast<CStrobeDriver*>(Device(eICDeviceStrobe));
  sICWendoRearDepthLine const& line = ICWendoRearDepthLineGet();
  if (strobe && strobe->ISRReady() && strobe->GetLEDType() == 12 && !(captureOption & kOptionNoStrobeInterrupt) &&
      !rearDepthOn && line.enable && line.enable(true, Signal(kSigEventD)))
    rearDepthOn = 0xFFFFFFFFu;
  interruptsRegistered = true;
  InterruptsControl(false, -1);
  InterruptsControl(false, static_cast<int>(sifIndex));
}

void CImageCaptureWendo::InterruptsUnregister() {
  CConfigDrv* d = Drv();
  if (!d || !interruptsRegistered) return;
  InterruptsControl(true, static_cast<int>(sifIndex));
  InterruptsControl(true, -1);
  d->InterruptUnregister(static_cast<int>(doneHandle));
  d->InterruptUnregister(static_cast<int>(axiHandle));
  for (uint32_t h : sifHandles)
    if (h) d->InterruptUnregister(static_cast<int>(h));
  for (unsigned k = 0; k < 4; ++k) {
    if (sideBandIn[k]) d->InterruptUnregister(static_cast<int>(sideBandIn[k]));
    if (sideBandOut[k]) d->InterruptUnregister(static_cast<int>(sideBandOut[k]));
  }
  if (auto* mipi = static_cast<CMipiCsi2*>(Device(eICDeviceMipi))) mipi->InstallCallback(nullptr, nullptr);
  if (strobeHandle && CISRManager::instance) CISRManager::instance->Unregister(strobeHandle);
  strobeHandle = 0;
  if (rearDepthOn) {
    if (sICWendoRearDepthLine const& line = ICWendoRearDepthLineGet(); line.enable) line.enable(false, Signal(kSigEventD));
    rearDepthOn = 0;
  }
  interruptsRegistered = false;
}

void CImageCaptureWendo::InterruptsControl(bool mask, int which) {
  CConfigDrv* d = Drv();
  if (!d) return;
  auto apply = [d, mask](int s) {
    if (mask) d->Mask(Src(s));
    else d->Unmask(Src(s));
  };
  if (which == -1) {
    for (int s : {kSourceAxi, kSourceMasked, kSourceDone}) apply(s);
    if (CISRManagerBase* isr = CISRManager::instance) {
      if (mask) {
        isr->ExtIntMask(kStrobeLine);
        isr->Mask(kStrobeLine);
      } else if (StrobeProjector()) {
        isr->Unmask(kStrobeLine);
        isr->ExtIntUnmask(kStrobeLine);
      }
    }
  } else if (which >= 0 && which < 4) {
    apply(kSourceSifFirst + which);
    apply(kSourceSifData + which);
  }
}

void CImageCaptureWendo::TearDownExecute() {
  CImageCaptureOska::TearDownExecute();
  InterruptsUnregister();
}

bool CImageCaptureWendo::CollectComplete() {
  // Done once every expected event came; events that were not expected
  // (a side-band packet of a frame that asked for none) do not hold it.
  uint32_t const expected = intCollectDMA;
  if (!expected || (intCollectedDMA & expected) != expected) return false;
  intCollectDMA = 0;
  collectPending = 0;
  IsrFrameDone(Now());
  return true;
}

int CImageCaptureWendo::AxiErrorISR(void* filter, unsigned int status, eRivuInterruptSource) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  if (!f || !(status & 0xFF03F)) return 0;
  // The words are taken (and acknowledged) here and logged by the task.
  uint32_t words[5] = {};
  if (CConfigDrv* d = f->Drv()) {
    words[0] = d->AXIRFEError();
    words[1] = d->AXIRBEError();
    words[2] = d->AXIWFEError();
    words[3] = d->AXIWFEError2();
    words[4] = d->AXIWBEError();
  }
  f->IsrAxiError(words, 5);
  return 1;
}

int CImageCaptureWendo::SensorInterfaceISR(void* filter, unsigned int status, eRivuInterruptSource) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  if (!f) return 0;
  if (status & kSifFrameStart) {
    uint64_t t = 0;
    if (auto* sif = static_cast<CSensorInterface*>(f->Device(eICDeviceSensorInterface))) {
      uint32_t lo = 0, hi = 0;
      sif->TimeCodeGet(&lo, &hi);
      uint64_t const code = uint64_t{hi} << 32 | lo;
      if (code && code != f->lastSifTimeCode) {
        f->lastSifTimeCode = code;
        t = code;
      }
    }
    f->IsrRisingSync(t ? t : Now());
  }
  if (status & kSifLateFrame) f->lateFrameTime = Now();
  if (status & kSifFrameEnd) f->IsrFallingSync(Now());
  if (status & kSifImageWritten) {
    f->intCollectedDMA = f->intCollectedDMA | kCollectImage;
    if (f->collectPending) f->CollectComplete();
  }
  if (status & kSifNotArmed) {
    f->sifArms = f->sifArms + 1;
    KS_ISRsignal(f->Signal(kSigNotArmed));
  }
  if (status & kSifGoDone) KS_ISRsignal(f->Signal(kSigSourceGo));
  if (status & kSifErrors) f->IsrSifError(status);
  if (status & kSifThumbnail) {
    f->intCollectedDMA = f->intCollectedDMA | kCollectThumbnail;
    if (f->collectPending) f->CollectComplete();
  }
  return 1;
}

int CImageCaptureWendo::SrcDoneISR(void* filter, unsigned int status, eRivuInterruptSource) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  if (!f) return 0;
  // A replayed frame ends with its memory-read input's source.
  if (f->replayFrame && (status & (1u << (kReplaySourceBase + f->replayInput - kSourceSifData)))) {
    f->sourceDoneTime = Now();
    f->IsrFrameDone(f->sourceDoneTime);
    return 1;
  }
  if (f->sifIndex >= 4 || !(status & (1u << f->sifIndex))) return 0;
  f->sourceDoneTime = Now();
  // The last event may still be on its way: it completes the frame.
  if (!f->CollectComplete() && f->intCollectDMA) f->collectPending = 1;
  return 1;
}

void CImageCaptureWendo::SideBandOut(unsigned k, unsigned int status) {
  sideBandOutStatus[k] = status;
  if (status & 2) {
    uint64_t const now = Now();
    sideBandDataTime = k == 3 ? now / 6 : now;
    (void)soc::Read32(kSideBandIn + 8ull * k);
    sideBandOutCopy = soc::Read32(kSideBandOut + 8ull * k);
    uint64_t const high = soc::Read32(kSideBandHeader + 0xA0ull * k), low = soc::Read32(kSideBandHeader + 0xA0ull * k + 4);
    sideBandWord = high << 32 | low;
    intCollectedDMA = intCollectedDMA | sideBandCollect;
    KS_ISRsignal(Signal(kSigSideband));
    // A packet that was the frame's last expected event completes it.
    if (collectPending) CollectComplete();
  } else if (status & 1) {
    sideBandFrameStartTime = Now();
    bool const image = SensorDataPath() & kPathImage;
    switch (k) {
      case 0:
        if (!image) IsrRisingSync(sideBandFrameStartTime);
        break;
      case 2:
        IsrRisingSync(sideBandFrameStartTime);
        break;
      default:
        // With image data the interface's own frame start counts and
        // raises this frame; a second, uncounted raise would be counted by
        // the task as a frame of its own.
        if (!image) IsrRisingSync(sideBandFrameStartTime);
        break;
    }
  } else {
    sideBandOutErrorTime[k] = Now();
    KS_ISRsignal(Signal(kSigEventB));
  }
  soc::Write32(kSideBandOut + 8ull * k, status);
}

void CImageCaptureWendo::SideBandIn(unsigned k, unsigned int status) {
  if (!(status & 0x82)) {
    sideBandInErrorTime[k] = Now();
    sideBandInStatus[k] = status;
    KS_ISRsignal(Signal(kSigEventB));
  }
  soc::Write32(kSideBandIn + 8ull * k, status);
}

int CImageCaptureWendo::SideBandOutISR(void* filter, unsigned int status, eRivuInterruptSource source) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  int const k = (static_cast<int>(source) - 7) / 2;
  if (!f || k < 0 || k > 3) return 0;
  f->SideBandOut(static_cast<unsigned>(k), status);
  return 1;
}

int CImageCaptureWendo::SideBandInISR(void* filter, unsigned int status, eRivuInterruptSource source) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  int const k = (static_cast<int>(source) - 6) / 2;
  if (!f || k < 0 || k > 3) return 0;
  f->SideBandIn(static_cast<unsigned>(k), status);
  return 1;
}

void CImageCaptureWendo::MIPIInterruptCallback(void* filter, unsigned int, unsigned int status) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  if (!f) return;
  if (status & 1) {
    KS_ISRsignal(f->Signal(kSigMipiError));
    return;
  }
  if (status & (1u << 13)) {
    f->sideBandDataTime = Now();
    KS_ISRsignal(f->Signal(kSigSideband));
    // The packet collects what the side band was armed on (the non-image
    // buffer's bit too when it is the target), as an output's packet does;
    // when it was the last event of a frame whose source is done, the frame
    // is done.
    f->intCollectedDMA = f->intCollectedDMA | f->sideBandCollect;
    if (f->collectPending) f->CollectComplete();
  }
}

bool CImageCaptureWendo::StrobeProjector() const {
  auto* strobe = static_cast<CStrobeDriver*>(Device(eICDeviceStrobe));
  if (!strobe || !strobe->ISRReady()) return false;
  uint32_t const kind = strobe->GetLEDType();
  return kind == 4 || kind == 5;
}

int CImageCaptureWendo::RtosStrobeISR(void* filter) {
  auto* f = static_cast<CImageCaptureWendo*>(filter);
  if (!f) return 0;
  f->strobeFaultTime = Now() / 6;
  if (CISRManager::instance) CISRManager::instance->ExtIntMask(kStrobeLine);
  KS_ISRsignal(f->Signal(kSigEventC));
  return 1;
}

// --- Signals ------------------------------------------------------------------

unsigned long CImageCaptureWendo::SignalProcessor(long signal) {
  if (signal == Signal(kSigRisingSync)) {
    uint32_t const count = FrameCounter();
    // A new stream counts from its first frame.
    if (count <= 1 || count < rvsyncProcessed) rvsyncProcessed = count ? count - 1 : 0;
    ++rvsyncProcessed;
    if (rvsyncProcessed != count) {
      YOMBLE_ERR(dbgLevel, "%s RVsync not match! %d skipped, last %d\n", Name(),
                 static_cast<int>(count - rvsyncProcessed), static_cast<int>(count));
      rvsyncProcessed = count;
    }
    if (channel == 2) AEUpdateTrigger(true);
    // An agile depth frame is programmed at every frame sync.
    if (CICTof* t = Tof()) t->ApplyNextFrameConfig();
    // The serial link's equalisation bypass is checked once the link
    // carries its first frame.
    if (count == 1 && sensor && sensor->InterfaceType() == 1)
      if (CLPDPWendo* phy = board.linkPhy ? board.linkPhy() : nullptr)
        phy->PHYCheckEqualizationBypass(static_cast<int>(LinkChannel()));
    return CImageCaptureOska::SignalProcessor(signal);
  }
  if (signal == Signal(kSigSideband)) {
    if (Tof()) {
      TofFrameDone();
    } else if (sensor) {
      if (!sideBandWord) {
        YOMBLE_WRN(dbgLevel, "%s frm %d has no SDP data: %016llx int %016llx @ %llu", Name(),
                   static_cast<int>(FrameCounter()), static_cast<unsigned long long>(sideBandWord),
                   static_cast<unsigned long long>(sideBandOutCopy), static_cast<unsigned long long>(sideBandDataTime));
        SensorDataPath() &= ~kPathSideBandPresent;
      } else {
        SensorDataPath() |= kPathSideBandPresent;
      }
    }
    MainPost(kEventSideBandData);
    return 0;
  }
  if (signal == Signal(kSigEventB)) {
    // A report the frame asked to skip (once).
    if (SensorDataPath() & kPathSkipSideBandError) {
      SensorDataPath() &= ~kPathSkipSideBandError;
      return 0;
    }
    for (unsigned k = 0; k < 4; ++k)
      if (sideBandInStatus[k] || (sideBandOutStatus[k] & 0x1C)) {
        ++sideBandErrorReports;
        YOMBLE_ERR(dbgLevel, "%s: Sideband%d error %x %x {%x %x} @%llu\n", Name(), static_cast<int>(k),
                   static_cast<unsigned>(sideBandInStatus[k]), static_cast<unsigned>(sideBandOutStatus[k]),
                   static_cast<unsigned>(intCollectedDMA), static_cast<unsigned>(intCollectDMA),
                   static_cast<unsigned long long>(sideBandInErrorTime[k] / 6));
      }
    return 0;
  }
  if (signal == Signal(kSigEventC)) {
    uint64_t const now = Now();
    CLogger::Print("Strobe ERROR Triggerred %llu (%llu, %zu %f)\n", static_cast<unsigned long long>(strobeFaultTime),
                   static_cast<unsigned long long>(now / 6), static_cast<size_t>(now / 6),
                   static_cast<double>(now / 6) / 1000000.0);
    if (rvsyncProcessed != FrameCounter())
      YOMBLE_ERR(dbgLevel, "%s RVsync(%d) skipped! last %d\n", Name(), 0, static_cast<int>(rvsyncProcessed));
    // The fault is handled once a stream: the strobe says what it was and
    // the line is taken again; later faults are only reported (the line
    // stays masked until the next stream registers it).
    auto* strobe = static_cast<CStrobeDriver*>(Device(eICDeviceStrobe));
    if (strobeHandle && strobe && !(captureOption & kOptionFaultHandled)) {
      (void)strobe->InterruptCheck(strobe);
      ++strobeFaults;
      if (CISRManager::instance) CISRManager::instance->ExtIntUnmask(kStrobeLine);
    }
    captureOption |= kOptionFaultHandled;
    return 0;
  }
  if (signal == Signal(kSigEventD)) {
    RearDepthFault();
    return 0;
  }
  if (signal == Signal(kSigEventA)) {  // thumbnail release
    ICBufferDrop(thumbnail);
    return 0;
  }
  if (signal == Signal(kSigTofTimer)) {
    // The depth sequence's frame-sync timer ran out: its next fake frame
    // sync.
    if (CICTof* t = Tof()) t->TofOnFakeFSyncTimer();
    return 0;
  }
  return CImageCaptureOska::SignalProcessor(signal);
}

void CImageCaptureWendo::TofFrameDone() {
  CBuffer* raw = RawBuffer();
  auto* frame = raw ? static_cast<uint8_t*>(raw->Data(0)) : nullptr;
  uint64_t const bytes = frame ? raw->Size(0) : 0;
  uint32_t word = 0;
  uint8_t byte = 0;
  if (bytes >= 5) {
    std::memcpy(&word, frame, sizeof word);
    byte = frame[4];
  }
  if (sideBandWord) {
    CLogger::Print("%s: SDP %016llx %u %x %llu - %llu\n", Name(), static_cast<unsigned long long>(sideBandWord),
                   static_cast<unsigned>(word), static_cast<unsigned>(byte),
                   static_cast<unsigned long long>(sideBandFrameStartTime / 6),
                   static_cast<unsigned long long>(sideBandDataTime / 6));
  } else {
    YOMBLE_ERR(dbgLevel, "%s frm %d out of order: %016llx %016llx %u - %u\n", Name(), static_cast<int>(FrameCounter()),
               static_cast<unsigned long long>(sideBandWord), static_cast<unsigned long long>(sideBandOutCopy),
               static_cast<unsigned>(word), static_cast<unsigned>(byte));
  }
  // The depth record follows the sensor's stream 1 in the frame buffer;
  // a buffer that does not reach past it has no record.
  sSensorStreamInfo const* streams = sensor ? sensor->StreamInfoGet(ConfigIndex()) : nullptr;
  uint64_t const at = streams ? streams[1].size : bytes;
  uint8_t* meta = frame && at < bytes ? frame + at : nullptr;
  Tof()->OnFrameDone(frame, bytes, meta, meta ? bytes - at : 0);
}

void CImageCaptureWendo::RearDepthFault() {
  if (sensor && sensor->IsStreaming()) {
    auto* strobe = static_cast<CStrobeDriver*>(Device(eICDeviceStrobe));
    uint32_t const code = (strobe ? strobe->ValidateConfig(static_cast<int>(FrameCounter())) : 0) | sensor->ValidateConfig();
    YOMBLE_ERR(dbgLevel, "Projector ERROR Triggerred errCode 0x%x\n", static_cast<unsigned>(code));
    // A laser fault, else any other.
    if (code & 0x40000u) ErrorFlagsRaise(1u << 4);
    else if (code) ErrorFlagsRaise(1u << 13);
  }
  if (sICWendoRearDepthLine const& line = ICWendoRearDepthLineGet(); line.clear) line.clear();
}

// --- Replay ---------------------------------------------------------------------

unsigned CImageCaptureWendo::ReplayInputIndex(unsigned long channel) {
  static constexpr unsigned kInputs[6] = {2, 3, 1, 2, 3, 3};
  return channel < 6 ? kInputs[channel] : 1;
}

int CImageCaptureWendo::ReplayPixelFormat(uint32_t rawFormat) {
  static constexpr int kFormats[16] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4};
  return rawFormat < 16 ? kFormats[rawFormat] : -1;
}

bool CImageCaptureWendo::ReplayRunning() const { return Replay() && Replay()->State() != CICReplay::kIdle; }

int CImageCaptureWendo::StatDataSource() const {
  return ReplayRunning() ? kReplaySourceBase + static_cast<int>(ReplayInputIndex(channel))
                         : kSourceSifData + static_cast<int>(sifIndex);
}

int CImageCaptureWendo::ReplayGo() {
  CICReplay* r = Replay();
  CConfigDrv* d = Drv();
  auto* in = static_cast<CDMADrv*>(Device(eICDeviceDMASource));
  CBuffer* raw = RawBuffer();
  replayFrame = false;
  if (!r || !d || !in || !raw || !raw->Data(0) || !raw->Stride(0)) {
    YOMBLE_ERR(dbgLevel, "%s: replayed frame without %s\n", Name(), !in ? "its input" : "a raw buffer");
    return 1;
  }
  sICHostMetaSensor s;
  s.channel = static_cast<uint32_t>(channel);
  if (sCImageSensorConfig const* c = sensor ? sensor->ConfigGet(ConfigIndex()) : nullptr) {
    s.sensor = true;
    s.width = c->width;
    s.height = c->height;
    s.clock = c->pixelClock;
    s.bits = RawPixelCountGet(c->rawFormat);
  }
  uint32_t const stride = raw->Stride(0);
  sICHostMetaFrame f;
  // The replay ends itself when its frame cannot be read.
  if (r->FrameSetup(s, &f, static_cast<uint8_t*>(raw->Data(0)), stride, raw->Size(0) / stride) != 0) return 1;
  int const format = ReplayPixelFormat(r->RawFormat());
  uint16_t const width = f.width ? f.width : s.width, height = f.height ? f.height : s.height;
  if (format < 0 || !width || !height) {
    // None of the recording's frames could be read this way: the replay
    // ends (its sender released) and the sensor's frames go on.
    YOMBLE_ERR(dbgLevel, "%s: replayed raw format %u (%ux%u) cannot be read\n", Name(),
               static_cast<unsigned>(r->RawFormat()), static_cast<unsigned>(width), static_cast<unsigned>(height));
    r->Stop();
    return 1;
  }
  if (sICFrameMeta* m = MetaBuffers().FrameMeta()) {
    m->exposureUs = f.integrationUs;
    m->exposureCounts = f.integrationClocks;
    if (f.gains[0]) m->analogGain = f.gains[0];
    if (f.gains[1]) m->digitalGain = f.gains[1];
  }
  // The input reads the raw buffer the frame's rows were copied into.
  in->Config(width, height, static_cast<eDMAPixelFormat>(format), static_cast<eFEPixelPackType>(r->Pack() & 15),
             static_cast<eDMACompandExpandType>(r->Compand() & 15));
  in->DMAConfig(raw->Data(0), static_cast<uint16_t>(stride), 0, 0);
  in->PixelScaleOffsetConfig(0, 0, false);
  in->Enable(true);
  replayInput = ReplayInputIndex(channel);
  eDataSource const source = DataSrc(kReplaySourceBase + replayInput);
  d->DataDestinationConfig(source, static_cast<eDataDestination>(kRawDestination + sifIndex), static_cast<eRegisterBank>(0));
  replayFrame = true;
  uint32_t const ok = d->SourceGo(source, static_cast<eRegisterBank>(Bank()), static_cast<eRegisterBank>(255));
  sifGoTime = Now();
  if (CTimeProfiler* p = CTimeProfiler::instance) p->Profiling("\tSIFGO", static_cast<unsigned>(sifGoTime));
  if (!ok) {
    replayFrame = false;
    return 1;
  }
  // The replayed results go into the frame's outgoing host record.
  if (CBuffer* host = HostMetaBuffer(); host && host->Data(0))
    r->Inject(static_cast<uint8_t*>(host->Data(0)), host->Size(0));
  return 0;
}

void CImageCaptureWendo::OneFrameDone() {
  CImageCaptureOska::OneFrameDone();
  if (!replayFrame) return;
  replayFrame = false;
  if (auto* in = static_cast<CDMADrv*>(Device(eICDeviceDMASource))) in->Enable(false);
  if (CICReplay* r = Replay()) r->FrameDone();
}

// --- Arming -------------------------------------------------------------------

int CImageCaptureWendo::SensorInterfaceGo(unsigned long) {
  // A replay that ends here (its count reached, a frame it could not
  // read) gives the frame back to the sensor.
  if (ReplayRunning()) {
    int const rc = ReplayGo();
    if (rc == 0 || ReplayRunning()) return rc;
    // The statistics unit was set for the replayed frame: it takes the
    // sensor's frame instead.
    if (CConfigDrv* d = Drv(); d && OutputPipe(kOutStats) && sifIndex < 4) {
      auto const bank = static_cast<eRegisterBank>(0);
      d->DataDestinationConfig(DataSrc(kReplaySourceBase + ReplayInputIndex(channel)), static_cast<eDataDestination>(0),
                               bank);
      d->DataDestinationConfig(DataSrc(kSourceSifData + sifIndex),
                               static_cast<eDataDestination>(FEStatDestinationOf(FEStatUnitOf(channel))), bank);
    }
  }
  CConfigDrv* d = Drv();
  auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface));
  if (!d || !sif || sifIndex >= 4) return 1;
  d->SispBWROverride(false, 0, false, 0);
  d->SispLTROverride(false, 127, false, 127);
  if (!(SensorDataPath() & kPathImage)) return 0;
  sif->Enable(true, StreamingMode() != 1);
  uint32_t const ok = d->SourceGo(DataSrc(kSourceSifData + sifIndex), static_cast<eRegisterBank>(Bank()),
                                  static_cast<eRegisterBank>(255));
  sifGoTime = Now();
  if (CTimeProfiler* p = CTimeProfiler::instance) p->Profiling("\tSIFGO", static_cast<unsigned>(sifGoTime));
  if (ok) sifArms = sifArms + 1;
  if (sensor) sensor->EventLog(static_cast<evtType>(3), sifGoTime, FrameCounter());
  return ok ? 0 : 1;
}

void CImageCaptureWendo::SensorInterfaceUnArm() {
  auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface));
  if (sif) sif->Enable(false, true);
  // Nothing of an un-armed frame is collected, and its buffer is not
  // written any more.
  intCollectDMA = 0;
  collectPending = 0;
  // A frame written compressed has its compression go off with the DMA
  // (by what the frame set up: the host may have changed the output's
  // compressed bit since).
  if (auto* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA))) {
    if (rawCompressed) dma->CmpEnable(false);
    else dma->Enable(false);
  }
  if (CConfigDrv* d = Drv(); d && sifIndex < 4)
    d->DataDestinationConfig(DataSrc(kSourceSifData + sifIndex), static_cast<eDataDestination>(0),
                             static_cast<eRegisterBank>(0));
}

bool CImageCaptureWendo::CheckBusySource() {
  if (sifIndex >= 4 || !Drv()) return false;
  return (soc::Read32(kSourceBusy) & 0x1FFFFFFFu) >> sifIndex & 1;
}

void CImageCaptureWendo::MipiErrorReport() {
  if (auto* mipi = static_cast<CMipiCsi2*>(Device(eICDeviceMipi))) mipi->ErrorReport();
}

int CImageCaptureWendo::CheckDestinations(unsigned int tries) {
  if (!tries || !Drv()) return 0;
  uint32_t busy = 0;
  for (unsigned int k = 0; k < tries; ++k) {
    busy = soc::Read32(kDestinationBusy);
    if (!busy) return 0;
    KS_delay(0, 1);
  }
  return busy ? 1 : 0;
}
