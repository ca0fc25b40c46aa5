#include "camera/isp_logical_dma.h"

#include <cstdio>
#include <cstring>

#include "camera/isp_register_map.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/bundle.h"

using namespace isp_map;

namespace {

// The DMAs of each section, companion blocks left out.
struct SectionList {
  uint32_t count;
  uint32_t ids[34];
};
SectionList const kSectionDmas[kSectionCount] = {
    {0, {}},                                                                  // 0
    {3, {0, 1, 3}},                                                           // 1
    {1, {4}},                                                                 // 2
    {3, {5, 6, 8}},                                                           // 3
    {1, {9}},                                                                 // 4
    {3, {10, 11, 13}},                                                        // 5
    {1, {14}},                                                                // 6
    {3, {15, 16, 18}},                                                        // 7
    {1, {19}},                                                                // 8
    {1, {20}},                                                                // 9
    {1, {22}},                                                                // 10
    {1, {24}},                                                                // 11
    {1, {25}},                                                                // 12
    {1, {26}},                                                                // 13
    {1, {27}},                                                                // 14
    {8, {28, 29, 30, 31, 32, 33, 34, 35}},                                    // 15
    {8, {36, 37, 38, 39, 40, 41, 42, 43}},                                    // 16
    {0, {}},                                                                  // 17
    {15, {44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58}},       // 18
    {15, {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73}},       // 19
    {5, {74, 75, 76, 77, 78}},                                                // 20
    {5, {79, 80, 81, 82, 83}},                                                // 21
    {7, {87, 88, 90, 92, 94, 96, 97}},                                        // 22
    {8, {98, 115, 118, 122, 125, 126, 127, 128}},                             // 23
    {6, {99, 102, 106, 109, 112, 131}},                                       // 24
    {10, {132, 133, 134, 138, 139, 140, 141, 143, 145, 146}},                 // 25
    {9, {147, 149, 151, 152, 153, 154, 156, 158, 159}},                       // 26
    {12, {162, 164, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175}},       // 27
    {0, {}},                                                                  // 28
    {3, {176, 177, 178}},                                                     // 29
    {3, {179, 180, 181}},                                                     // 30
    {6, {182, 183, 184, 185, 186, 187}},                                      // 31
    {3, {188, 189, 190}},                                                     // 32
    {4, {191, 192, 193, 194}},                                                // 33
    {3, {195, 196, 197}},                                                     // 34
    {3, {198, 199, 200}},                                                     // 35
    {2, {201, 202}},                                                          // 36
    {5, {203, 204, 205, 206, 207}},                                           // 37
    {0, {}},                                                                  // 38
    {0, {}},                                                                  // 39
    {0, {}},                                                                  // 40
    {2, {160, 161}},                                                          // 41
};

bool In(uint32_t id, uint32_t const* list, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k)
    if (list[k] == id) return true;
  return false;
}

constexpr uint32_t kShift2[] = {31, 32, 39, 40, 49, 50, 64, 65, 102, 106, 109, 112, 118, 122, 125, 128};
constexpr uint32_t kShift1[] = {52, 67, 83, 134};
constexpr uint32_t kShift3[] = {99, 115};
constexpr uint32_t kCompressed[] = {1, 6, 11, 16, 20, 22, 88, 90, 92, 94, 141, 143, 147, 149, 154, 156, 162, 164};
constexpr uint32_t kCompanding[] = {83, 99, 102, 106, 109, 112, 115, 118, 122, 125, 128, 134};
constexpr uint32_t kWordA[] = {102, 134};
constexpr uint32_t kWordsB[] = {83, 118};

template <size_t N>
bool In(uint32_t id, uint32_t const (&list)[N]) {
  return In(id, list, N);
}

uint32_t Default(uint32_t offset) {
  CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
  return image ? image->RegValue(offset) : 0;
}

}  // namespace

// --- register actions --------------------------------------------------------

