/*
 * Runs the depth engine for several camera use cases, with `busy` allowing one recorded delivery
 * at a time. BufferProcessor sorts a delivery by its input pin, records its buffers and takes
 * output buffers from the pools. A started job ends in the interrupt handler, which signals
 * SignalProcessor, and that finishes the frame, gives the buffers back and takes the next delivery
 * from the queue. Deliveries that arrive meanwhile wait in rings. Commands are posted as 64-bit
 * words to CmdProcessor; those that change the calibration or the preset variant reset
 * `currentPreset`, so that Prepare configures the engine again before the next job.
 */
#include "pde/pde_proc.h"

#include <cstring>

#include "camera/camera_services.h"
#include "pde/frame_records.h"
#include "pde/gms_fit.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"

namespace {

using namespace pde;

// The filter's task stack (the task pool gives six times the request, from
// the image's heap beside every other filter of the camera's graph).
constexpr int kStack = 8192;
constexpr unsigned kRefBufferAlign = 64;

// Copies the bytes instead of casting the pointer, so `p` may have any alignment, as fields inside
// loaded files and command records can.
uint32_t U32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Gets one semaphore for the task to wait on, or 0 on failure. The place in the signal pool is
// claimed first and given back when no semaphore can be had, so a failure leaves the pool's count
// as it was.
long TakeSignal() {
  if (!CSemaphorePool::instance || !CSignalPool::instance || !CSignalPool::instance->Acquire()) return 0;
  long const sema = CSemaphorePool::instance->ObjectAcquire();
  if (!sema) CSignalPool::instance->Return();
  return sema;
}

}  // namespace

// No failed allocation ends the constructor early; the needed results are gathered in `ready` at
// the end. The destructor must therefore cope with an object that was only partly built.
CPDEProc::CPDEProc(char const* name, CObject* parent, int priority, int)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInPins, kOutPins, kPools) {
  refs.Clear();
  ppd = new ProbingPatternDetection;
  drv = new CPDEDrv("PDEDrv", this, reinterpret_cast<void*>(reg::kWindow));
  calibration = static_cast<sCIspCmdChGlimraCalibration*>(CPDEDrv::allocateAligneddMem(kCalibrationBytes, 64));
  refBuffer = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(kRefBufferBytes, kRefBufferAlign));
  dxWork = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(kRefBufferBytes, 128));
  dyWork = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(kRefBufferBytes, 128));
  tiledWork = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(473088, 64));
  frontTile = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(301056, 128));
  rearCalibration = static_cast<sCIspCmdChGlimraCalibration*>(CPDEDrv::allocateAligneddMem(kCalibrationBytes, 64));
  if (rearCalibration) std::memset(rearCalibration, 0, kCalibrationBytes);
  if (!GMSLoopInit()) {
    // Without the image's shared-memory manager the fit's buffers come
    // from the driver's memory.
    gmsResiduals = static_cast<double*>(CPDEDrv::allocateAligneddMem(kGMSWorkSamples * sizeof(double), 64));
    gmsSamples = CPDEDrv::allocateAligneddMem(kGMSWorkSamples * sizeof(sUnpackedGMSPoint), 64);
    GMSLoopUse(gmsResiduals, static_cast<sUnpackedGMSPoint*>(gmsSamples));
  }
  // The handler is registered with its line masked. StartJob unmasks it for each job and ISR masks
  // it again, so the line is open only while a job is expected to finish.
  if (CISRManager::instance) {
    isrHandle = CISRManager::instance->Register(int(kJobLine), &CPDEProc::ISR, this, false);
    CISRManager::instance->Mask(int(kJobLine));
  }
  // One block for the calibration followed by the parameters: GlimraGMCRun writes both back from
  // the cache with a single range that starts at this address.
  gmcShared = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(kCalibrationBytes + kGmcParamBytes, 64));
  gmcPoints = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(kGmcPointBytes, 64));
  gmcHalf = static_cast<uint8_t*>(CPDEDrv::allocateAligneddMem(kGmcHalfBytes, 64));
  gmcTimer = KS_alloc_timer();
  // These three semaphores are handed to Spawn, and SignalProcessor tells the events apart by
  // comparing against them: job finished, GMC answered, GMC timed out. If one is missing, neither
  // the task nor the GMC helper is started.
  jobSema = TakeSignal();
  gmcSema = TakeSignal();
  gmcTimeoutSema = TakeSignal();
  long const signals[3] = {jobSema, gmcSema, gmcTimeoutSema};
  bool const spawned = jobSema && gmcSema && gmcTimeoutSema && Spawn(kStack, 3, signals, false) == 0;
  bool const gmc = spawned && GmcStart();
  ready = spawned && drv && drv->Valid() && calibration && refBuffer && isrHandle && ppd && ppd->Impl() && dxWork &&
          dyWork && tiledWork && frontTile && rearCalibration && gmcShared && gmcPoints && gmcHalf && gmcTimer && gmc;
}

// The order matters. The interrupt goes first because ISR uses `drv`, which is deleted below. The
// GMC helper is stopped before its buffers are freed, since its call carries their addresses, and
// the fit lets go of its work buffers before they are freed.
CPDEProc::~CPDEProc() {
  if (isrHandle && CISRManager::instance) CISRManager::instance->Unregister(isrHandle);
  GmcEnd();
  if (gmcTimer) {
    KS_stop_timer(gmcTimer);
    KS_free_timer(gmcTimer);
  }
  for (uint8_t* p : {gmcShared, gmcPoints, gmcHalf}) CPDEDrv::aligned_free(p);
  GMSLoopUse(nullptr, nullptr);
  GMSLoopDeInit();
  for (void* p : {static_cast<void*>(gmsResiduals), gmsSamples, static_cast<void*>(dxWork),
                  static_cast<void*>(dyWork), static_cast<void*>(tiledWork), static_cast<void*>(rearCalibration),
                  static_cast<void*>(frontTile)})
    CPDEDrv::aligned_free(p);
  CPDEDrv::aligned_free(refBuffer);
  CPDEDrv::aligned_free(calibration);
  delete drv;
  delete ppd;
}

// Entries waiting in a ring; equal head and tail mean empty. Adding kRingSlots before subtracting
// keeps the unsigned difference from wrapping: with 8 slots, tail 1 and head 6, (1 + 8 - 6) % 8 =
// 3. A ring number out of range counts as empty.
unsigned CPDEProc::Queued(unsigned ring) const {
  return ring < kRings ? (tail[ring] + kRingSlots - head[ring]) % kRingSlots : 0;
}

