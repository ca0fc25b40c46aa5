/*
 * Turns one frame's statistics buffer into one settings buffer, and takes its configuration
 * through commands. BufferProcessor checks the input, notes the frame number and calls the virtual
 * DpcBufferProcessor, which gets a cleared output buffer from FrameBegin, builds the settings in a
 * local struct, copies them in at kSettingsOffset and hands the buffer to OutputSend. The
 * configuration methods pack their arguments for Command; CmdProcessor looks the id up in
 * kDPCCases, and its handler changes the members that later frames read. The base computes compact
 * settings from its own noise table; CDPCVelmorPluv replaces the frame step and takes noise and
 * mode from the shared noise model and tuning service.
 */
#include "camera/dpc_filter.h"

#include <cstring>

#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "target/arith.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"

// A macro rather than a function, so that __LINE__ names the line that logs the warning.
#define DPC_WRN(...) CLogger::Error("WRN: ", "filters/DPC/CDPCVelmor", __LINE__, __VA_ARGS__)

// One slot per channel at each level of the class hierarchy. A newer filter on the same channel
// takes the slot over, so the destructors clear it only while it still points at the object going
// away.
CDPCVelmor* CDPCVelmor::instances[kChannels] = {};
CDPCVelmorPluv* CDPCVelmorPluv::inst[kChannels] = {};
CDPCVelmorQuib* CDPCVelmorQuib::instQuib[kChannels] = {};

namespace {

// Built-in kernels of the base, 1/1024 (channel 0 to 3, 8 taps each).
constexpr int16_t kCorrection[4][8] = {{896, 368, 896, 672, -448, 368, -448, -16},
                                       {768, 1008, 1152, 0, -576, 624, -384, 208},
                                       {1152, 624, 768, 0, -384, 1008, -576, 208},
                                       {896, 368, 896, 672, -448, 368, -448, -16}};
// kSet1 and kSet0 are the two ends of the base's blend: a weight of 4096 gives kSet1 alone (low
// gain), 0 gives kSet0 alone (gain at the cap). They only seed the members; CoeffSet can replace
// those at run time.
constexpr int16_t kSet1[4][8] = {{1365, -341, 1365, 1024, -341, -341, -341, -341},
                                 {1365, 683, 1365, 0, -683, 683, -683, 341},
                                 {1365, 683, 1365, 0, -683, 683, -683, 341},
                                 {1365, -341, 1365, 1024, -341, -341, -341, -341}};
constexpr int16_t kSet0[4][8] = {{1024, 0, 1024, 1024, -341, 0, -341, -341},
                                 {1707, 0, 1707, 0, -683, 0, -683, 683},
                                 {1707, 0, 1707, 0, -683, 0, -683, 683},
                                 {1024, 0, 1024, 1024, -341, 0, -341, -341}};

// The full settings' kernel tables, 65536 = 1.0.
constexpr int32_t kT0[24] = {-5461, -5461, -5461, -5461, -5461, -5461, 27307, 10923, 27307, -5461, -5461, 10923,
                             10923, -5461, -5461, 27307, 10923, 27307, -5461, -5461, -5461, -5461, -5461, -5461};
// The taps of each table from kT0 to kT4 add up to 65536 within the rounding of the entries, so a
// blend whose weights add up to 256 does too. Here: 4 * 5461 + 4 * 10923 + 4 * 21845 - 8 * 10923 =
// 65532.
constexpr int32_t kT1[24] = {5461,  -10923, 10923, -10923, 5461,   -10923, 0,     21845, 0,      -10923, 10923, 21845,
                             21845, 10923,  -10923, 0,     21845,  0,      -10923, 5461, -10923, 10923,  -10923, 5461};
constexpr int32_t kT2[24] = {-2731, -2731, -2731, -2731, -2731, -2731, 21845, 5461,  21845, -2731, -2731, 5461,
                             5461,  -2731, -2731, 21845, 5461,  21845, -2731, -2731, -2731, -2731, -2731, -2731};
constexpr int32_t kT3[24] = {5461,  -5461, 10923, -5461, 5461,  -5461, 0,     10923, 0,    -5461, 10923, 10923,
                             10923, 10923, -5461, 0,     10923, 0,     -5461, 5461,  -5461, 10923, -5461, 5461};
// Eight equal taps of 1/8 and no negative ones: the far end of the low pair's blend, for both
// kernels of the pair.
constexpr int32_t kT4[24] = {8192, 0, 8192, 0, 8192, 0, 0, 0, 0, 0, 8192, 0,
                             0,    8192, 0, 0, 0, 0, 0, 8192, 0, 8192, 0, 8192};
// The 24 taps read as rows of 5, 5, 4, 5 and 5, a 5 by 5 window without its centre. kIdxA reverses
// each row, kIdxB reverses the order of the rows; one after the other they give 23 - k, a half
// turn.
constexpr uint8_t kIdxA[24] = {4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 13, 12, 11, 10, 18, 17, 16, 15, 14, 23, 22, 21, 20, 19};
constexpr uint8_t kIdxB[24] = {19, 20, 21, 22, 23, 14, 15, 16, 17, 18, 10, 11, 12, 13, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4};
// Which entry of WhiteBalanceFactors scales each tap of a channel; 6 is the neutral 256. Rows 0
// and 3 use the ratios divided by G (0, 1), row 1 those divided by R (2, 4), row 2 those divided
// by B (3, 5).
constexpr uint8_t kFactor[4][24] = {
    {6, 0, 6, 0, 6, 1, 6, 1, 6, 1, 6, 0, 0, 6, 1, 6, 1, 6, 1, 6, 0, 6, 0, 6},
    {6, 2, 6, 2, 6, 2, 4, 2, 4, 2, 6, 2, 2, 6, 2, 4, 2, 4, 2, 6, 2, 6, 2, 6},
    {6, 3, 6, 3, 6, 3, 5, 3, 5, 3, 6, 3, 3, 6, 3, 5, 3, 5, 3, 6, 3, 6, 3, 6},
    {6, 1, 6, 1, 6, 0, 6, 0, 6, 0, 6, 1, 1, 6, 0, 6, 0, 6, 0, 6, 1, 6, 1, 6}};
// The same factor indices for the base's 8 taps, flattened: channel c, tap t is at 8 * c + t.
constexpr uint8_t kBaseFactor[32] = {0, 6, 1, 6, 1, 6, 0, 6, 2, 6, 2, 4, 2, 6, 2, 6,
                                     3, 6, 3, 5, 3, 6, 3, 6, 1, 6, 0, 6, 0, 6, 1, 6};
// One entry per level step of 32: 1536 up to level 256 (k = 8), then 128 more per step until 2560
// at level 512 (k = 16), flat from there.
constexpr uint16_t kMode2Table[33] = {1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1664, 1792,
                                      1920, 2048, 2176, 2304, 2432, 2560, 2560, 2560, 2560, 2560, 2560,
                                      2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560};

uint16_t Sat16(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }
// A zero divisor gives 0, so a white balance gain of 0 yields zero factors instead of a division
// by zero.
int32_t Div(int64_t a, int64_t b) { return b ? static_cast<int32_t>(a / b) : 0; }

}  // namespace

