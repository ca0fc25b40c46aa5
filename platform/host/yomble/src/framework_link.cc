/*
 * Serves the host's end of an image's channels and hands out the shared memory behind them. Open
 * builds the channels from the table; after that Poll turns terminal records into whole lines and
 * answers the image's memory requests, while Send passes messages the other way. Grants, the
 * host's own allocations and the word regions share one table of used blocks, so none can overlap.
 * FrameworkLink takes no lock, so its callers have to take turns; BlockHandles has its own, since
 * several links can share one.
 */
#include "host/yomble/framework_link.h"

#include <cstdio>

namespace host::yomble {

namespace {
constexpr uint64_t kBlockAlign = 64;

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof(b), "%#llx", static_cast<unsigned long long>(v));
  return b;
}
}  // namespace

uint32_t BlockHandles::Name(uint64_t address, uint64_t size) {
  std::lock_guard lock(mutex_);
  // Handles count up instead of being reused after Forget, so a stale one finds nothing rather
  // than someone else's block.
  blocks_[next_] = {address, size};
  return next_++;
}

// A miss leaves the outputs untouched; ServeSharedMalloc relies on that to answer an unknown
// handle with zeros.
bool BlockHandles::Find(uint32_t handle, uint64_t* address, uint64_t* size) const {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return false;
  *address = it->second.first;
  *size = it->second.second;
  return true;
}

void BlockHandles::Forget(uint32_t handle) {
  std::lock_guard lock(mutex_);
  blocks_.erase(handle);
}

FrameworkLink::FrameworkLink(BootPort& port, Doorbell doorbell, uint64_t heapBase, uint64_t heapSize)
    : port_(port), doorbell_(std::move(doorbell)), heapBase_(heapBase), heapSize_(heapSize) {}

// With takeInbound false the inbound slots stay as the boot handshake prepared them. Opening again
// destroys the former channels, so pointers obtained from Channel do not outlive it.
bool FrameworkLink::Open(uint64_t table, bool takeInbound, std::string* error) {
  std::vector<ChannelRow> rows;
  if (!ReadChannelTable(port_, table, &rows, error)) return false;
  channels_.clear();
  for (ChannelRow& r : rows) {
    auto ch = std::make_unique<HostChannel>(port_, std::move(r));
    if (!ch->Open(takeInbound)) {
      if (error) *error = ch->Row().name + ": ring not in shared memory";
      return false;
    }
    channels_.push_back(std::move(ch));
  }
  return true;
}

HostChannel* FrameworkLink::Channel(std::string const& name) {
  for (auto& ch : channels_)
    if (ch->Row().name == name) return ch.get();
  return nullptr;
}

void FrameworkLink::Emit(std::string const& line) {
  log_ += line;
  if (line_) line_(line);
}

void FrameworkLink::Protocol(std::string const& what) {
  protocolErrors_++;
  Emit("protocol: " + what + "\n");
}

size_t FrameworkLink::Poll() { return DrainTerminal() + ServeSharedMalloc(); }

size_t FrameworkLink::DrainTerminal() {
  HostChannel* t = Channel("TERMINAL");
  size_t n = 0;
  SlotMessage m;
  while (t && t->Take(&m)) {
    ++n;
    // An oversized record is not looked up at all; like an empty one it goes on to
    // DecodeTerminalRecord, which words the error.
    uint8_t const* bytes = m.size <= kTerminalRecordSize ? port_.Memory(m.address, m.size) : nullptr;
    std::string text, error;
    if (!bytes && m.size <= kTerminalRecordSize && m.size != 0) {
      Protocol("TERMINAL record at " + Hex(m.address) + " outside shared memory");
      continue;
    }
    if (!DecodeTerminalRecord(m.argument, bytes, m.size, &text, &error)) {
      Protocol("TERMINAL slot " + std::to_string(m.slot) + ": " + error);
      continue;
    }
    if (record_) record_(m.argument, text);
    // Prints may split a line over several records; a line is shown whole.
    partial_ += text;
    // Records "ab" and "c\nd" give the line "abc", labelled with the type of the second record,
    // and leave "d" for a later one, even across polls.
    for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
      if (nl != 0 || m.argument == 0) {  // not a report's own newline after a message that had one
        std::string line = "[";
        line.append(TerminalTypeName(m.argument)).append("] ").append(partial_, 0, nl + 1);
        Emit(line);
      }
  }
  return n;
}

