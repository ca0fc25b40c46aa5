// Parameter buffers: chunks added to a buffer's page list through a GPU
// window, the table row, the read-back and release of a binding with the
// leak check, descriptors the host got wrong, and vertex jobs that run
// out of their buffer's memory (the vertex-unit events: a memory request
// answered by command 11, a resume, a partial render released).
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Pb : public Gfx {
 protected:
  static constexpr uint64_t kListGpu = 0x5'0000'0000;
  static constexpr uint64_t kWindow = 0x800000;
  void SetUp() override {
    // The background context's two windows (2 and 3) in memory of the
    // test's own, so that what the firmware writes through them is seen.
    if (windows != nullptr) {  // set up again within a test
      std::free(windows);
      fw->Reset();
    }
    windows = static_cast<uint8_t*>(std::aligned_alloc(0x4000, 4 * kWindow));
    port->gpu_window_base = reinterpret_cast<uint64_t>(windows);
    ASSERT_TRUE(Boot());
    table = world->Alloc(127 * 16, 16);
    W::Set<uint64_t>(world->root(), 0x1ff8, table);
    d = world->At(world->NewParameterBuffer(5, 1, kListGpu));
    producer = world->At(W::Get<uint64_t>(d, 0x38));
    first_pages = world->At(W::Get<uint64_t>(d, 0x30));
    Lines();
  }
  void TearDown() override {
    std::free(windows);
    windows = nullptr;
  }
  bool Wrote(uint64_t reg, uint64_t value) {
    for (const auto& [r, v] : port->writes)
      if (r == reg && v == value) return true;
    return false;
  }
  uint8_t* Row(uint32_t n) { return world->At(table) + 16 * n; }
  uint32_t ListWord(uint32_t i) { return W::Get<uint32_t>(windows + 2 * kWindow, 4 * i); }

  uint8_t* windows = nullptr;
  uint64_t table = 0;
  uint8_t *d = nullptr, *producer = nullptr, *first_pages = nullptr;
};

TEST_F(Pb, ChunksOfFourSegmentsAddThirtyTwoPagesEach) {
  W::Set<uint32_t>(producer, 4, 2);
  EXPECT_EQ(fw->PbAddChunks(d, 1), 64u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 64u);  // pages
  EXPECT_EQ(W::Get<uint32_t>(d, 0x28), 2u);   // consumed up to the producer
  EXPECT_EQ(W::Get<uint32_t>(d, 0x0c), 5u);   // bound to its row now
  // Segment i of entry e: 8 pages from its first page number.
  EXPECT_EQ(ListWord(0), 0x1000u);
  EXPECT_EQ(ListWord(7), 0x1007u);
  EXPECT_EQ(ListWord(8), 0x1010u);
  EXPECT_EQ(ListWord(32), 0x2000u);
  EXPECT_EQ(W::Get<uint32_t>(Row(5), 0), static_cast<uint32_t>(kListGpu >> 4));
  EXPECT_EQ(W::Get<uint32_t>(Row(5), 4) & 0x3fffff, 64u);
  // More than 128 KB a segment: the index moves, no pages.
  W::Set<uint32_t>(d, 0x50, 0x40000);
  W::Set<uint32_t>(producer, 4, 3);
  EXPECT_EQ(fw->PbAddChunks(d, 1), 0u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x28), 3u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 64u);
}

TEST_F(Pb, MalformedDescriptorsAreRefusedAndAddNothing) {
  struct Case {
    const char* name;
    uint64_t at;
    uint32_t value;
    const char* why;
  };
  const Case cases[] = {
      {"buffer number 127", 0x08, 127, "buffer number"},
      {"no chunk ring", 0x24, 0, "chunk ring size"},
      {"a huge chunk ring", 0x24, 1u << 20, "chunk ring size"},
      {"consumed index past the ring", 0x28, 4, "chunk index outside the ring"},
      {"segment of 8 KB (sixteen segments)", 0x50, 0x2000, "segment size"},
      {"first-page numbers unmapped", 0x30, 0x40, "first-page numbers not mapped"},
      {"producer record unmapped", 0x38, 0x40, "producer record not mapped"},
      {"page list too small", 0x1c, 0x40, "page list full or not mapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    W::Set<uint32_t>(producer, 4, 1);
    if (c.at == 0x30 || c.at == 0x38) {
      W::Set<uint64_t>(d, c.at, c.value);
    } else {
      W::Set<uint32_t>(d, c.at, c.value);
    }
    EXPECT_EQ(fw->PbAddChunks(d, 1), 0u);
    EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 0u);
    EXPECT_TRUE(Has(Lines(), c.why));
    EXPECT_TRUE(port->stops.empty());
    TearDown();
  }
  // A producer index outside the ring.
  SetUp();
  W::Set<uint32_t>(producer, 4, 9);
  EXPECT_EQ(fw->PbAddChunks(d, 1), 0u);
  EXPECT_TRUE(Has(Lines(), "chunk index outside the ring"));
}