// --- the base ---------------------------------------------------------------------------

CDPCVelmor::CDPCVelmor(char const* name, CObject* parent, int priority, unsigned long ch)
    : CFilter(name, parent, priority, 1, 1, 1), channel(ch) {
  // The tables are filled before Spawn, so a task never meets them unset.
  std::memcpy(correctionTable, kCorrection, sizeof correctionTable);
  for (uint32_t r = 0; r < 2; ++r) {
    // Both gain rows of a set start with the same kernels; they differ only once CoeffSet replaces
    // one of them.
    std::memcpy(coefficientSet1[r], kSet1, sizeof kSet1);
    std::memcpy(coefficientSet0[r], kSet0, sizeof kSet0);
  }
  for (uint32_t c = 0; c < 4; ++c) coefficientSet2[c][7] = c == 3 ? -1024 : 1024;
  // Such an object stays constructed but not ready: it takes no slot, and Command refuses
  // everything sent to it.
  if (ch >= kChannels) {
    DPC_WRN("%s: channel %lu past the last, no task\n", Name(), ch);
    return;
  }
  instances[ch] = this;
  ready = Spawn(kStack, 0, nullptr, false) == 0;
}

CDPCVelmor::~CDPCVelmor() {
  if (channel < kChannels && instances[channel] == this) instances[channel] = nullptr;
}

unsigned int CDPCVelmor::Command(uint32_t id, void const* fields, uint32_t length, void* reply, uint32_t replyLength) {
  // The block holds the 4-byte apply word besides the fields, so both count against kCmdArgs. A
  // reply comes back in the bytes the fields went out in, which is why it may not be longer than
  // they are.
  if (!ready || length + 4 > yombleMsg::kCmdArgs || (length && !fields) || replyLength > length) return kRefused;
  sCIOObjectCmd rec{};
  CIOObject::CmdBuild(&rec, CmdSequenceNext(), static_cast<int32_t>(id), length + 4);
  // Preset to refused, so a command that comes back without CmdProcessor having stored a status
  // does not read as done.
  rec.msg.reserved = kRefused;
  uint32_t const apply = 1;
  std::memcpy(rec.msg.cmd.args, &apply, 4);
  if (length) std::memcpy(rec.msg.cmd.args + 4, fields, length);
  if (Cmd(&rec, -1) != 0) return kRefused;
  // Copied whatever the status is: after a refusal these may be just the bytes that were sent, so
  // a caller must look at the status before using them.
  if (reply && replyLength) std::memcpy(reply, rec.msg.cmd.args + 4, replyLength);
  return rec.msg.reserved;
}

// Only the address travels in the command. The handler copies the entries before the status comes
// back, so after a 0 the filter no longer needs the caller's table.
unsigned int CDPCVelmor::StaticDefectsTableSet(void const* table, unsigned int count) {
  struct {
    void const* table;
    uint32_t count;
  } const p{table, count};
  return Command(kDPCCmdStaticDefectsTableSet, &p, sizeof p);
}

unsigned int CDPCVelmor::CtrlValueOverride(int value, bool enable) {
  struct {
    uint32_t value;
    uint8_t enable;
  } const p{static_cast<uint32_t>(value), enable};
  return Command(kDPCCmdCtrlValueOverride, &p, sizeof p);
}

unsigned int CDPCVelmor::MaxDynCountOverride(unsigned int value, bool enable) {
  struct {
    uint32_t value;
    uint8_t enable;
  } const p{value, enable};
  return Command(kDPCCmdMaxDynCountOverride, &p, sizeof p);
}

// The struct sent is the very one the filter stores, so a call replaces all four values and the
// mask together. Mask 5 forces channels 0 and 2; a later call with mask 0 ends the override for
// that block.
#define DPC_THRESHOLD_OVERRIDE(Name, Id)                                                                  \
  unsigned int CDPCVelmor::Name(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3, uint8_t mask) {     \
    sThresholdOverride const p{{c0, c1, c2, c3}, mask};                                                  \
    return Command(Id, &p, sizeof p);                                                                    \
  }
DPC_THRESHOLD_OVERRIDE(DynThreshold0Override, kDPCCmdDynThreshold0Override)
DPC_THRESHOLD_OVERRIDE(DynThreshold1Override, kDPCCmdDynThreshold1Override)
DPC_THRESHOLD_OVERRIDE(DespThreshold0Override, kDPCCmdDespThreshold0Override)
DPC_THRESHOLD_OVERRIDE(DespThreshold1Override, kDPCCmdDespThreshold1Override)
#undef DPC_THRESHOLD_OVERRIDE

#define DPC_MAX_OVERRIDE(Name, Id)                                                                  \
  unsigned int CDPCVelmor::Name(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t mask) {   \
    sMaxOverride const p{{c0, c1, c2, c3}, mask};                                                  \
    return Command(Id, &p, sizeof p);                                                              \
  }
DPC_MAX_OVERRIDE(MaxCornerOverride, kDPCCmdMaxCornerOverride)
DPC_MAX_OVERRIDE(MaxEdgeOverride, kDPCCmdMaxEdgeOverride)
DPC_MAX_OVERRIDE(MaxCenterOverride, kDPCCmdMaxCenterOverride)
#undef DPC_MAX_OVERRIDE

unsigned int CDPCVelmor::CorrectionModeSet(unsigned char mode) { return Command(kDPCCmdCorrectionModeSet, &mode, 1); }

unsigned int CDPCVelmor::LowLightLuxSet(unsigned short lux, bool flag) {
  struct {
    uint16_t lux;
    uint32_t flag;
  } const p{lux, flag ? 1u : 0u};
  return Command(kDPCCmdLowLightLuxSet, &p, sizeof p);
}

