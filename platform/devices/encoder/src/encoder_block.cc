#include "encoder/encoder_block.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace encoder {

const McpuUnit kMcpuUnits[11] = {
    {"MCPU_MbInput", 0x1160000, 0x1164000, 0x1168000, 4, 0x3000, 0x4000},
    {"MCPU_IntraEst", 0x1240000, 0x1241000, 0x1242000, 5, 0x1000, 0x1000},
    {"MCPU_MotionEst", 0x1180000, 0x1184000, 0x1188000, 6, 0x2000, 0x3000},
    {"MCPU_ModeDecision", 0x1260000, 0x1261000, 0x1262000, 7, 0x1000, 0x1000},
    {"MCPU_ReconLuma", 0x1280000, 0x1281000, 0x1282000, 8, 0x1000, 0x1000},
    {"MCPU_ReconChroma", 0x12A0000, 0x12A1000, 0x12A2000, 9, 0x1000, 0x1000},
    {"MCPU_CAVLC", 0x12C0000, 0x12C4000, 0x12C8000, 13, 0x1000, 0x1000},
    {"MCPU_Md5", 0x1320000, 0x1324000, 0x1328000, 18, 0x2000, 0x2000},
    {"MCPU_Rcr5", 0x1360000, 0x1364000, 0x1368000, 20, 0x1800, 0x2000},
    {"MCPU_Bef5", 0x1380000, 0x1384000, 0x1388000, 21, 0x1000, 0x1800},
    {"MCPU_Seb5", 0x13C0000, 0x13C4000, 0x13C8000, 22, 0x1800, 0x2000},
};

namespace {
constexpr uint32_t kBit24 = 1u << 24, kBit25 = 1u << 25, kBit26 = 1u << 26;
}

EncoderBlock::EncoderBlock() : soc::Device("encoder", kWindowSize) {
  SetReg<uint32_t>(kVersion, kVersionValue);
  W1C(kDoneStatus);
  W1C(kAvcTranscodeStatus);
  W1C(kHevcEngineStatus[0]);
  W1C(kHevcEngineStatus[1]);
  W1C(kDmaIrqStatus);
  for (const McpuUnit& u : kMcpuUnits) W1C(u.control + kMcpuStatus);
  OnWrite(kDmaIrqEnable, [this](soc::Access& a) {
    Store(a);
    Update();
  });
  OnRead(kDmaStatus, [this](soc::Access& a) {
    uint32_t value = static_cast<uint32_t>(kDmaEntries - dma_.size()) & 0x3F;
    if (!dma_.empty()) value |= 1u << 31;
    a.SetValue(value);
  });
  OnWrite(kDmaCommand, [this](soc::Access& a) {
    Store(a);
    Dma(static_cast<uint32_t>(a.Value()));
  });
  OnWrite(0x136800C, [this](soc::Access& a) {
    Store(a);
    if (a.Value() == 8 && !rcrFifoHeld_) {
      SetReg<uint32_t>(0x1368014, Reg<uint32_t>(0x1368014) | 8);
      Update();
    }
  });
  OnWrite(kReset, [this](soc::Access& a) {
    uint32_t before = Reg<uint32_t>(kReset);
    uint32_t after = static_cast<uint32_t>(a.Value());
    for (unsigned bit = 0; bit < 32; ++bit) {
      uint32_t m = 1u << bit;
      if ((before ^ after) & m) {
        resetLog_ += (after & m) ? '+' : '-';
        resetLog_ += std::to_string(bit);
        resetLog_ += ' ';
      }
    }
    Store(a);
  });
  OnWrite(kLrmeGo, [this](soc::Access& a) {
    Store(a);
    if (a.Value() == 3) {
      ++lrmeGoes_;
      if (memory_) Timed([this] { RunLrme(); });
      if (schedule_) schedule_(delay_, [this] { StageDue(kDoneLrme); });
    }
  });
  for (unsigned i = 0; i < 3; ++i) {
    OnWrite(kPipeGo[i], [this, i](soc::Access& a) {
      Store(a);
      if (a.Value() == 3) pipeArmed_ |= 1u << i;
      if (pipeArmed_ == 7) {
        ++pipeGoes_;
        pipeArmed_ = 0;
        Timed([this] { RunAvcPipe(); });
        if (schedule_) schedule_(delay_, [this] { StageDue(kDonePipe); });
      }
    });
  }
  // Bit 0 of the context select starts the HEVC pipe when the mode word
  // (0x1110000, bit 0 the codec) names HEVC; for H.264 it closes the
  // programming and the pipe starts with its three units (kPipeGo).
  OnWrite(0x1110120, [this](soc::Access& a) {
    Store(a);
    if ((a.Value() & 1) && (Reg<uint32_t>(kModeWord) & 1)) {
      ++hevcPipeGoes_;
      hevcPipeError_ = false;
      if (memory_) Timed([this] { CodeHevcPipe(); });
      if (schedule_) schedule_(delay_, [this] { StageDue(kDoneHevcPipe); });
    }
  });
  OnWrite(kHevcEngineGo[1], [this](soc::Access& a) {
    Store(a);
    if (a.Value() == 3) {
      ++hevcTranscodeGoes_;
      hevcXcError_ = false;
      if (memory_) Timed([this] { CodeHevcTranscode(); });
      if (schedule_) schedule_(delay_, [this] { StageDue(kDoneHevcTranscode); });
    }
  });
  OnWrite(kTranscodeGo, [this](soc::Access& a) {
    Store(a);
    if (a.Value() == 3) {
      ++transcodeGoes_;
      if (memory_) Timed([this] { CodeAvcFrame(); });
      if (schedule_) schedule_(delay_, [this] { StageDue(kDoneTranscode); });
    }
  });
}

