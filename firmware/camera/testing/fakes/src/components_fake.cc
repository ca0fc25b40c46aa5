// Fakes of the channel components: each call recorded, results scripted,
// the exposure tables and the white-balance words kept per channel.
//
// The exposure and white-balance filters' headers come first: their bases
// and records carry the names of the controller's
// (camera/channel_components.h), which its using-directive would make
// ambiguous inside the filters' headers. Below, `::` names the filters' and
// `controller::` the controller's.
#include "camera/ae_filter.h"
#include "camera/awb_filter.h"
#include "camera/awb_record_ops.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "camera/fakes/channel_controller.h"
#include "camera/fakes/components.h"
#include "camera/fakes/recorder.h"
#include "camera/fakes/scripted_filter.h"
#include "camera/image_flow.h"
#include "camera/lsc_filter.h"
#include "camera/ltm_filter.h"
#include "camera/tone_curve.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

using camera::fakes::Arg;
using camera::fakes::Components;
using camera::fakes::Recorder;

// Shared by the fakes below, so a value set here carries over into later calls until Reset clears
// it. This switch is the exception: Reset leaves it as it was. When on, ComponentCall prints each
// call, and the serve helpers also print the status the real filter gave.
bool Components::echo = false;
// Filled by ExpGainTableSet only when the recorded call answers 0 and the channel has no graph
// filter. With a graph filter the table lives in the filter and this copy stays untouched.
Components::sTable Components::tables[kChannels][kTableTypes];
// Read by suspendMaskGet when no graph filter exists. UpdateSuspend and UpdateResume below do not
// change it, so a non-zero mask has to be stored here directly.
uint8_t Components::suspendMask[kChannels];
uint32_t Components::awbScheme[kChannels], Components::awbColorspace[kChannels];
uint8_t Components::awbSuspendUponStable[kChannels];
// First index is the channel, second the context configuration, 0 to 4. EITBoundariesSet checks
// both before it writes, and it keeps the record whether or not a graph filter also takes it.
camera::components::sEITParams Components::eit[kChannels][5];
// Borrowed pointers, as is the pipe below: Reset nulls them without deleting anything, so whoever
// sets them keeps ownership. MotionCaptureInputGet hands them out as they are.
CBufferPool* Components::motionInputPool = nullptr;
CPipe* Components::motionInputPipe = nullptr;
// Values kept for the white-balance and lens-shading properties. The key holds the owner, channel
// and property id, so the same id on two filters or two channels does not collide.
std::map<std::string, uint32_t> Components::properties;

// Brings the kept state back to zero, null or empty for each channel. It does not touch the
// recorder, so recorded calls and scripted results have to be cleared separately.
void Components::Reset() {
  for (unsigned long c = 0; c < kChannels; ++c) {
    for (auto& t : tables[c]) t = sTable{};
    suspendMask[c] = 0;
    awbScheme[c] = awbColorspace[c] = 0;
    awbSuspendUponStable[c] = 0;
    for (auto& e : eit[c]) e = components::sEITParams{};
  }
  motionInputPool = nullptr;
  motionInputPipe = nullptr;
  properties.clear();
}