unsigned int CDPCVelmor::PropertyWrite(unsigned int property, unsigned int value) {
  uint32_t const p[2] = {property, value};
  return Command(kDPCCmdPropertyWrite, p, sizeof p);
}

unsigned int CDPCVelmor::PropertyRead(unsigned int property, unsigned int* value) {
  uint32_t p[2] = {property, value ? *value : 0};
  // The caller's value goes out with the request, and the same array takes the reply. For a
  // property the filter does not know, the status is 0 and the value comes back as it was sent.
  unsigned int const r = Command(kDPCCmdPropertyRead, p, sizeof p, p, sizeof p);
  if (value && r == 0) *value = p[1];
  return r;
}

// The value for no frame seen yet. NextFrameNumber turns both it and 0xFFFFFFFE into 0, so the
// settings never carry 0xFFFFFFFF as a frame number.
void CDPCVelmor::Started() { frameNumber = 0xFFFFFFFF; }

void CDPCVelmor::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  if (count > yombleMsg::kBuffers) count = yombleMsg::kBuffers;
  // Only the first buffer is read; the others in the message are just released below.
  CBuffer* const first = count && buffers ? buffers[0] : nullptr;
  if (pin == 0 && first) {
    // The statistics and the record must all lie in the buffer.
    if (!first->Data(0) || first->Size(0) < kInputBytes) {
      DPC_WRN("%s: statistics buffer of %u bytes, %u needed: frame dropped\n", Name(), first->Size(0), kInputBytes);
      ++framesDropped;
    } else {
      // Before the first read of the contents, so that the processor does not take stale cache
      // lines for the frame's data.
      if (first->Cacheable()) first->Invalidate();
      sDPCFrameRecord r;
      std::memcpy(&r, static_cast<uint8_t const*>(first->Data(0)) + kStatistics, sizeof r);
      // Set before the frame is processed, because NextFrameNumber and the warning in OutputBuffer
      // both use it.
      frameNumber = r.frameNumber;
      DpcBufferProcessor(first);
    }
  }
  // Runs for other pins and for dropped frames as well, so the references that came with the
  // message are given back. DpcBufferProcessor must therefore be finished with the input when it
  // returns.
  for (unsigned long i = 0; buffers && i < count; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

// On success the caller owns the reference and must pass the buffer to OutputSend or release it.
CBuffer* CDPCVelmor::OutputBuffer(uint32_t bytes) {
  CBufferPool* const pool = Pool(0);
  // No waiting: an empty or missing pool drops this frame's settings
  // rather than holding the filter's commands too.
  CBuffer* const out = pool ? pool->Get(0) : nullptr;
  if (!out) {
    DPC_WRN("%s: no settings buffer: frame %u dropped\n", Name(), frameNumber);
    ++framesDropped;
    return nullptr;
  }
  // The pool's buffer size has to fit the variant: 2312 bytes serve the base, but the full
  // settings need 4136 and would lose each frame here. The buffer is released before returning, or
  // the pool would run dry.
  if (!out->Data(0) || out->Size(0) < bytes) {
    DPC_WRN("%s: settings buffer of %u bytes, %u needed: frame dropped\n", Name(), out->Size(0), bytes);
    out->Release(false, false);
    ++framesDropped;
    return nullptr;
  }
  return out;
}

void CDPCVelmor::OutputSend(CBuffer* out, uint32_t bytes) {
  out->PayloadSet(bytes);
  // After the last write to the buffer and before the post, so that a consumer reading memory
  // finds the finished settings.
  out->WriteBack();
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = 1;
  m.ref.buffers[0] = out;
  // The pipe holds its own reference for the consumer.
  (void)OutputPost(0, &m, 0);
  // Drops the filter's own reference whether or not the post succeeded; the buffer must not be
  // touched after this.
  out->Release(false, false);
}

// Ratios of the channel gains with 256 as 1.0; wb[2] is not read, wb[1] stands for green. Gains R
// 512, G 256, B 384 give f[0] = 512, f[1] = 384, f[2] = 128, f[3] = 170, f[4] = 192 and f[5] =
// 341.
void CDPCVelmor::WhiteBalanceFactors(uint16_t const* wb, int32_t f[7]) {
  int64_t const R = wb[0], G = wb[1], B = wb[3];
  f[0] = Div(R * 256, G), f[1] = Div(B * 256, G), f[2] = Div(G * 256, R), f[3] = Div(G * 256, B);
  f[4] = Div(B * 256, R), f[5] = Div(R * 256, B), f[6] = 256;
}

// The commands' argument blocks after the apply word.
namespace {

// These layouts, padding included, must stay equal to the structs the public methods build, since
// the two sides share only bytes and a length. The override's value and flag take 5 bytes padded
// to 8, so Command sends 12 with the apply word, exactly the shortest block its case accepts.
struct sDefectsArgs {
  void const* table;
  uint32_t count;
};
struct sOverrideArgs {
  uint32_t value;
  uint8_t enable;
};
// Type 0 or 1 names the coefficient set and row its gain row; for type 2 the row is not looked at.
struct sCoeffArgs {
  uint32_t type;
  uint16_t row;
  int16_t values[4][8];
};
struct sLowLightArgs {
  uint16_t lux;
  uint32_t flag;
};
// The last frame's parameters as the reply carries them.
struct sPerFrameReply {
  // A caller must send a block as long as this reply although its contents are not read: 18 bytes
  // padded to 20, so 24 with the apply word.
  uint16_t lux, word1;
  uint32_t word2, word3;
  uint16_t gain[3];
};

// The shortest block of a command whose arguments (or reply) are `bytes`
// long: the apply word and they.
constexpr uint32_t Block(uint32_t bytes) { return 4 + bytes; }

}  // namespace

// One command as its case sees it: the id, the block after the apply word
// (at least the case's arguments long) and where its reply goes.
struct sDPCCall {
  // CmdProcessor points fields and reply at the same bytes, so a handler has to read an argument
  // before it writes a reply over it.
  uint32_t code;
  uint8_t const* fields;
  uint8_t* reply;
  template <typename T>
  T const& As() const {
    // A view into the command's block, not a copy. It relies on the length check made before the
    // handler runs, and a handler must copy whatever it keeps.
    return *reinterpret_cast<T const*>(fields);
  }
};

// The commands, one small function each (a friend: the commands reach the
// filter's settings). Each returns the command's status.
class CDPCCommands {
 public:
  using F = CDPCVelmor;
  static uint32_t CaptureInfoSet(F& f, sDPCCall const& c) {
    std::memcpy(f.captureInfo, c.fields, sizeof f.captureInfo);
    return 0;
  }
  static uint32_t CaptureInfoGet(F& f, sDPCCall const& c) {
    std::memcpy(c.reply, f.captureInfo, sizeof f.captureInfo);
    return 0;
  }
  static uint32_t StaticDefectsSet(F& f, sDPCCall const& c) {
    return f.StaticDefectsSet(c.As<sDefectsArgs>().table, c.As<sDefectsArgs>().count);
  }
  static uint32_t TableSet(F& f, sDPCCall const& c) { return f.TableSet(c.code, c.As<void const*>()); }
  static uint32_t PerFrameGet(F& f, sDPCCall const& c) {
    sPerFrameReply const r{f.perFrame.lux, f.perFrame.word1, f.perFrame.word2, f.perFrame.word3,
                           {f.perFrame.gain[0], f.perFrame.gain[1], f.perFrame.gain[2]}};
    std::memcpy(c.reply, &r, sizeof r);
    return 0;
  }
  static uint32_t CtrlValueOverride(F& f, sDPCCall const& c) {
    f.ctrlOverride = c.As<sOverrideArgs>().value;
    // The value is stored even with enable 0; the computed control word is then used again from
    // the next frame.
    f.ctrlOverrideOn = c.As<sOverrideArgs>().enable;
    return 0;
  }
  static uint32_t MaxDynCountOverride(F& f, sDPCCall const& c) {
    f.maxDynOverride = c.As<sOverrideArgs>().value;
    f.maxDynOverrideOn = c.As<sOverrideArgs>().enable;
    return 0;
  }
  // Dynamic 0 and 1, despeckle 0 and 1, in id order.
  static uint32_t ThresholdOverride(F& f, sDPCCall const& c) {
    // Ids 10 to 13 become 0 to 3, the order of the blocks array in DpcBufferProcessor. No range
    // check is needed, as kDPCCases routes just these four ids here.
    f.thresholdOverrides[c.code - kDPCCmdDynThreshold0Override] = c.As<F::sThresholdOverride>();
    return 0;
  }
  // Corner, edge, centre, in id order.
  static uint32_t MaxOverride(F& f, sDPCCall const& c) {
    // Ids 14 to 16 become 0 to 2, the order of the maxima array in DpcBufferProcessor.
    f.maxOverrides[c.code - kDPCCmdMaxCornerOverride] = c.As<F::sMaxOverride>();
    return 0;
  }
  static uint32_t NoiseModelSet(F& f, sDPCCall const& c) { return f.NoiseModelSet(c.As<sSensorNoiseModel>()); }
  static uint32_t CorrectionModeSet(F& f, sDPCCall const& c) {
    f.correctionMode = c.fields[0];
    return 0;
  }
  static uint32_t CoeffSet(F& f, sDPCCall const& c) {
    sCoeffArgs const& p = c.As<sCoeffArgs>();
    if (p.type == 2) {
      std::memcpy(f.coefficientSet2, p.values, sizeof f.coefficientSet2);
    } else if (p.type <= 1) {
      // Sets 0 and 1 have rows 0 and 1 only.
      if (p.row > 1) return F::kRefused;
      // 64 bytes are one gain row: 4 channels of 8 taps of 2 bytes.
      std::memcpy(p.type == 1 ? f.coefficientSet1[p.row] : f.coefficientSet0[p.row], p.values, 64);
    }
    return 0;
  }
  static uint32_t GainCapSet(F& f, sDPCCall const& c) {
    f.gainCap0 = c.As<uint16_t[2]>()[0], f.gainCap1 = c.As<uint16_t[2]>()[1];
    return 0;
  }
  static uint32_t LowLightLuxSet(F& f, sDPCCall const& c) {
    f.lowLightLux = c.As<sLowLightArgs>().lux, f.lowLightFlag = c.As<sLowLightArgs>().flag;
    return 0;
  }
  // The one property (skip the static list): written or read; another is
  // taken and left alone.
  static uint32_t PropertyAccess(F& f, sDPCCall const& c) {
    uint32_t const(&p)[2] = c.As<uint32_t[2]>();
    if (p[0] != F::kPropertySkipStatic) return 0;
    if (c.code == kDPCCmdPropertyWrite) {
      f.skipStatic = p[1] != 0;
    } else {
      uint32_t const v = f.skipStatic;
      // The value goes into the second word; the first still holds the property id, matching the
      // pair PropertyRead sent.
      std::memcpy(c.reply + 4, &v, 4);
    }
    return 0;
  }
};

namespace {

using D = CDPCCommands;

// One case: the id, the shortest block (the apply word included), the
// handler. A shorter block is refused before the handler runs.
struct sDPCCommandCase {
  uint32_t id;
  uint32_t shortest;
  uint32_t (*handler)(CDPCVelmor& f, sDPCCall const& c);
};

// The lookup stops at the first entry with a matching id, so an id may appear only once. A new
// command needs an entry here, with the size its handler reads or writes as the shortest block.
sDPCCommandCase const kDPCCases[] = {
    {kDPCCmdCaptureInfoSet, Block(sizeof(uint32_t[2])), D::CaptureInfoSet},
    {kDPCCmdCaptureInfoGet, Block(sizeof(uint32_t[2])), D::CaptureInfoGet},
    {kDPCCmdStaticDefectsTableSet, Block(sizeof(sDefectsArgs)), D::StaticDefectsSet},
    {kDPCCmdLux2KnobTableSet, Block(sizeof(void const*)), D::TableSet},
    {kDPCCmdKnob2SettingsTableSet, Block(sizeof(void const*)), D::TableSet},
    {kDPCCmdPerFrameParamsGet, Block(sizeof(sPerFrameReply)), D::PerFrameGet},
    {kDPCCmdCtrlValueOverride, Block(sizeof(sOverrideArgs)), D::CtrlValueOverride},
    {kDPCCmdMaxDynCountOverride, Block(sizeof(sOverrideArgs)), D::MaxDynCountOverride},
    {kDPCCmdDynThreshold0Override, Block(sizeof(CDPCVelmor::sThresholdOverride)), D::ThresholdOverride},
    {kDPCCmdDynThreshold1Override, Block(sizeof(CDPCVelmor::sThresholdOverride)), D::ThresholdOverride},
    {kDPCCmdDespThreshold0Override, Block(sizeof(CDPCVelmor::sThresholdOverride)), D::ThresholdOverride},
    {kDPCCmdDespThreshold1Override, Block(sizeof(CDPCVelmor::sThresholdOverride)), D::ThresholdOverride},
    {kDPCCmdMaxCornerOverride, Block(sizeof(CDPCVelmor::sMaxOverride)), D::MaxOverride},
    {kDPCCmdMaxEdgeOverride, Block(sizeof(CDPCVelmor::sMaxOverride)), D::MaxOverride},
    {kDPCCmdMaxCenterOverride, Block(sizeof(CDPCVelmor::sMaxOverride)), D::MaxOverride},
    // Ids 17 to 19: the same command.
    {kDPCCmdSensorNoiseModelParamSet, Block(sizeof(sSensorNoiseModel)), D::NoiseModelSet},
    {kDPCCmdSensorNoiseModelParamSet + 1, Block(sizeof(sSensorNoiseModel)), D::NoiseModelSet},
    {kDPCCmdSensorNoiseModelParamSet + 2, Block(sizeof(sSensorNoiseModel)), D::NoiseModelSet},
    {kDPCCmdCorrectionModeSet, Block(sizeof(uint8_t)), D::CorrectionModeSet},
    {kDPCCmdCoeffParamSet, Block(sizeof(sCoeffArgs)), D::CoeffSet},
    {kDPCCmdGainCapSet, Block(sizeof(uint16_t[2])), D::GainCapSet},
    {kDPCCmdLowLightLuxSet, Block(sizeof(sLowLightArgs)), D::LowLightLuxSet},
    {kDPCCmdPropertyWrite, Block(sizeof(uint32_t[2])), D::PropertyAccess},
    {kDPCCmdPropertyRead, Block(sizeof(uint32_t[2])), D::PropertyAccess},
};

}  // namespace

// An id without a case (0, 7, past 25) or a block shorter than its case's
// is refused.
unsigned long CDPCVelmor::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  uint32_t status = kRefused;
  for (sDPCCommandCase const& c : kDPCCases) {
    if (c.id != code) continue;
    // The length includes the apply word. A block longer than needed is accepted and its tail
    // ignored.
    if (length >= c.shortest) {
      uint8_t* const block = static_cast<uint8_t*>(args);
      status = c.handler(*this, {static_cast<uint32_t>(code), block + 4, block + 4});
    }
    break;
  }
  // Command reads the status from the command's record, not from this return value, so it must be
  // stored there for refusals too.
  if (sCIOObjectCmd* c = CmdCurrent()) c->msg.reserved = status;
  return status;
}