EncoderBlock::~EncoderBlock() = default;

void EncoderBlock::Timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto spent = std::chrono::steady_clock::now() - start;
  codingNs_.fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
                      std::memory_order_relaxed);
}

// The low-resolution unit's band of macroblock rows: from its start row
// (0x1150104) of its height (0x1150108), in the picture 0x1110008 gives,
// rounded to whole groups of four rows. Its quarter-resolution picture
// (each sample the rounded mean of a 4x4 block of source luma at 0x1120110,
// stride 0x1120114) goes to the output channel (0x113000C, one line every
// 0x1130010 / 16 bytes from the band's first group of four macroblock
// rows); the luma histogram of the frame so far (a run from row 0 starts
// it, the run that reaches the last row adds the padding to multiples of 16
// as black samples) to 0x115019C; the statistics of the LRME context
// (bit 1 of 0x111011C for H.264, bit 2 of 0x1110120 for HEVC) to
// 0x1130054 + 4c: word 0 the sum of absolute
// differences against the quarter-resolution reference of slot 0 (when its
// channel 0x1130040 is on and 0x11205CC names a picture, stride 0x11205D0),
// word 1 the band's sample sum.
void EncoderBlock::DetectMotion(const uint8_t* cur, uint32_t pitch, uint32_t curFrom, const uint8_t* ref,
                                uint32_t refPitch, uint32_t lw, uint32_t lh, uint32_t y0, uint32_t y1, Detector* d) {
  auto at = [&](int32_t x, int32_t y) {
    x = x < 0 ? 0 : x >= int32_t(lw) ? int32_t(lw) - 1 : x;
    y = y < 0 ? 0 : y >= int32_t(lh) ? int32_t(lh) - 1 : y;
    return ref[uint64_t(y) * refPitch + uint32_t(x)];
  };
  for (uint32_t by = (y0 + 7) / 8 * 8; by + 8 <= y1; by += 8)
    for (uint32_t bx = 0; bx + 8 <= lw; bx += 8) {
      uint32_t best = ~0u;
      int32_t bestX = 0, bestY = 0;
      for (int32_t dy = -4; dy <= 4; ++dy)
        for (int32_t dx = -4; dx <= 4; ++dx) {
          uint32_t sad = 0;
          for (uint32_t j = 0; j < 8; ++j)
            for (uint32_t i = 0; i < 8; ++i) {
              const int32_t c = cur[uint64_t(by + j - curFrom) * pitch + bx + i];
              const int32_t r = at(int32_t(bx + i) + dx, int32_t(by + j) + dy);
              sad += uint32_t(c > r ? c - r : r - c);
            }
          const uint32_t far = uint32_t(dx * dx + dy * dy), was = uint32_t(bestX * bestX + bestY * bestY);
          if (sad < best || (sad == best && far < was)) best = sad, bestX = dx, bestY = dy;
        }
      d->sumX += 2 * bestX;
      d->sumY += 2 * bestY;
      ++d->blocks;
      ++d->counts[(bestY + 4) * 9 + bestX + 4];
    }
}

