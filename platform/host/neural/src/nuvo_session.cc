#include "host/neural/nuvo_session.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "soc_neural/task_manager.h"

namespace host::neural {

namespace {
constexpr auto kPatience = std::chrono::seconds(60);

host::yomble::BootLayout Layout() {
  host::yomble::BootLayout l;
  l.block = NuvoSession::kShared + 0x1000;
  l.table = NuvoSession::kShared + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  l.sharedBase = NuvoSession::kShared;
  l.sharedSize = 32 << 20;
  l.boardId = 12;
  return l;
}
}  // namespace

bool NuvoSession::Start(std::string const& image, std::string* error) {
  process_ = host::yomble::FrameworkProcess::Launch(image, nullptr, kHeapBase, kHeapSize, nullptr, error);
  if (!process_) return false;
  process_->OnLine([this](std::string const& line) {
    std::lock_guard lock(mutex_);
    log_ += line + "\n";
    changed_.notify_all();
  });
  backChannel_ = std::make_unique<BackChannelHost>(
      [this](uint64_t physical, uint64_t length) { return process_->Memory(physical, length); }, &files_);
  // The back channel is served on the link's own service thread, at every
  // doorbell of the image.
  process_->OnDoorbell([this](uint32_t) { Serve(); });
  if (!process_->Boot(Layout(), error)) return false;
  if (!WaitLog("Heap used: ")) {
    *error = "the controller did not come up:\n" + Log();
    return false;
  }
  return true;
}

NuvoSession::~NuvoSession() {
  if (process_) process_->StopService();
}

void NuvoSession::Serve() {
  for (;;) {
    host::yomble::SlotMessage m;
    bool taken = false;
    process_->OnService([&](host::yomble::FrameworkLink& link) {
      host::yomble::HostChannel* ch = link.Channel("IO_T2H");
      taken = ch != nullptr && ch->Take(&m);
    });
    if (!taken) return;
    BackChannelHost::Outcome o;
    {
      std::lock_guard lock(mutex_);
      o = backChannel_->Handle(m.address, m.size);
    }
    const uint32_t wrong = misanswer_.exchange(0);
    if (o.answer) process_->Answer("IO_T2H", wrong != 0 ? wrong : m.address, m.size, m.argument);
    std::lock_guard lock(mutex_);
    char note[48];
    snprintf(note, sizeof(note), " (answered at 0x%x)", wrong);
    records_.push_back(wrong != 0 ? o.text + note : o.text);
    changed_.notify_all();
  }
}

bool NuvoSession::Command(std::vector<uint8_t>& record, uint32_t size, uint32_t cap) {
  if (record.size() < size) record.resize(size);
  return process_->Exchange("IO", record.data(), size, cap);
}

uint32_t NuvoSession::Allocate(uint64_t size) {
  uint64_t at = 0;
  process_->OnService([&](host::yomble::FrameworkLink& link) { at = link.Allocate(size); });
  return static_cast<uint32_t>(at);
}

void NuvoSession::Release(uint32_t address) {
  process_->OnService([&](host::yomble::FrameworkLink& link) { link.Release(address); });
}

bool NuvoSession::Write(uint32_t address, std::vector<uint8_t> const& bytes) {
  uint8_t* to = bytes.empty() ? nullptr : process_->Memory(address, bytes.size());
  if (to == nullptr) return false;
  memcpy(to, bytes.data(), bytes.size());
  return true;
}

ProgramImage NuvoSession::Place(ProgramFixture const& fixture) {
  const ProgramImage probe = LayOut(fixture, 0);
  uint64_t extent = probe.bufferBase;
  for (auto const& b : fixture.generic) extent += (uint64_t{b.size} + 4095) / 4096 * 4096;
  const uint32_t base = Allocate(extent);
  ProgramImage im = LayOut(fixture, base);
  if (base != 0) Write(base, im.block);
  return im;
}

bool NuvoSession::HoldAccelerator(bool on) {
  return process_->driver().WriteRegister(soc::neural::TaskManager::kHoldRegister, on ? 1 : 0).ok();
}

namespace {
bool IsCallRecord(std::string const& r) {
  return r.rfind("CDURLO_CMD_PROGRAM_EVENT", 0) == 0 || r.rfind("CDURLO_CMD_DBG_EVENT", 0) == 0 ||
         r.rfind("CDURLO_CMD_CH_RESET_NOTIFICATION", 0) == 0;
}
}  // namespace

std::vector<std::string> NuvoSession::CallRecords(size_t from) {
  std::vector<std::string> out;
  size_t n = 0;
  for (auto const& r : Records()) {
    if (!IsCallRecord(r) || n++ < from) continue;
    // The tag names the buffer and its sequence, which other records share.
    const size_t tag = r.find(" tag 0x"), colon = r.find(": ");
    out.push_back(tag != std::string::npos && colon != std::string::npos ? r.substr(0, tag) + r.substr(colon) : r);
  }
  return out;
}

bool NuvoSession::WaitCallRecords(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] {
    size_t n = 0;
    for (auto const& r : records_) n += IsCallRecord(r) ? 1 : 0;
    return n >= count;
  });
}

bool NuvoSession::WaitLog(std::string const& text) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return log_.find(text) != std::string::npos; });
}

bool NuvoSession::WaitLogCount(std::string const& text, size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] {
    size_t n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++n;
    return n >= count;
  });
}

bool NuvoSession::WaitRecords(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return records_.size() >= count; });
}

bool NuvoSession::WaitTracePoints(uint64_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return backChannel_->TracePoints() >= count; });
}

std::string NuvoSession::Log() {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> NuvoSession::LogLines(std::vector<std::string> const& prefixes) {
  std::vector<std::string> out;
  std::string const log = Log();
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    // The image's lines come as "[type] text".
    const size_t text = line.rfind("] ", 0) == std::string::npos && line.find("] ") != std::string::npos
                            ? line.find("] ") + 2
                            : 0;
    std::string const body = line.substr(text);
    for (auto const& p : prefixes) {
      if (body.rfind(p, 0) == 0) {
        out.push_back(body);
        break;
      }
    }
    at = end + 1;
  }
  return out;
}

uint64_t NuvoSession::SharedBlock(uint32_t tag) {
  char word[32];
  snprintf(word, sizeof(word), "word 0x%x -> 0x", tag);
  std::string const log = Log();
  const size_t at = log.find(word);
  if (at == std::string::npos) return 0;
  return std::strtoull(log.c_str() + at + strlen(word), nullptr, 16);
}

std::vector<std::string> NuvoSession::Records() {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> NuvoSession::TraceLines() {
  std::lock_guard lock(mutex_);
  return backChannel_->TraceLines();
}

size_t NuvoSession::ProtocolErrors() {
  std::lock_guard lock(mutex_);
  return backChannel_->ProtocolErrors();
}

}  // namespace host::neural
