// The white-balance filter: its use cases and channels, the input sets of
// each channel's two pins, the output buffer and message, the generic 3A
// commands and the white-balance commands it serves (manual temperature and
// gains, readings, run counts, schemes, colour spaces, the engine's tables
// and configurations, calibration, flicker results, multi-camera sessions).
#include "camera/awb_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/shared_services.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"

// Takes the level from DbgLevelGet() of the current object, so it works in member functions; the
// static command code calls YOMBLE_ERR with the filter's level instead.
#define AWBF_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)

namespace {

// A channel below `count` still needs its flag set to run white balance. Use case 1 has three
// channels, of which channel 2 alone is active; use case 4 has five, with 0, 1 and 4 active.
struct sUseCase {
  unsigned long count;
  uint8_t active[CAWBVelmor::kMaxChannels];
};
// Channel count and the channels that run white balance, by use case.
constexpr sUseCase kUseCases[kAWBUseCaseCount] = {
    {1, {1, 0, 0, 0, 0, 0}}, {3, {0, 0, 1, 0, 0, 0}}, {1, {1, 0, 0, 0, 0, 0}},
    {2, {1, 1, 0, 0, 0, 0}}, {5, {1, 1, 0, 0, 1, 0}},
};

// Inputs are numbered channel * kPins + pin, and BufferProcessor() takes the pin back out with a
// modulo.
constexpr unsigned kPins = CAWBInputSets::kPins;

}  // namespace

// --- the base ------------------------------------------------------------------------

CAWBBase::CAWBBase(char const* name, CObject* parent, int priority, unsigned long n)
    : CAMFBase(name, parent, priority, n, n, 1, 1, 2, 2, 2), channels(n) {}

// Sends the buffer by reference, without copying the record. Outputs are numbered two to a
// channel, so channel 2 with pin 1 is output 5.
unsigned int CAWBBase::OutputData(unsigned long channel, eCAWBOutput pin, CBuffer* buffer) {
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  msg.ref.count = 3;
  msg.ref.buffers[0] = buffer;
  return OutputPost(channel * 2 + pin, &msg, 0);
}

// --- the filter ----------------------------------------------------------------------

unsigned long CAWBVelmor::UseCaseChannels(uint32_t uc) { return uc < kAWBUseCaseCount ? kUseCases[uc].count : 0; }

// Tests the use case before it indexes the table, so an unknown use case or a channel past the
// count simply reads as inactive.
bool CAWBVelmor::ChannelActive(unsigned long ch, uint32_t uc) {
  return uc < kAWBUseCaseCount && ch < kUseCases[uc].count && kUseCases[uc].active[ch] != 0;
}

// An unknown use case still gets one channel, so the base is never built with zero, but that
// channel is inactive and gets no state. It is logged, and commands and buffers for it find no
// state.
CAWBVelmor::CAWBVelmor(char const* name, CObject* parent, int priority, uint32_t uc)
    : CAWBBase(name, parent, priority, std::max<unsigned long>(1, UseCaseChannels(uc))),
      useCase(uc),
      channelsN(std::max<unsigned long>(1, UseCaseChannels(uc))) {
  if (uc >= kAWBUseCaseCount) AWBF_ERR("%s: use case %u unknown\n", Name(), uc);
  for (unsigned long c = 0; c < channelsN; ++c) {
    if (!ChannelActive(c, uc)) continue;
    // The initializers follow the member order of sChannelState, so moving a member there means
    // changing this line. The 255 is the session number that stands for no session.
    auto* s = new sChannelState{this, c, nullptr, {}, nullptr, 0, 0, {}, 255, {}};
    if (!s) continue;
    // The channel state is the context of both callbacks and must therefore outlive the
    // CAWBChannel; the destructor deletes them in that order.
    s->awb = new CAWBChannel(name, this, static_cast<unsigned>(c), &CAWBVelmor::Post, s);
    s->awb->MatchingSet(&CAWBVelmor::ProcessMatchingSlaveCameraAWBParam, s);
    if (!s->awb) {
      delete s;
      continue;
    }
    state[c] = s;
  }
  if (CAWBChannel::traceMark) CAWBChannel::traceMark(CAWBChannel::kTraceCreated);
}

// The held input and output references go back first, then the channel, and last the state that
// the channel's callbacks point to.
CAWBVelmor::~CAWBVelmor() {
  for (sChannelState*& s : state) {
    if (!s) continue;
    s->sets.ReleaseAll();
    if (s->output) s->output->Release(false, false);
    delete s->awb;
    delete s;
    s = nullptr;
  }
}

bool CAWBVelmor::ChannelInMF(unsigned long ch) { return ChannelActive(ch & kChannelMask, useCase); }

// Brings the command's channel into range before the base sees it. The masked word is limited to
// the last channel and written back, so AWBFilterCommands::Run() reads a plain index. With five
// channels, a channel of 9 becomes 4. With three channels where only 2 is active, channel 0 stays
// 0 and is refused, as it has no state. A payload too short to hold the channel goes to the base
// unchanged.
unsigned long CAWBVelmor::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
  auto* payload = static_cast<uint8_t*>(args);
  if (payload && length >= sAMFPayload::kFields && channelsN > 0) {
    uint64_t word = 0;
    // Copied bytewise, so the payload needs no alignment for a 64-bit word.
    std::memcpy(&word, payload + sAMFPayload::kChannel, sizeof word);
    uint64_t const ch = std::min<uint64_t>(channelsN - 1, word & kChannelMask);
    std::memcpy(payload + sAMFPayload::kChannel, &ch, sizeof ch);
    if (!ChannelHasState(ch)) {
      AWBF_ERR("%s: command (%zu) send to wrong channel %zu, original %zu\n", Name(), static_cast<size_t>(code),
               static_cast<size_t>(ch), static_cast<size_t>(word));
      return kAMFRefused;
    }
  }
  return CAMFBase::CmdProcessor(code, length, capacity, args);
}

// Gives -1 for a channel without state, the same value CAWBChannel::State() gives without a
// machine.
int CAWBVelmor::State(unsigned long ch) const {
  CAWBChannel const* awb = Channel(ch);
  return awb ? awb->State() : -1;
}

int CAWBVelmor::Info() const {
  int n = CAWBBase::Info();
  for (sChannelState const* s : state)
    if (s) {
      CAWBAFEWendo& engine = s->awb->Engine();
      n += Outputter()("  driver = %p [%s]\n", static_cast<void*>(&engine), engine.Name());
      n += s->awb->MachineLog(Outputter());
    }
  return n;
}

// Each channel's engine takes the same level as the filter, so their log output follows one
// setting.
int CAWBVelmor::DbgLevelSet(int level) {
  for (sChannelState* s : state)
    if (s) s->awb->Engine().DbgLevelSet(level);
  return CAWBBase::DbgLevelSet(level);
}

// Sets the same switch as a property write with id 1024. It is refused for a channel that runs no
// white balance.
unsigned int CAWBVelmor::SuspendUponAEStableSet(unsigned long ch, uint8_t value) {
  CAWBChannel* awb = Channel(ch);
  if (!awb) return kAMFRefused;
  awb->SuspendUponAEStable(value != 0);
  return 0;
}