void EncoderBlock::RunLrme() {
  const uint32_t size = Reg<uint32_t>(0x1110008);
  const uint32_t rows = (size >> 16) & 0x1FF, cols = size & 0x1FF;
  if (!rows || !cols) return;
  uint32_t last = ((rows + 3) & ~3u) - 1;
  const uint32_t start = Reg<uint32_t>(0x1150104) & 0xFF, band = Reg<uint32_t>(0x1150108);
  if (band && start + band - 1 < last) last = start + band - 1;
  SetReg<uint32_t>(0x1120128, last << 16);
  const uint32_t lw = cols * 4, lh = rows * 4;  // quarter-resolution samples
  const uint32_t srcStride = Reg<uint32_t>(0x1120114);
  const uint8_t* src = memory_(Reg<uint32_t>(0x1120110), uint64_t(srcStride) * rows * 16);
  if (!src || srcStride < cols * 16) return;
  const uint32_t pitch = Reg<uint32_t>(0x1130010) / 16;
  const uint32_t y0 = start * 4, y1 = (last + 1 < rows ? last + 1 : rows) * 4;
  if (y0 >= y1) return;
  const uint32_t outFrom = (start >> 2) * 16;  // the first line the output channel holds
  uint8_t* out = pitch >= lw ? memory_(Reg<uint32_t>(0x113000C), uint64_t(pitch) * (y1 - outFrom)) : nullptr;
  const uint32_t refPitch = Reg<uint32_t>(0x11205D0) / 16;
  const uint8_t* ref = Reg<uint32_t>(0x1130040) == 0x80000001 && Reg<uint32_t>(0x11205CC) && refPitch >= lw
                           ? memory_(Reg<uint32_t>(0x11205CC), uint64_t(refPitch) * lh)
                           : nullptr;
  if (start == 0) lrmeHistogram_.assign(256, 0);
  uint32_t sad = 0, sum = 0;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < lw; ++x) {
      uint32_t s = 0;
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i) s += src[(4 * y + j) * srcStride + 4 * x + i];
      const uint32_t v = (s + 8) >> 4;
      ++lrmeHistogram_[v];
      sum += v;
      if (out) out[(y - outFrom) * pitch + x] = uint8_t(v);
      if (ref) sad += v > ref[y * refPitch + x] ? v - ref[y * refPitch + x] : ref[y * refPitch + x] - v;
    }
  if (y1 == lh) lrmeHistogram_[0] += ((lh + 15) / 16 * 16) * ((lw + 15) / 16 * 16) - lh * lw;
  // The global-motion detectors of slots 0 and 1 (list 0 and list 1 with
  // global motion): each 8x8 block of quarter-resolution samples (a 32x32
  // block of luma) inside the band searched within 4 samples of the
  // reference (its edges repeated) for the least sum of absolute
  // differences, the nearer vector on a tie; vectors in units of two luma
  // samples. Words 0x115059C on (eleven a detector, the second's last at
  // 0x11505F0): the sums of x and y, the block count, the eight most
  // frequent vectors with their counts, over the frame's bands so far.
  if (start == 0)
    for (Detector& d : detectors_) d = Detector{};
  if (out)
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t p = Reg<uint32_t>(0x11205D0 + 0x40 * k) / 16;
      const uint8_t* r = Reg<uint32_t>(0x1130040 + 0x80 * k) == 0x80000001 && Reg<uint32_t>(0x11205CC + 0x40 * k) && p >= lw
                             ? memory_(Reg<uint32_t>(0x11205CC + 0x40 * k), uint64_t(p) * lh)
                             : nullptr;
      if (r) DetectMotion(out, pitch, outFrom, r, p, lw, lh, y0, y1, &detectors_[k]);
    }
  for (uint32_t k = 0; k < 2; ++k) {
    const Detector& d = detectors_[k];
    uint32_t words[11] = {uint32_t(d.sumX) & 0x1FFFFF, uint32_t(d.sumY) & 0xFFFFF, d.blocks & 0x3FFF};
    // The eight most frequent vectors, the lower (y, x) first on a tie.
    std::vector<std::pair<uint32_t, int32_t>> order;
    for (int32_t i = 0; i < 81; ++i)
      if (d.counts[i]) order.push_back({d.counts[i], i});
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (uint32_t c = 0; c < 8 && c < order.size(); ++c) {
      const int32_t x = 2 * (order[c].second % 9 - 4), y = 2 * (order[c].second / 9 - 4);
      words[3 + c] = (uint32_t(x) & 0x7F) | (uint32_t(y) & 0x3F) << 8 | (order[c].first & 0x3FFF) << 16;
    }
    for (uint32_t i = 0; i < 11; ++i) SetReg<uint32_t>(0x115059C + 4 * (11 * k + i), words[i]);
  }
  for (uint32_t i = 0; i < 256; ++i) SetReg<uint32_t>(0x115019C + 4 * i, lrmeHistogram_[i] & 0xFFFFF);
  // The context whose statistics words the run fills: the H.264 stage
  // names it in bit 1 of its start word; the HEVC stage (codec bit 0 of
  // the mode word 0x1110110) names its low-resolution buffer there and its
  // context in bit 2 of the context-select word.
  const bool hevc = Reg<uint32_t>(0x1110110) & 1;
  const uint32_t ctx = hevc ? (Reg<uint32_t>(0x1110120) >> 2) & 1 : (Reg<uint32_t>(kLrmeContext) >> 1) & 1;
  SetReg<uint32_t>(0x1130054 + 4 * ctx, sad);
  SetReg<uint32_t>(0x1130054 + 4 * ctx + 0x40, sum);
}

