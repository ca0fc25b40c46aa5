/*
 * Runs the camera lenses from one task: it owns up to `kChannels` channels, each with a lens
 * driver and, where the capture brings no focus machine, a focus driver. Callers use thin wrappers
 * that pack arguments into a record; `Post` sends it and waits, `CmdProcessor` and `Command` find
 * its case in a table on the task, and the result and reply come back in the same record. Focus
 * moves skip that path and go through a pending slot per channel. Timer and sensor interrupts only
 * stamp the time and signal semaphores, which `SignalHandle` turns into driver calls.
 * `Initialization` must come before `Setup`, which hands the semaphores to the drivers, and
 * `Setup` before a channel can start. A stop may be held over several ticks until its lens is at
 * rest.
 */
#include "camera/lens_controller.h"

#include <cmath>
#include <cstring>

#include "camera/analysis_frame_meta.h"
#include "camera/auto_focus_device.h"
#include "camera/config_drv.h"
#include "camera/frame_meta.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_filter_base.h"
#include "camera/isp_timer.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/pools.h"

// ---------------------------------------------------------------- dynamic voltage

namespace {
// A row serves two platform ids; a row for one id repeats it. `DynamicVoltageModelOf` matches only
// rows with `newest` set and copies the other fields by name, so a new field needs its own copy
// there.
struct sModelRow {
  uint32_t platforms[2];
  bool newest;
  float PA[4], RB[3], PB[4], RS, RA5, RB5;
};
constexpr sModelRow kModels[] = {
    {{0xa0, 0xa0}, false, {0.113f, 0.117f, 0.0653f, 0.1362f}, {0, 0, 0}, {0, 0, 0, 0}, 0.097f, 0.002f, 0},
    {{0xa1, 0xa1}, false, {0.085f, 0.122f, 0.1136f, 0.103f}, {0, 0, 0}, {0, 0, 0, 0}, 0.08f, 0.005f, 0},
    {{0xa2, 0xa4},
     false,
     {0.119f, 0.1f, 0.0613f, 0.0749f},
     {13.131f, 13.988f, 13.338f},
     {0.097f, 0.111f, 0.0537f, 0.0784f},
     0.072f,
     0.03f,
     0.002f},
    {{0xc2, 0xc3},
     true,
     {0.216f, 0.202f, 0.104f, 0.114f},
     {13.131f, 13.988f, 13.338f},
     {0.108f, 0.101f, 0.083f, 0.056f},
     0.101f,
     0.07f,
     0.033f},
    {{0xc4, 0xc4}, true, {0.163f, 0.115f, 0.083f, 0.115f}, {14.0f, 14.0f, 16.0f}, {0, 0, 0, 0}, 0.086f, 0.033f, 0},
};
}  // namespace

// Looks the platform up and fills the model. The model is reset first, so after a false answer it
// holds what `sDynamicVoltageModel{}` gives and not an earlier platform's numbers. The same reset
// supplies the fields that the table does not carry (`K1`, `K2`, `RA` and the voltage limits).
bool DynamicVoltageModelOf(uint32_t platform, sDynamicVoltageModel* model) {
  *model = sDynamicVoltageModel{};
  for (sModelRow const& r : kModels) {
    // A row must be marked newest and name the platform: 0xc3 finds the 0xc2/0xc3 row, while 0xa2
    // has a row that is passed over and ends in false.
    if (!r.newest || (platform != r.platforms[0] && platform != r.platforms[1])) continue;
    std::memcpy(model->PA, r.PA, sizeof model->PA);
    std::memcpy(model->RB, r.RB, sizeof model->RB);
    std::memcpy(model->PB, r.PB, sizeof model->PB);
    model->RS = r.RS;
    model->RA5 = r.RA5;
    model->RB5 = r.RB5;
    return true;
  }
  return false;
}

// Works out the supply code for two lenses fed from one output: the drop is computed for each of
// the three currents of both lenses, the largest wins, the margin is added, and the voltage is
// clamped and turned into a step number from 0 to 255.
int DynamicVoltageCode(sDynamicVoltageModel const& m, sDynamicVoltageCurrent const& a,
                       sDynamicVoltageCurrent const& b, float temperature, float margin) {
  constexpr float kAmpsPerCount = 0.00014648438f;  // 0.3 A / 2048
  float ia[3], ib[3];
  for (int i = 0; i < 3; ++i) {
    // Only the size of a current matters, so the sign of the raw count is dropped: 1024 and -1024
    // both give 0.15 A.
    ia[i] = std::fabs(static_cast<float>(a.current[i]) * kAmpsPerCount);
    ib[i] = std::fabs(static_cast<float>(b.current[i]) * kAmpsPerCount);
  }
  // Resistances are scaled with temperature around 25 degrees: at 25 the factor is 1, at 75 it is
  // 1 + 0.00404 x 50 = 1.202.
  float const k = 1.0f + 0.00404f * (temperature - 25.0f);
  float const sa = ia[0] + ia[1] + ia[2], sb = ib[0] + ib[1] + ib[2];
  // `RS` carries the current of both lenses, so a load on one raises the need of the other. With
  // `a` at counts 1024, -1024, 0 and `b` idle at 75 degrees, sa is 0.30 A and a 0.101 `RS` adds
  // 0.30 x 1.202 x 0.101 = 0.036 V to both sides.
  float const shared = (sa + sb) * k * m.RS;
  float const va = shared + sa * k * (m.RA5 + m.PA[0] + m.PA[1] + m.PA[2] + m.PA[3]);
  float const vb = shared + sb * k * (m.RB5 + m.PB[0] + m.PB[1] + m.PB[2] + m.PB[3]);
  float const base = m.K1 + m.K2;
  float v = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float const ca = base + va + k * ia[i] * m.RA[i];
    float const cb = base + vb + k * ib[i] * m.RB[i];
    // The first candidate seeds the maximum, so the result does not depend on the 0 that `v`
    // starts with.
    if (i == 0 || ca > v) v = ca;
    if (cb > v) v = cb;
  }
  v += margin;
  // Two lower and two upper limits apply and the tighter of each pair counts: the higher minimum
  // and the lower maximum. The upper limit is applied last, so it wins if the two ever cross.
  float const lo = m.Vmin1 > m.Vmin2 ? m.Vmin1 : m.Vmin2;
  float const hi = m.Vmax1 < m.Vmax2 ? m.Vmax1 : m.Vmax2;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  // Steps of 6.25 mV from 1.8 V, the fraction cut off: 2.803 V gives 160.48 and so code 160. Below
  // 1.8 V the code is 0, and from 3.39375 V on it stays at 255.
  double const q = (static_cast<double>(v) - 1.8) / 0.00625;
  if (q < 0) return 0;
  if (q >= 255) return 255;
  return static_cast<int>(q);
}

// ---------------------------------------------------------------- the filter

namespace {
using C = CLensController;

// A handle of 0 means that the pool gave no lock; then nothing is locked, and `Unlock` does
// nothing to match.
void Lock(long r) {
  if (r) KS_lockw(r);
}
void Unlock(long r) {
  if (r) KS_unlock(r);
}
// Takes a semaphore and, only when one was had, an object of the signal pool with it. Returns 0
// without a pool or a semaphore, which `Initialization` treats as a failure.
long Acquire() {
  if (!CSemaphorePool::instance) return 0;
  long const s = CSemaphorePool::instance->ObjectAcquire();
  if (s && CSignalPool::instance) CSignalPool::instance->Acquire();
  return s;
}
}  // namespace

C::CLensController(char const* name, CObject* parent, int priority, uint64_t value_, unsigned long channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, kInputPins, 0, 0), value(value_) {
  // Several tasks post to the controller by design (the camera controller's
  // workers, the capture): its resource serialises them.
  ShowCmdSendWarnMsg(false);
  // The two locks must stay separate. `Post` holds `resource` while it waits for the lens task,
  // and the task itself takes `moveLock` in `MoveTake`; with one lock for both, the task would
  // wait for a caller that is waiting for the task.
  if (CResourcePool::instance) {
    resource = CResourcePool::instance->ObjectAcquire();
    moveLock = CResourcePool::instance->ObjectAcquire();
  }
  // The captures' focus moves come here (the first controller made takes
  // them).
  if (!CImageCaptureOska::LensMover().move) CImageCaptureOska::LensMoverSet({this, &C::CaptureMove, &C::CaptureDrives});
}

// The context is the controller registered with `LensMoverSet`. The answer is per channel and is
// taken anew on each call, so it can change when `Setup` makes a driver.
bool C::CaptureDrives(void* context, unsigned long channel) {
  return static_cast<C*>(context)->Driver(channel) != nullptr;
}

// Without a fraction the shorter overload is used, which marks the second value as absent; passing
// a fraction of 0 would instead tell the driver that one is present. A nonzero answer means that
// the move was refused.
unsigned int C::CaptureMove(void* context, unsigned long channel, uint16_t position, uint16_t fraction,
                            bool withFraction) {
  auto* self = static_cast<C*>(context);
  return withFraction ? self->MoveToPosition(channel, position, fraction) : self->MoveToPosition(channel, position);
}

// The order matters. The capture's hook goes first so that no new move arrives, then the tick
// stops, then the drivers go, and the timer goes back only after that because finishing a held
// stop still uses it. The locks are returned last.
C::~CLensController() {
  // Only the controller that registered itself withdraws the hook; another one being destroyed
  // must leave it in place.
  if (CImageCaptureOska::LensMover().context == this) CImageCaptureOska::LensMoverSet({});
  LensCtrlStop();
  TearDownDrivers();
  if (timer && CSystemConfigurator::instance) CSystemConfigurator::instance->ISPTimerReturn(timer);
  timer = nullptr;
  if (CResourcePool::instance) {
    if (resource) CResourcePool::instance->ObjectReturn(resource);
    if (moveLock) CResourcePool::instance->ObjectReturn(moveLock);
  }
}

// Collects the semaphores that the task waits on and spawns it. The result is 0xFFFFFFFF when a
// semaphore is missing, and then no task runs; otherwise it is the answer of `Spawn`.
unsigned int C::Initialization(long const* extra, unsigned int count, unsigned int stack) {
  tickTraceCount = 0;
  ticks = 0;
  if (!timer && CSystemConfigurator::instance) timer = CSystemConfigurator::instance->ISPTimerGet();
  // Room for every channel's semaphores, the tick and move semaphores, and up to 8 that the caller
  // adds. More than 8 extras are cut off by the loop below.
  long list[kChannels * kSemasPerChannel + 2 + 8] = {};
  unsigned long n = 0;
  for (unsigned int i = 0; i < count && extra && i < 8; ++i) list[n++] = extra[i];
  // Each semaphore is stored twice: in the list for the task to wait on, and in `semas` so that
  // `SignalHandle` can tell by its handle which channel and event it stands for.
  for (unsigned long ch = 0; ch < kChannels; ++ch)
    for (unsigned long k = 0; k < kSemasPerChannel; ++k) list[n++] = semas[ch][k] = Acquire();
  list[n++] = tickSema = Acquire();
  list[n++] = moveSema = Acquire();
  // The check covers the whole list, so a 0 among the caller's extra handles fails the start as
  // well.
  for (unsigned long i = 0; i < n; ++i)
    if (!list[i]) return 0xFFFFFFFF;
  // Before the spawn, so that the task finds the platform and the voltage model in place at its
  // first tick.
  CommonInit();
  return Spawn(stack ? stack : kStack, n, list, true);
}

// Switches platform and recomputes what follows from it. An id of 0 means the board's own where an
// environment exists. An earlier `DynamicVoltageEnable` command is overridden, because
// `CommonInit` sets the enable from the model lookup.
void C::PlatformSet(uint32_t id) {
  platform = id;
  CommonInit();
}

