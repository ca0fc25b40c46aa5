// The image side of the host link: serves one host driver for one image.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/frame.h"
#include "host/image.h"
#include "host/mailbox_ring.h"

namespace host {

class ImageServer final : public ImagePlatform, public HostRing {
 public:
  // Messages the host may have queued beyond what the mailbox holds.
  static constexpr size_t kHostBacklog = 1024;

  // Builds the arena and the mailbox and attaches the image. Null, with
  // *error set, when the image's memory cannot be mapped.
  // With host_clock, the image's clock moves only when the host moves it.
  // highest_version is the highest link version the image answers a HELLO
  // with (1 makes it a version-1 image).
  static std::unique_ptr<ImageServer> Create(Image& image, int socket, std::string* error,
                                             bool host_clock = false,
                                             uint32_t highest_version = kLinkVersionRings);
  ~ImageServer();

  // Serves requests until the host driver closes the link; then stops the
  // core if it runs. A malformed or unknown frame is answered with an error
  // reply and the link goes on.
  void Serve();

  soc::Arena& arena() override { return *arena_; }
  soc::Mailbox128& mailbox() override { return mailbox_; }
  void ReportCoreState(CoreState state, std::string_view reason) override;
  void Console(std::string_view text) override;
  void RingHostDoorbell(uint32_t doorbell) override;
  bool host_clock() const override { return host_clock_; }
  HostRing* host_ring() override;

  // HostRing.
  const std::atomic<uint32_t>& produced() const override { return ring_->to_image.tail; }
  const std::atomic<uint32_t>& consumed() const override { return looked_; }
  bool Written(uint32_t index) const override;
  std::atomic<uint32_t>& doorbell() override { return ring_->to_image.doorbell; }
  std::atomic<uint32_t>& sleeping() override { return ring_->to_image.sleeping; }
  const std::atomic<uint32_t>& producer_cpu() const override { return ring_->to_image.producer_cpu; }
  Took DrainFromCore(bool one) override;
  void SetWaker(void (*wake)(void*), void* argument) override;

 private:
  ImageServer(Image& image, int socket, uint32_t highest_version);
  void Handle(const Frame& frame);
  void Reply(const Frame& request, LinkStatus status, const std::vector<uint8_t>& data,
             int pass_fd = -1, int second_fd = -1);
  void ReplyLocked(const Frame& request, LinkStatus status, const std::vector<uint8_t>& data, int pass_fd,
                   int second_fd);  // send_mutex_ held
  void Fail(const Frame& request, LinkStatus status, const std::string& text);
  bool NeedLength(const Frame& request, size_t size, bool exact);
  // An event of the image's own (tag 0 on a version-1 link). On version 2
  // every event is numbered in one order (under send_mutex_): a message or
  // doorbell goes on the ring towards the host when it has room
  // (PushEvent, false when it is full or closed, or the link is on
  // version 1); everything else, and what finds it full, goes as a frame
  // whose tag is its number (Send).
  void Send(FrameKind kind, const std::vector<uint8_t>& payload);
  bool PushEvent(RingKind kind, uint64_t payload, uint32_t value);
  void SetState(CoreState state, std::string_view reason);
  void SendOutbox();
  // Version 2: the answer to a clock step the ring carried (an event of
  // the image, numbered as the others); StepDone when the core ends the
  // step it took (Image::ClockStepDone, on the core's thread or where
  // FinishClockStep ran).
  void AnswerStep(LinkStatus status, uint64_t counter);
  static void StepDone(void* server, uint64_t counter);
  // A clock-step entry taken off the ring: on the host's clock the core
  // that takes the ring takes the step itself (from_core); without a core
  // it is served here as ADVANCE_CLOCK would be. ring_mutex_ held.
  void TakeStep(uint64_t ticks, bool from_core);
  // The ring's thread, while a core takes the ring: a step the core has
  // not taken, or not ended, within kStepPatience of its last progress is
  // served as a frame would be (its clock moved directly).
  void CheckStepPatience();

