// Parameter buffers: chunks added to a buffer's page list through a GPU
// window, the table row, the read-back and release of a binding with the
// leak check, and descriptors the host got wrong.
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
    const uint64_t list_page = world->Alloc(0x4000, 0x4000);
    world->MapGpu(1, kListGpu, world->PaOf(list_page));
    d = world->At(world->Alloc(0x64, 8));
    producer = world->At(world->Alloc(8, 8));
    first_pages = world->At(world->Alloc(4 * 32, 8));
    W::Set<uint32_t>(d, 0x08, 5);
    W::Set<uint32_t>(d, 0x0c, 127);
    W::Set<uint64_t>(d, 0x14, kListGpu);
    W::Set<uint32_t>(d, 0x1c, 0x400);  // 256 page numbers
    W::Set<uint32_t>(d, 0x24, 4);      // four chunks in the ring
    W::Set<uint64_t>(d, 0x30, world->VaOf(first_pages));
    W::Set<uint64_t>(d, 0x38, world->VaOf(producer));
    W::Set<uint32_t>(d, 0x50, 0x8000);
    for (uint32_t e = 0; e < 4; ++e)
      for (uint32_t i = 0; i < 8; ++i) W::Set<uint32_t>(first_pages, 32 * e + 4 * i, 0x1000 * (e + 1) + 0x10 * i);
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

}  // namespace
}  // namespace gfx::test