// Resolves the platform id and decides whether the supply is adjusted at run time: on for a
// platform with a model, off for any other. It can run again at any time before or after the task
// starts.
void C::CommonInit() {
  if (CEnvironment::instance && platform == 0) platform = CEnvironment::instance->BoardId();
  dvEnable = 1;
  bool const known = DynamicVoltageModelOf(platform, &dvModel);
  if (!known) {
    dvEnable = 0;
    // These ids turn the adjustment off like any other without a model, but without the log line.
    bool const silent = (platform >= 0xb4 && platform <= 0xb7) || platform == 0x2c || platform == 0x2d;
    if (!silent) CLogger::Print("%s: platform ID 0x%zx is not support\n", Name(), static_cast<size_t>(platform));
  }
  // A margin of 0 counts as not set and becomes 0.2 V; a margin set earlier survives a change of
  // platform.
  if (dvMargin == 0.0f) dvMargin = 0.2f;
}

// Finishes the held stops of all channels in a first pass and deletes drivers only in a second
// one.
void C::TearDownDrivers() {
  // A stop still waiting for its park ends (and its caller hears) before
  // its drivers go.
  for (unsigned long ch = 0; ch < kChannels; ++ch)
    if (heldStop[ch].held && drv[ch]) ChannelStopFinish(ch);
  for (unsigned long ch = 0; ch < kChannels; ++ch) {
    delete drv[ch];
    // The pointers are nulled because every handler tests them, and because `Setup` makes drivers
    // only where it finds a null one.
    drv[ch] = nullptr;
    delete af[ch];
    af[ch] = nullptr;
  }
}

// The commands.

unsigned int C::Post(uint32_t id, unsigned long channel, void const* args, unsigned long length, void* reply,
                     unsigned long replyLength) {
  // The record lives on this stack frame. That works because `Cmd` is waited for before the
  // function returns, also when a handler detaches the command and acknowledges it later.
  sCIOObjectCmd record;
  // Held from taking the sequence number to the end of the command, so callers go through one at a
  // time. A long command, such as a calibration run, therefore delays the other posters too, but
  // not `PostMove`, which uses the other lock.
  Lock(resource);
  unsigned int r = CICCmdBuild(&record, CmdSequenceNext(), id, channel, 1, args, length);
  if (r == 0) r = Cmd(&record, -1);
  Unlock(resource);
  if (r != 0) return r;
  // The reply lies where the parameters were, so bytes that the handler did not write come back as
  // the caller sent them. The copy is made even when the handler refused; callers check the
  // returned status before they use it.
  if (reply && replyLength) std::memcpy(reply, record.msg.cmd.args + CICCmdLayout::kParamsAt, replyLength);
  // There are two layers of result: a nonzero `r` above says that the command was not carried out
  // as a message, while this is the handler's own answer, which `CmdProcessor` put there.
  return record.msg.reserved;
}

// Runs on the lens task for each posted command and leaves the handler's result in the record for
// `Post` to return.
unsigned long C::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
  CICCmdView view(code, length, capacity, args);
  unsigned long const r = Command(view);
  // The result is stored only when these arguments belong to the command now being processed;
  // otherwise it would overwrite the status of an unrelated record. It is cut to 32 bits, so -1
  // reaches the caller as 0xFFFFFFFF.
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = static_cast<uint32_t>(r);
  return r;
}

// One command as its case sees it: the record, the channel (0 for the
// global ones) and the channel's drivers.
struct sLensCommand {
  C& lc;
  CICCmdView& v;
  unsigned long ch;
  // Null until `Setup` has run for the channel.
  CLensCtrlDrv* d;
  // Can be null while `d` is not: a channel whose capture brought its own focus machine has no
  // focus driver.
  CLensCtrlAfDrv* a;
  // The channel's focus servo, or null.
  CLensCtrlApsDrv* Aps() const { return d ? d->Aps() : nullptr; }
  // The argument at `offset`; the case's shortest record holds it.
  template <class T>
  T Arg(unsigned long offset) const {
    // Starts from zero and is filled from the parameter bytes; the offset counts from the first
    // parameter, not from the start of the record.
    T value{};
    v.Get(offset, &value);
    return value;
  }
};

// One case: the id, the shortest record (parameter bytes), the handler.
struct sLensCommandCase {
  uint32_t id;
  // Must reach the end of the last argument that the handler reads. The focus offset reads an i32
  // at 0 and a u8 at 4, so its length is 5.
  uint16_t minLength;
  unsigned long (*handler)(sLensCommand& c);
};

// The cases, one small function each. A case reads its arguments from a
// record at least its shortest long (a shorter one is refused with 1
// before it runs). A case that acts on the channel's lens driver, focus
// servo or image sensor refuses a channel without it (NoDriver, NoServo,
// Absent); the suspend's park, the recovery and the cases with nothing
// to do answer 0 with nothing done for such a channel. (A friend: the
// cases reach the controller's drivers and state.)
class CLensCommands {
 public:
  // Keeps the sign bits: a driver's -1 becomes all ones, which `Post` hands on as 0xFFFFFFFF, so a
  // failure never turns into 0.
  static unsigned long Status(int r) { return static_cast<unsigned long>(r); }
  // The ids taken and answered 0 with nothing to do.
  static unsigned long Nothing(sLensCommand&) { return 0; }
  // A command for a channel without the driver or servo it acts on does
  // nothing and is refused (1) with a line, so that the host is not told
  // that something took it.
  static bool Absent(C const& lc, unsigned long ch, void const* driver, char const* what, char const* missing) {
    // True means refused, so that a handler can write `if (...) return 1`; the log line comes only
    // in that case.
    if (driver) return false;
    CLogger::Print("ERR: %s: %s for channel %lu: no %s: refused\n", lc.Name(), what, ch, missing);
    return true;
  }
  static bool Absent(sLensCommand& c, void const* driver, char const* what, char const* missing) {
    return Absent(c.lc, c.ch, driver, what, missing);
  }
  static bool NoDriver(C const& lc, unsigned long ch, char const* what) {
    return Absent(lc, ch, lc.drv[ch], what, "lens driver");
  }
  static bool NoDriver(sLensCommand& c, char const* what) { return NoDriver(c.lc, c.ch, what); }
  // One test covers both cases, because `Aps()` is null without a lens driver as well as without a
  // servo. A handler past it may use `c.d` as well, as `ApsPositionGet` does.
  static bool NoServo(sLensCommand& c, char const* what) { return Absent(c, c.Aps(), what, "focus servo"); }

  // Restarts the lens driver alone. The focus driver, the count of started channels and `enabled`
  // are left as they are, and a channel without a driver gets only the log line.
  static unsigned long Restart(sLensCommand& c) {
    if (c.d) {
      c.d->Stop();
      c.d->Start(false);
    }
    CLogger::Print("%s: %s: Reset unsupported!\n", c.lc.Name(), "CmdProcessor");
    return 0;
  }
  // The focus, stabiliser and sensor devices and the capture's focus
  // machine (four u64): the channel's drivers, made once; the focus
  // movement driver only without the capture's machine.
  static unsigned long Setup(sLensCommand& c) {
    // A second setup keeps the first drivers and answers 0; the devices it brought are not looked
    // at.
    if (c.d) return 0;
    void* ptr[4];
    // The pointers travel as 64-bit words whatever the pointer size here, so the record is 4 x 8 =
    // 32 bytes, the table's shortest length.
    for (int i = 0; i < 4; ++i) ptr[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(c.Arg<uint64_t>(8 * i)));
    char name[16];
    std::snprintf(name, sizeof name, "LensDrv%zu", static_cast<size_t>(c.ch));
    // The drivers keep these handles, so the semaphores must exist by now: `Initialization` has to
    // run before the first setup.
    long const* semas = c.lc.semas[c.ch];
    CLensCtrlDrv* d =
        new CLensCtrlDrv(name, &c.lc, static_cast<CAutoFocusDevice*>(ptr[0]), static_cast<COisDevice*>(ptr[1]),
                         static_cast<CImageSensor*>(ptr[2]), ptr[3], {semas[C::kI2CEvent], semas[C::kOisSettle]},
                         static_cast<unsigned int>(c.ch), 1000, nullptr);
    c.lc.drv[c.ch] = d;
    if (!ptr[3]) {
      std::snprintf(name, sizeof name, "LensAfDrv%zu", static_cast<size_t>(c.ch));
      c.lc.af[c.ch] = new CLensCtrlAfDrv(name, &c.lc, static_cast<unsigned int>(c.ch), d, semas[C::kFocusStep]);
    }
    return 0;
  }
  static unsigned long PropertyWrite(sLensCommand& c) {
    return c.lc.PropertyWriteHandle(c.ch, c.Arg<uint32_t>(0), c.Arg<uint32_t>(4));
  }
  static unsigned long PropertyRead(sLensCommand& c) {
    // Starts as the value that the caller sent. A property that `PropertyReadHandle` does not fill
    // is answered with that same value and status 0.
    uint32_t value = c.Arg<uint32_t>(4);
    unsigned long const r = c.lc.PropertyReadHandle(c.ch, c.Arg<uint32_t>(0), &value);
    c.v.Reply(4, value);
    return r;
  }