// The static defect list (at most the 512 entries the output carries).
uint32_t CDPCVelmor::StaticDefectsSet(void const* table, uint32_t count) {
  // The output carries 512 entries: a longer list is refused whole.
  if (count > kStaticList || (!table && count != 0)) return kRefused;
  // With a count of 0 the table may be null, so the copy is skipped; such a command empties the
  // list.
  if (count) std::memcpy(staticTable, table, count * sizeof(uint32_t));
  staticCount = count;
  return 0;
}

// The lux-to-knob or knob-to-settings table, from the address the host gives.
uint32_t CDPCVelmor::TableSet(uint32_t code, void const* table) {
  if (!table) return kRefused;
  if (code == kDPCCmdLux2KnobTableSet) {
    // No length comes with the address, so either table must have at least 36 readable bytes.
    std::memcpy(&luxToKnob, table, sizeof luxToKnob);
    // The node arrays have 8 entries and DpcBufferProcessor indexes them up to count - 1.
    if (luxToKnob.count > 8) luxToKnob.count = 8;
  } else {
    std::memcpy(knobToSettings, table, sizeof knobToSettings);
  }
  return 0;
}

// The sensor noise model and the noise table it gives.
uint32_t CDPCVelmor::NoiseModelSet(sSensorNoiseModel const& model) {
  // Until this command comes the noise table is all zeros, and the base's dyn0 and desp0
  // thresholds are 0 with it.
  noiseModel = model;
  // One column per gain node and one row per level node, worked out once here so that a frame only
  // has to interpolate between two columns.
  for (uint32_t j = 0; j < 4; ++j) {
    uint32_t column[5];
    computeNoiseModelCurve(&noiseModel, kGainNodes[j], 8, kLevelNodes, 5, column);
    for (uint32_t r = 0; r < 5; ++r) noiseTable[r][j] = Sat16(column[r]);
  }
  return 0;
}

