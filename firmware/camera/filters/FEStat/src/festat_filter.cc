/*
 * Programs the camera's statistics hardware frame by frame and hands the collected statistics to
 * output pins. Callers use the base class, whose methods pack their arguments into a command
 * record and wait; the derived filter's CmdProcessor takes the command and writes back the status
 * the caller receives. Frames queue in a ring, and a state machine decides when InputProcess moves
 * one into `cur`, or into `nxt` when the second register bank can take it early. Interrupts raise
 * signals, signals become machine events, and the events mark statistics as collected and post
 * them on. Once everything expected is in, ProcessCompleted gives the frame's buffers back and
 * moves `nxt` into `cur`.
 */
#include "camera/festat_filter.h"

#include <cstddef>
#include <cstring>

#include "camera/camera_services.h"
#include "camera/festat_af_config.h"
#include "camera/festat_frame.h"
#include "camera/frame_meta.h"
#include "camera/festat_layout.h"
#include "camera/lens_service.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "camera/tm_types.h"
#include "yomble/logger.h"
#include "yomble/rtxc/time_profiler.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"

// Both macros print through CLogger::Error, so a warning differs from an error only by its prefix.
// The line printed is that of the place where the macro is used.
#define FESTAT_FILTER_ERR(...) CLogger::Error("ERR: ", "filters/FEStat/CFEStatWendo", __LINE__, __VA_ARGS__)
#define FESTAT_FILTER_WRN(...) CLogger::Error("WRN: ", "filters/FEStat/CFEStatWendo", __LINE__, __VA_ARGS__)

// --- the base: commands posted and waited for ---------------------------------------

CFEStat::CFEStat(char const* name, CObject* parent, int priority, unsigned long cmdCapacity, unsigned long channel,
                 unsigned long inputs, unsigned long outputs, unsigned long pools)
    : CFilter(name, parent, priority, inputs, outputs, pools), mCmdCapacity(cmdCapacity), mChannel(channel) {}

// Carries one command to the filter's task and brings its answer back in the same record. Byte 0
// of the arguments is the apply flag and the payload starts at byte 1, so a payload of 8 bytes
// travels as 9. The status comes back in msg.reserved, where CmdProcessor and ColorHistCaptureEnd
// put it.
unsigned int CFEStat::Post(uint32_t id, bool apply, void const* args, uint32_t length, void* reply,
                           uint32_t replyLength) {
  // The extra byte for the apply flag counts against the argument area. An answer is written over
  // the arguments it replies to, so it cannot be longer than they are; a query therefore has to
  // send as many bytes as it wants back.
  if (length + 1 > yombleMsg::kCmdArgs || (length && !args) || replyLength > length) return kFEStatRefused;
  sCIOObjectCmd rec{};
  CIOObject::CmdBuild(&rec, CmdSequenceNext(), static_cast<int32_t>(id), length + 1);
  // Filled in before sending, so a command that nobody gives a status reads as refused and not as
  // done.
  rec.msg.reserved = kFEStatRefused;
  rec.msg.cmd.args[0] = apply ? 1 : 0;
  if (length) std::memcpy(rec.msg.cmd.args + 1, args, length);
  if (Cmd(&rec, -1) != 0) return kFEStatRefused;
  // The copy is made whatever the status is. Callers that hand results on test the status first
  // and leave their own output alone when it is not 0.
  if (reply && replyLength) std::memcpy(reply, rec.msg.cmd.args + 1, replyLength);
  return rec.msg.reserved;
}

// Shared by the window and region setters and getters. A getter passes no rectangle: zeros travel
// in its place to keep room for the answer, which comes back over the same struct. With neither a
// rectangle nor a place for the answer there is nothing to do, and the call is refused, which is
// how the setters turn down a null rectangle and the getters a null destination.
unsigned int CFEStat::IndexRect(uint32_t id, int index, sBTRect const* rect, bool apply, sBTRect* reply) {
  struct {
    uint32_t index;
    sBTRect rect;
  } p{static_cast<uint32_t>(index), rect ? *rect : sBTRect{0, 0, 0, 0}};
  static_assert(sizeof p == sizeof(uint32_t) + sizeof(sBTRect), "index and rectangle travel with no padding");
  if (!rect && !reply) return kFEStatRefused;
  unsigned int const r = Post(id, apply, &p, sizeof p, reply ? &p : nullptr, reply ? sizeof p : 0);
  // The caller's rectangle changes only on status 0, so after a refusal it still holds what it
  // held before.
  if (reply && r == 0) *reply = p.rect;
  return r;
}

unsigned int CFEStat::Reset(bool keepHardware) {
  uint8_t const k = keepHardware ? 1 : 0;
  return Post(kFEStatReset, true, &k, 1);
}
// The mode travels as a 32-bit word, whatever size the enum has.
unsigned int CFEStat::ModeSet(eStreamingMode mode, bool apply) {
  uint32_t const m = mode;
  return Post(kFEStatModeSet, apply, &m, 4);
}
// The zero word sent is the room for the answer. A null `mode` is accepted here: the query still
// runs, and just its status is returned.
unsigned int CFEStat::ModeGet(eStreamingMode* mode) {
  uint32_t m = 0;
  unsigned int const r = Post(kFEStatModeGet, true, &m, 4, &m, 4);
  if (mode && r == 0) *mode = static_cast<eStreamingMode>(m);
  return r;
}
unsigned int CFEStat::AEWindowSet(int i, sBTRect const* r, bool a) { return IndexRect(kFEStatAEWindowSet, i, r, a, nullptr); }
unsigned int CFEStat::AEWindowGet(int i, sBTRect* r) { return IndexRect(kFEStatAEWindowGet, i, nullptr, true, r); }
unsigned int CFEStat::AFWindowSet(int i, sBTRect const* r, bool a) { return IndexRect(kFEStatAFWindowSet, i, r, a, nullptr); }
unsigned int CFEStat::AFWindowGet(int i, sBTRect* r) { return IndexRect(kFEStatAFWindowGet, i, nullptr, true, r); }
unsigned int CFEStat::AWBWindowSet(int i, sBTRect const* r, bool a) {
  return IndexRect(kFEStatAWBWindowSet, i, r, a, nullptr);
}
unsigned int CFEStat::AWBWindowGet(int i, sBTRect* r) { return IndexRect(kFEStatAWBWindowGet, i, nullptr, true, r); }
// The component number takes the place of the window index, so regions and windows share one
// argument layout.
unsigned int CFEStat::ComponentRegionSet(eCFEStatComponent c, sBTRect const* r, bool a) {
  return IndexRect(kFEStatComponentRegionSet, static_cast<int>(c), r, a, nullptr);
}
unsigned int CFEStat::ComponentRegionGet(eCFEStatComponent c, sBTRect* r) {
  return IndexRect(kFEStatComponentRegionGet, static_cast<int>(c), nullptr, true, r);
}

namespace {
// Two 32-bit words leave no padding, so the struct can be sent byte for byte. Flags are widened to
// a whole word in it.
struct sTwoWords {
  uint32_t a, b;
};
}  // namespace

unsigned int CFEStat::AEWindowEnable(int i, bool on, bool a) {
  sTwoWords const p{static_cast<uint32_t>(i), on ? 1u : 0u};
  return Post(kFEStatAEWindowEnable, a, &p, sizeof p);
}
unsigned int CFEStat::AFWindowEnable(int i, bool on, bool a) {
  sTwoWords const p{static_cast<uint32_t>(i), on ? 1u : 0u};
  return Post(kFEStatAFWindowEnable, a, &p, sizeof p);
}
unsigned int CFEStat::AWBWindowEnable(int i, bool on, bool a) {
  sTwoWords const p{static_cast<uint32_t>(i), on ? 1u : 0u};
  return Post(kFEStatAWBWindowEnable, a, &p, sizeof p);
}
unsigned int CFEStat::AEPixelThresholdSet(uint32_t threshold0, uint32_t threshold1, bool a) {
  sTwoWords const p{threshold0, threshold1};
  return Post(kFEStatAEPixelThresholdSet, a, &p, sizeof p);
}
unsigned int CFEStat::AFPixelThresholdSet(uint32_t threshold0, uint32_t threshold1, bool a) {
  sTwoWords const p{threshold0, threshold1};
  return Post(kFEStatAFPixelThresholdSet, a, &p, sizeof p);
}
unsigned int CFEStat::ComponentEnable(eCFEStatComponent c, bool on, bool a) {
  sTwoWords const p{static_cast<uint32_t>(c), on ? 1u : 0u};
  return Post(kFEStatComponentEnable, a, &p, sizeof p);
}
// The whole configuration struct is sent empty and answered in place. It goes through a local
// copy, so the caller's struct is not touched when the query is refused, and a null pointer merely
// drops the result.
unsigned int CFEStat::ConfigGet(sCFEStatConfig* config) {
  sCFEStatConfig c{};
  unsigned int const r = Post(kFEStatConfigGet, true, &c, sizeof c, &c, sizeof c);
  if (config && r == 0) *config = c;
  return r;
}
unsigned int CFEStat::InputSizeConfig(uint32_t w, uint32_t h) {
  sTwoWords const p{w, h};
  return Post(kFEStatInputSizeConfig, true, &p, sizeof p);
}
unsigned int CFEStat::RegisterBankOpModeSet(eBankOpMode mode) {
  uint32_t const m = mode;
  return Post(kFEStatRegisterBankOpModeSet, true, &m, 4);
}
unsigned int CFEStat::OutputStatsConfig(sCFEStatsOutConfig const* config, bool apply) {
  if (!config) return kFEStatRefused;
  return Post(kFEStatOutputStatsConfig, apply, config, sizeof *config);
}

// Just the address travels, and the filter later copies 16384 bytes to it, which is 4096 words.
// The destination must stay valid until this returns. That can take until the next AWB statistics
// event, because the filter holds the answer back until the histogram has been copied or the
// capture is given up.
unsigned int CFEStat::ColorHistCapture(uint32_t* destination) {
  uint64_t const to = reinterpret_cast<uintptr_t>(destination);
  if (!destination) return kFEStatRefused;
  return Post(kFEStatColorHistCapture, true, &to, sizeof to);
}

namespace {
// A table's address, then its u16 count and u16 start.
struct sTableArgs {
  // Kept as raw bytes because a struct of the same three fields would be padded from 12 to 16
  // bytes. The pieces sit at offsets 0, 8 and 10.
  uint8_t bytes[12];
  sTableArgs(void const* table, uint16_t count, uint16_t start) {
    uint64_t const at = reinterpret_cast<uintptr_t>(table);
    std::memcpy(bytes, &at, 8);
    std::memcpy(bytes + 8, &count, 2);
    std::memcpy(bytes + 10, &start, 2);
  }
};
}  // namespace

// The set itself is not copied into the command, just its address, so it has to stay in place
// until the call returns.
unsigned int CFEStat::AFWindowsSet(sCFEStatAFWindowsSet const* set, bool apply) {
  if (!set) return kFEStatRefused;
  uint64_t const at = reinterpret_cast<uintptr_t>(set);
  return Post(kFEStatAFWindowsSet, apply, &at, sizeof at);
}
// Sends the first 10 of the 12 bytes: address and count. The start index is left off because this
// command has none.
unsigned int CFEStat::CSCGammaSet(uint16_t const* table, uint16_t count) {
  sTableArgs const p(table, count, 0);
  return Post(kFEStatCSCGammaSet, true, p.bytes, 10);
}
unsigned int CFEStat::SlinMemSet(uint32_t const* table, uint16_t count, uint16_t start) {
  sTableArgs const p(table, count, start);
  return Post(kFEStatSlinMemSet, true, p.bytes, sizeof p.bytes);
}

// Uses one argument buffer in both directions. With `reply` set, the answer overwrites `a` at the
// offsets the arguments were written to, so a getter first fills `a` with placeholders of the
// right sizes and then reads the results out of it.
unsigned int CFEStat::Send(uint32_t id, bool apply, CFEStatArgs& a, bool reply) {
  return Post(id, apply, a.Data(), a.Size(), reply ? a.Data() : nullptr, reply ? a.Size() : 0);
}