  // The stabilisation servo.
  static unsigned long OisModeSet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser mode")) return 1;
    return Status(c.d->OisModeSet(c.Arg<uint32_t>(0)));
  }
  static unsigned long OisModeGet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser mode read")) return 1;
    c.v.Reply(0, c.d->OisMode());
    return 0;
  }
  static unsigned long OisPositionSet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser position")) return 1;
    c.d->OisPositionSet(c.Arg<int32_t>(0), c.Arg<int32_t>(4));
    return 0;
  }
  static unsigned long OisActuatorSet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser drive")) return 1;
    c.d->OisActuatorSet(c.Arg<int16_t>(0), c.Arg<int16_t>(2));
    return 0;
  }
  // The readbacks: 0 with nothing written when the driver has no
  // stabiliser.
  static unsigned long OisPositionGet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser position read")) return 1;
    CLensCtrlDrv::sOisPositionReadback p{};
    // The record is answered only when the driver read it; a reply that does not fit makes the
    // command fail with 1.
    if (c.d->OisPositionGet(&p) == 0) return c.v.Reply(0, p) ? 0 : 1;
    return 0;
  }
  static unsigned long OisActuatorGet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser drive read")) return 1;
    int16_t raw[2] = {};
    if (c.d->OisDevice() && c.d->OisActuatorGet(&raw[0], &raw[1]) == 0) return c.v.Reply(0, raw) ? 0 : 1;
    return 0;
  }
  static unsigned long OisTemperatureGet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser temperature read")) return 1;
    int16_t t = 0;
    if (c.d->OisTemperatureGet(&t) == 0) return c.v.Reply(0, t) ? 0 : 1;
    return 0;
  }
  static unsigned long OisEndstopGet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser end stops read")) return 1;
    int32_t stops[4] = {};
    if (c.d->OisEndstopGet(stops) == 0) return c.v.Reply(0, stops) ? 0 : 1;
    return 0;
  }
  // The mode goes to the stabiliser and to the supply's boost output.
  static unsigned long OisBoostModeSet(sLensCommand& c) {
    // No refusal here: the supply's output is set even on a channel without a driver, and a build
    // with no supply object still passes the mode to the stabiliser.
    uint32_t const mode = c.Arg<uint32_t>(0);
    if (c.d) c.d->OisBoostModeSet(mode);
    if (CPowerSupply* p = CPowerSupply::instance)
      p->MiscOutputSet(ePowerOutputOisBoost, 0.0f, static_cast<int>(mode), ~0ul);
    return 0;
  }
  static unsigned long OisBoostModeGet(sLensCommand& c) {
    if (NoDriver(c, "stabiliser boost mode read")) return 1;
    if (c.d->Ois()) return c.v.Reply(0, c.d->OisBoostModeGet()) ? 0 : 1;
    return 0;
  }
  static unsigned long OisAfeOn(sLensCommand& c) {
    if (NoDriver(c, "stabiliser front end")) return 1;
    c.d->OisAfeBiasOn(c.Arg<uint8_t>(0) != 0);
    return 0;
  }
  static unsigned long OisActivePreviewLimit(sLensCommand& c) {
    if (NoDriver(c, "stabiliser preview limit")) return 1;
    c.d->OisActivePreviewLimitSet(c.Arg<int32_t>(0));
    return 0;
  }
  static unsigned long PWMModeSet(sLensCommand& c) {
    if (NoDriver(c, "drive mode")) return 1;
    c.d->PWMModeset(c.Arg<int8_t>(0), c.Arg<int8_t>(1));
    return 0;
  }
  static unsigned long ApsAfeOn(sLensCommand& c) {
    if (NoDriver(c, "focus servo front end")) return 1;
    c.d->ApsAfeBiasOn(c.Arg<uint8_t>(0) != 0);
    return 0;
  }
  static unsigned long PflDacFitGet(sLensCommand& c) {
    if (NoDriver(c, "focus fit read")) return 1;
    if (Absent(c, c.d->Sensor(), "focus fit read", "image sensor")) return 1;
    // The words are zeroed before the sensor is asked, so a sensor that writes none of them
    // answers zeros.
    uint32_t fit[3] = {};
    c.d->Sensor()->PflDacFitGet(&fit);
    return c.v.Reply(0, fit) ? 0 : 1;
  }
  static unsigned long LensTemperatureGet(sLensCommand& c) {
    if (NoDriver(c, "lens temperature read")) return 1;
    int t = 0;
    int const r = c.d->LensTemperatureGet(&t);
    // The temperature is written back only when the read worked; the driver's status is the answer
    // either way.
    if (r == 0) c.v.Reply(0, static_cast<int32_t>(t));
    return Status(r);
  }

  // The focus servo.
  static unsigned long ApsModeSet(sLensCommand& c) {
    if (NoServo(c, "focus servo mode")) return 1;
    return Status(c.Aps()->ApsModeSet(c.Arg<uint32_t>(0)));
  }
  static unsigned long ApsRequestedModeGet(sLensCommand& c) {
    if (NoServo(c, "focus servo requested mode read")) return 1;
    c.v.Reply(0, c.Aps()->ApsRequestedModeGet());
    return 0;
  }
  static unsigned long ApsModeGet(sLensCommand& c) {
    if (NoServo(c, "focus servo mode read")) return 1;
    c.v.Reply(0, c.Aps()->ApsModeGet());
    return 0;
  }
  static unsigned long ApsPositionSet(sLensCommand& c) {
    if (NoServo(c, "focus servo position")) return 1;
    c.Aps()->ApsPositionSet(c.Arg<int32_t>(0));
    return 0;
  }
  static unsigned long ApsActuatorSet(sLensCommand& c) {
    if (NoServo(c, "focus servo drive")) return 1;
    c.Aps()->ApsActuatorSet(c.Arg<int16_t>(0));
    return 0;
  }
  static unsigned long ApsPositionGet(sLensCommand& c) {
    if (NoServo(c, "focus servo position read")) return 1;
    CLensCtrlApsDrv::sLCApsPosition p{};
    c.Aps()->ApsPositionGet(&p);
    c.d->OisLastPosition(&p.oisX, &p.oisY);  // this lens's last stabiliser position
    return c.v.Reply(0, p) ? 0 : 1;
  }
  static unsigned long ApsActuatorGet(sLensCommand& c) {
    if (NoServo(c, "focus servo drive read")) return 1;
    int16_t raw = 0;
    // A failed read leaves the reply area alone and returns the driver's status, so the caller's
    // value is not replaced.
    int const r = c.Aps()->ApsActuatorGet(&raw);
    if (r == 0) c.v.Reply(0, raw);
    return Status(r);
  }
  static unsigned long ApsDistanceSet(sLensCommand& c) {
    if (NoServo(c, "focus servo distance")) return 1;
    c.Aps()->ApsDistanceSet(c.Arg<int32_t>(0));
    return 0;
  }
  static unsigned long ApsDistanceGet(sLensCommand& c) {
    if (NoServo(c, "focus servo distance read")) return 1;
    int32_t r[2] = {};
    c.Aps()->ApsDistanceGet(&r[0], &r[1]);
    return c.v.Reply(0, r) ? 0 : 1;
  }
  static unsigned long ApsGetEFL(sLensCommand& c) {
    if (NoServo(c, "focal length read")) return 1;
    uint32_t efl = 0;
    int const r = c.Aps()->ApsGetEFL(&efl);
    if (r == 0 && !c.v.Reply(0, efl)) return 1;
    return Status(r);
  }
  static unsigned long ApsFocusOffsetOverwrite(sLensCommand& c) {
    if (NoServo(c, "focus offset")) return 1;
    return Status(c.Aps()->ApsFocusOffsetOverwrite(c.Arg<int32_t>(0), c.Arg<uint8_t>(4) != 0));
  }
  // W, E, temperature, (unread), DAC as i16 from 0; the stabiliser's X, Y
  // as i32 at 12 and 16.
  static unsigned long ApsRawOffset(sLensCommand& c) {
    if (NoServo(c, "focus servo raw offset")) return 1;
    return Status(c.Aps()->ApsRawOffset(c.Arg<int16_t>(0), c.Arg<int16_t>(2), c.Arg<int16_t>(4), c.Arg<int16_t>(8),
                                        c.Arg<int32_t>(12), c.Arg<int32_t>(16)));
  }
  // The host's record by address and size (two u64).
  static unsigned long ApsReCalSet(sLensCommand& c) {
    uint64_t const address = c.Arg<uint64_t>(0), size = c.Arg<uint64_t>(8);
    // The record is the host's: nothing is read unless all of it lies
    // in the shared window.
    if (size == 0 || !IOProcessorRangeValid(address, size)) {
      CLogger::Print("ERR: %s: recalibration record of %llu bytes at 0x%llx outside the shared window: refused\n",
                     c.lc.Name(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(address));
      return 1;
    }
    if (NoDriver(c, "recalibration record")) return 1;
    // A copy, so that the record cannot change while it is parsed.
    size_t const n = size < C::kRecalBytes ? static_cast<size_t>(size) : C::kRecalBytes;
    auto const* host = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
    // The host wrote this memory from its side, so cached lines may be old; without the
    // invalidation the copy could pick up earlier contents.
    yombleCacheInvalidate(host, n);
    uint8_t record[C::kRecalBytes];
    std::memcpy(record, host, n);
    return Status(c.d->ApsRecalibrationDataSet(record, n));
  }
  static unsigned long AFSearchLimitsSet(sLensCommand& c) {
    if (NoServo(c, "focus search limits")) return 1;
    return Status(c.Aps()->AFSearchLimitsSet(c.Arg<uint32_t>(0), c.Arg<uint32_t>(4)));
  }
  static unsigned long ApsOffsetEstCalibrationSet(sLensCommand& c) {
    if (NoServo(c, "offset estimation record")) return 1;
    // Needs no clearing: the table refuses a record shorter than `kOffsetRecordSize`, so the copy
    // fills all of it.
    uint8_t r[CLensCtrlApsDrv::kOffsetRecordSize];
    c.v.Get(0, r, sizeof r);
    return Status(c.Aps()->ApsOffsetCalParamSet(r));
  }
  static unsigned long ApsOffsetEstCalibrationGet(sLensCommand& c) {
    if (NoServo(c, "offset estimation record read")) return 1;
    uint8_t r[CLensCtrlApsDrv::kOffsetRecordSize];
    if (c.Aps()->ApsOffsetCalParamGet(r) != 0) return 1;
    return c.v.Reply(0, r) ? 0 : 1;
  }
  static unsigned long ApsStartupCalibrationGet(sLensCommand& c) {
    if (NoServo(c, "start-up statistics read")) return 1;
    uint8_t r[CApsStartupChecks::kStatsSize];
    if (c.Aps()->ApsStartupCalStatsGet(r) != 0) return 1;
    return c.v.Reply(0, r) ? 0 : 1;
  }
  static unsigned long ApsOffsetCorrectionSchemeSet(sLensCommand& c) {
    if (NoServo(c, "offset correction scheme")) return 1;
    return Status(c.Aps()->ApsOffsetCorrModeSet(c.Arg<uint32_t>(0)));
  }
  // The field end-stop calibration: the camera rails powered around it on
  // chip 9; on channel 1 with channel 0's stabiliser position as the
  // adjacent lens's and channel 0's crosstalk value, cleared after the run.
  static unsigned long ApsFieldCalibration(sLensCommand& c) {
    if (NoDriver(c, "field calibration")) return 1;
    // Decided once and kept, so that the rails are switched off below exactly when they were
    // switched on here.
    bool const chip9 = ChipIDGet() == 9 && CPowerSupply::instance;
    if (chip9) {
      // The wait after switching on gives the supply time before the calibration drives the lens.
      CPowerSupply::instance->TurnOnDevicePower(3);
      KS_delay(0, 20);
    }
    CAutoFocusDevice* const focus = c.d->AfDevice();
    // Only channel 1 looks at its neighbour. Channel 0's position is taken now, just before the
    // run, because the driver uses the one set last.
    if (c.ch == 1) {
      CLensCtrlDrv* first = c.lc.drv[0];
      if (first && first->OisDevice()) {
        uint64_t const p = first->GetLensPosition();
        if (focus && first->AfDevice()) focus->CrosstalkValueSet(first->AfDevice()->CrosstalkValueGet());
        // The position arrives as one 64-bit word, x in the low half and y in the high half. For x
        // = 5 and y = -2 the word is 0xFFFFFFFE00000005, and the casts give back 5 and -2.
        c.d->SetAdjacentLensPosition({static_cast<int32_t>(p & 0xffffffffu), static_cast<int32_t>(p >> 32)});
      } else {
        // With no neighbour to ask, 0, 0 replaces whatever position an earlier run left.
        c.d->SetAdjacentLensPosition({0, 0});
      }
    }
    uint8_t r[CLensCtrlDrv::kFieldCalSize] = {};
    int const status = c.d->ApsFieldCalibration(r);
    // Cleared whatever the status was, so that normal operation does not go on with the value
    // borrowed for this run.
    if (c.ch == 1 && focus) focus->CrosstalkValueSet(0.0f);
    // The rails go down before the status is looked at, so a failed calibration does not leave
    // them on.
    if (chip9) {
      CPowerSupply::instance->TurnOffDevicePower(3);
      KS_delay(0, 10);
    }
    if (status == 0 && !c.v.Reply(0, r)) return 1;
    return Status(status);
  }
  static unsigned long ApsFieldCalibrationSet(sLensCommand& c) {
    if (NoDriver(c, "field calibration record")) return 1;
    uint8_t r[CLensCtrlDrv::kFieldCalSize];
    c.v.Get(0, r, sizeof r);
    return Status(c.d->ApsFieldCalibrationSet(r));
  }
  static unsigned long APSClampingModeSet(sLensCommand& c) {
    if (NoDriver(c, "clamping mode")) return 1;
    return Status(c.d->APSClampingModeSet(c.Arg<uint32_t>(0)));
  }
  static unsigned long APSClampingModeGet(sLensCommand& c) {
    if (NoDriver(c, "clamping mode read")) return 1;
    uint32_t mode = 0;
    if (c.d->APSClampingModeGet(&mode) != 0) return 0;
    return c.v.Reply(0, mode) ? 0 : 1;
  }
  // The plant and stage calibrations: a run answers its record (of `N`
  // bytes) in the reply area when it succeeds; a set takes a whole record.
  // `What` names the calibration (or its record) in a refusal.
  static constexpr char kFocusIdent[] = "focus plant identification";
  static constexpr char kFocusIdentRecord[] = "focus plant identification record";
  static constexpr char kStageIdent[] = "stabiliser plant identification";
  static constexpr char kStageIdentRecord[] = "stabiliser plant identification record";
  static constexpr char kStageIntrinsic[] = "stabiliser intrinsic calibration";
  static constexpr char kStageIntrinsicRecord[] = "stabiliser intrinsic calibration record";
  static constexpr char kStageEndStops[] = "stabiliser end-stop calibration";
  static constexpr char kStageEndStopsRecord[] = "stabiliser end-stop calibration record";
  // The method, the record size and the name are fixed at compile time, so each instance is a
  // plain function that fits the table's handler pointer. The names are static members because a
  // string literal cannot be a template argument.
  template <int (CLensCtrlDrv::*Run)(uint8_t*), size_t N, char const* What>
  static unsigned long Calibrate(sLensCommand& c) {
    static_assert(N <= CLensCtrlDrv::kFieldCalSize, "a calibration record fits the reply area");
    if (NoDriver(c, What)) return 1;
    uint8_t r[CLensCtrlDrv::kFieldCalSize] = {};
    int const status = (c.d->*Run)(r);
    // Only the `N` bytes of this calibration are answered, although the buffer has the size of the
    // largest record.
    if (status == 0 && !c.v.Reply(0, r, N)) return 1;
    return Status(status);
  }
  // The table gives the same `N` as the shortest record, so the copy below fills all the bytes
  // that the setter's record has. Change both together.
  template <int (CLensCtrlDrv::*Set)(uint8_t const*), size_t N, char const* What>
  static unsigned long CalibrationSet(sLensCommand& c) {
    static_assert(N <= CLensCtrlDrv::kFieldCalSize, "a calibration record fits the record area");
    if (NoDriver(c, What)) return 1;
    uint8_t r[CLensCtrlDrv::kFieldCalSize];
    c.v.Get(0, r, N);
    return Status((c.d->*Set)(r));
  }

  // The controller's own state.
  static unsigned long DynamicVoltageEnable(sLensCommand& c) {
    // Takes effect in `Tick`, at its next run of the voltage calculation; the supply keeps its
    // last code when the adjustment is switched off.
    c.lc.dvEnable = c.Arg<uint8_t>(0) ? 1 : 0;
    return 0;
  }
  // Volts x 256 (i16).
  static unsigned long DynamicVoltageMargin(sLensCommand& c) {
    // For example, 64 is 0.25 V and -64 is -0.25 V, which lowers the result.
    c.lc.dvMargin = static_cast<float>(c.Arg<int16_t>(0)) / 256.0f;
    return 0;
  }
  static unsigned long PrepareToStop(sLensCommand& c) {
    // Only asks for the park and answers at once: the task starts it when it takes the signal, or
    // `ChannelStopped` does if the stop comes first. With no channel started there is no signal,
    // since `SignalHandle` would ignore it.
    if (c.lc.startedChannels) KS_signal(c.lc.semas[c.ch][C::kPark]);
    return 0;
  }
  static unsigned long ApsMotion(sLensCommand& c) {
    // Read for each motion buffer in `BufferProcessor`, which passes it to the lens driver.
    c.lc.apsMotion[c.ch] = c.Arg<uint8_t>(0) ? 1 : 0;
    return 0;
  }
  static unsigned long OisMotion(sLensCommand& c) {
    c.lc.oisMotion[c.ch] = c.Arg<uint8_t>(0) ? 1 : 0;
    return 0;
  }
  // Moves come through the pending slot (PostMove); a record is taken as
  // one move all the same.
  static unsigned long MoveToPosition(sLensCommand& c) {
    sLCCmdMoveToPosition m{};
    m.position = c.Arg<uint16_t>(0);
    m.second = c.Arg<uint16_t>(2);
    m.secondPresent = c.Arg<uint8_t>(4);
    if (NoDriver(c, "focus move")) return 1;
    return Status(c.d->MoveToPosition(&m));
  }
  // The ringing control's own line says that the channel has no driver;
  // the command is refused all the same.
  static unsigned long RingingSet(sLensCommand& c) {
    if (!c.d) {
      CLogger::Print("LC_CMD_AF_RINGING_CONTROL_SET pCtrlDrvArray = null\n");
      return 1;
    }
    return Status(c.d->EnableAFRingingControlSet(c.Arg<uint8_t>(0)));
  }
  static unsigned long RingingGet(sLensCommand& c) {
    if (!c.d) {
      CLogger::Print("LC_CMD_AF_RINGING_CONTROL_GET pCtrlDrvArray = null\n");
      return 1;
    }
    uint8_t on = 0;
    int const r = c.d->EnableAFRingingControlGet(&on);
    // Answered also when the driver reports an error; the status tells the caller whether the
    // value counts.
    c.v.Reply(0, on);
    return Status(r);
  }
  // The channel controller's own calls: the recovery after the buffers
  // came home idle and the suspend's park, made for every channel, answer
  // 0 with nothing to do on a channel without a driver.
  static unsigned long Recover(sLensCommand& c) {
    // Recovery is asked for only when the driver has counted a safe mode; otherwise the lens is
    // left untouched.
    if (c.d && c.d->SafeModeCount() != 0) return Status(c.d->RecoverFromSafeMode());
    return 0;
  }
  static unsigned long Suspend(sLensCommand& c) { return c.d ? Status(c.d->Suspend()) : 0; }
  // The host's focus position and gravity override: refused without the
  // channel's lens driver; with one but no focus driver the capture's own
  // focus machine moves the lens, and takes them itself (0 here).
  static unsigned long FocusPositionSet(sLensCommand& c) {
    if (NoDriver(c, "focus position")) return 1;
    return c.a ? Status(c.a->FocusPositionSet(c.Arg<uint32_t>(0), c.Arg<uint16_t>(4))) : 0;
  }
  static unsigned long GravityOverride(sLensCommand& c) {
    if (NoDriver(c, "focus gravity override")) return 1;
    // The value sits at offset 2, behind a padding byte, which is how `FocusGravityZOverride`
    // builds the record.
    return c.a ? Status(c.a->FocusGravityZOverride(c.Arg<uint8_t>(0), c.Arg<int16_t>(2))) : 0;
  }
};