// --- the base variant's frame -----------------------------------------------------------------

CBuffer* CDPCVelmor::FrameBegin(CBuffer const* input, uint32_t bytes, sDPCFrameRecord* r) {
  std::memcpy(r, static_cast<uint8_t const*>(input->Data(0)) + kStatistics, sizeof *r);
  // Kept before the output buffer is asked for, so PerFrameParamsGet reports this frame even when
  // its settings are dropped.
  std::memcpy(perFrame.word0, r->word0, sizeof r->word0);
  perFrame.lux = r->lux, perFrame.word1 = r->word1, perFrame.word2 = r->word2, perFrame.word3 = r->word3;
  std::memcpy(perFrame.gain, r->gain, sizeof r->gain);
  CBuffer* const out = OutputBuffer(bytes);
  if (!out) return nullptr;
  uint8_t* const o = static_cast<uint8_t*>(out->Data(0));
  // A pooled buffer may still hold an earlier frame; clearing it leaves zeros behind a shorter
  // list and in the gaps between the parts.
  std::memset(o, 0, bytes);
  // The list holds at most 512 entries of 4 bytes, 2048 bytes in all, and so ends exactly where
  // the knob begins. A larger limit would run into the knob and the settings.
  std::memcpy(o, staticTable, staticCount * sizeof(uint32_t));
  return out;
}

