#include "host/camera/camera_host.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "camera/cisp_command.h"
#include "host/camera/camera_link.h"
#include "host/camera/command_text.h"
#include "host/yomble/services_text.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/buffer_exchange_format.h"

namespace host::camera {

using yomble::FrameworkLink;
using yomble::SlotMessage;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::microseconds(200);
constexpr uint32_t kOwner = 1;
// The image's shared region: boot block, channel table, then the shared
// window; the host grants blocks from kHeapOffset on.
constexpr uint64_t kSharedBase = 0x01000000, kHeapOffset = 0x800000, kHeapSize = 0x1000000;

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%#llx", static_cast<unsigned long long>(v));
  return b;
}

uint32_t Load(uint8_t const* p) { return __atomic_load_n(reinterpret_cast<uint32_t const*>(p), __ATOMIC_ACQUIRE); }

}  // namespace

uint16_t CommandReply::Status() const {
  if (record.size() < 8) return 0xFFFF;
  uint16_t s;
  std::memcpy(&s, record.data() + 6, 2);
  return s;
}

CameraHost::CameraHost(Line transcript) : transcript_(std::move(transcript)) {}

CameraHost::~CameraHost() {
  if (image_) image_->StopService();
}

void CameraHost::Say(std::string const& line) {
  if (transcript_) transcript_(line);
}

bool CameraHost::Fail(std::string* error, std::string const& what) {
  if (error) *error = what;
  return false;
}

bool CameraHost::Start(std::string const& executable, CameraOptions const& options, std::string* error) {
  heapBase_ = kSharedBase + kHeapOffset;
  image_ = yomble::FrameworkProcess::Launch(executable, nullptr, heapBase_, kHeapSize, nullptr, error);
  if (!image_) return false;
  soc::ArenaRegion const* shared = image_->driver().arena().FirstHostShared();
  if (shared == nullptr || shared->physical != kSharedBase || shared->size < kHeapOffset + kHeapSize)
    return Fail(error, "the image's shared region is not the camera image's");
  // DMA addresses are 32-bit: everything the host shares stays below 4 GiB.
  uint64_t const base = shared->physical, size = shared->size;
  if (base + size > (uint64_t{1} << 32)) return Fail(error, "the image's shared memory is not below 4 GiB");
  image_->OnLine([this](std::string const& line) { Say("| " + line); });
  yomble::BootLayout l;
  l.block = base + 0x1000;
  l.table = base + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  // The boot block and the table lie in the shared memory the host
  // declares: the whole region.
  l.sharedBase = base;
  l.sharedSize = size;
  l.boardId = options.boardId;
  l.args = options.bootArgs;
  std::string args;
  for (size_t k = 0; k < options.bootArgs.size(); ++k) args += (k ? ", " : "") + Hex(options.bootArgs[k]);
  Say("host: boots " + executable.substr(executable.rfind('/') + 1) + " with board id " + Hex(options.boardId) +
      " and boot arguments [" + args + "]\n");
  t2h_ = std::make_unique<T2HServer>([this](uint64_t a, uint64_t s) { return image_->Memory(a, s); },
                                     options.fixtureFolder);
  return image_->Boot(l, error);
}

uint32_t CameraHost::Control(FrameworkLink& link, uint32_t slot) {
  yomble::HostChannel* io = link.Channel("IO");
  uint8_t const* at = io ? image_->Memory(io->Row().ring + uint64_t{slot} * ::yomble::boot::kSlotSize, 12) : nullptr;
  return at ? Load(at) : 0;
}

bool CameraHost::Send(std::vector<uint8_t> const& record, uint32_t replyLength, std::string* error, bool ring) {
  std::string const text = DescribeCommand(record.data(), static_cast<uint32_t>(record.size()), false);
  bool sent = false;
  uint32_t slot = 0, at = 0;
  image_->OnService([&](FrameworkLink& link) {
    at = static_cast<uint32_t>(link.Allocate(record.size() ? record.size() : 1));
    uint8_t* bytes = at ? image_->Memory(at, record.size()) : nullptr;
    if (!bytes) return;
    std::memcpy(bytes, record.data(), record.size());
    yomble::HostChannel* io = link.Channel("IO");
    sent = io && io->Send(at, static_cast<uint32_t>(record.size()), replyLength, &slot);
    if (sent) {
      answered_.erase(slot);  // the slot is the image's again
      if (ring) image_->driver().RingDoorbell(io->Row().group);
    } else {
      link.Release(at);
    }
  });
  if (!sent) return Fail(error, "IO: no free slot or host block for " + text);
  outstanding_.push_back({slot, at, static_cast<uint32_t>(record.size()), text});
  Say("host: IO slot " + std::to_string(slot) + " <- " + text + " (" + std::to_string(record.size()) +
      " bytes, reply " + std::to_string(replyLength) + ")\n");
  return true;
}