CISPRegAction::CISPRegAction(char const* name, CObject* parent, uint32_t n, uint32_t word, uint32_t* packetBuffer,
                             uint32_t packetBytes, bool pio)
    : CObject(name, parent),
      actions(new _sRegActionPair[n]),
      maxActions(n),
      creatorWord(word),
      packets(packetBuffer),
      packetCapacity(packetBytes / 4),
      pioMode(pio) {}

CISPRegAction::~CISPRegAction() { delete[] actions; }

bool CISPRegAction::AddGroup(_sRegActionPair const* pairs, uint32_t count) {
  if (pioMode) {
    // Consecutive registers go as one packet; others one by one.
    for (uint32_t k = 0; k < count;) {
      uint32_t run = 1;
      uint32_t values[17];
      values[0] = pairs[k].value;
      while (k + run < count && run < 17 && pairs[k + run].offset == pairs[k].offset + 4 * run) {
        values[run] = pairs[k + run].value;
        ++run;
      }
      if (AddContentsUisngPio(pairs[k].offset, values, run) != 0) return false;
      k += run;
    }
    return true;
  }
  if (count > maxActions - actionCount) {
    dropped = true;
    return false;
  }
  std::memcpy(actions + actionCount, pairs, sizeof *pairs * count);
  actionCount += count;
  return true;
}

uint32_t CISPRegAction::AddContentsUisngPio(uint32_t offset, uint32_t* values, uint32_t count) {
  uint32_t const n = packets ? CPIODMA::GenPIOOneWrite(packets + packetWords, packetCapacity - packetWords, values,
                                                       count, CPIODMA::kRegisterBase + offset)
                             : 0;
  if (count && !n) {
    dropped = true;
    return CIspHWRegConfigWendo::kFailed;
  }
  packetWords += n;
  return 0;
}

uint32_t CISPRegAction::AddPioPacketForATable(uint32_t, void* src, _eSrcTableElementSize size) {
  packetWords += CPIODMA::GenPIOOneCompOfTableWrite(packets + packetWords, packetCapacity - packetWords, src, size,
                                                    0, 0, 0, tableState);
  return 0;
}

void CISPRegAction::DumpAction(CBundle* bundle, uint32_t directory) const {
  if (!bundle || !actions) return;
  uint32_t const count = actionCount < maxActions ? actionCount : maxActions;
  uint32_t const file = bundle->CreateFile("Action", 6, count * 8, directory, kActionFileKind);
  if (file == CBundle::kNone) return;
  bundle->WriteFile(file, count * 8, actions, 0, 0);
}

void CISPRegAction::Reset() {
  actionCount = packetWords = tableState = 0;
  dropped = false;
}

CISPRegActionWendo::CISPRegActionWendo(char const* name, CObject* parent, uint32_t n, uint32_t word,
                                       uint32_t* packetBuffer, uint32_t packetBytes, bool pio, bool list)
    : CISPRegAction(name, parent, n, word, packetBuffer, packetBytes, pio), hasCompandingList(list) {}

bool CISPRegActionWendo::AddCompanding(uint32_t offset, uint32_t value) {
  if (!hasCompandingList) return false;
  if (compandingCount >= kCompanding) {
    CLogger::Print("ERR: [%s] component action 0x%x refused: %u already pending\n", Name(), offset, compandingCount);
    return false;
  }
  companding[compandingCount++] = {offset, value};
  return true;
}

// Each pending action writes its value with bit 1 = the previous flag of its
// register's pair (flipped for the next job), or 1 when the register has no
// pair. Then the two halves of the pair table follow their leaders (pair 0
// and pair 7). Nothing pending leaves the pairs alone.
void CISPRegActionWendo::TakeCmpnAction(CIspHWRegConfig* bank, _sRegActionPair* table) {
  if (!hasCompandingList || !bank || !table) return;
  for (uint32_t k = 0; k < compandingCount; ++k) {
    uint32_t const offset = companding[k].offset;
    uint32_t b = 1;
    for (uint32_t e = 0; e < kCompanding; ++e)
      if (table[e].offset == offset) {
        uint32_t const t = table[e].value;
        table[e].value = t == 0 ? 1 : 0;
        b = t & 1;
        break;
      }
    bank->WriteRegValue(offset, (companding[k].value & ~2u) | b << 1);
  }
  if (compandingCount) {
    for (uint32_t e = 1; e < 6; ++e) table[e].value = table[0].value;
    for (uint32_t e = 6; e < kCompanding; ++e)
      if (e != 7) table[e].value = table[7].value;
  }
  compandingCount = 0;
}

