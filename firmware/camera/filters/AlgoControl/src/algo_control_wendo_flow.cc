// The newest generation's requests to the flows: the register sections
// handed to the frame's request, the restart decision, the set-up of a
// flow (input window, output streams, destinations) or the steady-state
// update, and the common tail that brings every switch of the flow in line
// with the channel (each sent only when it changed). The set-up, start and
// frame-data commands are checked: a flow that refuses them gets no frame.
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"

#undef ALGO_SOURCE
// Two entry points, SendReqToFlow and SendReqToStillFlow, turn the channel state in mW[ch] into
// calls on that channel's video or still flow. Both hand over the register sections first, then
// either set the flow up and start it or update the running one, and run a tail once that has
// succeeded. The record builders in between fill plain structures from the channel state. What a
// flow was last told is kept in the fields ending in Sent; the update steps compare against them,
// so the tail, which refreshes the DMA copies, has to come after those comparisons.
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// Result for a format code that has no mapping. The stream records carry it to the flow as it is.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// Codes 0 to 3 map to themselves and the rest are scattered, for example 4 gives 9 and 7 gives 18,
// so a new code needs its own case.
uint32_t RawDmaFormat(uint32_t code) {
  switch (code) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 9;
    case 7: return 18;
    case 11: return 16;
    case 14: return 10;
    case 15: return 4;
    default: return kAllOnes;
  }
}

// The bound is tested before the table is read: code 6 gives 5, code 7 gives kAllOnes.
uint32_t ScalerDmaFormat(uint32_t code) {
  static constexpr uint32_t kTable[7] = {16, 18, 17, 19, 20, 21, 5};
  return code < 7 ? kTable[code] : kAllOnes;
}

// The colour block's YCC format as a DMA format and its parameter.
void ColourDmaFormat(uint32_t code, uint32_t* format, uint32_t* param) {
  *param = 1;
  // The parameter is 1 unless a case clears it. Codes 18 and 19 share format 21 and are told apart
  // by the parameter alone.
  switch (code) {
    case 0: *format = 20; break;
    case 1: *format = 16; break;
    case 18: *format = 21; break;
    case 19: *format = 21, *param = 0; break;
    case 25: *format = 19; break;
    case 26: *format = 17, *param = 0; break;
    case 27: *format = 18; break;
    default: *format = kAllOnes; break;
  }
}

// The pair that EnableDma takes to name one DMA.
struct DmaId {
  uint8_t group, index;
};
// Marks a switch that has no DMA on a flow. DmaEnables tests only the group for 0xFF and then
// makes no call.
constexpr DmaId kNoDma = {0xFF, 0xFF};

// The DMA identities of the main enables on the video and the still flow.
struct DmaTables {
  // Both arrays are indexed like dmaEnable in the channel state, so the order here must follow
  // that array.
  DmaId video[42], still[42];
  constexpr DmaTables() : video(), still() {
    // Every slot starts as kNoDma, so a switch that is not assigned below, such as 39, leads to no
    // call.
    for (unsigned k = 0; k < 42; ++k) video[k] = still[k] = kNoDma;
    constexpr DmaId common[17] = {{1, 1}, {1, 2}, {1, 4},  {1, 3}, {1, 9}, {1, 10}, {1, 12}, {1, 11}, {3, 0},
                                  {6, 4}, {6, 5}, {6, 1},  {8, 2}, {8, 8}, {3, 1},  {3, 3},  {6, 3}};
    // The first 17 switches name the same DMA on both flows; from 17 on the two tables differ in
    // places.
    for (unsigned k = 0; k < 17; ++k) video[k] = still[k] = common[k];
    video[17] = {7, 5};
    video[18] = still[18] = {7, 4};
    video[19] = still[19] = {8, 7};
    video[20] = still[20] = {1, 5};
    video[21] = still[21] = {1, 13};
    // Set for the still flow alone. On the video flow switch 22 stays kNoDma, and a change there
    // is recorded but not sent.
    still[22] = {4, 0};
    still[23] = {4, 3};
    video[24] = still[24] = {4, 4};
    still[25] = {5, 0};
    video[26] = still[26] = {6, 2};
    still[27] = {6, 6};
    video[28] = still[28] = {10, 4};
    constexpr DmaId late[8] = {{7, 15}, {7, 17}, {7, 19}, {7, 21}, {0xFF, 0xFF}, {0xFF, 0xFF}, {7, 16}, {7, 18}};
    // Fills switches 29 to 36 of the video flow. Entries 4 and 5 of the list are empty, so
    // switches 33 and 34 have no DMA.
    for (unsigned k = 0; k < 8; ++k) video[29 + k] = late[k];
    video[37] = {7, 20};
    video[38] = {7, 22};
  }
};
constexpr DmaTables kDma;
// Indices inside DMA group 2 for the seven switches of each statistics instance. Each entry of the
// second table is 15 above its counterpart here, such as 2 and 17.
constexpr uint8_t kStats0Dma[7] = {2, 9, 10, 12, 13, 4, 11};
constexpr uint8_t kStats1Dma[7] = {17, 24, 25, 27, 28, 19, 26};