unsigned int CAWBVelmor::SuspendUponAEStableGet(unsigned long ch, uint8_t* value) const {
  CAWBChannel const* awb = Channel(ch);
  if (!awb || !value) return kAMFRefused;
  *value = awb->SuspendsUponAEStable() ? 1 : 0;
  return 0;
}

// Channels are cleaned up before the base stops. One that was already stopped can be cleaned
// again: its input sets are empty, and the machine's Idle state takes another Stop by staying
// where it is.
void CAWBVelmor::Stopped() {
  for (unsigned long c = 0; c < channelsN; ++c) ChannelCleanUp(c);
  CAWBBase::Stopped();
}

// Starts a channel from empty inputs with no suspension left over, then starts the state machine,
// and tells the base last. Sets left from an earlier run are released first, so they can't pair
// with new ones.
void CAWBVelmor::ChannelStarted(unsigned long ch) {
  if (sChannelState* s = ch < channelsN ? state[ch] : nullptr) {
    s->sets.ReleaseAll();
    // The expected pins: those of the channel that are bound now.
    uint16_t bound = 0;
    // Counts the pins bound at this moment: two bound pins make Arrive() wait for both, one makes
    // each arrival complete. A pin bound later is not waited for until the channel is started
    // again.
    for (unsigned p = 0; p < kPins; ++p) bound = static_cast<uint16_t>(bound + (InputPipe(ch * kPins + p) ? 1 : 0));
    s->sets.Expect(bound);
    s->suspended = 0;
    s->awb->UpdatesSuspend(false);
    s->awb->Engine().Suspend(false);
    s->awb->Started();
  }
  CAWBBase::ChannelStarted(ch);
}

void CAWBVelmor::ChannelStopped(unsigned long ch) {
  ChannelCleanUp(ch);
  CAWBBase::ChannelStopped(ch);
}

// Stops the machine, then releases the waiting inputs. Does nothing for a channel out of range or
// without state.
void CAWBVelmor::ChannelCleanUp(unsigned long ch) {
  sChannelState* s = ch < channelsN ? state[ch] : nullptr;
  if (!s) return;
  s->awb->Stopped();
  s->sets.ReleaseAll();
}

// Leaves in s->output a zeroed buffer with room for one record, or returns false, in which case
// the frame is dropped. The caller has to make sure that the channel has state.
bool CAWBVelmor::RequestOutputBuffer(unsigned long ch) {
  sChannelState* s = state[ch];
  CBufferPool* pool = Pool(ch * 2 + kOutputCapture);
  if (pool) {
    CBuffer* b = pool->Get(0);
    if (!b) return false;
    // Both the clearing below and the copy in Post() write kRecordSize bytes, so a smaller buffer
    // goes straight back to its pool.
    if (!b->Data(0) || b->Size(0) < kRecordSize) {
      AWBF_ERR("%s: output buffer of %u bytes too small\n", Name(), b->Size(0));
      b->Release(false, false);
      return false;
    }
    s->output = b;
  }
  // Without a pool the current output buffer is used again.
  if (!s->output) return false;
  s->output->PayloadSet(kRecordSize);
  // A pooled buffer may still hold an earlier frame's record.
  std::memset(s->output->Data(0), 0, kRecordSize);
  return true;
}

// Gathers a frame from the held sets: statistics from pin 0, metadata from buffer 1 of the pin
// that arrived last, and as options the second statistics on pin 1 and the HR buffer, which is
// buffer 2 of pin 0. The pointers placed in `f` lead into those buffers, so `f` is good only until
// the sets are released.
bool CAWBVelmor::FrameOf(sChannelState const& s, unsigned arrived, sAWBFrame* f) const {
  CBuffer const* stats = s.sets.Buffer(0, 0);
  // `arrived` is the pin that completed the pair, so the metadata comes from the set that came in
  // last.
  CBuffer const* meta = s.sets.Buffer(arrived, 1);
  if (!stats || !stats->Data(0) || !meta || !meta->Data(0) ||
      meta->Payload(0) < uint64_t{recordAt} + sizeof(sAWBFrameRecord))
    return false;
  *f = sAWBFrame{};
  // Overwrites just the record part of the frame; the pointers and sizes stay zero from the line
  // above until they are filled below. Copying bytes lets recordAt have any alignment.
  std::memcpy(static_cast<sAWBFrameRecord*>(f), static_cast<uint8_t const*>(meta->Data(0)) + recordAt,
              sizeof(sAWBFrameRecord));
  f->stats = static_cast<_FE_3A_Stats_Wendo const*>(stats->Data(0));
  f->statsSize = stats->Payload(0);
  if (CBuffer const* second = s.sets.Buffer(1, 0); second && second->Data(0))
    f->stats2 = static_cast<_FE_3A_Stats_Wendo const*>(second->Data(0));
  // Without an HR buffer `hr` stays null and `hrSize` 0, and StatsIn() falls back to the pin's own
  // statistics when no block is found.
  if (CBuffer const* hr = s.sets.Buffer(0, 2); hr && hr->Data(0)) {
    f->hr = static_cast<uint8_t*>(hr->Data(0));
    f->hrSize = hr->Payload(0);
  }
  return true;
}