void CDPCVelmor::DpcBufferProcessor(CBuffer const* input) {
  sDPCFrameRecord r;
  CBuffer* const out = FrameBegin(input, kBaseBytes, &r);
  if (!out) return;
  uint8_t* const o = static_cast<uint8_t*>(out->Data(0));
  sRawProcDPCSettings s{};
  s.staticCount = staticCount;
  // The knob from the lux-to-knob table (0 without nodes).
  uint32_t const n = luxToKnob.count;
  int32_t knob = 0;
  int32_t const x = r.lux;
  if (n) {
    if (x >= luxToKnob.lux[n - 1]) {
      knob = luxToKnob.knob[n - 1];
    } else if (x <= luxToKnob.lux[0]) {
      knob = luxToKnob.knob[0];
    } else {
      // Finds the first node at or above the frame's lux, which needs the nodes in ascending
      // order.
      for (uint32_t j = 1; j < n; ++j)
        if (luxToKnob.lux[j] >= x) {
          // Each neighbour is weighted by the distance to the other one. With knob 10 at lux 100
          // and 30 at lux 200, lux 125 gives (25 * 30 + 75 * 10) / 100 = 15.
          int32_t const ax = luxToKnob.lux[j - 1], bx = luxToKnob.lux[j];
          int32_t const da = ax > x ? ax - x : x - ax, db = bx > x ? bx - x : x - bx;
          knob = Div(int64_t{da} * luxToKnob.knob[j] + int64_t{db} * luxToKnob.knob[j - 1], da + db);
          break;
        }
    }
  }
  uint16_t const knob16 = static_cast<uint16_t>(knob & 0xFF);
  std::memcpy(o + kKnobOffset, &knob16, 2);
  Gain2Thresholds(r.gain[0], &s);
  SetCorrectionCoefficients(r.gain[0], r.gain[1], r.gain[2], r.wb, &s);
  SetConfiguration(&s);
  // The overrides come after the computations because SetConfiguration and Gain2Thresholds assign
  // the same fields and would wipe them out.
  if (ctrlOverrideOn) s.control = ctrlOverride;
  if (maxDynOverrideOn) s.maxDynCount = maxDynOverride;
  uint16_t(*const blocks[4])[5] = {s.dyn0, s.dyn1, s.desp0, s.desp1};
  uint8_t* const maxima[3] = {s.maxCorner, s.maxEdge, s.maxCenter};
  for (uint32_t c = 0; c < 4; ++c) {
    // A channel whose mask bit is set gets its one override value at all five levels; the other
    // channels keep the computed curve.
    for (uint32_t b = 0; b < 4; ++b)
      if (thresholdOverrides[b].mask >> c & 1)
        for (uint16_t& v : blocks[b][c]) v = thresholdOverrides[b].value[c];
    for (uint32_t m = 0; m < 3; ++m)
      if (maxOverrides[m].mask >> c & 1) maxima[m][c] = maxOverrides[m].value[c];
  }
  s.frameNumber = NextFrameNumber();
  std::memcpy(o + kSettingsOffset, &s, sizeof s);
  OutputSend(out, kBaseBytes);
}

void CDPCVelmor::Gain2Thresholds(uint16_t g0, sRawProcDPCSettings* s) {
  for (uint32_t r = 0; r < 5; ++r) {
    int64_t sigma;
    if (g0 <= kGainNodes[0]) {
      sigma = noiseTable[r][0];
    } else if (g0 >= kGainNodes[3]) {
      sigma = noiseTable[r][3];
    } else {
      // The search ends inside the array, since g0 is below the last node here.
      uint32_t j = 1;
      while (kGainNodes[j] < g0) ++j;
      // The weight of the lower gain node, in 1/256. Gain 384 lies halfway between 256 and 512, so
      // u is 128; table values 100 and 200 then give (25600 + 12800 + 128) >> 8 = 150.
      int64_t const u = (int64_t{kGainNodes[j] - g0} << 8) / (kGainNodes[j] - kGainNodes[j - 1]);
      sigma = ((256 - u) * noiseTable[r][j] + u * noiseTable[r][j - 1] + 128) >> 8;
    }
    for (uint32_t c = 0; c < 4; ++c) {
      s->dyn0[c][r] = Sat16(sigma);
      s->dyn1[c][r] = 1536;
      // 320 / 256 is 1.25, rounded: a sigma of 150 gives 188.
      s->desp0[c][r] = Sat16((sigma * 320 + 128) >> 8);
      s->desp1[c][r] = 3072;
    }
  }
}

void CDPCVelmor::SetCorrectionCoefficients(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t const* wb,
                                           sRawProcDPCSettings* s) {
  int64_t G, cap;
  uint32_t row;
  // Up to a second gain of 256 (1.0) the product of all three gains decides, with gainCap0 and row
  // 0; above it the second gain alone, with gainCap1 and row 1. Gains 512, 256 and 256 multiply to
  // 512 after the shift.
  if (g1 <= 256) {
    G = static_cast<int64_t>((uint64_t{g1} * g0 * g2) >> 16);
    G = G > 65535 ? 65535 : G;
    cap = gainCap0, row = 0;
  } else {
    G = g1, cap = gainCap1, row = 1;
  }
  int64_t const m = cap < G ? cap : G;
  // Falls from 4096 at a gain of 256 or less to 0 at the cap. With cap 2048 and gain 512 it is
  // (1536 << 12) / 1792 = 3510. A cap of exactly 256 would divide by zero, hence the special case.
  int64_t const w = cap == 256 ? 0 : ((cap - (m > 256 ? m : 256)) << 12) / (cap - 256);
  int32_t f[7];
  WhiteBalanceFactors(wb, f);
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t t = 0; t < 8; ++t) {
      // The shift by 20 removes the weight's 12 bits and the factor's 8, leaving 1/1024 units. At
      // w = 0, channel 0's first tap of 1024 with R twice G (factor 512) becomes 2048.
      int64_t const v = ((w * coefficientSet1[row][c][t] + (4096 - w) * coefficientSet0[row][c][t]) *
                         f[kBaseFactor[8 * c + t]]) >> 20;
      correctionTable[c][t] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
  std::memcpy(s->correction, correctionTable, sizeof correctionTable);
}

void CDPCVelmor::SetConfiguration(sRawProcDPCSettings* s) {
  s->control = 0, s->maxDynCount = 0;
  for (uint32_t c = 0; c < 4; ++c) s->maxEdge[c] = 5, s->maxCorner[c] = 7, s->maxCenter[c] = 0, s->reserved[c] = 0xFFFF;
  // A static list, in the settings or in the filter, adds bits 1 and 2 (62 against 56), and bit 0
  // of the correction mode sets bit 9. With the default mode 1 the word is 0xE38 without a list
  // and 0xE3E with one.
  s->control = (s->staticCount || staticCount ? 62u : 56u) | (correctionMode & 1 ? 512u : 0u) | 0xC00u;
}

// --- the generation with the full settings ----------------------------------------------------

CDPCVelmorPluv::CDPCVelmorPluv(char const* name, CObject* parent, int priority, unsigned long ch)
    : CDPCVelmor(name, parent, priority, ch) {
  if (ch < kChannels) inst[ch] = this;
}

