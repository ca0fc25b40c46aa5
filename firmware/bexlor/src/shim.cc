#include "bexlor/bexlor.h"
#include "soc/access.h"

namespace bexlor {
namespace {

constexpr uint64_t kMask[2] = {0xFD10C, 0xFD108};  // by direction: receive, transmit
constexpr uint64_t kUnmask[2] = {0xFD114, 0xFD110};
constexpr uint32_t kTraceConfigure = 0x8100002c;
// Copy steps of one service pass; a FIFO refills faster than any
// peripheral drains it, so this only bounds a misbehaving one.
constexpr uint32_t kServiceSteps = 64;

// The width of the next FIFO access of a copy at `p` with `left` bytes to
// go: single and two-byte steps until the memory address is 4-byte aligned
// (one, two or three bytes), then the widest of 16, 8, 4, 2 and 1 that fits.
uint32_t Step(const uint8_t* p, uint32_t left) {
  const uintptr_t misaligned = reinterpret_cast<uintptr_t>(p) & 3;
  if (misaligned != 0) return misaligned == 2 && left >= 2 ? 2 : 1;
  return left >= 16 ? 16 : left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
}

// One FIFO access of sizeof(T) bytes at `p`, into the FIFO or out of it.
template <typename T>
void Move(uint64_t window, uint8_t* p, bool to_fifo, T (*read)(uint64_t), void (*write)(uint64_t, T)) {
  T v;
  if (to_fifo) {
    __builtin_memcpy(&v, p, sizeof v);
    write(window, v);
  } else {
    v = read(window);
    __builtin_memcpy(p, &v, sizeof v);
  }
}

// Copies n bytes between memory and a FIFO's data window.
void CopyFifo(uint64_t window, uint8_t* memory, uint32_t n, bool to_fifo) {
  for (uint32_t i = 0, step; i < n; i += step) {
    step = Step(memory + i, n - i);
    uint8_t* p = memory + i;
    switch (step) {
      case 16: Move<soc::Reg128>(window, p, to_fifo, &soc::Read128, &soc::Write128); break;
      case 8: Move<uint64_t>(window, p, to_fifo, &soc::Read64, &soc::Write64); break;
      case 4: Move<uint32_t>(window, p, to_fifo, &soc::Read32, &soc::Write32); break;
      case 2: Move<uint16_t>(window, p, to_fifo, &soc::Read16, &soc::Write16); break;
      default: Move<uint8_t>(window, p, to_fifo, &soc::Read8, &soc::Write8);
    }
  }
}

// The register block of each shim type (-1: none).
constexpr int kBlockOfType[kShimTypes] = {0, 1, 2, 2, -1, 3, 3, 4};

}  // namespace

bool BexlorShimDma::Init(Bexlor* owner, DmaEndpoint* channel, uint32_t direction, uint32_t index, uint32_t type) {
  owner_ = owner;
  channel_ = channel;
  direction_ = direction;
  index_ = index;
  type_ = type;
  if (type >= kShimTypes || kBlockOfType[type] < 0) return owner->Fatal("bad shim device type %d", type), false;
  block_ = static_cast<uint32_t>(kBlockOfType[type]);
  return true;
}

uint64_t BexlorShimDma::Control() const {
  return owner_->block_va[block_] + (index_ - owner_->block_first[block_]) * 0x4000 + (direction_ ? 0x1000 : 0x1800);
}

uint64_t BexlorShimDma::Data() const {
  return owner_->block_va[block_] + (index_ - owner_->block_first[block_]) * 0x4000 + (direction_ ? 0x2000 : 0x3000);
}

uint32_t BexlorShimDma::Bit() const { return 1u << (index_ - owner_->block_first[block_]); }

static uint64_t BlockReg(const Bexlor* owner, uint32_t block, uint64_t offset) {
  return owner->block_va[block] + offset + (block >= kAudioBlock ? 0x100 : 0);
}

// Two reads of the shim controller: what was written to a shim has reached
// it.
static void Barrier(const Bexlor* owner) {
  (void)soc::Read32(owner->shim_controller_va);
  (void)soc::Read32(owner->shim_controller_va);
}

// Bit n of a 64-bit mask for each shim index n.
static bool AnyEnabled(const Bexlor* owner, uint32_t first, uint32_t last) {
  const uint64_t bits = ((uint64_t{1} << (last - first + 1)) - 1) << first;
  return ((owner->enabled_mask[0] | owner->enabled_mask[1]) & bits) != 0;
}

bool BexlorShimDma::Configure(uint64_t mode, uint32_t size, uint32_t trigger, uint32_t limit) {
  owner_->port().Trace(kTraceConfigure, index_);
  const char* name = ChannelName(channel_->channel);
  if (size == 0) return owner_->Fatal("Configuring Shim %s(%d) without a fifo", name, index_), false;
  if (size < trigger) return owner_->Fatal("Configuring Shim %s(%d) with trigger > fifo", name, index_), false;
  if (size < limit) return owner_->Fatal("Configuring Shim %s(%d) with limit > fifo", name, index_), false;
  // The audio blocks' interrupts are set up by their first shim.
  if ((type_ == kAudioLink || type_ == kAudioLink2) && !AnyEnabled(owner_, 28, 40)) owner_->AudioIrqSetup(0);
  if (type_ == kPdm && !AnyEnabled(owner_, 41, 48)) owner_->AudioIrqSetup(1);
  InterruptMask masked(owner_->port());
  const bool was = Disable();
  mode_ = mode;
  // Signed and clamped: a small FIFO never gets a watermark past its size.
  const int64_t s = size, r = trigger, t = limit;
  int64_t w;
  if (direction_ == 1) {
    if (s - r < r) {
      w = r < 4 ? s - t : (r - 4 < s - t ? r - 4 : s - t);
      trigger_reg_ = trigger;
    } else {
      w = s < 4 ? 0 : s - (t > r + 4 ? t : r + 4);
      if (w < 0) w = 0;
      trigger_reg_ = static_cast<uint32_t>(r + w < s - r ? r + w : s - r);
    }
    if (w < 0) w = 0;
    if (w > s) w = s;
    watermark_ = static_cast<uint32_t>(w);
  } else {
    trigger_reg_ = trigger < limit ? trigger : limit;
  }
  if (trigger_reg_ == 0) trigger_reg_ = 1;
  trigger_ = trigger_reg_;
  if (fifo_base_ == kUnplaced) {
    if (size % 4 != 0) return owner_->Fatal("Fifo size request not valid"), false;
    uint32_t& counter = owner_->pool_counter[block_][direction_];
    if (size > kUnplaced - counter) {
      return owner_->Fatal("Fifo allocation overflow %d:%d", counter + size, kUnplaced), false;
    }
    fifo_base_ = counter;
    counter += size;
    fifo_size_ = size;
    placement_ = (size / 4) << 16 | fifo_base_ / 4;
  } else if (size != fifo_size_) {
    return owner_->Fatal("Attempt to reconfigure Shim %s(%d) fifo size", name, index_), false;
  }
  Stop();
  Program();
  if (was) Enable();
  return true;
}

void BexlorShimDma::Program() {
  const uint64_t c = Control();
  soc::Write32(c + 0x10, 0);
  Barrier(owner_);
  soc::Write32(c + 0x10, 0);
  if (fifo_base_ == kUnplaced) return;
  soc::Write32(c + 0x00, static_cast<uint32_t>(mode_));
  soc::Write32(c + 0x08, placement_);
  soc::Write32(c + 0x0c, trigger_reg_);
  soc::Write32(c + 0x04, static_cast<uint32_t>(mode_ >> 32));
  soc::Write32(c + 0x10, 1);
}

void BexlorShimDma::Start() {
  InterruptMask masked(owner_->port());
  if (current_ < 0) {
    soc::Write32(Control() + 0x0c, direction_ == 1 ? trigger_reg_ : 1);
    starved_ = false;
  }
  Enable();
}

void BexlorShimDma::Enable() {
  InterruptMask masked(owner_->port());
  soc::Write32(BlockReg(owner_, block_, kUnmask[direction_]), Bit());
  soc::Write32(Control() + 0x14, 1);
  enabled_ = true;
  owner_->enabled_mask[direction_] |= uint64_t{1} << index_;
}

bool BexlorShimDma::Disable() {
  InterruptMask masked(owner_->port());
  const bool was = enabled_;
  soc::Write32(Control() + 0x14, 0);
  Barrier(owner_);
  soc::Write32(BlockReg(owner_, block_, kMask[direction_]), Bit());
  enabled_ = false;
  owner_->enabled_mask[direction_] &= ~(uint64_t{1} << index_);
  return was;
}

void BexlorShimDma::Stop() {
  InterruptMask masked(owner_->port());
  Disable();
  if (current_ >= 0) {
    // The page in progress counts what it moved and goes back with the
    // in-flight ones.
    channel_->inflight.Push(static_cast<uint8_t>(current_));
    current_ = -1;
  }
}

uint32_t BexlorShimDma::FillLevel() { return soc::Read32(Control() + 0x1c) & 0x7fff; }

const PageRecord* BexlorShimDma::current() const { return current_ < 0 ? nullptr : &channel_->pages[current_]; }

void BexlorShimDma::Service() {
  if (!enabled_ || fifo_base_ == kUnplaced) return;
  const uint64_t start = owner_->port().Now();
  const uint32_t bytes = direction_ == 1 ? ServiceM2D() : ServiceD2M();
  const uint64_t duration = owner_->port().Now() - start;
  history_[services_++ % kHistory] = {start, duration, bytes};
  owner_->bytes_moved += bytes;
  const uint32_t slot = index_ * 2 + direction_;
  if (slot < kPerfSlots) owner_->perf().shim_time[slot] += duration;
}

void BexlorShimDma::Timeout() { owner_->Fatal("Shim %s(%d) Timeout!\n", ChannelName(channel_->channel), index_); }

void BexlorShimDma::ReportUnavailable() {
  owner_->Print("Shim %s(%d) Unavailable\n", ChannelName(channel_->channel), index_);
}

void BexlorShimDma::Finish(PageRecord& page) {
  page.comp_time = owner_->port().Now();
  channel_->done.Push(static_cast<uint8_t>(&page - channel_->pages));
  current_ = -1;
  owner_->Wake();
}

uint32_t BexlorShimDma::ServiceM2D() {
  uint32_t moved = 0;
  const int64_t level = FillLevel();
  if (static_cast<uint32_t>(level) > max_level_) max_level_ = static_cast<uint32_t>(level);
  if (level == fifo_size_) ++extremes_;
  int64_t room = level - watermark_;
  if (room <= 0) room = level;  // the watermark never keeps a FIFO with room from being filled
  for (uint32_t step = 0; room > 0 && step < kServiceSteps; ++step) {
    if (current_ < 0) {
      if (channel_->inflight.Empty()) {
        Disable();  // the channel restarts it with its next pages
        return moved;
      }
      current_ = channel_->inflight.Pop();
    }
    PageRecord& page = channel_->pages[current_];
    const uint32_t left = page.length - page.moved;
    const uint32_t n = static_cast<uint32_t>(room < left ? room : left);
    CopyFifo(Data(), reinterpret_cast<uint8_t*>(page.va) + page.moved, n, true);
    page.moved += n;
    moved += n;
    room -= n;
    if (page.moved == page.length) Finish(page);
  }
  // The refill level again. Asking for a completely empty FIFO (its size)
  // stalls a peripheral that takes whole frames: a part frame stays behind,
  // the FIFO never empties and the trigger never comes.
  soc::Write32(Control() + 0x0c, trigger_reg_);
  return moved;
}

uint32_t BexlorShimDma::ServiceD2M() {
  uint32_t moved = 0;
  int64_t level = FillLevel();
  if (static_cast<uint32_t>(level) > max_level_) max_level_ = static_cast<uint32_t>(level);
  if (level == fifo_size_) ++extremes_;
  for (uint32_t step = 0; level > 0 && step < kServiceSteps; ++step) {
    if (current_ < 0) {
      if (channel_->inflight.Empty()) {
        starved_ = true;
        Disable();
        return moved;
      }
      current_ = channel_->inflight.Pop();
    }
    PageRecord& page = channel_->pages[current_];
    const uint32_t left = page.length - page.moved;
    const uint32_t n = static_cast<uint32_t>(level < left ? level : left);
    CopyFifo(Data(), reinterpret_cast<uint8_t*>(page.va) + page.moved, n, false);
    // Every peripheral's received data is cleaned before it goes back.
    owner_->port().Clean(page.va + page.moved, n);
    page.moved += n;
    moved += n;
    level -= n;
    if (page.moved == page.length) Finish(page);
  }
  // Ask for no more than the page being filled (or the next one) can take,
  // so that a short last page still triggers.
  uint32_t next = trigger_reg_;
  const int upcoming = current_ >= 0 ? current_ : channel_->inflight.Empty() ? -1 : channel_->inflight.Front();
  if (upcoming >= 0) {
    const PageRecord& page = channel_->pages[upcoming];
    if (page.length - page.moved < next) next = page.length - page.moved;
  }
  soc::Write32(Control() + 0x0c, next == 0 ? 1 : next);
  return moved;
}

void BexlorShimDma::Dump() {
  owner_->Print("%s : %s\n", ChannelName(channel_->channel), enabled_ ? "Enabled" : "Disabled");
  const PageRecord* p = current();
  if (p == nullptr) return owner_->Print("None\n\n");
  owner_->Print("Current Page:\n");
  owner_->PrintPage(*p);
}

}  // namespace bexlor