// Turns the face regions, given as fractions of the output window, into pixel rectangles and hands
// them to the engine. If a service or a node is missing it returns early, without a call to the
// engine. If all faces are rejected it still calls, with a count of 0.
void CAWBVelmor::ProcessFDInput(unsigned long ch, sChannelState* s, sAWBFrame const& f) {
  constexpr unsigned kFaceRegions = 1;
  constexpr unsigned long kOutputWindow = 10;
  constexpr double kLeastArea = 50000.0;
  CROIService* const roi = CROIService::instance;
  CProcWindowService* const windows = CProcWindowService::instance;
  if (!roi || !windows || !s || !s->awb) return;
  unsigned const camera = static_cast<unsigned>(ch);
  uint64_t lower = 0, upper = 0;
  bool beyond = false;
  if (roi->GetIndexByTs(kFaceRegions, 0, lower, upper, beyond, camera) != 0) return;
  _sROIInfoNode node;
  if (roi->GetByIndex(kFaceRegions, lower, &node, camera, true) != 0) return;
  // Without a window for this frame the size stays 0 by 0; each face then gets a width of 0 and is
  // dropped. A missing crop counts as an offset of 0.
  sProcWindowSize window{};
  if (sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(ch, kOutputWindow, f.frameNumber)) window = *z;
  sProcWindowRect crop0{}, crop1{};
  if (sProcWindowRect const* c = windows->ProcWindowAbsoluteCropGet(ch, 0, f.frameNumber)) crop0 = *c;
  if (sProcWindowRect const* c = windows->ProcWindowAbsoluteCropGet(ch, 1, f.frameNumber)) crop1 = *c;
  // The frame record has no mirror byte: crop 1 always comes off too.
  int64_t const offX = int64_t{crop0.x} + crop1.x, offY = int64_t{crop0.y} + crop1.y;
  double const W = window.width, H = window.height;
  // Converts a fraction to whole pixels, cutting off the remainder. Converting NaN or a value too
  // large for the integer type is undefined, so anything not finite or outside the 32-bit range
  // becomes 0, which as a width or height drops the face.
  auto pixels = [](float fraction, double size) {
    double const v = static_cast<double>(fraction) * size;
    return std::isfinite(v) && v > -2147483648.0 && v < 2147483648.0 ? static_cast<int64_t>(v) : int64_t{0};
  };
  sCIspFDProcDescr descr{};
  // Word 1 keeps the node's own count, while kCount below gets the number of faces that passed.
  // The 64-bit time stamp is split with its low half first.
  descr.words[1] = node.count;
  descr.words[2] = static_cast<uint32_t>(node.timeStamp), descr.words[3] = static_cast<uint32_t>(node.timeStamp >> 32);
  descr.words[sCIspFDProcDescr::kWidth] = window.width, descr.words[sCIspFDProcDescr::kHeight] = window.height;
  sCIspFDProcFaceDescr faces[kFDProcMaxFaces] = {};
  uint32_t accepted = 0;
  int32_t primary = -1;
  double primaryArea = -1;
  // The node may name more regions than the face array holds, so the loop is limited to the
  // smaller number.
  uint32_t const n = std::min<uint32_t>(node.count, kFDProcMaxFaces);
  for (uint32_t i = 0; i < n && accepted < kFDProcMaxFaces; ++i) {
    _sROIRegion const& r = node.regions[i];
    int64_t const w = pixels(r.rect[2], W), h = pixels(r.rect[3], H);
    // The pixel area must exceed 50000. In a 4000 by 3000 window a face of 0.1 by 0.1 is 400 by
    // 300, or 120000, and stays; one of 0.05 by 0.05 is 200 by 150, or 30000, and is dropped.
    if (w <= 0 || h <= 0 || static_cast<double>(w) * static_cast<double>(h) <= kLeastArea) continue;
    double const area = static_cast<double>(r.rect[2]) * static_cast<double>(r.rect[3]);
    // The primary face is the largest by fractional area, and a tie keeps the earlier one. The
    // index is taken before `accepted` goes up, so it points into the packed output: if region 0
    // is dropped and region 1 kept, the primary is 0.
    if (area > primaryArea) primaryArea = area, primary = static_cast<int32_t>(accepted);
    sCIspFDProcFaceDescr& face = faces[accepted++];
    // The crop offset is taken off and the position held at 0 or above: x 100 with an offset of
    // 160 gives 0.
    face.x = static_cast<int32_t>(std::clamp<int64_t>(pixels(r.rect[0], W) - offX, 0, INT32_MAX));
    face.y = static_cast<int32_t>(std::clamp<int64_t>(pixels(r.rect[1], H) - offY, 0, INT32_MAX));
    face.width = static_cast<uint32_t>(std::min<int64_t>(w, UINT32_MAX));
    face.height = static_cast<uint32_t>(std::min<int64_t>(h, UINT32_MAX));
    // The score is cut to a whole number and limited to 16 bits, so a negative score becomes 0.
    face.confidence = static_cast<uint16_t>(std::clamp<int64_t>(pixels(r.score, 1.0), 0, UINT16_MAX));
    face.id = r.label;
  }
  descr.words[sCIspFDProcDescr::kCount] = accepted;
  // Without an accepted face the -1 is stored as 0xFFFFFFFF.
  descr.words[8] = static_cast<uint32_t>(primary);
  s->awb->Engine().SetFaceData(&descr, faces);
}

// Passes a scene hint on only when the classifier marks its result as new; otherwise the engine is
// not called. The hint is on from a confidence of 1.0 upwards, so 0.99 sends it as off.
void CAWBVelmor::SceneClassIn(unsigned long ch, sChannelState* s, sAWBFrame const& f) {
  CClassifierService* const classifier = CClassifierService::instance;
  if (!classifier) return;
  float lowest = 0, highest = 0, confidence = 0, second = 0;
  bool isNew = false;
  if (!classifier->GetSceneClassConfidenceforAWB(ch, &lowest, &highest, &confidence, &second, &isNew) || !isNew)
    return;
  // The engine logs the hint with the frame number beside its confidence.
  s->awb->Engine().SetSceneClassificationHint(confidence >= 1.0f, f.frameNumber, confidence);
}

// The output side of a channel, called with its sChannelState as context. Both pins share the one
// output buffer, so a second post in a frame writes its record over the first. With no output
// buffer, as between frames, it does nothing.
void CAWBVelmor::Post(void* context, unsigned pin, sAWBMetaData const* record) {
  auto* s = static_cast<sChannelState*>(context);
  if (!s->output || pin >= kPins) return;
  std::memcpy(s->output->Data(0), record->bytes, kRecordSize);
  s->filter->OutputData(s->channel, static_cast<eCAWBOutput>(pin), s->output);
}

// The matching step of a primary channel, called once its record is filled: it works out values
// for the other cameras and stores one entry per channel in the record. It needs a 3A run and a
// non-zero update word. A channel without a session also needs its bit in syncMask, so channel 2
// needs bit 2; the test against 32 keeps the shift within the mask.
void CAWBVelmor::ProcessMatchingSlaveCameraAWBParam(void* context, unsigned channel, sAWBMetaData* record,
                                                    sCIspMetaDataSharedAWB* shared) {
  auto* s = static_cast<sChannelState*>(context);
  CAWBVelmor* f = s->filter;
  if (!s->awb->ThreeARun() || record->U16(sAWBMetaData::kUpdate) == 0) return;
  if (s->session == 255 && !(channel < 32 && (f->syncMask >> channel & 1))) return;
  if (shared) shared->bytes[sCIspMetaDataSharedAWB::kSecondaryValid] = 0;
  unsigned long const n = std::min<unsigned long>(f->channelsN, CAWBAFEWendo::kChannels);
  // First gives each channel a default entry with its number, so a channel passed over below
  // doesn't show whatever the record held there before.
  for (unsigned long k = 0; k < n; ++k) {
    sAWBSecondaryParam e{};
    e.channel = k;
    std::memcpy(record->bytes + sAWBMetaData::kSecondary + sAWBMetaData::kSecondarySize * k, &e, sizeof e);
  }
  for (unsigned long k = 0; k < n; ++k) {
    sChannelState* t = f->state[k];
    // Takes the other channels with the same session number. With sessions 1, 1 and 2, channel 0
    // fills the entry of channel 1 and leaves that of channel 2 at its default.
    if (k == channel || !t || t->session != s->session) continue;
    sAWBSecondaryParam e{};
    // The other camera's `config` is the copy its own set commands keep, such as CalBias, CSC and
    // CCM2D; a setter that didn't update it would leave the matching with old values.
    s->awb->Engine().ProcessMatchSlaveAWB(static_cast<uint8_t>(k), &t->config, &e);
    std::memcpy(record->bytes + sAWBMetaData::kSecondary + sAWBMetaData::kSecondarySize * k, &e, sizeof e);
  }
}