// Common path of the component fakes: builds the "owner::operation" name, echoes the call if
// asked, then records it and returns the scripted result as an int. Callers that have a real
// filter on the graph run this first and then replace the result with the filter's status, so the
// record exists whichever side answers.
int camera::fakes::ComponentCall(char const* owner, char const* tag, std::string const& operation, std::vector<std::string> const& arguments) {
  std::string const name = std::string(owner) + "::" + operation;
  if (Components::echo) {
    // The line is built whole and then printed through "%s", so a percent sign inside an argument
    // is printed as text and not read as a format. The closing bracket comes from the format
    // string.
    std::string line = std::string(tag) + ": " + operation + "(";
    for (size_t k = 0; k < arguments.size(); ++k) line += (k ? ", " : "") + arguments[k];
    CLogger::Print("%s)\n", line.c_str());
  }
  // A scripted filter installed for the component serves the call on its
  // own task while the caller waits.
  camera::fakes::ScriptedFilter* filter = camera::fakes::ScriptedFilter::For(owner);
  // The task check matters because Post makes the caller wait for the filter's task. A call
  // already running on that task would wait for itself, so it falls through and is recorded here
  // directly. On the Post path nothing is recorded in this function.
  TASK const self = KS_inqtask();
  if (filter && self != filter->TaskId()) return filter->Post(name, arguments);
  Recorder::Instance().Call(name, arguments);
  return static_cast<int>(Recorder::Instance().Result(name));
}
namespace {

int Called(char const* owner, char const* tag, std::string const& operation, std::vector<std::string> const& arguments) {
  return camera::fakes::ComponentCall(owner, tag, operation, arguments);
}
// Binds the owner and tag for exposure calls. The owner is part of the recorded name, so
// AE("GainSet", ...) is recorded, and its result scripted, as "CAEBase::GainSet".
int AE(std::string const& op, std::vector<std::string> const& args) { return Called("CAEBase", "AE", op, args); }
int AWB(std::string const& op, std::vector<std::string> const& args) { return Called("CAWBBase", "AWB", op, args); }
// Looks up an output value, as opposed to a return status: Value("CAEBase", "PropertyRead") reads
// the script "CAEBase::PropertyRead.value". The lookup records no call, and the result is cut to
// 32 bits.
uint32_t Value(char const* owner, std::string const& op) {
  return static_cast<uint32_t>(Recorder::Instance().Result(std::string(owner) + "::" + op + ".value"));
}
std::string Flag(bool on) { return on ? "true" : "false"; }
std::string Hex(uint32_t v) {
  char text[16];
  // The longest text is "0xffffffff", ten characters and the terminator, so 16 bytes hold any
  // 32-bit value. Expected arguments and property keys must use the same lower-case form without
  // leading zeros, for example "0x1f".
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}
// Range check for the per-channel arrays of Components. Setters skip the store for a channel
// outside the range and getters then give 0, while the call itself is still recorded.
bool Ok(unsigned long c) { return c < Components::kChannels; }
// A property write or read of a filter that keeps what it took: a write
// answered 0 is kept, a read answered 0 gives the value kept (or the
// ".value" script) and a refused one leaves `value` as it was.
std::string PropertyKey(char const* owner, unsigned long c, uint32_t property) {
  // The parts are joined with spaces, so property 0x10 of a channel gives the owner, the channel
  // and "0x10". Write and read both build the key here, which is what lets a read find the value
  // written.
  return std::string(owner) + " " + Arg(c) + " " + Hex(property);
}
// Stores only after the script answered 0, so a scripted refusal leaves the earlier value in place
// for the next read. A second accepted write to the same key replaces the first.
int PropertyWriteKept(char const* owner, char const* tag, unsigned long c, uint32_t property, uint32_t value) {
  int const r = Called(owner, tag, "PropertyWrite", {Arg(c), Hex(property), Arg(value)});
  if (r == 0) Components::properties[PropertyKey(owner, c, property)] = value;
  return r;
}
int PropertyReadKept(char const* owner, char const* tag, unsigned long c, uint32_t property, uint32_t* value) {
  int const r = Called(owner, tag, "PropertyRead", {Arg(c), Hex(property)});
  // Leaves before the lookup, so a refused read does not touch the caller's value and a null
  // pointer still gets the status.
  if (r != 0 || !value) return r;
  // A written value wins over the script. The ".value" script is used only for a property that was
  // not written since the last Reset.
  auto const kept = Components::properties.find(PropertyKey(owner, c, property));
  *value = kept != Components::properties.end() ? kept->second : Value(owner, "PropertyRead");
  return r;
}
// A record handed on: its u32 words (a last u16 or byte as such).
std::vector<std::string> Words(unsigned long c, uint8_t const* data, uint32_t size) {
  std::vector<std::string> args = {Arg(c)};
  uint32_t k = 0;
  for (; data && k + 4 <= size && k < 64; k += 4) {
    uint32_t v;
    // Copied and not cast, because the record is a byte pointer with no promise of 4-byte
    // alignment. The word takes the byte order of the machine.
    std::memcpy(&v, data + k, 4);
    args.push_back(Arg(v));
  }
  // Goes on from the k the word loop stopped at, so only the bytes that do not make up a full word
  // are added here.
  for (; data && k < size && k < 64; ++k) args.push_back(Arg(data[k]));
  return args;
}
// What a filter fills: bytes 1, 2, 3, ... of the record.
void Fill(uint8_t* data, uint32_t size) {
  // The pattern makes a shifted or short copy visible, as each byte tells its own position. It
  // wraps after 255: byte 254 holds 255, byte 255 holds 0 and byte 256 holds 1. Null data is left
  // alone.
  for (uint32_t k = 0; data && k < size; ++k) data[k] = static_cast<uint8_t>(k + 1);
}
// The channel of the stand-in channel controller's flow graph (null without one).
sImageFlowChannel* GraphChannel(unsigned long c) {
  camera::fakes::ChannelController* controller = camera::fakes::ChannelController::instance;
  CImageFlowWendo* flow = controller ? controller->Flow() : nullptr;
  return flow ? flow->Channel(c) : nullptr;
}

// With the stand-in's flow graph, the channel's exposure filter: the graph's
// own `CAEVelmor` serves the controller's exposure calls that its command
// table has (each still recorded and echoed first); null, or an operation
// the filter has no command for (the panorama limits, the lux calibration,
// scene-dynamic metering, the pseudo-luma weights, ...): the recording fake
// answers.
::CAEVelmor* GraphAE(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  // Null either because the channel is missing or because it has no exposure filter; callers treat
  // both the same way.
  return d ? d->hAE : nullptr;
}
// Passes a filter's status on as the int the controller expects and, with echo on, prints who
// answered. The filter must not be null, since its name is read for the print. It is also used for
// refusals made here before the filter was called, so an echoed line does not prove that the
// filter ran.
int ServedBy(char const* tag, CObject const* filter, char const* op, unsigned int status) {
  if (Components::echo)
    CLogger::Print("%s: %s served by %s: status %d\n", tag, op, filter->Name(), static_cast<int>(status));
  return static_cast<int>(status);
}
// Takes the status as an argument, so the filter's call has already finished when the line is
// printed. The echo order is thus the recorded call first, then the served status.
int Served(::CAEVelmor* ae, char const* op, unsigned int status) { return ServedBy("AE", ae, op, status); }
// The local tone mapping likewise: the channel's `CLTMWendo` serves the
// controller's LTM calls, each waited for.
::CLTMWendo* GraphLTM(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  return d ? d->hLTM : nullptr;
}
int LTMServed(::CLTMWendo* ltm, char const* op, unsigned int status) { return ServedBy("LTM", ltm, op, status); }
// The white-balance filter likewise, for the calls its command table has
// (start and stop, suspend and resume, the manual temperature and gains,
// flash gains, bracketing, the second gains, scheme, colour space, temporal
// filter, lux clip, the readings, the fixed tuning records, the matrices
// read back and the entry lists); the rest is still the recording fake's.
::CAWBVelmor* GraphAWB(unsigned long c) {
  sImageFlowChannel* d = GraphChannel(c);
  return d ? d->hAWB : nullptr;
}
int AWBServed(::CAWBVelmor* awb, char const* op, unsigned int status) { return ServedBy("AWB", awb, op, status); }
// One white-balance command on the graph's filter: `fields` handed on,
// `replyWords` u32 words of reply copied out into `reply` on success.
int AWBCommand(::CAWBVelmor* awb, char const* op, uint32_t id, unsigned long c, bool run, void const* fields,
               unsigned long size, uint32_t* reply = nullptr, unsigned replyWords = 0) {
  uint8_t buffer[128] = {};
  // Anything over 128 bytes, in either direction, is refused without reaching the filter. The
  // largest reply asked for below is 20 words, which is 80 bytes.
  if (size > sizeof buffer || 4ul * replyWords > sizeof buffer) return AWBServed(awb, op, kAMFRefused);
  // The guard is needed because readings pass a null `fields` with size 0. The rest of the buffer
  // stays zero.
  if (size) std::memcpy(buffer, fields, size);
  // The length has to cover the longer of the two directions. A reading with no fields and a
  // one-word reply posts max(0, 4) = 4 bytes; a set with four bytes of fields and no reply also
  // posts 4.
  unsigned long const length = std::max<unsigned long>(size, 4ul * replyWords);
  unsigned int const status = awb->CmdPost3A(id, c, run, buffer, length, -1, reply ? buffer : nullptr,
                                             reply ? 4ul * replyWords : 0);
  // A null `reply` with a non-zero word count is allowed: the command still runs and its status
  // still comes back, but nothing is copied.
  if (status == 0 && reply) std::memcpy(reply, buffer, 4ul * replyWords);
  return AWBServed(awb, op, status);
}

// The filter's u32 words by the controller's operation name.
struct sAEWord {
  char const* operation;
  unsigned int (::CAEBase::*get)(unsigned long, unsigned int*);
  unsigned int (::CAEBase::*set)(unsigned long, unsigned int, bool);
};
// Only words whose getter and setter have exactly these two signatures fit in the table. Those
// with another type or without the `run` flag go through AEOtherGet and AEOtherSet.
constexpr sAEWord kAEWords[] = {
    {"OutlierClipCount", &::CAEBase::OutlierClipCountGet, &::CAEBase::OutlierClipCountSet},
    {"StabilityToUnstable", &::CAEBase::StabilityToUnstableGet, &::CAEBase::StabilityToUnstableSet},
    {"StabilityToStable", &::CAEBase::StabilityToStableGet, &::CAEBase::StabilityToStableSet},
    {"TargetBrightness", &::CAEBase::TargetBrightnessGet, &::CAEBase::TargetBrightnessSet},
    {"GainCapMin", &::CAEBase::GainCapMinGet, &::CAEBase::GainCapMinSet},
    {"GainCapInIntegration", &::CAEBase::GainCapInIntegrationGet, &::CAEBase::GainCapInIntegrationSet},
    {"GainCapMinOffExpTime", &::CAEBase::GainCapMinOffExpTimeGet, &::CAEBase::GainCapMinOffExpTimeSet},
    {"GainCap", &::CAEBase::GainCapGet, &::CAEBase::GainCapSet},
    {"MaxIntegrationTime", &::CAEBase::MaxIntegrationTimeGet, &::CAEBase::MaxIntegrationTimeSet},
};
// The filter's own words and switches beside them, by the same names:
// a getter's value and a setter's status from the graph's filter; false
// for a name that is none of them.
bool AEOtherGet(::CAEVelmor* ae, unsigned long c, char const* op, uint32_t* value, unsigned int* status) {
  if (std::strcmp(op, "MaxFrameRateGainLimit") == 0) {
    // A local of the filter's own parameter type is needed, as a pointer to the caller's uint32_t
    // would not match in each branch. Starting it at zero gives a defined value if the filter
    // writes nothing.
    unsigned int v = 0;
    *status = ae->MaxFrameRateGainLimitGet(c, &v);
    *value = v;
  } else if (std::strcmp(op, "SlowSyncFlash") == 0) {
    bool on = false;
    *status = ae->SlowSyncFlashGet(c, &on);
    *value = on;
  } else if (std::strcmp(op, "StageDetectEnable") == 0) {
    unsigned char on = 0;
    *status = ae->StageDetectEnableGet(c, &on);
    *value = on;
  } else if (std::strcmp(op, "GainConvergenceNormalization") == 0) {
    unsigned char on = 0;
    *status = ae->GainConvergenceNormalizationGet(c, &on);
    *value = on;
  } else {
    // Also the way out for "FdaeWeightMultiplier", which has a setter below but no getter here.
    // Reading it therefore gives the scripted value even with a graph filter.
    return false;
  }
  return true;
}
// Converts the one u32 to what each setter takes: a switch of type bool is on for any non-zero
// value, the byte switches keep the low 8 bits, so 256 becomes 0, and the multiplier is read as
// signed. Two of the setters take no `run`, so the flag has no effect on them beyond the record.
bool AEOtherSet(::CAEVelmor* ae, unsigned long c, char const* op, uint32_t value, bool run, unsigned int* status) {
  if (std::strcmp(op, "MaxFrameRateGainLimit") == 0)
    *status = ae->MaxFrameRateGainLimitSet(c, value, run);
  else if (std::strcmp(op, "SlowSyncFlash") == 0)
    *status = ae->SlowSyncFlashSet(c, value != 0, run);
  else if (std::strcmp(op, "StageDetectEnable") == 0)
    *status = ae->StageDetectEnableSet(c, static_cast<unsigned char>(value));
  else if (std::strcmp(op, "GainConvergenceNormalization") == 0)
    *status = ae->GainConvergenceNormalizationSet(c, static_cast<unsigned char>(value));
  else if (std::strcmp(op, "FdaeWeightMultiplier") == 0)
    *status = ae->FdaeWeightMultiplierSet(c, static_cast<int>(value), run);
  else
    return false;
  return true;
}
// Compares the whole name, so "GainCap" does not match "GainCapMin". The pointer refers to the
// constant table and stays valid; null means that the caller should try the other routes.
sAEWord const* AEWord(char const* op) {
  for (sAEWord const& w : kAEWords)
    if (std::strcmp(w.operation, op) == 0) return &w;
  return nullptr;
}

// The controller's records and the filter's have the same bytes.
template <typename To, typename From>
To Same(From const& from) {
  static_assert(sizeof(To) == sizeof(From), "the controller's record and the filter's have one size");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
  To to{};
  std::memcpy(static_cast<void*>(&to), &from, sizeof to);
  return to;
}

}  // namespace

namespace controller = camera::components;