// --- logical DMAs ------------------------------------------------------------

CISPLogicalDMA::CISPLogicalDMA(char const* name, CObject* parent, uint16_t w) : CObject(name, parent), window(w) {}

uint32_t CISPLogicalDMAWendo::TypeOf(uint32_t id) {
  if (id >= kIds) return kNotConverted;
  sIspSegment const& s = kSegments[kDmaSegment[id]];
  if (s.dmaRead) return s.size == 36 ? 0 : s.size == 28 ? 1 : s.size == 44 ? 2 : kNotConverted;
  return s.size == 52 ? 4 : s.size == 28 ? 5 : s.size == 68 ? 6 : kNotConverted;
}

CISPLogicalDMAWendo::CISPLogicalDMAWendo(char const* name, CObject* parent, uint32_t dmaId, bool comp)
    : CISPLogicalDMA(name, parent, static_cast<uint16_t>(kSegments[kDmaSegment[dmaId < kIds ? dmaId : 0]].first)),
      id(dmaId),
      type(TypeOf(dmaId)),
      sizeShift(In(dmaId, kShift2) ? 2 : In(dmaId, kShift1) ? 1 : In(dmaId, kShift3) ? 3 : 0),
      section(kSegments[kDmaSegment[dmaId < kIds ? dmaId : 0]].section),
      compression(comp ? 1 : 0) {
  // The register window's offset is 19 bits; the 16-bit field of the base
  // is widened here.
  window = kSegments[kDmaSegment[dmaId < kIds ? dmaId : 0]].first;
  d0 = Default(window);
  uint32_t const w1 = Default(window + 4), w2 = Default(window + 8);
  d1Low = w1 & 0x7FF;
  d1High = w1 >> 16 & 0x7FF;
  d2Low = w2 & 0xFF;
  d2High = w2 >> 16 & 0x1FF;
  if (In(dmaId, kCompanding)) {
    companions |= 1;
    companding[0] = 0;
    companding[1] = 0x40;
    companding[2] = 0;
  }
  if (In(dmaId, kWordA)) {
    companions |= 2;
    wordA = 0x4001;
  }
  if (In(dmaId, kWordsB)) {
    companions |= 4;
    wordsB[0] = 0x4001;
  }
  patchCapable = dmaId == kPatchDma;
}

CISPLogicalDMAWendo::~CISPLogicalDMAWendo() = default;

void CISPLogicalDMAWendo::SetEnable(bool enable) {
  enabled = enable;
  if (!enable) patchRequest = 0;
}

void CISPLogicalDMAWendo::GetDmaInfo(uint32_t& addressRegister, uint32_t& isRead) const {
  addressRegister = type == 0 || type == 1 || type == 2 || type == 5 ? window + 16
                    : type == 4 || type == 6                         ? window + 20
                                                                     : window;
  isRead = type <= 2 || type == kNotConverted ? 1 : 0;
}

void CISPLogicalDMAWendo::SetupPatchDma(bool enable, uint64_t px, uint64_t py, uint64_t length, void* table,
                                        uint64_t tableBytes) {
  patchRequest = enable ? 1 : 0;
  patchX = static_cast<uint32_t>(px);
  patchY = static_cast<uint32_t>(py);
  patchLength = static_cast<uint32_t>(length);
  patchTable = table;
  patchTableBytes = static_cast<uint32_t>(tableBytes);
}

