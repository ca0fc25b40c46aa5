// The host driver's end of the host link: what a driver of the host OS does
// with a coprocessor, and nothing more. It patches boot parameters, owns and
// allocates the shared memory, starts and stops the core, exchanges mailbox
// messages and doorbells, and reads memory.
//
// A receive thread takes every frame from the image: replies wake the call
// that waits for them, everything else becomes an Event that WaitEvent
// hands out in arrival order. What a message means is for the decoders of
// each endpoint protocol (host/decoder.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/frame.h"
#include "host/mailbox_ring.h"
#include "host/shared_allocator.h"
#include "soc/arena.h"

namespace host {

struct Reply {
  LinkStatus status = LinkStatus::kOk;
  uint32_t request_kind = 0;
  std::vector<uint8_t> data;  // the reply's data, or the error text
  std::string error() const { return status == LinkStatus::kOk ? "" : std::string(data.begin(), data.end()); }
  bool ok() const { return status == LinkStatus::kOk; }
};

struct Event {
  enum class Type { kMessage, kDoorbell, kCoreState, kConsole, kClosed } type = Type::kClosed;
  uint32_t endpoint = 0;  // kMessage
  uint64_t payload = 0;   // kMessage
  uint32_t value = 0;     // kDoorbell: the doorbell; kCoreState: the CoreState
  std::string text;       // kCoreState: the reason; kConsole: the line; kClosed: what happened
  bool timed_out = false; // kClosed: nothing came within the patience and the link is still open
};

class HostDriver {
 public:
  // Real-time bound on waiting for the image: a safety net against a hung
  // image, never a measure of anything.
  static constexpr std::chrono::milliseconds kDefaultPatience{10000};
  // On the host's clock, how long a clock step's answer is waited for in
  // real time: the image ends a step only once its core has settled at the
  // target, and waits for a core that works however slowly a loaded
  // machine runs it (it gives up on one that stands still within
  // kStepPatience), so this is a safety net alone.
  static constexpr std::chrono::milliseconds kStepRealPatience{120000};

  // Talks over a connected socket (taking it over): says hello and maps the
  // image's memory. Null, with *error set, on failure.
  // With host_clock, the image at the other end serves on the host's clock
  // (see LaunchOnHostClock). highest_version is the highest link version
  // the driver offers: with kLinkVersionRings (the default), an image that
  // speaks it shares a ring page, SendMessage and RingDoorbell go through
  // its ring (no reply frame; a full or closed ring, or an image that has
  // ended, falls back to frames, which fail at an ended image's link)
  // and its messages and doorbells come through the other; kLinkVersion
  // keeps the link on frames.
  static std::unique_ptr<HostDriver> Connect(int socket, std::string* error, bool host_clock = false,
                                             uint32_t highest_version = kLinkVersionRings);
  // Starts an image executable with a socket pair and connects to it. The
  // image gets `args` after its link argument, and keeps `keep_fds` open
  // (e.g. memory the host shares with it).
  static std::unique_ptr<HostDriver> Launch(const std::string& executable, std::string* error,
                                            const std::vector<std::string>& args = {},
                                            const std::vector<int>& keep_fds = {},
                                            uint32_t highest_version = kLinkVersionRings);
  // As Launch, with the image's clock the host's alone (--host-clock): the
  // image does what it can at the present time before each request is
  // served, and time passes only by ADVANCE_CLOCK. The waits below then
  // move the clock on in steps of kClockStep while they wait, their
  // patience counted on the image's clock (the real-time patience stays a
  // safety net), so what a host sees, and when, is the same in every run.
  static std::unique_ptr<HostDriver> LaunchOnHostClock(const std::string& executable, std::string* error,
                                                       const std::vector<std::string>& args = {},
                                                       const std::vector<int>& keep_fds = {},
                                                       uint32_t highest_version = kLinkVersionRings);
  // One step of a waiting host: 1 ms of the counter's 24 MHz.
  static constexpr uint64_t kClockStep = 24000;
  ~HostDriver();  // closes the link; a launched image exits and is reaped
  // Closes the link and waits for a launched image to exit (killing one
  // that has not within 5 s): empty when it exited with status 0, else its
  // end line ("image NAME died: killed by signal 9 (Killed)", "image NAME
  // died: exited with status 3", "image NAME did not exit within 5 s of its
  // link closing"). A host that closes an image this way fails when it ended
  // badly, even after every answer it waited for; a second call answers
  // the first call's text. No request is made after it.
  std::string Close();

  const std::string& image_name() const { return image_name_; }
  CoreState initial_state() const { return initial_state_; }
  const soc::Arena& arena() const { return *arena_; }
  // The link version the image answered the hello with.
  uint32_t link_version() const { return link_version_; }
  // Version 2: the shared ring page, or null.
  RingPage* ring_page() { return ring_; }
  // Version 2: puts `entry` on the ring as it is given, counting it in the
  // link's order (for tests that write entries as a broken host would);
  // false when the ring is full or closed. next_sequence() is the number
  // the next request gets.
  bool PushRawEntry(const RingEntry& entry);
  uint32_t next_sequence();