// The receiving side: reads the channel's entry from a primary's record and writes it as matched
// values into the frame record, where CAWBChannel::Frame() picks the gains up. Returns 1 if values
// were written. Without a primary, an entry or its valid mark, the flag is cleared and 0 returned,
// so old values in the frame are not used.
int CAWBVelmor::SetStatsSlaveCameraAWBSetting(sAWBFrameRecord* frame, unsigned long channel,
                                              sAWBMetaData const* primary) {
  if (!frame) return 0;
  sAWBMatchedWB& m = frame->matched;
  sAWBSecondaryParam e{};
  if (primary && channel < CAWBAFEWendo::kChannels)
    std::memcpy(&e, primary->bytes + sAWBMetaData::kSecondary + sAWBMetaData::kSecondarySize * channel, sizeof e);
  if (!e.valid) {
    m.flag = 0;
    return 0;
  }
  // Values too large for 16 bits stop at 65535 instead of wrapping round to a small gain.
  auto const u16 = [](uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 65535)); };
  // Three gains become four with green doubled, which is why Frame() reads indices 0, 1 and 3.
  auto const rggb = [&](uint16_t out[4], uint32_t const g[3]) {
    out[0] = u16(g[0]), out[1] = out[2] = u16(g[1]), out[3] = u16(g[2]);
  };
  m.cct = e.cct;
  m.calGain[0] = e.calGainR, m.calGain[1] = e.calGainB;
  rggb(m.matched, e.matched);
  rggb(m.final, e.final);
  for (unsigned i = 0; i < 9; ++i) m.ccm[i] = static_cast<int16_t>(std::min(std::max(e.ccm[i], -32768), 32767));
  uint32_t const hi = std::max({e.final[0], e.final[1], e.final[2]});
  uint32_t const lo = std::min({e.final[0], e.final[1], e.final[2]});
  // The ratio of largest to smallest gain with 12 fraction bits: 2048 over 1024 gives 8192, which
  // is 2.0. A smallest gain of 0 gives a spread of 0 instead of a division by zero. The shift is
  // done in 64 bits so it can't overflow.
  m.spread = lo ? static_cast<uint32_t>((uint64_t{hi} << 12) / lo) : 0;
  for (unsigned i = 0; i < 4; ++i) {
    // Divides each gain by the spread. With final gains 2048, 1024 and 1536 and a spread of 8192,
    // the results are 1024, 512, 512 and 768. A spread of 0 gives 0 for all four.
    m.normalised[i] = m.spread ? u16(static_cast<uint32_t>((uint64_t{m.final[i]} << 12) / m.spread)) : 0;
    m.apply[i] = m.normalisedRequest ? m.normalised[i] : m.final[i];
  }
  m.x = e.x, m.y = e.y;
  m.projection = e.projection;
  // Marks the matched values as usable, after the fields are filled.
  m.flag = 1;
  return 1;
}

// The path of a frame: hold each pin's set until the frame is complete, build the frame, get an
// output buffer, feed faces and scene to the engine, run the channel's machine, then let go of
// output and inputs. Inputs of a channel without state go to the base class.
void CAWBVelmor::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long,
                                 void*) {
  unsigned long const ch = InputChannelGet(input);
  unsigned const pin = static_cast<unsigned>(input % kPins);
  sChannelState* s = ch < channelsN ? state[ch] : nullptr;
  if (!s) {
    CIOObject::BufferProcessor(input, count, buffers, 0, nullptr);
    return;
  }
  if (!s->sets.Arrive(pin, count, buffers)) return;  // held until its partner comes
  sAWBFrame f;
  // The output buffer is asked for last, so a frame with no output pipe or unusable metadata
  // doesn't take one from the pool.
  if (OutputPipe(ch * 2 + kOutputCapture) && FrameOf(*s, pin, &f) && RequestOutputBuffer(ch)) {
    int const state = s->awb->State();
    // During bracketing and the flash states the engine gets no new faces or scene hints and keeps
    // those it has.
    if (state == CAWBChannel::kIdle || state == CAWBChannel::kRunning) {
      ProcessFDInput(ch, s, f);
      SceneClassIn(ch, s, f);
    }
    // Frame() returns false when it posted no event; such a frame is counted neither as processed
    // nor as dropped.
    if (s->awb->Frame(f)) ++framesProcessed;
    // A posted output has been reserved by each pipe it went on.
    s->output->Release(false, false);
    s->output = nullptr;
  } else {
    ++framesDropped;
  }
  // Must come after Frame(), because `f` points into these buffers. It also runs for dropped
  // frames, so the next pair starts empty.
  s->sets.ReleaseAll();
}

// --- commands ------------------------------------------------------------------------

struct AWBFilterCommands {
  using sChannelState = CAWBVelmor::sChannelState;
  using tHandler = unsigned int (*)(sChannelState* s, void* payload);
  // One row of the command table. `fields` counts bytes after the payload's fixed part, and Run()
  // checks it before the handler is called, so the handlers read their fields without a length
  // check.
  struct sEntry {
    uint32_t id;
    uint32_t fields;  // bytes of the command's own fields
    bool pointer;     // the fields carry the host's memory
    tHandler handler;
  };