size_t FrameworkLink::ServeSharedMalloc() {
  HostChannel* ch = Channel("SHAREDMALLOC");
  size_t n = 0;
  SlotMessage m;
  while (ch && ch->Take(&m)) {
    ++n;
    uint32_t answer[3] = {};  // address, size, argument
    if (m.address != 0) {  // unmap or free
      // Remaps are undone before the block itself: after one grant and one remap, the first free
      // drops the mapping and the second releases the memory.
      if (!Unmap(m.address) && !Release(m.address))
        Protocol("SHAREDMALLOC free of " + Hex(m.address) + ", never granted");
      answer[0] = m.address;
    } else if (m.size == 0) {  // remap by handle
      uint64_t address = 0, size = 0;
      if (handles_->Find(m.argument, &address, &size)) {
        remapped_[address]++;
      } else {
        Protocol("SHAREDMALLOC remap of unknown handle " + std::to_string(m.argument));
      }
      answer[0] = static_cast<uint32_t>(address);
      answer[1] = static_cast<uint32_t>(size);
    } else {
      uint64_t block = 0;
      bool own = true;
      for (WordRegion const& r : wordRegions_) {
        if (r.word != m.argument) continue;
        // A word with a region of its own is served from there alone; when that region is full the
        // request fails and does not fall back to the heap.
        block = Place(m.size, r.base, r.size);
        own = false;
        break;
      }
      if (own) block = Allocate(m.size);
      answer[0] = static_cast<uint32_t>(block);
      answer[1] = block ? m.size : 0;
      answer[2] = block ? handles_->Name(block, m.size) : 0;
      // Remembered by address, because a free names only the address and Release has to find the
      // handle to forget.
      if (block) named_[block] = answer[2];
      Emit("[host] SHAREDMALLOC " + Hex(m.size) + " bytes, word " + Hex(m.argument) + " -> " + Hex(block) + "\n");
    }
    // The hook sees the finished answer and can still change it. The doorbell follows the write,
    // so the image finds the answer when it looks.
    if (sharedMallocAnswer_) sharedMallocAnswer_(m, &answer[0], &answer[1], &answer[2]);
    ch->Answer(answer[0], answer[1], answer[2]);
    if (doorbell_) doorbell_(ch->Row().group);
  }
  return n;
}

bool FrameworkLink::Send(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument) {
  HostChannel* ch = Channel(channel);
  if (!ch || !ch->Send(address, size, argument)) return false;
  if (doorbell_) doorbell_(ch->Row().group);
  return true;
}

uint64_t FrameworkLink::Allocate(uint64_t size) {
  uint64_t block = Place(size, heapBase_, heapSize_);
  for (size_t i = 0; block == 0 && i < beyond_.size(); ++i) block = Place(size, beyond_[i].first, beyond_[i].second);
  return block;
}

void FrameworkLink::GrantWordFrom(uint32_t word, uint64_t base, uint64_t size) {
  wordRegions_.push_back({word, base, size});
}

uint64_t FrameworkLink::Place(uint64_t size, uint64_t base, uint64_t limit) {
  // Rounds up to whole 64-byte units: 1 becomes 64 and 65 becomes 128. The mask needs kBlockAlign
  // to be a power of two, and a size of 0, or one that wraps, ends as 0 and is refused. Addresses
  // are aligned only if the base is.
  size = (size + kBlockAlign - 1) & ~(kBlockAlign - 1);
  if (size == 0 || size > limit) return 0;
  uint64_t at = base;
  // Blocks of every region share one table: only those inside this one
  // bound the search.
  for (auto it = used_.lower_bound(base); it != used_.end() && it->first < base + limit; ++it) {
    // First fit: with 64-byte blocks at base and base + 128, a request for 64 skips the first and
    // lands at base + 64. If no gap is large enough, the candidate ends up behind the last block
    // and is tested against the region's end.
    if (it->first - at >= size) break;
    at = it->first + it->second;
  }
  if (at + size > base + limit || at + size > UINT32_MAX) return 0;
  used_[at] = size;
  return at;
}

bool FrameworkLink::Release(uint64_t address) {
  if (used_.erase(address) == 0) return false;
  if (auto it = named_.find(address); it != named_.end()) {
    handles_->Forget(it->second);
    named_.erase(it);
  }
  return true;
}

bool FrameworkLink::Unmap(uint64_t address) {
  auto it = remapped_.find(address);
  if (it == remapped_.end()) return false;
  if (--it->second == 0) remapped_.erase(it);
  return true;
}

// Only names the memory: nothing enters used_ or named_, so Release does not drop this handle.
uint32_t FrameworkLink::Lend(uint64_t address, uint64_t size) { return handles_->Name(address, size); }

}  // namespace host::yomble