namespace {

using L = CLensCommands;
using D = CLensCtrlDrv;

// Each row ties an id to its shortest record and its handler. An id missing here is answered -1;
// one that needs no work has its own `Nothing` row so that it is answered 0. When a handler reads
// a further argument, its length here must grow too, or a short record would reach it.
constexpr sLensCommandCase kLensCommandCases[] = {
    {C::kCmdRestart, 0, L::Restart},
    {C::kCmdSetup, 32, L::Setup},
    {C::kCmdPropertyWrite, 8, L::PropertyWrite},
    {C::kCmdPropertyRead, 8, L::PropertyRead},
    {4, 0, L::Nothing},
    {5, 0, L::Nothing},
    {7, 0, L::Nothing},
    {8, 0, L::Nothing},
    {9, 0, L::Nothing},
    {C::kCmdOisModeSet, 4, L::OisModeSet},
    {C::kCmdOisModeGet, 0, L::OisModeGet},
    {C::kCmdOisPositionSet, 8, L::OisPositionSet},
    {C::kCmdOisPositionGet, 0, L::OisPositionGet},
    {C::kCmdOisActuatorSet, 4, L::OisActuatorSet},
    {C::kCmdOisActuatorGet, 0, L::OisActuatorGet},
    {C::kCmdOisBoostModeSet, 4, L::OisBoostModeSet},
    {C::kCmdOisBoostModeGet, 0, L::OisBoostModeGet},
    {C::kCmdOisAfeOn, 1, L::OisAfeOn},
    {C::kCmdOisTemperatureGet, 0, L::OisTemperatureGet},
    {C::kCmdOisEndstopGet, 0, L::OisEndstopGet},
    {C::kCmdOisActivePreviewLimit, 4, L::OisActivePreviewLimit},
    {C::kCmdLensTemperatureGet, 0, L::LensTemperatureGet},
    {C::kCmdApsModeSet, 4, L::ApsModeSet},
    {C::kCmdApsRequestedModeGet, 0, L::ApsRequestedModeGet},
    {C::kCmdApsModeGet, 0, L::ApsModeGet},
    {C::kCmdApsPositionSet, 4, L::ApsPositionSet},
    {C::kCmdApsPositionGet, 0, L::ApsPositionGet},
    {C::kCmdApsActuatorSet, 2, L::ApsActuatorSet},
    {C::kCmdApsActuatorGet, 0, L::ApsActuatorGet},
    {C::kCmdPWMModeSet, 2, L::PWMModeSet},
    {C::kCmdApsAfeOn, 1, L::ApsAfeOn},
    {C::kCmdApsDistanceSet, 4, L::ApsDistanceSet},
    {C::kCmdApsDistanceGet, 0, L::ApsDistanceGet},
    {C::kCmdApsGetEFL, 0, L::ApsGetEFL},
    {C::kCmdApsFocusOffsetOverwrite, 5, L::ApsFocusOffsetOverwrite},
    {C::kCmdApsReCalSet, 16, L::ApsReCalSet},
    {C::kCmdApsRawOffset, 20, L::ApsRawOffset},
    {C::kCmdAFSearchLimitsSet, 8, L::AFSearchLimitsSet},
    {C::kCmdApsFieldCalibration, 0, L::ApsFieldCalibration},
    {C::kCmdApsFieldCalibrationSet, D::kFieldCalSize, L::ApsFieldCalibrationSet},
    {C::kCmdAPSClampingModeSet, 4, L::APSClampingModeSet},
    {C::kCmdAPSClampingModeGet, 0, L::APSClampingModeGet},
    {C::kCmdApsOffsetEstCalibrationSet, CLensCtrlApsDrv::kOffsetRecordSize, L::ApsOffsetEstCalibrationSet},
    {C::kCmdApsOffsetEstCalibrationGet, 0, L::ApsOffsetEstCalibrationGet},
    {C::kCmdApsStartupCalibrationGet, 0, L::ApsStartupCalibrationGet},
    {C::kCmdApsOffsetCorrectionSchemeSet, 4, L::ApsOffsetCorrectionSchemeSet},
    {C::kCmdDynamicVoltageEnable, 1, L::DynamicVoltageEnable},
    {C::kCmdDynamicVoltageMargin, 2, L::DynamicVoltageMargin},
    {C::kCmdVuskIdentCalibration, 0, L::Calibrate<&D::VuskIdentCalibration, D::kVuskIdentSize, L::kStageIdent>},
    {C::kCmdVuskIdentCalibrationSet, D::kVuskIdentSize,
     L::CalibrationSet<&D::VuskIdentCalibrationSet, D::kVuskIdentSize, L::kStageIdentRecord>},
    {C::kCmdAfIdentCalibration, 0, L::Calibrate<&D::AfIdentCalibration, D::kAfIdentSize, L::kFocusIdent>},
    {C::kCmdAfIdentCalibrationSet, D::kAfIdentSize,
     L::CalibrationSet<&D::AfIdentCalibrationSet, D::kAfIdentSize, L::kFocusIdentRecord>},
    {C::kCmdApsVuskIntrCalibration, 0,
     L::Calibrate<&D::ApsVuskIntrCalibration, D::kApsVuskIntrSize, L::kStageIntrinsic>},
    {C::kCmdApsVuskIntrCalibrationSet, D::kApsVuskIntrSize,
     L::CalibrationSet<&D::ApsVuskIntrCalibrationSet, D::kApsVuskIntrSize, L::kStageIntrinsicRecord>},
    {C::kCmdVuskEndStopCalibration, 0,
     L::Calibrate<&D::VuskEndStopCalibration, D::kVuskEndStopSize, L::kStageEndStops>},
    {C::kCmdVuskEndStopCalibrationSet, D::kVuskEndStopSize,
     L::CalibrationSet<&D::VuskEndStopCalibrationSet, D::kVuskEndStopSize, L::kStageEndStopsRecord>},
    {57, 0, L::Nothing},
    {C::kCmdPrepareToStop, 0, L::PrepareToStop},
    {C::kCmdApsMotion, 1, L::ApsMotion},
    {C::kCmdOisMotion, 1, L::OisMotion},
    {C::kCmdMoveToPosition, 5, L::MoveToPosition},
    {C::kCmdPflDacFitGet, 0, L::PflDacFitGet},
    {C::kCmdRingingSet, 1, L::RingingSet},
    {C::kCmdRingingGet, 0, L::RingingGet},
    {C::kCmdRecover, 0, L::Recover},
    {C::kCmdFocusPositionSet, 6, L::FocusPositionSet},
    {C::kCmdSuspend, 0, L::Suspend},
    {C::kCmdGravityOverride, 4, L::GravityOverride},
    {70, 0, L::Nothing},
    {71, 0, L::Nothing},
};

// A linear search where the first match wins, so an id must stand in the table once.
sLensCommandCase const* LensCommandFind(uint32_t id) {
  for (sLensCommandCase const& k : kLensCommandCases)
    if (k.id == id) return &k;
  return nullptr;
}

}  // namespace

