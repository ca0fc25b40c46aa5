// Link version 2: the host's messages and doorbells go through a ring in
// shared memory, in one order with the frames; version-1 peers stay on
// frames; a ring written wrong is refused entry by entry, or closed.
#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "link_fixture.h"

namespace host {
namespace {

// The echo image, with two doorbells and a register that only log what
// came and how many messages were queued for the core at that moment.
// Its core is never started in these tests, so queued messages stay.
// Writing `kBlockingValue` holds the link's thread until Release().
class OrderImage : public EchoImage {
 public:
  static constexpr uint32_t kBlockingValue = 0xB10C;

  void Attach(ImagePlatform& platform) override {
    platform_ = &platform;
    EchoImage::Attach(platform);
  }
  LinkStatus RingDoorbell(uint32_t doorbell) override {
    if (doorbell >= 100) return LinkStatus::kNotSupported;
    Log("doorbell " + std::to_string(doorbell));
    return LinkStatus::kOk;
  }
  LinkStatus WriteRegister(uint64_t address, uint32_t value) override {
    (void)address;
    if (value == kBlockingValue) {
      std::unique_lock lock(mutex_);
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    Log("register " + std::to_string(value));
    return LinkStatus::kOk;
  }

  void WaitBlocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void Log(const std::string& what) {
    const size_t queued = platform_->mailbox().inbox_count() + platform_->mailbox().backlog_count();
    std::lock_guard lock(mutex_);
    log_.push_back(what + " (" + std::to_string(queued) + " queued)");
  }

  ImagePlatform* platform_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false;
  bool released_ = false;
  std::vector<std::string> log_;
};

template <typename ImageType>
class RingFixture : public LinkFixture<ImageType> {
 protected:
  uint32_t HostVersion() const override { return kLinkVersionRings; }