// A slot answered before keeps what its reply wrote; anything else is a
// second reply.
bool CameraHost::CheckAnswered(FrameworkLink& link, std::string* error) {
  yomble::HostChannel* io = link.Channel("IO");
  if (!io) return true;
  for (auto const& [slot, was] : answered_) {
    uint8_t const* at = image_->Memory(io->Row().ring + uint64_t{slot} * ::yomble::boot::kSlotSize, 12);
    if (at && (Load(at) != was.control || Load(at + 4) != was.size || Load(at + 8) != was.argument))
      return Fail(error, "IO slot " + std::to_string(slot) + " was answered a second time");
  }
  return true;
}

bool CameraHost::Collect(std::vector<CommandReply>* replies, std::string* error) {
  while (!outstanding_.empty()) {
    Sent const s = outstanding_.front();
    std::string why;
    SlotMessage reply;
    bool const got = Until([&](FrameworkLink& link) {
      if (!CheckAnswered(link, &why)) return true;
      for (size_t k = 1; k < outstanding_.size(); ++k)
        if ((Control(link, outstanding_[k].slot) & kOwner) == kOwner && (Control(link, s.slot) & kOwner) != kOwner) {
          why = "IO slot " + std::to_string(outstanding_[k].slot) + " was answered before slot " +
                std::to_string(s.slot);
          return true;
        }
      return link.Channel("IO")->Reply(&reply);
    });
    if (!why.empty()) return Fail(error, why);
    if (!got) return Fail(error, "IO slot " + std::to_string(s.slot) + ": no reply to " + s.text);
    outstanding_.erase(outstanding_.begin());
    CommandReply r{reply.slot, reply.size, {}};
    image_->OnService([&](FrameworkLink& link) {
      answered_[reply.slot] = {Control(link, reply.slot), reply.size, reply.argument};
      uint32_t const n = reply.size < s.size ? reply.size : s.size;
      uint8_t const* bytes = image_->Memory(s.address, s.size);
      if (bytes) r.record.assign(bytes, bytes + n);
      link.Release(s.address);
    });
    if (reply.address != s.address)
      return Fail(error, "IO slot " + std::to_string(s.slot) + ": the reply came at " + Hex(reply.address) +
                             ", not in place at " + Hex(s.address));
    Say("host: IO slot " + std::to_string(reply.slot) + " -> " +
        DescribeCommand(r.record.data(), static_cast<uint32_t>(r.record.size())) + " (" + std::to_string(reply.size) +
        " bytes)\n");
    if (replies) replies->push_back(std::move(r));
  }
  return true;
}

bool CameraHost::Command(std::vector<uint8_t>* record, uint32_t replyLength, std::string* error) {
  std::vector<CommandReply> replies;
  if (!Send(*record, replyLength, error) || !Collect(&replies, error)) return false;
  std::memcpy(record->data(), replies.back().record.data(), std::min(record->size(), replies.back().record.size()));
  return true;
}