// Both the threshold and the value are widened to 32 bits, which makes the record three plain
// words.
unsigned int CFEStat::DPRConfig(eFEStatsChannel ch, uint8_t threshold, uint16_t value, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatDPRConfig, apply, a.U32(static_cast<uint32_t>(ch)).U32(threshold).U32(value));
}
unsigned int CFEStat::AWBAEPixelFilterSel(uint32_t window, sCFEStatPixelFilterSelect const* s, bool apply) {
  if (!s) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatAWBAEPixelFilterSel, apply, a.U32(window).Bytes(s->select, 4));
}
unsigned int CFEStat::TilePixelFilterSel(sCFEStatPixelFilterSelect const* s, bool apply) {
  if (!s) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatTilePixelFilterSel, apply, a.Bytes(s->select, 4));
}
unsigned int CFEStat::TileIntervalSet(uint16_t x, uint16_t y, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatTileIntervalSet, apply, a.U16(x).U16(y));
}
// Written field by field, which fixes the layout whatever the struct's own padding is. It comes to
// 36 bytes: four for the first pixel, twelve for the six grid values, eight reserved, then the
// table address at byte 24 and the table size at byte 32. The table itself is passed by address
// and is not copied.
unsigned int CFEStat::LSCConfig(sCLSCConfig const* c, bool apply) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  a.U32(c->firstPixel).U16(c->gridIntervalX).U16(c->gridIntervalY).U16(c->gridOffsetX).U16(c->gridOffsetY);
  a.U16(c->gridSpacingX).U16(c->gridSpacingY).Bytes(c->reserved, 8).U64(c->tableAddress).U32(c->tableSize);
  return Send(kFEStatLSCConfig, apply, a);
}
// The window parameters are signed and travel as the same 32-bit patterns, to be turned back into
// signed values on the other side. The enable flag closes the record as a single byte.
unsigned int CFEStat::PixelFilterConfig(sCFEStatPixelFilterConfig const* c) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  a.U32(c->index).U32(c->colour).U32(c->condition);
  for (uint16_t v : c->window) a.U16(v);
  for (int32_t v : c->windowParam) a.U32(static_cast<uint32_t>(v));
  a.U16(c->lumaMin).U16(c->lumaMax).U8(c->enable);
  return Send(kFEStatPixelFilterConfig, true, a);
}
namespace {
// The six words that the three black-level commands have in common, 24 bytes with the gain widened
// to 32 bits. BLCConfig adds two more words and sends 32 bytes.
CFEStatArgs BlackLevel(eColorChannel ch, uint16_t gain, uint32_t o0, uint32_t o1, uint32_t low, uint32_t high) {
  CFEStatArgs a;
  a.U32(static_cast<uint32_t>(ch)).U32(gain).U32(o0).U32(o1).U32(low).U32(high);
  return a;
}
}  // namespace
unsigned int CFEStat::BLCConfig(eColorChannel ch, uint16_t gain, uint32_t o0, uint32_t o1, uint32_t low, uint32_t high,
                                uint32_t white, uint32_t depth) {
  CFEStatArgs a = BlackLevel(ch, gain, o0, o1, low, high);
  return Send(kFEStatBLCConfig, true, a.U32(white).U32(depth));
}
unsigned int CFEStat::IBLCConfig(eColorChannel ch, uint16_t gain, uint32_t o0, uint32_t o1, uint32_t low,
                                 uint32_t high) {
  CFEStatArgs a = BlackLevel(ch, gain, o0, o1, low, high);
  return Send(kFEStatIBLCConfig, true, a);
}
unsigned int CFEStat::AFIBLCConfig(eColorChannel ch, uint16_t gain, uint32_t o0, uint32_t o1, uint32_t low,
                                   uint32_t high) {
  CFEStatArgs a = BlackLevel(ch, gain, o0, o1, low, high);
  return Send(kFEStatAFIBLCConfig, true, a);
}
// The conversion records have no padding before their last byte: they
// travel as they are laid out, and their queries answer over them.
unsigned int CFEStat::RecordPost(uint32_t id, void* record, uint32_t size, bool get) {
  // For a query the record's present contents are sent as the placeholder, so its length gives the
  // answer its room. The record is overwritten only when the query succeeds.
  if (!record) return kFEStatRefused;
  CFEStatArgs a;
  a.Bytes(record, size);
  unsigned int const r = Send(id, true, a, get);
  if (get && r == 0) std::memcpy(record, a.Data(), size);
  return r;
}
// RecordPost takes a writable pointer because queries write through it, hence the local copy of a
// const record. A null argument is passed on as null, so that RecordPost refuses it instead of
// sending a default record.
unsigned int CFEStat::CSCConfigSet(sFEStatCSCConfig const* c) {
  sFEStatCSCConfig copy = c ? *c : sFEStatCSCConfig{};
  return RecordPost(kFEStatCSCConfigSet, c ? &copy : nullptr, CFEStatCommands::kCSCRecord, false);
}
unsigned int CFEStat::CSCConfigGet(sFEStatCSCConfig* c) {
  return RecordPost(kFEStatCSCConfigGet, c, CFEStatCommands::kCSCRecord, true);
}
unsigned int CFEStat::CSC2ConfigSet(sFEStatCSC2Config const* c) {
  sFEStatCSC2Config copy = c ? *c : sFEStatCSC2Config{};
  return RecordPost(kFEStatCSC2ConfigSet, c ? &copy : nullptr, CFEStatCommands::kCSC2Record, false);
}
unsigned int CFEStat::CSC2ConfigGet(sFEStatCSC2Config* c) {
  return RecordPost(kFEStatCSC2ConfigGet, c, CFEStatCommands::kCSC2Record, true);
}
// This configuration is not sent as it lies in memory: FEStatColorHistRecordWrite turns it into a
// byte record of fixed size, and the getter reads the answer back through the matching read
// function. A change to one of the two has to be made in the other.
unsigned int CFEStat::ColorHistConfigSet(sFEStatColorHistConfig const* c) {
  if (!c) return kFEStatRefused;
  uint8_t b[CFEStatCommands::kColorHistRecord];
  FEStatColorHistRecordWrite(*c, b);
  CFEStatArgs a;
  return Send(kFEStatColorHistConfigSet, true, a.Bytes(b, sizeof b));
}
unsigned int CFEStat::ColorHistConfigGet(sFEStatColorHistConfig* c) {
  if (!c) return kFEStatRefused;
  uint8_t const b[CFEStatCommands::kColorHistRecord] = {};
  CFEStatArgs a;
  a.Bytes(b, sizeof b);
  unsigned int const r = Send(kFEStatColorHistConfigGet, true, a, true);
  if (r == 0) *c = FEStatColorHistRecordRead(a.Data());
  return r;
}
// The record is 22 bytes: three 4-byte scales, three 2-byte offsets from byte 12, and the colour
// at byte 18. Hist0ConfigGet reads by these same positions.
unsigned int CFEStat::Hist0ConfigSet(sCFEStatHist0Config const* c) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  for (uint32_t v : c->scale) a.U32(v);
  for (uint16_t v : c->offset) a.U16(v);
  return Send(kFEStatHist0ConfigSet, true, a.U32(c->colour));
}
// The placeholders must repeat the setter's sizes in the setter's order, since the answer is
// picked apart by fixed offsets. For i = 2, for example, the scale is read at byte 8 and the
// offset at byte 16. The values are copied with memcpy because the colour at byte 18 is not on a
// 4-byte boundary.
unsigned int CFEStat::Hist0ConfigGet(sCFEStatHist0Config* c) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  a.U32(0).U32(0).U32(0).U16(0).U16(0).U16(0).U32(0);
  unsigned int const r = Send(kFEStatHist0ConfigGet, true, a, true);
  if (r != 0) return r;
  uint8_t const* p = a.Data();
  for (unsigned i = 0; i < 3; ++i) std::memcpy(&c->scale[i], p + 4 * i, 4), std::memcpy(&c->offset[i], p + 12 + 2 * i, 2);
  std::memcpy(&c->colour, p + 18, 4);
  return 0;
}
// Same scheme as the Hist0 record but with four entries and no colour: scales at bytes 0 to 15,
// offsets from byte 16, 24 bytes in all.
unsigned int CFEStat::Hist1ConfigSet(sCFEStatHist1Config const* c) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  for (uint32_t v : c->scale) a.U32(v);
  for (uint16_t v : c->offset) a.U16(v);
  return Send(kFEStatHist1ConfigSet, true, a);
}
unsigned int CFEStat::Hist1ConfigGet(sCFEStatHist1Config* c) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  a.U32(0).U32(0).U32(0).U32(0).U16(0).U16(0).U16(0).U16(0);
  unsigned int const r = Send(kFEStatHist1ConfigGet, true, a, true);
  if (r != 0) return r;
  uint8_t const* p = a.Data();
  for (unsigned i = 0; i < 4; ++i) std::memcpy(&c->scale[i], p + 4 * i, 4), std::memcpy(&c->offset[i], p + 16 + 2 * i, 2);
  return 0;
}
// The order is turned round on the way: the destination is the first parameter, but the source is
// the first word of the record.
unsigned int CFEStat::StatPixelOutputConfig(uint32_t destination, uint32_t source) {
  CFEStatArgs a;
  return Send(kFEStatStatPixelOutputConfig, true, a.U32(source).U32(destination));
}
unsigned int CFEStat::AF4FDWindowSet(uint16_t window, uint16_t scale, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatAF4FDWindowSet, apply, a.U16(window).U16(scale));
}
unsigned int CFEStat::AF4FDEnableSet(bool on, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatAF4FDEnableSet, apply, a.U8(on));
}
unsigned int CFEStat::AFFloatingWindowSet(uint16_t mask, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatAFFloatingWindowSet, apply, a.U16(mask));
}
unsigned int CFEStat::CropScaleWindowSet(uint16_t x, uint16_t y, sBTRect const* w, bool apply) {
  if (!w) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatCropScaleWindowSet, apply, a.U16(x).U16(y).Rect(*w));
}
// `coef` must point at nine 16-bit coefficients, the 18 bytes copied here; the length cannot be
// checked from a bare pointer.
unsigned int CFEStat::AF2DFilterCoefSet(eFEAF2DFitlerColorSpace space, uint16_t index, int16_t const* coef) {
  if (!coef) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatAF2DFilterCoefSet, true, a.U32(static_cast<uint32_t>(space)).U16(index).Bytes(coef, 18));
}
unsigned int CFEStat::AF2DFilterCoefGet(eFEAF2DFitlerColorSpace space, uint16_t index, int16_t* coef) {
  if (!coef) return kFEStatRefused;
  int16_t const none[9] = {};
  CFEStatArgs a;
  a.U32(static_cast<uint32_t>(space)).U16(index).Bytes(none, 18);
  unsigned int const r = Send(kFEStatAF2DFilterCoefGet, true, a, true);
  // The coefficients follow the 4-byte colour space and the 2-byte index, hence offset 6. The
  // caller's array has to hold nine values.
  if (r == 0) std::memcpy(coef, a.Data() + 6, 18);
  return r;
}
// A command without arguments: the payload is empty and just the apply byte travels.
unsigned int CFEStat::StatInDMAGo(bool apply) {
  CFEStatArgs a;
  return Send(kFEStatStatInDMAGo, apply, a);
}
// Reads 32 bytes, so the caller must supply sixteen 16-bit coefficients.
unsigned int CFEStat::AFHorzFiltCoefSet(int16_t const* coef) {
  if (!coef) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatAFHorzFiltCoefSet, true, a.Bytes(coef, 32));
}
unsigned int CFEStat::AFHorzFiltEnableSet(bool p, bool q, bool r, bool s) {
  CFEStatArgs a;
  return Send(kFEStatAFHorzFiltEnableSet, true, a.U8(p).U8(q).U8(r).U8(s));
}
unsigned int CFEStat::AFHorzFiltSumModeSet(uint16_t mode, bool p, bool q, bool r, bool s) {
  CFEStatArgs a;
  return Send(kFEStatAFHorzFiltSumModeSet, true, a.U16(mode).U8(p).U8(q).U8(r).U8(s));
}
unsigned int CFEStat::AFHorzFiltThdSet(uint16_t p, uint16_t q, uint16_t r, uint16_t s) {
  CFEStatArgs a;
  return Send(kFEStatAFHorzFiltThdSet, true, a.U16(p).U16(q).U16(r).U16(s));
}
// Eleven bytes without padding: index at 0, enable at 2, generation at 3 and input at 7. The two
// words are not aligned in the record.
unsigned int CFEStat::ThumbnailConfigSet(sCFEStatThumbnailConfig const* c, bool apply) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatThumbnailConfigSet, apply, a.U16(c->index).U8(c->enable).U32(c->generation).U32(c->input));
}
unsigned int CFEStat::ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatThumbnailDownsampleSet, apply, a.U16(x).U16(y));
}
unsigned int CFEStat::LocalhistConfigSet(sCFEStatLocalhistConfig const* c, bool apply) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatLocalhistConfigSet, apply, a.U32(c->input).U16(c->blockWidth).U16(c->blockHeight));
}
unsigned int CFEStat::AFWindow4BracketCaptureSet(int i, sBTRect const* r, bool apply) {
  return IndexRect(kFEStatAFWindow4BracketCaptureSet, i, r, apply, nullptr);
}
unsigned int CFEStat::AFWindow4BracketCaptureConfigured(bool apply) {
  CFEStatArgs a;
  return Send(kFEStatAFWindow4BracketCaptureConfigured, apply, a);
}
unsigned int CFEStat::FPNSConfigSet(sCFEStatFPNSConfig const* c, bool apply) {
  if (!c) return kFEStatRefused;
  CFEStatArgs a;
  for (uint32_t v : c->value) a.U32(v);
  return Send(kFEStatFPNSConfigSet, apply, a);
}
unsigned int CFEStat::FPNSSizeSet(sBTRect const* r, sCFEStatFPNSSize const* size, bool apply) {
  if (!r || !size) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatFPNSSizeSet, apply, a.Rect(*r).U32(size->value[0]).U32(size->value[1]).U32(size->value[2]));
}
namespace {
// A switch as a one-byte record, shared by the commands that carry nothing else.
CFEStatArgs OneByte(bool on) {
  CFEStatArgs a;
  a.U8(on);
  return a;
}
}  // namespace
unsigned int CFEStat::LocalHistMetaDataEnable(bool on) {
  CFEStatArgs a = OneByte(on);
  return Send(kFEStatLocalHistMetaDataEnable, true, a);
}
unsigned int CFEStat::DecimationConfig(uint8_t x, uint8_t y) {
  CFEStatArgs a;
  return Send(kFEStatDecimationConfig, true, a.U8(x).U8(y));
}
unsigned int CFEStat::DecimationClipPreserveSet(bool on) {
  CFEStatArgs a = OneByte(on);
  return Send(kFEStatDecimationClipPreserveSet, true, a);
}
unsigned int CFEStat::AFBayerYSumModeSet(uint16_t mask, uint8_t p, uint8_t q) {
  CFEStatArgs a;
  return Send(kFEStatAFBayerYSumModeSet, true, a.U16(mask).U8(p).U8(q));
}
unsigned int CFEStat::AFSumEnableSet(bool on) {
  CFEStatArgs a = OneByte(on);
  return Send(kFEStatAFSumEnableSet, true, a);
}
unsigned int CFEStat::AFSum2EnableSet(bool on) {
  CFEStatArgs a = OneByte(on);
  return Send(kFEStatAFSum2EnableSet, true, a);
}
unsigned int CFEStat::AFCountValidPixEnableSet(bool on) {
  CFEStatArgs a = OneByte(on);
  return Send(kFEStatAFCountValidPixEnableSet, true, a);
}
unsigned int CFEStat::AFCamYSumModeSet(uint16_t mask, uint8_t p, uint8_t q) {
  CFEStatArgs a;
  return Send(kFEStatAFCamYSumModeSet, true, a.U16(mask).U8(p).U8(q));
}
unsigned int CFEStat::AFCamYOutputFunctionSet(uint8_t p, uint8_t q, uint8_t r, uint8_t s) {
  CFEStatArgs a;
  return Send(kFEStatAFCamYOutputFunctionSet, true, a.U8(p).U8(q).U8(r).U8(s));
}
unsigned int CFEStat::AFBayerYOutputFunctionSet(uint8_t p, uint8_t q, uint8_t r, uint8_t s, uint8_t t, uint8_t u) {
  CFEStatArgs a;
  return Send(kFEStatAFBayerYOutputFunctionSet, true, a.U8(p).U8(q).U8(r).U8(s).U8(t).U8(u));
}
// The complete sensor record travels by value, so the caller need not keep it after the call.
unsigned int CFEStat::PDPInfoSet(PDAF::Sensor const& sensor) {
  CFEStatArgs a;
  return Send(kFEStatPDPInfoSet, true, a.Bytes(&sensor, sizeof sensor));
}
unsigned int CFEStat::RawAvgModeEnable(bool on) {
  CFEStatArgs a = OneByte(on);
  return Send(kFEStatRawAvgModeEnable, true, a);
}
unsigned int CFEStat::AF4FDSourceSet(bool enable, uint64_t channel, bool apply) {
  CFEStatArgs a;
  return Send(kFEStatAF4FDSourceSet, apply, a.U8(enable).U64(channel));
}
// The zero channel reserves the eight bytes the answer is written over. `channel` is left alone
// unless the query succeeds.
unsigned int CFEStat::AF4FDSourceGet(uint64_t* channel, bool apply) {
  if (!channel) return kFEStatRefused;
  CFEStatArgs a;
  a.U64(0);
  unsigned int const r = Send(kFEStatAF4FDSourceGet, apply, a, true);
  if (r == 0) std::memcpy(channel, a.Data(), 8);
  return r;
}
unsigned int CFEStat::PreScaleSet(uint32_t sx, uint32_t sy, uint16_t maxWidth, uint16_t maxHeight) {
  CFEStatArgs a;
  return Send(kFEStatPreScaleSet, true, a.U32(sx).U32(sy).U16(maxWidth).U16(maxHeight));
}
unsigned int CFEStat::TileSetup(uint16_t x, uint16_t y, sBTRect const* r, bool apply) {
  if (!r) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatTileSetup, apply, a.U16(x).U16(y).Rect(*r));
}
// Sends one 52-byte record: four 16-bit values, five rectangles of 8 bytes each, and two more
// 16-bit values. All five rectangles are required, and a null one refuses the whole update before
// anything is sent.
unsigned int CFEStat::StatZoomUpdate(uint16_t a, uint16_t b, sBTRect const* crop, uint16_t intervalX,
                                     uint16_t intervalY, sBTRect const* tile, sBTRect const* afTile,
                                     sBTRect const* histogram, sBTRect const* thumbnail, uint16_t thumbX,
                                     uint16_t thumbY) {
  sBTRect const* const rects[5] = {crop, tile, afTile, histogram, thumbnail};
  CFEStatArgs args;
  args.U16(a).U16(b).U16(intervalX).U16(intervalY);
  for (sBTRect const* r : rects) {
    // The rectangles are narrowed to 16 bits per value, so anything that does not fit is refused
    // and not cut off. The origin is held to 15 bits: x = 0x7FFF passes and 0x8000 does not, while
    // a width may go up to 0xFFFF.
    if (!r || r->x > 0x7FFF || r->y > 0x7FFF || r->width > 0xFFFF || r->height > 0xFFFF) return kFEStatRefused;
    args.U16(r->x).U16(r->y).U16(r->width).U16(r->height);
  }
  return Send(kFEStatStatZoomUpdate, true, args.U16(thumbX).U16(thumbY));
}
unsigned int CFEStat::AFTileSetup(sBTRect const* r, bool apply) {
  if (!r) return kFEStatRefused;
  CFEStatArgs a;
  return Send(kFEStatAFTileSetup, apply, a.Rect(*r));
}