  // The CONSOLE lines that have come, without waiting.
  std::vector<std::string> ConsoleLines() {
    std::vector<std::string> lines;
    for (const Event& e : this->driver_->TakeNonMessageEvents())
      if (e.type == Event::Type::kConsole) lines.push_back(e.text);
    return lines;
  }
  // Waits for the next CONSOLE line.
  std::string NextConsoleLine() {
    for (;;) {
      Event e = this->driver_->WaitEvent();
      if (e.type == Event::Type::kConsole || e.type == Event::Type::kClosed) return e.text;
    }
  }
  // After the host spoiled the ring towards the image.
  void ExpectClosedAndFramesCarryOn(MailboxRing& ring) {
    RingKick(ring);  // as a push would, if the image's side sleeps
    const std::string line = NextConsoleLine();
    EXPECT_NE(line.find("the ring to the image is corrupt"), std::string::npos) << line;
    EXPECT_EQ(ring.closed.load(), 1u);
    for (uint64_t i = 2; i < 10; ++i) EXPECT_EQ(this->Echo(9, i), i);
    Reply bell = this->driver_->RingDoorbell(3);  // now a frame again, with its reply
    EXPECT_EQ(bell.status, LinkStatus::kNotSupported);
  }
  RingEntry Entry(RingKind kind, uint64_t payload, uint32_t value) {
    RingEntry e;
    e.kind = static_cast<uint32_t>(kind);
    e.sequence = this->driver_->next_sequence();
    e.payload = payload;
    e.value = value;
    return e;
  }
};

using RingLink = RingFixture<EchoImage>;
using RingOrder = RingFixture<OrderImage>;

TEST_F(RingLink, HelloSharesARingPageAndMessagesGoThroughIt) {
  ASSERT_EQ(driver_->link_version(), kLinkVersionRings);
  ASSERT_NE(driver_->ring_page(), nullptr);
  ASSERT_TRUE(driver_->Start().ok());
  // Back to back, each side often takes an entry by its stamp before the
  // other's tail store is seen: neither ring takes that for corrupt.
  constexpr uint64_t kCount = 3000;
  for (uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(Echo(9, i), i);
  // Every message went through the ring: the image took all of them (the
  // next frame is served once no one is taking entries).
  ASSERT_TRUE(driver_->QueryCore().ok());
  EXPECT_EQ(driver_->ring_page()->to_image.head.load(), kCount);
  EXPECT_EQ(driver_->ring_page()->to_host.head.load(), kCount);
  EXPECT_EQ(driver_->ring_page()->to_image.closed.load(), 0u);
  EXPECT_EQ(driver_->ring_page()->to_host.closed.load(), 0u);
  EXPECT_TRUE(ConsoleLines().empty());
}

TEST_F(RingLink, MessagesWaitUntilTheCoreRuns) { MessagesWaitUntilTheCoreRuns(*driver_, *server_); }

// The test image's core takes the ring itself too, as the simulated core
// does.
TEST_F(RingLink, TheRingOutlivesAHalt) {
  ASSERT_TRUE(driver_->Start().ok());
  TheRingOutlivesAHalt(*driver_, *server_);
}

// Ring entries and frames are taken in the order the host sent them.
TEST_F(RingOrder, EntriesAndRegisterWritesKeepTheHostsOrder) {
  for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(driver_->SendMessage(7, i).ok());
  ASSERT_TRUE(driver_->WriteRegister(0, 1).ok());
  ASSERT_TRUE(driver_->RingDoorbell(7).ok());
  ASSERT_TRUE(driver_->SendMessage(7, 3).ok());
  ASSERT_TRUE(driver_->WriteRegister(0, 2).ok());
  ASSERT_TRUE(driver_->RingDoorbell(8).ok());
  ASSERT_TRUE(driver_->QueryCore().ok());
  EXPECT_EQ(image_.log(), (std::vector<std::string>{"register 1 (3 queued)", "doorbell 7 (3 queued)",
                                                    "register 2 (4 queued)", "doorbell 8 (4 queued)"}));
}

// An entry the host put on the ring after a frame that is still being
// served waits for it, though the ring's thread sees it at once.
TEST_F(RingOrder, AnEntryAfterAFrameInServiceWaitsForIt) {
  std::future<Reply> blocked = std::async(std::launch::async, [this] {
    return driver_->WriteRegister(0, OrderImage::kBlockingValue);
  });
  image_.WaitBlocked();
  ASSERT_TRUE(driver_->RingDoorbell(5).ok());
  ASSERT_TRUE(driver_->SendMessage(7, 1).ok());
  // The image has looked at the ring (and left both entries there).
  const HostRing& ring = *server_->host_ring();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ring.consumed().load() != ring.produced().load() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_EQ(ring.consumed().load(), ring.produced().load());
  EXPECT_TRUE(image_.log().empty());
  EXPECT_EQ(server_->mailbox().inbox_count(), 0u);
  image_.Release();
  ASSERT_TRUE(blocked.get().ok());
  ASSERT_TRUE(driver_->QueryCore().ok());
  EXPECT_EQ(image_.log(), (std::vector<std::string>{"register 45324 (0 queued)", "doorbell 5 (0 queued)"}));
  EXPECT_EQ(server_->mailbox().inbox_count(), 1u);
}

// On the host's clock the core takes the ring itself and the other threads
// only wake it. The wake-up comes once they let go of the ring: a core
// woken while one still held it would count the ring as busy, go back to
// sleep with the entry in it, and look settled to the host's next step.
// Here the waker stands for that core and takes what it can at once; it
// may find the ring busy when the other thread holds it, but that thread
// wakes it again once it lets go, so every entry is taken.
class RingHostClock : public RingFixture<OrderImage> {
 protected:
  bool HostClock() const override { return true; }
};

TEST_F(RingHostClock, TheCoreIsWokenOnceTheRingIsFree) {
  struct Core {
    HostRing* ring = nullptr;
    std::mutex mutex;
    std::vector<HostRing::Took> took;
    static void Wake(void* self) {
      auto* c = static_cast<Core*>(self);
      const HostRing::Took t = c->ring->DrainFromCore(false);
      std::lock_guard lock(c->mutex);
      c->took.push_back(t);
    }
  } core;
  core.ring = server_->host_ring();
  ASSERT_NE(core.ring, nullptr);
  core.ring->SetWaker(&Core::Wake, &core);
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(driver_->SendMessage(7, i).ok());
    ASSERT_TRUE(driver_->QueryCore().ok());  // woken before the frame is served
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->mailbox().inbox_count() != i + 1 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    ASSERT_EQ(server_->mailbox().inbox_count(), i + 1);
  }
  core.ring->SetWaker(nullptr, nullptr);
  ASSERT_FALSE(core.took.empty());
  EXPECT_NE(core.took.back(), HostRing::Took::kBusy);
}

// With the mailbox and its queue full, entries wait in the ring; once the
// ring is full too, the host falls back to frames, which answer FULL until
// there is room. Nothing accepted is lost, and the order holds.
TEST_F(RingLink, AFullRingFallsBackToFramesAndNothingIsLost) {
  constexpr uint64_t kHeld = 8 + ImageServer::kHostBacklog + MailboxRing::kSlots;
  std::vector<uint64_t> accepted;
  for (uint64_t i = 0; i < kHeld + 100; ++i) {
    Reply r = driver_->SendMessage(9, i);
    if (r.ok()) {
      accepted.push_back(i);
    } else {
      EXPECT_EQ(r.status, LinkStatus::kFull) << r.error();
    }
  }
  // The mailbox, its queue and the ring hold this many; no core runs to
  // make room.
  EXPECT_EQ(accepted.size(), kHeld);
  ASSERT_TRUE(driver_->Start().ok());
  for (uint64_t payload : accepted) {
    std::optional<Event> e = driver_->WaitMessage();
    ASSERT_TRUE(e.has_value()) << "message " << payload;
    ASSERT_EQ(e->payload, payload);
  }
  // The image queues an entry's message before it drops the entry from the
  // ring, so the last answer may reach the host just before that drop.
  const MailboxRing& ring = driver_->ring_page()->to_image;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!RingEmpty(ring) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_TRUE(RingEmpty(ring));
  EXPECT_EQ(Echo(9, 0x55), 0x55u);
}

// Entries written wrong: each is dropped with a CONSOLE line saying why,
// and the entries around it arrive.
TEST_F(RingOrder, AMalformedEntryIsDroppedWithAClearLineAndNothingElseIsLost) {
  struct Case {
    const char* what;
    void (*spoil)(RingEntry&);
    const char* line;
  } cases[] = {
      {"unknown kind", [](RingEntry& e) { e.kind = 9; }, "dropped: unknown kind 0x9"},
      {"kind zero", [](RingEntry& e) { e.kind = 0; }, "dropped: unknown kind 0"},
      {"reserved words", [](RingEntry& e) { e.reserved[1] = 1; }, "dropped: its reserved words are not zero"},
      {"clock step with reserved words",
       [](RingEntry& e) {
         e.kind = static_cast<uint32_t>(RingKind::kClockStep);
         e.reserved[0] = 1;
       },
       "dropped: its reserved words are not zero"},
      {"sequence from the past", [](RingEntry& e) { e.sequence -= 3; }, "dropped: its sequence number is out of order"},
      {"sequence of frames never sent", [](RingEntry& e) { e.sequence += 1000; },
       "dropped: its sequence number names frames that were never sent"},
      {"sequence far ahead", [](RingEntry& e) { e.sequence = 0x8000'0000; },
       "dropped: its sequence number names frames that were never sent"},
  };
  uint32_t doorbell = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(driver_->RingDoorbell(doorbell).ok());
    RingEntry bad = Entry(RingKind::kDoorbell, 0, 9);
    c.spoil(bad);
    ASSERT_TRUE(driver_->PushRawEntry(bad));
    ASSERT_TRUE(driver_->RingDoorbell(doorbell + 1).ok());
    const std::string line = NextConsoleLine();
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_EQ(line.find("ring entry " + std::to_string(bad.sequence)), 0u) << line;
    ASSERT_TRUE(driver_->QueryCore().ok());
    const std::vector<std::string> log = image_.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "doorbell " + std::to_string(doorbell) + " (0 queued)");
    EXPECT_EQ(log.back(), "doorbell " + std::to_string(doorbell + 1) + " (0 queued)");
    doorbell += 2;
  }
  EXPECT_EQ(image_.log().size(), 2 * std::size(cases));
  // A doorbell the image does not take is said so on the console.
  ASSERT_TRUE(driver_->RingDoorbell(120).ok());
  EXPECT_NE(NextConsoleLine().find(": doorbell 120 is not taken (NOT_SUPPORTED)"), std::string::npos);
}

// Indexes the host wrote wrong close the ring: the image says so, and the
// link goes on over frames. The same for a host that moves the tail without
// stamping the entry (written for an older page layout).
TEST_F(RingLink, CorruptIndexesCloseTheRingAndFramesCarryOn) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(9, 1), 1u);
  MailboxRing& ring = driver_->ring_page()->to_image;
  ring.tail.store(ring.head.load() + MailboxRing::kSlots + 1);
  ExpectClosedAndFramesCarryOn(ring);
}

