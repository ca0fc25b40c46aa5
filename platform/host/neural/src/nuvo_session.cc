#include "host/neural/nuvo_session.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/yomble/media_bus_commands.h"
#include "host/yomble/media_bus_text.h"
#include "host/yomble/ring_host.h"
#include "soc_neural/task_manager.h"

namespace host::neural {

namespace {
constexpr auto kPatience = std::chrono::seconds(60);

host::yomble::BootLayout Layout(bool peer) {
  host::yomble::BootLayout l;
  l.block = NuvoSession::kShared + 0x1000;
  l.table = NuvoSession::kShared + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  l.sharedBase = NuvoSession::kShared;
  l.sharedSize = 32 << 20;
  // With a peer, the window goes on over the memory the host shares with it.
  if (peer) l.sharedSize = host::yomble::mbus::kPeerMemoryBase + host::yomble::mbus::kPeerMemorySize - l.sharedBase;
  l.boardId = 12;
  return l;
}
}  // namespace

bool NuvoSession::Start(std::string const& image, std::string* error, soc::Arena const* peer,
                        std::shared_ptr<host::yomble::BlockHandles> handles, bool hostClock) {
  process_ = hostClock ? host::yomble::FrameworkProcess::LaunchOnHostClock(image, peer, kHeapBase, kHeapSize,
                                                                         std::move(handles), error)
                       : host::yomble::FrameworkProcess::Launch(image, peer, kHeapBase, kHeapSize,
                                                                std::move(handles), error);
  if (!process_) return false;
  process_->OnLine([this](std::string const& line) {
    std::unique_lock lock(mutex_);
    log_ += line;
    log_ += '\n';
    WakeWaiters(lock);
  });
  // SUSPEND powers the image's core down; its host wakes it at once, and
  // the answer comes after the wake-up.
  process_->WakeOnHalt(host::yomble::kFrameworkSuspendText);
  backChannel_ = std::make_unique<BackChannelHost>(
      [this](uint64_t physical, uint64_t length) { return process_->Memory(physical, length); }, &files_);
  // The back channel is served on the link's own service thread, at every
  // doorbell of the image.
  process_->OnDoorbell([this](uint32_t doorbell) {
    if (relay_) relay_(doorbell);
    Serve();
  });
  if (!process_->Boot(Layout(peer != nullptr), error)) return false;
  if (!WaitLog("Heap used: ")) {
    *error = "the controller did not come up:\n" + Log();
    return false;
  }
  return true;
}

bool NuvoSession::Ring(uint32_t doorbell) { return process_->Ring(doorbell); }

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
    if (wrong != 0) {
      char note[48];
      snprintf(note, sizeof(note), " (answered at 0x%x)", wrong);
      o.text += note;
    }
    std::unique_lock lock(mutex_);
    records_.push_back(std::move(o.text));
    WakeWaiters(lock);
  }
}

void NuvoSession::WakeWaiters(std::unique_lock<std::mutex>& lock) {
  if (waiters_.empty()) return;
  // The image's end comes as a line of its log, once gone() holds.
  const bool gone = process_->gone();
  std::vector<std::shared_ptr<Waiter>> over;
  for (auto const& w : waiters_) {
    // Once: what a wait looks for only grows (lines, records, trace
    // points), so a waiter woken for it finds it still there.
    if (!w->notified && (gone || (*w->done)())) {
      w->notified = true;
      over.push_back(w);
    }
  }
  wakes_ += over.size();
  lock.unlock();
  for (auto const& w : over) w->woken.notify_one();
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
  const uint32_t base = Allocate(LayOut(fixture, 0).bufferEnd);
  ProgramImage im = LayOut(fixture, base);
  if (base != 0) Write(base, im.block);
  return im;
}

bool NuvoSession::HoldAccelerator(bool on) {
  return process_->driver().WriteRegister(soc::neural::TaskManager::kHoldRegister, on ? 1 : 0).ok();
}

