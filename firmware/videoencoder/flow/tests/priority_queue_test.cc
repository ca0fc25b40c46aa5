#include "videoencoder/priority_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "videoencoder/host_protocol.h"

namespace {

using namespace davev;

// Encode records of one H.264 client, by frame number and type.
struct Frames {
  std::vector<std::vector<uint8_t>> records;
  void* Add(uint32_t number, uint32_t type, uint32_t codec = kCodecH264) {
    records.emplace_back(kHevcEncodeSize, 0);
    auto& r = records.back();
    Put32(r.data(), codec == kCodecHevc ? kHevcFrameNumber : kAvcFrameNumber, number);
    Put32(r.data(), codec == kCodecHevc ? kHevcFrameType : kAvcFrameType, type);
    return r.data();
  }
};

uint32_t FrameOf(const sCmdInformation& info) { return Get32(info.payload, kAvcFrameNumber); }

class PriorityQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  // Dequeues every ready command and lists the frame numbers (or 1000 +
  // type for other commands).
  std::vector<uint32_t> Drain() {
    std::vector<uint32_t> out;
    sCmdInformation info = {};
    while (q.Peek(nullptr, nullptr, nullptr, nullptr, nullptr)) {
      EXPECT_TRUE(q.Dequeue(&info));
      out.push_back(info.cmdType == kCmdAvcEncode ? FrameOf(info) : 1000 + info.cmdType);
    }
    return out;
  }
  DAVEVPriorityQueue q{false};
  Frames frames;
  uint32_t seq = 0;
};

TEST_F(PriorityQueueTest, ClientsTakeTheLowestFreeSlotAndAThirteenthIsRefused) {
  uint32_t slot = 99;
  for (uint32_t id = 100; id < 112; ++id) {
    ASSERT_TRUE(q.AddClient(id, &slot, kCodecH264));
    EXPECT_EQ(slot, id - 100);
  }
  EXPECT_FALSE(q.AddClient(200, &slot, kCodecH264));
  EXPECT_NE(yomble::testing::Snapshot().find("No more space for new client:200\n"), std::string::npos);
  EXPECT_TRUE(q.RemoveClient(103));
  ASSERT_TRUE(q.AddClient(300, &slot, kCodecHevc));
  EXPECT_EQ(slot, 3u);
  uint32_t h = 0, e = 0;
  q.GetNumClientsPerCodec(&h, &e);
  EXPECT_EQ(h, 11u);
  EXPECT_EQ(e, 1u);
  EXPECT_FALSE(q.RemoveClient(999));
  EXPECT_NE(yomble::testing::Snapshot().find("Requested client not found:999\n"), std::string::npos);
  EXPECT_EQ(q.GetClientIndexFromID(999), DAVEVPriorityQueue::kNotFound);
}

TEST_F(PriorityQueueTest, EqualPrioritiesGoBySequenceAndAHigherPriorityOvertakes) {
  q.AddClient(1, nullptr, kCodecH264);
  q.AddClient(2, nullptr, kCodecH264);
  q.Enqueue(2, 10, kCmdAvcEncode, frames.Add(20, kFrameP), nullptr);
  q.Enqueue(1, 11, kCmdAvcEncode, frames.Add(10, kFrameP), nullptr);
  q.Enqueue(2, 12, kCmdAvcEncode, frames.Add(21, kFrameP), nullptr);
  q.Enqueue(1, 13, kCmdAvcEncode, frames.Add(11, kFrameP), nullptr);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{20, 10, 21, 11}));

  q.Enqueue(1, 14, kCmdAvcEncode, frames.Add(12, kFrameP), nullptr);
  q.Enqueue(2, 15, kCmdAvcEncode, frames.Add(22, kFrameP), nullptr);
  q.SetClientPriority(2, 5);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{22, 12}));
}

TEST_F(PriorityQueueTest, SequenceNumbersCompareAcrossTheirWrap) {
  q.AddClient(1, nullptr, kCodecH264);
  q.AddClient(2, nullptr, kCodecH264);
  q.Enqueue(1, 0xFFFFFFFE, kCmdAvcEncode, frames.Add(1, kFrameP), nullptr);
  q.Enqueue(2, 1, kCmdAvcEncode, frames.Add(2, kFrameP), nullptr);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(PriorityQueueTest, FirmwareRateControlCodesAnchorsBeforeTheirBFrames) {
  q.AddClient(1, nullptr, kCodecH264);
  q.SetClientUseFirmwareRC(1, true);
  for (auto [n, t] : {std::pair{0u, kFrameIdr}, {1u, kFrameB}, {2u, kFrameB}, {3u, kFrameP}})
    q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(n, t), nullptr);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{0, 3, 1, 2}));
}