void EncoderBlock::W1C(uint64_t offset) {
  OnWrite(offset, [this, offset](soc::Access& a) {
    SetReg<uint32_t>(offset, Reg<uint32_t>(offset) & ~static_cast<uint32_t>(a.Value()));
    Update();
  });
}

void EncoderBlock::Update() {
  uint32_t done = Reg<uint32_t>(kDoneStatus);
  lines_[kSrcLrmeDone].Set(done & kDoneLrme);
  lines_[kSrcPipeDone].Set(done & kDonePipe);
  lines_[kSrcTranscodeDone].Set(done & kDoneTranscode);
  lines_[kSrcHevcPipeDone].Set(done & kDoneHevcPipe);
  lines_[kSrcHevcTranscodeDone].Set(done & kDoneHevcTranscode);
  lines_[kSrcAvcTranscode].Set(Reg<uint32_t>(kAvcTranscodeStatus) & (kBit24 | kBit25));
  lines_[kSrcHevcEngine0].Set(Reg<uint32_t>(kHevcEngineStatus[0]) & (kBit24 | kBit25 | kBit26));
  lines_[kSrcHevcEngine1].Set(Reg<uint32_t>(kHevcEngineStatus[1]) & (kBit24 | kBit25 | kBit26));
  lines_[kSrcPioDma].Set(Reg<uint32_t>(kDmaIrqStatus) & Reg<uint32_t>(kDmaIrqEnable) & 0x1F);
  for (const McpuUnit& u : kMcpuUnits) lines_[u.irq].Set(Reg<uint32_t>(u.control + kMcpuStatus) != 0);
}

void EncoderBlock::Finish(uint32_t doneBit) {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kDoneStatus, Reg<uint32_t>(kDoneStatus) | doneBit);
  Update();
}