// The checks run from the outside in: a readable record, a channel in range, a known id, enough
// parameters. A handler can therefore index the channel arrays and read its arguments without
// testing them again.
unsigned long C::Command(CICCmdView& v) {
  uint32_t const id = v.Id();
  if (!v.Valid()) {
    CLogger::Print("ERR: %s: command %u record of %lu bytes holds no channel: refused\n", Name(), id,
                   static_cast<unsigned long>(v.ParamLength()));
    return 1;
  }
  uint64_t const ch64 = v.Channel();
  // These act on the controller as a whole. Their channel field is not tested and they run as
  // channel 0.
  bool const global = id == kCmdDynamicVoltageEnable || id == kCmdDynamicVoltageMargin || id == 70 || id == 71;
  // Compared in 64 bits before it is narrowed: where `unsigned long` has 32 bits, channel
  // 0x100000000 would otherwise turn into 0 and pass.
  if (!global && ch64 >= kChannels) {
    CLogger::Print("ERR: %s: command %u for channel %llu: the controller has channels 0-3\n", Name(), id,
                   static_cast<unsigned long long>(ch64));
    return 1;
  }
  sLensCommandCase const* k = LensCommandFind(id);
  if (!k) {
    CLogger::Print("%s: %s: Unsupported command %zu\n", Name(), "CmdProcessor", static_cast<size_t>(id));
    return static_cast<unsigned long>(-1);
  }
  // A short record is refused without a log line, and before any part of the handler runs.
  if (v.ParamLength() < k->minLength) return 1;
  unsigned long const ch = global ? 0 : static_cast<unsigned long>(ch64);
  sLensCommand c{*this, v, ch, drv[ch], af[ch]};
  return k->handler(c);
}

// Runs on the task. Most properties set one switch of a driver, and a channel without that driver
// takes the write as done (0).
unsigned long C::PropertyWriteHandle(unsigned long ch, uint32_t id, uint32_t value) {
  CLensCtrlDrv* d = drv[ch];
  CLensCtrlAfDrv* a = af[ch];
  switch (id) {
    case 0x52b:
    case 0x55b:
      // The control law of a servo is not exchanged while its channel is started. The write is
      // dropped with a log line and still answers 0, so the status does not show it.
      if (enabled[ch]) {
        CLogger::Print("%s: controller set fail while streaming\n", Name());
        return 0;
      }
      if (id == 0x52b && d) return static_cast<unsigned long>(d->OisSelectController(value));
      if (id == 0x55b && d && d->Aps()) return static_cast<unsigned long>(d->Aps()->ApsSelectController(value));
      return 0;
    case 0x55c:
      CLogger::Print("%s: Unsupported property: %d (not yet implemented)\n", Name(), static_cast<int>(id));
      return 0;
    case 0x565:
      if (d) d->MetaLogCollectSet(value != 0);
      return 0;
    case 0x56b:
      if (a) a->elapsedCheck = value != 0;
      return 0;
    case 0x56f:
      if (d) d->SetPowerRegOffset(value);
      return 0;
    case 0x5c1:
      if (a) a->fractionalSteps = value != 0;
      return 0;
    case 0x5c2:
      if (a) a->secondMotion = value != 0;
      return 0;
    case 0x5c3:
      if (d) d->clToOlMapping = value != 0;
      return 0;
    case 0x5c4:
      if (d) d->afSyncForFactory = value != 0;
      return 0;
    default:
      // Ids not handled here belong to the lens driver; `true` marks the access as a write.
      return d ? static_cast<unsigned long>(d->PropertyAccess(id, value, true)) : 0;
  }
}

// `*value` is changed only where a case has something to report. For an unknown id or a missing
// driver it keeps what the caller sent, and the answer is 0 all the same.
unsigned long C::PropertyReadHandle(unsigned long ch, uint32_t id, uint32_t* value) {
  CLensCtrlDrv* d = drv[ch];
  CLensCtrlAfDrv* a = af[ch];
  switch (id) {
    case 0x566:
    case 0x567:
    case 0x568:
    case 0x569:
      // Four neighbouring ids map to the log's entries by subtraction: 0x566 is entry 0 and 0x568
      // is entry 2.
      if (d) *value = d->metaLog[id - 0x566];
      return 0;
    case 0x524:  // the stabiliser's contact-stop buffer (um)
    case 0x730:  // the test script is running
      // The script state needs only the lens driver, while the contact-stop buffer is read only
      // where there is a stabiliser.
      if (d && (id == 0x730 || d->Ois())) *value = static_cast<uint32_t>(d->PropertyAccess(id, 0, false));
      return 0;
    case 0x554:  // the focus servo's requested run mode
    case 0x555:  // and the one in use
      if (d && d->Aps()) *value = static_cast<uint32_t>(d->PropertyAccess(id, 0, false));
      return 0;
    case 0x5c1:
      if (a) *value = a->fractionalSteps;
      return 0;
    case 0x5c2:
      if (a) *value = a->secondMotion;
      return 0;
    case 0x5c4:
      if (d) *value = d->afSyncForFactory;
      return 0;
    case 0x55c:
      CLogger::Print("%s: Unsupported property: %d (not yet implemented)\n", Name(), static_cast<int>(id));
      return 0;
    default:
      return 0;
  }
}

unsigned int C::SetupLensDeviceByChannel(unsigned int ch, CAutoFocusDevice* afDevice, COisDevice* ois,
                                         CImageSensor* sensor, void* fsm) {
  // The order is fixed by `Setup`, which takes the focus device, stabiliser, sensor and focus
  // machine by position. A null focus machine is what makes it create a focus driver.
  uint64_t const p[4] = {reinterpret_cast<uintptr_t>(afDevice), reinterpret_cast<uintptr_t>(ois),
                         reinterpret_cast<uintptr_t>(sensor), reinterpret_cast<uintptr_t>(fsm)};
  return Post(kCmdSetup, ch, p, sizeof p);
}

// Fills the wide module's extrinsic calibration from the tele module's when the wide one has none.
// It needs both drivers and returns 1 when no valid record could be placed. It works in the
// caller's context, not as a posted command, so both channels must be set up first.
unsigned int C::NVMDataExchange() {
  CLensCtrlDrv* const wide = drv[0];
  CLensCtrlDrv* const tele = drv[1];
  if (!wide || !tele) return 1;
  CImageSensor* const wideSensor = wide->Sensor();
  CImageSensor* const teleSensor = tele->Sensor();
  auto* ext = new sExtBaseCalData{};
  if (!ext) return 1;
  unsigned int r = 1;
  // A wide module with a valid record of its own keeps it: nothing is copied and that counts as
  // success.
  if (wideSensor && wideSensor->ExtBaseCalDataGet(ext) == 0) {
    CLogger::Print("%s: Valid WIDE Extrinsic Cal data, void exchange\n", Name());
    r = 0;
  } else if (!teleSensor || teleSensor->ExtBaseCalDataGet(ext) != 0) {
    CLogger::Print("%s: Blank TELE Extrinsic Cal data, exchange failed\n", Name());
  } else if (wideSensor) {
    // The wide module's status of the hand-over is its own (a sensor
    // that refits its focus model from the record may answer that fit);
    // the record is the wide module's from here on either way.
    wideSensor->ExtBaseCalDataSet(ext);
    r = 0;
    auto* ois = new sOisCalData{};
    // The stabiliser's calibration is read again only after the record was handed over, so it can
    // reflect the new one. Not getting it leaves the result at 0.
    if (ois && wideSensor->OisCalDataGet(ois) == 0 && wide->OisDevice())
      wide->OisDevice()->OisCalibrationDataSet(ois);
    delete ois;
  }
  delete ext;
  return r;
}

unsigned int C::PropertyWrite(unsigned long ch, uint32_t id, uint32_t v) {
  uint32_t const p[2] = {id, v};
  return Post(kCmdPropertyWrite, ch, p, sizeof p);
}

// Sends the caller's value along and takes the second word back, so a property that the controller
// does not report leaves `*v` unchanged with status 0.
unsigned int C::PropertyRead(unsigned long ch, uint32_t id, uint32_t* v) {
  uint32_t const p[2] = {id, v ? *v : 0};
  uint32_t back[2] = {};
  unsigned int const r = Post(kCmdPropertyRead, ch, p, sizeof p, back, sizeof back);
  if (r == 0 && v) *v = back[1];
  return r;
}

// From here on the wrappers pack their arguments exactly at the offsets that the handlers read. A
// change to one side needs the same change in the handler and in the table's length.
unsigned int C::OisModeSet(unsigned long ch, uint32_t mode) { return Post(kCmdOisModeSet, ch, &mode, sizeof mode); }
unsigned int C::OisPositionSet(unsigned long ch, int32_t x, int32_t y) {
  int32_t const p[2] = {x, y};
  return Post(kCmdOisPositionSet, ch, p, sizeof p);
}
unsigned int C::OisActuatorSet(unsigned long ch, int16_t x, int16_t y) {
  int16_t const raw[2] = {x, y};
  return Post(kCmdOisActuatorSet, ch, raw, sizeof raw);
}
unsigned int C::OisBoostModeSet(unsigned long ch, uint32_t mode) { return Post(kCmdOisBoostModeSet, ch, &mode, 4); }
unsigned int C::OisAfeOn(unsigned long ch, bool on) {
  uint8_t const b = on ? 1 : 0;
  return Post(kCmdOisAfeOn, ch, &b, 1);
}
unsigned int C::OisActivePreviewLimit(unsigned long ch, int32_t limit) {
  return Post(kCmdOisActivePreviewLimit, ch, &limit, sizeof limit);
}
unsigned int C::PWMModeSet(unsigned long ch, int8_t ois, int8_t focus) {
  int8_t const modes[2] = {ois, focus};
  return Post(kCmdPWMModeSet, ch, modes, sizeof modes);
}
unsigned int C::ApsAfeOn(unsigned long ch, bool on) {
  uint8_t const b = on ? 1 : 0;
  return Post(kCmdApsAfeOn, ch, &b, 1);
}


// The channel of 0 is only a filler, because `Command` does not look at it for this id.
unsigned int C::DynamicVoltageEnable(bool on) {
  uint8_t const b = on ? 1 : 0;
  return Post(kCmdDynamicVoltageEnable, 0, &b, 1);
}

unsigned int C::DynamicVoltageMarginSet(short volts256) { return Post(kCmdDynamicVoltageMargin, 0, &volts256, 2); }

unsigned int C::ChannelPrepareToStop(unsigned long ch) { return Post(kCmdPrepareToStop, ch, nullptr, 0); }

unsigned int C::ApsMotionProcessStart(unsigned long ch, bool on) {
  uint8_t const b = on ? 1 : 0;
  return Post(kCmdApsMotion, ch, &b, 1);
}

unsigned int C::OisMotionProcessStart(unsigned long ch, bool on) {
  uint8_t const b = on ? 1 : 0;
  return Post(kCmdOisMotion, ch, &b, 1);
}