// The printing methods add up what the calls they make return and pass the total upwards, so an
// override has to start from its base's count.
int CFEStat::Info() const {
  int n = CFilter::Info();
  n += Outputter()("  channel = %d\n", static_cast<int>(mChannel));
  if (mpFSM) n += CFSM::Log(mpFSM, Outputter());
  return n;
}

int CFEStatWendo::DMAInfo() const {
  int n = 0;
  if (driver) {
    n += driver->DMAInfo();
    if (CLSCDrvWendo const* lsc = driver->LSCDrvGet()) n += lsc->DMAInfo();
  }
  // The sections of the statistics memory as the layout last sized them
  // (all 0 without a header).
  int misc = 0, tile = 0, thumbnail = 0, localHist = 0, fpns = 0;
  if (header) {
    misc = static_cast<int>(header->miscSize), tile = static_cast<int>(header->tileSize);
    thumbnail = static_cast<int>(header->thumbnailSize), localHist = static_cast<int>(header->localHistSize);
    fpns = static_cast<int>(header->fpnsSize);
  }
  return n + Outputter()(" %s: misc %d tile %d, thumbnail %d, localhist %d, fpns %d\n", Name(), misc, tile, thumbnail,
                         localHist, fpns);
}

// Prints the collector's progress, the layout and the buffers of the current frame. The parts that
// depend on commands, the header or a current frame are guarded, so it can be called in any state.
int CFEStatWendo::Info() const {
  int n = CFEStat::Info();
  tOutputter const out = Outputter();
  if (cur.valid) {
    sMetaData const* const m = FrameRecord(cur);
    n += out("  Frame %d, Mode = %d\n", m ? static_cast<int>(m->capture.frameNumber) : -1,
             commands ? static_cast<int>(commands->InputMode()) : 0);
  }
  n += out("  inputMode %d\n", commands ? static_cast<int>(commands->InputMode()) : 0);
  n += out("  completedControl 0x%x, control 0x%x \n", collector.Collected(), collector.Expected());
  // The names are indexed by event number, so they must stay in the order of the enum. kOrder is
  // the order of printing and differs: AF comes before AWB.
  static char const* const kTypes[5] = {"AE", "AWB", "AF", "LTM", "HR"};
  static constexpr eFEStatEvent kOrder[5] = {kFEStatAE, kFEStatAF, kFEStatAWB, kFEStatLTM, kFEStatHR};
  for (eFEStatEvent e : kOrder) {
    uint64_t const got = collector.Accum(e), want = collector.Mask(e);
    // Masks are 64 bits wide and are printed as two 32-bit halves, the upper one first.
    n += out("  Collected %s: %#08x%08x, expected %#08x%08x\n", kTypes[e], static_cast<unsigned>(got >> 32),
             static_cast<unsigned>(got), static_cast<unsigned>(want >> 32), static_cast<unsigned>(want));
  }
  if (header) {
    auto yes = [](bool on) { return on ? "YES" : "NO"; };
    // A window's size is packed into one word, width in the upper 16 bits and height in the lower:
    // 0x00400030 prints as w(64), h(48). A size of 0 means there is no window to print, which is
    // different from one that is there but disabled.
    for (size_t i = 0; i < 8; ++i)
      if (header->aeSize[i])
        n += out("  AE window [%zu]: w(%d), h(%d), enable (%s)\n", i, static_cast<int>(header->aeSize[i] >> 16),
                 static_cast<int>(header->aeSize[i] & 0xFFFF), yes(header->aeEnabled[i]));
    for (size_t i = 0; i < 8; ++i)
      if (header->awbSize[i])
        n += out("  AWB window [%zu]: w(%d), h(%d), enable (%s) \n", i, static_cast<int>(header->awbSize[i] >> 16),
                 static_cast<int>(header->awbSize[i] & 0xFFFF), yes(header->awbEnabled[i]));
    for (size_t i = 0; i < 16; ++i)
      if (header->afSize[i])
        n += out("  AF window [%zu]: w(%d), h(%d), enable (%s) \n", i, static_cast<int>(header->afSize[i] >> 16),
                 static_cast<int>(header->afSize[i] & 0xFFFF), yes(header->afEnabled[i]));
    n += out("  Tile window: w(%d), h(%d), [%d x %d] \n", static_cast<int>(header->tileWidth),
             static_cast<int>(header->tileHeight), static_cast<int>(header->tilesX), static_cast<int>(header->tilesY));
  }
  n += out("  In use Buffers:\n");
  auto poolName = [](CBuffer const* b) { return b && b->Pool() ? b->Pool()->Name() : "none"; };
  if (cur.statsBuffer)
    n += out("    stats: %p, BP = %s [%p]\n", static_cast<void const*>(cur.statsBuffer), poolName(cur.statsBuffer),
             static_cast<void const*>(cur.statsBuffer->Pool()));
  else
    n += out("    stats: NONE\n");
  size_t used = 0;
  // The message may have empty places between buffers, so the pointers are counted instead of
  // taking in.count. The list below keeps each buffer's position, since the position tells what
  // the buffer is for.
  for (unsigned long i = 0; cur.valid && i < cur.in.count; ++i) used += cur.in.buffers[i] != nullptr;
  if (!used) return n + out("    Input buffers: NONE\n");
  n += out("    Input buffers: %zu\n", used);
  for (unsigned long i = 0; i < cur.in.count && i < 14; ++i) {
    CBuffer const* b = cur.in.buffers[i];
    if (b)
      n += out("      [%zu]: %p, BP = %s [%p]\n", static_cast<size_t>(i), static_cast<void const*>(b), poolName(b),
               static_cast<void const*>(b->Pool()));
  }
  return n;
}

// --- the state machine --------------------------------------------------------------