int CPDEProc::Info() const {
  CLogger::Print("%s: powered %d busy %d preset %u sent %u completed %u drops %llu\n", Name(), powered, busy,
                 currentPreset, jobsSent, jobsCompleted, static_cast<unsigned long long>(queueDrops));
  return 0;
}

int CPDEProc::DbgLevelSet(int level) {
  if (drv) drv->DbgLevelSet(level);
  return CMultiFilter::DbgLevelSet(level);
}

// A pin number is channel * kInPins + p. Pin 1 depends on the channel: on channels 0 and 1 it is a
// rear portrait frame, on 2 and 3 a front portrait frame, on others an error. BufferProcessor
// handles p = 5 before it asks here.
eCPDEUseCase CPDEProc::GetUseCaseFromPin(unsigned long pin) {
  unsigned long const channel = pin / kInPins, p = pin % kInPins;
  if (p == 0 || p == 3) return CPDE_USECASE_GLIMRA;
  if (p == 1 && (channel == 0 || channel == 1)) return CPDE_USECASE_REAR_SDOF;
  if (p == 1 && (channel == 2 || channel == 3)) return CPDE_USECASE_FRONT_STEREO;
  if (p == 4) return CPDE_USECASE_SPLIT_PD;
  CLogger::Print("ERR: PDE: unknown pin %zu, inputChannelId %zu\n", size_t(p), size_t(channel));
  return CPDE_USECASE_NONE;
}

// ---- Commands ---------------------------------------------------------

uint32_t CPDEProc::Post(uint32_t code, uint64_t const* args, unsigned long count) {
  // Preset to refused, so a command that leaves no answer is not taken for a success. A failed
  // post gives 0xFFFFFFFF instead.
  uint64_t reply = kCmdRefused;
  if (CmdPost(int32_t(code), args, count, -1, &reply) != 0) return 0xFFFFFFFF;
  return uint32_t(reply);
}

// The answer replaces the first argument word, which held the channel, so it must be written after
// the arguments have been used.
void CPDEProc::Answer(void* args, uint32_t status) {
  uint64_t const v = status;
  std::memcpy(args, &v, sizeof v);
}

// Only the address of `reply` travels in the command, not the buffer, so the buffer must stay
// valid until the command has been handled. The same holds for the records and loads passed by the
// functions below.
uint32_t CPDEProc::CalDataGet(uint64_t channel, uint8_t* reply, uint32_t capacity) {
  uint64_t const a[3] = {channel, reinterpret_cast<uintptr_t>(reply), capacity};
  return Post(1, a, 3);
}

uint32_t CPDEProc::OutputConfig(uint64_t channel, sPDEOutputConfig const& config) {
  uint64_t a[3] = {channel, 0, 0};
  // The configuration is laid over words 1 and 2, which works only while sPDEOutputConfig is at
  // most 16 bytes. CmdProcessor copies it back from byte 8.
  std::memcpy(&a[1], &config, sizeof config);
  return Post(2, a, 3);
}

uint32_t CPDEProc::PropertyWrite(uint64_t channel, uint32_t id, uint32_t value) {
  uint64_t const a[3] = {channel, id, value};
  return Post(3, a, 3);
}

uint32_t CPDEProc::PropertyRead(uint64_t channel, uint32_t id, uint32_t* value) {
  uint64_t const a[3] = {channel, id, reinterpret_cast<uintptr_t>(value)};
  return Post(4, a, 3);
}

uint32_t CPDEProc::CalDataSet(uint64_t channel, uint8_t const* record, uint32_t length) {
  uint64_t const a[3] = {channel, reinterpret_cast<uintptr_t>(record), length};
  return Post(5, a, 3);
}

uint32_t CPDEProc::EnableOutOfBoundDepth(uint64_t channel, uint32_t enable) {
  uint64_t const a[2] = {channel, enable};
  return Post(6, a, 2);
}

uint32_t CPDEProc::GlimraSetRef(uint8_t const* load, uint32_t length) {
  uint64_t const a[3] = {0, reinterpret_cast<uintptr_t>(load), length};
  return Post(kCmdRefLoad, a, 3);
}

uint32_t CPDEProc::GlimraSetCalib(uint8_t const* load, uint32_t length) {
  uint64_t const a[3] = {0, reinterpret_cast<uintptr_t>(load), length};
  return Post(kCmdCalibLoad, a, 3);
}

uint32_t CPDEProc::GlimraSetSpotDB(uint8_t const* load, uint32_t length) {
  uint64_t const a[3] = {0, reinterpret_cast<uintptr_t>(load), length};
  return Post(kCmdSpotDbLoad, a, 3);
}

// Runs one command posted by the functions above and writes its status over the arguments. The
// codes here must match those given to Post.
unsigned long CPDEProc::CmdProcessor(unsigned long code, unsigned long argLength, unsigned long, void* args) {
  auto const* a = static_cast<uint8_t const*>(args);
  // A word the block doesn't hold reads as 0: with 16 bytes of arguments, arg(1) is present but
  // arg(2) would need 24. A short command thus brings a null address or a zero length, which the
  // calibration and load handlers refuse.
  auto arg = [&](unsigned i) -> uint64_t {
    uint64_t v = 0;
    if (argLength >= 8 * (i + 1)) std::memcpy(&v, a + 8 * i, 8);
    return v;
  };
  uint64_t const channel = arg(0);
  // Starts as done, so a code without a case is answered as done, not refused.
  uint32_t status = kCmdDone;
  switch (code) {
    case 1:
      status = DoCalDataGet(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(arg(1))), uint32_t(arg(2)));
      break;
    case 2: {
      sPDEOutputConfig c{};
      if (argLength < 8 + sizeof c) {
        status = kCmdRefused;
        break;
      }
      std::memcpy(&c, a + 8, sizeof c);
      status = DoOutputConfig(channel, c);
      break;
    }
    case 3:
      status = DoPropertyWrite(uint32_t(arg(1)), uint32_t(arg(2)));
      break;
    case 4: {
      auto* out = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(arg(2)));
      // 0x4008, the power state, is the one property that can be read back; another id, or a null
      // address for the value, is refused.
      if (uint32_t(arg(1)) == 0x4008 && out) *out = powered ? 1 : 0;
      else status = kCmdRefused;
      break;
    }
    case 5:
      status = DoCalDataSet(reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(arg(1))), uint32_t(arg(2)));
      break;
    case 6:
      // Channel 0 sets the wide flag and channel 1 the tele flag. Another channel changes nothing
      // but is still answered as done.
      if (channel == 0) outOfBoundWide = arg(1) != 0;
      if (channel == 1) outOfBoundTele = arg(1) != 0;
      break;
    case kCmdRefLoad:
    case kCmdCalibLoad:
    case kCmdSpotDbLoad: {
      auto const* load = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(arg(1)));
      uint32_t const length = uint32_t(arg(2));
      status = code == kCmdRefLoad     ? DoRefLoad(load, length)
               : code == kCmdCalibLoad ? DoCalibLoad(load, length)
                                       : DoSpotDbLoad(load, length);
      break;
    }
    default:
      break;  // unknown codes are ignored
  }
  Answer(args, status);
  return 0;
}