void CISPLogicalDMAWendo::DMACompBfrConfig(uint64_t pitch, uint64_t hdrSize, uint64_t data, uint64_t dSize,
                                           uint64_t cont) {
  headerPitch = pitch;
  headerSize = hdrSize;
  dataAddress = data;
  dataSize = dSize;
  continuation = cont;
  compressionBufferValid = 1;
}

void CISPLogicalDMAWendo::DMACmpnConfig(_sCmpnDmaParameterCmpn const* cmpn, _sCmpnDmaParameterComp const* comp) {
  if (cmpn) {
    companding[0] = (companding[0] & ~3u) | (cmpn->bit1 & 1u) << 1 | (cmpn->bit0 & 1u);
    companding[1] = (companding[1] & 0x3F) | cmpn->word1 << 6;
    companding[2] = (companding[2] & ~0x1FFFu) | (cmpn->word2 & 0x1FFF);
    for (uint32_t k = 0; k < 4; ++k) curve[k] = (curve[k] & 0x3F) | cmpn->curve[k] << 6;
    curveDirty = 1;
  }
  if (comp) {
    uint32_t* word = id == 102 || id == 134 ? &wordA : id == 83 || id == 118 ? &wordsB[0] : nullptr;
    if (word) *word = (*word & ~0xFF01u) | uint32_t{comp->value} << 8 | (comp->flag & 1u);
  }
}

uint32_t CISPLogicalDMAWendo::DefaultAt(uint32_t offset) const { return Default(offset); }

uint32_t CISPLogicalDMAWendo::Control() const {
  return formatFlag << 16 | (format & 0xFF) << 8 | uint32_t{flagByte1} << 18 | uint32_t{flagByte2} << 19 |
         uint32_t{flagByte3} << 17 | 2;
}

bool CISPLogicalDMAWendo::Dump2(CFile* file, bool bank) {
  if (!file) return false;
  // The largest DMA writes 17 words, its compression block 9, the
  // companions 10 and the patch step 2.
  CISPRegActionWendo scratch("Dump2", nullptr, 64, 0, nullptr, 0, false, false);
  uint8_t const dirty = curveDirty;
  Convert(&scratch, false);
  curveDirty = dirty;
  bool ok = true;
  for (uint32_t k = 0; k < scratch.actionCount && ok; ++k)
    ok = file->Print("mem -32 $ISP_BANK_%d_ADDR+0x%x  0x%x ;\n", bank ? 1 : 0, scratch.actions[k].offset,
                     scratch.actions[k].value) > 0;
  return ok;
}

