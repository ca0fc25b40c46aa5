// The neural-accelerator image booted behind the host link and driven as
// its host driver does: the framework's start-up handshake, commands on
// "IO" answered in place, and a service thread on "IO_T2H" that takes every
// back-channel record, serves file requests from a file store and returns
// each record in the buffer it came in (BackChannelHost). Everything the
// service sees is kept in order, so a transcript reads it at fixed points.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/neural/nuvo_host.h"
#include "host/neural/program_fixture.h"
#include "host/yomble/framework_process.h"

namespace host::neural {

class NuvoSession {
 public:
  static constexpr uint64_t kShared = 0x01000000;
  static constexpr uint64_t kHeapBase = kShared + 0x200000;
  static constexpr uint64_t kHeapSize = 28 << 20;

  // Launches `image` and boots it; false with *error when it does not come
  // up to the controller's start-up lines. With `peer`, the image also maps
  // the memory the host shares with a media-bus peer (its shared window
  // then reaches it), and the blocks either side is granted are named in
  // `handles`.
  // With `hostClock` the image runs on the host's clock: every wait below
  // moves its clock on (and its group's, FrameworkProcess::Group) instead
  // of waiting in real time.
  bool Start(std::string const& image, std::string* error, soc::Arena const* peer = nullptr,
             std::shared_ptr<host::yomble::BlockHandles> handles = nullptr, bool hostClock = false);
  host::yomble::FrameworkProcess& process() { return *process_; }
  // Whether the started image's process has ended (false before a start).
  bool Gone() const { return process_ && process_->gone(); }
  // Every doorbell the image rings, before the back channel is served.
  void OnDoorbell(std::function<void(uint32_t)> relay) { relay_ = std::move(relay); }
  // Rings the image's `doorbell` (a media-bus peer's write to its ring).
  bool Ring(uint32_t doorbell);
  // Ends the service and closes the image's link: how it ended
  // (FrameworkProcess::Close; empty before a start). End a peer's service
  // that relays here first.
  std::string Close() { return process_ ? process_->Close() : std::string(); }
  ~NuvoSession();

  // A command of `size` bytes with reply capacity `cap`; false when no
  // answer came. The record holds the answer afterwards.
  bool Command(std::vector<uint8_t>& record, uint32_t size, uint32_t cap);
  bool Command(std::vector<uint8_t>& record) {
    const auto n = static_cast<uint32_t>(record.size());
    return Command(record, n, n);
  }

  // Waits (in real time, as a safety net) until the log holds `text`.
  bool WaitLog(std::string const& text);
  // Waits until the log holds `text` at least `count` times.
  bool WaitLogCount(std::string const& text, size_t count);
  // Waits until the service has handled `count` records, or taken
  // `count` trace points.
  bool WaitRecords(size_t count);
  bool WaitTracePoints(uint64_t count);
  std::string Log();
  // The lines of the image's log that start with one of `prefixes`.
  std::vector<std::string> LogLines(std::vector<std::string> const& prefixes);
  // The host address of the image's shared block of `tag` (0: none).
  uint64_t SharedBlock(uint32_t tag);
  uint8_t* Memory(uint64_t physical, uint64_t length) { return process_->Memory(physical, length); }
  // A block of shared memory the host owns (as its driver places programs
  // and buffers), from the same heap the image's requests are served from;
  // 0 when there is no room. Release gives it back.
  uint32_t Allocate(uint64_t size);
  void Release(uint32_t address);
  // Copies `bytes` to shared memory at `address`; false when it is not shared.
  bool Write(uint32_t address, std::vector<uint8_t> const& bytes);
  // Lays `fixture` out in a block of its own (its sections, then its
  // generic buffers) and writes the sections there; base 0 when there is
  // no room. Rewrite a broken copy with Write(image.base, image.block).
  ProgramImage Place(ProgramFixture const& fixture);
  // Holds the accelerator's task manager (pushed lists wait in their slots)
  // or lets it run them; false when the image does not take the hold.
  bool HoldAccelerator(bool on);
  // Kills the image's process (the accelerator lost, as a crash loses it)
  // and waits until its link closed; false when there is none to kill.
  bool Kill();
  // The back-channel records of procedure calls (PROGRAM_EVENT, DBG_EVENT,
  // the watchdog's RESET notification) without their tags, from the `from`-th record on.
  std::vector<std::string> CallRecords(size_t from = 0);
  // Waits until `count` call records came.
  bool WaitCallRecords(size_t count);