TEST_F(Pb, ReleaseReadsTheCountersBackUnbindsOnceAndChecksForLeaks) {
  uint8_t* record = world->At(world->Alloc(0xc8, 8));
  W::Set<uint32_t>(record, 0xc0, 9);
  fw->PbBind(d, 5, record);
  EXPECT_EQ(W::Get<uint32_t>(record, 0xc0), 0u);
  EXPECT_EQ(fw->PbRowOf(5), 5u);
  // The hardware's counters in the row: 10 allocated, 4 released, 32 pages.
  W::Set<uint32_t>(d, 0x20, 32);
  W::Set<uint32_t>(Row(5), 8, 10);
  W::Set<uint32_t>(Row(5), 12, 4);
  port->writes.clear();
  fw->ParameterBufferCleanup(d);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x44), 10u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x48), 4u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x54), 6u);  // pages in use
  EXPECT_EQ(W::Get<uint32_t>(d, 0x0c), 127u);
  EXPECT_EQ(fw->PbRowOf(5), 127u);
  EXPECT_TRUE(Wrote(0x14448, 5u << 8 | 1));  // the row handshake
  EXPECT_TRUE(Wrote(0x14458, 5u << 8 | 1));  // the read-back
  // Released again: only the binding points are cleared.
  port->writes.clear();
  fw->ParameterBufferCleanup(d);
  for (const auto& [reg, value] : port->writes) EXPECT_NE(reg, 0x14458u);
  EXPECT_TRUE(port->stops.empty());
  // With the leak check on, counters that disagree stop the image.
  W::Set<uint32_t>(world->config(), 0x5dc, 1);
  fw->Reset();
  ASSERT_TRUE(Boot());
  W::Set<uint64_t>(world->root(), 0x1ff8, table);
  fw->PbBind(d, 5, nullptr);
  fw->ParameterBufferCleanup(d);
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0], "ZunfelParameterBufferCleanup: !!! Fatal Error: Parameter buffer pages leaked!");
  // Every binding at once.
  fw->ParameterBufferCleanup(nullptr);
  EXPECT_TRUE(Wrote(0x14458, 3));
  for (uint32_t p : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(fw->pb_binding(p), 127u);
}

// The attachment commands a channel carries ahead of a vertex job: set up
// or reset (type 6) and grow (type 5), applied once by the vertex start.
TEST_F(Pb, AChannelsResetCommandSetsTheBufferUpOnceAtTheVertexStart) {
  W::Set<uint32_t>(producer, 4, 2);
  W::Set<uint32_t>(d, 0x44, 7);  // stale counters, zeroed by the reset
  W::Set<uint32_t>(d, 0x48, 3);
  W::Channel ch = world->NewChannel(1, 60);
  const uint64_t item = world->NewWork(0, 60, 1, 0, world->NewWord());
  world->UseParameterBuffer(item, 5, world->VaOf(d), false);
  const uint64_t reset = world->NewSetUpBuffer(1, 5, 0, 0, world->VaOf(d), 1);
  world->Append(ch, reset);
  world->Append(ch, item);
  world->PutWork(0, ch.va, ch.write, 60, 0);
  world->Publish(0);
  Run(0);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 64u);  // two chunks of 32 pages
  EXPECT_EQ(W::Get<uint32_t>(d, 0x28), 2u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x44), 0u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x48), 0u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x0c), 5u);
  EXPECT_EQ(ListWord(0), 0x1000u);
  EXPECT_EQ(W::Get<uint32_t>(Row(5), 4) & 0x3fffff, 64u);
  // Marked applied in the job's stamp entry; the job was published.
  EXPECT_EQ(W::Get<uint64_t>(world->At(ch.entries) + 40 * 1, 0x18), reset | 1);
  EXPECT_NE(fw->queue(1).active_slots, 0u);
  EXPECT_TRUE(port->stops.empty());
}