  void Hello(const Frame& f);
  void PatchParameter(const Frame& f);
  void ReadParameter(const Frame& f);
  void StartCore(const Frame& f);
  void StopCore(const Frame& f);
  void SendMessage(const Frame& f);
  void RingDoorbell(const Frame& f);
  void ReadMemory(const Frame& f);
  void WriteMemory(const Frame& f);
  void QueryCore(const Frame& f);
  void ReadRegister(const Frame& f);
  void WriteRegister(const Frame& f);
  void AdvanceClock(const Frame& f);

  // Version 2: the ring page and the thread that takes entries while no
  // one else does.
  bool OpenRings();
  void ServeRing();
  // Takes the entries that may be taken now (up to the first that takes
  // effect, when `one`); whether one took effect. ring_mutex_ held.
  bool DrainLocked(bool one = false, bool from_core = false);
  // Drains (waiting for the lock), then runs the waker once the lock is
  // released.
  void DrainAndWake();
  // The core took a message out of a full inbox while an entry waited
  // for room: the ring's thread takes it.
  void RoomMade();
  bool FrameWaiting();
  bool EarlierEntriesWait();

  Image& image_;
  bool host_clock_ = false;
  const int socket_;
  std::unique_ptr<soc::Arena> arena_;
  soc::Mailbox128 mailbox_;
  std::mutex send_mutex_;
  std::mutex state_mutex_;
  CoreState state_ = CoreState::kStopped;
  std::string state_reason_;

  const uint32_t highest_version_;
  // Under send_mutex_: whether the host's last hello chose version 2 (so
  // events are numbered), and the number of the last event.
  bool events_numbered_ = false;
  uint32_t events_sent_ = 0;
  RingProducer to_host_;  // what this side knows of the ring towards the host (RingPushOpen)
  int ring_fd_ = -1;
  RingPage* ring_ = nullptr;
  std::thread ring_thread_;
  std::atomic<bool> ring_stop_{false};
  std::atomic<bool> ring_waits_for_room_{false};  // a message entry found the inbox and its queue full
  std::atomic<bool> room_made_{false};            // and the core has taken a message out since
  std::atomic<bool> core_takes_ring_{false};      // a waker is set: a core takes the ring itself
  // What the ring's thread waits on while a core takes the ring (changes
  // of the three flags above are made under it); no other lock is taken
  // under it.
  std::mutex ring_thread_mutex_;
  std::condition_variable ring_thread_cv_;
  // The tail up to which every entry was either taken or found waiting for
  // something other than the core (a frame still to be served): the core
  // looks at the ring again once its tail moves past this.
  std::atomic<uint32_t> looked_{0};
  // Under ring_mutex_: the link's one order. Every frame counts (the HELLO
  // is the first), as does every ring entry; an entry's sequence number
  // says how many frames came before it.
  std::mutex ring_mutex_;
  uint32_t frames_received_ = 0;
  uint32_t frames_served_ = 0;
  uint32_t entries_taken_ = 0;
  uint32_t last_frames_before_ = 0;  // of the last entry taken
  std::atomic<bool> ring_closed_{false};  // written under ring_mutex_; Written reads it without
  // A clock step the core took and has not ended (set under ring_mutex_;
  // whoever clears it first answers it), and when it began or the core
  // last made progress in it (the steady clock's count). The ring's
  // entries after it wait until it has ended.
  std::atomic<bool> step_under_way_{false};
  std::atomic<std::chrono::steady_clock::rep> step_began_{0};
  // The ring's thread only: the head index at which it found a step entry
  // the core had not taken, and since when (or since the core last made
  // progress); the core's progress count it saw last.
  uint32_t waiting_step_ = UINT32_MAX;
  std::chrono::steady_clock::time_point waiting_since_;
  uint64_t step_progress_ = 0;
  // Set under both locks; a waker runs under waker_mutex_ alone, never
  // with the ring's lock held: a core it wakes takes the ring at once and
  // must not find it busy (with nothing left to wake it again).
  std::mutex waker_mutex_;
  void (*waker_)(void*) = nullptr;
  void* waker_argument_ = nullptr;
};

}  // namespace host