bool CISPLogicalDMAWendo::Convert(CISPRegActionWendo* action, bool announce) {
  if (!action) return false;
  bool ok = true;
  uint32_t const w = window;
  if (!enabled) {
    _sRegActionPair const pair{w, d0 & ~1u};
    ok = action->AddGroup(&pair, 1);
  } else if (type != kNotConverted) {
    uint32_t v[17] = {};
    uint32_t n = 0;
    v[0] = (d0 & ~1u) | 1;
    v[1] = d1Low | d1High << 16;
    v[2] = d2Low | d2High << 16;
    uint32_t const addr = static_cast<uint32_t>(address) & ~63u;
    uint32_t const pitch = compression ? 0 : stride & 0xFFC0;
    uint32_t const tail = tailLow | (tailHigh & 0xFu) << 16 | uint32_t{burst} << 20;
    uint32_t compAt = 0, compType = 0;
    switch (type) {
      case 0:
        v[3] = Control(), v[4] = addr, v[5] = pitch, v[6] = (x & 0x1FFF) | (y & 0x1FFF) << 16;
        v[7] = (width & 0x3FFFu) | (height & 0x3FFFu) << 16, v[8] = tail, n = 9, compAt = w + 36, compType = 3;
        break;
      case 1:
      case 5:
        v[3] = 0, v[4] = addr, v[5] = (size >> sizeShift) & 0x3FFFFFF, v[6] = DefaultAt(w + 24) & 1, n = 7;
        break;
      case 2:
        v[3] = Control(), v[4] = addr, v[5] = pitch, v[6] = x & 0xFFFFF, v[7] = y & 0xFFFFF, v[8] = width;
        v[9] = height, v[10] = tail, n = 11, compAt = w + 44, compType = 3;
        break;
      case 4:
        v[3] = mode0 | mode1 << 1, v[4] = Control(), v[5] = addr, v[6] = pitch;
        v[7] = (x & 0x1FFF) | (y & 0x1FFF) << 16, v[8] = (width & 0x3FFFu) | (height & 0x3FFFu) << 16, v[9] = tail;
        v[10] = DefaultAt(w + 40) & 3, v[11] = (x2 & 0x1FFFu) | (y2 & 0x1FFFu) << 16;
        v[12] = (width2 & 0x3FFFu) | (height2 & 0x3FFFu) << 16, n = 13, compAt = w + 52, compType = 7;
        break;
      case 6:
        v[3] = 0, v[4] = Control(), v[5] = addr, v[6] = pitch, v[7] = x & 0xFFFFF, v[8] = y & 0xFFFFF;
        v[9] = width, v[10] = height, v[11] = tail, v[12] = DefaultAt(w + 48) & 3, v[13] = x2 & 0xFFFFFu;
        v[14] = width2 & 0xFFFFFu, v[15] = y2 & 0xFFFFFu, v[16] = height2 & 0xFFFFFu, n = 17, compAt = w + 68;
        compType = 7;
        break;
    }
    _sRegActionPair pairs[17] = {};
    for (uint32_t k = 0; k < n; ++k) pairs[k] = {w + 4 * k, v[k]};
    ok = action->AddGroup(pairs, n);
    if (compAt && In(id, kCompressed)) ok = Convert2HWActionComp(action, compType, compAt) && ok;
    if ((type == 1 || type == 5) && (companions & 1)) ok = Convert2HWActionCmpn(action, w + 28) && ok;
  }
  if (patchCapable && patchSlot < 2) {
    if (patchRequest && enabled) {
      _sRegActionPair const pairs[2] = {{0x14568, 1u | (patchX & 0x7FF) << 1 | (patchY & 0x7FF) << 12},
                                        {0x1456C, patchLength & 0xFFF}};
      ok = action->AddGroup(pairs, 2) && ok;
      if (announce) CLogger::Print("Here we setup the PatchDma for id %d\n", id);
      action->AddPioPacketForATable(124, patchTable, eSrcTableElement32);
    } else {
      _sRegActionPair const pair{0x14568, 0x8010};
      ok = action->AddGroup(&pair, 1) && ok;
    }
  }
  return ok;
}

bool CISPLogicalDMAWendo::Convert2HWActionComp(CISPRegActionWendo* action, uint32_t t, uint32_t r) {
  uint64_t const W = width + 2ull * x, H = height + 2ull * y;
  uint64_t const bpp = DMAPixelCountGet(format);
  uint64_t pitch, hSize, dAddr, dSize, cont;
  if (compressionBufferValid) {
    pitch = headerPitch, hSize = headerSize, dAddr = dataAddress, dSize = dataSize, cont = continuation & 0xFFFFFFF;
  } else {
    static constexpr uint64_t kTile[3][2] = {{128, 1}, {32, 4}, {16, 8}};
    uint64_t const tw = kTile[tileMode][0], th = kTile[tileMode][1];
    dSize = ((W * H * bpp + 7) / 8 + 127) & 0x3FFFFF80;
    pitch = ((W / tw) * (4ull << (hdrA + hdrB)) + 127) & ~127ull;
    uint64_t const rows = H / th, div = 1ull << hdrA;
    hSize = (rows + div - 1) / div * pitch;
    dAddr = address + hSize;
    cont = 0;
  }
  uint32_t const defaultWord = DefaultAt(t == 3 ? r + 12 : r);
  uint32_t const control = (defaultWord & ~15u) | compression | uint32_t{hdrC} << 1 | (hdrA & 3u) << 2;
  uint32_t v[9];
  auto lo = [](uint64_t a) { return static_cast<uint32_t>(a); };
  if (t == 3) {
    v[0] = lo(dAddr) & ~127u, v[1] = lo(dAddr + dSize) & ~127u, v[2] = lo(address + hSize) & ~127u;
    v[3] = control, v[4] = lo(pitch) & 0x3FFFFFFC, v[5] = v[6] = v[7] = v[8] = 0;
  } else {
    v[0] = control, v[1] = lo(pitch) & 0x3FFFFFFC, v[2] = lo(dAddr) & ~127u, v[3] = lo(dAddr + dSize) & ~127u;
    v[4] = lo(address + hSize) & ~127u, v[5] = 0, v[6] = DefaultAt(r + 24), v[7] = DefaultAt(r + 28);
    v[8] = lo(cont);
  }
  _sRegActionPair pairs[9];
  for (uint32_t k = 0; k < 9; ++k) pairs[k] = {r + 4 * k, v[k]};
  return action->AddGroup(pairs, 9);
}