// Records first and then drives the graph's filter. With a filter, neither the scripted result nor
// the status of the start or stop reaches the caller; that status shows up only in the echo.
int controller::CAEBase::Enable(unsigned long c, bool on) {
  int const r = AE("Enable", {Arg(c), Flag(on)});
  // The channel starts or stops on the filter; the enable itself answers 0.
  if (::CAEVelmor* ae = GraphAE(c)) {
    Served(ae, "Enable", on ? ae->ChannelStart(c) : ae->ChannelStop(c, -1));
    return 0;
  }
  return r;
}
// The pattern most setters here follow: record the call, look for the channel's filter, and return
// its status if there is one, else the scripted result. Scripting a failure therefore has no
// effect on the return value while a graph filter serves the channel.
int controller::CAEBase::GainSet(unsigned long c, uint16_t gain, bool run) {
  int const r = AE("GainSet", {Arg(c), Hex(gain), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "GainSet", ae->GainSet(c, gain, run)) : r;
}
int controller::CAEBase::IntegrationTimeSet(unsigned long c, uint32_t us, bool run) {
  int const r = AE("IntegrationTimeSet", {Arg(c), Arg(us), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "IntegrationTimeSet", ae->IntegrationTimeSet(c, us, run)) : r;
}
// With a filter, the caller's pointer goes straight to it and the script is not consulted. Without
// one, the script's value is cut to 16 bits and written even when the scripted status is non-zero.
int controller::CAEBase::ExposureBiasGet(unsigned long c, uint16_t* bias) {
  int const r = AE("ExposureBiasGet", {Arg(c)});
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "ExposureBiasGet", ae->ExposureBiasGet(c, bias));
  if (bias) *bias = static_cast<uint16_t>(Value("CAEBase", "ExposureBiasGet"));
  return r;
}
int controller::CAEBase::ExposureBiasSet(unsigned long c, uint16_t bias, uint32_t a, bool run) {
  int const r = AE("ExposureBiasSet", {Arg(c), Arg(bias), Arg(a), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ExposureBiasSet", ae->ExposureBiasSet(c, bias, a, run)) : r;
}
// Tries four sources in order: the word table, the operation mode, the other words, and last the
// script. For "TargetBrightness" the call is recorded as "CAEBase::TargetBrightnessGet" and,
// without a filter, the value comes from "CAEBase::TargetBrightnessGet.value".
int controller::CAEBase::WordGet(unsigned long c, char const* op, uint32_t* value) {
  std::string const name = std::string(op) + "Get";
  int const r = AE(name, {Arg(c)});
  ::CAEVelmor* ae = GraphAE(c);
  sAEWord const* w = AEWord(op);
  if (ae && w) {
    unsigned int v = 0;
    // Calls through the table's member pointer into a local. The caller's value changes only on
    // status 0, so after a refusal it still holds what it held before.
    unsigned int const status = (ae->*(w->get))(c, &v);
    if (status == 0 && value) *value = v;
    return Served(ae, name.c_str(), status);
  }
  if (ae && std::strcmp(op, "OperationMode") == 0) {
    // Handled apart from the table because the filter's getter takes a pointer to its enum type
    // and not to an unsigned int.
    eAEMode mode{};
    unsigned int const status = ae->OperationModeGet(c, &mode);
    if (status == 0 && value) *value = mode;
    return Served(ae, name.c_str(), status);
  }
  uint32_t other = 0;
  unsigned int status = 0;
  if (ae && AEOtherGet(ae, c, op, &other, &status)) {
    if (status == 0 && value) *value = other;
    return Served(ae, name.c_str(), status);
  }
  if (value) *value = Value("CAEBase", name);
  return r;
}
// Goes through the same order of names as WordGet. Without a filter nothing is stored: a later
// WordGet gives its own ".value" script and not the value set here.
int controller::CAEBase::WordSet(unsigned long c, char const* op, uint32_t value, bool run) {
  std::string const name = std::string(op) + "Set";
  int const r = AE(name, {Arg(c), Arg(value), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return r;
  if (sAEWord const* w = AEWord(op)) return Served(ae, name.c_str(), (ae->*(w->set))(c, value, run));
  if (std::strcmp(op, "OperationMode") == 0)
    return Served(ae, name.c_str(), ae->OperationModeSet(c, static_cast<eAEMode>(value), run));
  unsigned int status = 0;
  if (AEOtherSet(ae, c, op, value, run, &status)) return Served(ae, name.c_str(), status);
  // Reached with a filter present when the name is unknown to it. The recorded call then stands
  // and the scripted result is the answer.
  return r;
}
// Without a filter each of the 13 words has a script of its own: word 3 comes from
// "CAEBase::ControlParamGet.word3.value". Unscripted words read as 0.
int controller::CAEBase::ControlParamGet(unsigned long c, sAEControlParam* p) {
  int const r = AE("ControlParamGet", {Arg(c)});
  if (::CAEVelmor* ae = GraphAE(c)) {
    ::sAEControlParam v{};
    unsigned int const status = ae->ControlParamGet(c, &v);
    if (status == 0 && p) *p = Same<sAEControlParam>(v);
    return Served(ae, "ControlParamGet", status);
  }
  if (p)
    for (uint32_t k = 0; k < 13; ++k) p->words[k] = Value("CAEBase", "ControlParamGet.word" + std::to_string(k));
  return r;
}
// The two speeds are scripted apart, as "CAEBase::ConvergenceSpeedGet.l2s.value" and the same with
// "s2l". Either pointer may be null on the scripted path.
int controller::CAEBase::ConvergenceSpeedGet(unsigned long c, uint8_t* l2s, uint8_t* s2l) {
  int const r = AE("ConvergenceSpeedGet", {Arg(c)});
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "ConvergenceSpeedGet", ae->ConvergenceSpeedGet(c, l2s, s2l));
  if (l2s) *l2s = static_cast<uint8_t>(Value("CAEBase", "ConvergenceSpeedGet.l2s"));
  if (s2l) *s2l = static_cast<uint8_t>(Value("CAEBase", "ConvergenceSpeedGet.s2l"));
  return r;
}
int controller::CAEBase::ConvergenceSpeedSet(unsigned long c, uint8_t l2s, uint8_t s2l, bool run) {
  int const r = AE("ConvergenceSpeedSet", {Arg(c), Arg(l2s), Arg(s2l), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ConvergenceSpeedSet", ae->ConvergenceSpeedSet(c, l2s, s2l, run)) : r;
}
int controller::CAEBase::MainFlashParamsGet(unsigned long c, sAEMainFlashParams* p) {
  int const r = AE("MainFlashParamsGet", {Arg(c)});
  if (::CAEVelmor* ae = GraphAE(c)) {
    ::sAEMainFlashParams v{};
    unsigned int const status = ae->MainFlashParamsGet(c, &v);
    if (status == 0 && p) *p = Same<sAEMainFlashParams>(v);
    return Served(ae, "MainFlashParamsGet", status);
  }
  if (p) *p = sAEMainFlashParams{};
  return r;
}
// A null record is recorded as zeros but passed to the filter as null, so the filter decides what
// null means. In the recorded arguments alone, a null record and a zero one look the same.
int controller::CAEBase::MainFlashParamsSet(unsigned long c, sAEMainFlashParams const* p, bool run) {
  // Words 0 (the pre-flash parameter), 3 (the strobe's frame count) and 5
  // (its duration).
  int const r = AE("MainFlashParamsSet",
                   {Arg(c), Arg(p ? p->words[0] : 0), Arg(p ? p->words[3] : 0), Arg(p ? p->words[5] : 0), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return r;
  if (!p) return Served(ae, "MainFlashParamsSet", ae->MainFlashParamsSet(c, nullptr, run));
  ::sAEMainFlashParams const v = Same<::sAEMainFlashParams>(*p);
  return Served(ae, "MainFlashParamsSet", ae->MainFlashParamsSet(c, &v, run));
}
int controller::CAEBase::ManualExposureGainSet(unsigned long c, uint32_t us, uint16_t analog, uint16_t isp,
                                               uint16_t digital, uint32_t rate, uint32_t tag, bool run) {
  int const r = AE("ManualExposureGainSet",
                   {Arg(c), Arg(us), Hex(analog), Hex(isp), Hex(digital), Arg(rate), Arg(tag), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ManualExposureGainSet", ae->ManualExposureGainSet(c, us, analog, isp, digital, rate, tag, run))
            : r;
}
int controller::CAEBase::ManualFlashExposureSet(unsigned long c, sAEFlashManualExposure const* e, bool run) {
  // The copy lets the recording read four values even for a null record. The null itself is tested
  // again further down and handed on as null.
  sAEFlashManualExposure const v = e ? *e : sAEFlashManualExposure{};
  int const r = AE("ManualFlashExposureSet",
                   {Arg(c), Arg(v.values[0]), Arg(v.values[1]), Arg(v.values[2]), Arg(v.values[3]), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return r;
  if (!e) return Served(ae, "ManualFlashExposureSet", ae->ManualFlashExposureSet(c, nullptr, run));
  ::sAEFlashManualExposure const f = Same<::sAEFlashManualExposure>(v);
  return Served(ae, "ManualFlashExposureSet", ae->ManualFlashExposureSet(c, &f, run));
}
int controller::CAEBase::ManualModeSet(unsigned long c, int mode, bool run) {
  // The mode is widened from a signed int, so a negative one is sign-extended: -1 is recorded as
  // the largest 64-bit value and not as 4294967295.
  int const r = AE("ManualModeSet", {Arg(c), Arg(static_cast<uint64_t>(mode)), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ManualModeSet", ae->ManualModeSet(c, static_cast<eAEManualMode>(mode), run)) : r;
}
int controller::CAEBase::ConvergeAndSaveAEParams(unsigned long c, bool a, bool b) {
  int const r = AE("ConvergeAndSaveAEParams", {Arg(c), Flag(a), Flag(b)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ConvergeAndSaveAEParams", ae->ConvergeAndSaveAEParams(c, a, b)) : r;
}
// Has two stores that do not mix: with a graph filter the entries are converted and sent there,
// and without one they are kept in Components for ExpGainTableGet. A table set before the graph
// appeared is not carried over.
int controller::CAEBase::ExpGainTableSet(unsigned long c, int32_t type, uint16_t count,
                                         sCAEExpGainEntry const* entries, uint8_t source, bool run) {
  int const r = AE("ExpGainTableSet", {Arg(c), Arg(static_cast<uint64_t>(type)), Arg(count), Arg(source), Flag(run)});
  if (::CAEVelmor* ae = GraphAE(c)) {
    // The controller's record holds kTableEntries; a longer count is the
    // filter's to refuse.
    ::sCAEExpGainEntry table[kTableEntries] = {};
    // The copy stops at the array's end while `count` goes on to the filter uncut. Slots past
    // `count` stay zero, and so does each entry's third field, for which the controller's entry
    // has no source.
    for (uint16_t k = 0; entries && k < count && k < kTableEntries; ++k)
      table[k] = {entries[k].exposure, entries[k].gain, 0};
    return Served(ae, "ExpGainTableSet",
                  ae->ExpGainTableSet(c, static_cast<eCAETableType>(type), count, entries ? table : nullptr, source, run));
  }
  // The sign is tested before the cast, because a negative type turned into unsigned long would be
  // a huge number. A type or channel out of range is recorded and answered but not kept.
  if (r == 0 && Ok(c) && type >= 0 && static_cast<unsigned long>(type) < Components::kTableTypes) {
    Components::sTable& t = Components::tables[c][type];
    // The count is cut before the loop uses it as its limit, so both the stored count and the
    // copied entries stay within the array. A null `entries` keeps the count and stores zero
    // entries.
    t.count = count > kTableEntries ? kTableEntries : count;
    t.source = source;
    for (uint16_t k = 0; k < t.count; ++k) t.entries[k] = entries ? entries[k] : sCAEExpGainEntry{};
  }
  return r;
}
int controller::CAEBase::ExpGainTableGet(unsigned long c, int32_t type, uint16_t* count, sCAEExpGainEntry* entries,
                                         uint8_t* source) {
  int const r = AE("ExpGainTableGet", {Arg(c), Arg(static_cast<uint64_t>(type))});
  if (::CAEVelmor* ae = GraphAE(c)) {
    ::sCAEExpGainEntry table[kTableEntries] = {};
    unsigned short n = 0;
    unsigned char s = 0;
    unsigned int const status = ae->ExpGainTableGet(c, static_cast<eCAETableType>(type), &n, table, &s);
    if (status == 0) {
      // Cut again before copying, so the loop cannot read past the local table whatever count the
      // filter reports. The caller's `entries` needs room for the count that is returned, as its
      // own size is not passed in.
      if (n > kTableEntries) n = kTableEntries;
      if (count) *count = n;
      if (source) *source = s;
      for (uint16_t k = 0; entries && k < n; ++k) entries[k] = {table[k].ns, table[k].gain};
    }
    return Served(ae, "ExpGainTableGet", status);
  }
  // Stands in for a channel or type out of range: count and source come back as 0 and no entry is
  // written. The reference below is bound to it or to the kept table, so the copying code is the
  // same for both.
  Components::sTable const none{};
  Components::sTable const& t = Ok(c) && type >= 0 && static_cast<unsigned long>(type) < Components::kTableTypes
                                    ? Components::tables[c][type]
                                    : none;
  if (count) *count = t.count;
  if (source) *source = t.source;
  for (uint16_t k = 0; entries && k < t.count; ++k) entries[k] = t.entries[k];
  return r;
}
int controller::CAEBase::suspendMaskGet(unsigned long c, uint8_t* mask) {
  int const r = AE("suspendMaskGet", {Arg(c)});
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "suspendMaskGet", ae->suspendMaskGet(c, mask));
  // An out-of-range channel reads as 0 and not as an error; the return value is still the scripted
  // one.
  if (mask) *mask = Ok(c) ? Components::suspendMask[c] : 0;
  return r;
}
int controller::CAEBase::UpdateSuspend(unsigned long c, bool run) {
  int const r = AE("UpdateSuspend", {Arg(c), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "UpdateSuspend", ae->UpdateSuspend(c, run)) : r;
}
int controller::CAEBase::UpdateResume(unsigned long c, bool run) {
  int const r = AE("UpdateResume", {Arg(c), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "UpdateResume", ae->UpdateResume(c, run)) : r;
}
int controller::CAEBase::MeteringModeSet(unsigned long c, uint8_t mode, bool run) {
  int const r = AE("MeteringModeSet", {Arg(c), Arg(mode), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "MeteringModeSet", ae->MeteringModeSet(c, static_cast<MeteringMode>(mode), run)) : r;
}
int controller::CAEBase::PseudoYWeightSet(unsigned long c, uint16_t r, uint16_t g, uint16_t b) {
  return AE("PseudoYWeightSet", {Arg(c), Arg(r), Arg(g), Arg(b)});
}
int controller::CAEBase::FlickerFreqSet(unsigned long c, uint8_t status, uint16_t count, uint32_t const* f,
                                        uint16_t const* a, uint16_t const* b, bool run, bool apply) {
  std::vector<std::string> args = {Arg(c), Arg(status), Arg(count)};
  // At most two entries are recorded, although `count` is recorded and passed on whole. A count of
  // 3 gives three leading arguments, two entries of three values each and the two flags: 11 in
  // all. A null array is recorded as zeros.
  for (uint16_t k = 0; k < count && k < 2; ++k) {
    args.push_back(Hex(f ? f[k] : 0));
    args.push_back(Arg(a ? a[k] : 0));
    args.push_back(Arg(b ? b[k] : 0));
  }
  args.push_back(Flag(run));
  args.push_back(Flag(apply));
  int const r = AE("FlickerFreqSet", args);
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "FlickerFreqSet",
                     ae->FlickerFreqSet(c, static_cast<eAEPhotometerDataStatus>(status), count, f, a, b, run, apply))
            : r;
}
// Unlike the white-balance and lens-shading versions, this one keeps nothing in
// Components::properties. Without a filter, PropertyRead answers from its script whatever was
// written here.
int controller::CAEBase::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  int const r = AE("PropertyWrite", {Arg(c), Hex(property), Arg(value)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "PropertyWrite", ae->PropertyWrite(c, property, value, -1)) : r;
}
int controller::CAEBase::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  int const r = AE("PropertyRead", {Arg(c), Hex(property)});
  if (::CAEVelmor* ae = GraphAE(c)) return Served(ae, "PropertyRead", ae->PropertyRead(c, property, value));
  if (value) *value = Value("CAEBase", "PropertyRead");
  return r;
}
// `op` is the full operation name, with its "Set" ending, unlike in WordSet. Two operations reach
// the graph's filter; for any other name the recorded call and its scripted result are the whole
// effect.
int controller::CAEBase::RecordSet(unsigned long c, char const* op, uint8_t const* data, uint32_t size, bool run) {
  std::vector<std::string> args = Words(c, data, size);
  args.push_back(Flag(run));
  int const r = AE(op, args);
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return r;
  // The host's record as the filter's setter takes it; a record shorter
  // than that is refused without reaching the filter.
  if (std::strcmp(op, "FDMeteringConfigSet") == 0) {
    // Only too short a record is refused. A longer one is accepted and the bytes past the filter's
    // struct are ignored, though Words has already recorded them up to its 64-byte limit.
    if (!data || size < sizeof(sCAEFDExposureParameters)) return Served(ae, op, kAMFRefused);
    sCAEFDExposureParameters v;
    std::memcpy(&v, data, sizeof v);
    return Served(ae, op, ae->FDMeteringConfigSet(c, &v, run));
  }
  if (std::strcmp(op, "EVMinusMinMaxSet") == 0) {
    if (!data || size < 4) return Served(ae, op, kAMFRefused);
    // The first two bytes are the first argument and the next two the second. EVMinusMinMaxGet
    // writes them back in the same layout, so a record read there can be set again here.
    uint16_t v[2];
    std::memcpy(v, data, sizeof v);
    return Served(ae, op, ae->EVMinusMinMaxSet(c, v[0], v[1], run));
  }
  return r;
}
int controller::CAEBase::RecordGet(unsigned long c, char const* op, uint8_t* data, uint32_t size) {
  int const r = AE(op, {Arg(c), Arg(size)});
  ::CAEVelmor* ae = GraphAE(c);
  // Tests for null and for room before the filter is asked. A larger buffer is accepted, but only
  // the operation's own bytes are written and the rest keeps its content.
  auto fits = [&](uint32_t bytes) { return data && size >= bytes; };
  if (ae && std::strcmp(op, "StableGet") == 0) {
    if (!fits(3)) return Served(ae, op, kAMFRefused);
    unsigned char v[3] = {};
    unsigned int const status = ae->StableGet(c, &v[0], &v[1], &v[2]);
    // The three flags are gathered in a local first, so a refusal leaves the caller's buffer as it
    // was.
    if (status == 0) std::memcpy(data, v, 3);
    return Served(ae, op, status);
  }
  if (ae && std::strcmp(op, "EVMinusMinMaxGet") == 0) {
    if (!fits(4)) return Served(ae, op, kAMFRefused);
    unsigned short v[2] = {};
    unsigned int const status = ae->EVMinusMinMaxGet(c, &v[0], &v[1]);
    if (status == 0) std::memcpy(data, v, sizeof v);
    return Served(ae, op, status);
  }
  if (ae && std::strcmp(op, "FDMeteringConfigGet") == 0) {
    if (!fits(sizeof(sCAEFDExposureParameters))) return Served(ae, op, kAMFRefused);
    sCAEFDExposureParameters v;
    unsigned int const status = ae->FDMeteringConfigGet(c, &v);
    if (status == 0) std::memcpy(data, &v, sizeof v);
    return Served(ae, op, status);
  }
  // Reached without a filter, and also with one when the operation is none of the three above. The
  // pattern is written whatever the scripted status is.
  Fill(data, size);
  return r;
}
// For operations that have no values besides the flag. It does not look for a graph filter, so the
// scripted result is the answer on every channel.
int controller::CAEBase::Run(unsigned long c, char const* op, bool run) { return AE(op, {Arg(c), Flag(run)}); }
int controller::CAEBase::VirtualFrameSizeSet(unsigned long c, uint32_t param, uint32_t minLength, uint32_t maxLength,
                                             uint32_t pixelClock, bool run) {
  int const r =
      AE("VirtualFrameSizeSet", {Arg(c), Arg(param), Arg(minLength), Arg(maxLength), Arg(pixelClock), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "VirtualFrameSizeSet", ae->VirtualFrameSizeSet(c, param, minLength, maxLength, pixelClock, run))
            : r;
}
int controller::CAEBase::EITBoundariesSet(unsigned long c, uint32_t config, controller::sEITParams const* p, bool run) {
  // A null record ends here: the text "null" takes the place of the six values, nothing is kept
  // and the filter is not called.
  if (!p) return AE("EITBoundariesSet", {Arg(c), Arg(config), "null", Flag(run)});
  // The context, the configuration it describes, its line and frame
  // lengths, clock and gain cap.
  int const r = AE("EITBoundariesSet", {Arg(c), Arg(config), Arg(p->config), Arg(p->lineLength), Arg(p->frameLength),
                                        Arg(p->maxFrameLength), Arg(p->pixelClock), Arg(p->maxHighAGC), Flag(run)});
  // Both indexes are checked, and the slot is chosen by the `config` argument and not by the
  // record's own field. The record is kept on the scripted result alone, before the filter has
  // given its status, so it may differ from what a refusing filter holds.
  if (r == 0 && Ok(c) && config < 5) Components::eit[c][config] = *p;
  ::CAEVelmor* ae = GraphAE(c);
  if (!ae) return r;
  static_assert(sizeof(::sEITParams) == sizeof(controller::sEITParams));
  ::sEITParams t;
  // The two records share their name but not their type, so the bytes are copied. The assert above
  // stops the build if one of them changes size.
  std::memcpy(&t, p, sizeof t);
  return Served(ae, "EITBoundariesSet", ae->EITBoundariesSet(c, static_cast<eContextSwitchConfiguration>(config), &t, run));
}
int controller::CAEBase::EITBoundariesUpdate(unsigned long c, uint32_t config, bool run) {
  int const r = AE("EITBoundariesUpdate", {Arg(c), Arg(config), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "EITBoundariesUpdate",
                     ae->EITBoundariesUpdate(c, static_cast<eContextSwitchConfiguration>(config), run))
            : r;
}
int controller::CAEBase::ContextSwitchConfig(unsigned long c, int mode, bool run) {
  int const r = AE("ContextSwitchConfig", {Arg(c), Arg(static_cast<uint64_t>(mode)), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ContextSwitchConfig",
                     ae->ContextSwitchConfig(c, static_cast<eContextSwitchMode>(mode), run))
            : r;
}

int controller::CAEBase::ConfigurationInfoSet(unsigned long c, uint16_t index, bool stabilised, bool run) {
  int const r = AE("ConfigurationInfoSet", {Arg(c), Arg(index), Flag(stabilised), Flag(run)});
  ::CAEVelmor* ae = GraphAE(c);
  return ae ? Served(ae, "ConfigurationInfoSet", ae->ConfigurationInfoSet(c, index, stabilised, run)) : r;
}

// Same rule as the exposure filter's enable: once a graph filter exists the answer is 0, and a
// failed start or stop can be seen only in the echo.
int controller::CAWBBase::Enable(unsigned long c, bool on) {
  int const r = AWB("Enable", {Arg(c), Flag(on)});
  // The channel starts or stops on the filter; the enable itself answers 0.
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    AWBServed(awb, "Enable", on ? awb->ChannelStart(c) : awb->ChannelStop(c, -1));
    return 0;
  }
  return r;
}
int controller::CAWBBase::CurrentCCTGet(unsigned long c, uint32_t* cct) {
  int const r = AWB("CurrentCCTGet", {Arg(c)});
  uint32_t v = 0;
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    // The reading is asked for with one reply word and lands in a local. The caller's pointer may
    // be null, and it is written only on success.
    int const s = AWBCommand(awb, "CurrentCCTGet", kAWBCmdCurrentCCTGet, c, true, nullptr, 0, &v, 1);
    if (s == 0 && cct) *cct = v;
    return s;
  }
  if (cct) *cct = Value("CAWBBase", "CurrentCCTGet");
  return r;
}
int controller::CAWBBase::RecordSet(unsigned long c, char const* op, uint8_t const* data, uint32_t size, bool run) {
  std::vector<std::string> args = {Arg(c)};
  // Takes the whole record, without the 64-byte limit of Words. A size of 6 gives one word and one
  // 16-bit value; a tail of one or three bytes is not recorded.
  for (uint32_t k = 0; data && k + 4 <= size; k += 4) {
    uint32_t v;
    std::memcpy(&v, data + k, 4);
    args.push_back(Arg(v));
  }
  if (size % 4 == 2 && data) {
    uint16_t v;
    // Reads the last two bytes of the record. They start right after the last full word because
    // the remainder is exactly 2.
    std::memcpy(&v, data + size - 2, 2);
    args.push_back(Arg(v));
  }
  args.push_back(Flag(run));
  int const r = AWB(op, args);
  ::CAWBVelmor* awb = GraphAWB(c);
  if (!awb) return r;
  // The record's command by the operation's name, as the image has it
  // (camera/awb_record_ops.h).
  if (sAWBRecordOp const* o = AWBRecordOpFind(op)) return AWBServed(awb, op, AWBRecordPost(awb, c, *o, data, size, run));
  return r;
}
// Not recorded, so asking leaves no trace. Either pointer may be null, and both outputs are null
// after a Reset until something sets them.
void controller::MotionCaptureInputGet(CBufferPool** pool, CPipe** pipe) {
  if (pool) *pool = Components::motionInputPool;
  if (pipe) *pipe = Components::motionInputPipe;
}

bool controller::CAWBBase::ChannelInMF(unsigned long c, unsigned long other) {
  // Not recorded: the answer of the filter on the graph, else bit `other`
  // of the "CAWBBase::ChannelInMF.value" script (none by default).
  if (::CAWBVelmor* awb = GraphAWB(c)) return awb->ChannelInMF(other);
  // The bound comes first because shifting a 32-bit value by 32 or more is undefined. A script of
  // 5, binary 101, answers true for 0 and 2 and false for the rest.
  return other < 32 && ((Value("CAWBBase", "ChannelInMF") >> other) & 1) != 0;
}
int controller::CAWBBase::BracketingParamsSet(unsigned long c, sAWBBracketingParams const* p, bool run) {
  std::vector<std::string> args = {Arg(c), Arg(p ? p->count : 0)};
  // Capped by the array as well as by the count, so a count above kBracketingValues is recorded as
  // given but reads no value past the array.
  for (uint32_t k = 0; p && k < p->count && k < kBracketingValues; ++k) args.push_back(Arg(p->values[k]));
  args.push_back(Flag(run));
  int const r = AWB("BracketingParamsSet", args);
  ::CAWBVelmor* awb = GraphAWB(c);
  if (!awb) return r;
  if (!p) return AWBServed(awb, "BracketingParamsSet", kAMFRefused);
  // Four bytes of count and eight values of four bytes make 36. The record is posted as it lies in
  // memory, so a new or resized member has to stop the build here.
  static_assert(sizeof(sAWBBracketingParams) == 36, "the count and eight values");
  return AWBCommand(awb, "BracketingParamsSet", kAWBCmdBracketingParamsSet, c, run, p, sizeof *p);
}
int controller::CAWBBase::Current2ndGainGet(unsigned long c, uint32_t* r, uint32_t* g, uint32_t* b) {
  int const s = AWB("Current2ndGainGet", {Arg(c)});
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t v[3] = {};
    int const status = AWBCommand(awb, "Current2ndGainGet", kAWBCmdCurrent2ndGainGet, c, true, nullptr, 0, v, 3);
    // With a filter the three gains are written together or not at all: one null pointer means
    // that none is written. The status is returned either way.
    if (status == 0 && r && g && b) *r = v[0], *g = v[1], *b = v[2];
    return status;
  }
  // Without a filter the gains are fixed and not scripted. Each differs from the others, so a
  // caller that swaps two of them gets visibly wrong numbers.
  if (r) *r = 0x100;
  if (g) *g = 0x101;
  if (b) *b = 0x102;
  return s;
}
int controller::CAWBBase::ManualCCTRangeGet(unsigned long c, uint32_t* lo, uint32_t* hi) {
  int const s = AWB("ManualCCTRangeGet", {Arg(c)});
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t v[2] = {};
    int const status = AWBCommand(awb, "ManualCCTRangeGet", kAWBCmdManualCCTRangeGet, c, true, nullptr, 0, v, 2);
    if (status == 0 && lo && hi) *lo = v[0], *hi = v[1];
    return status;
  }
  // Fixed values, like the second gains above: a script for this operation changes only the
  // returned status.
  if (lo) *lo = 2000;
  if (hi) *hi = 8000;
  return s;
}
int controller::CAWBBase::UpdateSuspend(unsigned long c, bool run) {
  int const r = AWB("UpdateSuspend", {Arg(c), Flag(run)});
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBServed(awb, "UpdateSuspend", awb->UpdateSuspend(c, run)) : r;
}
int controller::CAWBBase::UpdateResume(unsigned long c, bool run) {
  int const r = AWB("UpdateResume", {Arg(c), Flag(run)});
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBServed(awb, "UpdateResume", awb->UpdateResume(c, run)) : r;
}
int controller::CAWBBase::SchemeSet(unsigned long c, uint8_t scheme) {
  int const r = AWB("SchemeSet", {Arg(c), Arg(scheme)});
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    // Widened to a u32 first, because the command is posted with four bytes. Passing the address
    // of the one-byte argument would read past it.
    uint32_t const v = scheme;
    return AWBCommand(awb, "SchemeSet", kAWBCmdSchemeSet, c, true, &v, 4);
  }
  // Kept only when no filter took the call, so SchemeGet finds it on the same path. A scripted
  // refusal leaves the earlier scheme.
  if (r == 0 && Ok(c)) Components::awbScheme[c] = scheme;
  return r;
}
int controller::CAWBBase::SchemeGet(unsigned long c, uint32_t* scheme) {
  int const r = AWB("SchemeGet", {Arg(c)});
  // The caller's pointer is used as the reply directly. AWBCommand leaves it alone on a refusal
  // and accepts null, so no local is needed.
  if (::CAWBVelmor* awb = GraphAWB(c)) return AWBCommand(awb, "SchemeGet", kAWBCmdSchemeGet, c, true, nullptr, 0, scheme, 1);
  if (scheme) *scheme = Ok(c) ? Components::awbScheme[c] : 0;
  return r;
}
int controller::CAWBBase::RgbColorspaceSet(unsigned long c, uint8_t space) {
  int const r = AWB("RgbColorspaceSet", {Arg(c), Arg(space)});
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t const v = space;
    return AWBCommand(awb, "RgbColorspaceSet", kAWBCmdRgbColorspaceSet, c, true, &v, 4);
  }
  if (r == 0 && Ok(c)) Components::awbColorspace[c] = space;
  return r;
}
int controller::CAWBBase::RgbColorspaceGet(unsigned long c, uint32_t* space) {
  int const r = AWB("RgbColorspaceGet", {Arg(c)});
  if (::CAWBVelmor* awb = GraphAWB(c))
    return AWBCommand(awb, "RgbColorspaceGet", kAWBCmdRgbColorspaceGet, c, true, nullptr, 0, space, 1);
  if (space) *space = Ok(c) ? Components::awbColorspace[c] : 0;
  return r;
}
int controller::CAWBBase::TemporalCoherenceFilterSet(unsigned long c, bool on) {
  int const r = AWB("TemporalCoherenceFilterSet", {Arg(c), Flag(on)});
  // This switch is posted as a single byte, unlike the scheme and colour space, which go as four.
  uint8_t const v = on ? 1 : 0;
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBCommand(awb, "TemporalCoherenceFilterSet", kAWBCmdTemporalCoherenceFilterSet, c, true, &v, 1) : r;
}
int controller::CAWBBase::CCMLuxClipSet(unsigned long c, uint16_t clip) {
  int const r = AWB("CCMLuxClipSet", {Arg(c), Arg(clip)});
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBCommand(awb, "CCMLuxClipSet", kAWBCmdCCMLuxClipSet, c, true, &clip, 2) : r;
}
int controller::CAWBBase::SensorClockFreqSet(unsigned long c, uint32_t clock) {
  int const r = AWB("SensorClockFreqSet", {Arg(c), Arg(clock)});
  ::CAWBVelmor* awb = GraphAWB(c);
  return awb ? AWBCommand(awb, "SensorClockFreqSet", kAWBCmdSensorClockFreqSet, c, true, &clock, 4) : r;
}
int controller::CAWBBase::StableGet(unsigned long c, uint8_t* stable) {
  int const r = AWB("StableGet", {Arg(c)});
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    uint32_t v = 0;
    int const status = AWBCommand(awb, "StableGet", kAWBCmdStableGet, c, true, nullptr, 0, &v, 1);
    // The reply is a whole word of which only the low byte is handed on.
    if (status == 0 && stable) *stable = static_cast<uint8_t>(v & 0xFF);
    return status;
  }
  if (stable) *stable = static_cast<uint8_t>(Value("CAWBBase", "StableGet"));
  return r;
}
int controller::CAWBBase::SuspendUponAEStableSet(unsigned long c, uint8_t value) {
  // Goes to the recorder directly and not through ComponentCall. The call itself is therefore
  // neither echoed nor moved to a scripted filter's task, and a scripted result for it is not
  // used: without a graph filter the answer is 0.
  Recorder::Instance().Call("CAWBBase::SuspendUponAEStableSet", {Arg(c), Arg(value)});
  if (::CAWBVelmor* awb = GraphAWB(c)) return AWBServed(awb, "SuspendUponAEStableSet", awb->SuspendUponAEStableSet(c, value));
  // Stored as 0 or 1, so writing 5 reads back as 1.
  if (Ok(c)) Components::awbSuspendUponStable[c] = value != 0;
  return 0;
}
int controller::CAWBBase::SuspendUponAEStableGet(unsigned long c, uint8_t* value) {
  // Not recorded, unlike the setter, and the filter's status is returned without an echo.
  if (::CAWBVelmor* awb = GraphAWB(c)) return static_cast<int>(awb->SuspendUponAEStableGet(c, value));
  if (value) *value = Ok(c) ? Components::awbSuspendUponStable[c] : 0;
  return 0;
}
// Stays with the recording fake even when the graph has a white-balance filter: the value is kept
// in Components::properties and does not reach that filter.
int controller::CAWBBase::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return PropertyWriteKept("CAWBBase", "AWB", c, property, value);
}
int controller::CAWBBase::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  return PropertyReadKept("CAWBBase", "AWB", c, property, value);
}
int controller::CAWBBase::FlickerDetectionResultSet(unsigned long c, uint8_t status, int32_t const* values, int32_t value,
                                        uint32_t a, uint32_t b, uint32_t d) {
  // Of `values` only the first element is recorded, or 0 for a null pointer. The signed numbers
  // are recorded as their 32-bit patterns, so -1 becomes 4294967295.
  return AWB("FlickerDetectionResultSet", {Arg(c), Arg(status), Arg(values ? static_cast<uint32_t>(values[0]) : 0),
                                           Arg(static_cast<uint32_t>(value)), Arg(a), Arg(b), Arg(d)});
}

int CTimeMachine::MSControlEnable(uint32_t mask) { return Called("CTimeMachine", "TM", "MSControlEnable", {Hex(mask)}); }
int CTimeMachine::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return Called("CTimeMachine", "TM", "PropertyWrite", {Arg(c), Hex(property), Arg(value)});
}
int CTimeMachine::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  int const r = Called("CTimeMachine", "TM", "PropertyRead", {Arg(c), Hex(property)});
  // The value is written only when the scripted status is 0, so a scripted refusal leaves the
  // caller's variable unchanged.
  if (r == 0 && value) *value = Value("CTimeMachine", "PropertyRead");
  return r;
}
int CAlgoControl::MSControlEnable(uint32_t mask) { return Called("CAlgoControl", "ALGO", "MSControlEnable", {Hex(mask)}); }
int CAlgoControl::SuspendAWB(unsigned long c, bool on) {
  return Called("CAlgoControl", "ALGO", "SuspendAWB", {Arg(c), Flag(on)});
}
int controller::CLTM::MSControlEnable(unsigned long c, bool on) {
  int const r = Called("CLTM", "LTM", "MSControlEnable", {Arg(c), Flag(on)});
  ::CLTMWendo* ltm = GraphLTM(c);
  // The filter's call takes no channel, because GraphLTM has already picked the filter that
  // belongs to it.
  return ltm ? LTMServed(ltm, "MSControlEnable", ltm->MSControlEnable(on)) : r;
}

namespace {
// These two bind the owner and tag as AE and AWB do above. No graph filter is consulted for either
// owner, so the calls made through them are answered by the script or by a scripted filter.
int TM(std::string const& op, std::vector<std::string> const& args) { return Called("CTimeMachine", "TM", op, args); }
int ALGO(std::string const& op, std::vector<std::string> const& args) {
  return Called("CAlgoControl", "ALGO", op, args);
}
}  // namespace
int CTimeMachine::DepthSet(unsigned long c, uint16_t depth, uint16_t second) {
  return TM("DepthSet", {Arg(c), Arg(depth), Arg(second)});
}
int CTimeMachine::SuspendQueue(unsigned long c, uint16_t value) { return TM("SuspendQueue", {Arg(c), Arg(value)}); }
int CTimeMachine::PTSRangeGet(unsigned long c, uint64_t* first, uint64_t* last) {
  int const r = TM("PTSRangeGet", {Arg(c)});
  // Each end has its own script, "CTimeMachine::PTSRangeGet.first.value" and the same with "last".
  // Both are written whatever status is returned.
  if (first) *first = Value("CTimeMachine", "PTSRangeGet.first");
  if (last) *last = Value("CTimeMachine", "PTSRangeGet.last");
  return r;
}
int CTimeMachine::EnqueueFrameEnable(unsigned long c, bool on, bool group) {
  return TM("EnqueueFrameEnable", {Arg(c), Flag(on), Flag(group)});
}
int CTimeMachine::BracketingTuningSet(unsigned long c, void const* record, uint32_t size) {
  // The count and the pool type as the frame history reads them.
  uint32_t count = 0, pool = 0;
  // A null or short record is still recorded with its size, but with count and pool as 0. This
  // check is what keeps the two copies below inside the record.
  if (record && size >= kBracketingTuningBytes) {
    std::memcpy(&count, record, 4);
    // The pool type is the last word of the fixed kBracketingTuningBytes layout. It is located
    // from that constant and not from `size`, so a longer record gives the same word.
    std::memcpy(&pool, static_cast<uint8_t const*>(record) + kBracketingTuningBytes - 4, 4);
  }
  return TM("BracketingTuningSet", {Arg(c), Arg(size), Arg(count), Arg(pool)});
}
int CTimeMachine::SnapShot(unsigned long c, sTMSnapShotRequest const* q) {
  sTMSnapShotRequest const v = q ? *q : sTMSnapShotRequest{};
  std::vector<std::string> args = {Arg(c),      Arg(v.retain), Arg(v.count), Arg(v.option), Arg(v.time),
                                   Arg(static_cast<uint32_t>(v.bracketingMode)), Hex(v.flags), Arg(v.type)};
  // Adds one "frame/word" argument for each requested frame after the eight fixed ones, so a count
  // of 2 gives ten arguments. The second limit stops at the end of the request's arrays, while the
  // count itself is recorded uncut.
  for (uint16_t k = 0; k < v.count && k < sTMSnapShotRequest::kEntries; ++k)
    args.push_back(Arg(v.frames[k]) + "/" + Arg(v.words[k]));
  return TM("SnapShot", args);
}
int CAlgoControl::ReProcessingGo(unsigned long c) { return ALGO("ReProcessingGo", {Arg(c)}); }
int CAlgoControl::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return ALGO("PropertyWrite", {Arg(c), Hex(property), Arg(value)});
}
int CAlgoControl::YUVReplayEnable(unsigned long c, uint8_t on) { return ALGO("YUVReplayEnable", {Arg(c), Arg(on)}); }
int CAlgoControl::SetMetaDataRequired(unsigned long c, uint16_t field, bool on, uint32_t useCase) {
  return ALGO("SetMetaDataRequired", {Arg(c), Arg(field), Flag(on), Arg(useCase)});
}

int controller::CAWBBase::RecordGet(unsigned long c, char const* op, uint8_t* data, uint32_t size) {
  int const r = AWB(op, {Arg(c), Arg(size)});
  // Name, command id and reply size in bytes. The size must be a multiple of 4, since it is
  // divided into words, and at most 80 to fit the local array; 12, 36 and 80 bytes are 3, 9 and 20
  // words.
  struct sGet {
    char const* operation;
    uint32_t id, size;
  };
  static constexpr sGet kGets[] = {
      {"PreCCMGainGet", kAWBCmdPreCCMGainGet, 12}, {"CCMGet", kAWBCmdCCMGet, 36},
      {"CalibrationMatrixGet", kAWBCmdCalibrationMatrixGet, 80}};
  if (::CAWBVelmor* awb = GraphAWB(c)) {
    for (sGet const& g : kGets) {
      if (std::strcmp(g.operation, op) != 0) continue;
      uint32_t words[20] = {};
      // Refused before the filter is asked when the caller's buffer cannot hold the whole reply.
      // No shortened reply is given.
      if (!data || size < g.size) return AWBServed(awb, op, kAMFRefused);
      int const s = AWBCommand(awb, op, g.id, c, true, nullptr, 0, words, g.size / 4);
      if (s == 0) std::memcpy(data, words, g.size);
      return s;
    }
  }
  // Reached without a filter or for an operation outside the table. The position pattern is then
  // written whatever the scripted status is.
  Fill(data, size);
  return r;
}
int controller::CAWBBase::EntriesSet(unsigned long c, char const* op, uint32_t count, uint8_t const* entries, uint32_t capacity) {
  // Records the first byte of the entries as a small sign of their content. It is read only when
  // the capacity is non-zero and the pointer is set, so an empty list records 0.
  int const r = AWB(op, {Arg(c), Arg(count), Arg(capacity), Arg(capacity && entries ? entries[0] : 0)});
  struct sList {
    char const* operation;
    uint32_t id;
  };
  static constexpr sList kLists[] = {
      {"HistogramWeightSet", kAWBCmdHistogramWeightSet},
      {"ProjectionPointSet", kAWBCmdProjectionPointSet},
      {"DaylightProjectionPointSet", kAWBCmdDaylightProjectionPointSet},
      {"HistogramXToCCTLutSet", kAWBCmdHistogramXToCCTLutSet},
      {"PostTintParamSet", kAWBCmdPostTintParamSet},
      {"SkinToWhiteLutSet", kAWBCmdSkinToWhiteLutSet},
      {"SnowSceneProjectionPointSet", kAWBCmdSnowSceneProjectionPointSet},
      {"SlaveCameraListColorMatchingModelSet", kAWBCmdSlaveCameraListColorMatchingModelSet}};
  if (::CAWBVelmor* awb = GraphAWB(c))
    for (sList const& l : kLists)
      if (std::strcmp(l.operation, op) == 0) {
        // The filter checks the count and the entries against the bytes.
        sAWBHostEntries const h{count, entries ? capacity : 0, entries};
        // What is posted is the small descriptor, not the entries, which stay in the caller's
        // memory behind its pointer. A null list has its capacity set to 0, so the descriptor does
        // not promise bytes that are not there.
        return AWBCommand(awb, op, l.id, c, true, &h, sizeof h);
      }
  return r;
}
int controller::CLTM::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  int const r = Called("CLTM", "LTM", "PropertyWrite", {Arg(c), Hex(property), Arg(value)});
  ::CLTMWendo* ltm = GraphLTM(c);
  // The property goes straight to the graph's filter and is not kept in Components::properties;
  // without a filter, a later read gives the ".value" script.
  return ltm ? LTMServed(ltm, "PropertyWrite", ltm->PropertyWrite(property, value, -1)) : r;
}
int controller::CLTM::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  int const r = Called("CLTM", "LTM", "PropertyRead", {Arg(c), Hex(property)});
  if (::CLTMWendo* ltm = GraphLTM(c)) return LTMServed(ltm, "PropertyRead", ltm->PropertyRead(property, value));
  if (value) *value = Value("CLTM", "PropertyRead");
  return r;
}
int controller::CLTM::FilterStrengthSet(unsigned long c, uint32_t strength, bool run) {
  int const r = Called("CLTM", "LTM", "FilterStrengthSet", {Arg(c), Hex(strength), Flag(run)});
  ::CLTMWendo* ltm = GraphLTM(c);
  return ltm ? LTMServed(ltm, "FilterStrengthSet", ltm->FilterStrengthSet(strength, run)) : r;
}
// Keeps the value as the white-balance version does, under its own owner name. It does not look
// for the graph's lens-shading filter, which is reached only by the block commands in
// ShadingServe.
int controller::CLSC::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  return PropertyWriteKept("CLSC", "LSC", c, property, value);
}
int controller::CLSC::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  return PropertyReadKept("CLSC", "LSC", c, property, value);
}

// The processing blocks: "<block>::Op(args)", values back from
// "<block>::Op.out<k>", a filled record from "<block>::Op.value" (byte b
// is b + the value).
namespace {
// With the stand-in's flow graph, the tone curve's and the lens shading's
// commands go to the channel's real filter, waited for: false when the graph has no tone
// curve for the channel or the operation is not one it serves; else its
// status in *status.
bool ToneCurveServe(unsigned long c, char const* op, int64_t const* args, unsigned count, uint32_t* out,
                    unsigned outCount, int* result) {
  sImageFlowChannel* d = GraphChannel(c);
  CToneCurve* tc = d ? d->hGammaCurve : nullptr;
  if (!tc) return false;
  // Gives 0 for an argument that was not passed, or when `args` is null. Operations that test no
  // count, such as UpdateSuspend, thus read a missing flag as false.
  auto arg = [&](unsigned k) { return args && k < count ? args[k] : 0; };
  unsigned int status;
  if (std::strcmp(op, "UpdateSuspend") == 0) {
    status = tc->UpdateSuspend(arg(0) != 0);
  } else if (std::strcmp(op, "UpdateResume") == 0) {
    status = tc->UpdateResume(arg(0) != 0);
  } else if (std::strcmp(op, "HistogramOutputEnable") == 0) {
    status = tc->HistogramOutputEnable(arg(0) != 0);
  } else if (std::strcmp(op, "PropertyWrite") == 0 && count >= 3) {
    status = tc->PropertyWrite(static_cast<unsigned int>(arg(0)), static_cast<unsigned int>(arg(1)),
                               static_cast<int>(arg(2)));
  } else if (std::strcmp(op, "PropertyRead") == 0 && count >= 2 && out && outCount >= 1) {
    // The caller's value goes in: an id the curve does not keep leaves it.
    uint32_t v = static_cast<uint32_t>(arg(1));
    // Works on a copy that starts with the caller's value, so an accepted read of an unknown id
    // returns that value instead of 0. On a refusal out[0] is not written.
    status = tc->PropertyRead(static_cast<unsigned int>(arg(0)), &v);
    if (status == 0) out[0] = v;
  } else if (std::strcmp(op, "CurveParamSet") == 0 && count >= 5) {
    status = tc->CurveParamSet(static_cast<short>(arg(0)), static_cast<short>(arg(1)), static_cast<short>(arg(2)),
                               static_cast<short>(arg(3)), static_cast<short>(arg(4)));
  } else if (std::strcmp(op, "CurveParamGet") == 0) {
    short v[5] = {};
    status = tc->CurveParamGet(&v[0], &v[1], &v[2], &v[3], &v[4]);
    // The cast through uint16_t stops sign extension: a parameter of -1 comes out as 65535 and not
    // as 4294967295. At most five values are written, fewer if the caller has less room.
    for (unsigned k = 0; out && k < outCount && k < 5; ++k) out[k] = static_cast<uint16_t>(v[k]);
  } else {
    // Also taken when the name is known but too few arguments came with it. The caller then
    // answers from the script, so a short call does not show up as a refusal by the filter.
    return false;
  }
  if (camera::fakes::Components::echo)
    CLogger::Print("TC: %s served by %s: status %d\n", op, tc->Name(), static_cast<int>(status));
  *result = static_cast<int>(status);
  return true;
}

// The local tone mapping's block commands likewise, on the channel's
// `CLTMWendo`: its start and stop (LTM_START, LTM_STOP), mode, RGB tone curve
// and HLG gamma curve.
bool LTMServe(unsigned long c, char const* op, int64_t const* args, unsigned count, int* result) {
  ::CLTMWendo* ltm = GraphLTM(c);
  // False means "not served", not "failed": CProcessingBlocks::Call then goes on to the scripted
  // answer. When true is returned the filter's status is in `*result`, and it may be an error.
  if (!ltm) return false;
  auto arg = [&](unsigned k) { return args && k < count ? args[k] : 0; };
  unsigned int status;
  if (std::strcmp(op, "Start") == 0) {
    status = ltm->Start();
  } else if (std::strcmp(op, "Stop") == 0) {
    status = ltm->Stop();
  } else if (std::strcmp(op, "ModeSet") == 0 && count >= 1) {
    status = ltm->ModeSet(static_cast<eLTMMode>(arg(0)));
  } else if (std::strcmp(op, "EnableRGBToneCurve") == 0 && count >= 1) {
    status = ltm->EnableRGBToneCurve(arg(0) != 0);
  } else if (std::strcmp(op, "StartRGBToneCurve") == 0) {
    status = ltm->StartRGBToneCurve();
  } else if (std::strcmp(op, "StopRGBToneCurve") == 0) {
    status = ltm->StopRGBToneCurve();
  } else if (std::strcmp(op, "EnableHLGGammaCurve") == 0 && count >= 1) {
    status = ltm->EnableHLGGammaCurve(arg(0) != 0);
  } else {
    return false;
  }
  *result = LTMServed(ltm, op, status);
  return true;
}

// The lens shading's commands likewise, on the channel's `CLSC2`; the last
// argument of each is its immediate flag.
bool ShadingServe(unsigned long c, char const* op, int64_t const* args, unsigned count, int* result) {
  sImageFlowChannel* d = GraphChannel(c);
  CLSC2* lsc = d ? d->hLSC : nullptr;
  // Without arguments there is no immediate flag to read, so the command counts as not served.
  if (!lsc || !args || count == 0) return false;
  auto arg = [&](unsigned k) { return k < count ? args[k] : 0; };
  // The flag's place moves with the count: it is args[2] for a call with three arguments and
  // args[0] for ALSSuspend with one. The count tests below keep it from being taken for a real
  // operand as well.
  bool const now = args[count - 1] != 0;
  uint32_t const a = static_cast<uint32_t>(arg(0)), b = static_cast<uint32_t>(arg(1));
  unsigned int status;
  if (std::strcmp(op, "ALSEnableSet") == 0 && count >= 3) {
    status = lsc->ALSEnableSet(a != 0, b, now);
  } else if (std::strcmp(op, "ALSCOperationModeSet") == 0 && count >= 2) {
    status = lsc->ALSCOperationModeSet(a, now);
  } else if (std::strcmp(op, "ALSManualCCTSet") == 0 && count >= 3) {
    status = lsc->ALSManualCCTSet(a, b, now);
  } else if (std::strcmp(op, "ALSCCTLimitSet") == 0 && count >= 3) {
    status = lsc->ALSCCTLimitSet(a, b, now);
  } else if (std::strcmp(op, "ALSSuspend") == 0) {
    status = lsc->ALSSuspend(now);
  } else if (std::strcmp(op, "ALSResume") == 0) {
    status = lsc->ALSResume(now);
  } else if (std::strcmp(op, "LSCModulationEnableSet") == 0 && count >= 2) {
    status = lsc->LSCModulationEnableSet(a != 0, now);
  } else if (std::strcmp(op, "LSCModulationSuspendSet") == 0 && count >= 2) {
    status = lsc->LSCModulationSuspendSet(a != 0, now);
  } else if (std::strcmp(op, "ALSFastmodeEnable") == 0 && count >= 2) {
    status = lsc->ALSFastmodeEnable(a != 0, now);
  } else if (std::strcmp(op, "FlashLSCEnable") == 0 && count >= 2) {
    status = lsc->FlashLSCEnable(a != 0, now);
  } else {
    return false;
  }
  if (camera::fakes::Components::echo)
    CLogger::Print("LSC: %s served by %s: status %d\n", op, lsc->Name(), static_cast<int>(status));
  *result = static_cast<int>(status);
  return true;
}

// The exposure filter's tile weights on the channel's `CAEVelmor`: `cols`
// x `rows` weight bytes from the host's record, refused without reaching
// the filter when the record holds fewer.
bool ExposureBlockServe(unsigned long c, char const* op, int64_t const* args, unsigned count, uint8_t const* record,
                        uint32_t size, int* result) {
  ::CAEVelmor* ae = GraphAE(c);
  // One operation only; any other exposure command given as a block call is answered by the
  // script.
  if (!ae || std::strcmp(op, "TileWeightsSet") != 0 || !args || count < 2) return false;
  // Cut to 32 bits and then held in 64, so the product cannot overflow. 16 columns by 12 rows need
  // 192 bytes, and a record of 100 is refused. Zero columns or rows need no bytes and go on to the
  // filter, provided a record was passed.
  uint64_t const cols = static_cast<uint32_t>(args[0]), rows = static_cast<uint32_t>(args[1]);
  if (!record || cols * rows > size) {
    *result = Served(ae, op, kAMFRefused);
    return true;
  }
  uint8_t fields[16];
  uint32_t const dims[2] = {static_cast<uint32_t>(cols), static_cast<uint32_t>(rows)};
  std::memcpy(fields, dims, 8);
  // The fields are the two dimensions in bytes 0 to 7 and then the address of the weights, not the
  // weights themselves. The record therefore has to stay valid while the filter handles the
  // command.
  std::memcpy(fields + 8, &record, sizeof record);
  *result = Served(ae, op, ae->CmdPost3A(kAECmdTileWeightsSet, c, true, fields, sizeof fields, -1));
  return true;
}
}  // namespace

// Entry for commands named by block and operation. It records the call, offers it to the real
// filter that matches the block, and answers from the script if none serves it. When a filter
// serves, the scripted result is dropped, and `out` and `record` hold only what that filter's
// branch wrote.
int CProcessingBlocks::Call(unsigned long c, char const* block, char const* op, int64_t const* args, unsigned count,
                            uint32_t* out, unsigned outCount, uint8_t* record, uint32_t size, bool wait) {
  struct sTag {
    char const* block;
    char const* tag;
  };
  static constexpr sTag kTags[] = {{"CLSC", "LSC"},         {"CToneCurve", "TC"},   {"CLTM", "LTM"},
                                   {"CAWBBase", "AWB"},     {"CAEVelmor", "AE"},    {"CAlgoControl", "ALGO"},
                                   {"CTimeMachine", "TM"},  {"CImageFlow", "FLOW"}};
  // A block missing from the table uses its own name as the tag, which affects only the echo. The
  // recorded name is built from `block`.
  char const* tag = block;
  for (sTag const& t : kTags)
    if (std::strcmp(t.block, block) == 0) tag = t.tag;
  std::vector<std::string> arguments{Arg(c)};
  for (unsigned k = 0; args && k < count; ++k) arguments.push_back(std::to_string(args[k]));
  // Only the record's size is recorded, not its bytes, and a size of 0 adds no argument.
  if (size) arguments.push_back("record " + std::to_string(size));
  // `wait` changes nothing but this extra argument: a posted call is served and answered in the
  // same way before the function returns.
  if (!wait) arguments.push_back("posted");
  int const r = camera::fakes::ComponentCall(block, tag, op, arguments);
  int served = 0;
  if (std::strcmp(block, "CToneCurve") == 0 && ToneCurveServe(c, op, args, count, out, outCount, &served))
    return served;
  if (std::strcmp(block, "CLSC") == 0 && ShadingServe(c, op, args, count, &served)) return served;
  if (std::strcmp(block, "CLTM") == 0 && LTMServe(c, op, args, count, &served)) return served;
  if (std::strcmp(block, "CAEVelmor") == 0 && ExposureBlockServe(c, op, args, count, record, size, &served))
    return served;
  std::string const name = std::string(block) + "::" + op;
  // Each output has its own script: for CurveParamGet on the tone curve, out[1] comes from
  // "CToneCurve::CurveParamGet.out1". All of them are written, and an unscripted one is 0.
  for (unsigned k = 0; out && k < outCount; ++k)
    out[k] = static_cast<uint32_t>(Recorder::Instance().Result(name + ".out" + std::to_string(k)));
  // Records are filled only for operations with "Get" somewhere in their name, so a record handed
  // in by a setter is not overwritten.
  if (record && std::strstr(op, "Get")) {
    uint64_t const base = Recorder::Instance().Result(name + ".value");
    // Cut to 8 bits, so the pattern wraps: with a scripted value of 250, bytes 0 to 5 hold 250 to
    // 255 and byte 6 holds 0.
    for (uint32_t b = 0; b < size; ++b) record[b] = static_cast<uint8_t>(b + base);
  }
  return r;
}