// Widens a pointer to the record's 64-bit field. It takes no reference, so the buffer's lifetime
// stays with whoever holds it.
uint64_t Handle(void const* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Zero means success. The result is handed back so that a caller can log and leave in one
// expression; the flow's other commands are called without this check.
bool CAlgoControlWendo::FlowCheck(unsigned long ch, unsigned status, char const* what) {
  if (status == 0) return true;
  ALGO_ERR("ch=%lu: flow command %s failed (%#x)", ch, what, status);
  return false;
}

// --- Records --------------------------------------------------------------------------

sFlowBaseInputConfig CAlgoControlWendo::InputRecord(unsigned long ch, uint16_t x, uint16_t y, uint16_t wd,
                                                    uint16_t ht) {
  // The window comes from the caller, while the format, the dual-source split and the colour
  // output size come from the channel, so the same record serves set-up and later window updates.
  sAlgoWendoCh const& w = mW[ch];
  sFlowBaseInputConfig in{};
  in.inX = x;
  in.inY = y;
  in.width = wd;
  in.height = ht;
  in.dmaFmt = w.inputParam.word0;
  in.packType = w.inputParam.word1;
  // The ordinary source. The set-up methods replace it when mdSelect is 1 or when the first step
  // reads decimated data, and ReplayOverrides replaces it for a replay.
  in.dataSrcOverride = 18;
  in.reserved1 = w.inputParam.word2;
  in.compressedIn = w.inputParam.byte;
  in.dualSource = w.dualRscl;
  if (w.dualRscl) {
    // Both halves have the same split size and differ only in x. The middle is that of the
    // channel's inputWidth, not of the wd passed in: with inputWidth 4000 and x 8 the second half
    // starts at 8 + 2000 - 64 = 1944.
    in.src0Rect = {x, y, w.rsclSplitW, w.rsclSplitH};
    // The second half starts 64 pixels left of the middle.
    in.src1Rect = {static_cast<uint16_t>(x + (w.inputWidth >> 1) - 64), y, w.rsclSplitW, w.rsclSplitH};
  }
  in.clrOutWidth = w.inputTail[0];
  in.clrOutHeight = w.inputTail[1];
  return in;
}

void CAlgoControlWendo::ReplayOverrides(unsigned long ch, sFlowBaseInputConfig& in) {
  sAlgoWendoCh const& w = mW[ch];
  // Without a replay the record is left untouched, so VideoTail can call this unconditionally.
  if (!w.vioReplay) return;
  // A replayed frame is read as one source from the origin. The two half rectangles may still be
  // filled in, but the flag that announces them is cleared.
  in.dualSource = 0;
  in.dataSrcOverride = w.auxPYR ? 39 : 37;
  in.inX = in.inY = 0;
  in.width = w.replayWidth;
  in.height = w.replayHeight;
  // Format and pack type follow the first output if it is enabled, and otherwise the second,
  // whether or not that one is enabled.
  unsigned const k = w.outputEnable[0] ? 0 : 1;
  in.dmaFmt = ScalerDmaFormat(w.besOutFormat[k]);
  in.packType = w.BES[k].param;
}

void CAlgoControlWendo::FrameDataBuild(unsigned long ch, sAlgoEntry* e, bool still, sFlowBaseAlgDataInfo* r) {
  sAlgoWendoCh const& w = mW[ch];
  // Fields that the code below skips must read as zero, above all the buffer handles, because the
  // caller passes an uninitialised record.
  std::memset(r, 0, sizeof *r);
  r->reqIndex = static_cast<uint16_t>(w.ispReq[0].index);
  // The pass index is filled in only for a still frame with several passes; the video flow gets 0
  // here.
  r->passIndex = still && w.multiPass ? w.passIndex : 0;
  r->stepIndex = w.multiStep ? static_cast<uint16_t>(w.stepIndex) : 0;
  r->lscDma1 = w.lscDma[1];
  r->lscDma0 = w.lscDma[0];
  // Two values share one word, the later one in the upper half: 0x10 and 0x20 give 0x00200010.
  r->lscDma23 = w.lscDma[2] | static_cast<uint32_t>(w.lscDma[3]) << 16;
  // A still frame needs only the counters and the words above; its buffer handles stay zero.
  if (still) return;
  uint8_t const* en = w.dmaEnable;
  // A handle is given only while its DMA switch is on. The addresses and sizes are filled in
  // regardless, so the handle, not the size, tells whether there is a buffer.
  r->lscBuffer = en[8] ? Handle(w.lscBuffer) : 0;
  r->lscAddr = w.lscTableAddr;
  r->lscDmaWord = w.lscTableCapacity;
  // The grid buffer is taken when ltmBufSel is 2, or when a special capture has no ltmData. In an
  // ordinary capture a missing ltmData is not replaced, and the handle becomes 0.
  CBuffer* ltm = (!w.captureTypeSpecial || w.ltmData) && w.ltmBufSel != 2 ? w.ltmData : w.ltmGridBuf;
  r->ltmBuffer = en[11] ? Handle(ltm) : 0;
  r->ltmDim1 = w.ltmGridRows;
  r->ltmDim0 = w.ltmGridStride;
  r->ltmWord1 = w.ltmGridStartCol | static_cast<uint32_t>(w.ltmGridStartRow) << 16;
  r->ltmAddr = w.ltmGrid;
  r->ltmWord0 = w.ltmGridSize;
  std::memcpy(r->pdcParam, w.pdcOut, sizeof r->pdcParam);
  CBuffer* extra = Slot(e, kSlotExtraOut);
  r->extraBuffer = en[14] ? Handle(extra) : 0;
  // Depends on the slot being filled, not on switch 14, so the data address can be present while
  // the handle above is 0.
  r->extraData = extra ? Handle(extra->Data(0)) : 0;
  r->hrWord0 = w.hrOut.word0;
  r->hrDim1 = w.hrOut.dim[1];
  r->hrDim0 = w.hrOut.dim[0];
  r->hrWord1 = w.hrOut.word1;
  r->sbmBuffer = en[16] ? Handle(w.hppGridBuf) : 0;
  // Stride in the lower half, rows in the upper half: stride 64 and 48 rows give 0x00300040.
  r->sbmWord[0] = w.hppGridStride | static_cast<uint32_t>(w.hppGridRows) << 16;
  r->sbmWord[1] = w.hppGridStart;
  r->dpcBuffer = en[0] ? Handle(w.staticDPCBuf) : 0;
  r->hithBuffer = en[4] ? Handle(w.hithDma.buffer) : 0;
  r->hithWord[0] = w.hithDma.word[0];
  r->hithWord[1] = w.hithDma.word[1];
  r->hithSize0 = static_cast<uint16_t>(w.hithSize);
  r->hithSize1 = static_cast<uint16_t>(w.hithGlobalSize);
  r->lscParam = static_cast<uint16_t>(w.lscTableSize);
  r->ltmHalf = w.ltmGridBlockBytes;
  r->hrHalf = w.hrOut.half0;
  // A whole-frame buffer wins over the tile buffer, which counts only while tiling is on for this
  // frame. With neither, the handle and its word stay zero.
  if (w.gdcOut.buffer) {
    r->gdcBuffer = Handle(w.gdcOut.buffer);
    r->gdcWord = w.gdcOut.word;
  } else if (w.gdcOut.tileBuffer && w.frameTileGDC) {
    r->gdcBuffer = Handle(w.gdcOut.tileBuffer);
    r->gdcWord = w.gdcOut.tileWord;
  }
  r->miscFlag = w.fpcFallback;
}

void CAlgoControlWendo::StatsRecordBuild(unsigned long ch, unsigned i, sFlowBaseStatsBufferInfo* r) {
  sAlgoWendoCh const& w = mW[ch];
  std::memset(r, 0, sizeof *r);
  auto const& s = w.statLSC[i];
  r->buffer = Handle(s.buffer);
  r->stride = s.param;
  r->address = s.ref;
  r->size = s.size;
  // The source array holds width before height, so the indices look swapped against the order of
  // these lines.
  r->height = s.dma[1];
  r->width = s.dma[0];
  r->x = s.dma[2];
  r->y = s.dma[3];
  // The six (offset, size) pairs from the closing block of the instance's
  // header (23 words from 0x3F90, word 22 the miscellaneous size):
  // miscellaneous statistics, tiles, thumbnails, local histogram,
  // fixed-pattern statistics and the focus tiles.
  static constexpr unsigned kWords[12] = {0, 22, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21};
  // Only instances 0 and 1 have a header. Without one the loop below does not run and the pairs
  // are sent as zeros.
  uint8_t const* h = i < 2 ? mChDescr[ch].stat[i].header : nullptr;
  uint32_t words[12] = {};
  // kWords gives the word position for each half of a pair. For k = 1 it is word 22, read at
  // 0x3F90 + 88 = 0x3FE8.
  for (unsigned k = 0; h && k < 12; ++k) words[k] = LoadField<uint32_t>(h + 0x3F90 + 4 * kWords[k]);
  // Copies 48 bytes, so the record's pairs must keep room for twelve 32-bit words.
  std::memcpy(r->pairs, words, sizeof words);
}

sFlowBaseVisProcDmaDstConfigInfo CAlgoControlWendo::VisRecord(unsigned long ch, bool still) {
  sAlgoWendoCh const& w = mW[ch];
  sFlowBaseVisProcDmaDstConfigInfo v{};
  bool const raw = !still && w.rawResize;
  // Order of preference: the raw resize, then the BES output, then the plain vision format. The
  // raw resize never applies to the still flow.
  v.format = raw ? w.rawResizeFormat : w.besVisOut ? w.besVisFormat : w.visFormat;
  v.pipe0Width = w.visPipe0W;
  v.pipe0Height = w.visPipe0H;
  v.rawResize = raw;
  v.visParam = w.visDmaParam;
  v.sdetWidth = w.visSDetW;
  v.sdetHeight = w.visSDetH;
  v.besVisOut = w.besVisOut;
  return v;
}

// Translates the channel's destination mask into the flow's bit layout. Bits 0 to 4 and 7 keep
// their place, 5 and 6 merge into 5, and 8 to 12 move up. For a still frame, 0x1142 (bits 12, 8,
// 6, 1) becomes 0x20822 (bits 17, 11, 5, 1).
uint32_t CAlgoControlWendo::OptionalDstMask(unsigned long ch, uint32_t m, bool still) {
  sAlgoWendoCh const& w = mW[ch];
  bool const b56 = (m >> 5 & 3) != 0;
  uint32_t r = m & 0x1F;
  r |= b56 ? 1u << 5 : 0;
  r |= m & 0x80;
  if (!still) {
    // Bits 8 to 10 of the result come from the channel's own switches, not from the mask. This is
    // why VideoSetup records the statistics switches as sent and the update path resends the mask
    // when one of them changes.
    r |= w.stats0En ? 1u << 8 : 0;
    r |= w.stats1En ? 1u << 9 : 0;
    // This destination also needs mask bit 5 or 6; the switch alone does not select it.
    r |= w.beifEn && b56 ? 1u << 10 : 0;
  }
  r |= (m >> 8 & 1) << 11;
  r |= (m >> 9 & 1) << 13;
  r |= (m >> 10 & 1) << 15;
  r |= (m >> 11 & 1) << 16;
  r |= (m >> 12 & 1) << 17;
  return r;
}

sFlowBaseHueMapDstConfig CAlgoControlWendo::HueMapRecord(unsigned long ch, sAlgoFrameMetaWendo const& m) const {
  sAlgoWendoCh const& w = mW[ch];
  uint32_t const dx = m.mdDecimationX, dy = m.mdDecimationY;
  // A decimation of zero gives a size of zero instead of a division by zero.
  uint32_t const wd = dx ? w.inputWidth / dx : 0, ht = dy ? w.inputHeight / dy : 0;
  // Half the decimated size, at 12 units per column: width 4032 with decimation 8 is 504, halved
  // to 252, which gives 3024; height 3024 becomes 378 and then 189.
  return {4, 1, static_cast<uint16_t>((wd >> 1) * 12), static_cast<uint16_t>(ht >> 1)};
}

sFlowBaseOutStrmConfig CAlgoControlWendo::YccStream(unsigned long ch, uint8_t old) const {
  sAlgoWendoCh const& w = mW[ch];
  sFlowBaseOutStrmConfig s{};
  s.x = static_cast<uint16_t>(w.clrOutRect[0]);
  s.y = static_cast<uint16_t>(w.clrOutRect[1]);
  s.width = static_cast<uint16_t>(w.clrOutRect[2]);
  s.height = static_cast<uint16_t>(w.clrOutRect[3]);
  ColourDmaFormat(w.clrFormat, &s.dmaFmt, &s.pType);
  // Keeps bits 2 to 5 and 7 of the old flags, clears bit 0, sets bit 1 and takes bit 6 from
  // clrCmp. An old value of 0xC1 without clrCmp gives 0x82.
  s.flags = static_cast<uint8_t>((old & 0xBC) | (w.clrCmp ? 0x40 : 0) | 2);
  return s;
}

// --- The register hand-over ---------------------------------------------------------------

void CAlgoControlWendo::SectionHandOver(unsigned long ch, sAlgoFrameMetaWendo const& m, bool still) {
  sAlgoWendoCh& w = mW[ch];
  IAlgoEngineWendo* e = w.engine;
  uint32_t const r = w.ispReq[0].index;
  // Section 27 is the one copied with the third argument set, so all copies go through this helper
  // to keep that rule in one place.
  auto copy = [&](uint32_t section) { e->SectionCopy(r, section, section == 27, false, true); };
  // Channel-dependent pipe source: channel 1 selects 5. With mdSelect other than 1 the statistics
  // pipes use 4, which is also channel 0's value.
  uint32_t const source = static_cast<uint32_t>(ch) + 4;
  uint32_t const mask = w.destMask[still ? 1 : 0];
  // The video branch goes mostly by the feature switches, the still branch mostly by the bits of
  // its destination mask.
  if (!still) {
    if (w.stats0En) {
      copy(18);
      copy(39);
      e->PipeSelSet(r, 16, m.mdSelect == 1 ? source : 4);
      e->PipeSelSet(r, 26, 41);
    }
    if (w.stats1En) {
      copy(19);
      copy(40);
      e->PipeSelSet(r, 17, m.mdSelect == 1 ? source : 4);
      e->PipeSelSet(r, 27, 42);
    }
    if (w.visionActive || w.pdeActive || w.dpmActive) {
      copy(29);
      // The raw resize takes precedence over the BES source here, in the same order as in
      // VisRecord.
      e->PipeSelSet(r, 18, w.rawResize ? source : w.visionFromBES ? 16 : 18);
    }
    if (w.visionActive || w.dpmActive) {
      copy(31);
      e->PipeSelSet(r, 20, 19);
    }
    // Sections without a condition go with every video request, whatever the destination mask
    // holds.
    copy(17);
    copy(15);
    if (w.dualRscl || m.mdSelect == 1) copy(16);
    copy(20);
    copy(21);
    if (mask >> 11 & 1) copy(23);
    if (mask >> 12 & 1) copy(24);
    for (uint32_t s : {22u, 25u, 28u, 26u, 27u}) copy(s);
  } else {
    // Bits 8 and 9 of the still mask play the part that the vision switches play in the video
    // branch.
    if (mask >> 8 & 1) {
      copy(29);
      e->PipeSelSet(r, 18, w.visionFromBES ? 16 : 18);
    }
    if (mask >> 9 & 1) {
      copy(31);
      e->PipeSelSet(r, 20, 19);
    }
    if (mask & 1) copy(15);
    if (w.dualRscl || m.mdSelect == 1) copy(16);
    copy(17);
    // The two tables are read in step: mask bit 2 selects section 20 and bit 4 selects section 22.
    // Keep them the same length and order.
    static constexpr uint8_t kBits[5] = {2, 3, 11, 12, 4}, kSections[5] = {20, 21, 23, 24, 22};
    for (unsigned k = 0; k < 5; ++k)
      if (mask >> kBits[k] & 1) copy(kSections[k]);
    if (mask >> 5 & 3) copy(25);
    copy(28);
    if (mask >> 7 & 1) copy(26);
    copy(27);
  }
  // Needed once per stepped frame, on its first step in modes 2 and 3. The set-up methods use the
  // same test for the hue map, so the conditions should change together.
  if ((w.stepMode == 2 || w.stepMode == 3) && w.stepIndex == 0) copy(37);
}

// --- Streams 3 and 4 ------------------------------------------------------------------

bool CAlgoControlWendo::Stream34(unsigned long ch, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f,
                                 uint8_t const* sent, bool still, bool setUp) {
  // The DMA copy passed as sent is only read here. DmaEnables updates it later in the tail; if
  // that ran first, the changes to switches 20 and 21 would go unseen. The result speaks of stream
  // 3 only, and a change to stream 4 does not count.
  sAlgoWendoCh& w = mW[ch];
  bool changed = false;
  uint32_t const mask = w.destMask[still ? 1 : 0];
  // At set-up the destination mask decides; afterwards the stream is touched only when switch 21
  // has changed.
  bool const want3 = setUp ? (mask >> 1 & 1) && m.mdSelect == 1 && !w.noRawOut
                           : m.mdSelect == 1 && !w.noRawOut && w.dmaEnable[21] != sent[21];
  if (want3) {
    sFlowBaseOutStrmConfig s{};
    s.width = w.rawWidth;
    s.height = w.rawHeight;
    s.dmaFmt = RawDmaFormat(m.mdRawFormat);
    s.pType = m.mdRawParam & 15;
    // Clears bit 0, sets bit 1 and keeps the rest; the stored value is the base for the next
    // configuration.
    s.flags = static_cast<uint8_t>((w.strmFlags[3] & 0xFC) | 2);
    w.strmFlags[3] = s.flags;
    f->ConfigOutStream(3, s, 1, ch);
    // Set-up always switches the stream on. An update follows the switch, so the same path also
    // turns the stream off.
    f->ConfigOutStreamSelect(3, 0, ch, setUp ? true : w.dmaEnable[21] != 0, true);
    changed = true;
  }
  // The still methods configure stream 4 themselves, because there it covers the still output
  // rectangle instead of the raw size.
  if (!still) {
    bool const want4 = setUp ? w.stream4En != 0 : w.dmaEnable[20] != sent[20];
    if (want4) {
      sFlowBaseOutStrmConfig s{};
      s.width = w.rawWidth;
      s.height = w.rawHeight;
      s.dmaFmt = 3;
      s.pType = 1;
      s.flags = static_cast<uint8_t>((w.strmFlags[4] & 0xFC) | 2);
      w.strmFlags[4] = s.flags;
      f->ConfigOutStream(4, s, 1, ch);
      f->ConfigOutStreamSelect(4, 0, ch, setUp ? true : w.dmaEnable[20] != 0, true);
    }
  }
  return changed;
}

// --- The video request -------------------------------------------------------------------

bool CAlgoControlWendo::SendReqToFlow(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return false;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoWendoCh& w = mW[ch];
  IAlgoControlFlow* f = VideoFlow(ch);
  if (!f || !w.engine || !w.ispReq[0].valid) {
    ALGO_ERR("ch=%lu: no video flow or no request for the frame", ch);
    return false;
  }
  sAlgoFrameMetaWendo const m = MetaW(e);
  // The sections go out before the restart decision, so they are handed over even if the flow then
  // refuses the frame.
  SectionHandOver(ch, m, false);
  if (w.fdEnable) w.engine->FDSectionCopy(w.ispReq[0].index, 1, true, false, false);

  // No video request has been sent on this channel yet, so there is no running set-up to update.
  bool needSetUp = d.sentVideo == 0;
  // Stops the flow before exiting it, then drops the queued requests and resets the DMA switch
  // state. The flow must be set up again afterwards, so each user of this also sets needSetUp.
  auto restart = [&] {
    f->StopFlow(static_cast<unsigned long>(d.channel));
    f->ExitFlow(static_cast<unsigned long>(d.channel));
    d.videoFlowUp = 0;
    FlushSentQueue(ch);
    ResetDMAEnableState(ch, 0);
  };
  uint32_t const mask = w.destMask[0];
  // Only a change to or from an empty mask needs a new set-up, since VideoSetup picks a different
  // input type for an empty mask. Going from 0x05 to 0x25 is left to the update path, going from 0
  // to 0x25 is not.
  if (mask != w.procDestMaskSent[0] && (mask == 0 || w.procDestMaskSent[0] == 0)) {
    if (w.videoFlowRunning) restart();
    needSetUp = true;
    w.procDestMaskSent[0] = mask;
  }
  for (uint8_t* trigger : {&w.flowRestart, &w.vioReplayChanged}) {
    if (!*trigger) continue;
    if (w.videoFlowRunning) {
      // The CTF output is stopped before the flow it belongs to. Marking it stopped makes
      // VideoTail start it again, unless it is bypassed.
      if (!w.ctfStopped) {
        f->StopCTF(ch, false);
        w.ctfStopped = 1;
      }
      restart();
    }
    needSetUp = true;
    // The replay trigger is not cleared here; VideoSetup does that.
    if (trigger == &w.flowRestart) w.flowRestart = 0;
  }

  bool ok = true;
  if (needSetUp) {
    ok = VideoSetup(ch, e, m, f);
  } else {
    sFlowBaseAlgDataInfo data;
    FrameDataBuild(ch, e, false, &data);
    uint32_t result = 0;
    ok = FlowCheck(ch, f->UpdateAlgData(data, 0, &result, ch), "UpdateAlgData");
    if (ok) {
      for (unsigned i = 0; i < 2; ++i) {
        // Buffers are configured only for an enabled instance, and only once feStatDone is set.
        if (!(i == 0 ? w.stats0En : w.stats1En) || !w.feStatDone) continue;
        sFlowBaseStatsBufferInfo s;
        StatsRecordBuild(ch, i, &s);
        f->StatsBufferConfig(s, i, ch);
      }
      if (w.beifEn) f->FDProcBufferConfig(w.fdProcBufInfo, ch);
      // A single-step frame resends the window only when the sensor window or the crop differs
      // from the last one sent. The copies are taken before the record is built, so the next frame
      // compares with this one.
      if (!w.multiStep &&
          (std::memcmp(&w.sensorWindow, &w.sensorWindowSent, sizeof(sBTRect)) != 0 ||
           std::memcmp(&w.cropRect, &w.cropRectSent, sizeof(sBTRect)) != 0)) {
        w.sensorWindowSent = w.sensorWindow;
        w.cropRectSent = w.cropRect;
        sFlowBaseInputConfig in =
            InputRecord(ch, static_cast<uint16_t>(w.inputX + w.cropRect.x), static_cast<uint16_t>(w.inputY + w.cropRect.y),
                        static_cast<uint16_t>(w.cropRect.width), static_cast<uint16_t>(w.cropRect.height));
        f->UpdateInputConfig(in, ch);
      }
      // Compares with the copy that DmaEnables refreshes in the tail, so this has to stay ahead of
      // VideoTail.
      bool const dmaChanged = w.dmaEnable[12] != w.dmaEnableSent[12] || w.dmaEnable[13] != w.dmaEnableSent[13] ||
                              w.dmaEnable[19] != w.dmaEnableSent[19];
      bool destChanged = dmaChanged;
      // Reached for changes between non-empty masks; a switch to or from an empty mask has already
      // been turned into a set-up above.
      if (w.destMask[0] != w.procDestMaskSent[0]) {
        w.procDestMaskSent[0] = w.destMask[0];
        destChanged = true;
      }
      if (w.stats0En != w.statsEnSent[0] || w.stats1En != w.statsEnSent[1]) {
        w.statsEnSent[0] = w.stats0En;
        w.statsEnSent[1] = w.stats1En;
        destChanged = true;
      }
      bool const visChanged = dmaChanged || w.dmaEnable[17] != w.dmaEnableSent[17];
      if (Stream34(ch, m, f, w.dmaEnableSent, false, false)) destChanged = true;
      if (destChanged || w.forceDestUpdate) {
        f->EnableOptionalPipeDst(OptionalDstMask(ch, w.destMask[0], false), ch);
        if (visChanged) f->SetVisProcDmaDstConfig(VisRecord(ch, false), ch);
      }
    }
  }
  // Both paths end here. The last argument tells the tail that a fresh set-up ran, so it sends
  // stream selections again even if they look unchanged.
  if (ok) VideoTail(ch, e, m, f, needSetUp);
  return ok;
}

bool CAlgoControlWendo::VideoSetup(unsigned long ch, sAlgoEntry* e, sAlgoFrameMetaWendo const& m,
                                   IAlgoControlFlow* f) {
  sAlgoWendoCh& w = mW[ch];
  sFlowBaseSetupInfo s{};
  uint16_t width = w.inputWidth, height = w.inputHeight;
  // Type 3 stands for an empty destination mask. The special capture and the replay below override
  // it, the replay last.
  uint32_t inputType = w.destMask[0] == 0 ? 3 : 0;
  if (w.captureTypeSpecial && w.frameFormat == 38) {
    inputType = 1;
    width = w.replayWidth;
    height = w.replayHeight;
  }
  w.vioReplayChanged = 0;
  // The set-up carries the window itself, so it is recorded as sent and the next update does not
  // repeat it.
  w.sensorWindowSent = w.sensorWindow;
  w.cropRectSent = w.cropRect;
  uint16_t const x = static_cast<uint16_t>(w.inputX + w.cropRect.x), y = static_cast<uint16_t>(w.inputY + w.cropRect.y);
  s.input = InputRecord(ch, x, y, width, height);
  // With mdSelect 1 each channel has its own source: channel 2 uses 20.
  s.input.dataSrcOverride = m.mdSelect == 1 ? 18 + static_cast<uint32_t>(ch) : 18;
  s.engineClient = w.setupParam;
  // The first step of modes 2 and 3 works on the decimated frame. The origin is divided and
  // rounded down to even, so x = 1001 with decimation 8 gives 125 and then 124; a zero decimation
  // gives 0.
  if ((w.stepMode == 2 || w.stepMode == 3) && w.stepIndex == 0) {
    uint32_t const dx = m.mdDecimationX, dy = m.mdDecimationY;
    auto div = [](uint32_t a, uint32_t b) { return b ? a / b : 0u; };
    s.input.inX = static_cast<uint16_t>(div(x, dx) & ~1u);
    s.input.inY = static_cast<uint16_t>(div(y, dy) & ~1u);
    s.input.width = static_cast<uint16_t>(div(w.cropRect.width, dx));
    s.input.height = static_cast<uint16_t>(div(w.cropRect.height, dy));
    s.input.dmaFmt = 4;
    s.input.packType = 1;
    s.input.dataSrcOverride = 42;
    f->SetHueMapDmaDstConfig(HueMapRecord(ch, m), ch);
  }
  // Placed after the decimation so that a replay's window, format and source win over it.
  if (w.vioReplay) {
    ReplayOverrides(ch, s.input);
    inputType = 4;
  }
  // The output entries.
  uint8_t n = 0;
  if (m.mdOutputMode != 2) {
    // Enabled outputs are packed from the front: when only the second one is enabled, it becomes
    // streams[0].
    for (unsigned k = 0; k < 2 && n < 2; ++k) {
      sAlgoBESOut const& b = w.BES[k];
      if (!w.outputEnable[k]) continue;
      sFlowBaseOutStrmConfig& o = s.streams[n];
      uint8_t const old = w.strmFlags[0];
      uint16_t const outW = w.besOutWidth[k], outH = w.besOutHeight[k];
      uint8_t const extra = static_cast<uint8_t>(w.besOutExtraLines[k]);
      // The output centred in the output's input size; an input size
      // smaller than the output (none recorded: no stage writes it) puts
      // the output at the buffer's origin rather than before it.
      int32_t const dx = static_cast<int32_t>(b.inW) - outW, dy = static_cast<int32_t>(b.inH) - outH;
      // Half the margin, rounded down to even: 1930 in and 1280 out leaves 650, then 325, then
      // 324.
      o.x = static_cast<uint16_t>(dx > 0 ? (dx / 2) & ~1 : 0);
      o.y = static_cast<uint16_t>(dy > 0 ? (dy / 2) & ~1 : 0);
      o.width = outW;
      // The extra lines enlarge the stream's height but take no part in the centring above.
      o.height = static_cast<uint16_t>(outH + extra);
      o.dmaFmt = ScalerDmaFormat(w.besOutFormat[k]);
      o.pType = b.param;
      o.unused = extra;
      o.flags = static_cast<uint8_t>((old & 0x80) | (b.bCmp ? 0x40 : 0) | (k == 0 ? 2 : 0x16));
      ++n;
    }
    s.streamCount = n;
    if (w.captureTypeSpecial) {
      // The host's output rectangle of a replayed frame, clipped to the
      // configured output (a zero size keeps the configured one).
      hostmeta::CHostMetaView const v = HostMeta(e);
      uint32_t r[4] = {};
      // The rectangle is used only if all 16 bytes were read, both sizes are non-zero and there is
      // an enabled output to change.
      if (v.CopyOut(hostmeta::kScalerOutput, 0, r, sizeof r, sizeof r) == sizeof r && r[2] && r[3] && n) {
        sFlowBaseOutStrmConfig& o = s.streams[0];
        // Adds the margins back to recover the area available: width 1280 at x 320 gives 1920.
        // Both limits must be computed before o.x and o.y are overwritten.
        uint32_t const limW = o.width + 2u * o.x, limH = o.height + 2u * o.y;
        // A rectangle that starts at or beyond the limit is ignored as a whole, which also keeps
        // the subtractions below from wrapping.
        if (r[0] < limW && r[1] < limH) {
          o.x = static_cast<uint16_t>(r[0]);
          o.y = static_cast<uint16_t>(r[1]);
          // The part beyond the limit is cut off: start 1000 with width 1000 in 1920 leaves 920.
          o.width = static_cast<uint16_t>(r[2] < limW - r[0] ? r[2] : limW - r[0]);
          o.height = static_cast<uint16_t>(r[3] < limH - r[1] ? r[3] : limH - r[1]);
        }
      }
      HostRefusals(ch, v);
      s.streamCount = 1;
    }
  } else {
    s.streams[0] = YccStream(ch, w.strmFlags[2]);
    s.streamCount = 1;
  }
  s.dstEn = OptionalDstMask(ch, w.destMask[0], false);
  w.statsEnSent[0] = w.stats0En;
  w.statsEnSent[1] = w.stats1En;
  s.selection = m.mdOutputMode == 2 ? 2 : 0;
  s.pplMode = inputType;
  s.mpMode = w.passMode;
  s.passCount = kPassCount[w.passMode];
  s.frameSignal = mFlowSync;
  // dstEn already reflects this switch, so it counts as sent and the tail makes no separate call
  // for it.
  w.beifEnSent = w.beifEn;
  // Everything the set-up record describes must be filled in by now. After a refusal there is
  // nothing to start, and the streams and buffers below are not touched.
  if (!FlowCheck(ch, f->SetupFlow(s, ch), "SetupFlow")) return false;
  if (w.stepMode != 0) {
    // An out-of-range mode falls back to 0, which keeps the two count tables from being read past
    // their end.
    uint32_t const pm = w.flowPassMode[0] < kMultiPassModes ? w.flowPassMode[0] : 0;
    uint32_t const sm = w.flowStepMode[0] < kMultiStepModes ? w.flowStepMode[0] : 0;
    f->ConfigureMultiPassMultiStep(pm, kPassCount[pm], sm, kStepCount[sm], ch);
  }
  w.procDestMaskSent[0] = w.destMask[0];
  // Mode 3 uses the scaler outputs and the YCC output together. The record holds only the scaler
  // outputs in that case, so stream 2 is added by its own call.
  if (m.mdOutputMode == 2 || m.mdOutputMode == 3) {
    sFlowBaseOutStrmConfig const ycc = YccStream(ch, w.strmFlags[2]);
    w.strmFlags[2] = ycc.flags;
    f->ConfigOutStream(2, ycc, 1, ch);
    f->ConfigOutStreamSelect(2, 0, ch, true, true);
  }
  Stream34(ch, m, f, w.dmaEnableSent, false, true);
  // Streams, destinations and buffers are configured between SetupFlow and StartFlow, so the flow
  // starts with all of them in place.
  f->SetVisProcDmaDstConfig(VisRecord(ch, false), ch);
  for (unsigned i = 0; i < 2; ++i) {
    if (!(i == 0 ? w.stats0En : w.stats1En) || !w.feStatDone) continue;
    sFlowBaseStatsBufferInfo st;
    StatsRecordBuild(ch, i, &st);
    f->StatsBufferConfig(st, i, ch);
  }
  if (w.beifEn) f->FDProcBufferConfig(w.fdProcBufInfo, ch);
  sFlowBaseAlgDataInfo data;
  FrameDataBuild(ch, e, false, &data);
  if (!FlowCheck(ch, f->StartFlow(data, ch), "StartFlow")) {
    // The flow is set up but not running: the next frame sets it up again.
    f->ExitFlow(ch);
    return false;
  }
  // The channel's stop stops and exits the flow it set up.
  w.videoFlowRunning = 1;
  mChDescr[ch].videoFlowUp = 1;
  return true;
}

void CAlgoControlWendo::DmaEnables(unsigned long ch, IAlgoControlFlow* f, bool still) {
  sAlgoWendoCh& w = mW[ch];
  uint8_t* sent = still ? w.stillDmaEnableSent : w.dmaEnableSent;
  DmaId const* table = still ? kDma.still : kDma.video;
  // The new value is stored even where the flow has no DMA for the switch; without that the slot
  // would differ on every later frame.
  for (unsigned k = 0; k < 42; ++k) {
    if (w.dmaEnable[k] == sent[k]) continue;
    sent[k] = w.dmaEnable[k];
    if (table[k].group != 0xFF) f->EnableDma(table[k].group, table[k].index, w.dmaEnable[k] != 0, ch);
  }
  if (still) return;
  // The three further sets of seven exist for the video flow only. The vision set has no index
  // table and uses group 12, indices 3 to 9.
  struct {
    uint8_t* want;
    uint8_t* sent;
    uint8_t group;
    uint8_t const* index;
  } const sets[3] = {{w.stats0DmaEnable, w.stats0DmaEnableSent, 2, kStats0Dma},
                     {w.stats1DmaEnable, w.stats1DmaEnableSent, 2, kStats1Dma},
                     {w.visDmaEnable, w.visDmaEnableSent, 12, nullptr}};
  for (auto const& s : sets)
    for (unsigned k = 0; k < 7; ++k) {
      if (s.want[k] == s.sent[k]) continue;
      s.sent[k] = s.want[k];
      f->EnableDma(s.group, s.index ? s.index[k] : 3 + k, s.want[k] != 0, ch);
    }
}

void CAlgoControlWendo::VideoTail(unsigned long ch, sAlgoEntry* e, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f,
                                  bool setUpRan) {
  sAlgoWendoCh& w = mW[ch];
  // Replaying the auxiliary pyramid forces the pyramid on, and the channel's switch itself is
  // changed. The configuration goes out with each frame without a comparison.
  if (w.vioReplay && w.auxPYR) w.genPyramid = 1;
  w.pyramidConfig.en = w.genPyramid;
  f->SetPyramidConfig(w.pyramidConfig, ch);
  if (w.multiStep) UpdateMultiPassConfig(ch, e, 0);
  uint32_t const newPass = PassModeOf(AlgoMetaPassMode(m.base.tm.multiPassInfo), "SendReqToFlow");
  uint32_t const newStep = w.multiStep ? StepModeOf(AlgoMetaStepMode(m.base.stepWord), "SendReqToFlow") : 0;
  if (newPass != w.flowPassMode[0] || newStep != w.flowStepMode[0]) {
    // With stepping off, the flow gets the full input size back, since the steps may have worked
    // on a smaller window. A replay then applies its own window again.
    if (newStep == 0) {
      sFlowBaseInputConfig in = InputRecord(ch, static_cast<uint16_t>(w.inputX + w.cropRect.x),
                                            static_cast<uint16_t>(w.inputY + w.cropRect.y), w.inputWidth,
                                            w.inputHeight);
      ReplayOverrides(ch, in);
      f->UpdateInputConfig(in, ch);
    }
    w.flowPassMode[0] = newPass;
    w.flowStepMode[0] = newStep;
    f->ConfigureMultiPassMultiStep(newPass, kPassCount[newPass], newStep, kStepCount[newStep], ch);
    // With a single pass the outputs in use are selected again at index 0.
    if (newPass == 0) {
      if (m.mdOutputMode == 2 || m.mdOutputMode == 3) f->ConfigOutStreamSelect(2, 0, ch, true, true);
      for (unsigned k = 0; k < 2; ++k)
        if (w.outputEnable[k]) f->ConfigOutStreamSelect(0, 0, ch, true, true);
    }
  }
  // Only the low byte of the step index counts: with a step count of 4, index 3 is the last step.
  bool const lastStep = (w.stepIndex & 0xFF) + 1u == kStepCount[w.stepMode];
  if (w.multiStepEn && lastStep) {
    bool const ycc = m.mdOutputMode == 2 || m.mdOutputMode == 3;
    bool const scl = m.mdOutputMode == 0 || m.mdOutputMode == 3 || m.mdOutputMode == 4;
    if (!m.mdAuxFrame) {
      uint32_t const mode = w.msOutMode;
      // While the flow is stepping, the selection is sent again each time even if the mode is
      // unchanged.
      if (w.forceDestUpdate || setUpRan || mode != w.msOutModeSent || w.flowStepMode[0] != 0) {
        // Matters only when the streams stay on: modes 1 and 2 switch them off below. In mode 0 it
        // is false for msOutSel 1 or 2, and in higher modes it is true.
        bool const a = mode != 0 ? true : !(w.msOutSel == 1 || w.msOutSel == 2);
        w.msOutModeSent = mode;
        bool const off = mode == 1 || mode == 2;
        if (ycc) f->ConfigOutStreamSelect(2, 0, ch, !off, off ? false : a);
        if (scl) f->ConfigOutStreamSelect(0, 0, ch, !off, off ? false : a);
      }
    } else if (w.forceDestUpdate || setUpRan) {
      if (ycc) f->ConfigOutStreamSelect(2, 0, ch, true, true);
      if (scl) f->ConfigOutStreamSelect(0, 0, ch, true, true);
    }
  }
  // From here on the DMA copies equal the current switches, so everything that looks for a DMA
  // change must run earlier.
  DmaEnables(ch, f, false);
  if (w.beifEn != w.beifEnSent) {
    f->EnableBEIF(w.beifEn != 0, ch);
    w.beifEnSent = w.beifEn;
  }
  // The CTF output is started, stopped or restarted only on the last step of a frame.
  if (lastStep) {
    bool const bypass = w.ctfConfig >> 1 & 1;
    // Remembers the size it started with; a different size on a later frame leads to a stop and a
    // new start.
    auto start = [&] {
      f->StartCTF(w.ctfPixFmt, w.ctfPackType == 0 ? 1 : 0, true, w.ctfCompress != 0, w.ctfWidth, w.ctfHeight, ch);
      w.ctfSizeSent[0] = w.ctfWidth;
      w.ctfSizeSent[1] = w.ctfHeight;
    };
    bool ran = false;
    if (!w.ctfStopped) {
      if (w.ctfWidth != w.ctfSizeSent[0] || w.ctfHeight != w.ctfSizeSent[1]) {
        f->StopCTF(ch, false);
        if (!bypass) start();
        ran = true;
      } else {
        // The output is running in this branch, so the second test comes down to bypass. A
        // requested restart waits while a pass is in progress.
        bool const again = w.ctfRestart && !w.inPass;
        if (again || bypass != (w.ctfStopped != 0)) {
          if (bypass) {
            f->StopCTF(ch, false);
          } else {
            if (again) f->StopCTF(ch, false);
            start();
          }
          ran = true;
        }
      }
    } else {
      if (!bypass) start();
      ran = true;
    }
    // The state changes only when something was done above: stopped if bypassed, running
    // otherwise.
    if (ran) w.ctfStopped = bypass;
  }
  if (w.ltmGridBuf && w.captureTypeSpecial) {
    // Must follow the set-up or update, because the frame data may carry this buffer's handle.
    // Clearing the pointer prevents a second release.
    w.ltmGridBuf->Release(false, false);
    w.ltmGridBuf = nullptr;
  }
  if (w.syncOutput != w.syncOutputSent) {
    f->EnableSyncOutput(w.syncOutput != 0, ch);
    w.syncOutputSent = w.syncOutput;
  }
  f->EnableTileGDC(w.frameTileGDC != 0, w.frameTileGDC && w.gdcTwoPass, ch);
  // Stream 2 is set to the colour output size for tiling when the YCC output is not already in
  // use. Flags 0x03 become 0x42 here, and the stored flags are left alone.
  if (w.frameTileGDC && !w.yccEn) {
    sFlowBaseOutStrmConfig s{};
    s.width = w.inputTail[0];
    s.height = w.inputTail[1];
    ColourDmaFormat(w.clrFormat, &s.dmaFmt, &s.pType);
    s.flags = static_cast<uint8_t>((w.strmFlags[2] & ~1u) | 0x40);
    f->ConfigOutStream(2, s, 1, ch);
  }
}

// --- The still request ---------------------------------------------------------------------

bool CAlgoControlWendo::SendReqToStillFlow(unsigned long ch, sAlgoEntry* e) {
  if (!mW || ch >= mChannelCount) return false;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoWendoCh& w = mW[ch];
  IAlgoControlFlow* f = StillFlow(ch);
  if (!f || !w.engine || !w.ispReq[0].valid) {
    ALGO_ERR("ch=%lu: no still flow or no request for the frame", ch);
    return false;
  }
  sAlgoFrameMetaWendo const m = MetaW(e);
  uint32_t const mask = w.destMask[1];
  // An enabled third output takes precedence over the YCC stream, even in mode 2.
  bool const useYcc = m.mdOutputMode == 2 && !w.outputEnable[2];
  SectionHandOver(ch, m, true);
  sFlowBaseAlgDataInfo data;
  FrameDataBuild(ch, e, true, &data);
  bool const sent =
      d.sentStill == 0 ? StillSetUp(ch, m, f, data, mask, useYcc) : StillUpdate(ch, m, f, data, mask, useYcc);
  if (!sent) return false;
  // The modes and the tail need a flow that has accepted the frame, and the tail comes last
  // because StillUpdate compares with the DMA copies it refreshes.
  StillModes(ch, e, m, f, useYcc);
  StillTail(ch, f);
  return true;
}

namespace {

// Compares four 32-bit values, 16 bytes, so both arguments must have at least four elements.
bool SameRect(uint32_t const* a, uint32_t const* b) { return std::memcmp(a, b, 16) == 0; }

// A stream over the rectangle {x, y, width, height}, its flags from `old`.
sFlowBaseOutStrmConfig RectStream(uint32_t const* r, uint8_t old) {
  sFlowBaseOutStrmConfig s{};
  s.x = static_cast<uint16_t>(r[0]);
  s.y = static_cast<uint16_t>(r[1]);
  s.width = static_cast<uint16_t>(r[2]);
  s.height = static_cast<uint16_t>(r[3]);
  s.dmaFmt = 3;
  s.pType = 1;
  // Clears bit 0 and sets bit 1: 0x45 becomes 0x46.
  s.flags = static_cast<uint8_t>((old & 0xFC) | 2);
  return s;
}

}  // namespace

sFlowBaseOutStrmConfig CAlgoControlWendo::StillScalerStream(unsigned long ch, bool useYcc, uint8_t oldMask) const {
  sAlgoWendoCh const& w = mW[ch];
  sFlowBaseOutStrmConfig s{};
  s.x = w.stillYccRect[0];
  s.y = w.stillYccRect[1];
  s.width = w.stillYccRect[2];
  s.height = w.stillYccRect[3];
  // The YCC stream brings its own rectangle from clrOutRect, so the one filled in above is
  // dropped.
  if (useYcc) return YccStream(ch, w.strmFlags[2]);
  s.dmaFmt = ScalerDmaFormat(w.besOutFormat[2]);
  s.pType = w.BES[2].param;
  s.unused = static_cast<uint8_t>(w.besOutExtraLines[2]);
  // oldMask decides which old flags survive. An update passes 0xC0 and keeps bit 6, a set-up
  // passes 0x80 and takes bit 6 from bCmp alone: old 0xC3 without bCmp gives 0xC2 or 0x82.
  s.flags = static_cast<uint8_t>((w.strmFlags[0] & oldMask) | (w.BES[2].bCmp ? 0x40 : 0) | 2);
  return s;
}

// A frame after the first: what changed since the last request goes to the
// still flow; false when the flow refuses the frame's data.
bool CAlgoControlWendo::StillUpdate(unsigned long ch, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f,
                                    sFlowBaseAlgDataInfo const& data, uint32_t mask, bool useYcc) {
  sAlgoWendoCh& w = mW[ch];
  uint32_t result = 0;
  // The frame's data goes first. On a refusal nothing has been recorded as sent, so the next frame
  // finds the same differences.
  if (!FlowCheck(ch, f->UpdateAlgData(data, 0, &result, ch), "UpdateAlgData")) return false;
  if (!w.multiStep && (w.inputWidth != w.stillInputSizeSent[0] || w.inputHeight != w.stillInputSizeSent[1])) {
    w.stillInputSizeSent[0] = w.inputWidth;
    w.stillInputSizeSent[1] = w.inputHeight;
    f->UpdateInputConfig(InputRecord(ch, m.mdStillOriginX, m.mdStillOriginY, w.inputWidth, w.inputHeight), ch);
  }
  // These three switches affect both the destination mask and the vision record, so a change in
  // one resends both.
  bool const dmaChanged = w.dmaEnable[12] != w.stillDmaEnableSent[12] ||
                          w.dmaEnable[13] != w.stillDmaEnableSent[13] || w.dmaEnable[19] != w.stillDmaEnableSent[19];
  bool destChanged = dmaChanged;
  if (mask != w.procDestMaskSent[1]) {
    w.procDestMaskSent[1] = mask;
    destChanged = true;
  }
  // For the still flow this handles stream 3 alone.
  if (Stream34(ch, m, f, w.stillDmaEnableSent, true, false)) destChanged = true;
  // Stream 4 follows the whole output rectangle, not only its origin.
  if (w.dmaEnable[20] != w.stillDmaEnableSent[20] || !SameRect(w.stillOutRect, w.stillOutRectSent4)) {
    std::memcpy(w.stillOutRectSent4, w.stillOutRect, 16);
    sFlowBaseOutStrmConfig const s = RectStream(w.stillOutRect, w.strmFlags[4]);
    w.strmFlags[4] = s.flags;
    f->ConfigOutStream(4, s, 1, ch);
    f->ConfigOutStreamSelect(4, 0, ch, w.dmaEnable[20] != 0, true);
  }
  if (destChanged) f->EnableOptionalPipeDst(OptionalDstMask(ch, mask, true), ch);
  if (dmaChanged) f->SetVisProcDmaDstConfig(VisRecord(ch, true), ch);
  if (std::memcmp(w.stillYccRect, w.stillYccRectSent, sizeof w.stillYccRect) != 0) {
    std::memcpy(w.stillYccRectSent, w.stillYccRect, sizeof w.stillYccRect);
    sFlowBaseOutStrmConfig const s = StillScalerStream(ch, useYcc, 0xC0);
    f->ConfigOutStream(useYcc ? 2 : 0, s, 1, ch);
  }
  // Stream 1 is configured again when its rectangle moved or when switch 15 has just come on;
  // while the switch is off nothing is sent or recorded.
  if (w.dmaEnable[15] && (!SameRect(w.stillOutRect, w.stillOutRectSent1) || !w.stillDmaEnableSent[15])) {
    std::memcpy(w.stillOutRectSent1, w.stillOutRect, 16);
    f->ConfigOutStream(1, RectStream(w.stillOutRect, w.strmFlags[1]), 1, ch);
  }
  return true;
}

// The first frame: the still flow set up and started; false when it refuses.
bool CAlgoControlWendo::StillSetUp(unsigned long ch, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f,
                                   sFlowBaseAlgDataInfo const& data, uint32_t mask, bool useYcc) {
  sAlgoWendoCh& w = mW[ch];
  sFlowBaseSetupInfo s{};
  // Recorded as sent because the set-up carries the size; StillUpdate then stays quiet until it
  // changes.
  w.stillInputSizeSent[0] = w.inputWidth;
  w.stillInputSizeSent[1] = w.inputHeight;
  s.input = InputRecord(ch, m.mdStillOriginX, m.mdStillOriginY, w.inputWidth, w.inputHeight);
  s.input.dataSrcOverride = m.mdSelect == 1 ? 18 + static_cast<uint32_t>(ch) : 18;
  s.engineClient = w.setupParam;
  if ((w.stepMode == 2 || w.stepMode == 3) && w.stepIndex == 0) {
    uint32_t const dx = m.mdDecimationX, dy = m.mdDecimationY;
    auto div = [](uint32_t a, uint32_t b) { return b ? a / b : 0u; };
    // The decimated still frame starts at the origin, whereas VideoSetup scales its crop position.
    s.input.inX = s.input.inY = 0;
    s.input.width = static_cast<uint16_t>(div(w.inputWidth, dx));
    s.input.height = static_cast<uint16_t>(div(w.inputHeight, dy));
    s.input.dmaFmt = 4;
    s.input.packType = 1;
    s.input.dataSrcOverride = 42;
    f->SetHueMapDmaDstConfig(HueMapRecord(ch, m), ch);
  }
  std::memcpy(w.stillYccRectSent, w.stillYccRect, sizeof w.stillYccRect);
  s.streams[0] = StillScalerStream(ch, useYcc, 0x80);
  s.streamCount = 1;
  s.selection = useYcc ? 2 : 0;
  // The still flow's own input type; VideoSetup uses 0, 1, 3 or 4.
  s.pplMode = 2;
  s.dstEn = OptionalDstMask(ch, mask, true);
  s.mpMode = w.passMode;
  s.passCount = kPassCount[w.passMode];
  s.frameSignal = mFlowSync;
  if (!FlowCheck(ch, f->SetupFlow(s, ch), "SetupFlow")) return false;
  Stream34(ch, m, f, w.stillDmaEnableSent, true, true);
  // Stream34 leaves stream 4 out for the still flow, so it is configured here, with the rectangle
  // recorded for StillUpdate to compare.
  if (w.stream4En) {
    std::memcpy(w.stillOutRectSent4, w.stillOutRect, 16);
    f->ConfigOutStream(4, RectStream(w.stillOutRect, w.strmFlags[4]), 1, ch);
    f->ConfigOutStreamSelect(4, 0, ch, true, true);
  }
  // Stream 1 is needed from the first pass on when bit 0 of the pass flags is set.
  if ((m.mdPassFlags & 1) && w.passIndex == 0) {
    std::memcpy(w.stillOutRectSent1, w.stillOutRect, 16);
    f->ConfigOutStream(1, RectStream(w.stillOutRect, w.strmFlags[1]), 1, ch);
  }
  w.procDestMaskSent[1] = mask;
  w.stillPassModeSent = AlgoMetaPassMode(m.base.tm.multiPassInfo);
  f->SetVisProcDmaDstConfig(VisRecord(ch, true), ch);
  if (!FlowCheck(ch, f->StartFlow(data, ch), "StartFlow")) {
    // The flow was set up but did not start. It is exited and the running flags stay as they were,
    // so they are raised only for a started flow.
    f->ExitFlow(ch);
    return false;
  }
  w.stillFlowRunning = 1;
  mChDescr[ch].stillFlowUp = 1;
  return true;
}

// The frame's pass and step modes, and the multi-step frame's stream selections.
void CAlgoControlWendo::StillModes(unsigned long ch, sAlgoEntry* e, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f,
                                   bool useYcc) {
  sAlgoWendoCh& w = mW[ch];
  // Mode change.
  uint32_t const metaPass = PassModeOf(AlgoMetaPassMode(m.base.tm.multiPassInfo), "SendReqToStillFlow");
  uint32_t const newStep = w.multiStep ? StepModeOf(AlgoMetaStepMode(m.base.stepWord), "SendReqToStillFlow") : 0;
  // Pass and step mode go to the flow in one call, so a change in either resends both.
  if (metaPass != w.flowPassMode[1] || newStep != w.flowStepMode[1]) {
    w.flowPassMode[1] = metaPass;
    w.flowStepMode[1] = newStep;
    f->ConfigureMultiPassMultiStep(metaPass, kPassCount[metaPass], newStep, kStepCount[newStep], ch);
    if (newStep == 0) {
      w.stillInputSizeSent[0] = w.inputWidth;
      w.stillInputSizeSent[1] = w.inputHeight;
      f->UpdateInputConfig(InputRecord(ch, 0, 0, w.inputWidth, w.inputHeight), ch);
    }
    // Selection index by pass mode: modes 1 and 3 use 1, mode 2 uses 3 and a single pass uses 0.
    // Stream 1 itself is always selected at 0.
    uint32_t sel = 0;
    if (w.flowPassMode[1] != 0) {
      if (metaPass == 1 || metaPass == 3) {
        f->ConfigOutStreamSelect(1, 0, ch, true, true);
        sel = 1;
      } else if (metaPass == 2) {
        f->ConfigOutStreamSelect(1, 0, ch, true, true);
        sel = 3;
      }
    }
    f->ConfigOutStreamSelect(useYcc ? 2 : 0, sel, ch, true, true);
    f->ConfigOutStreamSelect(4, sel, ch, w.stream4En != 0, true);
  }
  if (w.multiStep) {
    UpdateMultiPassConfig(ch, e, 1);
    // The last step selects the output streams again at the same index as above, because the
    // earlier steps switched them off.
    if (w.stepIndex + 1u == kStepCount[w.stepMode]) {
      uint32_t const sel = metaPass == 1 || metaPass == 3 ? 1 : metaPass == 2 ? 3 : 0;
      if (sel) f->ConfigOutStreamSelect(1, 0, ch, true, true);
      f->ConfigOutStreamSelect(useYcc ? 2 : 0, sel, ch, true, true);
      f->ConfigOutStreamSelect(4, sel, ch, w.stream4En != 0, true);
    } else {
      // Steps before the last produce no output: streams 0 to 4 are all switched off at the
      // current pass index, or at 0 for a single pass.
      uint32_t const i = w.passMode != 0 ? w.passIndex : 0;
      for (uint32_t k = 0; k <= 3; ++k) f->ConfigOutStreamSelect(k, i, ch, false, true);
      f->ConfigOutStreamSelect(4, i, ch, false, true);
    }
  }
}

// The DMA enables, the sync output, the held LTM grid and the tiled GDC.
void CAlgoControlWendo::StillTail(unsigned long ch, IAlgoControlFlow* f) {
  sAlgoWendoCh& w = mW[ch];
  // Runs after StillUpdate and Stream34, which still need the old DMA copy.
  DmaEnables(ch, f, true);
  if (w.stillSyncOutput != w.stillSyncOutputSent) {
    f->EnableSyncOutput(w.stillSyncOutput != 0, ch);
    w.stillSyncOutputSent = w.stillSyncOutput;
  }
  // Same release as in VideoTail. The pointer is shared by both requests, so whichever comes first
  // clears it for the other.
  if (w.ltmGridBuf && w.captureTypeSpecial) {
    w.ltmGridBuf->Release(false, false);
    w.ltmGridBuf = nullptr;
  }
  f->EnableTileGDC(w.frameTileGDC != 0, w.frameTileGDC && w.gdcTwoPass, ch);
  // Here stream 2 is set for each tiled frame, without the yccEn test that VideoTail makes.
  if (w.frameTileGDC) {
    sFlowBaseOutStrmConfig s{};
    s.width = w.inputTail[0];
    s.height = w.inputTail[1];
    ColourDmaFormat(w.clrFormat, &s.dmaFmt, &s.pType);
    s.flags = static_cast<uint8_t>((w.strmFlags[2] & ~1u) | 0x40);
    f->ConfigOutStream(2, s, 1, ch);
  }
}