bool CISPLogicalDMAWendo::Convert2HWActionCmpn(CISPRegActionWendo* action, uint32_t r) {
  _sRegActionPair pairs[12];
  uint32_t n = 0;
  if (companions & 2) {
    pairs[n++] = {r, wordA};
    r += 4;
  }
  if (companions & 4) {
    pairs[n++] = {r, wordsB[0]};
    r += 8;
  }
  for (uint32_t k = 0; k < 3; ++k) pairs[n++] = {r + 4 * k, companding[k]};
  if (companding[0] & 1) action->AddCompanding(r, 1);
  bool const curveNow = curveDirty != 0;
  if (curveNow)
    for (uint32_t k = 0; k < 5; ++k) pairs[n++] = {r + 12 + 4 * k, curve[k]};
  bool const ok = action->AddGroup(pairs, n);
  if (ok && curveNow) curveDirty = 0;
  return ok;
}

CISPLogicalFDDMAWendo::CISPLogicalFDDMAWendo(char const* name, CObject* parent, uint32_t id)
    : CISPLogicalDMA(name, parent, 0), fdId(id) {}

void CISPLogicalFDDMAWendo::GetDmaInfo(uint32_t& addressRegister, uint32_t& isRead) const {
  addressRegister = window;
  isRead = fdId <= 2 ? 1 : 0;
}

void CISPLogicalFDDMAWendo::WriteToHW(uint32_t bank) {
  constexpr uint64_t kFd = 0x22BF17000ull, kFdBanked = 0x22BF80300ull;
  uint64_t const banked = kFdBanked + (bank ? 0x100 : 0);
  uint32_t const a = static_cast<uint32_t>(address);
  switch (fdId) {
    case 0:
      soc::Write32(kFd + 0x14, a);
      soc::Write32(kFd + 0x08, stride);
      soc::Write32(kFd + 0x04, format);
      break;
    case 1:
      soc::Write32(kFd + 0x0C, (soc::Read32(kFd + 0x0C) & 0xFFFF0000u) | stride);
      soc::Write32(kFd + 0x18, a);
      break;
    case 2:
      soc::Write32(kFd + 0x0C, (soc::Read32(kFd + 0x0C) & 0xFFFFu) | uint32_t{stride} << 16);
      soc::Write32(kFd + 0x1C, a);
      break;
    case 3:
    case 4:
    case 5:
      soc::Write32(banked + 4 * (fdId - 3), a);
      soc::Write32(banked + 0x0C + 4 * (fdId - 3), stride);
      break;
    case 6:
    case 7:
    case 8:
    case 9:
      soc::Write32(banked + 0x18 + 4 * (fdId - 6), a);
      break;
    default:
      break;
  }
}

// --- the manager -------------------------------------------------------------