// Leaves the move in the channel's slot and signals the task without waiting, so a caller is not
// held up by the lens or by a long command. An answer of 0 means accepted, not moved.
unsigned long C::PostMove(unsigned long ch, uint16_t position, uint16_t second, uint8_t present) {
  if (ch >= kChannels) {
    CLogger::Print("ERR: %s: move for channel %lu: the controller has channels 0-3\n", Name(), ch);
    return 1;
  }
  // A channel without a lens driver has nothing to move its lens: the
  // move is refused, so the capture moves its own actuator.
  if (CLensCommands::NoDriver(*this, ch, "focus move")) return 1;
  // The latest move wins: one not yet taken is replaced, and counted.
  Lock(moveLock);
  sPendingMove& p = pending[ch];
  // Two moves to 100 and then 120 before the task runs leave `replaced` one higher and a single
  // move to 120.
  if (p.full) p.replaced++;
  p.full = 1;
  p.position = position;
  p.second = second;
  p.present = present;
  Unlock(moveLock);
  // After the unlock, so that the task does not wake only to wait for the lock. One signal may
  // stand for several moves, since the task then visits every channel's slot.
  if (moveSema) KS_signal(moveSema);
  return 0;
}

unsigned int C::MoveToPosition(unsigned long ch, uint16_t position) {
  return static_cast<unsigned int>(PostMove(ch, position, 0, 0));
}

// The 1 marks the fraction as given, so a fraction of 0 here is not the same as the call without
// one.
unsigned int C::MoveToPosition(unsigned long ch, uint16_t position, uint16_t fraction) {
  return static_cast<unsigned int>(PostMove(ch, position, fraction, 1));
}

// Empties the slot under the lock but moves the lens after releasing it, so that posters do not
// wait for the device. A move that arrives meanwhile fills the slot again and brings its own
// signal.
void C::MoveTake(unsigned long ch) {
  Lock(moveLock);
  sPendingMove const p = pending[ch];
  pending[ch].full = 0;
  if (p.full) pending[ch].taken++;
  Unlock(moveLock);
  // The task visits all channels on one signal, so an empty slot is normal; a driver that went
  // away after the move was accepted ends it here.
  if (!p.full || !drv[ch]) return;
  sLCCmdMoveToPosition const m{p.position, p.second, p.present};
  // The focus driver hears of the new position only when the lens driver took the move, so its
  // idea of the lens stays with the last accepted one.
  if (drv[ch]->MoveToPosition(&m) == 0 && af[ch]) af[ch]->LensMovedTo(p.position);
}

unsigned int C::ApsModeSet(unsigned long ch, uint32_t mode) { return Post(kCmdApsModeSet, ch, &mode, sizeof mode); }

namespace {
// Sends the caller's value and receives the reply in the same variable, so `T` must have the size
// and layout of the command's reply. The caller's value changes only on status 0. A handler that
// answers 0 without writing leaves it as it was, and a null `out` just asks for the status.
template <class T>
unsigned int Ask(CLensController* c, uint32_t id, unsigned long ch, T* out) {
  T v = out ? *out : T{};
  unsigned int const r = c->Post(id, ch, &v, sizeof v, &v, sizeof v);
  if (r == 0 && out) *out = v;
  return r;
}
}  // namespace

unsigned int C::LensTemperatureGet(unsigned long ch, int32_t* hundredths) {
  return Ask(this, kCmdLensTemperatureGet, ch, hundredths);
}
// The words are wrapped in a struct because `Ask` assigns its value and a plain array cannot be
// assigned. They are copied back every time, but `fit` changes only on success, so a refusal
// leaves the caller's words as they were.
unsigned int C::PflDacFitGet(unsigned long ch, uint32_t (*words)[3]) {
  struct sFit {
    uint32_t w[3];
  } fit{};
  if (words) std::memcpy(fit.w, *words, sizeof fit.w);
  unsigned int const r = Ask(this, kCmdPflDacFitGet, ch, &fit);
  if (words) std::memcpy(*words, fit.w, sizeof fit.w);
  return r;
}
unsigned int C::ApsRequestedModeGet(unsigned long ch, uint32_t* mode) { return Ask(this, kCmdApsRequestedModeGet, ch, mode); }
unsigned int C::ApsModeGet(unsigned long ch, uint32_t* mode) { return Ask(this, kCmdApsModeGet, ch, mode); }
unsigned int C::OisModeGet(unsigned long ch, uint32_t* mode) { return Ask(this, kCmdOisModeGet, ch, mode); }
// Makes an array assignable for `Ask`; it holds nothing but the words, so its bytes are the
// command's bytes.
template <size_t N>
struct sWords {
  int32_t w[N];
};
struct sShorts {
  int16_t s[2];
};
template <size_t N>
unsigned int AskWords(CLensController* c, uint32_t id, unsigned long ch, int32_t (*words)[N]) {
  sWords<N> v{};
  if (words) std::memcpy(v.w, *words, sizeof v.w);
  // A null pointer is passed on as null, so the command still runs and its status is returned.
  unsigned int const r = Ask(c, id, ch, words ? &v : nullptr);
  if (words) std::memcpy(*words, v.w, sizeof v.w);
  return r;
}
unsigned int C::OisPositionGet(unsigned long ch, int32_t (*words)[3]) {
  static_assert(sizeof(CLensCtrlDrv::sOisPositionReadback) == sizeof(*words), "x, y, the Hall pair");
  return AskWords(this, kCmdOisPositionGet, ch, words);
}
unsigned int C::OisEndstopGet(unsigned long ch, int32_t (*stops)[4]) {
  return AskWords(this, kCmdOisEndstopGet, ch, stops);
}
unsigned int C::OisActuatorGet(unsigned long ch, int16_t (*raw)[2]) {
  sShorts v{};
  if (raw) std::memcpy(v.s, *raw, sizeof v.s);
  unsigned int const r = Ask(this, kCmdOisActuatorGet, ch, raw ? &v : nullptr);
  if (raw) std::memcpy(*raw, v.s, sizeof v.s);
  return r;
}
unsigned int C::OisTemperatureGet(unsigned long ch, int16_t* temperature) {
  return Ask(this, kCmdOisTemperatureGet, ch, temperature);
}
unsigned int C::OisBoostModeGet(unsigned long ch, uint32_t* mode) { return Ask(this, kCmdOisBoostModeGet, ch, mode); }
unsigned int C::ApsPositionSet(unsigned long ch, int32_t p) { return Post(kCmdApsPositionSet, ch, &p, sizeof p); }
unsigned int C::ApsActuatorSet(unsigned long ch, int16_t raw) { return Post(kCmdApsActuatorSet, ch, &raw, sizeof raw); }
unsigned int C::ApsActuatorGet(unsigned long ch, int16_t* raw) { return Ask(this, kCmdApsActuatorGet, ch, raw); }
// `words` must have room for the whole position record. Unlike the other reads, a refused one
// overwrites the caller's words, with zeros, because `p` starts empty and is copied out
// regardless.
unsigned int C::ApsPositionGet(unsigned long ch, uint32_t words[9]) {
  CLensCtrlApsDrv::sLCApsPosition p{};
  unsigned int const r = Ask(this, kCmdApsPositionGet, ch, &p);
  if (words) std::memcpy(words, &p, sizeof p);
  return r;
}
unsigned int C::ApsDistanceSet(unsigned long ch, int32_t d) { return Post(kCmdApsDistanceSet, ch, &d, sizeof d); }
unsigned int C::ApsDistanceGet(unsigned long ch, int32_t* distance, int32_t* optical) {
  sWords<2> w{};
  unsigned int const r = Ask(this, kCmdApsDistanceGet, ch, &w);
  // The outputs are separate and optional, and both keep their old contents when the command
  // fails.
  if (r == 0 && distance) *distance = w.w[0];
  if (r == 0 && optical) *optical = w.w[1];
  return r;
}
unsigned int C::ApsGetEFL(unsigned long ch, uint32_t* efl) { return Ask(this, kCmdApsGetEFL, ch, efl); }
unsigned int C::ApsFocusOffsetOverwrite(unsigned long ch, int32_t offset, bool flag) {
  // Built by hand, since a struct of an i32 and a u8 would usually be padded to 8 bytes; the
  // handler reads the flag at byte 4.
  uint8_t r[5] = {};
  std::memcpy(r, &offset, 4);
  r[4] = flag ? 1 : 0;
  return Post(kCmdApsFocusOffsetOverwrite, ch, r, sizeof r);
}
unsigned int C::ApsRawOffset(unsigned long ch, int16_t w, int16_t e, int16_t t, int16_t dac, int32_t x, int32_t y) {
  uint8_t r[20] = {};
  // The fourth value is a filler that puts `dac` at byte 8. The five shorts end at byte 10, two
  // zero bytes follow, and x starts at 12 and y at 16, 20 bytes in all.
  int16_t const h[5] = {w, e, t, 0, dac};
  std::memcpy(r, h, sizeof h);
  std::memcpy(r + 12, &x, 4);
  std::memcpy(r + 16, &y, 4);
  return Post(kCmdApsRawOffset, ch, r, sizeof r);
}
unsigned int C::AFSearchLimitsSet(unsigned long ch, uint32_t nearLimit, uint32_t farLimit) {
  uint32_t const r[2] = {nearLimit, farLimit};
  return Post(kCmdAFSearchLimitsSet, ch, r, sizeof r);
}
unsigned int C::ApsOffsetEstCalibrationSet(unsigned long ch, uint8_t const (&record)[44]) {
  return Post(kCmdApsOffsetEstCalibrationSet, ch, record, sizeof record);
}
namespace {
template <size_t N>
struct sBytes {
  uint8_t b[N];
};
// Unlike `Ask`, this sends zeros and not the caller's buffer, so bytes that a handler leaves
// unwritten come back as 0. `*out` is written only on status 0, and a null `out` still runs the
// command.
template <size_t N>
unsigned int AskBytes(CLensController* c, uint32_t id, unsigned long ch, uint8_t (*out)[N]) {
  sBytes<N> v{};
  unsigned int const r = c->Post(id, ch, &v, sizeof v, &v, sizeof v);
  if (r == 0 && out) std::memcpy(*out, v.b, N);
  return r;
}
}  // namespace
unsigned int C::ApsOffsetEstCalibrationGet(unsigned long ch, uint8_t (*record)[44]) {
  return AskBytes(this, kCmdApsOffsetEstCalibrationGet, ch, record);
}
unsigned int C::ApsStartupCalibrationGet(unsigned long ch, uint8_t (*record)[60]) {
  return AskBytes(this, kCmdApsStartupCalibrationGet, ch, record);
}
// Returns only after the calibration has run on the lens task, with its power-up and power-down;
// until then other posted commands wait.
unsigned int C::ApsFieldCalibration(unsigned long ch, uint8_t (*record)[120]) {
  return AskBytes(this, kCmdApsFieldCalibration, ch, record);
}
unsigned int C::ApsFieldCalibrationSet(unsigned long ch, uint8_t const (&record)[120]) {
  return Post(kCmdApsFieldCalibrationSet, ch, record, sizeof record);
}
unsigned int C::ApsReCalSet(unsigned long ch, void const* data, unsigned long size) {
  // Only the address and size are sent. The record must stay in place until this returns, and it
  // must lie in the shared window, or the handler refuses it.
  uint64_t const r[2] = {reinterpret_cast<uintptr_t>(data), size};
  return Post(kCmdApsReCalSet, ch, r, sizeof r);
}