  // Resets the engine alone; the state machine and any suspension stay as they are.
  static unsigned int Reset(sChannelState* s, void*) {
    s->awb->Engine().MinimalReset();
    return 0;
  }
  // Sets both the engine's suspension and the channel's. The channel's flag keeps Process() from
  // replacing lastPublished and makes the published hold word 1 on normal frames.
  static unsigned int Suspend(sChannelState* s, void*) {
    s->awb->Engine().Suspend(true);
    s->awb->UpdatesSuspend(true);
    s->suspended = 1;
    return 0;
  }
  static unsigned int Resume(sChannelState* s, void*) {
    s->awb->Engine().Suspend(false);
    s->awb->UpdatesSuspend(false);
    s->suspended = 0;
    return 0;
  }
  static unsigned int PropertyWrite(sChannelState* s, void* p) {
    uint32_t const id = sAMFPayload::Field<uint32_t>(p, 0), value = sAMFPayload::Field<uint32_t>(p, 4);
    s->awb->Engine().PropertyWrite(id, value);
    // Id 1024 also goes to the channel, whose Process() reads the stability switch itself; the
    // engine gets the write in any case.
    if (id == 1024) s->awb->SuspendUponAEStable(value != 0);
    return 0;
  }
  static unsigned int PropertyRead(sChannelState* s, void* p) {
    // Starts from the payload's own value, so if the engine doesn't set it for this id, the caller
    // gets its value back.
    uint32_t value = sAMFPayload::Field<uint32_t>(p, 4);
    s->awb->Engine().PropertyRead(sAMFPayload::Field<uint32_t>(p, 0), &value);
    sAMFPayload::Reply(p, 4, value);
    return 0;
  }
  static unsigned int RunCounts(sChannelState* s, void* p) {
    s->awb->PreflashRunCounts(sAMFPayload::Field<uint8_t>(p, 0), sAMFPayload::Field<uint8_t>(p, 1));
    return 0;
  }
  // A bracketing of 1 to 8 frames (the values are the engine's bracketing
  // issue's): a count of 0 is ignored, one past the record's eight values
  // refused.
  static unsigned int Bracketing(sChannelState* s, void* p) {
    uint32_t const frames = sAMFPayload::Field<uint32_t>(p, 0);
    if (frames > 8) return kAMFRefused;
    s->awb->BracketingStart(frames);
    return 0;
  }
  static unsigned int ManualCCT(sChannelState* s, void* p) {
    s->awb->Engine().SetManualCCT(sAMFPayload::Field<uint32_t>(p, 0), sAMFPayload::Field<uint32_t>(p, 4));
    return 0;
  }
  static unsigned int CurrentCCT(sChannelState* s, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, s->awb->Engine().CCT());
    return 0;
  }
  // The range is fixed and the engine isn't asked, but Run() still refuses a channel without
  // state.
  static unsigned int CCTRange(sChannelState*, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, 2500);
    sAMFPayload::Reply<uint32_t>(p, 4, 6500);
    return 0;
  }
  static unsigned int ManualWBGain(sChannelState* s, void* p) {
    auto gain = [p](unsigned k) { return static_cast<uint16_t>(sAMFPayload::Field<uint32_t>(p, 4 * k)); };
    s->awb->Engine().SetManualWBGain(gain(0), gain(1), gain(2), sAMFPayload::Field<uint32_t>(p, 12));
    return 0;
  }
  // A gain past 16 bits lies outside the engine's window as well: it is
  // given the largest, which the engine replaces by 1.0.
  static unsigned int ColorCalGain(sChannelState* s, void* p) {
    // Plain truncation would turn 0x10400 into 0x0400, which could pass as an ordinary gain;
    // holding it at 0xFFFF keeps it out of range.
    auto gain = [p](unsigned k) {
      uint32_t const v = sAMFPayload::Field<uint32_t>(p, 4 * k);
      return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
    };
    s->awb->Engine().SetManualColorCalGain(gain(0), gain(1));
    return 0;
  }
  // The three values are stored in the channel's state and not passed to the engine.
  static unsigned int GainsUnderFlash(sChannelState* s, void* p) {
    for (unsigned k = 0; k < 3; ++k) s->gainsUnderFlash[k] = sAMFPayload::Field<uint16_t>(p, 2 * k);
    return 0;
  }
  // For commands that are accepted without effect: the sender gets status 0, not a refusal.
  static unsigned int Nothing(sChannelState*, void*) { return 0; }
  // The first word is the switch, on for any non-zero value, and the three gains follow from byte
  // 4.
  static unsigned int Manual2ndGain(sChannelState* s, void* p) {
    uint32_t const gains[3] = {sAMFPayload::Field<uint32_t>(p, 4), sAMFPayload::Field<uint32_t>(p, 8),
                               sAMFPayload::Field<uint32_t>(p, 12)};
    s->awb->Engine().SetManual2ndGain(sAMFPayload::Field<uint32_t>(p, 0) != 0, gains);
    return 0;
  }
  static unsigned int Current2ndGain(sChannelState* s, void* p) {
    uint32_t g[3];
    s->awb->Engine().Get2ndGain(&g[0], &g[1], &g[2]);
    for (unsigned k = 0; k < 3; ++k) sAMFPayload::Reply(p, 4 * k, g[k]);
    return 0;
  }
  static unsigned int HRSuspend(sChannelState* s, void*) {
    s->hrSuspended = 1;
    return 0;
  }
  static unsigned int HRResume(sChannelState* s, void*) {
    s->hrSuspended = 0;
    return 0;
  }
  // The scheme and colour space as given (the controller keeps them in
  // range).
  static unsigned int Scheme(sChannelState* s, void* p) {
    s->awb->Engine().SetScheme(sAMFPayload::Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int SchemeGet(sChannelState* s, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, s->awb->Engine().GetScheme());
    return 0;
  }
  static unsigned int TemporalCoherence(sChannelState* s, void* p) {
    s->awb->Engine().SetTemporalCoherenceFilter(sAMFPayload::Field<uint8_t>(p, 0) != 0);
    return 0;
  }
  static unsigned int LuxClip(sChannelState* s, void* p) {
    s->awb->Engine().SetCCMLuxClip(sAMFPayload::Field<uint16_t>(p, 0));
    return 0;
  }
  static unsigned int Colorspace(sChannelState* s, void* p) {
    s->awb->Engine().SetRgbColorspace(sAMFPayload::Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int ColorspaceGet(sChannelState* s, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, s->awb->Engine().GetRgbColorspace());
    return 0;
  }
  static unsigned int Stable(sChannelState* s, void* p) {
    bool stable = false;
    s->awb->Engine().GetStability(stable);
    sAMFPayload::Reply<uint8_t>(p, 0, stable ? 1 : 0);
    return 0;
  }

  // --- the engine's tables, configurations and calibration -----------------------

  template <typename T, unsigned N>
  static void Fields(void const* p, T (&out)[N], unsigned long offset = 0) {
    // Copies exactly the array's size, starting `offset` bytes into the command's fields. There is
    // no length check here; the table's `fields` must cover offset plus size.
    std::memcpy(out, static_cast<uint8_t const*>(p) + sAMFPayload::kFields + offset, sizeof out);
  }
  // The host's entries of an entry list, when `count` entries of `size`
  // bytes lie within the bytes its record holds; else null.
  static uint8_t const* HostEntries(void const* p, unsigned long size, uint32_t* count) {
    // The descriptor is copied out, so it needs no alignment. The count is then compared with
    // bytes / size rather than multiplied, so a huge count can't overflow: 100 bytes of 8-byte
    // entries allow at most 12. On refusal the caller's count is left untouched.
    sAWBHostEntries h;
    std::memcpy(&h, static_cast<uint8_t const*>(p) + sAMFPayload::kFields, sizeof h);
    if (!h.entries || h.count > h.bytes / size) return nullptr;
    *count = h.count;
    return static_cast<uint8_t const*>(h.entries);
  }
  // Turns any non-zero engine status into the filter's one refusal code.
  static unsigned int Status(unsigned int engine) { return engine == 0 ? 0 : kAMFRefused; }
  // An engine setter of one fixed array, and of one switch (non-zero on).
  template <typename T, unsigned N, void (CAWBAFEWendo::*Set)(T const*)>
  static unsigned int ArraySet(sChannelState* s, void* p) {
    // The local copy gives the engine an aligned array. The template's type and length must agree
    // with the table row: 13 values of uint16_t need 26 bytes.
    T v[N];
    Fields(p, v);
    (s->awb->Engine().*Set)(v);
    return 0;
  }
  template <void (CAWBAFEWendo::*Set)(bool)>
  static unsigned int Switch(sChannelState* s, void* p) {
    (s->awb->Engine().*Set)(sAMFPayload::Field<uint8_t>(p, 0) != 0);
    return 0;
  }

  // One command sets the session of all channels, not just the addressed one: byte c goes to
  // channel c. The matching groups channels with equal numbers, and 255 takes a channel out of any
  // session.
  static unsigned int Session(sChannelState* s, void* p) {
    uint8_t ids[8];
    Fields(p, ids);
    for (unsigned long c = 0; c < s->filter->channelsN && c < 6; ++c)
      if (sChannelState* t = s->filter->state[c]) t->session = ids[c];
    return 0;
  }
  static unsigned int CalBias(sChannelState* s, void* p) {
    uint16_t v[4];
    Fields(p, v);
    s->awb->Engine().SensorCalBiasSet(v[0], v[1], v[2], v[3]);
    // Kept beside the engine's own values, because another camera's engine reads this copy when it
    // matches to this one.
    std::memcpy(s->config.calBias, v, sizeof v);
    return 0;
  }
  static unsigned int HistogramWeight(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 1026, &n);
    // The engine takes the count as 8 bits, so a larger one is refused before the cast, which
    // would turn 256 into 0.
    if (!e || n > 255) return kAMFRefused;
    return Status(s->awb->Engine().SetHistogramWeight(static_cast<uint8_t>(n), e));
  }
  static unsigned int CSC(sChannelState* s, void* p) {
    sFEStatCSCConfig c;
    std::memcpy(&c, static_cast<uint8_t const*>(p) + sAMFPayload::kFields, sizeof c);
    s->awb->Engine().UpdateCSCConfig(&c);
    // Mirrors the colour conversion for the matching, as CalBias does with its gains.
    std::memcpy(s->config.cscMatrix[0], c.first, sizeof c.first);
    std::memcpy(s->config.cscMatrix[1], c.second, sizeof c.second);
    std::memcpy(s->config.cscPair, c.pair, sizeof c.pair);
    return 0;
  }
  // The colour histogram's record as the statistics filter takes it.
  static unsigned int ColorHist(sChannelState* s, void* p) {
    sFEStatColorHistConfig const c = FEStatColorHistRecordRead(static_cast<uint8_t const*>(p) + sAMFPayload::kFields);
    s->awb->Engine().UpdateColorHistConfig(&c);
    return 0;
  }
  // Points of the projection polygons: copied out of the host's memory
  // (any alignment) before the engine checks their count.
  static unsigned int Points(sChannelState* s, void* p, unsigned long id) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 4, &n);
    int16_t points[30][2];
    if (!e || n > 30) return kAMFRefused;
    std::memcpy(points, e, 4u * n);
    CAWBAFEWendo& g = s->awb->Engine();
    if (id == kAWBCmdSnowSceneProjectionPointSet) {
      uint16_t snow[30][2];
      // The snow setter takes unsigned coordinates; the bytes are carried over unchanged.
      std::memcpy(snow, points, sizeof snow);
      return Status(g.SetSnowSceneProjectionPoint(n, snow));
    }
    if (id == kAWBCmdDaylightProjectionPointSet) return Status(g.SetDaylightProjectionPoint(n, points));
    if (g.SetProjectionPoint(n, points) != 0) return kAMFRefused;
    s->config.projectionCount = n;
    std::memcpy(s->config.projection, points, 4u * n);
    return 0;
  }
  static unsigned int Projection(sChannelState* s, void* p) { return Points(s, p, kAWBCmdProjectionPointSet); }
  static unsigned int Daylight(sChannelState* s, void* p) { return Points(s, p, kAWBCmdDaylightProjectionPointSet); }
  static unsigned int Snow(sChannelState* s, void* p) { return Points(s, p, kAWBCmdSnowSceneProjectionPointSet); }
  static unsigned int XToCCT(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, sizeof(sAWBXToCCTEntry), &n);
    sAWBXToCCTEntry rows[8];
    if (!e || n > 8) return kAMFRefused;
    std::memcpy(rows, e, sizeof rows[0] * n);
    // The copy in `config` is updated only after the engine has accepted the table, so both stay
    // the same on a refusal.
    if (s->awb->Engine().SetHistogramXToCCTLut(n, rows) != 0) return kAMFRefused;
    s->config.xToCCTCount = n;
    std::memcpy(s->config.xToCCT, rows, sizeof rows[0] * n);
    return 0;
  }
  static unsigned int CCM2D(sChannelState* s, void* p) {
    int16_t c[6][9];
    // 6 matrices of 9 values at 2 bytes are the 108 bytes in this command's table row.
    std::memcpy(c, static_cast<uint8_t const*>(p) + sAMFPayload::kFields, sizeof c);
    s->awb->Engine().SetCCM2DCoefficient(c);
    std::memcpy(s->config.ccm2d, c, sizeof c);
    return 0;
  }
  static unsigned int PreCCMGain(sChannelState* s, void* p) {
    uint32_t g[3];
    s->awb->Engine().GetPreCCMGain(&g[0], &g[1], &g[2]);
    for (unsigned k = 0; k < 3; ++k) sAMFPayload::Reply(p, 4 * k, g[k]);
    return 0;
  }
  static unsigned int CCM(sChannelState* s, void* p) {
    int32_t m[9];
    s->awb->Engine().GetCCM(m);
    std::memcpy(static_cast<uint8_t*>(p) + sAMFPayload::kFields, m, sizeof m);
    return 0;
  }
  static unsigned int PostTint(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 8, &n);
    int16_t rows[6][4];
    // A row is four 16-bit values, hence the entry size of 8, and `rows` has room for six. An
    // empty list goes on to the engine, whose status decides.
    if (!e || n > 6) return kAMFRefused;
    std::memcpy(rows, e, 8u * n);
    return Status(s->awb->Engine().SetPostTintParam(n, rows));
  }
  static unsigned int ClockFreq(sChannelState* s, void* p) {
    s->awb->Engine().SetSensorClockFreq(sAMFPayload::Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int DesatThreshold(sChannelState* s, void* p) {
    uint16_t v[3];
    Fields(p, v);
    s->awb->Engine().SetCCMDesatThreshold(v[0], v[1], v[2]);
    return 0;
  }
  static unsigned int PFMix(sChannelState* s, void* p) {
    uint16_t v[2];
    Fields(p, v);
    s->awb->Engine().SetPFMixThreshold(v[0], v[1]);
    return 0;
  }
  // The table is taken whole: a record shorter than it is refused.
  static unsigned int SkinToWhite(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 1, &n);
    if (!e || sAMFPayload::Field<uint32_t>(p, 4) < CAWBAFEWendo::kSkinToWhiteLutBytes) return kAMFRefused;
    s->awb->Engine().SetSkinToWhiteLut(e);
    return 0;
  }
  // The reply is two 32-bit temperatures followed by two matrices of nine 32-bit values: 8 + 72 =
  // 80 bytes, as in the table row.
  static unsigned int CalibrationMatrix(sChannelState* s, void* p) {
    uint32_t cct[2];
    int32_t m[2][9];
    s->awb->Engine().GetCalibrationMatrix(&cct[0], &cct[1], m[0], m[1]);
    auto* out = static_cast<uint8_t*>(p) + sAMFPayload::kFields;
    std::memcpy(out, cct, sizeof cct);
    std::memcpy(out + sizeof cct, m, sizeof m);
    return 0;
  }
  // u32 count (2 to 8), u32 x[8], u32 y[8].
  static unsigned int Curve(sChannelState* s, void* p, bool lowLight) {
    uint32_t n = sAMFPayload::Field<uint32_t>(p, 0), x[8], y[8];
    // All eight places of both arrays are copied whatever the count, x from byte 4 and y from byte
    // 36, which makes 68 bytes in all. The count is checked before the engine sees them.
    Fields(p, x, 4);
    Fields(p, y, 36);
    if (n < 2 || n > 8) return kAMFRefused;
    CAWBAFEWendo& g = s->awb->Engine();
    return Status(lowLight ? g.SetLowLightWPBlending(n, x, y) : g.SetCCMStrengthTuningTable(n, x, y));
  }
  static unsigned int LowLight(sChannelState* s, void* p) { return Curve(s, p, true); }
  static unsigned int StrengthTable(sChannelState* s, void* p) { return Curve(s, p, false); }
  static unsigned int FlashProjection(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 1, &n);
    // With an entry size of 1 the count is a number of bytes, so this asks for at least one whole
    // record; extra bytes are ignored.
    if (!e || n < CAWBAFEWendo::kFlashProjectionRecordBytes) return kAMFRefused;
    s->awb->Engine().SetFlashProjectionConfig(e);
    return 0;
  }
  // The secondary cameras' colour matching: a model of at most four
  // entries, a list of models (checked against its record, otherwise
  // without effect), this camera's colour configuration; each whole.
  static unsigned int MatchingModel(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 1, &n);
    if (!e || n < sizeof(sAWBMatchingModel)) return kAMFRefused;
    sAWBMatchingModel m;
    // Copied into a local model, because the host's memory may have any alignment.
    std::memcpy(&m, e, sizeof m);
    return Status(s->awb->Engine().SetSlaveCameraColorMatchingModel(&m));
  }
  static unsigned int MatchingModelList(sChannelState*, void* p) {
    uint32_t n = 0;
    return HostEntries(p, sizeof(sAWBMatchingModel), &n) ? 0 : kAMFRefused;
  }
  static unsigned int SecondaryConfig(sChannelState* s, void* p) {
    uint32_t n = 0;
    uint8_t const* e = HostEntries(p, 1, &n);
    if (!e || n < CAWBAFEWendo::kSlaveColorConfigBytes) return kAMFRefused;
    s->awb->Engine().SetSlaveCameraColorConfig(e);
    return 0;
  }
  // A calibration for the addressed channel, handed to every active
  // channel's engine (each keeps the values of every channel).
  static unsigned int FanOut(sChannelState* s, void* p, unsigned long id) {
    uint16_t v[4];
    Fields(p, v);
    // The channel number becomes an index into the values each engine keeps, so it must lie below
    // the channel maximum.
    if (s->channel >= CAWBVelmor::kMaxChannels) return kAMFRefused;
    unsigned const addressed = static_cast<unsigned>(s->channel);
    if (id == kAWBCmdSensorCalIdealChannelSet) std::memcpy(s->config.calIdeal, v, sizeof v);
    for (sChannelState* t : s->filter->state) {
      if (!t) continue;
      CAWBAFEWendo& g = t->awb->Engine();
      // `g` changes with each pass, but `addressed` stays the channel the command named: every
      // engine learns the same camera's values. The first refusal ends the loop, and engines
      // already served keep the new values.
      unsigned int const r = id == kAWBCmdSensorCalIdealChannelSet ? g.SensorCalIdealChannelSet(addressed, v)
                                                                   : g.SensorCalBiasChannelSet(addressed, v);
      if (r != 0) return kAMFRefused;
    }
    return 0;
  }
  static unsigned int BiasChannel(sChannelState* s, void* p) { return FanOut(s, p, kAWBCmdSensorCalBiasChannelSet); }
  static unsigned int IdealChannel(sChannelState* s, void* p) { return FanOut(s, p, kAWBCmdSensorCalIdealChannelSet); }
  static unsigned int CalAbs(sChannelState* s, void* p) {
    uint16_t v[4];
    Fields(p, v);
    // The addressed engine decides first, and the copy for the matching changes only if it
    // accepts.
    if (s->awb->Engine().MultiSensorColorCalAbsSet(static_cast<unsigned>(s->channel), v) != 0) return kAMFRefused;
    std::memcpy(s->config.calAbs, v, sizeof v);
    return 0;
  }
  // Status 1 to 3 as given, any other value none (0).
  static unsigned int Flicker(sChannelState* s, void* p) {
    uint32_t status = sAMFPayload::Field<uint32_t>(p, 0);
    int32_t v[2] = {sAMFPayload::Field<int32_t>(p, 4), sAMFPayload::Field<int32_t>(p, 8)};
    if (status > 3) status = 0;
    s->awb->Engine().SetFlickerDetectionResult(status, v, sAMFPayload::Field<int32_t>(p, 12),
                                               sAMFPayload::Field<uint32_t>(p, 16), sAMFPayload::Field<uint32_t>(p, 20),
                                               sAMFPayload::Field<uint32_t>(p, 24));
    return 0;
  }
  static unsigned int FileVersion(sChannelState* s, void* p) {
    uint32_t const a = sAMFPayload::Field<uint32_t>(p, 0), b = sAMFPayload::Field<uint32_t>(p, 4);
    uint8_t const index = static_cast<uint8_t>(s->channel);
    // Channels from 4 up have no version slot here, so the fifth channel of use case 4 is refused.
    if (index >= 4) return kAMFRefused;
    s->config.fileVersion[0] = a, s->config.fileVersion[1] = b;
    // Each active engine is told, with the sending channel's index, so the versions of the other
    // cameras are known to it too.
    for (sChannelState* t : s->filter->state)
      if (t) t->awb->Engine().SetFileVersionUpdate(index, a, b);
    return 0;
  }
  // The switch is byte 0 and the 16-bit value starts at byte 2, so the row asks for 4 bytes
  // although byte 1 is not read.
  static unsigned int DesatForSkin(sChannelState* s, void* p) {
    s->awb->Engine().SetCCMDesatForSkinEnable(sAMFPayload::Field<uint8_t>(p, 0) != 0,
                                              sAMFPayload::Field<uint16_t>(p, 2));
    return 0;
  }

  // Every handled id: the bytes of fields it reads, whether the payload
  // carries the host's memory (run at once, never parked). The base's
  // processing frequency (5), 11 to 18 and 23 have none: refused.
  static constexpr unsigned long kList = sizeof(sAWBHostEntries);
  // Each size must cover the furthest byte its handler reads or replies to, since Run() makes the
  // one length check. For list commands kList covers the descriptor, and the entries behind it are
  // checked by HostEntries(). A new command needs a row here, or Find() won't know it and it is
  // refused.
  static constexpr sEntry kTable[] = {
      {kAMFCmdReset, 0, false, Reset},          {kAMFCmdUpdateSuspend, 0, false, Suspend},
      {kAMFCmdUpdateResume, 0, false, Resume}, {kAMFCmdPropertyWrite, 8, false, PropertyWrite},
      {kAMFCmdPropertyRead, 8, false, PropertyRead},
      {kAWBCmdPreflashRunCntSet, 2, false, RunCounts}, {kAWBCmdBracketingParamsSet, 36, false, Bracketing},
      {kAWBCmdManualCCTSet, 8, false, ManualCCT}, {kAWBCmdCurrentCCTGet, 4, false, CurrentCCT},
      {kAWBCmdManualCCTRangeGet, 8, false, CCTRange}, {kAWBCmdManualWBGainSet, 16, false, ManualWBGain},
      {kAWBCmdManualColorCalGainSet, 8, false, ColorCalGain}, {kAWBCmdGainsUnderFlashSet, 6, false, GainsUnderFlash},
      {kAWBCmdGainBiasSet, 0, false, Nothing}, {kAWBCmdManual2ndGainSet, 16, false, Manual2ndGain},
      {kAWBCmdCurrent2ndGainGet, 12, false, Current2ndGain}, {kAWBCmdHRUpdateSuspend, 0, false, HRSuspend},
      {kAWBCmdHRUpdateResume, 0, false, HRResume}, {kAWBCmdHRParamSet, 0, false, Nothing},
      {kAWBCmdMultiCamSessionSet, 8, false, Session}, {kAWBCmdSensorCalBiasSet, 8, false, CalBias},
      {kAWBCmdSchemeSet, 4, false, Scheme}, {kAWBCmdSchemeGet, 4, false, SchemeGet},
      {kAWBCmdHistogramWeightSet, kList, true, HistogramWeight},
      {kAWBCmdCSCConfigUpdate, sizeof(sFEStatCSCConfig), false, CSC},
      {kAWBCmdCSC2ConfigUpdate, sizeof(sFEStatCSC2Config), false, Nothing},
      {kAWBCmdColorHistConfigUpdate, sizeof(sFEStatColorHistConfig), false, ColorHist},
      {kAWBCmdProjectionPointSet, kList, true, Projection}, {kAWBCmdDaylightProjectionPointSet, kList, true, Daylight},
      {kAWBCmdHistogramXToCCTLutSet, kList, true, XToCCT}, {kAWBCmdCCM2DCoefficientSet, 108, false, CCM2D},
      {kAWBCmdPreCCMGainGet, 12, false, PreCCMGain}, {kAWBCmdCCMGet, 36, false, CCM},
      {kAWBCmdTemporalCoherenceFilterSet, 1, false, TemporalCoherence},
      {kAWBCmdPostTintParamSet, kList, true, PostTint}, {kAWBCmdMixLightingXLocSet, 6, false, (ArraySet<uint16_t, 3, &CAWBAFEWendo::SetMixLightingXLoc>)},
      {kAWBCmdMixLightingCCMSet, 18, false, (ArraySet<int16_t, 9, &CAWBAFEWendo::SetMixLightingCCM>)}, {kAWBCmdTileStatsYThresholdSet, 4, false, (ArraySet<uint16_t, 2, &CAWBAFEWendo::SetTileStatsYThreshold>)},
      {kAWBCmdRatioSpace2ndGainThresholdSet, 4, false, (ArraySet<uint16_t, 2, &CAWBAFEWendo::SetRatioSpace2ndGainThreshold>)},
      {kAWBCmdHistogramTrimFilterVSet, 26, false, (ArraySet<uint16_t, 13, &CAWBAFEWendo::SetHistogramTrimFilterV>)}, {kAWBCmdHistogramTrimFilterHSet, 6, false, (ArraySet<uint16_t, 3, &CAWBAFEWendo::SetHistogramTrimFilterH>)},
      {kAWBCmdHistogramTrimScaleProfileSet, 64, false, (ArraySet<uint16_t, 32, &CAWBAFEWendo::SetHistogramTrimScaleProfile>)},
      {kAWBCmdSensorClockFreqSet, 4, false, ClockFreq}, {kAWBCmdCCMLuxClipSet, 2, false, LuxClip},
      {kAWBCmdCCMDesatThresholdSet, 6, false, DesatThreshold}, {kAWBCmdPFMixThresholdSet, 4, false, PFMix},
      {kAWBCmdFDAWBEnableSet, 1, false, Switch<&CAWBAFEWendo::SetFDAWBEnable>}, {kAWBCmdSkinToWhiteLutSet, kList, true, SkinToWhite},
      {kAWBCmdCalibrationMatrixGet, 80, false, CalibrationMatrix},
      {kAWBCmdLowLightWPBlendingSet, 68, false, LowLight}, {kAWBCmdUnlockWPEnableSet, 1, false, Switch<&CAWBAFEWendo::SetUnlockWPEnable>},
      {kAWBCmdFlashProjectionConfigSet, kList, true, FlashProjection},
      {kAWBCmdRgbColorspaceSet, 4, false, Colorspace}, {kAWBCmdRgbColorspaceGet, 4, false, ColorspaceGet},
      {kAWBCmdSlaveCameraColorMatchingModelSet, kList, true, MatchingModel},
      {kAWBCmdSlaveCameraListColorMatchingModelSet, kList, true, MatchingModelList},
      {kAWBCmdSlaveCameraColorConfigSet, kList, true, SecondaryConfig},
      {kAWBCmdSensorCalBiasChannelSet, 8, false, BiasChannel},
      {kAWBCmdFlickerDetectionResultSet, 28, false, Flicker}, {kAWBCmdSetFileVersionUpdate, 8, false, FileVersion},
      {kAWBCmdSpatialCCMEnableSet, 1, false, Switch<&CAWBAFEWendo::SetSpatialCCMEnable>}, {kAWBCmdFlickerAWBEnableSet, 1, false, Switch<&CAWBAFEWendo::SetFlickerAWBEnable>},
      {kAWBCmdSnowSceneProjectionPointSet, kList, true, Snow},
      {kAWBCmdMultiSensorColorCalAbsSet, 8, false, CalAbs}, {kAWBCmdStableGet, 1, false, Stable},
      {kAWBCmdSensorCalIdealChannelSet, 8, false, IdealChannel},
      {kAWBCmdCCMStrengthTuningTableSet, 68, false, StrengthTable},
      {kAWBCmdCCMDesatForSkinEnableSet, 4, false, DesatForSkin},
  };
  // A linear search that returns the first match, so a second row with the same id would never be
  // reached.
  static sEntry const* Find(unsigned long id) {
    for (sEntry const& e : kTable)
      if (e.id == id) return &e;
    return nullptr;
  }
  // The one entry for all table commands. It relies on CmdProcessor() having written a plain
  // channel index into the payload, but still checks it and the channel's state, then the length,
  // and only then calls the handler.
  static unsigned int Run(CAMFBase* base, unsigned long id, unsigned long length, void* payload) {
    auto* f = static_cast<CAWBVelmor*>(base);
    sEntry const* e = Find(id);
    uint64_t ch;
    std::memcpy(&ch, payload, sizeof ch);
    sChannelState* s = ch < f->channelsN ? f->state[ch] : nullptr;
    if (!e || !s) return kAMFRefused;
    // The size covers reply fields as well: a get command needs room in the payload for its
    // answer.
    if (length < sAMFPayload::kFields + e->fields) {
      YOMBLE_ERR(f->DbgLevelGet(), "%s: command (%zu) fields too short (%zu bytes)\n", f->Name(),
                 static_cast<size_t>(id), static_cast<size_t>(length - sAMFPayload::kFields));
      return kAMFRefused;
    }
    return e->handler(s, payload);
  }
};

// An unknown id gives an empty command. For a known one the pointer flag goes along, so that a
// command carrying host memory is run at once, while that memory is still the caller's.
CAMFBase::sCommand CAWBVelmor::CommandFind(unsigned long id) {
  AWBFilterCommands::sEntry const* e = AWBFilterCommands::Find(id);
  if (!e) return {};
  return {&AWBFilterCommands::Run, e->pointer};
}
