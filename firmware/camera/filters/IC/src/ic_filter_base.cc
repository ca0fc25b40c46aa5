// The capture filter's base: its shape, global channels and the command
// wrappers' post and wait.
#include "camera/ic_filter_base.h"

#include <cstring>

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/time_profiler.h"

// Turns calls from any task into command records and unpacks them again on the filter's side. A
// wrapper gives its parameters to Post, which has CICCmdBuild lay out the channel, a flag byte and
// the parameters, and sends the record with Cmd. CmdProcessor wraps the received arguments in a
// CICCmdView for ICCmdProcess, whose result travels back in the record's `reserved` word. That
// word is therefore cleared when a record is built. Callers use global channel numbers, which are
// translated to the base class's local ones here.
unsigned int CICCmdBuild(sCIOObjectCmd* record, uint64_t sequence, uint32_t id, uint64_t channel, uint8_t flag,
                         void const* params, unsigned long length) {
  if (!record) return 0xFFFFFFFF;
  if (length > CICCmdLayout::kParamCapacity || (length && !params)) {
    *record = sCIOObjectCmd{};
    return 0xFFFFFFFF;
  }
  CIOObject::CmdBuild(record, sequence, static_cast<int32_t>(id),
                      static_cast<uint32_t>(CICCmdLayout::kParamsAt + length));
  record->msg.reserved = 0;
  std::memcpy(record->msg.cmd.args + CICCmdLayout::kChannelAt, &channel, sizeof channel);
  record->msg.cmd.args[CICCmdLayout::kFlagAt] = flag;
  if (length) std::memcpy(record->msg.cmd.args + CICCmdLayout::kParamsAt, params, length);
  return 0;
}

// Answers 0 for a view that is not valid, which is also a real channel number, so a handler must
// check Valid to tell them apart. The bytes are copied because the field need not be aligned.
uint64_t CICCmdView::Channel() const {
  uint64_t v = 0;
  if (Valid()) std::memcpy(&v, args + CICCmdLayout::kChannelAt, sizeof v);
  return v;
}

uint8_t CICCmdView::Flag() const { return Valid() ? args[CICCmdLayout::kFlagAt] : 0; }

// Comparing `n` with what remains after `offset` avoids a sum that could wrap. With 8 parameter
// bytes, offset 4 allows 4 bytes and refuses 5.
bool CICCmdView::Get(unsigned long offset, void* out, unsigned long n) const {
  unsigned long have = ParamLength();
  if (!out || offset > have || n > have - offset) return false;
  std::memcpy(out, args + CICCmdLayout::kParamsAt + offset, n);
  return true;
}

// Writes over the parameters in place, bounded by the record's capacity and not by the length
// sent, so an answer may be longer than the question. The sender reads it at the same offset.
bool CICCmdView::Reply(unsigned long offset, void const* value, unsigned long n) {
  if (!Valid() || !value || capacity <= CICCmdLayout::kParamsAt) return false;
  unsigned long room = capacity - CICCmdLayout::kParamsAt;
  if (offset > room || n > room - offset) return false;
  std::memcpy(args + CICCmdLayout::kParamsAt + offset, value, n);
  return true;
}

CICFilterBase::CICFilterBase(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                             unsigned long channels, int pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, kInputPins, kOutputPins,
                   static_cast<unsigned long>(pools + 1)),
      poolsAsked(pools),
      firstChannel(firstChannel),
      channels(channels) {}

// The lower bound is tested first because the subtraction is unsigned. With `firstChannel` 4 and
// two channels, 5 becomes local 1 and 6 is refused.
bool CICFilterBase::LocalChannel(unsigned long global, unsigned long* local) const {
  if (global < firstChannel || global - firstChannel >= channels) return false;
  if (local) *local = global - firstChannel;
  return true;
}

// The flat pin index of a (global channel, port, pin), or false for one
// outside the filter's layout (one port a side).
bool CICFilterBase::PinIndex(unsigned long channel, unsigned long port, unsigned long pin, unsigned long perChannel,
                             unsigned long* index) const {
  unsigned long local;
  if (!LocalChannel(channel, &local) || port != 0 || pin >= perChannel) return false;
  *index = local * perChannel + pin;
  return true;
}

// Once the filter has a task, binding goes through CMultiFilter with the local channel; before
// that the pipe is set directly at its flat index. With three pins a channel, pin 2 of local
// channel 1 is index 5. BindOutput and BindBufferPool work the same way.
unsigned int CICFilterBase::BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe) {
  unsigned long i;
  if (!PinIndex(channel, port, pin, kInputPins, &i)) return kRefused;
  return TaskId() ? CMultiFilter::BindInput(channel - firstChannel, port, pin, pipe) : Sources(i, pipe);
}