// A vertex start binds its job's buffer before it looks for a slot: with
// none free the buffer stands bound under its number (5, and 126, the
// last there is), its record's count cleared, and the job starts once a
// slot is allowed.
TEST_F(Pb, AVertexStartBindsItsBufferBeforeItTakesASlot) {
  uint8_t* table = world->dm_record(0) + 0xfbc;
  uint32_t allow = 0x2;
  for (uint32_t number : {5u, 126u}) {
    SCOPED_TRACE(number);
    W::Channel ch = world->NewChannel(1, 60);
    const uint64_t item = world->NewWork(0, 60, 1, 0, world->NewWord());
    world->UseParameterBuffer(item, number, world->VaOf(d), false);
    uint8_t* record = world->At(W::Get<uint64_t>(world->At(item), 0x20));
    W::Set<uint32_t>(record, 0xc0, 9);
    const uint32_t active = fw->queue(1).active_slots;
    W::Set<uint32_t>(table, 0x1ac, 0);  // no slot allowed
    world->Append(ch, item);
    world->PutWork(0, ch.va, ch.write, 60, 0);
    world->Publish(0);
    Run(0);
    EXPECT_EQ(fw->queue(1).active_slots, active);
    EXPECT_TRUE(Has(Lines(), "trace 0x406"));
    EXPECT_EQ(W::Get<uint32_t>(d, 0x08), number);
    EXPECT_EQ(W::Get<uint32_t>(d, 0x0c), number);
    EXPECT_EQ(fw->PbRowOf(number), number);
    EXPECT_EQ(W::Get<uint32_t>(record, 0xc0), 0u);
    W::Set<uint32_t>(table, 0x1ac, allow);
    Run(0);
    EXPECT_EQ(fw->queue(1).active_slots, active | allow);
    allow <<= 1;
  }
}

TEST_F(Pb, AttachmentCommandsGrowSetUpAndResetTheBuffer) {
  const uint64_t dv = world->VaOf(d);
  W::Set<uint32_t>(producer, 4, 2);
  fw->PbAttachment(world->NewSetUpBuffer(1, 5, 0, 0, dv, 1));
  ASSERT_EQ(W::Get<uint32_t>(d, 0x20), 64u);
  // Grown by one more chunk: the hardware's counters agree, so only the
  // page count moves and the chunk lands after the pages there are.
  world->AddChunk(dv);
  port->writes.clear();
  fw->PbAttachment(world->NewGrowBuffer(1, 5, dv, 2));
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 96u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x28), 3u);
  EXPECT_EQ(ListWord(64), 0x3000u);
  EXPECT_TRUE(Wrote(0x14448, 5u << 8 | 1));  // bound: the row handshake
  EXPECT_TRUE(Wrote(0x14460, 5u << 8 | 1));  // and the completion request
  // A reset whose first entry is the ring size keeps the descriptor's own.
  W::Set<uint32_t>(d, 0x2c, 1);
  fw->PbAttachment(world->NewSetUpBuffer(1, 5, 4, 0, dv, 3));
  EXPECT_EQ(W::Get<uint32_t>(d, 0x2c), 1u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 64u);  // entries 1 and 2
  EXPECT_EQ(ListWord(0), 0x2000u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x28), 3u);
  // The set-up form: first entry and consumed index from the record.
  fw->PbAttachment(world->NewSetUpBuffer(1, 5, 0, 2, dv, 4));
  EXPECT_EQ(W::Get<uint32_t>(d, 0x2c), 0u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x28), 3u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 96u);  // entry 2 once more
  EXPECT_TRUE(port->stops.empty());
}