uint32_t CISPLogicalDMAManagerWendo::SectionDmas(uint32_t s, uint32_t const** ids) {
  if (s >= kSectionCount) {
    *ids = nullptr;
    return 0;
  }
  *ids = kSectionDmas[s].ids;
  return kSectionDmas[s].count;
}

uint32_t CISPLogicalDMAManagerWendo::SourceSections(uint32_t source, uint32_t out[2]) {
  struct Row {
    uint32_t source, count, sections[2];
  };
  static constexpr Row kRows[] = {{14, 1, {1}},  {15, 1, {3}},  {16, 1, {5}},  {17, 1, {7}},      {18, 1, {9}},
                                  {19, 1, {10}}, {20, 1, {11}}, {21, 1, {12}}, {22, 2, {13, 14}}, {23, 2, {9, 10}},
                                  {26, 1, {34}}, {27, 1, {35}}, {28, 1, {29}}, {29, 1, {30}},     {30, 1, {31}},
                                  {31, 1, {32}}, {32, 1, {21}}, {33, 1, {23}}, {34, 1, {24}},     {35, 1, {22}},
                                  {36, 1, {25}}, {38, 1, {26}}, {39, 1, {41}}, {40, 1, {36}},     {42, 1, {37}}};
  for (Row const& r : kRows)
    if (r.source == source) {
      out[0] = r.sections[0];
      out[1] = r.sections[1];
      return r.count;
    }
  return 0;
}

uint32_t CISPLogicalDMAManagerWendo::DestinationSections(uint32_t destination, uint32_t out[2]) {
  struct Row {
    uint32_t destination, count, sections[2];
  };
  static constexpr Row kRows[] = {
      {560, 1, {2}},  {561, 1, {4}},  {562, 1, {6}},  {563, 1, {8}},  {564, 1, {18}}, {565, 1, {19}},
      {566, 1, {39}}, {567, 1, {40}}, {568, 1, {34}}, {569, 1, {35}}, {570, 1, {29}}, {571, 1, {30}},
      {574, 1, {31}}, {575, 1, {32}}, {576, 2, {15, 17}}, {577, 2, {16, 17}}, {578, 1, {20}}, {579, 1, {21}},
      {580, 1, {23}}, {581, 1, {24}}, {582, 1, {22}}, {583, 1, {25}}, {584, 1, {26}}, {585, 1, {27}},
      {586, 1, {36}}, {588, 1, {37}}, {589, 1, {28}}};
  for (Row const& r : kRows)
    if (r.destination == destination) {
      out[0] = r.sections[0];
      out[1] = r.sections[1];
      return r.count;
    }
  return 0;
}

CISPLogicalDMAManagerWendo::CISPLogicalDMAManagerWendo(char const* name, CObject* parent) : CObject(name, parent) {
  patchMemorySize = CPIODMA::GenPIOTableWriteMaximumSize(124);
  patchMemory = static_cast<uint32_t*>(IspSharedMalloc(patchMemorySize, kPatchTag));
  if (!patchMemory) CLogger::Print("ERR: [%s] NULL != pPatchDmaSettingSharedMemory\n", Name());
  action = new CISPRegActionWendo(Name(), this, kActionPairs, 0x80000, patchMemory, patchMemorySize, false);
}

CISPLogicalDMAManagerWendo::~CISPLogicalDMAManagerWendo() {
  delete action;
  for (auto& d : dmas) {
    delete d;
    d = nullptr;
  }
  for (auto& d : fdDmas) {
    delete d;
    d = nullptr;
  }
  IspSharedRelease(patchMemory, kPatchTag);
}

CISPLogicalDMAWendo* CISPLogicalDMAManagerWendo::GetDma(uint32_t id, bool comp) {
  if (id >= CISPLogicalDMAWendo::kIds) {
    CLogger::Print("ERR: [%s] logical DMA %u past the last\n", Name(), id);
    return nullptr;
  }
  if (!dmas[id]) dmas[id] = new CISPLogicalDMAWendo(Name(), this, id, comp);
  dmas[id]->setCompEn(comp ? 1 : 0);
  return dmas[id];
}