  Reply PatchParameter(uint32_t tag, const void* value, uint32_t size);
  Reply ReadParameter(uint32_t tag);
  Reply Start();
  Reply Stop();
  Reply QueryCore();
  Reply SendMessage(uint32_t endpoint, uint64_t payload);
  Reply RingDoorbell(uint32_t doorbell);
  // A 32-bit register the image shares with the host; the value is the
  // reply's first 4 bytes.
  Reply ReadRegister(uint64_t address);
  Reply WriteRegister(uint64_t address, uint32_t value);
  // Moves the image's virtual clock on; the reply holds the u64 counter.
  // On the host's clock over version 2 the step goes on the ring towards
  // the image and its answer comes on the ring towards the host (a step
  // the ring cannot carry, or the image refuses there, goes as a frame).
  Reply AdvanceClock(uint64_t ticks);
  // Lets `ticks` pass as a host must on the host's clock, where the image
  // runs only inside the host's requests: in steps of at most kServeStep,
  // the handled messages (SetMessageHandler: the diagnostics endpoints,
  // whose syslog writer waits for the host's acknowledgements) served
  // after each, so an image that logs while time passes is never held up
  // for longer than a step. Elsewhere one AdvanceClock.
  Reply PassTime(uint64_t ticks);
  // PassTime's step: 10 ms of the counter's 24 MHz.
  static constexpr uint64_t kServeStep = 10 * kClockStep;
  // Memory through the link; ReadShared/WriteShared below go straight to
  // the driver's own mapping of the arena.
  Reply ReadMemoryRemote(uint64_t physical, uint32_t length);
  Reply WriteMemoryRemote(uint64_t physical, const void* data, size_t length);

  bool ReadShared(uint64_t physical, void* out, size_t length) const;
  bool WriteShared(uint64_t physical, const void* data, size_t length);
  // Shared memory the host lends the image (physical addresses).
  std::optional<uint64_t> AllocShared(uint64_t size, uint64_t alignment = soc::Arena::kPageSize);
  bool FreeShared(uint64_t physical);

  // The next event, or kClosed when the link closed (text: how the image
  // ended, when known) or nothing came within the patience (timed_out).
  Event WaitEvent(std::chrono::milliseconds patience = kDefaultPatience);
  // Waits for a message (on `endpoint` only, when given), keeping the
  // other events for WaitEvent and later waits.
  std::optional<Event> WaitMessage(std::chrono::milliseconds patience = kDefaultPatience,
                                   std::optional<uint32_t> endpoint = std::nullopt);
  // The same for a message on any endpoint `accept` takes.
  std::optional<Event> WaitMessage(std::chrono::milliseconds patience, const std::function<bool(uint32_t)>& accept);

  // Messages on `endpoint` go to `handler` instead of the queue, called by
  // whichever thread waits in this driver (WaitEvent, WaitMessage,
  // WaitUntil), in the order they arrived, before what that wait takes:
  // services such as the diagnostics endpoints run beside the host's own
  // conversation in one order.
  void SetMessageHandler(uint32_t endpoint, std::function<void(uint64_t payload)> handler);
  // Waits until `done` holds, serving handled messages on the way; false
  // when the patience ran out or the link closed first.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kDefaultPatience);
  bool host_clock() const { return host_clock_; }
  // True once the link has closed (the image ended, or closed its end).
  bool closed();
  // How a launched image's process ended ("the image exited with status
  // 0", "the image was killed by signal 9 (Killed)"), once it has; empty
  // while it runs or when the driver did not launch it. The driver hears
  // of the end at once (a pidfd), even while the link stays open.
  std::string exit_text();
  // The launched image's process, or -1.
  pid_t pid() const { return child_; }

  // How the image ended, once it has: "died: killed by signal 9 (Killed)",
  // "died: exited with status N" or "died: its link closed" (the link
  // closed under the driver while its process lives), with ", its core
  // halted: <reason>" when the core's last state was a halt; empty while
  // it lives. Every wait returns at once from then on. (A halt alone ends
  // no image: a core that powers down or stops on a fault is started
  // again by its host.)
  std::string end();
  // The reason the core gave when its last state is a halt (a fatal fault,
  // a stop on purpose); nothing while it runs, is stopped by its host or was
  // started again. A halted core answers no request until its host starts
  // it: a wait for one can end at once.
  std::optional<std::string> halted();
  // The line that says so, "image <name> " + end(); empty while it lives.
  std::string end_line();
  // Where every driver says an image ended, once, the moment it knows and
  // before any wait returns because of it: standard error unless set
  // (null: back to standard error). A driver's own close says nothing.
  using EndReport = std::function<void(const std::string& line)>;
  static void SetEndReport(EndReport report);