TEST_F(Pb, MalformedAttachmentCommandsAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    uint32_t type, context, number, first, consumed, producer;
    bool unmapped_descriptor;
    const char* why;
  };
  const Case cases[] = {
      {"not an attachment", 4, 1, 5, 0, 0, 1, false, "not an attachment"},
      {"descriptor unmapped", 6, 1, 5, 0, 0, 1, true, "descriptor not mapped"},
      {"VM context 256", 5, 256, 5, 0, 0, 1, false, "VM context"},
      {"buffer number 127", 5, 1, 127, 0, 0, 1, false, "buffer number"},
      {"reset from past the ring", 6, 1, 5, 5, 0, 1, false, "chunk index outside the ring"},
      {"set up from the ring size", 6, 1, 5, 4, 1, 1, false, "chunk index outside the ring"},
      {"consumed index past the ring", 6, 1, 5, 0, 4, 1, false, "chunk index outside the ring"},
      {"producer index past the ring", 5, 1, 5, 0, 0, 9, false, "chunk index outside the ring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    W::Set<uint32_t>(producer, 4, c.producer);
    const uint64_t dv = c.unmapped_descriptor ? 0x40 : world->VaOf(d);
    uint64_t va = 0;
    if (c.type == 5) va = world->NewGrowBuffer(c.context, c.number, dv, 1);
    else if (c.type == 6) va = world->NewSetUpBuffer(c.context, c.number, c.first, c.consumed, dv, 1);
    else va = world->NewBarrier(world->NewWord(), 1, 2, 1, false);
    std::vector<uint8_t> before(d, d + 0x74), row_before(Row(5), Row(5) + 16);
    fw->PbAttachment(va);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 0x74), before);
    EXPECT_EQ(std::vector<uint8_t>(Row(5), Row(5) + 16), row_before);
    EXPECT_TRUE(Has(Lines(), c.why));
    EXPECT_TRUE(port->stops.empty());
    TearDown();
  }
  // An unmapped command.
  SetUp();
  fw->PbAttachment(0x40);
  EXPECT_TRUE(Has(Lines(), "not an attachment"));
}

// A pixel job on buffer 5 run to its completion: the high-water marks,
// then the release once the host's done word reaches the use count.
class PixelPb : public Pb {
 protected:
  void SetUp() override {
    Pb::SetUp();
    fw->PbBind(d, 5, nullptr);
    record = world->At(world->Alloc(0xc8, 8));
    stats = world->At(world->Alloc(0x24, 8));
    W::Set<uint64_t>(record, 0xb8, world->VaOf(stats));
    W::Set<uint32_t>(record, 0x00, 3);  // 3 × 4 + 5 pages this render
    W::Set<uint32_t>(record, 0x08, 5);
    W::Set<uint32_t>(record, 0xc0, 10);
    W::Set<uint32_t>(stats, 0, 20);
    W::Set<uint32_t>(stats, 4, 30);
    W::Set<uint32_t>(d, 0x54, 12);  // pages in use
    W::Set<uint32_t>(d, 0x00, 2);   // use count
    done = world->NewWord(1);
    W::Set<uint64_t>(d, 0x5c, done);
  }
  void RunPixelJob() {
    W::Channel ch = world->NewChannel(0, 3);
    const uint64_t w = world->NewWork(1, 6, 0, world->NewGroup(1, 1), world->NewWord());
    W::Set<uint64_t>(world->At(w), 0x20, world->VaOf(d));
    W::Set<uint64_t>(world->At(w), 0x28, world->VaOf(record));
    world->Append(ch, w);
    world->PutWork(1, ch.va, ch.write, 6, 1);
    world->Publish(1);
    Run(1);
    EndWork();
  }
  uint8_t *record = nullptr, *stats = nullptr;
  uint64_t done = 0;
};

TEST_F(PixelPb, CompletionRaisesTheHighWaterMarksAndKeepsAnUnfinishedBuffer) {
  RunPixelJob();
  EXPECT_EQ(W::Get<uint32_t>(record, 0xc0), 27u);  // 10 + 5 + 4 × 3
  EXPECT_EQ(W::Get<uint32_t>(stats, 0), 27u);      // peak raised
  EXPECT_EQ(W::Get<uint32_t>(stats, 4), 30u);      // 12 in use: kept
  EXPECT_EQ(fw->PbRowOf(5), 5u);                   // done word 1 of 2: still bound
  EXPECT_TRUE(port->stops.empty());
}