unsigned int CICFilterBase::BindOutput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe) {
  unsigned long i;
  if (!PinIndex(channel, port, pin, kOutputPins, &i)) return kRefused;
  return TaskId() ? CMultiFilter::BindOutput(channel - firstChannel, port, pin, pipe) : Consumers(i, pipe);
}

unsigned int CICFilterBase::BindBufferPool(unsigned long channel, unsigned long port, unsigned long pin,
                                           CBufferPool* pool) {
  unsigned long i;
  if (!PinIndex(channel, port, pin, PoolsPerChannel(), &i)) return kRefused;
  return TaskId() ? CMultiFilter::BindBufferPool(channel - firstChannel, port, pin, pool) : BufferPool(i, pool);
}

// The lookups answer null both for a pin outside the layout and for whatever null the slot itself
// holds.
CPipe* CICFilterBase::InputAt(unsigned long channel, unsigned long port, unsigned long pin) const {
  unsigned long i;
  return PinIndex(channel, port, pin, kInputPins, &i) ? InputPipe(i) : nullptr;
}

CPipe* CICFilterBase::OutputAt(unsigned long channel, unsigned long port, unsigned long pin) const {
  unsigned long i;
  return PinIndex(channel, port, pin, kOutputPins, &i) ? OutputPipe(i) : nullptr;
}

CBufferPool* CICFilterBase::PoolAt(unsigned long channel, unsigned long port, unsigned long pin) const {
  unsigned long i;
  return PinIndex(channel, port, pin, PoolsPerChannel(), &i) ? Pool(i) : nullptr;
}

unsigned int CICFilterBase::ChannelStart(unsigned long channel) {
  unsigned long local;
  return LocalChannel(channel, &local) ? CMultiFilter::ChannelStart(local) : kRefused;
}

unsigned int CICFilterBase::ChannelStop(unsigned long channel, int timeout) {
  unsigned long local;
  return LocalChannel(channel, &local) ? CMultiFilter::ChannelStop(local, timeout) : kRefused;
}

// The object is started before its channels, and Stop goes the other way round. Both refuse while
// the filter has no task.
unsigned int CICFilterBase::Start() {
  if (!TaskId()) return kRefused;
  unsigned int r = CIOObject::Start();
  for (unsigned long i = 0; i < channels; ++i) r = ChannelStart(firstChannel + i);
  return r;
}

unsigned int CICFilterBase::Stop() {
  if (!TaskId()) return kRefused;
  for (unsigned long i = 0; i < channels; ++i) ChannelStop(firstChannel + i, -1);
  return CIOObject::Stop();
}

// A caller that needs the reply passes its own `record` and reads it afterwards; otherwise a local
// one serves. With a timeout of 0 the answer is only Cmd's own, since the command may not have
// been carried out yet and `reserved` would say nothing.
unsigned int CICFilterBase::Post(uint32_t id, unsigned long channel, uint8_t flag, void const* params,
                                 unsigned long length, int timeout, sCIOObjectCmd* record) {
  sCIOObjectCmd local;
  sCIOObjectCmd* rec = record ? record : &local;
  if (CICCmdBuild(rec, CmdSequenceNext(), id, channel, flag, params, length) != 0) return kRefused;
  unsigned int r = Cmd(rec, timeout);
  // A command carried out while its sender waited answers the processor's
  // result.
  return r == 0 && timeout != 0 ? rec->msg.reserved : r;
}

unsigned long CICFilterBase::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                          void* args) {
  CICCmdView view(code, length, capacity, args);
  unsigned long r = ICCmdProcess(view);
  // The result goes back in the record's spare word to a sender that waits
  // (not into a detached record: its holder may have released it already).
  if (sCIOObjectCmd* record = CmdCurrent(); record && !CmdIsDetached() && record->msg.cmd.args == args && capacity)
    record->msg.reserved = static_cast<uint32_t>(r);
  // The address of the arguments identifies the object's own record. It is given free only after
  // ICCmdProcess has finished with it, since PostStreamingStart may rebuild it from then on.
  if (args == asyncRecord.msg.cmd.args) asyncPending.store(0);
  return r;
}

unsigned int CICFilterBase::Reset(unsigned long channel, bool hard) {
  return Post(eCICCmdReset, channel, hard, nullptr, 0);
}

// `apply` travels in the flag byte, not among the parameters. A null `crop` is sent as a
// value-initialised rectangle.
unsigned int CICFilterBase::CaptureConfig(unsigned long channel, uint16_t width, uint16_t height,
                                          sBTRect const* crop, uint16_t outWidth, uint16_t outHeight, bool apply) {
  struct {
    uint16_t width, height;
    sBTRect crop;
    uint16_t outWidth, outHeight;
  } p{width, height, crop ? *crop : sBTRect{}, outWidth, outHeight};
  // Handlers fetch parameters by byte offset, so a change of size or padding has to be caught at
  // compile time.
  static_assert(sizeof p == 24, "capture configuration parameters");
  return Post(eCICCmdCaptureConfig, channel, apply, &p, sizeof p);
}