struct CFEStatWendoMachine {
  // The machine hands its handlers the context given to CFSM::Create, which is the filter. The
  // handlers all return 0.
  static CFEStatWendo* F(void* c) { return static_cast<CFEStatWendo*>(c); }
  // Reached from Created and Idle, where no frame is being collected, so just the waiting inputs
  // go back. A capture still pending is answered as refused first, because its sender is blocked
  // until then. The queued commands are thrown away before the defaults are set, so that none of
  // them is applied on top.
  static int Reset(void* c) {
    CFEStatWendo* f = F(c);
    f->ColorHistCaptureEnd(kFEStatRefused);
    f->FlushInputs();
    if (f->commands) {
      f->commands->FlushCommandQueues();
      f->commands->StreamDefaults();
    }
    return 0;
  }
  static int HwReset(void* c) {
    CFEStatWendo* f = F(c);
    if (f->driver) f->driver->ProcBlockReset(f->mChannel);
    return 0;
  }
  // Sets up the per-stream marks: `firstFrame` makes InputProcess lay out the statistics memory
  // before anything else, and `lscMissingShown` allows one message about a missing lens-shading
  // buffer per start. The interrupt sources are opened last, when the counters they feed have been
  // cleared.
  static int Start(void* c) {
    CFEStatWendo* f = F(c);
    f->firstFrame = true;
    f->lscMissingShown = false;
    f->collector.FrameCountClear();
    // Unit 0 warns between its statistics sources and its pipe source.
    f->collector.StatisticsUnmask();
    if (f->unit == 0 && f->DbgLevelGet() >= 20) FESTAT_FILTER_WRN("%s, need some delay ?", f->Name());
    f->collector.PipeUnmask();
    return 0;
  }
  // Stops with no frame being collected; Stop also runs it after its last frame. The interrupts
  // are masked before the inputs and commands are flushed, so no new statistics event is raised
  // while the stream's state is taken down.
  static int StopInReady(void* c) {
    CFEStatWendo* f = F(c);
    f->ColorHistCaptureEnd(kFEStatRefused);
    f->collector.InterruptsMask();
    // Streaming input mode 1: the raw input source feeds nothing after a
    // stop.
    if (f->config && f->commands && f->commands->InputMode() == 1)
      f->config->DataDestinationConfig(static_cast<eDataSource>(f->unit ? 19 : 18), static_cast<eDataDestination>(0),
                                       static_cast<eRegisterBank>(0));
    f->FlushInputs();
    if (f->commands) f->commands->FlushCommandQueues();
    return 0;
  }
  // The acknowledgement of the stop command is put off here and given in Stop, so the sender goes
  // on only after the last frame has been completed. `stopDeferred` remembers that it is owed. The
  // timer needs a signal to raise, hence the check that the signal was really obtained.
  static int Stopping(void* c) {
    CFEStatWendo* f = F(c);
    // The stop waits for the frame in flight, or the time-out.
    f->CmdDeferringRequest();
    f->stopDeferred = true;
    if (f->stopTimer && f->signalsTaken[kFEStatSigStopTimeout])
      KS_start_timer(f->stopTimer, CFEStatWendo::kStopTimeoutTicks, 0, f->signals[kFEStatSigStopTimeout]);
    return 0;
  }
  // Runs on the way into Idle, after the last frame's statistics arrived, the frame was dropped,
  // or the time-out forced it. The timer is stopped first so it cannot fire for a stop that is
  // already through, the frame's buffers go back next, and the sender is told last.
  static int Stop(void* c) {
    CFEStatWendo* f = F(c);
    if (f->stopTimer) KS_stop_timer(f->stopTimer);
    f->ProcessCompleted();
    StopInReady(c);
    if (f->stopDeferred) {
      f->stopDeferred = false;
      f->CmdAcknowledge();
    }
    return 0;
  }
  static int Input(void* c) {
    CFEStatWendo* f = F(c);
    f->InputProcess(f->cur, false);
    return 0;
  }
  // A frame while one is collected: in bank mode 1 it is programmed into
  // the other bank at once, else it waits.
  static int InputQueue(void* c) {
    CFEStatWendo* f = F(c);
    // Taking the frame in is left to the EV_INPUT_NEXT transition, because that one also moves the
    // machine to CollectingNext. In the other bank modes nothing is done: the frame stays in the
    // ring until the entry of Ready finds it.
    if (f->commands && f->commands->BankOpMode() == kBankOpBoth) f->PostEvent(CFEStatWendo::kEvInputNext);
    return 0;
  }
  static int InputNext(void* c) {
    CFEStatWendo* f = F(c);
    f->InputProcess(f->nxt, true);
    return 0;
  }
  // After ProcessCompleted the frame that was next is the current one and the other bank is free,
  // so a frame still waiting in the ring can be programmed into it straight away.
  static int CompletedToNext(void* c) {
    CFEStatWendo* f = F(c);
    f->ProcessCompleted();
    if (f->inCount) f->PostEvent(CFEStatWendo::kEvInputNext);
    return 0;
  }
  static int Dropped(void* c) {
    CFEStatWendo* f = F(c);
    // A frame that comes while stopping is not programmed.
    if (f->inCount) {
      // The newest frame sits at inHead + inCount - 1, and it is the one that just came; frames
      // queued before the stop keep their place. With inHead 1 and inCount 2 this is slot 2,
      // wrapped by the ring's size.
      f->ReleaseInput(f->inputs[(f->inHead + f->inCount - 1) % CFEStatWendo::kInputs]);
      --f->inCount;
      ++f->framesDropped;
    }
    if (f->commands) f->commands->FlushCommandQueues();
    return 0;
  }
  // The frame programmed next was dropped: a frame waiting meanwhile is
  // programmed next in its place.
  static int DroppedNext(void* c) {
    CFEStatWendo* f = F(c);
    if (f->inCount) f->PostEvent(CFEStatWendo::kEvInputNext);
    return 0;
  }
  // The comma gives the machine its 0 after a call that returns nothing. LTM and HR have methods
  // of their own because they fill no slots in the statistics memory before posting.
  static int AE(void* c) { return F(c)->StatsProcess(kFEStatAE), 0; }
  static int AWB(void* c) { return F(c)->StatsProcess(kFEStatAWB), 0; }
  static int AF(void* c) { return F(c)->StatsProcess(kFEStatAF), 0; }
  static int LTM(void* c) { return F(c)->LTMStatsProcess(), 0; }
  static int HR(void* c) { return F(c)->HDRStatsProcess(), 0; }
  // Runs when the hardware has finished all statistics of a frame. It works in the stopping states
  // too, so the last frame is still marked, copied and counted. Clearing `stoppedMark` lets
  // AwbLockFollow report lock changes again.
  static int All(void* c) {
    CFEStatWendo* f = F(c);
    FEStatFrameDone(f->driver);
    f->stoppedMark = false;
    // Number 5 comes after the five single events, 0 to 4, and stands for the whole frame.
    f->collector.SetCollected(5);
    // The frame's local histogram into its host metadata's section, when
    // the host asked for it there.
    if (CBuffer* host = f->cur.valid && f->header && f->commands ? f->In(2) : nullptr)
      if (host->Planes() && host->Data(0))
        (void)FEStatUpdateLocalHistogram(*f->header, f->cur.stats, f->cur.statsSize,
                                         static_cast<uint8_t*>(host->Data(0)), host->Size(0),
                                         f->commands->LocalHistMetaData());
    f->AllStatsProcess();
    // A frame taken in two passes: the first pass's event is counted, the
    // second's lets the frame complete.
    if (f->cur.valid && f->cur.twoPassPending) {
      // The first event just raises the count and leaves the frame pending; the second clears the
      // pending flag. WaitForStats then sees the frame as complete, so a two-pass frame needs two
      // of these events where others need one.
      if (f->cur.twoPassCount == 0) f->cur.twoPassCount = 1;
      else f->cur.twoPassPending = false;
    }
    return 0;
  }
  static int Completed(void* c) {
    F(c)->ProcessCompleted();
    return 0;
  }
  // Entry of Ready: the next waiting frame.
  static int EnterReady(void* c, int) {
    CFEStatWendo* f = F(c);
    if (f->inCount) f->PostEvent(CFEStatWendo::kEvInput);
    return 0;
  }
  // Entry of the collecting and stopping states: done when every expected
  // event is in.
  static int WaitForStats(void* c, int) {
    CFEStatWendo* f = F(c);
    if (f->cur.valid && f->collector.AllCollected() && !f->cur.twoPassPending)
      f->PostEvent(CFEStatWendo::kEvProcessDone);
    return 0;
  }
};

namespace {

using M = CFEStatWendoMachine;
using W = CFEStatWendo;

// Each state row gives its entry handler and is followed by its transitions: event, target state,
// handler. With one bank a frame takes Ready, Collecting and back to Ready. With two,
// EV_INPUT_NEXT leads from Collecting to CollectingNext, and EV_PROCESS_DONE returns to Collecting
// because one programmed frame is still open. A stop mirrors this: StoppingNext has two frames to
// finish and passes through Stopping, which has one, before Idle. Reset is taken from Idle, Reset
// and Created only, so a streaming filter has to be stopped first.
sCFSMElem const kFEStatMachine[] = {
    FSMBegin("statsFSMDefinition"),
    FSMState(W::kCreated, "Created", nullptr, nullptr),
    FSMTransition(W::kEvReset, "EV_RESET", W::kReset, "Reset", &M::Reset),
    FSMState(W::kReset, "Reset", nullptr, nullptr),
    FSMTransition(W::kEvStart, "EV_START", W::kReady, "Ready", &M::Start),
    FSMTransition(W::kEvReset, "EV_RESET", W::kReset, "Reset", nullptr),
    FSMTransition(W::kEvTearDown, "EV_TEARDOWN", W::kCreated, "Created", nullptr),
    FSMState(W::kIdle, "Idle", nullptr, nullptr),
    FSMTransition(W::kEvStart, "EV_START", W::kReady, "Ready", &M::Start),
    FSMTransition(W::kEvHwReset, "EV_HW_RESET", W::kIdle, "Idle", &M::HwReset),
    FSMTransition(W::kEvReset, "EV_RESET", W::kReset, "Reset", &M::Reset),
    FSMTransition(W::kEvTearDown, "EV_TEARDOWN", W::kCreated, "Created", nullptr),
    FSMState(W::kReady, "Ready", &M::EnterReady, nullptr),
    FSMTransition(W::kEvStop, "EV_STOP", W::kIdle, "Idle", &M::StopInReady),
    FSMTransition(W::kEvInput, "EV_INPUT", W::kCollecting, "Collecting", &M::Input),
    FSMState(W::kCollecting, "Collecting", &M::WaitForStats, nullptr),
    FSMTransition(W::kEvInput, "EV_INPUT", W::kCollecting, "Collecting", &M::InputQueue),
    FSMTransition(W::kEvInputNext, "EV_INPUT_NEXT", W::kCollectingNext, "CollectingNext", &M::InputNext),
    FSMTransition(W::kEvAE, "EV_AE_STAT", W::kCollecting, "Collecting", &M::AE),
    FSMTransition(W::kEvAWB, "EV_AWB_STAT", W::kCollecting, "Collecting", &M::AWB),
    FSMTransition(W::kEvAF, "EV_AF_STAT", W::kCollecting, "Collecting", &M::AF),
    FSMTransition(W::kEvLTM, "EV_LTM_STAT", W::kCollecting, "Collecting", &M::LTM),
    FSMTransition(W::kEvHR, "EV_HR_STAT", W::kCollecting, "Collecting", &M::HR),
    FSMTransition(W::kEvAll, "EV_ALL_STAT", W::kCollecting, "Collecting", &M::All),
    FSMTransition(W::kEvProcessDone, "EV_PROCESS_DONE", W::kReady, "Ready", &M::Completed),
    FSMTransition(W::kEvDropped, "EV_DROPPED", W::kReady, "Ready", nullptr),
    FSMTransition(W::kEvStop, "EV_STOP", W::kStopping, "Stopping", &M::Stopping),
    FSMState(W::kCollectingNext, "CollectingNext", &M::WaitForStats, nullptr),
    FSMTransition(W::kEvInput, "EV_INPUT", W::kCollectingNext, "CollectingNext", nullptr),
    FSMTransition(W::kEvAE, "EV_AE_STAT", W::kCollectingNext, "CollectingNext", &M::AE),
    FSMTransition(W::kEvAWB, "EV_AWB_STAT", W::kCollectingNext, "CollectingNext", &M::AWB),
    FSMTransition(W::kEvAF, "EV_AF_STAT", W::kCollectingNext, "CollectingNext", &M::AF),
    FSMTransition(W::kEvLTM, "EV_LTM_STAT", W::kCollectingNext, "CollectingNext", &M::LTM),
    FSMTransition(W::kEvHR, "EV_HR_STAT", W::kCollectingNext, "CollectingNext", &M::HR),
    FSMTransition(W::kEvAll, "EV_ALL_STAT", W::kCollectingNext, "CollectingNext", &M::All),
    FSMTransition(W::kEvProcessDone, "EV_PROCESS_DONE", W::kCollecting, "Collecting", &M::CompletedToNext),
    FSMTransition(W::kEvDropped, "EV_DROPPED", W::kCollecting, "Collecting", &M::DroppedNext),
    FSMTransition(W::kEvStop, "EV_STOP", W::kStoppingNext, "StoppingNext", &M::Stopping),
    FSMState(W::kStopping, "Stopping", &M::WaitForStats, nullptr),
    FSMTransition(W::kEvInput, "EV_INPUT", W::kStopping, "Stopping", &M::Dropped),
    FSMTransition(W::kEvAE, "EV_AE_STAT", W::kStopping, "Stopping", &M::AE),
    FSMTransition(W::kEvAWB, "EV_AWB_STAT", W::kStopping, "Stopping", &M::AWB),
    FSMTransition(W::kEvAF, "EV_AF_STAT", W::kStopping, "Stopping", &M::AF),
    FSMTransition(W::kEvLTM, "EV_LTM_STAT", W::kStopping, "Stopping", &M::LTM),
    FSMTransition(W::kEvHR, "EV_HR_STAT", W::kStopping, "Stopping", &M::HR),
    FSMTransition(W::kEvAll, "EV_ALL_STAT", W::kStopping, "Stopping", &M::All),
    FSMTransition(W::kEvProcessDone, "EV_PROCESS_DONE", W::kIdle, "Idle", &M::Stop),
    FSMTransition(W::kEvDropped, "EV_DROPPED", W::kIdle, "Idle", &M::Stop),
    FSMState(W::kStoppingNext, "StoppingNext", &M::WaitForStats, nullptr),
    FSMTransition(W::kEvInput, "EV_INPUT", W::kStoppingNext, "StoppingNext", &M::Dropped),
    FSMTransition(W::kEvAE, "EV_AE_STAT", W::kStoppingNext, "StoppingNext", &M::AE),
    FSMTransition(W::kEvAWB, "EV_AWB_STAT", W::kStoppingNext, "StoppingNext", &M::AWB),
    FSMTransition(W::kEvAF, "EV_AF_STAT", W::kStoppingNext, "StoppingNext", &M::AF),
    FSMTransition(W::kEvLTM, "EV_LTM_STAT", W::kStoppingNext, "StoppingNext", &M::LTM),
    FSMTransition(W::kEvHR, "EV_HR_STAT", W::kStoppingNext, "StoppingNext", &M::HR),
    FSMTransition(W::kEvAll, "EV_ALL_STAT", W::kStoppingNext, "StoppingNext", &M::All),
    FSMTransition(W::kEvProcessDone, "EV_PROCESS_DONE", W::kStopping, "Stopping", &M::CompletedToNext),
    FSMTransition(W::kEvDropped, "EV_DROPPED", W::kStopping, "Stopping", nullptr),
    FSMEnd(),
};

}  // namespace

// --- the filter ---------------------------------------------------------------------