TEST_F(PixelPb, AResetRequestClearsTheMarksAndAFinishedBufferIsReleased) {
  W::Set<uint32_t>(stats, 0, 100);
  W::Set<uint32_t>(stats, 8, 7);
  W::Set<uint32_t>(stats, 0x20, 1);
  W::Set<uint32_t>(world->At(done), 0, 2);
  RunPixelJob();
  EXPECT_EQ(W::Get<uint32_t>(stats, 0x20), 0u);
  EXPECT_EQ(W::Get<uint32_t>(stats, 8), 0u);
  EXPECT_EQ(W::Get<uint32_t>(stats, 0), 27u);
  EXPECT_EQ(W::Get<uint32_t>(stats, 4), 12u);
  EXPECT_EQ(fw->PbRowOf(5), 127u);  // released with its row handshake
  EXPECT_TRUE(Wrote(0x14458, 5u << 8 | 1));
  EXPECT_TRUE(port->stops.empty());
}

TEST_F(PixelPb, MalformedBufferRecordsChangeNothingAndTheJobStillCompletes) {
  struct Case {
    const char* name;
    int what;  // 0 statistics record, 1 parameter-buffer record, 2 descriptor, 3 done word
  };
  for (const Case& c : {Case{"statistics record unmapped", 0}, Case{"buffer record unmapped", 1},
                        Case{"descriptor unmapped", 2}, Case{"done word unmapped", 3}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    W::Set<uint32_t>(world->At(done), 0, 2);
    if (c.what == 0) W::Set<uint64_t>(record, 0xb8, 0x40);
    if (c.what == 3) W::Set<uint64_t>(d, 0x5c, 0x40);
    std::vector<uint8_t> stats_before(stats, stats + 0x24);
    W::Channel ch = world->NewChannel(0, 3);
    const uint64_t word = world->NewWord();
    const uint64_t w = world->NewWork(1, 6, 0, world->NewGroup(1, 1), word);
    W::Set<uint64_t>(world->At(w), 0x20, c.what == 2 ? 0x40 : world->VaOf(d));
    W::Set<uint64_t>(world->At(w), 0x28, c.what == 1 ? 0x40 : world->VaOf(record));
    world->Append(ch, w);
    world->PutWork(1, ch.va, ch.write, 6, 1);
    world->Publish(1);
    Run(1);
    EndWork();
    if (c.what != 3) {
      EXPECT_EQ(std::vector<uint8_t>(stats, stats + 0x24), stats_before);
    }
    // No descriptor or no done word: the buffer stays bound.
    EXPECT_EQ(fw->PbRowOf(5), c.what >= 2 ? 5u : 127u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 1u);  // the job completed
    EXPECT_TRUE(port->stops.empty());
    TearDown();
  }
}


// A vertex job on buffer 5 (the fixture's descriptor) waiting at its
// event; the GPU's out-of-memory event for its lane.
class VertexOom : public Pb {
 protected:
  void SetUp() override {
    Pb::SetUp();
    port->gpu_runs = false;
    stamp = world->NewWord();
    const W::StreamJob job = world->JobStream(0, stamp, 0x77, 0xabc);
    W::Set<uint32_t>(world->At(job.stream), 0x34, 5);
    W::Channel ch = world->NewChannel(1, 60);
    item = world->NewWork(0, 60, 1, world->NewGroup(1, 1), world->NewWord());
    world->UseStream(0, item, job.stream, job.bytes);
    world->UseParameterBuffer(item, 5, world->VaOf(d), true);
    W::Set<uint32_t>(world->At(item), 4, 1);  // GPU context 1
    W::Set<uint32_t>(world->At(item), 0x47c, 33);
    W::Set<uint32_t>(world->At(item), 0x480, 4);
    world->Append(ch, item);
    world->PutWork(0, ch.va, ch.write, 60, 0);
    world->Publish(0);
    Run(0);
    fw->RunCommandStreams();
    ASSERT_EQ(fw->queue(1).waiting_lanes, 1u);
    Lines();
  }
  void Interrupt(uint32_t events) {
    port->regs[0x10a08] |= events;
    fw->GpuInterrupt();
    port->Take(2);
    fw->GpuInterruptService();
  }
  uint32_t Vdm(uint64_t at) { return W::Get<uint32_t>(world->dm_record(0), at); }
  void Answer(uint32_t request) {
    world->PutControl(11, request, 1, 0);  // context 1, lane group 0
    world->Publish(3);
    fw->RunQueueGroup(0);
  }
  bool Resumed() { return Wrote(0x146A8, 1) && Wrote(0x14CE8, 1); }
  // Counter sampling active (software, option bit 1) into a ring of 128
  // bytes, the work item's identifiers 0x38 and 0x7c; the ring.
  uint64_t SampleRing() {
    const uint64_t ring = world->Alloc(128, 8);
    uint8_t* root = world->root();
    W::Set<uint64_t>(root, 0x840, ring);
    W::Set<uint32_t>(root, 0x848, 128);
    W::Set<uint8_t>(root, 0x84c, 1);
    W::Set<uint8_t>(root, 0x84d, 2);
    W::Set<uint8_t>(root, 0x84e, 2);
    W::Set<uint8_t>(root, 0x84f, 4);
    W::Set<uint32_t>(world->At(item), 0x538, 0x38);
    W::Set<uint32_t>(world->At(item), 0x57c, 0x7c);
    return ring;
  }
  uint64_t stamp = 0, item = 0;
};

TEST_F(VertexOom, AMemoryRequestAnsweredWithAChunkResumesTheLane) {
  Interrupt(1u << 16);
  EXPECT_EQ(Vdm(0xcc4), 1u);  // out of memory
  EXPECT_EQ(Vdm(0xe3c), 1u);  // asked
  EXPECT_TRUE(Has(Lines(), "event 7 memory request: job 1 buffer 5 requests 0 lane 0"));
  EXPECT_EQ(W::Get<uint32_t>(d, 0x64), 1u);
  // Another event while the request is out: acknowledged, no second ask.
  const uint32_t events = EventWrite();
  Interrupt(1u << 16);
  EXPECT_EQ(EventWrite(), events);
  // The host adds a chunk and answers.
  W::Set<uint32_t>(producer, 4, 1);
  port->writes.clear();
  Answer(1);
  EXPECT_EQ(Vdm(0xe3c), 2u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 32u);
  EXPECT_EQ(port->Take(2) & 0x1, 0x1u);
  fw->CommandProcessing(0, true);
  EXPECT_TRUE(Resumed());
  EXPECT_EQ(Vdm(0xcc4), 0u);
  EXPECT_EQ(Vdm(0xe3c), 0u);
  // The GPU finishes the job: the finished event, then the stream's end.
  Interrupt(1u << 12 | 1u << 20);
  EXPECT_EQ(W::Get<uint32_t>(world->At(stamp), 0), 0x77u);
  EXPECT_EQ(fw->pending_events() & 0x330000u, 0u);
}

TEST_F(VertexOom, MemoryGrantedAheadOfTheRecordedCountResumesAtOnce) {
  W::Set<uint32_t>(d, 0x00, 3);
  port->writes.clear();
  const uint32_t events = EventWrite();
  Interrupt(1u << 16);
  EXPECT_EQ(EventWrite(), events);  // no request
  EXPECT_TRUE(Resumed());
  EXPECT_EQ(Vdm(0xe4c), 3u);
  EXPECT_EQ(Vdm(0xcc4), 0u);
}

// While a power-down is under way (the interrupt side's bit 3), a vertex
// event of either kind wakes the host queues' pass (background bits 0-2).
TEST_F(VertexOom, AVertexEventDuringAPowerDownWakesTheQueuePass) {
  port->Take(0);
  Interrupt(1u << 16);
  EXPECT_EQ(port->Take(0) & 0x7, 0u);
  fw->IntPowerState(0x40000000u);
  Interrupt(1u << 16);
  EXPECT_EQ(port->Take(0) & 0x7, 0x7u);
}

TEST_F(VertexOom, AJobNotAllowedToAskReleasesAPartialRender) {
  W::Set<uint32_t>(world->At(item), 0x54c, 0);
  // The lane's buffer registers as the vertex unit left them: the record
  // gets them back, and its released size grows by +0x08 + 4 x +0x00.
  port->regs[0x14530] = 5;
  port->regs[0x14580] = 7;
  uint8_t* record = world->At(W::Get<uint64_t>(world->At(item), 0x20));
  const uint32_t released = W::Get<uint32_t>(record, 0xC0);
  const uint32_t events = EventWrite();
  Interrupt(1u << 16);
  EXPECT_EQ(EventWrite(), events);
  EXPECT_EQ(W::Get<uint32_t>(record, 0xC0), released + 7 + 4 * 5);
  EXPECT_EQ(Vdm(0xcc4), 4u);
  EXPECT_EQ(W::Get<uint32_t>(d, 0x68), 1u);
  EXPECT_EQ(FirmwareTest::Restart(*fw)[0], 0x4000 | 33 << 7 | 4);
  EXPECT_EQ(FirmwareTest::Restart(*fw)[8] & 0xC000, 0x4000);
  EXPECT_EQ(port->Take(0) & 0x2, 0x2u);
}

TEST_F(VertexOom, ARefusedRequestReleasesAPartialRenderAndResumesWhenItHasFinished) {
  Interrupt(1u << 16);
  Answer(0);
  EXPECT_EQ(Vdm(0xe3c), 3u);
  fw->CommandProcessing(0, true);
  EXPECT_EQ(Vdm(0xcc4), 4u);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xd80), 1u);  // render requests
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xd90), 33u);  // its pixel row
  // Not yet finished: the lane waits.
  port->writes.clear();
  fw->CommandProcessing(0, true);
  EXPECT_EQ(Vdm(0xcc4), 4u);
  EXPECT_FALSE(Wrote(0x14CD8, 1));
  W::Set<uint32_t>(d, 0x6c, 1);
  fw->CommandProcessing(0, true);
  EXPECT_EQ(Vdm(0xcc4), 0u);
  EXPECT_TRUE(Wrote(0x146A8, 1) && Wrote(0x14CD8, 1) && Wrote(0x14500, 3));
  EXPECT_EQ(W::Get<uint32_t>(d, 0x70), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xd90), 0xFFFFFFFFu);
}