bool CameraHost::Until(std::function<bool(FrameworkLink&)> const& step) {
  auto const deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    bool done = false;
    image_->OnService([&](FrameworkLink& link) { done = step(link); });
    if (done) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool CameraHost::Lend(uint32_t pool, uint32_t tag, uint32_t size, uint32_t* address, std::string* error) {
  uint64_t at = 0;
  image_->OnService([&](FrameworkLink& link) { at = link.Allocate(size); });
  if (!at) return Fail(error, "no host memory for a buffer of " + std::to_string(size) + " bytes");
  *address = static_cast<uint32_t>(at);
  SlotMessage reply;
  if (!image_->Request("BUF_H2T", *address, tag, pool, &reply)) return Fail(error, "BUF_H2T: no answer");
  Say("host: BUF_H2T buffer " + Hex(*address) + " (" + std::to_string(size) + " bytes), tag " + Hex(tag) +
      ", pool " + std::to_string(pool) + " -> answered" +
      (reply.argument == bufexchange::kAnswer ? "" : " with argument " + Hex(reply.argument)) + "\n");
  return true;
}

bool CameraHost::TakeReturned(size_t count, std::vector<ReturnedBuffer>* out, std::string* error) {
  std::vector<SlotMessage> taken;
  for (size_t k = 0; k < count; ++k) {
    SlotMessage m;
    if (!image_->Take("BUF_T2H", &m)) return Fail(error, "BUF_T2H: nothing came back");
    taken.push_back(m);
    uint8_t const* bytes = m.size == bufexchange::kBlockSize ? image_->Memory(m.address, m.size) : nullptr;
    Say("host: BUF_T2H " + yomble::DescribeExchangeBlock(bytes, bytes ? m.size : 0, m.argument) + "\n");
    if (!bytes) continue;
    yombleInterProcBlock block;
    std::memcpy(&block, bytes, sizeof block);
    uint32_t const n = block.message.count <= bufexchange::kMaxDescriptors ? block.message.count : 0;
    for (uint32_t d = 0; d < n; ++d)
      if (block.message.descriptors[d].planes)
        out->push_back({block.message.descriptors[d].poolId, block.message.descriptors[d].tag,
                        block.message.descriptors[d].address[0]});
  }
  // Every block goes back in its own slot, on one doorbell.
  bool answered = true;
  image_->OnService([&](FrameworkLink& link) {
    yomble::HostChannel* ch = link.Channel("BUF_T2H");
    for (SlotMessage const& m : taken) answered = ch && ch->Answer(m.address, 0, 0) && answered;
    if (ch && !taken.empty()) image_->driver().RingDoorbell(ch->Row().group);
  });
  return answered || Fail(error, "BUF_T2H could not be answered");
}

namespace {

// The start-up's port with the camera image's power-on: a suspended core
// is woken where it waits, never replaced by a fresh one.
class PowerPort : public yomble::LinkPort {
 public:
  explicit PowerPort(HostDriver& driver) : LinkPort(driver, nullptr), driver_(driver) {}
  void PowerOn() override { driver_.RingDoorbell(kPowerOnDoorbell); }

 private:
  HostDriver& driver_;
};

}  // namespace

bool CameraHost::Suspend(std::string* error) {
  std::vector<uint8_t> record(kCIspCmdHeaderSize, 0);
  uint16_t const id = CISP_CMD_SUSPEND;
  std::memcpy(record.data() + 4, &id, 2);
  if (!Command(&record, kCIspCmdHeaderSize, error)) return false;
  PowerPort port(image_->driver());
  yomble::FrameworkBoot boot(port);
  if (!boot.WaitSuspended()) return Fail(error, "the image did not suspend");
  Say("host: the image suspended (shared register 0 holds the handshake word)\n");
  return true;
}

bool CameraHost::Resume(std::string* error) {
  PowerPort port(image_->driver());
  yomble::FrameworkBoot boot(port);
  Say("host: powers the core on with resume status 1\n");
  if (!boot.Resume(1)) return Fail(error, "the image did not resume");
  Say("host: the image resumed\n");
  return true;
}

bool CameraHost::ServeT2H(std::string* error) {
  std::vector<SlotMessage> taken;
  image_->OnService([&](FrameworkLink& link) {
    yomble::HostChannel* ch = link.Channel("IO_T2H");
    SlotMessage m;
    while (ch && ch->Take(&m)) taken.push_back(m);
  });
  for (SlotMessage const& m : taken) {
    T2HServer::Outcome const o = t2h_->Serve(m.address, m.size);
    Say("host: " + o.text + "\n");
    if (o.disposition != T2HServer::Disposition::kAnswer || !held_.empty()) {
      held_.push_back(m);
      continue;
    }
    if (!image_->Answer("IO_T2H", m.address, m.size, 0)) return Fail(error, "IO_T2H could not be answered");
  }
  return true;
}

size_t CameraHost::ReleaseHeld() {
  size_t n = 0;
  for (SlotMessage const& m : held_)
    if (image_->Answer("IO_T2H", m.address, m.size, 0)) ++n;
  held_.clear();
  return n;
}

}  // namespace host::camera