CFEStatWendo::CFEStatWendo(char const* name, CObject* parent, int priority, unsigned long cmdCapacity,
                           unsigned long channel)
    : CFEStat(name, parent, priority, cmdCapacity, channel, 1, 7, 2),
      unit(FEStatUnitOf(channel)),
      collector(unit, &CFEStatWendo::Raise, this) {
  // The constructor does not return early when something is missing: it lowers `ok`, builds the
  // rest and reports the result in `ready`. The destructor therefore has to cope with members that
  // were never obtained.
  config = CConfigDrv::Instance(nullptr);
  bool ok = config && collector.Register(config);
  char n[kNameSize];
  driver = new CFEStatsDrvWendo(NameAppend(n, "Driver", static_cast<int>(channel)), this, static_cast<int>(channel),
                                static_cast<int>(unit));
  header = new _FE_3A_Stats_Wendo;
  // The header is later copied byte for byte to the front of the statistics memory, so its unused
  // fields and padding are cleared here as well.
  std::memset(header, 0, sizeof *header);
  header->localHistBins = 64;
  commands = new CFEStatCommands(driver, header, channel, static_cast<uint32_t>(cmdCapacity));
  // The machine begins in Created and gets the filter as the context of its handlers. Without a
  // machine the filter is not ready and its task is not spawned.
  if (CFSM::instance) mpFSM = CFSM::instance->Create(kFEStatMachine, NameAppend(n, "FSM"), this, kCreated, 8, 0, 10);
  if (CTimerPool::instance) stopTimer = CTimerPool::instance->Acquire();
  // A signal takes two things: a place in the signal pool's count and a semaphore. If there is no
  // semaphore, the place just taken is given back at once and the loop ends. `signalsTaken`
  // records the complete ones, so that nothing is used or returned that was not obtained.
  for (unsigned i = 0; i < kSignals; ++i) {
    bool const counted = CSignalPool::instance && CSignalPool::instance->Acquire();
    long const sema = counted && CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    if (!sema) {
      if (counted) CSignalPool::instance->Return();
      ok = false;
      break;
    }
    signals[i] = sema;
    signalsTaken[i] = true;
  }
  ok = ok && mpFSM;
  // The task is spawned only when interrupts, machine and all signals are there. Setup follows it,
  // because the event it posts needs the filter running.
  if (ok && Spawn(kStack, kSignals, signals, false) == 0) {
    taskSpawned = true;
    Setup();
  }
  ready = ok && taskSpawned;
  if (!ready) FESTAT_FILTER_ERR("%s: no kernel objects or interrupt sources left\n", Name());
}

CFEStatWendo::~CFEStatWendo() {
  // Nothing may raise the filter's signals or run its handlers any more.
  collector.InterruptsMask();
  collector.Unregister();
  // The timer is stopped before it returns to the pool; otherwise it could still raise this
  // filter's signal after somebody else has acquired it.
  if (stopTimer) {
    KS_stop_timer(stopTimer);
    if (CTimerPool::instance) CTimerPool::instance->Return(stopTimer);
    stopTimer = nullptr;
  }
  // The frame's buffers go back while the driver still exists, because completing a frame switches
  // banks and turns DMAs off through it. `commands` was given the driver and the header, so it is
  // deleted before them.
  ProcessCompleted();
  FlushInputs();
  delete commands;
  commands = nullptr;
  delete driver;
  driver = nullptr;
  delete header;
  header = nullptr;
  if (mpFSM && CFSM::instance) CFSM::instance->Delete(mpFSM);
  mpFSM = nullptr;
  // The task gives its signals back when it ends; without a task they go
  // back here.
  if (!taskSpawned)
    for (unsigned i = 0; i < kSignals; ++i) {
      if (!signalsTaken[i]) continue;
      if (CSemaphorePool::instance) CSemaphorePool::instance->Return(signals[i]);
      if (CSignalPool::instance) CSignalPool::instance->Return();
    }
}

int CFEStatWendo::State() const { return mpFSM ? CFSM::Get(mpFSM) : -1; }

// Events that cannot be posted are logged and not repeated, so the state they would have led to is
// not reached.
void CFEStatWendo::PostEvent(int event) {
  if (mpFSM && CFSM::PostCallback(mpFSM, event, nullptr) != 0) FESTAT_FILTER_ERR("%s: event %d lost\n", Name(), event);
}

void CFEStatWendo::Raise(void* self, unsigned signal) {
  auto* f = static_cast<CFEStatWendo*>(self);
  // The number is checked against the array before it is used as an index, and a signal that was
  // never obtained is ignored. This matters for a filter that ran out of semaphores half-way.
  if (signal >= kSignals || !f->signalsTaken[signal]) return;
  // From the unit's interrupt routines, or from the task when a frame that
  // becomes current already has an event complete.
  if (isrcnt) KS_ISRsignal(f->signals[signal]);
  else KS_signal(f->signals[signal]);
}

// The filter's callbacks post an event and leave the work to the machine's handlers, which keeps
// one place where the state changes.
void CFEStatWendo::SetupExecute() { PostEvent(kEvReset); }
void CFEStatWendo::TearDownExecute() { PostEvent(kEvTearDown); }
void CFEStatWendo::Started() { PostEvent(kEvStart); }
void CFEStatWendo::Stopped() {
  PostEvent(kEvStop);
  // The lock is forgotten at a stop. If it was on before and is on again in the first frame
  // afterwards, that frame would differ from the cleared value; `stoppedMark` keeps this from
  // being reported as a change until the next all-statistics event.
  awbLockSeen = awbLockOwed = false;
  stoppedMark = true;
  if (commands) commands->GeometryRenew();
}

// Receives what Post sent, apply byte included. The histogram capture is split off because its
// answer may come much later; the rest goes through CFEStatCommands::Process with the current
// state.
unsigned long CFEStatWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                         void* args) {
  if (code == kFEStatColorHistCapture) return ColorHistCaptureStart(length, args);
  uint32_t status = kFEStatRefused;
  if (commands) {
    // A command can ask for a reset while it is processed. The counter is compared before and
    // after the call to notice that, and the machine gets the event only once Process has
    // returned.
    uint32_t const resets = commands->ResetsPosted();
    status = commands->Process(static_cast<uint32_t>(code), static_cast<uint8_t*>(args),
                               static_cast<uint32_t>(length), static_cast<CFEStatCommands::eState>(State()));
    if (commands->ResetsPosted() != resets) PostEvent(kEvReset);
  }
  // The status goes into the record whose arguments these are, which is where Post looks for it.
  // If the current record belongs to other arguments, it is left alone and just the return value
  // carries the status.
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = status;
  return status;
}

// Finds which of the filter's semaphores was raised and turns it into the machine event of the
// same meaning. One that matches none leaves `which` at kSignals and is ignored.
unsigned long CFEStatWendo::SignalProcessor(long signal) {
  unsigned which = kSignals;
  for (unsigned i = 0; i < kSignals; ++i)
    if (signalsTaken[i] && signals[i] == signal) which = i;
  switch (which) {
    case kFEStatSigAE: PostEvent(kEvAE); break;
    case kFEStatSigAWB: PostEvent(kEvAWB); break;
    case kFEStatSigAF: PostEvent(kEvAF); break;
    case kFEStatSigLTM: PostEvent(kEvLTM); break;
    case kFEStatSigHR: PostEvent(kEvHR); break;
    case kFEStatSigAll: PostEvent(kEvAll); break;
    // The stop timer ran out before the frame's events came. The registers are dumped before
    // anything is reset, so the dump shows the state the hardware hung in, and a waiting histogram
    // capture is answered as refused.
    case kFEStatSigStopTimeout: {
      FESTAT_FILTER_ERR("%s: FEStat HW timeout, forcing stop %d fc %d", Name(), State(),
                        static_cast<int>(collector.FrameCount()));
      ColorHistCaptureEnd(kFEStatRefused);
      if (driver) driver->RegDump();
      // Whatever did not come is taken as in, so the frame completes.
      collector.SetCollected(0);
      collector.SetCollected(1);
      collector.SetCollected(2);
      collector.SetCollected(3);
      collector.SetCollected(4);
      // A frame waiting for its second pass completes as well.
      cur.twoPassPending = nxt.twoPassPending = false;
      PostEvent(kEvAll);
      // Stopping has one frame to finish and needs one done event. StoppingNext has two: its first
      // done event leads to Stopping, the second from there to Idle.
      int const state = State();
      if (state == kStopping || state == kStoppingNext) PostEvent(kEvProcessDone);
      // The frame programmed next completes too.
      if (state == kStoppingNext) PostEvent(kEvProcessDone);
      // The order counts. The hardware reset is a transition of Idle alone, and EV_RESET leaves
      // Idle, so the hardware has to come first.
      PostEvent(kEvHwReset);
      PostEvent(kEvReset);
      break;
    }
    default: break;
  }
  return 0;
}

// --- trace points -------------------------------------------------------------------

namespace {
constexpr uint32_t kTraceStatIn = 0x12E, kTraceStatProgrammed = 0x131, kTraceCollectedLSC = 0x133,
                   kTraceCollectedHR = 0x134, kTraceCollectedAE = 0x135, kTraceCollectedAF = 0x136,
                   kTraceCollectedAWB = 0x137;
// The kind of a synchronised pair in the frame's synchronisation word.
constexpr uint32_t kSyncKindPair = 2;
}  // namespace

// The local profiler gets the event's name without its fixed prefix, or UNKNOWN_EVENT when the id
// has no name, and the host gets the bare id with the number of the running task. Either one is
// skipped when its service is not there.
void CFEStatWendo::Trace(uint32_t id) {
  char const* name = GetString_eKTraceEventLog(id);
  if (CTimeProfiler* profiler = CTimeProfiler::instance)
    profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, id, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}

// --- colour-histogram capture -----------------------------------------------------

unsigned long CFEStatWendo::ColorHistCaptureStart(unsigned long length, void* args) {
  sCIOObjectCmd* record = CmdCurrent();
  uint64_t to = 0;
  // Nine bytes are the apply flag and the 8-byte address that ColorHistCapture sends. A shorter
  // command leaves the address 0, which the test below turns down.
  if (args && length >= 9) std::memcpy(&to, static_cast<uint8_t*>(args) + 1, sizeof to);
  int const state = State();
  bool const streaming = state == kReady || state == kCollecting || state == kCollectingNext;
  // One capture at a time, from a sender that waits for it, while frames
  // come and the histogram is on; otherwise answered at once.
  if (to && streaming && header && header->colorHistEnabled && record && record->msg.cmd.args == args &&
      !captureRecord) {
    // From here the sender stays blocked: returning 0 does not finish the command, because its
    // acknowledgement has been deferred. The AWB event that fills the destination, or a stop,
    // reset or time-out, ends it through ColorHistCaptureEnd.
    captureDestination = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(to));
    captureRecord = record;
    CmdDeferringRequest();
    return 0;
  }
  if (record && record->msg.cmd.args == args) record->msg.reserved = kFEStatRefused;
  return kFEStatRefused;
}

// Answers the waiting sender once; without a pending capture it does nothing, so the stop, reset
// and time-out paths can call it without checking. The acknowledgement comes last, since the
// sender may go on right after it and neither its record nor its destination may be touched then.
void CFEStatWendo::ColorHistCaptureEnd(uint32_t status) {
  if (!captureRecord) return;
  captureRecord->msg.reserved = status;
  captureRecord = nullptr;
  captureDestination = nullptr;
  CmdAcknowledge();
}

// --- frames in ----------------------------------------------------------------------

void CFEStatWendo::ReleaseInput(sInput& in) {
  // Gives back the references the frame holds. Pointers and count are cleared as it goes, so a
  // second call on the same input releases nothing twice.
  for (unsigned long i = 0; i < in.count && i < yombleMsg::kBuffers; ++i)
    if (in.buffers[i]) {
      in.buffers[i]->Release(false, false);
      in.buffers[i] = nullptr;
    }
  in.count = 0;
}

void CFEStatWendo::FlushInputs() {
  while (inCount) {
    ReleaseInput(inputs[inHead]);
    inHead = (inHead + 1) % kInputs;
    --inCount;
  }
}

// Takes over the references that come with the message: they end up in a ring slot or are released
// here on each path that turns the message away. Programming happens later, when the machine
// handles the event.
void CFEStatWendo::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                   unsigned long extraLength, void* extra) {
  count = count > yombleMsg::kBuffers ? yombleMsg::kBuffers : count;
  auto releaseAll = [count, buffers] {
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i]) {
        buffers[i]->Release(false, false);
        buffers[i] = nullptr;
      }
  };
  if (pin != 0) return releaseAll();
  auto at = [count, buffers](unsigned long i) { return i < count ? buffers[i] : nullptr; };
  // Places 0, 1 and 3 decide whether this is a frame at all. A message with none of the three is a
  // request for a register dump, even if it carries other buffers.
  if (!at(0) && !at(1) && !at(3)) {
    // Only a register dump; the other buffers go back.
    if (driver) driver->RegDump();
    return releaseAll();
  }
  // A frame is turned down when the ring is full, and also when its frame information is missing
  // or too short, because the whole struct is copied from it.
  if (inCount >= kInputs || extraLength < sizeof(sFEStatFrameInfo) || !extra) {
    FESTAT_FILTER_ERR("%s: Buffer reference cannot be put to the queue!\n", Name());
    ++framesDropped;
    return releaseAll();
  }
  sInput& in = inputs[(inHead + inCount) % kInputs];
  in.count = count;
  // Places beyond the count are set to null, so no pointer of an earlier frame stays behind in the
  // reused slot.
  for (unsigned long i = 0; i < yombleMsg::kBuffers; ++i) in.buffers[i] = i < count ? buffers[i] : nullptr;
  std::memcpy(&in.info, extra, sizeof in.info);
  ++inCount;
  PostEvent(kEvInput);
}