// A pass of the GPU's event service with no vertex event pending still
// walks both vertex lanes: a lane waiting for its partial render resumes
// there once the render has finished.
TEST_F(VertexOom, AnEventPassWithNoVertexEventWalksBothLanes) {
  Interrupt(1u << 16);
  Answer(0);
  fw->CommandProcessing(0, true);  // the partial render released
  ASSERT_EQ(Vdm(0xcc4), 4u);
  W::Set<uint32_t>(d, 0x6c, 1);
  port->writes.clear();
  fw->CommandProcessing(0, false);
  EXPECT_EQ(Vdm(0xcc4), 0u);
  EXPECT_TRUE(Wrote(0x14CD8, 1));
  EXPECT_FALSE(Wrote(0x146B8, 1));  // nothing acknowledged
  EXPECT_EQ(W::Get<uint32_t>(d, 0x70), 1u);
}

// With counter sampling active (software, option bit 1) the vertex unit
// writes a record when a lane runs out of memory (flags 2) and when it
// resumes after its partial render (flags 1), with the work item's
// identifiers.
TEST_F(VertexOom, TheLanesBoundariesAreSampled) {
  const uint64_t ring = SampleRing();
  auto word = [&](uint32_t i) { return W::Get<uint64_t>(world->At(ring), 8 * i); };
  Interrupt(1u << 16);
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x6e), 32u);  // a record of 4 words
  EXPECT_EQ((word(0) >> 16) & 0xffffffff, 0x7cu);
  EXPECT_EQ(word(2) >> 32, 0x38u);
  EXPECT_EQ(word(3), 2u);
  Answer(0);
  fw->CommandProcessing(0, true);  // the partial render released
  W::Set<uint32_t>(d, 0x6c, 1);
  fw->CommandProcessing(0, true);  // finished: resumed
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x6e), 64u);
  EXPECT_EQ(word(7), 1u);
}