void EncoderBlock::ReportAvcPositions(const std::vector<uint32_t>& positions) {
  std::lock_guard lock(mutex());
  const uint64_t s = kAvcTranscodeStatus;
  SetReg<uint32_t>(s + 0x6C, static_cast<uint32_t>(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i) SetReg<uint32_t>(s + 0x28 + 4 * i, positions[i]);
  SetReg<uint32_t>(s, Reg<uint32_t>(s) | kBit25);
  Update();
}

void EncoderBlock::RaiseAvcTranscodeError() {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kAvcTranscodeStatus, Reg<uint32_t>(kAvcTranscodeStatus) | kBit24);
  Update();
}

void EncoderBlock::ReportHevc(unsigned engine, const std::vector<uint32_t>& positions,
                              const std::vector<uint32_t>& sizes) {
  std::lock_guard lock(mutex());
  const uint64_t s = kHevcEngineStatus[engine & 1];
  uint32_t bits = 0;
  if (!positions.empty()) {
    SetReg<uint32_t>(s + 0x74, static_cast<uint32_t>(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) SetReg<uint32_t>(s + 0x30 + 4 * i, positions[i]);
    bits |= kBit25;
  }
  if (!sizes.empty()) {
    SetReg<uint32_t>(s + 0x278, static_cast<uint32_t>(sizes.size()));
    for (size_t i = 0; i < sizes.size(); ++i) SetReg<uint32_t>(s + 0x78 + 4 * i, sizes[i]);
    bits |= kBit26;
  }
  SetReg<uint32_t>(s, Reg<uint32_t>(s) | bits);
  Update();
}

void EncoderBlock::RaiseHevcEngineError(unsigned engine) {
  std::lock_guard lock(mutex());
  const uint64_t s = kHevcEngineStatus[engine & 1];
  SetReg<uint32_t>(s, Reg<uint32_t>(s) | kBit24);
  Update();
}

void EncoderBlock::RaiseMcpu(unsigned unit, uint32_t bits) {
  std::lock_guard lock(mutex());
  const uint64_t s = kMcpuUnits[unit].control + kMcpuStatus;
  SetReg<uint32_t>(s, Reg<uint32_t>(s) | bits);
  Update();
}

void EncoderBlock::Dma(uint32_t command) {
  uint32_t op = command & 0xF;
  if (op == 5) {
    if (dma_.size() >= kDmaEntries) return;  // no free entry: the command is lost, as on the hardware
    dma_.push_back(DmaCopy{Reg<uint32_t>(kDmaDestination), Reg<uint32_t>(kDmaSource), (command >> 8) & 0x3FFFFF,
                           (command & 0x10) != 0});
    if (schedule_) schedule_(delay_, [this] { RunDma(1); });
  } else if (op == 7) {
    dma_.clear();
    ++dmaCancels_;
  }
}

void EncoderBlock::RunOnItsOwn(Schedule schedule, uint64_t delay) {
  std::lock_guard lock(mutex());
  schedule_ = std::move(schedule);
  delay_ = delay;
}

void EncoderBlock::StageDue(uint32_t doneBit) {
  std::lock_guard lock(mutex());
  if (held_) {
    deferred_.push_back(doneBit);
    return;
  }
  if (doneBit == kDoneLrme) {
    // The unit covers the picture the firmware gave it (0x1110008): its
    // last row, rounded to whole groups of four, is done.
    const uint32_t rows = (Reg<uint32_t>(0x1110008) >> 16) & 0x1FF;
    uint32_t last = ((rows + 3) & ~3u) - 1;
    // A run covers its band of rows only.
    const uint32_t start = Reg<uint32_t>(0x1150104), band = Reg<uint32_t>(0x1150108);
    if (band && start + band - 1 < last) last = start + band - 1;
    if (rows) SetReg<uint32_t>(0x1120128, last << 16);
  }
  if (doneBit == kDoneTranscode) {
    if (avcError_) {
      avcError_ = false;
      SetReg<uint32_t>(kAvcTranscodeStatus + 0x20, 1);  // error code: no slice header or source
      SetReg<uint32_t>(kAvcTranscodeStatus, Reg<uint32_t>(kAvcTranscodeStatus) | kBit24);
    }
    ReportAvcPositions(memory_ && !avcPositions_.empty() ? avcPositions_ : std::vector<uint32_t>{0});
  }
  if (doneBit == kDoneHevcTranscode && memory_) {
    // The row sizes before the stage's done (the firmware reads them then).
    if (hevcXcError_) SetReg<uint32_t>(kHevcEngineStatus[0], Reg<uint32_t>(kHevcEngineStatus[0]) | kBit24);
    for (unsigned e = 0; e < 2; ++e)
      if (!hevcSizes_[e].empty()) ReportHevc(e, {}, hevcSizes_[e]);
    Update();
  }
  Finish(doneBit);
}

void EncoderBlock::Hold(bool on) {
  std::lock_guard lock(mutex());
  held_ = on;
  if (on) return;
  std::vector<uint32_t> due;
  due.swap(deferred_);
  for (uint32_t bit : due) StageDue(bit);
}

void EncoderBlock::SetMemory(MemoryFn memory) {
  std::lock_guard lock(mutex());
  memory_ = std::move(memory);
}

void EncoderBlock::SetCopy(CopyFn copy) {
  std::lock_guard lock(mutex());
  copy_ = std::move(copy);
}

size_t EncoderBlock::DmaQueued() const {
  std::lock_guard lock(mutex());
  return dma_.size();
}

size_t EncoderBlock::RunDma(size_t count) {
  std::lock_guard lock(mutex());
  size_t ran = 0;
  while (ran < count && !dma_.empty()) {
    DmaCopy c = dma_.front();
    dma_.pop_front();
    if (failNextDma_) {
      failNextDma_ = false;
      SetReg<uint32_t>(kDmaIrqStatus, Reg<uint32_t>(kDmaIrqStatus) | 1u << 2);
      ++ran;
      continue;
    }
    if (copy_) Timed([&] { copy_(c); });
    dmaDone_.push_back(c);
    if (c.interrupt) SetReg<uint32_t>(kDmaIrqStatus, Reg<uint32_t>(kDmaIrqStatus) | 1u);
    ++ran;
  }
  Update();
  return ran;
}

void EncoderBlock::InjectDmaError(unsigned bit) {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kDmaIrqStatus, Reg<uint32_t>(kDmaIrqStatus) | (1u << (bit & 31)));
  Update();
}