bool NuvoSession::Kill() {
  pid_t const pid = process_ ? process_->driver().pid() : -1;
  if (pid <= 0 || kill(pid, SIGKILL) != 0) return false;
  for (int k = 0; k < 500 && !process_->gone(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return process_->gone();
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
  return Wait([&] {
    size_t n = 0;
    for (auto const& r : records_) n += IsCallRecord(r) ? 1 : 0;
    return n >= count;
  });
}

bool NuvoSession::Wait(std::function<bool()> const& done) {
  if (process_->driver().host_clock())
    return process_->WaitUntil([&] {
      std::lock_guard lock(mutex_);
      return done();
    });
  // The image's end comes as a line of its log too.
  std::unique_lock lock(mutex_);
  auto waiter = std::make_shared<Waiter>();
  waiter->done = &done;
  waiters_.push_back(waiter);
  waiter->woken.wait_for(lock, kPatience, [&] { return done() || process_->gone(); });
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  return done();
}

bool NuvoSession::WaitLog(std::string const& text) {
  return Wait([&] { return log_.find(text) != std::string::npos; });
}

bool NuvoSession::WaitLogCount(std::string const& text, size_t count) {
  return Wait([&] {
    size_t n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++n;
    return n >= count;
  });
}

bool NuvoSession::WaitRecords(size_t count) {
  return Wait([&] { return records_.size() >= count; });
}

bool NuvoSession::WaitTracePoints(uint64_t count) {
  return Wait([&] { return backChannel_->TracePoints() >= count; });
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

uint64_t NuvoSession::Wakes() {
  std::lock_guard lock(mutex_);
  return wakes_;
}

// ---- the media-bus peer

namespace {
constexpr uint64_t kPeerHeapOffset = 0x200000, kPeerHeapSize = 0x100000;
}  // namespace

bool NuvoPeer::Create(std::string* error) {
  using namespace host::yomble::mbus;
  peer_ = soc::Arena::Create({{"peer", kPeerMemoryBase, kPeerMemorySize, true, false}},
                             soc::Arena::Placement::kAnywhere, error);
  handles_ = std::make_shared<host::yomble::BlockHandles>();
  return peer_ != nullptr;
}

uint32_t NuvoPeer::NuvoWriteRing() const { return static_cast<uint32_t>(host::yomble::mbus::kPeerMemoryBase); }
uint32_t NuvoPeer::NuvoReadRing() const { return NuvoWriteRing() + static_cast<uint32_t>(kRingSize); }

uint8_t* NuvoPeer::PeerMemory(uint64_t physical, uint64_t length) const {
  return peer_ ? peer_->HostAddress(physical, length) : nullptr;
}

bool NuvoPeer::Launch(std::string const& image, NuvoSession& nuvo, std::string* error) {
  using namespace host::yomble::mbus;
  nuvo_ = &nuvo;
  image_ = host::yomble::FrameworkProcess::Launch(image, peer_.get(), kPeerMemoryBase + kPeerHeapOffset,
                                                  kPeerHeapSize, handles_, error);
  if (!image_) return false;
  image_->OnLine([this](std::string const& line) {
    std::lock_guard lock(mutex_);
    log_ += line + "\n";
    if (line.find("MBUS: SAP ") == std::string::npos || line.find(" got ") == std::string::npos) return;
    ++received_;
    changed_.notify_all();
  });
  // Each side's store to its doorbell register is the other's read interrupt.
  image_->OnDoorbell([this](uint32_t doorbell) {
    if (doorbell == kRegisterDoorbell + kPeerDoorbell) nuvo_->Ring(kLineDoorbell + kNuvoReadLine);
  });
  nuvo.OnDoorbell([this](uint32_t doorbell) {
    if (doorbell == kRegisterDoorbell + kNuvoDoorbell && image_) image_->Ring(kLineDoorbell + kReadLine);
  });
  soc::ArenaRegion const* shared = image_->driver().arena().FirstHostShared();
  if (shared == nullptr) {
    *error = "the peer image has no shared region";
    return false;
  }
  host::yomble::BootLayout l;
  l.block = shared->physical + 0x1000;
  l.table = shared->physical + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  l.sharedBase = shared->physical;
  l.sharedSize = kPeerMemoryBase + kPeerMemorySize - l.sharedBase;
  l.boardId = 1;
  return image_->Boot(l, error);
}

std::string NuvoPeer::Tap() {
  std::string out;
  const uint32_t rings[2] = {NuvoWriteRing(), NuvoReadRing()};
  char const* const prefix[2] = {"nuvo -> peer: ", "peer -> nuvo: "};
  for (int k = 0; k < 2; ++k) {
    host::yomble::HostRing ring(PeerMemory(rings[k], kRingSize), kRingSize);
    host::yomble::RingMessage m;
    while (ring.Follow(&tap_[k], &m))
      out += prefix[k] + host::yomble::DescribeMediaBusMessage(m.payload.data(), m.payload.size()) + "\n";
    if (!ring.Error().empty()) out += prefix[k] + ("ring " + ring.Error()) + "\n";
  }
  return out;
}

std::string NuvoPeer::Log() {
  std::lock_guard lock(mutex_);
  return log_;
}

bool NuvoPeer::WaitReceived(size_t count) {
  // Either image's end ends the wait: neither can answer then. Their ends
  // come on their drivers, not on this wait, so it looks every few
  // milliseconds.
  const auto gone = [this] { return (image_ && image_->gone()) || (nuvo_ && nuvo_->Gone()); };
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::unique_lock lock(mutex_);
  while (received_ < count) {
    if (gone() || std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

NuvoPeer::~NuvoPeer() { Stop(); }

void NuvoPeer::Stop() {
  if (image_) image_->StopService();
}

uint32_t NuvoPeer::Command(uint32_t* record) {
  return image_ && image_->Command(record, host::yomble::mbus::kRecordSize) ? record[1] : 0xFFFFFFFF;
}

}  // namespace host::neural