unsigned int C::APSClampingModeSet(unsigned long ch, uint32_t mode) {
  return Post(kCmdAPSClampingModeSet, ch, &mode, sizeof mode);
}
unsigned int C::APSClampingModeGet(unsigned long ch, uint32_t* mode) { return Ask(this, kCmdAPSClampingModeGet, ch, mode); }
unsigned int C::AfIdentCalibration(unsigned long ch, uint8_t (*record)[64]) {
  return AskBytes(this, kCmdAfIdentCalibration, ch, record);
}
unsigned int C::AfIdentCalibrationSet(unsigned long ch, uint8_t const (&record)[64]) {
  return Post(kCmdAfIdentCalibrationSet, ch, record, sizeof record);
}
unsigned int C::VuskIdentCalibration(unsigned long ch, uint8_t (*record)[68]) {
  return AskBytes(this, kCmdVuskIdentCalibration, ch, record);
}
unsigned int C::VuskIdentCalibrationSet(unsigned long ch, uint8_t const (&record)[68]) {
  return Post(kCmdVuskIdentCalibrationSet, ch, record, sizeof record);
}
unsigned int C::ApsVuskIntrCalibration(unsigned long ch, uint8_t (*record)[84]) {
  return AskBytes(this, kCmdApsVuskIntrCalibration, ch, record);
}
unsigned int C::ApsVuskIntrCalibrationSet(unsigned long ch, uint8_t const (&record)[84]) {
  return Post(kCmdApsVuskIntrCalibrationSet, ch, record, sizeof record);
}
unsigned int C::VuskEndStopCalibration(unsigned long ch, uint8_t (*record)[60]) {
  return AskBytes(this, kCmdVuskEndStopCalibration, ch, record);
}
unsigned int C::VuskEndStopCalibrationSet(unsigned long ch, uint8_t const (&record)[60]) {
  return Post(kCmdVuskEndStopCalibrationSet, ch, record, sizeof record);
}
unsigned int C::ApsOffsetCorrectionSchemeSet(unsigned long ch, uint32_t scheme) {
  return Post(kCmdApsOffsetCorrectionSchemeSet, ch, &scheme, sizeof scheme);
}

unsigned int C::EnableAFRingingControlSet(unsigned long ch, uint8_t on) { return Post(kCmdRingingSet, ch, &on, 1); }

unsigned int C::EnableAFRingingControlGet(unsigned long ch, uint8_t* on) {
  uint8_t b = 0;
  unsigned int const r = Ask(this, kCmdRingingGet, ch, &b);
  if (r == 0 && on) *on = b;
  return r;
}

unsigned int C::Recover(unsigned long ch) { return Post(kCmdRecover, ch, nullptr, 0); }

unsigned int C::FocusPositionSet(unsigned long ch, uint32_t tag, uint16_t position) {
  struct {
    uint32_t tag;
    uint16_t position;
  } p{tag, position};
  // The length is 6 and not the size of the struct, which padding usually makes 8: a u32 tag and a
  // u16 position are all that the handler reads.
  return Post(kCmdFocusPositionSet, ch, &p, 6);
}

unsigned int C::Suspend(unsigned long ch) { return Post(kCmdSuspend, ch, nullptr, 0); }

unsigned int C::FocusGravityZOverride(unsigned long ch, uint8_t enable, short value) {
  struct {
    // The explicit pad byte puts `z` at offset 2, where the handler reads it, and makes the record
    // the 4 bytes that the table asks for.
    uint8_t enable, pad;
    int16_t z;
  } p{static_cast<uint8_t>(enable ? 1 : 0), 0, value};
  return Post(kCmdGravityOverride, ch, &p, sizeof p);
}

// The timer and the interrupts.

void C::LensCtrlStart(unsigned int rate) {
  // A second channel that starts at the same rate leaves the running timer alone, so the tick of
  // the first one is not disturbed.
  if (rate == timerRate) return;
  if (timerRate) LensCtrlStop();
  // The period is in nanoseconds: a rate of 1000 gives 1,000,000 ns, one tick per millisecond. The
  // rate is remembered only when the timer started, so after a failure the next channel start
  // tries again.
  if (rate && timer && timer->Start(1000000000u / rate, -1, &C::LensCtrlTimerISRCallBack, this) == 0)
    timerRate = rate;
}

// May be called when nothing runs; a rate of 0 stands for a stopped timer, and `LensInFlight`
// relies on that.
void C::LensCtrlStop() {
  if (timerRate && timer) timer->Stop();
  timerRate = 0;
}

// Runs in interrupt context, so it does no lens work: it notes the time of the first `kTickTrace`
// ticks and signals the task, which does the rest in `Tick`.
void C::LensCtrlTimerISRCallBack(unsigned long, void* context) {
  auto* self = static_cast<C*>(context);
  if (self->tickTraceCount < kTickTrace) {
    self->tickTrace[self->tickTraceCount] = {0, IspTimeCodeGet()};
    self->tickTraceCount = self->tickTraceCount + 1;
  }
  KS_ISRsignal(self->tickSema);
}

int C::SensorInterfaceISR(void* context, unsigned int status, eRivuInterruptSource source) {
  auto* self = static_cast<C*>(context);
  // The channel is the distance from the controller's first source: base + 1 is channel 1.
  int const local = static_cast<int>(source) - static_cast<int>(self->InterruptSourceBase());
  self->SensorInterrupt(local >= 0 && local < 3 ? static_cast<unsigned long>(local) : 0, status);
  return 1;
}

// Turns the two sync bits into a blanking flag, a time stamp and a signal. Both bits can be set in
// one call; with status 0xC both semaphores are signalled and the flag ends at 1.
void C::SensorInterrupt(unsigned long ch, unsigned int status) {
  if (ch >= kChannels) return;
  if (status & (1u << 2)) {
    inBlank[ch] = 0;
    blankCount[ch]++;
    // Stamped before the signal, because the task reads this time as soon as it handles the
    // semaphore.
    readoutSyncTime[ch] = IspTimeCodeGet();
    KS_ISRsignal(semas[ch][kReadoutSync]);
  }
  if (status & (1u << 3)) {
    inBlank[ch] = 1;
    frameSyncTime[ch] = IspTimeCodeGet();
    KS_ISRsignal(semas[ch][kFrameSync]);
  }
}

void C::ChannelStarted(unsigned long ch) {
  if (ch >= kChannels || !drv[ch]) return;
  // A stop still waiting for its park ends first; a channel already
  // started is not counted twice (its one stop would leave the lens timer
  // running).
  if (heldStop[ch].held) ChannelStopFinish(ch);
  if (enabled[ch]) return;
  // A failed start is logged and the channel goes on being started all the same, so that its stop
  // later balances the count.
  if (drv[ch]->Start(false) != 0) CLogger::Print("%s: %s: %s start failed\n", Name(), "ChannelStarted", drv[ch]->Name());
  if (af[ch] && af[ch]->Start() != 0)
    CLogger::Print("%s: %s: %s start failed\n", Name(), "ChannelStarted", af[ch]->Name());
  // At this rate one tick is one millisecond, which is what lets `kParkWaitTicks` be reported as
  // milliseconds.
  LensCtrlStart(1000);
  // The sensor interface's interrupts come through the configuration
  // driver of the front end, once it is there.
  if (CConfigDrv* c = CConfigDrv::Existing())
    interruptHandle[ch] = c->InterruptRegister(static_cast<eRivuInterruptSource>(InterruptSourceBase() + ch),
                                               &C::SensorInterfaceISR, this);
  // Until the count is above 0, `SignalHandle` ignores everything but focus moves.
  startedChannels++;
  enabled[ch] = 1;
}

void C::ChannelStopped(unsigned long ch) {
  // Only a started channel stops: the stop of one that never started would
  // take another channel's count (and its lens timer).
  if (ch >= kChannels || !drv[ch] || !enabled[ch] || heldStop[ch].held) return;
  // The park asked for just before the stop and not yet begun by the task
  // begins now, so that the stop waits for it.
  if (af[ch] && startedChannels && semas[ch][kPark] && KS_inqsema(semas[ch][kPark]) == SEMA_DONE) {
    // The semaphore is known to be signalled, so this returns at once. It uses the signal up; left
    // there, the task would ask for the same park a second time.
    KS_pend(semas[ch][kPark]);
    if (af[ch]->PrepareToStop() != 0 && DbgLevelGet() >= kDbgLevelError)
      CLogger::Print("%s: %s: %s failed", Name(), "ChannelStopped", "PrepareToStop");
  }
  // The focus driver's stop finds its lens at rest: while the park (or the
  // wake or move it follows) is under way the stop is held (its caller
  // waits) and the task goes on stepping the lens; the stop ends when the
  // focus machine is idle. A stop that left the machine mid-way would lose
  // its step: the task takes no step signal with no channel started, and
  // the machine would wait for it at every later start.
  if (LensInFlight(ch)) {
    // Detaching keeps the caller's command open while this function returns, so the task is free
    // to step the lens. `ChannelStopFinish` acknowledges it.
    heldStop[ch] = {1, 0, CmdDetach()};
    return;
  }
  ChannelStopFinish(ch);
}

// True while a stop has to wait for the lens. The running timer is part of the test because held
// stops are visited on its ticks: without one nothing would ever end the wait, so the stop then
// goes through at once.
bool C::LensInFlight(unsigned long ch) const {
  CLensCtrlAfDrv const* a = ch < kChannels ? af[ch] : nullptr;
  return a && timer && timerRate && a->StepTimer() && a->Focus().Stepped() &&
         a->Focus().State() != CICFocusControl::FOCUS_STATE_IDLE;
}

void C::HeldStopsVisit(bool tick) {
  // A held stop ends on the lens tick after its lens came to rest: when the
  // park's last step fell within the tick is the lens's own timing, and the
  // rest of the channel's stop (the rails off, the next start) keeps the
  // tick's pace.
  if (!tick) return;
  for (unsigned long ch = 0; ch < kChannels; ++ch) {
    sHeldStop& h = heldStop[ch];
    if (!h.held) continue;
    // Counted on every tick, so the wait has an upper bound: a lens that does not come to rest
    // within `kParkWaitTicks` is logged and its channel stops anyway, and the caller gets its
    // answer.
    h.ticks++;
    if (!LensInFlight(ch)) {
      ChannelStopFinish(ch);
    } else if (h.ticks >= kParkWaitTicks) {
      CLogger::Print("ERR: %s: channel %lu: the lens's park did not end in %u ms, the channel stops\n", Name(), ch,
                     static_cast<unsigned>(kParkWaitTicks));
      ChannelStopFinish(ch);
    }
  }
}

// The second half of a stop, reached at once, from a tick, from a new start of the same channel or
// from the teardown. The driver of the channel must still exist.
void C::ChannelStopFinish(unsigned long ch) {
  // Taken out before the slot is cleared in the next line; afterwards the waiting caller could not
  // be found any more.
  sCIOObjectCmd* const record = heldStop[ch].record;
  heldStop[ch] = {};
  if (startedChannels) startedChannels--;
  if (interruptHandle[ch])
    if (CConfigDrv* c = CConfigDrv::Existing()) c->InterruptUnregister(static_cast<int>(interruptHandle[ch]));
  interruptHandle[ch] = 0;
  // The tick is shared, so it ends only with the last started channel.
  if (startedChannels == 0) LensCtrlStop();
  if (af[ch] && af[ch]->Stop() != 0) CLogger::Print("%s: %s: %s stop failed\n", Name(), "ChannelStopped", af[ch]->Name());
  if (drv[ch]->Stop() != 0) CLogger::Print("%s: %s: %s stop failed\n", Name(), "ChannelStopped", drv[ch]->Name());
  enabled[ch] = 0;
  // Last of all, so that the caller goes on, for example to switch the rails off, only after both
  // drivers have been stopped. A stop that was not held has no record here.
  if (record) CmdDetachedAcknowledge(record);
}

// The task's signals.

unsigned long C::SignalProcessor(long sema) {
  // The signal is handled before the held stops are looked at, so a tick first does its own work.
  // The test against 0 keeps a tick semaphore that was never had from matching.
  unsigned long const r = SignalHandle(sema);
  HeldStopsVisit(sema != 0 && sema == tickSema);
  return r;
}