CISPLogicalFDDMAWendo* CISPLogicalDMAManagerWendo::GetFDDma(uint32_t id) {
  if (id >= kFdDmas) return nullptr;
  if (!fdDmas[id]) fdDmas[id] = new CISPLogicalFDDMAWendo(Name(), this, id);
  return fdDmas[id];
}

bool CISPLogicalDMAManagerWendo::DisableAllDMABySection(uint32_t s) {
  uint32_t const* ids = nullptr;
  uint32_t const n = SectionDmas(s, &ids);
  if (s >= kSectionCount) return false;
  for (uint32_t k = 0; k < n; ++k) {
    CISPLogicalDMAWendo* d = GetDma(ids[k], false);
    d->SetEnable(false);
  }
  return true;
}

bool CISPLogicalDMAManagerWendo::DisableAllDMABySource(uint32_t source) {
  if (source >= 43) return false;
  uint32_t sections[2];
  uint32_t const n = SourceSections(source, sections);
  for (uint32_t k = 0; k < n; ++k) DisableAllDMABySection(sections[k]);
  return true;
}

bool CISPLogicalDMAManagerWendo::DisableAllDMAByDestination(uint32_t destination) {
  if (destination >= 590) return false;
  uint32_t sections[2];
  uint32_t const n = DestinationSections(destination, sections);
  for (uint32_t k = 0; k < n; ++k) DisableAllDMABySection(sections[k]);
  return true;
}

bool CISPLogicalDMAManagerWendo::Convert2HWActionForSection(uint32_t s) {
  uint32_t const* ids = nullptr;
  uint32_t const n = SectionDmas(s, &ids);
  bool ok = s < kSectionCount;
  for (uint32_t k = 0; k < n; ++k)
    // A DMA never made is disabled: it is made (and so disabled) here.
    ok = GetDmaKeep(ids[k])->Convert2HWAction(action) && ok;
  return ok;
}

void CISPLogicalDMAWendo::Dump(CBundle* bundle, uint32_t directory) const {
  if (!bundle || !enabled) return;
  uint32_t const bytes = uint32_t{height} * stride;
  char name[16];
  int const length = snprintf(name, sizeof name, "dma_%u", id);
  uint32_t const file = bundle->CreateFile(name, static_cast<uint32_t>(length), bytes, directory, 0);
  if (file == CBundle::kNone) return;
  if (address != 0 && bytes != 0) bundle->WriteFile(file, bytes, reinterpret_cast<void const*>(address), 0, 0);
  uint32_t addressRegister = 0, isRead = 0;
  GetDmaInfo(addressRegister, isRead);
  uint32_t const tags[5] = {id, stride, height, addressRegister, isRead};
  for (uint32_t k = 0; k < 5; ++k) bundle->SetTag(file, k, tags[k]);
}

void CISPLogicalDMAManagerWendo::DumpDMABySection(uint32_t s, CBundle* bundle, uint32_t directory) const {
  uint32_t const* ids = nullptr;
  uint32_t const n = SectionDmas(s, &ids);
  for (uint32_t k = 0; k < n; ++k)
    if (dmas[ids[k]]) dmas[ids[k]]->Dump(bundle, directory);
}

void CISPLogicalDMAManagerWendo::DumpAction(CBundle* bundle, uint32_t directory) const {
  if (action) action->DumpAction(bundle, directory);
}

uint64_t CISPLogicalDMAManagerWendo::GetWholeDMASizeBySection(uint32_t s) {
  uint32_t const* ids = nullptr;
  uint32_t const n = SectionDmas(s, &ids);
  uint64_t total = 0;
  for (uint32_t k = 0; k < n; ++k)
    if (dmas[ids[k]] && dmas[ids[k]]->enabled) total += uint64_t{dmas[ids[k]]->height} * dmas[ids[k]]->stride;
  return total;
}