// Moves the windows that follow the frame's own metadata: bracket, floating AF, face AF and face
// AWB. It has to run before FEStatProgramFrame so that the frame is measured with them. A frame
// without a record is treated as having all-zero metadata.
void CFEStatWendo::FrameWindowsProgram(sFrame& frame) {
  sMetaData const* const record = FrameRecord(frame);
  sFEStatFrameMeta const in = record ? record->statistics : sFEStatFrameMeta{};
  uint32_t const frameId = record ? record->capture.frameNumber : 0;
  if (commands->BracketConfigured()) {
    // A bracketed capture's frames are those the capture takes with the
    // burst's exposure held; it marks the burst's last.
    bool const active = record && record->capture.ae.bracketingHold;
    bool const last = record && record->capture.ae.bracketingCaptureLast;
    commands->BracketCaptureProcess({active, last}, frame.in.info.bank);
    // The burst's windows stay as they are while it runs.
    if (commands->BracketConfigured() && active) return;
  }
  // A frame that names no master counts its own channel as the master.
  unsigned long const master = in.masterValid ? in.masterChannel : mChannel;
  // Gives 0 x 0 when there is no window service or no window for the channel and frame.
  auto pixels = [&](unsigned long channel) {
    sProcWindowSize z{};
    if (CProcWindowService* w = CProcWindowService::instance)
      if (sProcWindowSize const* p = w->ProcWindowOutputSizeGet(channel, 0, frameId)) z = *p;
    return z;
  };
  // The floating rectangle of the record, in thousandths of the channel's
  // processing window; else the default floating window.
  sProcWindowSize const own = pixels(mChannel);
  sBTRect floating{};
  if (in.floatValid) {
    // The product is formed in 64 bits and rounded down: 250 thousandths of a width of 4032 give
    // 1008 pixels.
    auto px = [](uint32_t size, uint16_t t) { return static_cast<uint32_t>(uint64_t{size} * t / 1000); };
    floating = {px(own.width, in.floatRect[0]), px(own.height, in.floatRect[1]), px(own.width, in.floatRect[2]),
                px(own.height, in.floatRect[3])};
  }
  commands->ConfigAF4Floating(in.floatValid ? &floating : nullptr);
  // Faces: without the service or a record of the source, the windows
  // stay as they are; a record without a main face gives none, and one
  // without faces that still names its main face gives a face of zero.
  CROIService const* const roi = CROIService::instance;
  sROIMainFace face{};
  // Faces for focus may come from another channel, but their windows are scaled to this channel's
  // size. The AWB faces below are the master's and use the master's size. Both channel numbers are
  // checked against the service's range before they are used.
  unsigned long const source = commands->FaceSourceChannel(mChannel);
  if (roi && source < CROIService::kChannels &&
      roi->NewestMainFaceGet(static_cast<unsigned>(source), &face) == 0)
    commands->FaceAFProcess(face.count && face.haveMain ? face.rect : nullptr, own.width, own.height, in.faceSizeMode,
                            in.faceAFAllowed != 0, !face.count && face.mainNamed);
  if (roi && master < CROIService::kChannels && roi->NewestMainFaceGet(static_cast<unsigned>(master), &face) == 0) {
    sProcWindowSize const m = pixels(master);
    commands->AWBFaceProcess(face.count && face.haveMain ? face.rect : nullptr, m.width, m.height);
  }
}

// Decides whether this frame has to carry a change of the AWB lock. With lock values off, off, on
// the third frame is marked. `awbLockOwed` adds a change left over from a completed frame that
// handed out no AWB statistics, and it is used up here.
void CFEStatWendo::AwbLockFollow(sFrame& frame) {
  sMetaData const* const record = FrameRecord(frame);
  bool const lock = record && record->statistics.awbLock;
  frame.awbLockChanged = awbLockOwed || (lock != awbLockSeen && !stoppedMark);
  awbLockOwed = false;
  awbLockSeen = lock;
}

void CFEStatWendo::FrameColourProgram(sFrame& frame) {
  sMetaData* const record = FrameRecord(frame);
  // A frame gain of 0 means the record brings no colour data, and the colour set-up stays as it
  // is.
  if (!record || !record->statistics.frameGain) return;
  sFEStatFrameMeta& in = record->statistics;
  sFEStatColourFrame f;
  f.frameGain = in.frameGain;
  f.secondaryGain = in.secondaryGain;
  f.digitalGain = in.digitalGain;
  f.gainFactor = in.gainFactor;
  std::memcpy(f.statWBGain, in.statWBGain, sizeof f.statWBGain);
  std::memcpy(f.correctionGain, in.correctionGain, sizeof f.correctionGain);
  std::memcpy(f.ccm, in.ccm, sizeof f.ccm);
  std::memcpy(f.slinFlag, in.slinFlag, sizeof f.slinFlag);
  f.builtInSlin = in.builtInSlin;
  f.builtInSlinWord = in.builtInSlinWord;
  f.ownProcessing = in.ownProcessing;
  std::memcpy(f.afSkip, in.afSkip, sizeof f.afSkip);
  f.afFilterMode = in.afFilterMode;
  f.master = !in.masterValid || in.masterChannel == mChannel;
  // A composite frame the host asks to pass raw, by its metadata's input
  // section.
  CBuffer* const host = frame.in.count > 2 ? frame.in.buffers[2] : nullptr;
  f.bypass = host && FEStatHostBypass(static_cast<uint8_t const*>(host->Data(0)), host->Size(0), in.frameKind);
  commands->ColourSetup(f);
  // The gain goes back into the record as ColourSetup left it, so later readers of the record see
  // the value after the set-up.
  in.secondaryGain = f.secondaryGain;
}

void CFEStatWendo::FrameAFProgram(sFrame& frame) {
  sMetaData* const record = FrameRecord(frame);
  if (!record) return;
  sFEStatFrameMeta& in = record->statistics;
  // No stage before this one gives the flag: the set-up runs once the
  // focus windows are there, and the record says so to the later stages.
  if (!in.afConfigEnable && commands->AFWindowConfigured()) in.afConfigEnable = 1;
  afConfigStatus = FEStatAFFrameProcess(driver, header, in, CTuningParamService::instance, mChannel);
}

void CFEStatWendo::FrameBlackLevelProgram(sFrame& frame) {
  if (!driver) return;
  // Each colour channel's offsets as the stage takes them off (17 bits),
  // the first with the frame's black level.
  if (CGOCDrvWendo* const blc = driver->BLCDrvGet()) {
    sMetaData const* const record = FrameRecord(frame);
    for (unsigned c = 0; c < 4; ++c) {
      int64_t const level = record ? record->statistics.frameBlackLevel[c] : 0;
      // An offset is taken off by adding its negative in 17-bit two's complement. A command offset
      // of 64 with a frame level of 0 becomes -64, which is 0x1FFC0 in 17 bits. The sum is formed
      // in 64 bits, so neither adding nor negating can overflow.
      blc->OffsetsSet(static_cast<eColorChannel>(c),
                      static_cast<uint32_t>(-(int64_t{commands->BLCOffset0(c)} + level)) & 0x1FFFF,
                      static_cast<uint32_t>(-int64_t{commands->BLCOffset1(c)}) & 0x1FFFF);
    }
  }
  // Raw averaging takes the statistics unlinearised.
  if (commands->RawAveraging()) driver->SlinEnable(false);
}

// Starts from the pipe's own crop with no shifts and replaces what the frame's record can supply.
// The frame's crop is taken only if both its width and height are nonzero, so an empty one falls
// back to the pipe's.
sFEStatFrameCropInput CFEStatWendo::FrameCropInput(sFrame const& frame) const {
  sFEStatFrameCropInput in{false, 0, 0, commands->PipeCrop(0), 0};
  sMetaData const* const record = FrameRecord(frame);
  if (!record) return in;
  sFEStatFrameMeta const& m = record->statistics;
  if (CSensorTuningParam* const t = FEStatFrameTuning(CTuningParamService::instance, m.tuningId, mChannel)) {
    in.tuned = true;
    t->StatDecimationGet(m.sensorModeIndex, 0, &in.shiftX, &in.shiftY, false);
  }
  sBTRect const crop = FEStatFrameCrop(m.cropAltValid, m.cropAlt, m.rawCrop, m.rawCropOrigin[0], m.rawCropOrigin[1]);
  if (crop.width && crop.height) in.crop = crop;
  return in;
}

// Moves the oldest waiting input into a free frame. A frame that is already valid is kept and the
// ring is left alone; the result tells whether there is a frame to work on.
bool CFEStatWendo::TakeInput(sFrame& into) {
  if (into.valid || !inCount) return into.valid;
  into = sFrame{};
  into.in = inputs[inHead];
  // The slot is cleared because the buffers now belong to the frame; left in both places they
  // could be released twice.
  inputs[inHead] = sInput{};
  inHead = (inHead + 1) % kInputs;
  --inCount;
  into.valid = true;
  return true;
}

// Programs one frame from the ring, either as `cur` or, with `next` set, as `nxt` in the other
// bank while `cur` is still being collected. The order is fixed by what each step needs: bank,
// commands, decimation, layout, memory, windows, then the registers. If no statistics memory can
// be programmed, the frame is dropped and the machine is told so that it does not wait.
void CFEStatWendo::InputProcess(sFrame& frame, bool next) {
  if (!driver || !commands || !TakeInput(frame)) return;
  Trace(kTraceStatIn);
  AwbLockFollow(frame);
  if (firstFrame) {
    commands->StatHdrBufferFill();
    firstFrame = false;
  }
  sFEStatFrameInfo const& info = frame.in.info;
  // A frame taken in two passes is measured at its two-pass size; the size
  // must be a frame's (16 bits each, not 0), else the frame's own is kept.
  sMetaData const* const record = FrameRecord(frame);
  frame.twoPassPending = record && record->statistics.twoPass;
  frame.twoPassCount = 0;
  uint16_t width = info.width, height = info.height;
  if (frame.twoPassPending) {
    uint32_t const w = record->statistics.twoPassWidth, h = record->statistics.twoPassHeight;
    // A two-pass size of 70000 x 3000, for example, is refused because 70000 does not fit in 16
    // bits. The frame is then still treated as a two-pass one, but at its own size.
    if (w && h && w <= 0xFFFF && h <= 0xFFFF) {
      width = static_cast<uint16_t>(w);
      height = static_cast<uint16_t>(h);
    } else {
      FESTAT_FILTER_ERR("%s: two-pass size %ux%u refused, frame size %ux%u kept\n", Name(), w, h, info.width,
                        info.height);
    }
  }
  // Register writes from here on go to this frame's bank. When the frame is a next one, the bank
  // of the frame being collected is selected again before returning, on the dropped path as well.
  driver->RegisterBankSelect(info.bank ? kRegisterBank1 : kRegisterBank0);
  // Queued commands are applied first because they can change the windows and enables that
  // decimation and layout are worked out from.
  commands->CommandProcess();
  commands->DecimationProcess(FrameCropInput(frame));
  // Windows or enables changed by the commands: the layout again.
  commands->StatHdrBufferFill();
  // The statistics memory: in the host metadata, else a buffer of pool 0.
  if (CBuffer* host = frame.in.count > 2 ? frame.in.buffers[2] : nullptr) {
    frame.stats = FEStatStatsMemoryPlace(static_cast<uint8_t*>(host->Data(0)), host->Size(0), header->totalSize);
    // What is left of the host buffer behind the chosen place: with 65536 bytes and the statistics
    // placed at 4096, the size is 61440.
    if (frame.stats) frame.statsSize = host->Size(0) - static_cast<uint64_t>(frame.stats - static_cast<uint8_t*>(host->Data(0)));
    // The decimation and scale the frame's statistics are taken at, and
    // the face window in force.
    sBTRect const& face = commands->FaceRect();
    uint16_t const faceRect[4] = {static_cast<uint16_t>(face.x), static_cast<uint16_t>(face.y),
                                  static_cast<uint16_t>(face.width), static_cast<uint16_t>(face.height)};
    FEStatHostMetaWrite(static_cast<uint8_t*>(host->Data(0)), host->Size(0), header->decimX, header->decimY,
                        header->scaleX, header->scaleY, commands->FaceWindow(), faceRect);
  }
  // The pool is the second choice. `statsBuffer` stays null when the statistics live in the host
  // metadata, and the output methods rely on that to know which buffer carries them.
  if (!frame.stats && Pool(0)) {
    if (CBuffer* b = Pool(0)->Get(0)) {
      // The buffer must hold the whole layout and begin on a 64-byte boundary; otherwise it goes
      // straight back to the pool and the frame is left without memory.
      if (b->Size(0) >= header->totalSize && b->Address(0) % 64 == 0) {
        frame.statsBuffer = b;
        frame.stats = static_cast<uint8_t*>(b->Data(0));
        frame.statsSize = b->Size(0);
      } else {
        b->Release(false, false);
      }
    }
  }
  sFEStatFrameGeometry const g{width, height, static_cast<eFEFirstPixelType>(info.firstPixel & 3),
                               0x10000, 0x10000, 0, 0};
  if (frame.stats) FrameWindowsProgram(frame);
  bool programmed = frame.stats && FEStatProgramFrame(driver, header, reinterpret_cast<uintptr_t>(frame.stats),
                                                    frame.statsSize, g);
  if (!programmed) {
    // Skipped: the pipe still runs the frame, without statistics memory.
    // No statistics event will come for it, so it is dropped here (its
    // buffers back) instead of being waited for, and the filter goes on
    // with the next frame.
    driver->Config(width, height, g.first);
    // A semaphore given with the frame tells its sender that the frame was skipped. `info` refers
    // into the frame, so it has to be read before the frame is cleared below.
    if (info.skipped) KS_signal(static_cast<SEMA>(info.skipped));
    FESTAT_FILTER_ERR("%s: frame dropped: statistics memory of %llu bytes for a layout of %u bytes\n", Name(),
                      static_cast<unsigned long long>(frame.stats ? frame.statsSize : 0), header->totalSize);
    if (frame.statsBuffer) frame.statsBuffer->Release(false, false);
    ReleaseInput(frame.in);
    frame = sFrame{};
    ++framesDropped;
    if (next && cur.valid) driver->RegisterBankSelect(cur.in.info.bank ? kRegisterBank1 : kRegisterBank0);
    // From Collecting this leads to Ready, whose entry picks up the next waiting frame; from
    // CollectingNext it leads back to Collecting, where the current frame goes on.
    PostEvent(kEvDropped);
    return;
  }
  ConfigRTDMAs(frame);
  // Selects the events this frame will be waited for, from the layout and bank mode. A dropped
  // frame has returned before this point and so adds nothing to wait for.
  collector.StatInterruptSelect(header, commands->BankOpMode(), false, next);
  FrameColourProgram(frame);
  FrameAFProgram(frame);
  FrameBlackLevelProgram(frame);
  // Every enabled window inside this frame before it is armed.
  commands->ValidateFloatingWindow();
  // The AF windows the frame's statistics are taken in, for the host; a
  // frame that holds its AF set-up keeps them for the second table too.
  if (CBuffer* host = frame.in.count > 2 ? frame.in.buffers[2] : nullptr) {
    sMetaData const* const record = FrameRecord(frame);
    bool const hold = record && record->statistics.afConfigHold;
    (void)FEStatHostAFWindowsWrite(static_cast<uint8_t*>(host->Data(0)), host->Size(0), *header,
                                   commands->EffectiveScaleX(), commands->EffectiveScaleY(), hold, hostAFSaved);
  }
  // Must come before the routing below: for a raw frame it writes the raw input's source number
  // into the frame's information, and `info` refers to that same struct, so the test and the
  // routing see the new value.
  RawInputPrepare(frame);
  LensShadingPrepare(frame);
  InputProcessPDP(frame);
  // Sources outside 14 to 42 are not routed here. The raw inputs, 18 and 19, lie inside the range.
  if (config && info.dataSource >= 14 && info.dataSource < 43) {
    auto const bank = static_cast<eRegisterBank>(info.bank ? 1 : 0);
    config->DataDestinationConfig(static_cast<eDataSource>(info.dataSource),
                                  static_cast<eDataDestination>(FEStatDestinationOf(unit)), bank);
  }
  PixelOutputPrepare(frame);
  if (programmed && info.programmed) KS_signal(static_cast<SEMA>(info.programmed));
  // Started last, because a replayed frame begins to be read from memory with this call and the
  // rest of its set-up has to be in place by then.
  RawSourceGo(frame, next);
  Trace(kTraceStatProgrammed);
  // The frame being collected keeps its bank.
  if (next && cur.valid)
    driver->RegisterBankSelect(cur.in.info.bank ? kRegisterBank1 : kRegisterBank0);
}