unsigned long C::SignalHandle(long sema) {
  // Ahead of the test for started channels: a focus move is carried out even while no channel
  // runs.
  if (sema == moveSema) {
    for (unsigned long ch = 0; ch < kChannels; ++ch) MoveTake(ch);
    return 0;
  }
  if (startedChannels == 0) return 0;
  if (sema == tickSema) {
    Tick();
    return 0;
  }
  // Searches the channels for the one that owns the semaphore; the first match handles it and
  // returns, and a handle that belongs to none is ignored.
  for (unsigned long ch = 0; ch < kChannels; ++ch) {
    long const* s = semas[ch];
    CLensCtrlDrv* d = drv[ch];
    CLensCtrlAfDrv* a = af[ch];
    if (sema == s[kI2CEvent]) {
      if (d && enabled[ch]) d->I2CEvent(nullptr, 0);
    } else if (sema == s[kReadoutSync]) {
      if (d) {
        // The driver handles the sync before the temperature is read, and the focus driver follows
        // last; `false` tells it that this is the readout and not the frame sync.
        d->ProcessRVSync();
        d->TemperatureReadout();
        if (a) a->VBlankProcessingSet(false, readoutSyncTime[ch] / 6);
      }
    } else if (sema == s[kFrameSync]) {
      if (d) {
        d->ProcessFVSync();
        if (a) a->VBlankProcessingSet(true, frameSyncTime[ch] / 6);
      }
    } else if (sema == s[kFocusStep]) {
      // One step of a stepped lens movement. Steps go on only while at least one channel is
      // started, which is why a stop waits for the lens.
      if (a) a->StepTimerEvent();
    } else if (sema == s[kPark]) {
      if (a && a->PrepareToStop() != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Print("%s: %s: %s failed", Name(), "SignalProcessor", "PrepareToStop");
    } else {
      continue;
    }
    return 0;
  }
  return 0;
}

// Steps the driver of each started channel on every tick, and on every fifth one adjusts the
// supply of the lens drivers to the currents now flowing, every 5 ms at the 1000 Hz that
// `ChannelStarted` asks for.
void C::Tick() {
  for (unsigned long ch = 0; ch < kChannels; ++ch)
    if (enabled[ch] && drv[ch]) drv[ch]->TimerEvent(nullptr, 0);
  if (ticks % 5 == 0 && dvEnable) {
    // Starts at zero, so a lens that is skipped below adds no current to the calculation.
    sDynamicVoltageCurrent cur[2] = {};
    float t = 0.0f;
    for (unsigned long ch = 0; ch < 2; ++ch) {
      CLensCtrlDrv* d = drv[ch];
      if (!d || (ch == 1 && platform == 0xa1)) continue;
      cur[ch].current[0] = d->oisCurrent[0];
      cur[ch].current[1] = d->oisCurrent[1];
      // Stays 0 when there is no focus device or when it writes nothing.
      short raw = 0;
      if (CAutoFocusDevice* device = d->AfDevice()) device->APSGetRawActuatorValue(&raw);
      cur[ch].current[2] = raw;
      // One supply feeds both lenses, so the warmer one decides. The search starts at 0, so
      // readings below 0 count as 0.
      if (d->LensTemperature() > t) t = d->LensTemperature();
    }
    int const code = DynamicVoltageCode(dvModel, cur[0], cur[1], t, dvMargin);
    // The supply is written only when the code differs from the last one, so a steady load causes
    // no traffic. The enable is tested again because it may have changed since the tick began.
    if (CPowerSupply* p = CPowerSupply::instance; p && dvEnable && code != dvCode)
      p->MiscOutputSet(ePowerOutputLensDriver, 0.0f, code, ~0ul);
    dvCode = code;
  }
  ticks++;
}

// Frame input.

// The lens part of a frame's record lies behind the analysis filters'
// fields, so neither writes over the other.
static_assert(sMetaData::kAnalysisOffset + sizeof(sAnalysisFrameMeta) <= sMetaData::kLensOffset,
              "the lens controller's fields behind the analysis filters'");

// Sorts incoming buffers by pin: 0 is a frame, 1 motion data for both drivers, 3 control data for
// the focus driver. An input number holds channel and pin together, with `kInputPins` pins to a
// channel.
void C::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  unsigned long const ch = InputChannelGet(input);
  unsigned long const pin = input % kInputPins;
  if (ch < kChannels && pin == 0) FrameInput(ch, count, buffers);
  // The size is tested before the data is read as a motion record; a shorter buffer is only
  // released.
  if (ch < kChannels && pin == 1 && count && buffers && buffers[0] &&
      buffers[0]->Size(0) >= sizeof(sMotionDataMeta)) {
    auto const* motion = static_cast<sMotionDataMeta const*>(buffers[0]->Data(0));
    if (af[ch]) af[ch]->MotionDataProcess(motion);
    if (drv[ch]) drv[ch]->MotionDataProcess(motion, apsMotion[ch] != 0, oisMotion[ch] != 0);
  }
  if (ch < kChannels && pin == 3 && af[ch] && count && buffers && buffers[0])
    af[ch]->AfControl(0, buffers[0]->Data(0), buffers[0]->Size(0));
  // Everything in the message is released here exactly once, whatever its pin or channel and
  // whether or not it was used. The calls above must therefore not release buffers themselves.
  for (unsigned long i = 0; buffers && i < count; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

void C::DataProcessor(unsigned long input, unsigned long length, void* data) {
  unsigned long const ch = InputChannelGet(input);
  // Five bytes are the least: a 32-bit mode and one flag byte.
  if (ch >= kChannels || input % kInputPins != 0 || !drv[ch] || !data || length < 5) return;
  uint32_t mode = 0;
  // Copied and not read through a cast pointer, since the data need not be aligned for a 32-bit
  // load.
  std::memcpy(&mode, data, sizeof mode);
  if (static_cast<uint8_t const*>(data)[4] != 0)
    drv[ch]->OisModeSwitchEnter(mode);
  else
    drv[ch]->OisModeSwitchExit();
}

// Handles one frame: the places 1 to 5 of the message are the frame's metadata, the host's
// metadata, the current and the next focus record, and a copy of the host's metadata. Any of them
// may be missing.
void C::FrameInput(unsigned long ch, unsigned long count, CBuffer** buffers) {
  // Only the buffers the message holds: a place past its count is null.
  auto at = [&](unsigned long i) -> CBuffer* { return buffers && i < count ? buffers[i] : nullptr; };
  CLensCtrlDrv* d = drv[ch];
  CLensCtrlAfDrv* a = af[ch];
  CBuffer* meta = at(1);
  CBuffer* host = at(2);
  CBuffer* focusIn = at(3);
  CBuffer* focusNext = at(4);
  CBuffer* hostCopy = at(5);
  // The frame's record where its plane holds a whole one (a shorter plane
  // is not written).
  sMetaData* const record = MetaDataOf(meta);
  // The focus driver is started by the first frame that brings metadata, not by the channel start,
  // and again by a later frame if it is found not running.
  if (a && meta && !a->Running() && a->FocusStart() != 0 && DbgLevelGet() >= kDbgLevelError)
    CLogger::Print("%s: %s: focus start failed", Name(), "FrameInput");
  if (!d) {
    if (DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Print("LensC (ch %zu): previous frame not done yet, input dropped\n", static_cast<size_t>(ch));
  } else {
    d->ProcessFVSync();
    d->UpdateInternalMetaData(record);
    auto* hostData = host ? static_cast<uint8_t*>(host->Data(0)) : nullptr;
    size_t const hostLength = host ? host->Size(0) : 0;
    auto* copyData = hostCopy ? static_cast<uint8_t*>(hostCopy->Data(0)) : nullptr;
    size_t const copyLength = hostCopy ? hostCopy->Size(0) : 0;
    // The host's record is filled before the copy is made, so that the copy carries this frame's
    // lens fields as well.
    if (host) d->UpdateHostMetaData(hostData, hostLength, frameSyncTime[ch]);
    if (hostCopy && host) d->CopyHostMetaData(copyData, copyLength, hostData, hostLength);
    d->NewFrame();
    if (a && a->Running()) {
      if (focusIn && focusNext) {
        // The focus record of the frame: the host's focus fields follow
        // once it is taken.
        if (a->UpdateInternalMetaData(focusIn, focusNext) == 0 && host) {
          a->UpdateHostMetaData(hostData, hostLength);
          if (hostCopy) a->CopyHostMetaData(copyData, copyLength, hostData, hostLength);
        }
      } else {
        // A frame without a focus record still counts the settle down
        // and reports the lens to the host.
        a->UpdateAFDelayedList();
        if (host) {
          a->UpdateHostMetaData(hostData, hostLength);
          if (hostCopy) a->CopyHostMetaData(copyData, copyLength, hostData, hostLength);
        }
      }
    }
  }
  // Outside the driver branch on purpose of order: whoever waits for the focus metadata is
  // signalled also when the channel has no driver and its frame was dropped, and only after the
  // record above has been written.
  if (sLensFrameMeta const* lens = MetaDataLens(record); lens && lens->afMetaDoneSema) {
    KSRC const r = KS_signal(lens->afMetaDoneSema);
    if (r != RC_GOOD && DbgLevelGet() >= kDbgLevelError)
      CLogger::Print("%s: %s: ch %zu AF meta done SEMA signal failed %x\n", Name(), "FrameInput",
                     static_cast<size_t>(ch), static_cast<unsigned>(r));
  }
  // Every channel's logical focus position at this channel's object
  // distance.
  if (sLensFrameMeta* const next = MetaDataLens(MetaDataOf(focusNext)); next && d) {
    int32_t const distance = d->ObjectDistanceGet();
    // The distance comes from this channel's lens and each channel turns it into a position of its
    // own; a channel without a driver gets 0.
    for (unsigned long c = 0; c < kChannels; ++c)
      next->logicalFocusPosition[c] = drv[c] ? drv[c]->LogicalFocusPosFromObjectDist(distance) : 0;
  }
}

// Only two patterns do something, three zeros with 1 or 2: 2 posts command 70 and 1 posts command
// 71, both of which the table answers with 0. Any other call returns 0 without posting.
unsigned long C::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) {
  if (a == 0 && b == 0 && c == 0 && (d == 1 || d == 2)) return Post(d == 2 ? 70 : 71, 0, nullptr, 0);
  return 0;
}

void C::SetAdjacentLensPosition(unsigned long ch, int32_t x, int32_t y) {
  if (ch >= kChannels) {
    CLogger::Print("ERR: %s: adjacent lens position for channel %lu: the controller has channels 0-3\n", Name(), ch);
    return;
  }
  // Goes to the driver directly and not through the task; a channel in range without a driver is
  // passed over silently.
  if (drv[ch]) drv[ch]->SetAdjacentLensPosition({x, y});
}

// Gives the x and y of the stabiliser packed in one word, as `ApsFieldCalibration` takes them
// apart. A result of 0 can mean the centre as well as a missing channel or driver.
uint64_t C::GetLensPosition(unsigned long ch) { return ch < kChannels && drv[ch] ? drv[ch]->GetLensPosition() : 0; }

void C::HostMetaDataEnable(unsigned long ch, uint32_t field, bool on) {
  if (ch >= kChannels) {
    CLogger::Print("ERR: %s: host metadata field %u for channel %lu: the controller has channels 0-3\n", Name(), field,
                   ch);
    return;
  }
  CLensCtrlDrv* d = drv[ch];
  if (!d) return;
  // Maps the host's field numbers to the driver's switches. The numbers 49 to 51 share one switch,
  // and a number not listed is ignored.
  switch (field) {
    case 13:
      d->EnableOisMetaData(on);
      break;
    case 25:
      d->EnableApsMetaData(on);
      break;
    case 49:
    case 50:
    case 51:
      d->EnableStatsMetaData(on);
      break;
    case 56:
      d->EnableApsReducedMetaData(on);
      break;
    default:
      break;
  }
}

CLensControllerWendo::CLensControllerWendo(char const* name, CObject* parent, int priority, uint64_t value,
                                           unsigned long channels)
    : CLensController(name, parent, priority, value, channels) {
  // Ready for commands as soon as it is built, with no extra semaphores and the default stack. A
  // constructor cannot return the failure, so it is logged and the object stays without a task.
  if (Initialization(nullptr, 0, 0) != 0) CLogger::Print("ERR: %s: no task: kernel objects missing\n", Name());
}