  // Records the service handled, in order, and the trace points.
  std::vector<std::string> Records();
  std::vector<std::string> TraceLines();
  size_t ProtocolErrors();
  // How many times a wait in real time was woken: once for each that ended
  // by what it waited for, not for each line and record before that.
  uint64_t Wakes();
  FileStore& files() { return files_; }

  // The next back-channel record is answered at `address` instead of its
  // own buffer, as a faulty host would.
  void MisanswerNext(uint32_t address) { misanswer_ = address; }

 private:
  void Serve();
  // Waits until `done` holds (called under mutex_): on the host's clock by
  // stepping the image, otherwise on the service's changes, in real time.
  // A waiter is woken only once its own `done` holds or the image is gone,
  // not for every line and record that comes before.
  bool Wait(std::function<bool()> const& done);
  struct Waiter {
    std::function<bool()> const* done;
    bool notified = false;  // under mutex_
    std::condition_variable woken;
  };
  // After a change (mutex_ held by `lock`): lets go of the lock and wakes
  // the waiters whose wait is over, so that they find it free.
  void WakeWaiters(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<host::yomble::FrameworkProcess> process_;
  FileStore files_ = FileStore::RpcTestFiles();
  std::unique_ptr<BackChannelHost> backChannel_;
  std::atomic<uint32_t> misanswer_{0};
  std::function<void(uint32_t)> relay_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;  // under mutex_
  uint64_t wakes_ = 0;                             // under mutex_
  std::string log_;
  std::vector<std::string> records_;
};

// The camera's side of the media bus, played by the framework's media-bus
// test image in a process of its own: the two images share the host's peer
// memory (the endpoint's rings and the peer's buffers), and the host
// carries each one's doorbell to the other's read interrupt. The peer
// sends the program server's requests with its own buffers (the slot block
// first) and reports what came back.
class NuvoPeer {
 public:
  static constexpr uint64_t kRingSize = 0x4000;
  static constexpr uint32_t kNuvoDoorbell = 1, kPeerDoorbell = 2;  // doorbell registers
  static constexpr uint32_t kNuvoReadLine = 104;  // the image's media-bus read line (NuvoImage::kReadLine)

  // Creates the peer memory; Launch then starts the peer image, once the
  // neural image was started with Memory() and Handles().
  bool Create(std::string* error);
  soc::Arena const* Memory() const { return peer_.get(); }
  std::shared_ptr<host::yomble::BlockHandles> Handles() const { return handles_; }
  bool Launch(std::string const& image, NuvoSession& nuvo, std::string* error);
  // Ends the host's service of the peer image; call before the neural
  // image's session ends (each relays to the other).
  void Stop();
  // Closes the peer image's link: how it ended (FrameworkProcess::Close;
  // empty before a launch). Stop, and the neural session's service, first.
  std::string Close() { return image_ ? image_->Close() : std::string(); }
  ~NuvoPeer();

  // The rings, as the neural image reads and writes them.
  uint32_t NuvoReadRing() const;
  uint32_t NuvoWriteRing() const;
  // A command record (media_bus_commands.h) to the peer; its result word.
  uint32_t Command(uint32_t* record);
  uint8_t* PeerMemory(uint64_t physical, uint64_t length) const;
  // Waits until the peer has received `count` messages (its log says so).
  bool WaitReceived(size_t count);
  std::string Log();
  // What either side wrote on its ring since the last call, decoded (one
  // line each, "nuvo -> peer: ..." / "peer -> nuvo: ...").
  std::string Tap();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t received_ = 0;
  uint32_t tap_[2] = {};
  std::string log_;
  std::unique_ptr<soc::Arena> peer_;
  std::shared_ptr<host::yomble::BlockHandles> handles_;
  std::unique_ptr<host::yomble::FrameworkProcess> image_;
  NuvoSession* nuvo_ = nullptr;
};

}  // namespace host::neural