TEST_F(RingLink, AnEntryWithoutItsStampClosesTheRingAndFramesCarryOn) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(9, 1), 1u);
  MailboxRing& ring = driver_->ring_page()->to_image;
  ring.tail.store(ring.head.load() + 1);
  ExpectClosedAndFramesCarryOn(ring);
}


// The image's messages go through the ring towards the host; once it is
// full they come as frames numbered after the entries, and the host hands
// them out in the image's one order.
TEST_F(RingLink, MessagesToTheHostKeepTheImagesOrderAcrossTheRingAndFrames) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(9, 0x10), 0x10u);
  MailboxRing& ring = driver_->ring_page()->to_host;
  EXPECT_EQ(ring.head.load(), 1u);  // the echo came as a ring entry
  constexpr uint64_t kCount = 100;
  for (uint64_t i = 0; i < kCount; ++i) ASSERT_TRUE(driver_->SendMessage(9, i).ok());
  // No one reads the ring until it is full: the rest comes as frames.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ring.tail.load() - ring.head.load() < MailboxRing::kSlots && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  for (uint64_t i = 0; i < kCount; ++i) {
    std::optional<Event> e = driver_->WaitMessage();
    ASSERT_TRUE(e.has_value()) << "message " << i;
    ASSERT_EQ(e->payload, i);
  }
  EXPECT_TRUE(RingEmpty(ring));
  EXPECT_EQ(Echo(9, 0x11), 0x11u);
}