CDPCVelmorPluv::~CDPCVelmorPluv() {
  if (channel < kChannels && inst[channel] == this) inst[channel] = nullptr;
}

CDPCVelmorQuib::CDPCVelmorQuib(char const* name, CObject* parent, int priority, unsigned long ch)
    : CDPCVelmorPluv(name, parent, priority, ch) {
  if (ch < kChannels) instQuib[ch] = this;
}

CDPCVelmorQuib::~CDPCVelmorQuib() {
  if (channel < kChannels && instQuib[channel] == this) instQuib[channel] = nullptr;
}

// The record and the inputs use different names for the same values: noiseScale becomes ispGain,
// tuningWord exposureTime, noiseInput processingGain, sensorMode processingLevel and altPattern
// captureFlag.
sDPCThresholdInputs DPCThresholdInputsOf(sDPCFrameRecord const& r) {
  sDPCThresholdInputs in;
  in.sensorId = r.tuningId;
  in.gain1 = r.gain[0], in.gain2 = r.gain[1], in.gain3 = r.gain[2];
  in.ispGain = r.noiseScale;
  in.exposureTime = r.tuningWord;
  in.lux = r.lux;
  in.captureFlag = r.altPattern != 0, in.extraA = r.flagA != 0, in.extraB = r.flagB != 0;
  in.processingGain = r.noiseInput, in.processingLevel = r.sensorMode;
  return in;
}

sDPCCoefficientInputs DPCCoefficientInputsOf(sDPCFrameRecord const& r) {
  sDPCCoefficientInputs in;
  in.sensorId = r.tuningId;
  in.gain1 = r.gain[0], in.gain2 = r.gain[1], in.gain3 = r.gain[2];
  in.exposureTime = r.tuningWord;
  in.lux = r.lux;
  for (int c = 0; c < 4; ++c) in.channelGains[c] = r.wb[c];
  in.captureFlag = r.altPattern != 0;
  in.firstPixel = r.firstPixel;
  return in;
}

uint8_t CDPCVelmorPluv::TuningMode(uint32_t sensorId, uint16_t g0, uint16_t g1, uint32_t g2, uint16_t lux,
                                   uint32_t exposure) const {
  CTuningParamService const* service = CTuningParamService::instance;
  CSensorTuningParam* tuning = service ? service->TuningParamsByID(sensorId) : nullptr;
  uint8_t mode = 0;  // no tuning: neither mode
  // Clamped, not cut off: a gain of 0x10000 is passed as 0xFFFF, where a bare cast would make it
  // 0.
  if (tuning) tuning->DPCSettings(g0, g1, static_cast<uint16_t>(g2 > 0xFFFF ? 0xFFFF : g2), lux, exposure, &mode);
  return mode;
}

// Takes the place of the base's frame step. The knob word stays zero, and the control, count,
// threshold and maximum overrides are not consulted here.
void CDPCVelmorPluv::DpcBufferProcessor(CBuffer const* input) {
  sDPCFrameRecord r;
  CBuffer* const out = FrameBegin(input, kPluvBytes, &r);
  if (!out) return;
  uint8_t* const o = static_cast<uint8_t*>(out->Data(0));
  sRawProcDPCPluvSettings s{};
  s.staticCount = staticCount;
  Gain2ThresholdsPluv(r, &s);
  SetCorrectionCoefficientsPluv(r, &s);
  SetConfigurationPluv(&s);
  // Must follow SetConfigurationPluv, which assigns the whole word. It clears bits 1 to 5, so both
  // control words, 0x2157E and 0x21578, become 0x21540; the list and its count still go out.
  if (skipStatic) s.control &= ~0x3Eu;
  s.frameNumber = NextFrameNumber();
  std::memcpy(o + kSettingsOffset, &s, sizeof s);
  OutputSend(out, kPluvBytes);
}

void CDPCVelmorPluv::Gain2ThresholdsPluv(sDPCThresholdInputs const& r, sRawProcDPCPluvSettings* s) {
  static constexpr uint16_t kNodes[5] = {0, 256, 512, 768, 1024};
  // Stays zero when there is no noise model, and the two tables derived from sigma are then zero
  // as well.
  uint32_t node[5] = {};
  if (CNoiseModel* m = CNoiseModel::instance) {
    CNoiseModel::sRequest q{};
    q.useModelB = false, q.quarterDigitalGain = r.captureFlag, q.usePrecomputed = r.extraA, q.flag5 = r.extraB;
    q.gain0 = r.processingLevel, q.analogGain = r.gain1;
    // The second gain counts 256 as 1.0, and the 0.5 rounds: an ispGain of 512 with a gain of 384
    // gives 768.
    q.digitalGain = target::SatCast<uint16_t>(static_cast<float>(r.ispGain) * r.gain2 / 256.0f + 0.5f);
    q.gain3 = r.ispGain, q.outputGain = r.processingGain;
    m->GetStdTableByID(r.sensorId, q, kNodes, 5, node, true);
  }
  uint8_t const mode = TuningMode(r.sensorId, r.gain1, r.gain2, r.gain3, r.lux, r.exposureTime);
  for (uint32_t k = 0; k < 33; ++k) {
    int64_t const L = 32 * k;
    // Level 1024 (k = 32) is the end of the last segment; dividing it by 256 would give 4 and read
    // past the five nodes.
    uint32_t const j = L >= 1024 ? 3 : static_cast<uint32_t>(L / 256);
    int64_t const sigma = node[j] + (int64_t{node[j + 1]} - node[j]) * (L - kNodes[j]) / (kNodes[j + 1] - kNodes[j]);
    // Sigma has 16 fraction bits. Nodes of 10.0 and 20.0 give 15.0 at level 128, and so thresholds
    // of 60 and 75.
    uint16_t const c4 = Sat16((4 * sigma + 0x8000) >> 16), c5 = Sat16((5 * sigma + 0x8000) >> 16);
    for (uint32_t c = 0; c < 4; ++c) {
      s->tables[0][c][k] = 0;
      s->tables[1][c][k] = mode == 2 ? kMode2Table[k] : 1536;
      s->tables[2][c][k] = c4;
      s->tables[3][c][k] = 0;
      s->tables[4][c][k] = 3584;
      s->tables[5][c][k] = c5;
      s->table7[c][k] = k < 3 ? 0xFFFF : c5;
    }
  }
  for (uint32_t i = 0; i < 6; ++i) s->k[i] = 15;
  s->k[6] = 16;
}