TEST_F(PriorityQueueTest, BFramesOfAHigherLayerFollowTheirReference) {
  q.AddClient(1, nullptr, kCodecH264);
  q.SetClientUseFirmwareRC(1, true);
  DAVEVPriorityQueue::FrameInfo base(0, 1, 0, 0), ref(0, 0, 0, 0);
  // Display order I0 B1(layer 1) B2(layer 0, referenced) B3(layer 1) P4.
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(0, kFrameIdr), nullptr);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(1, kFrameB), &base);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(2, kFrameRefB), &ref);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(3, kFrameB), &base);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(4, kFrameP), nullptr);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{0, 4, 2, 1, 3}));
}

TEST_F(PriorityQueueTest, AnUnreadyBBlocksOnlyItsOwnClient) {
  q.AddClient(1, nullptr, kCodecH264);
  q.AddClient(2, nullptr, kCodecH264);
  q.SetClientUseFirmwareRC(1, true);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(0, kFrameIdr), nullptr);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(1, kFrameB), nullptr);
  q.Enqueue(2, seq++, kCmdAvcEncode, frames.Add(50, kFrameP), nullptr);
  q.Enqueue(1, seq++, kCmdStop, frames.Add(0, 0), nullptr);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{0, 50}));
  EXPECT_EQ(q.Pending(1, 0), 2u);
  // The host's completion for the trailing B makes it a P frame.
  ASSERT_TRUE(q.Complete(1, 1, 0));
  sCmdInformation info = {};
  ASSERT_TRUE(q.Dequeue(&info));
  EXPECT_EQ(FrameOf(info), 1u);
  EXPECT_EQ(Get32(info.payload, kAvcFrameType), kFrameP);
  EXPECT_EQ(info.lastPInGop, 1u);
  EXPECT_EQ(info.completionFlag, 1u);
  EXPECT_EQ(info.picTemporalId, 0);
  EXPECT_EQ(Drain(), (std::vector<uint32_t>{1000 + kCmdStop}));
}

TEST_F(PriorityQueueTest, CompleteChangesOnlyBFramesOfRateControlledQueues) {
  q.AddClient(1, nullptr, kCodecH264);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(7, kFrameB), nullptr);
  EXPECT_FALSE(q.Complete(1, 7, 0));  // no firmware rate control
  q.SetClientUseFirmwareRC(1, true);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(8, kFrameP), nullptr);
  EXPECT_FALSE(q.Complete(1, 8, 0));  // not a B frame
  EXPECT_FALSE(q.Complete(1, 9, 0));  // not queued
  EXPECT_FALSE(q.Complete(1, 7, 2));  // no such queue
  EXPECT_FALSE(q.Complete(5, 7, 0));  // no such client
}

TEST_F(PriorityQueueTest, TheSixtyFifthCommandIsRefusedAndCountsWrap) {
  q.AddClient(1, nullptr, kCodecH264);
  void* r = frames.Add(1, kFrameP);
  for (int round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < DAVEVPriorityQueue::kDepth; ++i) ASSERT_TRUE(q.Enqueue(1, seq++, kCmdAvcEncode, r, nullptr));
    yomble::testing::Clear();
    EXPECT_FALSE(q.Enqueue(1, seq++, kCmdAvcEncode, r, nullptr));
    EXPECT_EQ(yomble::testing::Snapshot(), "Enqueue failed: queue is full\n");
    EXPECT_EQ(Drain().size(), DAVEVPriorityQueue::kDepth);
  }
}

