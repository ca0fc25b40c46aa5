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

FrameworkLink::FrameworkLink(BootPort& port, Doorbell doorbell, uint64_t heapBase, uint64_t heapSize)
    : port_(port), doorbell_(std::move(doorbell)), heapBase_(heapBase), heapSize_(heapSize) {}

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
    if (m.address != 0) {  // free or unmap
      if (!Release(m.address) && !Unlend(m.address))
        Protocol("SHAREDMALLOC free of " + Hex(m.address) + ", never granted");
      ch->Answer(m.address, 0, 0);
    } else if (m.size == 0) {  // remap by handle
      auto it = lent_.find(m.argument);
      if (it == lent_.end()) Protocol("SHAREDMALLOC remap of unknown handle " + std::to_string(m.argument));
      ch->Answer(it == lent_.end() ? 0 : static_cast<uint32_t>(it->second.first),
                 it == lent_.end() ? 0 : static_cast<uint32_t>(it->second.second), 0);
    } else {
      const uint64_t block = Allocate(m.size);
      const uint32_t handle = block ? nextHandle_++ : 0;
      ch->Answer(static_cast<uint32_t>(block), block ? m.size : 0, handle);
      Emit("[host] SHAREDMALLOC " + Hex(m.size) + " bytes, word " + Hex(m.argument) + " -> " + Hex(block) + "\n");
    }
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
  size = (size + kBlockAlign - 1) & ~(kBlockAlign - 1);
  if (size == 0 || size > heapSize_) return 0;
  uint64_t at = heapBase_;
  for (auto const& [start, length] : used_) {
    if (start - at >= size) break;
    at = start + length;
  }
  if (at + size > heapBase_ + heapSize_ || at + size > UINT32_MAX) return 0;
  used_[at] = size;
  return at;
}

bool FrameworkLink::Release(uint64_t address) { return used_.erase(address) != 0; }

bool FrameworkLink::Unlend(uint64_t address) {
  for (auto it = lent_.begin(); it != lent_.end(); ++it)
    if (it->second.first == address) {
      lent_.erase(it);
      return true;
    }
  return false;
}

uint32_t FrameworkLink::Lend(uint64_t address, uint64_t size) {
  lent_[nextHandle_] = {address, size};
  return nextHandle_++;
}

}  // namespace host::yomble