uint32_t CDPCVelmorPluv::BlendWeight(uint16_t g0, uint16_t g1, uint32_t g2, uint16_t lux, uint16_t lowLightLux,
                                     bool* lowPair) {
  // 16 by 16 by 32 bits just fits in 64, so the product cannot overflow before the shift.
  uint64_t const product = (uint64_t{g0} * g1 * g2) >> 16;
  uint32_t const G = product > 65535 ? 65535 : static_cast<uint32_t>(product);
  *lowPair = true;
  // The first case that applies wins, so the order matters. Here the weight falls from 255 at a
  // gain of 257 to 0 at 512 and above.
  if (g1 >= 257) return 512 - (g1 < 512 ? g1 : 512u);
  // From 255 just above a total gain of 8192 down to 0 at 16384.
  if (G > 8192) return (16384 - (G < 16384 ? G : 16384u)) >> 5;
  if (lux < lowLightLux) {
    uint32_t const w = uint32_t{lux} * 256 / 5;  // 5 whatever the low-light lux
    return w < 256 ? w : 256;                    // a low-light lux above 5 would pass 256
  }
  *lowPair = false;
  uint32_t const g = g0 < 2048 ? g0 : 2048u;
  // Normal light: 256 up to a first gain of 256, 1024 / 7 = 146 at 1024, and 0 at 2048 and above.
  return g < 256 ? 256 : (2048 - g) / 7;
}

void CDPCVelmorPluv::SetCorrectionCoefficientsPluv(sDPCCoefficientInputs const& r, sRawProcDPCPluvSettings* s) {
  bool lowPair = false;
  int32_t const w = static_cast<int32_t>(BlendWeight(r.gain1, r.gain2, r.gain3, r.lux, lowLightLux, &lowPair));
  // P and Q apply at weight 256, P2 and Q2 at 0. The normal pair ends at kT2 and kT3, where the
  // low pair starts before running on to kT4, so the two ranges share a common point.
  int32_t const* P = lowPair ? kT2 : kT0;
  int32_t const* Q = lowPair ? kT3 : kT1;
  int32_t const* P2 = lowPair ? kT4 : kT2;
  int32_t const* Q2 = lowPair ? kT4 : kT3;
  int32_t A[24], B[24];
  for (uint32_t k = 0; k < 24; ++k) {
    A[k] = ((256 - w) * P2[k] + w * P[k] + 128) >> 8;
    B[k] = ((256 - w) * Q2[k] + w * Q[k] + 128) >> 8;
  }
  int32_t L[4][24];
  if (!r.captureFlag) {
    std::memcpy(L[0], A, sizeof A), std::memcpy(L[1], B, sizeof B);
    std::memcpy(L[2], B, sizeof B), std::memcpy(L[3], A, sizeof A);
  } else {
    // With the capture flag, groups of taps are shared out unevenly while each keeps its total,
    // apart from truncation. The four taps in sum get 1/5, 1/20, 11/20 and 1/5: for kT0, 109228
    // becomes 21845, 5461, 60075 and 21845. The taps behind a and b get 1/4 or 3/4 shares of a
    // pair's sum; this relies on the tables holding equal values within such a group.
    int32_t const sum = A[6] + A[8] + A[15] + A[17], a = A[1] + A[3], b = A[11] + A[12];
    int32_t const a2 = B[1] + B[3], b2 = B[11] + B[12];
    int32_t const N1[24] = {A[0],       (3 * a) >> 2, A[2],     a >> 2,       A[4],  a >> 2,       sum / 5,  b >> 2,
                            sum / 20,   a >> 2,       A[10],    (3 * b) >> 2, b >> 2, A[13],       (3 * a) >> 2,
                            11 * sum / 20, (3 * b) >> 2, sum / 5, (3 * a) >> 2, A[19], (3 * a) >> 2, A[21], a >> 2,
                            A[23]};
    int32_t const N2[24] = {B[0],  a2 >> 2,        B[2],    (3 * a2) >> 2, B[4],  a2 >> 2,        B[6],  b2 >> 2,
                            B[8],  a2 >> 2,        B[10],   b2 >> 2,       (3 * b2) >> 2, B[13], (3 * a2) >> 2,
                            B[15], (3 * b2) >> 2,  B[17],   (3 * a2) >> 2, B[19], a2 >> 2,       B[21], (3 * a2) >> 2,
                            B[23]};
    // In both branches channel 3 uses channel 0's kernel turned by 180 degrees, and channel 2 uses
    // channel 1's. For any other first pixel, channels 0 and 1 are also mirrored left to right, so
    // 2 and 3 end up mirrored top to bottom.
    if (r.firstPixel == 1 || r.firstPixel == 2) {
      for (uint32_t k = 0; k < 24; ++k) {
        L[0][k] = N1[k], L[1][k] = N2[k], L[2][k] = N2[23 - k], L[3][k] = N1[23 - k];
      }
    } else {
      for (uint32_t k = 0; k < 24; ++k) {
        L[0][k] = N1[kIdxA[k]], L[1][k] = N2[kIdxA[k]], L[2][k] = N2[kIdxB[k]], L[3][k] = N1[kIdxB[k]];
      }
    }
  }
  int32_t f[7];
  WhiteBalanceFactors(r.channelGains, f);
  // Factors have 8 fraction bits and kernels 16, so after the rounded shift 256 stands for 1.0: a
  // tap of 27307 with the neutral factor becomes 107.
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t k = 0; k < 24; ++k)
      s->levels[c][k] = static_cast<int16_t>(static_cast<uint16_t>((int64_t{f[kFactor[c][k]]} * L[c][k] + 0x8000) >> 16));
  // Asked for again with the same arguments as in Gain2ThresholdsPluv, so for one frame record t3
  // and the choice of kMode2Table follow the same tuning request.
  uint8_t const mode = TuningMode(r.sensorId, r.gain1, r.gain2, r.gain3, r.lux, r.exposureTime);
  for (uint32_t c = 0; c < 4; ++c) s->t3[c] = mode;
}

void CDPCVelmorPluv::SetConfigurationPluv(sRawProcDPCPluvSettings* s) const {
  s->control = 0, s->reserved = 0;
  for (uint32_t c = 0; c < 4; ++c) s->t1[c] = 5, s->t2[c] = 7, s->reserved2[c] = 0xFFFF;
  // As in the base, a static list adds bits 1 and 2. Either count is enough, so settings filled in
  // by another caller get the bits from their own staticCount.
  s->control = s->staticCount || staticCount ? 0x2157E : 0x21578;
}