TEST_F(PriorityQueueTest, MalformedRequestsAreRefusedWithoutChangingTheQueue) {
  q.AddClient(1, nullptr, kCodecH264);
  DAVEVPriorityQueue::FrameInfo badQueue(0, 0, 0, 2);
  struct Case {
    const char* what;
    bool result;
  } cases[] = {
      {"unknown client enqueue", q.Enqueue(9, 0, kCmdAvcEncode, frames.Add(1, kFrameP), nullptr)},
      {"queue index 2", q.Enqueue(1, 0, kCmdAvcEncode, frames.Add(1, kFrameP), &badQueue)},
      {"unknown client priority", q.SetClientPriority(9, 3)},
      {"unknown client rate control", q.SetClientUseFirmwareRC(9, true)},
      {"unknown client restore", q.RestoreClientLastNonBFrameNumber(9, 3)},
      {"unknown client flush", q.Flush(9, nullptr)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;
  EXPECT_EQ(q.Pending(1, 0), 0u);
  sCmdInformation info;
  EXPECT_FALSE(q.Dequeue(&info));
  EXPECT_NE(yomble::testing::Snapshot().find("No command queue available to dequeue\n"), std::string::npos);
}

// Every operation on an id that was never added (or was removed) fails and
// says so, each with its own line.
TEST_F(PriorityQueueTest, EveryOperationOnAnUnknownClientFailsWithALogLine) {
  DAVEVPriorityQueue traced{true};
  traced.AddClient(9, nullptr, kCodecH264);
  traced.RemoveClient(9);
  sCmdInformation info = {};
  struct Case {
    const char* what;
    bool (*call)(DAVEVPriorityQueue&, Frames&, sCmdInformation*);
    const char* line;
  } cases[] = {
      {"priority", [](DAVEVPriorityQueue& p, Frames&, sCmdInformation*) { return p.SetClientPriority(9, 3); },
       "Client not found: 9\n"},
      {"rate control", [](DAVEVPriorityQueue& p, Frames&, sCmdInformation*) { return p.SetClientUseFirmwareRC(9, true); },
       "Client not found: 9\n"},
      {"restore", [](DAVEVPriorityQueue& p, Frames&, sCmdInformation*) { return p.RestoreClientLastNonBFrameNumber(9, 3); },
       "Client not found: 9\n"},
      {"complete", [](DAVEVPriorityQueue& p, Frames&, sCmdInformation*) { return p.Complete(9, 3, 0); },
       "Client not found: 9\n"},
      {"enqueue",
       [](DAVEVPriorityQueue& p, Frames& f, sCmdInformation*) {
         return p.Enqueue(9, 0, kCmdAvcEncode, f.Add(1, kFrameP), nullptr);
       },
       "Client not found:9\n"},
      {"flush", [](DAVEVPriorityQueue& p, Frames&, sCmdInformation* i) { return p.Flush(9, i); },
       "Client not found:9\n"},
      {"remove", [](DAVEVPriorityQueue& p, Frames&, sCmdInformation*) { return p.RemoveClient(9); },
       "Requested client not found:9\n"},
  };
  for (const Case& c : cases) {
    yomble::testing::Clear();
    EXPECT_FALSE(c.call(traced, frames, &info)) << c.what;
    EXPECT_EQ(yomble::testing::Snapshot(), c.line) << c.what;
  }
  yomble::testing::Clear();
  EXPECT_EQ(traced.GetClientIndexFromID(9), DAVEVPriorityQueue::kNotFound);
  EXPECT_EQ(yomble::testing::Snapshot(), "Client not found: 9\n");
  EXPECT_EQ(traced.ClientCount(), 0u);
}

TEST_F(PriorityQueueTest, FlushTakesQueueZeroFirstReadyOrNot) {
  q.AddClient(1, nullptr, kCodecHevc);
  q.SetClientUseFirmwareRC(1, true);
  DAVEVPriorityQueue::FrameInfo second(0, 0, 0, 1);
  q.Enqueue(1, seq++, kCmdHevcEncode, frames.Add(5, kFrameP, kCodecHevc), &second);
  q.Enqueue(1, seq++, kCmdHevcEncode, frames.Add(4, kFrameB, kCodecHevc), nullptr);
  sCmdInformation info = {};
  ASSERT_TRUE(q.Flush(1, &info));
  EXPECT_EQ(Get32(info.payload, kHevcFrameNumber), 4u);
  ASSERT_TRUE(q.Flush(1, &info));
  EXPECT_EQ(Get32(info.payload, kHevcFrameNumber), 5u);
  EXPECT_EQ(info.queueIndex, 1u);
  EXPECT_FALSE(q.Flush(1, &info));
}

TEST_F(PriorityQueueTest, RestoringTheLastAnchorAfterADroppedFrame) {
  q.AddClient(1, nullptr, kCodecH264);
  q.SetClientUseFirmwareRC(1, true);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(0, kFrameIdr), nullptr);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(3, kFrameP), nullptr);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(1, kFrameB), nullptr);
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(2, kFrameB), nullptr);
  // Frame 3 was dropped: the anchor goes back below the B frames that
  // waited for it, so a later anchor releases them only when it is queued.
  ASSERT_TRUE(q.RestoreClientLastNonBFrameNumber(1, 3));
  q.Enqueue(1, seq++, kCmdAvcEncode, frames.Add(6, kFrameP), nullptr);
  // Frame 6 is placed ahead of the B frames above the restored anchor (0).
  std::vector<uint32_t> order = Drain();
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 3, 6, 1, 2}));
}

}  // namespace