  // The events other than messages that have arrived, without waiting;
  // messages stay for WaitMessage and WaitEvent.
  std::vector<Event> TakeNonMessageEvents();

  // Sends any request and waits for its reply.
  Reply Request(FrameKind kind, const std::vector<uint8_t>& payload);
  // Sends raw bytes as one datagram (for malformed-frame tests) and waits
  // for the reply whose tag is the datagram's bytes 4..7 (0 when shorter).
  Reply RequestRaw(const std::vector<uint8_t>& datagram);

 private:
  explicit HostDriver(int socket, pid_t child = -1, std::string label = "");
  void Reap(bool wait);
  // Records `how` as the image's end and reports it, the first time only.
  void End(const std::string& how);
  std::string EndLineLocked(const std::string& how) const;  // mutex_ held
  bool Hello(uint32_t highest_version, std::string* error);
  // Version 2: puts an entry on the ring towards the image, numbered in
  // the link's one order; false when the ring is full or closed.
  bool PushEntry(RingKind kind, uint64_t payload, uint32_t value);
  bool PushLocked(const RingEntry& entry);  // send_mutex_ held
  Reply Await(uint32_t tag, const std::function<bool()>& send);
  // A reply the driver makes itself: `text`, and how the image ended.
  Reply Failed(std::string text);  // mutex_ held
  // Version 2 on the host's clock: the step through the rings, or nothing
  // when it has to go as a frame (not put on the ring, or refused there).
  std::optional<Reply> StepOnRing(uint64_t ticks);
  void ReceiveLoop();
  enum class Waited { kTaken, kDone, kClosed, kTimedOut };
  Waited Wait(std::chrono::milliseconds patience, const std::function<bool(const Event&)>& wanted,
              const std::function<bool()>& done, Event* taken);
  // Version 2: the image's events come numbered, messages and doorbells
  // through the ring towards the host, the others (and what found that
  // ring full) as frames tagged with their number; they are handed out in
  // that order. mutex_ held.
  // An arrival is an event, the answer to a clock step, or a number only
  // (an entry the driver does not know).
  struct Arrival {
    std::optional<Event> event;
    std::optional<Reply> step;
  };
  void ArriveLocked(uint32_t sequence, Arrival arrival);
  void HandOutLocked(Arrival& arrival);
  size_t CollectLocked();  // takes the ring's entries; how many
  void FlushEarlyLocked();  // hands out every event held back, in order

  const int socket_;
  const pid_t child_;
  int pidfd_ = -1;
  bool reaped_ = false;  // under mutex_
  bool exited_clean_ = false;  // status 0, once reaped
  std::string exit_text_;
  std::string died_;  // "died: " and how, once reaped
  // Under mutex_: the image's end (end()), whether it was reported (the
  // report runs before end_ is set and the link counts as closed, so no
  // wait returns before it), the driver's own close (nothing to report),
  // the reason of the halt when the core's last state was one, and the
  // name the end line uses until the hello names the image.
  std::string end_;
  bool end_reported_ = false;
  bool closing_ = false;
  std::string close_text_;  // what Close() answered
  std::optional<std::string> halt_;
  std::string label_;
  std::string image_name_;
  CoreState initial_state_ = CoreState::kStopped;
  std::unique_ptr<soc::Arena> arena_;
  std::unique_ptr<SharedAllocator> allocator_;
  int hello_fd_ = -1;
  int hello_second_fd_ = -1;
  uint32_t link_version_ = kLinkVersion;
  RingPage* ring_ = nullptr;
  // Under send_mutex_: how many requests went to the image, frames and ring
  // entries together (the hello is the first).
  uint32_t sent_ = 0;
  RingProducer to_image_;  // what this side knows of the ring towards the image (RingPushOpen)

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t next_tag_ = 1;
  std::map<uint32_t, std::optional<Reply>> pending_;
  std::deque<Event> events_;
  // Version 2, under mutex_: the number of the next event to hand out (a
  // 64-bit count of the image's 32-bit numbers), and those that came
  // before their turn (null: an entry that was dropped, a number only).
  static constexpr size_t kMaxEarlyEvents = 4096;
  uint64_t next_event_ = 1;
  std::map<uint64_t, Arrival> early_;
  // The answer to the clock step on the ring, once handed out in order
  // (under mutex_); one step at a time (step_mutex_), and only while the
  // image takes them there.
  std::optional<Reply> step_answer_;
  std::mutex step_mutex_;
  std::atomic<bool> steps_on_ring_{false};
  // The ring towards the host, once the hello chose version 2 (read by
  // the receive thread to wake the caller that waits on it).
  std::atomic<MailboxRing*> events_ring_{nullptr};
  bool closed_ = false;
  bool host_clock_ = false;
  std::map<uint32_t, std::function<void(uint64_t)>> handlers_;
  std::mutex send_mutex_;
  std::thread receiver_;
};

}  // namespace host