unsigned int CICFilterBase::CaptureStart(unsigned long channel) {
  return Post(eCICCmdCaptureStart, channel, 1, nullptr, 0);
}

unsigned int CICFilterBase::StreamingStart(unsigned long channel) {
  // The profiler and the host trace are both told before the command is posted, so they mark the
  // request and not its completion. Either is skipped when its service does not exist.
  char const* name = GetString_eKTraceEventLog(kTraceStreamingStart);
  if (CTimeProfiler* profiler = CTimeProfiler::instance)
    profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
  if (CRPCClient* rpc = CRPCClient::instance)
    rpc->TracePost2Host(8, 8, kTraceStreamingStart, static_cast<uint32_t>(KS_inqtask()), 0, 0);
  return Post(eCICCmdStreamingStart, channel, 1, nullptr, 0);
}

unsigned int CICFilterBase::CaptureStop(unsigned long channel, int timeout) {
  unsigned int r = Post(eCICCmdCaptureStop, channel, 1, nullptr, 0, timeout);
  // The channel stands in the place of the filter's address, so that the
  // line reads the same from run to run.
  if (r != 0) YOMBLE_ERR(dbgLevel, "%s [ch %zu]: Stop timed out!", Name(), static_cast<size_t>(channel));
  return r;
}

unsigned int CICFilterBase::StreamingModeSet(unsigned long channel, int mode, bool apply) {
  int32_t p = mode;
  return Post(eCICCmdStreamingModeSet, channel, apply, &p, sizeof p);
}

unsigned int CICFilterBase::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  uint32_t p[2] = {property, value};
  return Post(eCICCmdPropertyWrite, channel, 1, p, sizeof p);
}

// Uses its own record because the answer comes back in the parameters. The caller's current value
// is sent along, and is left untouched if the command fails.
unsigned int CICFilterBase::PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) {
  sCIOObjectCmd rec;
  uint32_t p[2] = {property, value ? *value : 0};
  unsigned int r = Post(eCICCmdPropertyRead, channel, 1, p, sizeof p, -1, &rec);
  // The property number takes parameter bytes 0 to 3, and the value bytes 4 to 7.
  if (r == 0 && value) std::memcpy(value, rec.msg.cmd.args + CICCmdLayout::kParamsAt + 4, sizeof *value);
  return r;
}

// Sends the address of `got` rather than a value, for the handler to write through. That address
// is good only while this call is running, so the command must be finished before it returns.
unsigned int CICFilterBase::MetaDataSizeGet(unsigned long channel, uint32_t* size) {
  uint32_t got = 0;
  uint32_t* where = &got;
  unsigned int r = Post(eCICCmdMetaDataSizeGet, channel, 1, &where, sizeof where);
  if (r == 0 && size) *size = got;
  return r;
}

unsigned int CICFilterBase::PostStreamingStart(unsigned long channel) {
  // The record is the object's own; it may be built again only once the
  // filter has carried out the previous one.
  uint8_t idle = 0;
  // Exactly one caller can change the flag from 0 to 1 and so gain the record; others get kBusy
  // until it is cleared.
  if (!asyncPending.compare_exchange_strong(idle, 1)) return kBusy;
  unsigned int r = Post(eCICCmdPostStreamingStart, channel, 1, nullptr, 0, 0, &asyncRecord);
  // A command that was not accepted will not reach CmdProcessor, so the record has to be given
  // free here.
  if (r != 0) asyncPending.store(0);
  return r;
}

// Copies both arrays into one fixed block, so the caller's memory is not needed by the handler.
// Entries beyond `count` stay zero, `awb` may be null, and a count of 0 is accepted without any
// array.
unsigned int CICFilterBase::UBCaptureFramePropertySet(unsigned long channel, uint8_t const* properties,
                                                      sAWBReflowParam const* awb, uint8_t count) {
  if (count > kFramePropertiesMax || (count && !properties)) return kRefused;
  struct {
    uint8_t properties[kFramePropertiesMax];
    sAWBReflowParam awb[kFramePropertiesMax];
    uint8_t count;
    uint8_t pad[3];
  } p{};
  static_assert(sizeof p == 40, "frame property parameters");
  if (count) std::memcpy(p.properties, properties, count);
  if (awb && count) std::memcpy(p.awb, awb, count * sizeof *awb);
  p.count = count;
  return Post(eCICCmdUBCaptureFramePropertySet, channel, 1, &p, sizeof p);
}