void EncoderBlock::HoldRcrFifo(bool on) {
  std::lock_guard lock(mutex());
  rcrFifoHeld_ = on;
}

void EncoderBlock::FailNextDma() {
  std::lock_guard lock(mutex());
  failNextDma_ = true;
}

std::vector<DmaCopy> EncoderBlock::DmaDone() const {
  std::lock_guard lock(mutex());
  return dmaDone_;
}

uint32_t EncoderBlock::DmaCancels() const {
  std::lock_guard lock(mutex());
  return dmaCancels_;
}
uint32_t EncoderBlock::LrmeGoes() const {
  std::lock_guard lock(mutex());
  return lrmeGoes_;
}
uint32_t EncoderBlock::PipeGoes() const {
  std::lock_guard lock(mutex());
  return pipeGoes_;
}
uint32_t EncoderBlock::HevcPipeGoes() const {
  std::lock_guard lock(mutex());
  return hevcPipeGoes_;
}
uint32_t EncoderBlock::HevcTranscodeGoes() const {
  std::lock_guard lock(mutex());
  return hevcTranscodeGoes_;
}
std::vector<uint32_t> EncoderBlock::HevcRowSizes(unsigned engine) const {
  std::lock_guard lock(mutex());
  return hevcSizes_[engine & 1];
}
bool EncoderBlock::HevcPipeError() const {
  std::lock_guard lock(mutex());
  return hevcPipeError_;
}
bool EncoderBlock::HevcTranscodeError() const {
  std::lock_guard lock(mutex());
  return hevcXcError_;
}
uint32_t EncoderBlock::TranscodeGoes() const {
  std::lock_guard lock(mutex());
  return transcodeGoes_;
}
std::string EncoderBlock::ResetLog() const {
  std::lock_guard lock(mutex());
  return resetLog_;
}

}  // namespace encoder