// Fills the caller's reply in place. Without a valid calibration only byte 12 is written, as 0,
// and the status is still done, so the caller must look at that byte before it uses the rest.
uint32_t CPDEProc::DoCalDataGet(uint8_t* reply, uint32_t capacity) {
  if (!reply || capacity < kCalDataReplyBytes) {
    CLogger::Print("ERR: PDE: CalDataGet reply of %u bytes refused (%u needed)\n", capacity, kCalDataReplyBytes);
    return kCmdRefused;
  }
  if (!calibrationValid) {
    reply[12] = 0;
    return kCmdDone;
  }
  PCEDepthConfig const& c = drv->Config();
  reply[12] = 1;
  std::memcpy(reply + 14, c.bytes + cfg::kShifts, 2);
  std::memcpy(reply + 16, c.bytes + cfg::kShifts + 2, 2);
  // The offsets are fixed by the reply's layout: the calibration must end by byte 13148, and
  // ShiftParams has 13176 - 13148 = 28 bytes before the configuration starts. A structure that
  // grows would overwrite its neighbour.
  std::memcpy(reply + 20, calibration, kCalibrationBytes);
  std::memcpy(reply + 13148, drv->GetShiftParams(), sizeof(ShiftParams));
  std::memcpy(reply + 13176, c.bytes, sizeof c.bytes);
  return kCmdDone;
}

// All checks come before `apply`, so a refused request leaves the earlier output settings
// untouched.
uint32_t CPDEProc::DoOutputConfig(uint64_t channel, sPDEOutputConfig const& c) {
  eCPDEUseCase uc;
  if (channel == 0 || channel == 1 || channel == 4) uc = CPDE_USECASE_REAR_SDOF;
  else if (channel == 3) uc = CPDE_USECASE_GLIMRA;
  else return kCmdDone;  // other channels are ignored
  // Modes 3 and 4 always bring a size; modes 0 and 1 only with bit 2 of the flags, so flags 5 take
  // it and flags 3 don't. Mode 2 just enables the output and keeps the old size.
  bool const takeSize = c.mode == 3 || c.mode == 4 || ((c.mode == 0 || c.mode == 1) && (c.flags & 4));
  if (c.mode > 4) {
    CLogger::Print("ERR: PDE: output config mode %u refused\n", c.mode);
    return kCmdRefused;
  }
  if (takeSize) {
    // The sizes become 10-bit register fields and must fit the output
    // pools' buffers (16-bit samples).
    bool fits = c.width >= 1 && c.width <= 1024 && c.height >= 1 && c.height <= 1024;
    // For example, 640 x 480 needs 640 * 480 * 2 = 614400 bytes in plane 0 of each of these pools.
    // A pool that doesn't exist, or reports a plane size of 0, sets no limit.
    for (uint32_t pool : {CPDEPROC_POOL_DX, CPDEPROC_POOL_DY, CPDEPROC_POOL_IR, CPDEPROC_POOL_DEPTH}) {
      CBufferPool* p = Pool(channel * kPools + pool);
      if (fits && p && p->PlaneSize(0) && uint64_t(c.width) * c.height * 2 > p->PlaneSize(0)) fits = false;
    }
    if (!fits) {
      CLogger::Print("ERR: PDE: output size %u x %u refused\n", c.width, c.height);
      return kCmdRefused;
    }
  }
  auto apply = [&](OutputRefs& o) {
    o.enabled = 1;
    if (takeSize) {
      o.width = c.width;
      o.height = c.height;
      o.flags = c.flags;
    }
  };
  apply(outputs[uc]);
  // Front portrait gets the same settings, because its frames arrive on channels 2 and 3 and
  // channel 2 has no configuration of its own here.
  if (uc == CPDE_USECASE_GLIMRA) apply(outputs[CPDE_USECASE_FRONT_STEREO]);
  return kCmdDone;
}

uint32_t CPDEProc::DoPropertyWrite(uint32_t id, uint32_t value) {
  switch (id) {
    case 0x400A:
      // A register is written in two steps: 0x400A picks the offset and 0x400B brings the value.
      // The offset must be a multiple of 4 inside the window; 0x1002, for instance, is refused and
      // also cancels an offset chosen earlier.
      if (value >= kRegisterWindowBytes || value % 4) {
        CLogger::Print("ERR: PDE: register offset 0x%x refused\n", value);
        regOffset = kNoOffset;
        return kCmdRefused;
      }
      regOffset = value;
      break;
    case 0x400B:
      if (regOffset != kNoOffset) soc::Write32(reg::kWindow + regOffset, value);
      // The offset serves one write. A second 0x400B without a new 0x400A writes nothing, though
      // it is answered as done.
      regOffset = kNoOffset;
      break;
    case 0x400C: keepRefIndex = value; break;
    case 0x400D: runProjectorOff = value; break;
    case 0x400E:
      presetVariant = value;
      // Prepare compares only the preset number, so without this reset a new variant of the same
      // preset would not reach the engine.
      currentPreset = CPDE_REGS_NONE;
      break;
    // Bit 0 makes GlimraGMCProcessResults ask for another run after a result, unless a scan is
    // going on. Bit 1 goes out as the calibration buffer's flag and keeps the host's calibration
    // from being taken. A value of 3 therefore repeats the run and leaves the calibration as it
    // is.
    case 0x400F:
      // A request asked again gets its four tries afresh.
      gmcFlags = value;
      gmcState = 0;
      gmcFailures = 0;
      gmcTemperature = 99999.0f;
      break;
    case 0x4010: faceAge = value; break;
    case 0x4011: ppdOff = value; break;
    case 0x4012: forcedGmc = value; break;
    case 0x4013: dumpMask = value; break;
    case 0x4014: dumpPeriod = value; break;
    case 0x4015: faceDumps = value; break;
    // The same two bits as for 0x400F, but for the second kind of run: bit 0 asks for it again
    // after a result, bit 1 keeps the present calibration.
    case 0x4016:
      gmcFlags2 = value;
      gmcState = 4;
      gmcFailures = 0;
      break;
    case 0x4017: noPassThrough = value; break;
    case 0x4018: word4018 = value; break;
    case 0x4019: flag4019 = value != 0; break;
    case 0x401A: rawDumpPeriod = value; break;
    case 0x401B: safetyMode = value; break;
    case 0x401C: bitExact = value != 0; break;
    default: break;  // other ids are ignored
  }
  return kCmdDone;
}

