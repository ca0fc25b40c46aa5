/*
 * Drives a graph in which a source feeds a crop filter and the filter feeds a sink, and checks
 * that frames arrive intact and that buffers and kernel objects go back afterwards. The bodies run
 * inside the harness's kernel, and the sink's counters are read straight after Produce returns,
 * with no wait in between. One case also posts to a stopped filter, one reads the text of the
 * packaged scenario, and one stops and restarts the same graph.
 */
#include "graph.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "capture.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;
using yomble::testing::CTestGraph;
using yomble::testing::KernelHarness;

using Counts = yomble::testing::sImageCounts;

// Each case runs on a fresh kernel with the object pools made.
class YombleGraph : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(YombleGraph, FramesFlowFromSourceThroughCropToSinkAndEverythingGoesBack) {
  h.Run([] {
    // Taken before the graph is created, so that the comparison after the delete covers what its
    // construction, its start and its run acquired.
    Counts before = Counts::Now();
    auto* g = new CTestGraph;
    ASSERT_EQ(g->Start(), 0u);
    EXPECT_EQ(Counts::Now().tasks, before.tasks + 3);
    EXPECT_EQ(g->source->Produce(10), 0u);
    EXPECT_EQ(g->source->produced, 10u);
    EXPECT_EQ(g->sink->frames, 10u);
    EXPECT_EQ(g->sink->bad, 0u);
    // Each frame reaches the sink 16 bytes shorter than it was produced, and the sink counts the
    // cropped size.
    EXPECT_EQ(g->sink->bytes, 10u * (CTestGraph::kFrameSize - 16));
    // Every frame and every window went back to its pool.
    EXPECT_EQ(g->frames->BufferInPoolGet(), 4);
    EXPECT_EQ(g->windows->BufferInPoolGet(), 4);
    EXPECT_EQ(g->frames->Exchanged(), 10u);
    Clear();
    g->source->Info(Collect);
    EXPECT_NE(Captured().find("  Delivered Messages = 10\n"), std::string::npos) << Captured();
    Clear();
    g->sink->Info(Collect);
    EXPECT_NE(Captured().find("  Processed messages = 10\n  Processed buffers = 10\n"), std::string::npos) << Captured();
    ASSERT_EQ(g->Stop(), 0u);
    // Stopped: the source makes nothing, and what reaches a stopped filter
    // is dropped with its buffers released.
    EXPECT_EQ(g->source->Produce(3), 0u);
    EXPECT_EQ(g->source->produced, 10u);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 1;
    // Get leaves one reference with this case and Post adds one for the message. The stopped crop
    // filter gives up the message's reference, and the Release below gives up the other, which
    // brings the pool back to 4.
    m.ref.buffers[0] = g->frames->Get(0);
    EXPECT_EQ(g->toCrop->Post(&m, 0), 0u);
    m.ref.buffers[0]->Release(false, false);
    EXPECT_EQ(g->crop->DroppedBuffers(), 1u);
    EXPECT_EQ(g->frames->BufferInPoolGet(), 4);
    delete g;
    EXPECT_TRUE(Counts::Now() == before);
  });
}

TEST_F(YombleGraph, ScenarioReportsEachStep) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    Clear();
    EXPECT_TRUE(yomble::testing::RunGraphScenario(6));
    std::string out = Captured();
    EXPECT_NE(out.find("GRAPH: 6 frames produced, 6 received, 0 bad, 1440 bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("GRAPH: stopped; a frame posted to the stopped crop filter: 1 dropped, frames in pool 4 of 4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("GRAPH: counts as before: YES\nGRAPH: done\n"), std::string::npos) << out;
  });
}

TEST_F(YombleGraph, RestartsAfterAStop) {
  h.Run([] {
    auto* g = new CTestGraph;
    ASSERT_EQ(g->Start(), 0u);
    g->source->Produce(2);
    g->Stop();
    // The sink comes first and the source last, so that the consumers are running before frames
    // can be made: a stopped filter would drop them.
    for (CIOObject* f : {static_cast<CIOObject*>(g->sink), static_cast<CIOObject*>(g->crop),
                         static_cast<CIOObject*>(g->source)})
      EXPECT_EQ(f->Start(), 0u);
    EXPECT_EQ(g->sink->ChannelStart(0), 0u);
    g->source->Produce(5);
    // Restarting does not clear the sink's counters: 2 frames from the first run and 5 from the
    // second make 7.
    EXPECT_EQ(g->sink->frames, 7u);
    EXPECT_EQ(g->sink->bad, 0u);
    delete g;
  });
}

}  // namespace