// A lane resumed out of memory (here on the memory the host added at its
// answer; memory granted ahead of the recorded count takes the same
// resume) is sampled as it resumes (phase 1) after its out-of-memory
// record (phase 2).
TEST_F(VertexOom, ALaneResumedOutOfMemoryIsSampled) {
  const uint64_t ring = SampleRing();
  auto word = [&](uint32_t i) { return W::Get<uint64_t>(world->At(ring), 8 * i); };
  Interrupt(1u << 16);
  W::Set<uint32_t>(producer, 4, 1);
  Answer(1);
  fw->CommandProcessing(0, true);
  ASSERT_TRUE(Resumed());
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x6e), 64u);  // two records of 4 words
  EXPECT_EQ(word(3), 2u);
  EXPECT_EQ((word(4) >> 16) & 0xffffffff, 0x7cu);
  EXPECT_EQ(word(6) >> 32, 0x38u);
  EXPECT_EQ(word(7), 1u);
}

TEST_F(VertexOom, FinishedAndOutOfMemoryTogetherHandleOnlyTheOutOfMemoryLanes) {
  W::Set<uint32_t>(world->dm_record(0), 0xefc, 1);  // recovery wanted
  // Lane 1 finished, lane 0 out of memory.
  port->writes.clear();
  Interrupt(1u << 21 | 1u << 16);
  EXPECT_TRUE(Wrote(0x146B8, 1));  // the finished event acknowledged
  EXPECT_TRUE(Wrote(0x14CE0, 1));  // the out-of-memory handshake
  EXPECT_EQ(Vdm(0xcc4 + 24), 2u);
  EXPECT_EQ(Vdm(0xcc4), 1u);
  EXPECT_EQ(fw->pending_events() & 0x330000u, 0u);
  EXPECT_EQ(Vdm(0xefc), 0u);
  EXPECT_EQ(port->Take(1) & 0x2, 0x2u);
}