// The record has 12 bytes before the calibration. A refused record changes nothing, so a
// calibration that was valid stays in use, unlike in DoCalibLoad.
uint32_t CPDEProc::DoCalDataSet(uint8_t const* record, uint32_t length) {
  if (!record || length < kCalDataSetBytes) {
    CLogger::Print("ERR: PDE: CalDataSet of %u bytes refused\n", length);
    return kCmdRefused;
  }
  auto const& incoming = *reinterpret_cast<sCIspCmdChGlimraCalibration const*>(record + 12);
  if (!ValidateCalibration(incoming)) {
    CLogger::Print("ERR: PDE: PCE Calibration loading failed! (%x, %d != %lu)\n", U32(record + 12), int(length - 12),
                   static_cast<unsigned long>(kCalibrationBytes));
    return kCmdRefused;
  }
  std::memcpy(calibration, &incoming, kCalibrationBytes);
  calibrationValid = true;
  currentPreset = CPDE_REGS_NONE;
  return kCmdDone;
}

// Reads a load record (type at byte 12, file address at 16, size at 20) and returns the file where
// it lies, without a copy. On a null or short record `type` and `size` aren't written, so the
// callers set them to 0 first for their messages.
uint8_t const* CPDEProc::LoadedFile(uint8_t const* load, uint32_t length, uint32_t* type, uint32_t* size) {
  if (!load || length < kDataFileLoadBytes) return nullptr;
  *type = U32(load + 12);
  uint32_t const address = U32(load + 16);
  *size = U32(load + 20);
  // The address comes from the record, so the whole range is checked before a byte of the file is
  // read. A size of 0 is refused too.
  if (*size == 0 || !IOProcessorRangeValid(address, *size)) return nullptr;
  return reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
}

// Accepts types 0x100 to 0x1FF, as the low byte is masked off: 0x123 passes and 0x203 doesn't. The
// registry receives the file's address, not its bytes, so the file must stay in place after the
// command.
uint32_t CPDEProc::DoRefLoad(uint8_t const* load, uint32_t length) {
  uint32_t type = 0, size = 0;
  uint8_t const* file = LoadedFile(load, length, &type, &size);
  RefFooter footer{};
  if (!file || (type & ~0xFFu) != 0x100 || !ReadRefFooter(file, size, &footer)) {
    CLogger::Print("ERR: PDE: reference file refused (type 0x%x, %u bytes)\n", type, size);
    return kCmdRefused;
  }
  if (!refs.Register(type, reinterpret_cast<uintptr_t>(file), size, footer)) {
    CLogger::Print("WRN: PDE: reference 0x%x ignored (slot %u group %u)\n", type, footer.slot, footer.group);
    return kCmdRefused;
  }
  if (cachedRefType == type) cachedRefType = 0;  // reloaded: decode it again
  return kCmdDone;
}