// --- statistics out -----------------------------------------------------------------

bool CFEStatWendo::Handing() const { return cur.valid && State() != kStopping && State() != kStoppingNext; }

// Handles the AE, AF and AWB events. The event is counted as collected before anything else, so a
// frame whose statistics are not handed on, because of a stop, decimation or a missing output, can
// still complete.
void CFEStatWendo::StatsProcess(eFEStatEvent e) {
  collector.SetCollected(e);
  if (!Handing()) return;
  // The capture is served before the tests for decimation and output, so the waiting sender gets
  // its answer on this event even if the AWB statistics go nowhere.
  if (e == kFEStatAWB && captureRecord) {
    // The colour histogram follows the row and column sums.
    uint64_t const at = uint64_t{header->firstSectionOffset} + (header->rowSumsEnabled ? header->rowSumHeight : 0u) +
                        (header->colSumsEnabled ? header->rowSumWidth : 0u);
    // Checks that all 16384 bytes lie inside the frame's memory. With a first section at 4096, a
    // row-sum height of 512 and no column sums, the histogram starts at 4608 and the memory must
    // have at least 20992 bytes.
    bool const ok = cur.stats && header->colorHistEnabled && at + 16384 <= cur.statsSize;
    if (ok) std::memcpy(captureDestination, cur.stats + at, 16384);
    ColorHistCaptureEnd(ok ? 0 : kFEStatRefused);
  }
  unsigned long const pin = e == kFEStatAE ? kOutAE : e == kFEStatAF ? kOutAF : kOutAWB;
  // A frame the decimation service skips still counts as collected.
  sMetaData* const record = FrameRecord(cur);
  // A copy, so the record can be written to further down while the values read from it stay as
  // they were.
  sFEStatFrameMeta const in = record ? record->statistics : sFEStatFrameMeta{};
  bool const due = FEStatStatsDue(e, in, record ? record->capture.frameNumber : 0,
                                  record ? record->capture.decimationStep : 1.0f, CPipelineDecimationService::instance);
  if (!due || !OutputPipe(pin) || !cur.stats) return;
  uint32_t const mode = commands ? static_cast<uint32_t>(commands->BankOpMode()) : 0u;
  bool const filled = e == kFEStatAF ? collector.FillAFSlots(cur.stats, cur.statsSize, *header, driver, mode)
                                     : collector.FillAEAWBSlots(e, cur.stats, cur.statsSize, *header, driver, mode);
  if (!filled) return;
  // The layout is written in front of the statistics at the last moment, after the slots have been
  // filled, so the receiver finds a header that fits the data.
  std::memcpy(cur.stats, header, sizeof *header);
  Trace(e == kFEStatAE ? kTraceCollectedAE : e == kFEStatAF ? kTraceCollectedAF : kTraceCollectedAWB);
  // The first AWB statistics handed out for the frame use the change up. The record is marked only
  // when the lock went on; a change to off is consumed without a mark.
  if (e == kFEStatAWB && cur.awbLockChanged) {
    if (record && in.awbLock) record->statistics.awbLockOnMark = 1;
    cur.awbLockChanged = false;
  }
  // The host metadata is left out in just one case: AWB statistics that lie in a pool buffer while
  // the output configuration does not ask for it. When the statistics are inside the host
  // metadata, that buffer has to go along.
  bool const hostMeta = e != kFEStatAWB || !cur.statsBuffer || (commands && commands->OutConfig().flag[0]);
  OutputPost(pin, hostMeta);
}

// The receiver finds the statistics either in place 0, from the pool, or in place 2, the host
// metadata; the other of the two is null. The frame's record is in place 1.
void CFEStatWendo::LTMStatsProcess() {
  collector.SetCollected(kFEStatLTM);
  if (!Handing() || !OutputPipe(kOutLSC)) return;
  Trace(kTraceCollectedLSC);
  CBuffer* const b[3] = {cur.statsBuffer, In(1), cur.statsBuffer ? nullptr : In(2)};
  BuffersPost(kOutLSC, 3, b);
}

void CFEStatWendo::HDRStatsProcess() {
  collector.SetCollected(kFEStatHR);
  if (!Handing() || !OutputPipe(kOutHR)) return;
  Trace(kTraceCollectedHR);
  OutputPost(kOutHR, true);
}

void CFEStatWendo::AllStatsProcess() {
  // Also while stopping: the frame's statistics are complete.
  if (!cur.valid || !OutputPipe(kOutCompanion) || mChannel > 1) return;
  // A companion frame: its synchronisation word (the pair's capture writes
  // it into the capture's part of the record, which the frame history
  // copies when it takes the frame) names a synchronised pair; the channel
  // is one of the configurator's channels in sync.
  sMetaData const* const record = FrameRecord(cur);
  if (!record) return;
  // Bits 24 to 27 hold the kind: 0x02000005 gives 2, a pair, while 0x01000005 gives 1 and is
  // passed over.
  uint32_t const sync = record->capture.ae.syncCounter;
  if ((sync >> 24 & 0xF) != kSyncKindPair) return;
  CSystemConfigurator* const cfg = CSystemConfigurator::instance;
  // One bit per channel: a value of 3 covers channels 0 and 1, a value of 2 channel 1 alone.
  if (!cfg || !(cfg->SysConfigGet()->channelsInSync >> mChannel & 1)) return;
  CBuffer* const b[2] = {cur.statsBuffer, In(1)};
  BuffersPost(kOutCompanion, 2, b);
}

// Places are fixed: statistics buffer, frame record, host metadata, input 4. One that is missing
// goes out as null and the others do not move up.
void CFEStatWendo::OutputPost(unsigned long pin, bool withHostMeta) {
  CBuffer* const b[4] = {cur.statsBuffer, In(1), withHostMeta ? In(2) : nullptr, In(4)};
  BuffersPost(pin, 4, b);
}

// Builds the message from the current frame and sends the frame's information along with the
// buffers. `count` includes null places, so the receiver can go by position.
void CFEStatWendo::BuffersPost(unsigned long pin, unsigned count, CBuffer* const* buffers) {
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFEStatFrameInfo));
  // The statistics buffer holds the layout the pipe wrote (the frame was
  // programmed only when the buffer holds all of it; never more than the
  // buffer, should the layout have grown for the frame programmed next).
  if (cur.statsBuffer && header)
    cur.statsBuffer->PayloadSet(header->totalSize < cur.statsBuffer->Size(0) ? header->totalSize
                                                                             : cur.statsBuffer->Size(0));
  m.ref.count = count;
  for (unsigned i = 0; i < count; ++i) m.ref.buffers[i] = buffers[i];
  std::memcpy(m.ref.extra, &cur.in.info, sizeof cur.in.info);
  // The pipe holds the buffers for the consumer; the frame keeps its own.
  (void)CIOObject::OutputPost(pin, &m, 0);
}

// Chooses where the pixel output of this frame goes and sets up its DMA. Composite frames write
// into their own buffer 5; others use buffer 6 or, without one, a buffer of pool 1. A frame for
// which nothing suitable is found is still measured, just without pixel output.
void CFEStatWendo::PixelOutputPrepare(sFrame& frame) {
  constexpr uint8_t kCompositeKind = 5;
  constexpr uint8_t kFirstSourceSubType = 4, kLastSourceSubType = 12, kThumbnailSubType = 14, kLocalHistSubType = 15;
  sFEStatPixelOutput px{};
  CDMADrvWendoDst* const dma = driver ? driver->OutDMADrvGet() : nullptr;
  if (!dma || !commands) return;
  sMetaData const* const record = FrameRecord(frame);
  sFEStatFrameMeta const in = record ? record->statistics : sFEStatFrameMeta{};
  uint32_t source = commands->PixelOutputSource();
  CBuffer* out = nullptr;
  bool fromPool = false;
  if (in.frameKind == kCompositeKind) {
    // A composite frame: its descriptor decides, whatever the command's
    // source; the output goes into the frame's buffer 5.
    if (!in.compositeValid) return;
    bool const master = !in.masterValid || in.masterChannel == mChannel;
    CBuffer* const five = frame.in.count > 5 ? frame.in.buffers[5] : nullptr;
    uint8_t const sub = in.compositeSubType;
    if (sub == kThumbnailSubType || sub == kLocalHistSubType) {
      CompositeRedirect(five, sub == kThumbnailSubType, master);
      return;
    }
    // Only the master channel writes a composite's pixels, and a composite without buffer 5 does
    // not fall back to the pool.
    if (sub < kFirstSourceSubType || sub > kLastSourceSubType || !master || !five) return;
    // The subtypes 4 to 12 map to the sources 0 to 8, so subtype 7 selects source 3.
    source = sub - kFirstSourceSubType;
    out = five;
  } else {
    out = frame.in.count > 6 ? frame.in.buffers[6] : nullptr;
  }
  if (!FEStatPixelOutputOf(source, frame.in.info.width, frame.in.info.height, &px)) return;
  if (!out && in.frameKind != kCompositeKind) {
    fromPool = true;
    if (Pool(1)) out = Pool(1)->Get(0);
  }
  if (!out) return;
  // The DMA writes stride x height bytes: a buffer shorter than that (or
  // with no stride) is not written into.
  uint32_t const stride = out->Stride(0);
  // The fewest bytes a line needs: 640 pixels at 16 bits are 1280, so a smaller stride is refused.
  // With that stride and 480 lines the buffer must hold 614400 bytes.
  uint32_t const bytes = px.width * CDMADrv::GetBitsPerPixel(static_cast<eDMAPixelFormat>(px.format)) / 8;
  if (out->Planes() < 1 || !stride || stride < bytes || uint64_t{stride} * px.height > out->Size(0) ||
      stride > 0xFFFF) {
    FESTAT_FILTER_ERR("%s: pixel output of %ux%u refused: buffer of %u bytes, stride %u\n", Name(), px.width,
                      px.height, out->Size(0), stride);
    // Just a buffer fetched from the pool is given back here; one that came with the frame is
    // released with the frame's other inputs.
    if (fromPool) out->Release(false, false);
    return;
  }
  // A pool buffer already comes with a reference for this method to keep. One of the frame's own
  // gets a second reference, so ProcessCompleted can release `pixelBuffer` the same way in both
  // cases without using up the input's.
  if (!fromPool) out->Retain(false, false);
  dma->Config(px.width, px.height, static_cast<eDMAPixelFormat>(px.format), static_cast<eFEPixelPackType>(in.packType),
              static_cast<eDMACompandExpandType>(0));
  dma->DMAConfigBaseStride(out->Data(0), static_cast<uint16_t>(stride));
  dma->Enable(true);
  frame.pixelBuffer = out;
}