// Indexes the image wrote wrong close the ring towards the host: the host
// says so and takes the image's events as frames from then on.
TEST_F(RingLink, CorruptIndexesOnTheRingToTheHostCloseItAndFramesCarryOn) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(9, 1), 1u);
  MailboxRing& ring = driver_->ring_page()->to_host;
  ring.tail.store(ring.head.load() + MailboxRing::kSlots + 1);
  const std::string line = NextConsoleLine();
  EXPECT_NE(line.find("the ring to the host is corrupt"), std::string::npos) << line;
  EXPECT_EQ(ring.closed.load(), 1u);
  for (uint64_t i = 2; i < 10; ++i) EXPECT_EQ(Echo(9, i), i);
}

// Version-1 peers: a version-2 host and a version-1 image speak frames.
class RingHostV1Image : public RingLink {
 protected:
  uint32_t ImageVersion() const override { return kLinkVersion; }
};

TEST_F(RingHostV1Image, TheLinkStaysOnFrames) {
  EXPECT_EQ(driver_->link_version(), kLinkVersion);
  EXPECT_EQ(driver_->ring_page(), nullptr);
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(9, 0x77), 0x77u);
  EXPECT_EQ(driver_->RingDoorbell(3).status, LinkStatus::kNotSupported);
}

// A driver that is not the C++ library: the hello's second descriptor is a
// memory file of one whole page, which it maps as the docs say.
TEST(RingPageTest, TheHellosRingPageIsOneWholePage) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  EchoImage image;
  std::string error;
  auto server = ImageServer::Create(image, fds[1], &error);
  ASSERT_NE(server, nullptr) << error;
  std::thread serving([&] { server->Serve(); });
  ASSERT_TRUE(SendFrame(fds[0], Frame{static_cast<uint32_t>(FrameKind::kHello), 1,
                                      PayloadWriter().U32(kLinkVersion).U32(kLinkVersionRings).Take()}));
  Received r = ReceiveFrame(fds[0]);
  ASSERT_EQ(r.result, Received::Result::kFrame);
  EXPECT_GE(r.fd, 0);
  ASSERT_GE(r.second_fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(r.second_fd, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kRingPageBytes));
  void* page = mmap(nullptr, kRingPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, r.second_fd, 0);
  ASSERT_NE(page, MAP_FAILED);
  munmap(page, kRingPageBytes);
  if (r.fd >= 0) close(r.fd);
  close(r.second_fd);
  shutdown(fds[0], SHUT_RDWR);
  serving.join();
  server.reset();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(InProcessLink, AVersionOneHostGetsNoRingPage) {
  EXPECT_EQ(driver_->link_version(), kLinkVersion);
  EXPECT_EQ(driver_->ring_page(), nullptr);
  EXPECT_EQ(server_->host_ring(), nullptr);
}

// The same with the image in its own process, both ways round.
TEST(RingProcessTest, VersionTwoInItsOwnProcessAndAVersionOneImage) {
  for (const bool v1_image : {false, true}) {
    SCOPED_TRACE(v1_image ? "image speaks version 1" : "both speak version 2");
    std::string error;
    std::vector<std::string> args;
    if (v1_image) args.push_back("--link-version=1");
    auto driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error, args, {}, kLinkVersionRings);
    ASSERT_NE(driver, nullptr) << error;
    EXPECT_EQ(driver->link_version(), v1_image ? kLinkVersion : kLinkVersionRings);
    ASSERT_TRUE(driver->Start().ok());
    for (uint64_t i = 0; i < 50; ++i) {
      ASSERT_TRUE(driver->SendMessage(6, i).ok());
      std::optional<Event> e = driver->WaitMessage();
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->payload, i);
    }
  }
}

}  // namespace
}  // namespace host