// A refused file also withdraws the calibration already held: its bytes stay, but
// `calibrationValid` is cleared, and DoCalDataGet then reports none.
uint32_t CPDEProc::DoCalibLoad(uint8_t const* load, uint32_t length) {
  uint32_t type = 0, size = 0;
  uint8_t const* file = LoadedFile(load, length, &type, &size);
  uint32_t const first = file && size >= 4 ? U32(file) : 0;
  auto const* incoming = reinterpret_cast<sCIspCmdChGlimraCalibration const*>(file);
  // The size is compared before ValidateCalibration sees the data, so a short file isn't read past
  // its end. `incoming` may be null here and is dereferenced only after the first two tests.
  if (!file || size != kCalibrationBytes || !ValidateCalibration(*incoming)) {
    CLogger::Print("ERR: PDE: PCE Calibration loading failed! (%x, %d != %lu)\n", first, int(size),
                   static_cast<unsigned long>(kCalibrationBytes));
    calibrationValid = false;
    currentPreset = CPDE_REGS_NONE;
    return kCmdRefused;
  }
  std::memcpy(calibration, incoming, kCalibrationBytes);
  calibrationValid = true;
  currentPreset = CPDE_REGS_NONE;
  uint8_t const* u = file + 8;
  CLogger::Print(
      "[PDE] PCE Calibration v%d loaded! (UUID: "
      "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X)\n",
      int(first), u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return kCmdDone;
}

uint32_t CPDEProc::DoSpotDbLoad(uint8_t const* load, uint32_t length) {
  uint32_t type = 0, size = 0;
  uint8_t const* file = LoadedFile(load, length, &type, &size);
  uint32_t const version = file && size >= 4 ? U32(file) : 0;
  // Follows the latest load: a refused file clears the flag even if an earlier database had been
  // accepted.
  spotDbLoaded = file && ppd->setSpotDB(file, size);
  if (!spotDbLoaded) {
    CLogger::Print("ERR: PDE: Spot DB loading failed! (%x)\n", version);
    return kCmdRefused;
  }
  CLogger::Print("[PDE] PPD v%s: Spot DB v%d loaded!\n", "1.51", int(version));
  return kCmdDone;
}

// ---- Deliveries and the queue -------------------------------------------

void CPDEProc::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                               void* extra) {
  // From here on the delivery's buffers are this filter's to give back: a path must release them,
  // record them in `inputs` or queue them. The record and the queue entry have room for
  // kMaxBuffers, so a larger delivery has to be refused before either is filled.
  if (count > kMaxBuffers) {
    CLogger::Print("ERR: PDE: delivery of %lu buffers refused\n", count);
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
    return;
  }
  unsigned long const channel = pin / kInPins;
  // Handled ahead of the `busy` test, so loop results are taken even while a job runs and never
  // use a place in the queue.
  if (pin % kInPins == 5) {  // GMS loop results: nothing held
    SDoFUpdateGMSLoopResults(extra, extraLength);
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
    return;
  }
  // While a GMC run holds the frame set, some infrared deliveries can be settled without the
  // engine; GmcHeldDelivery returns true for those. Others wait in the queue.
  if (busy) {
    if (GmcHoldsEngine() && GmcHeldDelivery(pin, count, buffers)) return;
    PushToFilterQueue(pin, count, buffers, extraLength, extra);
    return;
  }
  eCPDEUseCase const uc = GetUseCaseFromPin(pin);
  auto releaseAll = [&] {
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  };
  if (uc == CPDE_USECASE_REAR_SDOF) {
    // A frame older than the last stored one (serial order of the 24-bit
    // tags) is dropped.
    uint32_t const tag = count > 1 ? pde::FrameFieldsOf(buffers[1]).syncWord & 0xFFFFFF : 0;
    // With no earlier tag to compare with, the frame is accepted. Only the low 24 bits count, so
    // 0x01000005 is tag 5. The queue is popped after a drop because no job will finish to do it.
    if (anyTag && SyncTagNewer(lastTag, tag)) {
      CLogger::Print("WRN: PDE: SDoF frame with sync tag %u older than %u dropped\n", tag, lastTag);
      releaseAll();
      PopAndHandleFromFilterQueue();
      return;
    }
    if (channel != 0 && channel != 1) {
      CLogger::Print("ERR: PDE: unknown input channel for rear portrait %zu\n", size_t(channel));
      releaseAll();
      PopAndHandleFromFilterQueue();
      return;
    }
    RecordInput(uc, channel, count, buffers, extraLength, extra);
    bool const pairOutputs = teleStoredFirst;  // the outputs taken for the stored tele serve the pair
    if (!pairOutputs) SaveOutputBuffers(uc, channel);
    outputs[uc].extraLength = extraLength;
    // True means a job is running, and SignalProcessor gives the buffers back when it ends. The
    // front and infrared handlers below follow the same rule.
    if (SDoFHandleFrame(channel)) return;
    // Stored or refused: no job. A stored tele keeps its outputs for the pair.
    ReleaseInputs(uc);
    if (!teleStoredFirst) ReleaseOutputs(uc);
    busy = false;
    currentUseCase = CPDE_USECASE_NONE;
    PopAndHandleFromFilterQueue();
    return;
  }
  if (uc == CPDE_USECASE_FRONT_STEREO && (channel == 2 || channel == 3)) {
    if (channel == 3) {
      RecordInput(uc, channel, count, buffers, extraLength, extra);
      SaveOutputBuffers(uc, channel);
      outputs[uc].extraLength = extraLength;
      if (FrontStereoHandleFrameIr()) return;
      FreeUseCase(uc);
      return;
    }
    // The RGB frame: recorded in the split record (unused on this device),
    // the pair's outputs are the IR frame's.
    RecordInput(CPDE_USECASE_SPLIT_PD, channel, count, buffers, extraLength, extra);
    // RecordInput has just set this to the split record's use case, but the frame belongs to the
    // front pair.
    currentUseCase = uc;
    outputs[uc].outputs[kHostMeta] = inputs[CPDE_USECASE_SPLIT_PD].buffers[2];
    if (FrontStereoHandleFrameRGB()) return;
    // Without an infrared frame waiting there is no pair to end, so only the RGB frame's record is
    // released and the queue moves on.
    bool const paired = frontState != 0 && adjacent.buffers[0];
    if (paired) {
      FrontStereoEnd();
    } else {
      ReleaseInputs(CPDE_USECASE_SPLIT_PD);
      busy = false;
      currentUseCase = CPDE_USECASE_NONE;
      PopAndHandleFromFilterQueue();
    }
    return;
  }
  if (uc == CPDE_USECASE_FRONT_STEREO)
    CLogger::Print("ERR: PDE: unknown input channel for front portrait %zu\n", size_t(channel));
  // Nothing has been recorded for these deliveries and `busy` is still clear, so releasing the
  // buffers is enough before the next entry is taken.
  if (uc == CPDE_USECASE_NONE || uc == CPDE_USECASE_SPLIT_PD || uc == CPDE_USECASE_FRONT_STEREO) {
    if (uc == CPDE_USECASE_SPLIT_PD)
      CLogger::Print("ERR: PDE: Split PD is not supported in Oxwen or Treslo based devices\n");
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
    PopAndHandleFromFilterQueue();
    return;
  }
  RecordInput(uc, channel, count, buffers, extraLength, extra);
  SaveOutputBuffers(uc, channel);
  outputs[uc].extraLength = extraLength;
  bool const started = GlimraHandleDelivery();
  if (!started) {
    ReleaseInputs(uc);
    ReleaseOutputs(uc);
    busy = false;
    currentUseCase = CPDE_USECASE_NONE;
    PopAndHandleFromFilterQueue();
  }
}

// Marks the filter busy and takes over the buffers. Old pointers in the record are overwritten,
// not released, so the use case must have been freed before. Slots beyond `count` become null,
// which is what ReleaseInputs skips, and `extra` is cut to the room in the record.
void CPDEProc::RecordInput(eCPDEUseCase uc, unsigned long channel, unsigned long count, CBuffer** buffers,
                           unsigned long extraLength, void const* extra) {
  busy = true;
  currentUseCase = uc;
  InputRefs& in = inputs[uc];
  in.channel = channel;
  in.count = count;
  for (unsigned long k = 0; k < kMaxBuffers; ++k) in.buffers[k] = k < count ? buffers[k] : nullptr;
  in.extraLength = extraLength < sizeof in.extra ? extraLength : sizeof in.extra;
  if (extra && in.extraLength) std::memcpy(in.extra, extra, in.extraLength);
  ++in.outstanding;
}