// Sends the thumbnail or local histogram of a composite frame into buffer 5, which both channels
// share. Nothing is done when the section is switched off or empty in the layout.
void CFEStatWendo::CompositeRedirect(CBuffer* five, bool thumbnail, bool master) {
  if (!header) return;
  bool const on = thumbnail ? header->thumbnailCount != 0 : header->localHistEnabled != 0;
  uint64_t const size = thumbnail ? header->thumbnailSize : header->localHistSize;
  if (!on || !size) return;
  // The master channel's part first, the other channel's after it, at the
  // next 64-byte boundary (the transfer takes no finer address: at the
  // exact end it would write over the master's last bytes).
  uint64_t const at = master ? 0 : (size + 63) & ~uint64_t{63};
  // With a section of 1000 bytes the master writes at 0 and the other channel at 1024, so the
  // second needs a buffer of at least 2024 bytes.
  if (!five || five->Planes() < 1 || !five->Data(0) || uint64_t{five->Size(0)} < at + size) {
    FESTAT_FILTER_ERR("%s: composite %s of %llu bytes at %llu refused: buffer of %u bytes\n", Name(),
                      thumbnail ? "thumbnail" : "local histogram", static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(at), five && five->Planes() ? five->Size(0) : 0u);
    return;
  }
  uint8_t const* const to = static_cast<uint8_t const*>(five->Data(0)) + at;
  if (thumbnail)
    driver->ThumbnailDMATransfer(to, static_cast<unsigned long>(size));
  else
    driver->LocalHistogramDMATransfer(to, static_cast<unsigned long>(size));
}

namespace {

constexpr uint8_t kRawFrameKind = 1;
constexpr uint32_t kNoRawFormat = 0xFFFFFFFF;
constexpr unsigned kNoBank = 255;

// The raw pixel-format code's DMA pixel format (none for the codes without one).
uint32_t RawDMAFormat(uint8_t code) {
  // The table is indexed by the code: 4 gives format 9, while 5 has no format. Codes of 16 and
  // above are turned away before the lookup.
  static constexpr uint32_t kFormats[16] = {0, 1, 2, 3, 9, kNoRawFormat, kNoRawFormat, 18,
                                            kNoRawFormat, kNoRawFormat, kNoRawFormat, 16, kNoRawFormat, kNoRawFormat,
                                            10, 4};
  return code < 16 ? kFormats[code] : kNoRawFormat;
}

}  // namespace

void CFEStatWendo::ConfigRTDMAs(sFrame const& frame) {
  TunableManager* const tm = TunableManager::GetInstance();
  if (!tm) return;
  sMetaData const* const record = FrameRecord(frame);
  uint32_t const mode = record ? record->statistics.processMode : 0u;
  // The call below is made in the other modes too, with `enable` false, so what an earlier frame
  // switched on is switched off again.
  bool const enable = mode == 1 || mode == 2 || mode == 4;
  static constexpr uint32_t kIds[2][5] = {{9, 21, 22, 24, 23}, {13, 34, 35, 37, 36}};
  for (uint32_t id : kIds[unit ? 1 : 0]) tm->ConfigRTDma(Channel(), enable, id, 0);
}

// The frame's metadata record comes from buffer 1. Callers test the result for null and then skip
// their step or go on with defaults.
sMetaData* CFEStatWendo::FrameRecord(sFrame const& frame) {
  return MetaDataOf(frame.in.count > 1 ? frame.in.buffers[1] : nullptr);
}

// Null unless the frame has both a record of the raw kind and a buffer 0 to read from, so the
// raw-input steps use this as their single test.
sMetaData* CFEStatWendo::RawFrameRecord(sFrame const& frame) {
  sMetaData* const record = FrameRecord(frame);
  CBuffer const* const raw = frame.in.count > 0 ? frame.in.buffers[0] : nullptr;
  return record && raw && record->statistics.frameKind == kRawFrameKind ? record : nullptr;
}

// Sets the input DMA to read the frame from buffer 0 and names the raw input as the frame's data
// source. The checks keep the DMA inside the buffer: the format must be known, the stride must
// hold a line and fit in 16 bits, and all lines must fit.
void CFEStatWendo::RawInputPrepare(sFrame& frame) {
  sMetaData* const record = RawFrameRecord(frame);
  CDMADrvWendoSrc* const dma = driver ? driver->RawDMADrvGet() : nullptr;
  if (!record || !dma) return;
  CBuffer* const raw = frame.in.buffers[0];
  sFEStatFrameMeta& in = record->statistics;
  uint32_t const format = RawDMAFormat(in.rawFormat);
  uint16_t const w = frame.in.info.width, h = frame.in.info.height;
  uint32_t const stride = raw->Planes() ? raw->Stride(0) : 0;
  uint32_t const line = format == kNoRawFormat
                            ? 0
                            : static_cast<uint32_t>(uint64_t{w} *
                                                    CDMADrv::GetBitsPerPixel(static_cast<eDMAPixelFormat>(format)) / 8);
  if (format == kNoRawFormat || !raw->Data(0) || !stride || stride < line || stride > 0xFFFF ||
      uint64_t{stride} * h > raw->Size(0)) {
    FESTAT_FILTER_ERR("%s: raw input of %ux%u (format code %u) refused: buffer of %u bytes, stride %u\n", Name(), w,
                      h, in.rawFormat, raw->Planes() ? raw->Size(0) : 0u, stride);
    // Switched off so that the DMA does not go on with what an earlier frame left in this bank.
    // The frame's data source is then not changed either.
    dma->Enable(false);
    return;
  }
  dma->Config(w, h, static_cast<eDMAPixelFormat>(format), static_cast<eFEPixelPackType>(in.packType),
              static_cast<eDMACompandExpandType>(0));
  dma->DMAConfigBaseStride(raw->Data(0), static_cast<uint16_t>(stride));
  dma->Enable(true);
  in.dataSource = unit ? 19 : 18;
  frame.in.info.dataSource = in.dataSource;
}

void CFEStatWendo::RawSourceGo(sFrame& frame, bool next) {
  sMetaData const* const record = RawFrameRecord(frame);
  if (!record || !record->statistics.replay || !config) return;
  CDMADrvWendoSrc* const dma = driver ? driver->RawDMADrvGet() : nullptr;
  CBuffer* const host = frame.in.count > 2 ? frame.in.buffers[2] : nullptr;
  // The DMA's set-up is copied into the host metadata only for a frame programmed as the current
  // one.
  if (!next && dma && host && host->Data(0))
    dma->DMAConfigInfoGet(mChannel, static_cast<uint8_t*>(host->Data(0)), host->Size(0));
  auto const source = static_cast<eDataSource>(unit ? 19 : 18);
  config->SourceGo(source, static_cast<eRegisterBank>(frame.in.info.bank ? 1 : 0), static_cast<eRegisterBank>(kNoBank));
}

// Undoes the raw input of a completed frame: the source is detached from its destination in the
// frame's bank before the DMA is turned off. It uses `nxt` to find the bank to return to, so it
// has to run before ProcessCompleted moves `nxt` into `cur`.
void CFEStatWendo::RawInputEnd(sFrame& frame) {
  if (!RawFrameRecord(frame)) return;
  auto const bank = static_cast<eRegisterBank>(frame.in.info.bank ? 1 : 0);
  auto const source = static_cast<eDataSource>(unit ? 19 : 18);
  if (config) {
    config->DataDestinationConfig(source, static_cast<eDataDestination>(0), bank);
    config->SourceGo(source, bank, static_cast<eRegisterBank>(kNoBank));
  }
  // Off in the completed frame's bank; the frame programmed next keeps its own.
  if (CDMADrvWendoSrc* const dma = driver ? driver->RawDMADrvGet() : nullptr) {
    driver->RegisterBankSelect(frame.in.info.bank ? kRegisterBank1 : kRegisterBank0);
    dma->Enable(false);
    if (nxt.valid) driver->RegisterBankSelect(nxt.in.info.bank ? kRegisterBank1 : kRegisterBank0);
  }
}

// Points the lens-shading stage at the table in buffer 4, or bypasses the stage when that buffer
// is missing. A buffer that fails the checks leaves the stage as it was.
void CFEStatWendo::LensShadingPrepare(sFrame& frame) {
  CLSCDrvWendo* const l = driver ? driver->LSCDrvGet() : nullptr;
  if (!l) return;
  CBuffer* const lsc = frame.in.count > 4 ? frame.in.buffers[4] : nullptr;
  if (!lsc) {
    // Once per start: the stream's frames all come the same way, and a
    // line per frame would say nothing more.
    if (!lscMissingShown && DbgLevelGet() >= 20) CLogger::Print("lscBuffer is null, bypass LSC in stats pipe\n");
    lscMissingShown = true;
    // Remembered before the stage is turned off, so LensShadingEnd can switch it on again only if
    // it was on.
    frame.lscWasOn = l->Enabled();
    frame.lscBypassed = true;
    l->Enable(false);
    return;
  }
  auto const* const base = lsc->Planes() ? static_cast<uint8_t const*>(lsc->Data(0)) : nullptr;
  uint64_t const size = base ? lsc->Size(0) : 0;
  if (!base || size < uint64_t{kLSCBlockOffset} + sizeof(sCLSCConfig)) {
    FESTAT_FILTER_ERR("%s: lens-shading buffer of %llu bytes holds no shading block\n", Name(),
                      static_cast<unsigned long long>(size));
    return;
  }
  uint8_t const* const block = base + kLSCBlockOffset;
  uint64_t address;
  uint32_t pitch;
  // Copied out bytewise, since the block's position in the buffer promises no alignment.
  std::memcpy(&address, block + offsetof(sCLSCConfig, tableAddress), sizeof address);
  std::memcpy(&pitch, block + offsetof(sCLSCConfig, tableSize), sizeof pitch);
  // The table the stage reads must be the buffer's own memory.
  uint64_t const start = reinterpret_cast<uintptr_t>(base);
  // The start is tested first, so the subtraction cannot wrap, and the pitch is compared with what
  // is left instead of adding it to the address. In a buffer of 8192 bytes, a table at offset 8000
  // leaves 192, and a pitch of 256 is refused.
  if (address < start || address - start >= size || pitch > 0xFFFF || pitch > size - (address - start)) {
    FESTAT_FILTER_ERR("%s: lens-shading table at 0x%llx (pitch %u) lies outside its buffer\n", Name(),
                      static_cast<unsigned long long>(address), pitch);
    return;
  }
  commands->FrameLSCConfig(block);
}

void CFEStatWendo::InputProcessPDP(sFrame& frame) {
  CPDPDrvWendo* const block = driver ? driver->PDPDrvGet() : nullptr;
  if (!block || !commands) return;
  sMetaData const* const record = FrameRecord(frame);
  sFEStatPDPFrame const f = FEStatPDPFrameOf(record, header->scaleX, header->scaleY, CLensService::instance);
  // A frame that comes with a ready block record of its own takes it; the
  // sensor's record is used only for the others.
  PDAF::ISP::PDP const* const params = record ? record->capture.vision.pdpParams : nullptr;
  // The held sensor bytes are copied into a proper struct. When none are held, a null pointer is
  // passed and not the empty struct, so the block can tell the two cases apart.
  PDAF::Sensor sensor{};
  if (commands->PDPInfoHeld()) std::memcpy(&sensor, commands->PDPInfo(), sizeof sensor);
  FEStatPDPProgram(block, params, commands->PDPInfoHeld() ? &sensor : nullptr, f);
}

// Takes the frame's table away from the stage in the frame's own bank. It must run before the
// frame's inputs are released, because the table lies in buffer 4.
void CFEStatWendo::LensShadingEnd(sFrame& frame) {
  CLSCDrvWendo* const l = driver ? driver->LSCDrvGet() : nullptr;
  if (!l) return;
  driver->RegisterBankSelect(frame.in.info.bank ? kRegisterBank1 : kRegisterBank0);
  l->LSCTableSet(nullptr, 128);
  if (frame.lscBypassed && frame.lscWasOn) l->Enable(true);
  if (nxt.valid) driver->RegisterBankSelect(nxt.in.info.bank ? kRegisterBank1 : kRegisterBank0);
}

// Ends the current frame. The raw input, lens shading and pixel DMA are detached first, each in
// the frame's bank, because they still refer to the buffers that go back here. Without a current
// frame it returns at once, so stop and destruction can call it freely.
void CFEStatWendo::ProcessCompleted() {
  if (!cur.valid) return;
  RawInputEnd(cur);
  LensShadingEnd(cur);
  if (cur.statsBuffer) cur.statsBuffer->Release(false, false);
  if (cur.pixelBuffer) {
    // Off in the completed frame's bank; the frame programmed next keeps
    // its own.
    if (CDMADrvWendoDst* dma = driver ? driver->OutDMADrvGet() : nullptr) {
      driver->RegisterBankSelect(cur.in.info.bank ? kRegisterBank1 : kRegisterBank0);
      dma->Enable(false);
      if (nxt.valid) driver->RegisterBankSelect(nxt.in.info.bank ? kRegisterBank1 : kRegisterBank0);
    }
    cur.pixelBuffer->Release(false, false);
  }
  ReleaseInput(cur.in);
  // A change of the AWB lock whose frame handed on no AWB statistics is
  // marked on the next frame that does.
  if (cur.awbLockChanged) {
    // Handed to the frame already programmed if there is one; otherwise it is kept in
    // `awbLockOwed`, where AwbLockFollow finds it for the next frame that is taken in.
    if (nxt.valid) nxt.awbLockChanged = true;
    else awbLockOwed = true;
  }
  // The frame programmed next (bank mode 1) becomes the current one.
  cur = nxt;
  // Cleared because its buffers now belong to `cur`. When no next frame was programmed, `cur` has
  // become an empty frame and counts as not valid.
  nxt = sFrame{};
  ++framesCompleted;
  // Comes after the frames have moved up, because moving the collector on can raise signals at
  // once for events the new current frame already has.
  collector.Advance();
}