// Both lanes' events of each kind pending together: lane 0's
// acknowledgement clears lane 1's bit too, and lane 1's events are still
// acknowledged and recorded.
TEST_F(VertexOom, BothLanesEventsOfEachKindAreEachTaken) {
  port->writes.clear();
  Interrupt(1u << 20 | 1u << 21 | 1u << 16 | 1u << 17);
  const auto& w = port->writes;
  for (const uint64_t ack : {uint64_t{0x146B8}, uint64_t{0x14CE0}}) {  // finished, out of memory
    SCOPED_TRACE(ack);
    uint32_t lanes = 0;
    for (size_t i = 1; i < w.size(); ++i)
      if (w[i].first == ack && w[i].second == 1 && w[i - 1].first == 0x100E8) lanes |= 1u << w[i - 1].second;
    EXPECT_EQ(lanes, 3u);  // lane 0 and lane 1 each selected and acknowledged
  }
  EXPECT_EQ(Vdm(0xcc4 + 24), 1u);  // lane 1 out of memory
  EXPECT_EQ(fw->pending_events() & 0x330000u, 0u);
}

// An out-of-memory event of lane 1 alone handles lane 1 only: lane 0,
// answered but not yet resumed, is left for its own turn.
TEST_F(VertexOom, AnOutOfMemoryEventOfLaneOneLeavesLaneZero) {
  Interrupt(1u << 16);
  W::Set<uint32_t>(producer, 4, 1);
  Answer(1);
  ASSERT_EQ(Vdm(0xe3c), 2u);
  port->writes.clear();
  Interrupt(1u << 17);
  EXPECT_EQ(Vdm(0xcc4 + 24), 1u);
  EXPECT_FALSE(Resumed());
}

TEST_F(VertexOom, StopOnTheNextEventStopsTheLane) {
  W::Set<uint32_t>(world->At(item), 0x558, 1);
  Interrupt(1u << 16);
  EXPECT_TRUE(Wrote(0x14C50, 1));
  EXPECT_EQ(Vdm(0xcc4), 5u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(item), 0x558), 0u);
}

// Command 11 naming what the firmware does not have: a clear log line,
// the status stored, nothing added.
TEST_F(VertexOom, CommandElevenForAGroupWithNoBuffer) {
  Answer(1);
  EXPECT_TRUE(Has(Lines(), "Control command 11: slot 0 names no parameter buffer"));
  EXPECT_EQ(W::Get<uint32_t>(d, 0x20), 0u);
  fw->CommandProcessing(0, true);  // no lane out of memory: nothing moves
  EXPECT_EQ(Vdm(0xcc4), 0u);
  EXPECT_TRUE(port->stops.empty());
}

}  // namespace
}  // namespace gfx::test