// Configures the engine only when the preset changes. The calibration and the variant aren't
// compared, so code that changes them must set `currentPreset` to CPDE_REGS_NONE. On false the
// caller must not start a job.
bool CPDEProc::Prepare(sCIspCmdChGlimraCalibration const* cal, uint32_t preset, OutputRefs const& o) {
  if (preset == currentPreset) return true;
  int const status = drv->PrepareCfg(cal, preset, presetVariant, o.width, o.height, false, 0, 0, 0, 0);
  if (status < 0) {
    // Nothing was copied: no trigger, and the next job prepares again.
    CLogger::Print("ERR: PDE: PrepareCfg of preset %u failed (%d)\n", preset, status);
    currentPreset = CPDE_REGS_NONE;
    return false;
  }
  currentPreset = preset;
  return true;
}

// The trigger comes last: the interrupt may follow at once, and by then the old status must be
// cleared, the line unmasked and `frameType` set, as SignalProcessor chooses the completion by it.
void CPDEProc::StartJob(uint32_t type, uint32_t mask) {
  drv->DMAResetStatus();
  if (CISRManager::instance) CISRManager::instance->Unmask(int(kJobLine));
  frameType = type;
  ++jobsSent;
  drv->DMATrigger(mask);
}

void CPDEProc::ReadBuffer(unsigned channel, CBuffer* buffer) {
  drv->SetRMAChannel(channel, buffer->Address(0), buffer->Size(0));
  drv->SetRMAStride(channel, buffer->Stride(0));
}

void CPDEProc::PostFrame(eCPDEUseCase uc, CBuffer* const* list, unsigned long n) {
  OutputRefs const& o = outputs[uc];
  InputRefs const& in = inputs[uc];
  yombleMsg m{};
  // The output record keeps the length as delivered, while RecordInput stored at most the size of
  // `in.extra`; the same cut here keeps the copy inside the stored bytes.
  unsigned long const extra = o.extraLength < sizeof in.extra ? o.extraLength : sizeof in.extra;
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, uint32_t(yombleMsg::kRefLength + extra));
  m.ref.count = n;
  for (unsigned long k = 0; k < n; ++k) m.ref.buffers[k] = list[k];
  std::memcpy(m.ref.extra, in.extra, extra);
  if (OutputPipe(o.pinFrame) && OutputPost(o.pinFrame, &m, 0) != 0)
    CLogger::Print("ERR: PDE: PDE2Sink full, frame of use case %u dropped\n", unsigned(uc));
}

// True while an infrared frame set is kept after its engine job, waiting for the host's answer.
// `busy` stays set all that time although the engine itself has nothing to do.
bool CPDEProc::GmcHoldsEngine() const {
  return gmcInFlight && gmcUseCase == 1 && currentUseCase == CPDE_USECASE_GLIMRA &&
         (gmcState == kGmcInFlight || gmcState == kGmcScan);
}

// Returns true when the delivery has been dealt with and its buffers released, false when the
// caller should queue it. At least three buffers are needed, since the frame's fields are read
// from buffer 1 and the depth section is written in buffer 2.
bool CPDEProc::GmcHeldDelivery(unsigned long pin, unsigned long count, CBuffer** buffers) {
  unsigned long const p = pin % kInPins;
  if ((p != 0 && p != 3) || count < 3) return false;  // IR deliveries only
  if (!View(buffers[1]).Has(0, meta::kFrameMetaBytes)) return false;
  FrameFields const frameMeta = FrameFieldsOf(buffers[1]);
  uint32_t const request = frameMeta.depthRequest;
  uint32_t const kind = frameMeta.frameKind;
  uint32_t const subMode = frameMeta.subMode;
  auto release = [&] {
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  };
  if (request == meta::kNoRequest) return false;  // always queued
  if (request == 3 && kind != 11) {
    CLogger::Print("WRN: PDE: frame of kind %u for request 3 dropped while GMC runs\n", kind);
    release();
    return true;
  }
  if ((subMode == 0 || subMode == 0x1000) && !runProjectorOff) {
    // Projector off: no engine job, the frame's section says so at once.
    if (uint8_t* s = View(buffers[2]).Section(meta::kDepthSection, kDepthSectionBytes)) {
      // Cleared as a whole before the id is written, so a reader finds a section with its id and
      // zeros, not data left in the buffer. A frame without the section is released all the same.
      std::memset(s, 0, kDepthSectionBytes);
      uint32_t const id = kDepthSectionId;
      std::memcpy(s, &id, 4);
    }
    release();
    return true;
  }
  return false;
}

void CPDEProc::PushToFilterQueue(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                                 void const* extra) {
  unsigned const ring = unsigned(pin / kInPins) % kRings;
  // kRingMax must stay below kRingSlots: a ring filled to its last slot would have equal head and
  // tail and look empty.
  if (Queued(ring) >= kRingMax) {
    // Refused: the delivery's buffers go back, nothing is kept.
    CLogger::Print("ERR: PDE: Busy. Queue is full!\n");
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
    ++queueDrops;
    return;
  }
  // If this is the only ring in use, the next pop starts with it. Otherwise the turn already set
  // is kept, so a new delivery doesn't push ahead of the other channels.
  bool othersEmpty = true;
  for (unsigned r = 0; r < kRings; ++r)
    if (r != ring && Queued(r)) othersEmpty = false;
  QueueEntry& e = rings[ring][tail[ring]];
  e.pin = pin;
  e.count = count;
  for (unsigned long k = 0; k < kMaxBuffers; ++k) e.buffers[k] = k < count ? buffers[k] : nullptr;
  e.extraLength = extraLength < sizeof e.extra ? extraLength : sizeof e.extra;
  if (extra && e.extraLength) std::memcpy(e.extra, extra, e.extraLength);
  tail[ring] = (tail[ring] + 1) % kRingSlots;
  if (othersEmpty) roundRobin = ring;
}

// Handles one waiting delivery, if there is one. Callers clear `busy` first; otherwise
// BufferProcessor would put the entry back at the tail, behind later ones of its channel. An entry
// that starts no job leads to another pop from within BufferProcessor, until a job starts or the
// rings are empty.
void CPDEProc::PopAndHandleFromFilterQueue() {
  for (unsigned k = 0; k < kRings; ++k) {
    unsigned const ring = (roundRobin + k) % kRings;
    if (!Queued(ring)) continue;
    // The turn passes to the following ring, so a crowded channel can't hold up the others: with
    // rings 0 and 2 waiting and the turn at 1, ring 2 is served and then ring 0.
    roundRobin = (ring + 1) % kRings;
    // A copy, because the slot is free once the head moves on, and a delivery queued during the
    // handling may overwrite it.
    QueueEntry e = rings[ring][head[ring]];
    head[ring] = (head[ring] + 1) % kRingSlots;
    BufferProcessor(e.pin, e.count, e.buffers, e.extraLength, e.extra);
    return;
  }
}

// Gives back the buffers of waiting deliveries without handling them. Moving the head is enough to
// forget an entry; the slot's contents stay until it is used again.
void CPDEProc::EmptyRing(unsigned ring) {
  while (Queued(ring)) {
    QueueEntry& e = rings[ring][head[ring]];
    for (uint64_t k = 0; k < e.count; ++k)
      if (e.buffers[k]) e.buffers[k]->Release(false, false);
    head[ring] = (head[ring] + 1) % kRingSlots;
  }
}

void CPDEProc::SaveOutputBuffers(eCPDEUseCase uc, unsigned long channel) {
  OutputRefs& o = outputs[uc];
  bool held = o.outOfBound != nullptr;
  for (CBuffer* b : o.outputs) held = held || b;
  // Buffers still held are released first, since the loop below overwrites the slots and their
  // references would be lost.
  if (held) {
    CLogger::Print("WRN: PDE: one of the output buffers was not released!!!\n");
    ReleaseOutputs(uc);
  }
  o.pinFrame = uint32_t(channel * kOutPins + CPDEPROC_OUTPUT_FRAME);
  o.pinIc = uint32_t(channel * kOutPins + CPDEPROC_OUTPUT_IC);
  o.pinDepth = uint32_t(channel * kOutPins + CPDEPROC_OUTPUT_DEPTH);
  o.pinAeir = uint32_t(channel * kOutPins + CPDEPROC_OUTPUT_AEIR);
  static constexpr struct {
    unsigned slot;
    uint32_t pool;
  } kTake[] = {{kDx, CPDEPROC_POOL_DX},     {kDy, CPDEPROC_POOL_DY},         {kGmcPoints, CPDEPROC_POOL_GMC},
               {kIrOut, CPDEPROC_POOL_IR},  {kDepth, CPDEPROC_POOL_DEPTH},   {kHedrix, CPDEPROC_POOL_HEDRIX},
               {kAux, CPDEPROC_POOL_AUX}};
  bool any = false;
  // A slot stays null when its pool is missing or gives no buffer, and that isn't an error here;
  // code that uses an output has to test it, as GlimraGMCRun does with its views.
  for (auto const& t : kTake) {
    CBufferPool* pool = Pool(channel * kPools + t.pool);
    o.outputs[t.slot] = pool ? pool->Get(0) : nullptr;
    any = any || o.outputs[t.slot];
  }
  CBufferPool* oob = Pool(channel * kPools + CPDEPROC_POOL_OUT_OF_BOUND);
  o.outOfBound = oob ? oob->Get(0) : nullptr;
  if (any || o.outOfBound) ++o.jobs;
}

void CPDEProc::ReleaseInputs(eCPDEUseCase uc) {
  InputRefs& in = inputs[uc];
  // Loops by reference so that the slot itself is cleared. A second call for the same use case
  // then finds nulls and releases nothing twice.
  for (CBuffer*& b : in.buffers) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
  in.count = 0;
  if (in.outstanding) --in.outstanding;
}

void CPDEProc::ReleaseOutputs(eCPDEUseCase uc) {
  OutputRefs& o = outputs[uc];
  for (unsigned k = 0; k < 8; ++k) {
    // The host-metadata slot is the input's buffer, released with it.
    if (o.outputs[k] && k != kHostMeta) o.outputs[k]->Release(false, false);
    o.outputs[k] = nullptr;
  }
  if (o.outOfBound) o.outOfBound->Release(false, false);
  o.outOfBound = nullptr;
}

// Both records are emptied and `busy` is cleared before the pop, as the popped delivery may belong
// to the same use case and fill them again right away.
void CPDEProc::FreeUseCase(eCPDEUseCase uc) {
  ReleaseOutputs(uc);
  ReleaseInputs(uc);
  busy = false;
  currentUseCase = CPDE_USECASE_NONE;
  PopAndHandleFromFilterQueue();
}

// ---- Completion, interrupt, power, channels ------------------------------

int CPDEProc::ISR(void* self) {
  auto* f = static_cast<CPDEProc*>(self);
  // Masked until StartJob opens the line for the next job. The read channels' status is stored
  // before the reset that follows, and `done` is set before the signal, so the woken task finds
  // both in place. The rest of the work is left to SignalProcessor.
  if (CISRManager::instance) CISRManager::instance->Mask(int(kJobLine));
  f->drv->StoreRMADoneStatus();
  f->drv->DMAResetStatus();
  f->done = true;
  KS_ISRsignal(SEMA(f->jobSema));
  return 1;
}

unsigned long CPDEProc::SignalProcessor(long sema) {
  if (sema == gmcSema || sema == gmcTimeoutSema) {
    GlimraGMCProcessResults(sema == gmcTimeoutSema);
    return 0;
  }
  if (sema != jobSema) return 0;
  ++jobsCompleted;
  // Cleared for the next job: PDEPowerDown takes a set flag to mean that the engine has finished
  // and would not wait.
  done = false;
  // A signal can still be pending after the power went off. ResetUseCases has then already given
  // the buffers back, so only the count is updated.
  if (!powered) return 0;
  switch (frameType) {
    case kFrameIr:
      if (irUseCase == CPDE_USECASE_FRONT_STEREO) {
        // The front IR frame waits in the adjacent store for its RGB
        // frame; the engine is free meanwhile.
        GlimraHandleFrameDone();
        // The references move to the adjacent store, and the record's slots are set to null so
        // that they have one owner. An earlier infrared frame whose RGB frame never came is
        // released first. The output buffers stay in the use case's record, for the pair.
        InputRefs& in = inputs[CPDE_USECASE_FRONT_STEREO];
        ReleaseAdjacent();
        adjacent.count = in.count;
        for (unsigned k = 0; k < kMaxBuffers; ++k) {
          adjacent.buffers[k] = in.buffers[k];
          in.buffers[k] = nullptr;
        }
        in.count = 0;
        irUseCase = CPDE_USECASE_GLIMRA;
        frontState = 1;
        busy = false;
        currentUseCase = CPDE_USECASE_NONE;
        PopAndHandleFromFilterQueue();
        break;
      }
      GlimraHandleFrameDone();
      // A GMC run for a depth request holds the frame set (and the
      // engine) until its results.
      if (gmcUseCase == 1 && gmcInFlight) break;
      FreeUseCase(CPDE_USECASE_GLIMRA);
      break;
    case kFrameIrReprocess:
      GlimraHandleReprocessFrameDone();
      FreeUseCase(CPDE_USECASE_GLIMRA);
      break;
    case kFrameFrontRgb:
      // True keeps the pair and `busy` as they are; the pair then ends in the kFrameFrontSecond
      // case.
      if (!FrontStereoHandleFrameFirstPassDone()) FrontStereoEnd();
      break;
    case kFrameFrontSecond:
      FrontStereoHandleFrameSecondPassDone();
      FrontStereoEnd();
      break;
    case kFrameRearFixed:
      // Nothing is freed after this first job: both frames and the outputs are kept until the
      // kFrameRearFixedSecond case.
      SDoFHandleFramesSIP0Done();
      break;
    case kFrameRear:
    case kFrameRearFixedSecond:
      SDoFHandleFramesDone();
      ReleaseAdjacent();
      FreeUseCase(CPDE_USECASE_REAR_SDOF);
      break;
    default:
      // Types up to 17 without a case of their own are freed silently; only larger values are
      // reported.
      if (frameType > 17) CLogger::Print("ERR: PDE: unknown frame type %u\n", frameType);
      FreeUseCase(currentUseCase);
      break;
  }
  return 0;
}

void CPDEProc::PDEPowerUp(unsigned long channel) {
  // Later calls change nothing, so `powerOwner` stays the channel that first switched the engine
  // on.
  if (powered) return;
  CPowerControlService* power = CPowerControlService::instance;
  if (power && power->IsPMUValid()) {
    power->PowerControl(kPowerDomain, true);
    // The engine's registers lost their static settings with its domain.
    if (TunableManager* tunables = TunableManager::GetInstance()) tunables->ReLoadStaticTunables(1);
  }
  powered = true;
  powerOwner = long(channel);
}

void CPDEProc::PDEPowerDown() {
  CPowerControlService* power = CPowerControlService::instance;
  // Not powered (no job ran): nothing to switch off, but frames held for a
  // pair still go back when the last channel stops.
  if (!powered && startedMask == 0) {
    ResetUseCases();
    return;
  }
  // Power stays on while a channel is still started and the engine has an owner; the last channel
  // to stop gets past this line.
  if (!powered || (powerOwner >= 0 && startedMask != 0)) return;
  // A job was sent and its interrupt hasn't come. The loop watches `done`, which ISR sets, as
  // `jobsCompleted` moves only once SignalProcessor runs. It gives up after 500 / 2 = 250 delays.
  if (jobsSent > jobsCompleted && !done) {
    int waited = 0;
    while (!done && waited < 500) {
      KS_delay(0, 2);
      waited += 2;
    }
    CLogger::Print("PDEPowerDown, wait completed, total delay %d\n", waited);
    if (!done) {
      // The engine may still write: stop it before its buffers go back.
      if (CISRManager::instance) CISRManager::instance->Mask(int(kJobLine));
      drv->ResetWMAChannels();
      drv->DMAResetStatus();
      CLogger::Print("ERR: PDE: engine did not complete, channels reset\n");
      // The lost job is counted as completed, so a later power-down doesn't wait for it again.
      jobsCompleted = jobsSent;
    }
  }
  if (power && power->IsPMUValid()) power->PowerControl(kPowerDomain, false);
  powered = false;
  // Buffers go back only now, when the engine has finished or been reset and can no longer write
  // to them.
  ResetUseCases();
}

// Returns the filter to its idle state and releases recorded, stored and queued buffers. The queue
// is emptied, not popped, so no new job starts during a stop.
void CPDEProc::ResetUseCases() {
  busy = false;
  powerOwner = -1;
  for (unsigned uc = 0; uc < 4; ++uc) {
    ReleaseInputs(eCPDEUseCase(uc));
    ReleaseOutputs(eCPDEUseCase(uc));
    inputs[uc].outstanding = 0;
  }
  ReleaseAdjacent();
  ReleaseInputs(CPDE_USECASE_SPLIT_PD);
  frontState = 0;
  irUseCase = CPDE_USECASE_GLIMRA;
  anyTag = false;
  ppx = ppy = 0.0;
  eflScale = 1.0;
  gmsCounter = 0;
  // The engine may lose its registers with the power, so the next job has to prepare its preset
  // afresh.
  currentPreset = CPDE_REGS_NONE;
  currentUseCase = CPDE_USECASE_NONE;
  refIndex = 255;
  gmcState = 0;
  gmcTemperature = 99999.0f;
  gmcInFlight = false;  // a late answer finds nothing to complete
  if (gmcTimer) KS_stop_timer(gmcTimer);
  fpdState = 0;
  for (unsigned r = 0; r < kRings; ++r) EmptyRing(r);
}

void CPDEProc::ChannelStarted(unsigned long channel) {
  // One bit per channel: channel 3 sets 0x8. Numbers from 32 up are ignored, as the mask has no
  // bit for them and the shift would be undefined.
  if (channel < 32) startedMask |= 1u << channel;
}

// For example, with channels 2 and 3 started the mask is 0xC. Stopping 3 leaves 0x4, so only ring
// 3 is emptied and an engine that is on stays on; stopping 2 afterwards empties all rings and lets
// PDEPowerDown switch it off.
void CPDEProc::ChannelStopped(unsigned long channel) {
  if (channel < 32) startedMask &= ~(1u << channel);
  CLogger::Print(
      "PCE ChannelStopped ch %zu. Frames sent to PCE %d, Completed by PCE %d, isBusy %u, startedChannels mask 0x%x\n",
      size_t(channel), int(jobsSent), int(jobsCompleted), unsigned(busy), startedMask);
  // Only the stopping channel's deliveries go back (all when none stays).
  if (startedMask == 0) {
    for (unsigned r = 0; r < kRings; ++r) EmptyRing(r);
  } else if (channel < kRings) {
    EmptyRing(unsigned(channel));
  }
  if (channel == 3) gmcState = 0;
  PDEPowerDown();
}
