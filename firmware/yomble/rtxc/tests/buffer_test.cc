/*
 * Exercises the buffer pools on a test kernel: pools over their own or a caller's memory, pools
 * fed block by block, proxies onto other buffers, and dynamic pools whose buffers go back through
 * a manager. Common to them is the retain count: Get hands a buffer out with a count of 1, Retain
 * and Release move it, and the last Release sends the buffer back to its pool or to the manager.
 * Test bodies run inside h.Run, which returns once the body ends or blocks; h.Tick then lets time
 * pass, and h.Do runs the cleanup. State that is read outside a body is therefore static.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bsp/heap.h"
#include "bsp/mmu.h"
#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;
using yomble::testing::KernelHarness;

const uint32_t kSize[] = {100};
const uint32_t kAlign[] = {0};
const uint32_t kStride[] = {10};

// A pool's size is its count times the planes' containers, plus slack for placing the first one at
// its alignment. A container is the plane size rounded up to 64-byte lines or to a larger
// alignment: 100 bytes take 128, and 10 bytes at alignment 256 take 256. The slack in these cases
// is the rounded alignment plus 62, so two buffers of 100 bytes give 256 + 64 + 62 = 382.
TEST(YombleBufferLayout, PoolSizeAndContainers) {
  struct {
    unsigned long count, planes;
    std::vector<uint32_t> sizes, alignments;
    unsigned long bytes;
  } cases[] = {
      {2, 1, {100}, {0}, 382},                   // 128 x 2 + 64 + 64 - 2
      {3, 2, {64, 0}, {0, 0}, 64 * 3 + 126},     // a plane of size 0 takes nothing
      {1, 1, {10}, {256}, 256 + 256 + 64 - 2},   // alignment above a cache line
      {2, 1, {100}, {100}, 128 * 2 + 128 + 62},  // alignment rounded up to a line
  };
  for (auto const& c : cases)
    EXPECT_EQ(CBufferPoolStatic::PoolSizeGet(c.count, c.planes, c.sizes.data(), c.alignments.data()), c.bytes)
        << c.count << " x " << c.sizes[0];
  EXPECT_EQ(CBufferPool::AlignmentGet(0), 64u);
  EXPECT_EQ(CBufferPool::AlignmentGet(65), 128u);
  EXPECT_EQ(CBufferPool::ContainerGet(100, 0), 128u);
  // One buffer of a discrete pool follows the same sum: 128 + 64 + 62 = 254 bytes.
  EXPECT_EQ(CBufferPoolDiscrete::BufferSizeGet(1, kSize, kAlign), 128u + 126u);
}

// Each case runs on a fresh kernel with the object pools made.
class YombleBuffer : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(YombleBuffer, StaticPoolHandsOutItsBuffersAndTakesThemBackOnTheLastRelease) {
  h.Run([] {
    auto* pool = new CBufferPoolStatic("Frames", nullptr, 3, 1, kSize, kAlign, kStride);
    CBuffer* b[4];
    for (int i = 0; i < 3; ++i) ASSERT_NE(b[i] = pool->Get(0), nullptr);
    // All three buffers are out and a timeout of 0 does not wait, so the fourth Get returns null.
    // The watermark is the lowest number of free buffers so far; it stays at 0 when buffers come
    // back later.
    EXPECT_EQ(pool->Get(0), nullptr);
    EXPECT_EQ(pool->Watermark(), 0u);
    // Planes follow each other one container apart, on cache lines.
    EXPECT_EQ(b[0]->Address(0) % 64, 0u);
    EXPECT_EQ(b[1]->Address(0) - b[0]->Address(0), 128u);
    EXPECT_EQ(b[0]->Size(0), 100u);
    EXPECT_EQ(b[0]->Stride(0), 10u);
    EXPECT_EQ(b[0]->GetRetain(), 1);
    // Get left the count at 1 and Retain makes it 2, so the first Release brings it back to 1 and
    // the pool still has no free buffer. The second Release ends the last hold, and the count then
    // reads kFree, not 0.
    b[0]->Retain(false, false);
    b[0]->Release(false, false);
    EXPECT_EQ(pool->BufferInPoolGet(), 0);
    b[0]->Release(false, false);
    EXPECT_EQ(b[0]->GetRetain(), CBuffer::kFree);
    EXPECT_EQ(pool->BufferInPoolGet(), 1);
    // Exchanged counts the buffers that came back, not those handed out: three Gets and one return
    // give 1.
    EXPECT_EQ(pool->Exchanged(), 1u);
    // A free buffer is not retained again; a release of it changes nothing.
    b[0]->Retain(false, false);
    b[0]->Release(false, false);
    EXPECT_EQ(b[0]->GetRetain(), CBuffer::kFree);
    EXPECT_EQ(pool->BufferInPoolGet(), 1);
    Clear();
    pool->Info(Collect);
    EXPECT_NE(Captured().find("  total/max buffers = 3\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  available = 1, some in use\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  in-use = 2, watermark = 0\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("    block[0] size = 100, alignment = 64, stride = 10\n"), std::string::npos);
    EXPECT_NE(Captured().find("------------- Active Buffers -------------\n"), std::string::npos);
    EXPECT_NE(Captured().find("  retain = 1\n"), std::string::npos);
    b[1]->Release(false, false);
    b[2]->Release(false, false);
    delete pool;
  });
}

TEST_F(YombleBuffer, AStaticPoolsOwnMemoryStartsZeroedAfterTheHeapWasUsed) {
  h.Run([] {
    uint32_t const size[] = {4096}, align[] = {64}, stride[] = {0};
    // The dirtied block has the size the pool will need, so the pool's own allocation can land on
    // the same bytes. Without this step the memory might be zero anyway and the count below would
    // prove nothing.
    unsigned long const bytes = CBufferPoolStatic::PoolSizeGet(2, 1, size, align);
    // An earlier user of the same heap memory leaves its bytes behind.
    void* used = _yombleMalloc(bytes);
    ASSERT_NE(used, nullptr);
    std::memset(used, 0xA5, bytes);
    _yombleFree(used);
    auto* pool = new CBufferPoolStatic("Again", nullptr, 2, 1, size, align, stride);
    for (int i = 0; i < 2; ++i) {
      CBuffer* b = pool->Get(0);
      ASSERT_NE(b, nullptr);
      auto const* p = static_cast<uint8_t const*>(b->Data(0));
      EXPECT_EQ(std::count(p, p + 4096, uint8_t{0}), 4096) << "buffer " << i;
      b->Release(false, false);
    }
    delete pool;
  });
}

TEST_F(YombleBuffer, ActivateAndLinkOnlyChangeFreeBuffers) {
  h.Run([] {
    auto* pool = new CBufferPoolStatic("P", nullptr, 1, 1, kSize, kAlign, kStride);
    CBuffer* b = pool->Get(0);
    b->PayloadSet(40);
    b->Retain(false, false);
    b->Activate();  // in use: nothing changes
    EXPECT_EQ(b->GetRetain(), 2);
    EXPECT_EQ(b->Payload(0), 40u);
    b->Release(false, false);
    b->Release(false, false);
    // The pool has a single buffer, so this Get returns b again. Its payload of 40 is gone because
    // activating a free buffer resets it.
    EXPECT_EQ(pool->Get(0)->Payload(0), 0u);  // activated afresh
    pool->Enqueue(b);
    delete pool;
  });
}

TEST_F(YombleBuffer, ReleaseCallbackRunsOnEveryReleaseAfterThePoolHasTheBuffer) {
  static std::string log;
  static CBufferPool* gPool;
  h.Run([] {
    log.clear();
    gPool = new CBufferPoolStatic("P", nullptr, 1, 1, kSize, kAlign, kStride);
    CBuffer* b = gPool->Get(0);
    b->Retain(false, false);
    // Each entry holds the retain count and the pool's number of free buffers as the callback sees
    // them. The buffer is held twice, so the first Release logs 1/0; the last one logs -255/1,
    // which shows that the buffer is in the pool before the callback runs.
    b->ReleaseCallbackSet([](void*, CBuffer* x) { log += std::to_string(x->GetRetain()) + "/" + std::to_string(gPool->BufferInPoolGet()) + ";"; },
                          nullptr);
    b->Release(false, false);
    b->Release(false, false);
    b->Release(false, false);  // already free: the callback still runs
    EXPECT_EQ(log, "1/0;-255/1;-255/1;");
    delete gPool;
  });
}

TEST_F(YombleBuffer, StaticConfigureRefusesWhatDoesNotFit) {
  h.Run([] {
    alignas(64) static uint8_t memory[512];
    // Two buffers of 100 bytes need 382 bytes, and 512 are given. The memory already starts on a
    // 64-byte line, so the first buffer begins at its very first byte.
    auto* pool = new CBufferPoolStatic("Mine", nullptr, memory, sizeof memory, 2, 1, kSize, kAlign, kStride);
    EXPECT_EQ(pool->BufferInPoolGet(), 2);
    EXPECT_EQ(pool->Get(0)->Data(0), memory);
    const uint32_t five[] = {1, 1, 1, 1, 1};
    // A refused Configure leaves the pool as it was: one buffer is out since the Get above, and
    // the pool still counts 1 free afterwards. The capacity of 2 was fixed by the constructor, so
    // a later layout cannot ask for 3.
    EXPECT_EQ(pool->Configure(memory, sizeof memory, 3, 1, kSize, kAlign, kStride), kYombleFail);  // above capacity
    EXPECT_EQ(pool->Configure(memory, 381, 2, 1, kSize, kAlign, kStride), kYombleFail);            // 382 needed
    EXPECT_EQ(pool->Configure(memory, sizeof memory, 1, 5, five, five, five), kYombleFail);        // 5 planes
    EXPECT_EQ(pool->BufferInPoolGet(), 1);  // nothing changed
    delete pool;
  });
}

TEST_F(YombleBuffer, TimedGetGivesUpAfterItsTicks) {
  static CBuffer* got;
  static bool done;
  static CBufferPoolStatic* pool;
  h.Run([] {
    done = false;
    pool = new CBufferPoolStatic("P", nullptr, 1, 1, kSize, kAlign, kStride);
    CBuffer* b = pool->Get(0);
    // The only buffer is out, so this Get blocks the body and h.Run returns with done still false.
    // On the third tick it gives up with null, and the body goes on to release b.
    got = pool->Get(3);
    done = true;
    b->Release(false, false);
  });
  EXPECT_FALSE(done);
  h.Tick(2);
  EXPECT_FALSE(done);
  h.Tick(1);
  EXPECT_TRUE(done);
  EXPECT_EQ(got, nullptr);
  h.Do([] { delete pool; });
}

TEST_F(YombleBuffer, DiscretePoolPlacesPlanesInEachAddedBlock) {
  h.Run([] {
    const uint32_t sizes[] = {100, 0, 30};
    const uint32_t alignments[] = {0, 0, 128};
    // Planes are placed one after the other within each added block. Plane 0 takes a 128-byte
    // container and plane 1 has size 0 and takes nothing, so plane 2 starts at offset 128. That
    // offset meets its alignment of 128 because the blocks themselves are aligned to 128.
    auto* pool = new CBufferPoolDiscrete("Blocks", nullptr, 2, 3, sizes, alignments, nullptr);
    // The pool has descriptors but no memory of its own, so it can hand out nothing before the
    // first Add.
    EXPECT_EQ(pool->Get(0), nullptr);
    alignas(128) static uint8_t block[2][512];
    pool->Add(block[0], 0x11);
    pool->Add(block[1], 0x22);
    CBuffer* b = pool->Get(0);
    EXPECT_EQ(b->Tag(), 0x11u);
    EXPECT_EQ(b->Data(0), block[0]);
    EXPECT_EQ(b->Address(2), reinterpret_cast<uintptr_t>(block[0]) + 128);  // after one line-rounded container
    EXPECT_EQ(b->Size(2), 30u);
    b->Release(false, false);
    EXPECT_EQ(pool->Added(), 2u);
    // A new layout drops the added blocks, whose planes were placed by the old one. b has to be
    // back by now, as Configure waits for a buffer that is out.
    EXPECT_EQ(pool->Configure(1, kSize, kAlign, kStride), 0u);
    EXPECT_EQ(pool->Added(), 0u);
    EXPECT_EQ(pool->Get(0), nullptr);  // memory must be added again
    delete pool;
  });
}

TEST_F(YombleBuffer, ProxyKeepsItsSourceAndAnExtraReleaseDoesNotUnderflowIt) {
  h.Run([] {
    auto* frames = new CBufferPoolStatic("Frames", nullptr, 1, 1, kSize, kAlign, kStride);
    auto* windows = new CBufferPoolProxy("Windows", nullptr, 2, 1, kSize, kAlign, kStride);
    CBuffer* source = frames->Get(0);
    source->Retain(false, false);  // the source's owner holds two counts
    const uint64_t offsets[] = {16};
    const uint32_t sizes[] = {50}, payloads[] = {20};
    // A link takes a count on the source, and later Retains and Releases of the proxy are passed
    // on to it. The source goes from 2 to 3 with the link, to 4 with the Retain, and back to 2
    // after the two Releases.
    CBufferProxy* p = windows->BufferLink(7, source, 1, offsets, sizes, nullptr, payloads);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Address(0), source->Address(0) + 16);
    EXPECT_EQ(p->Payload(0), 20u);
    EXPECT_EQ(p->GetRetain(), 1);
    EXPECT_EQ(source->GetRetain(), 3);
    p->Retain(false, false);
    EXPECT_EQ(source->GetRetain(), 4);
    p->Release(false, false);
    p->Release(false, false);
    EXPECT_EQ(p->GetRetain(), CBuffer::kFree);
    EXPECT_EQ(source->GetRetain(), 2);  // what it was before the link
    // The proxy is already free, so this Release must not reach the source. If it did, the owner's
    // count would drop from 2 to 1 and the source could go back to its pool while still in use.
    p->Release(false, false);           // once too often
    EXPECT_EQ(source->GetRetain(), 2);
    EXPECT_EQ(windows->BufferInPoolGet(), 2);
    EXPECT_EQ(windows->BufferLink(0, nullptr, 1, offsets, sizes, nullptr, payloads), nullptr);
    // Two links use up the pool's two proxies and raise the source from 2 to 4. The owner's two
    // Releases bring it down to 2, and the source returns to its own pool with the last proxy's
    // Release, not before.
    CBuffer* q = windows->BufferLink(0, source, 1, offsets, sizes, nullptr, payloads);
    CBuffer* r = windows->BufferLink(0, source, 1, offsets, sizes, nullptr, payloads);
    ASSERT_TRUE(q && r);
    EXPECT_EQ(windows->BufferLink(0, source, 1, offsets, sizes, nullptr, payloads), nullptr);  // none free
    source->Release(false, false);
    source->Release(false, false);
    EXPECT_EQ(source->GetRetain(), 2);  // the two proxies still hold it
    q->Release(false, false);
    r->Release(false, false);
    EXPECT_EQ(frames->BufferInPoolGet(), 1);
    delete windows;
    delete frames;
  });
}

// The discrete and proxy pools keep four compression records given with a
// layout whose first record is enabled, and drop them otherwise; a layout of
// five planes is refused and keeps what was there.
TEST_F(YombleBuffer, DiscreteAndProxyConfigureKeepOrDropCompressionRecords) {
  h.Run([] {
    CBufferPool::sCompressBufferConfig on[4] = {}, off[4] = {};
    on[0].enable = 1;
    on[3].settings[6] = 77;
    off[1].enable = 1;  // only the first record's flag counts
    const uint32_t five[] = {1, 1, 1, 1, 1};
    auto* discrete = new CBufferPoolDiscrete("Blocks", nullptr, 1, 1, kSize, kAlign, kStride);
    auto* proxy = new CBufferPoolProxy("Windows", nullptr, 1, 1, kSize, kAlign, kStride);
    // Configure is called through the concrete type, so the lambda picks the type by comparing the
    // pointer with discrete.
    auto configure = [&](CBufferPool* pool, unsigned long planes, uint32_t const* sizes,
                         CBufferPool::sCompressBufferConfig const* c) {
      return pool == discrete ? discrete->Configure(planes, sizes, kAlign, kStride, c)
                              : proxy->Configure(planes, sizes, kAlign, kStride, c);
    };
    for (CBufferPool* pool : {static_cast<CBufferPool*>(discrete), static_cast<CBufferPool*>(proxy)}) {
      SCOPED_TRACE(pool->Name());
      EXPECT_EQ(pool->CompressConfig(), nullptr);
      EXPECT_EQ(configure(pool, 1, kSize, on), 0u);
      ASSERT_NE(pool->CompressConfig(), nullptr);
      EXPECT_EQ(pool->CompressConfig()[3].settings[6], 77u);  // all four records, whole
      // The refused call passes the records that would drop the old ones, yet the old records and
      // the plane size stay. A refusal must leave the whole layout alone, not just part of it.
      EXPECT_EQ(configure(pool, 5, five, off), kYombleFail);
      EXPECT_NE(pool->CompressConfig(), nullptr);
      EXPECT_EQ(pool->PlaneSize(0), 100u);
      EXPECT_EQ(configure(pool, 1, kSize, off), 0u);
      EXPECT_EQ(pool->CompressConfig(), nullptr);
      // The records are set once more so that the following call, which passes none, has something
      // to drop.
      EXPECT_EQ(configure(pool, 1, kSize, on), 0u);
      EXPECT_EQ(configure(pool, 1, kSize, nullptr), 0u);
      EXPECT_EQ(pool->CompressConfig(), nullptr);
    }
    delete proxy;
    delete discrete;
  });
}

// A discrete pool's Configure while one added buffer is out prints the pool
// and waits until that buffer is back; a task releases it two ticks later.
TEST_F(YombleBuffer, DiscreteConfigureWithABufferOutPrintsThePoolAndWaitsForIt) {
  static CBufferPoolDiscrete* pool;
  static CBuffer* out;
  static bool done;
  h.Run([] {
    done = false;
    CObject::infoOutputterDefault = Collect;  // where a pool prints of itself
    pool = new CBufferPoolDiscrete("Blocks", nullptr, 2, 1, kSize, kAlign, kStride);
    alignas(64) static uint8_t block[2][256];
    pool->Add(block[0], 1);
    pool->Add(block[1], 2);
    out = pool->Get(0);
    // The releaser has to be started before Configure: Configure blocks this body, so a Release
    // placed after it would never be reached.
    CTaskPool::instance->Spawn(
        "Releaser", 100, 512,
        [] {
          KS_delay(0, 2);
          out->Release(false, false);
          CTaskPool::instance->Terminate(0);
        },
        nullptr, false);
    // Cleared at this point so that the capture holds nothing printed before Configure.
    Clear();
    pool->Configure(1, kSize, kAlign, kStride);
    done = true;
  });
  EXPECT_FALSE(done);
  EXPECT_NE(Captured().find("  total/max buffers = 2\n"), std::string::npos) << Captured();
  EXPECT_NE(Captured().find("------------- Active Buffers -------------\n"), std::string::npos);
  h.Tick(2);
  EXPECT_TRUE(done);
  h.Do([] {
    // Both blocks are gone, the one that was in the pool all along and the one released during the
    // wait. The new layout needs memory to be added again.
    EXPECT_EQ(pool->Added(), 0u);
    EXPECT_EQ(pool->BufferInPoolGet(), 0);
    delete pool;
    // The outputter is a static member shared between objects, so it is reset to keep it from
    // carrying over into later tests.
    CObject::infoOutputterDefault = nullptr;
  });
}

// WaitUntilFull: at once with timeout 0; with a semaphore, until the last
// buffer is back (a task releases it after two ticks), or false once its
// ticks are up.
TEST_F(YombleBuffer, WaitUntilFullComparesAtOnceOrWaitsForTheLastReturn) {
  static CBufferPoolStatic* pool;
  static CBuffer* out;
  static SEMA sema;
  static std::string log;
  h.Run([] {
    log.clear();
    pool = new CBufferPoolStatic("P", nullptr, 2, 1, kSize, kAlign, kStride);
    sema = static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire());
    log += pool->WaitUntilFull(sema, 0) ? "full;" : "not;";
    out = pool->Get(0);
    log += pool->WaitUntilFull(sema, 0) ? "full;" : "not;";
    // One buffer is out and nobody returns it within the 3 ticks, so this wait ends with false.
    // h.Run returns while it is blocked, which is why the log stays at "full;not;" until the third
    // tick.
    log += pool->WaitUntilFull(sema, 3) ? "full;" : "not;";
    CTaskPool::instance->Spawn(
        "Releaser", 100, 512,
        [] {
          KS_delay(0, 2);
          out->Release(false, false);
          CTaskPool::instance->Terminate(0);
        },
        nullptr, false);
    // The releaser is spawned after the timed wait has ended, so its two ticks start at tick 3 and
    // the last "full;" appears at tick 5.
    log += pool->WaitUntilFull(sema, -1) ? "full;" : "not;";
  });
  EXPECT_EQ(log, "full;not;");
  h.Tick(2);
  EXPECT_EQ(log, "full;not;");
  h.Tick(1);
  EXPECT_EQ(log, "full;not;not;");
  h.Tick(2);
  EXPECT_EQ(log, "full;not;not;full;");
  h.Do([] { delete pool; });
}

// Takes the place of the pool manager and writes its calls into one string, so that a test can
// compare their order and arguments at once.
class FakeManager : public CBufferPoolDynamicOwner {
 public:
  FakeManager() : CBufferPoolDynamicOwner("PoolMan", nullptr) {}
  unsigned int Attach(unsigned long id, CBufferPoolDynamic* pool) override {
    log += "attach " + std::to_string(id) + ";";
    attached = pool;
    return 0;
  }
  unsigned int Detach(unsigned long id) override {
    log += "detach " + std::to_string(id) + ";";
    attached = nullptr;
    return 0;
  }
  // Called when a buffer of the pool has had its last Release. True means that the buffer was
  // recycled, here by adding it to the pool again under its tag before the call returns; false
  // leaves it with the host. The log shows the first plane's address alone, so at least one plane
  // is needed.
  bool Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes, uint64_t const* addresses,
              bool empty) override {
    log += "return " + std::to_string(tag) + " " + std::to_string(planes) + " " + std::to_string(addresses[0]) +
           (empty ? " empty;" : " full;");
    if (recycle && empty) pool->Add(tag, addresses);
    return recycle && empty;
  }
  std::string log;
  CBufferPoolDynamic* attached = nullptr;
  bool recycle = false;
};

TEST_F(YombleBuffer, DynamicPoolTakesHostBuffersAndHandsThemBackThroughTheManager) {
  h.Run([] {
    auto* manager = new FakeManager;
    const uint32_t sizes[] = {4096};
    auto* pool = new CBufferPoolDynamic("Out", nullptr, manager, false, 5, 2, 1, sizes, kAlign, nullptr, true, false,
                                        false, false);
    // The constructor attaches the pool, and the Configure that gives it its layout detaches and
    // attaches it again, so one construction makes three calls.
    EXPECT_EQ(manager->log, "attach 5;detach 5;attach 5;");
    EXPECT_EQ(manager->attached, pool);
    EXPECT_TRUE(pool->IsRecycleModeSupported());
    const uint64_t a[] = {0x10000}, b[] = {0x20000};
    pool->Add(0xA, a);
    pool->Add(0xB, b);
    EXPECT_EQ(pool->Received(), 2u);
    manager->log.clear();
    // Host buffers come out in the order they were added, tag 0xA first.
    CBuffer* x = pool->Get(0);
    EXPECT_EQ(x->Tag(), 0xAu);
    EXPECT_EQ(x->Size(0), 4096u);
    x->Release(false, false);  // empty
    CBuffer* y = pool->Get(0);
    // A buffer released with a payload is reported as full, one with payload 0 as empty. The log
    // is decimal: tag 0xB reads 11 and address 0x20000 reads 131072.
    y->PayloadSet(100);
    y->Release(false, false);
    EXPECT_EQ(manager->log, "return 10 1 65536 empty;return 11 1 131072 full;");
    EXPECT_EQ(pool->ReturnedToHost(), 2u);
    manager->recycle = true;
    pool->Add(0xC, a);
    manager->log.clear();
    // Return adds the buffer back while this Release is still running, so the pool holds 1 again
    // right afterwards.
    pool->Get(0)->Release(false, false);
    EXPECT_EQ(manager->log, "return 12 1 65536 empty;");
    EXPECT_EQ(pool->BufferInPoolGet(), 1);  // recycled
    // The pool detaches itself as it is destroyed and calls the manager for that, so the manager
    // has to be deleted after it.
    delete pool;
    EXPECT_EQ(manager->attached, nullptr);
    delete manager;
  });
}

TEST_F(YombleBuffer, CallbackModeHandsEveryAddedBufferToItsRegistrations) {
  h.Run([] {
    static std::string log;
    log.clear();
    yomble::testing::CaptureLogger();
    auto* manager = new FakeManager;
    auto* pool = new CBufferPoolDynamic("Cb", nullptr, manager, false, 1, 2, 1, kSize, kAlign, nullptr, true, false,
                                        false, true);
    pool->DbgLevelSet(20);
    EXPECT_FALSE(pool->IsRecycleModeSupported());
    const uint64_t a[] = {0x1000};
    Clear();
    // No callback is registered yet, so there is nobody to hand this buffer to, and the pool logs
    // that instead.
    pool->Add(1, a);
    EXPECT_NE(Captured().find("callbackList is empty!!!\n"), std::string::npos) << Captured();
    // An entry is the registration's context followed by the buffer's retain count.
    auto fn = [](void* c, CBuffer* b) { log += static_cast<char const*>(c) + std::to_string(b->GetRetain()) + ";"; };
    EXPECT_EQ(pool->CallbackRegister(fn, const_cast<char*>("one")), 0u);
    EXPECT_EQ(pool->CallbackRegister(fn, const_cast<char*>("two")), 0u);
    pool->Drain();
    // Add runs the callbacks before it returns, in the order of their registration, and both see a
    // count of 1.
    pool->Add(2, a);
    EXPECT_EQ(log, "one1;two1;");
    // Function and context together name a registration: the same function is registered twice
    // here with different contexts. Removing the same pair a second time fails because it is no
    // longer in the list.
    EXPECT_EQ(pool->CallbackUnregister(fn, const_cast<char*>("one")), 0u);
    EXPECT_EQ(pool->CallbackUnregister(fn, const_cast<char*>("one")), kYombleFail);
    delete pool;
    delete manager;
  });
}

TEST_F(YombleBuffer, DummyPoolLinksDescriptorsOnDemand) {
  h.Run([] {
    auto* manager = new FakeManager;
    auto* pool = new CBufferPoolDynamicDummy("Dummy", nullptr, manager, false, 3, 1, true);
    const uint64_t a[] = {0x3000};
    const uint32_t sizes[] = {64}, payloads[] = {0};
    // This pool has no plane layout; the addresses and sizes come with each link. It has one
    // descriptor, so a second link returns null while the first buffer is out.
    CBuffer* b = pool->BufferLink(9, 1, a, sizes, nullptr, payloads);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetRetain(), 1);
    EXPECT_EQ(pool->BufferLink(9, 1, a, sizes, nullptr, payloads), nullptr);
    manager->log.clear();
    b->Release(false, false);
    // The payload given with the link was 0, so the buffer counts as empty. 12288 is the address
    // 0x3000 in decimal.
    EXPECT_EQ(manager->log, "return 9 1 12288 empty;");
    delete pool;
    delete manager;
  });
}

// The lines a buffer and the pools print about themselves.
TEST_F(YombleBuffer, BuffersAndPoolsPrintTheirInformation) {
  h.Run([] {
    auto* pool = new CBufferPoolStatic("Frames", nullptr, 2, 1, kSize, kAlign, kStride);
    CBuffer* b = pool->Get(0);
    b->PayloadSet(30);
    b->Retain(false, false);
    auto* manager = new FakeManager;
    auto* dynamic = new CBufferPoolDynamic("Out", nullptr, manager, false, 5, 2, 1, kSize, kAlign, nullptr, true,
                                           false, false, false);
    const uint64_t a[] = {0x10000};
    // One of the two descriptors gets a host buffer and no Get follows, so the pool prints 1
    // available while its watermark still stands at the full count of 2.
    dynamic->Add(0xA, a);
    auto* dummy = new CBufferPoolDynamicDummy("Dummy", nullptr, manager, false, 3, 1, true);
    // This buffer has no pool, is not cacheable and was never activated, so its count reads kFree,
    // which is -255.
    CBuffer loose(nullptr, false);
    struct Case {
      const char* what;
      std::function<void()> print;
      std::vector<std::string> lines;
      std::vector<std::string> absent = {};
    } const cases[] = {
        {"a cacheable buffer in use", [&] { b->Info(Collect); },
         {"BUFFER: child of Frames\n", ", debug level = 0\n", "  retain = 2\n", "  cached = YES\n",
          "  writeback = NO\n", "  invalidate = NO\n", "  data blocks = 1\n", ", size =100, stride = 10, payload = 30\n"}},
        {"a loose buffer", [&] { loose.Info(Collect); },
         {"BUFFER: no parent\n", "  retain = -255\n", "  cached = NO\n", "  data blocks = 0\n"},
         {"  writeback = ", "  invalidate = "}},  // only for cacheable buffers
        {"a static pool", [&] { pool->Info(Collect); },
         {"++++++++++++++++++++++++++++++++++++++++++\n", "  total/max buffers = 2\n", "  data cached = YES\n",
          "  bundled blocks = 1\n", "    block[0] size = 100, alignment = 64, stride = 10\n", "  exchanged = 0\n",
          "------------- Active Buffers -------------\n", "==========================================\n",
          "  buffers internally allocated = YES\n", "  available = 1, some in use\n", "  in-use = 1, watermark = 1\n",
          "------------------------------------------\n"}},
        {"a dynamic pool", [&] { dynamic->Info(Collect); },
         {"  data cached = NO\n", ", [PoolMan], id = 5\n", "  To be wired flag = NO\n", "  To be synced flag = NO\n",
          "  received = 1\n", "  returned = 0 (not necessarily all delivered yet)\n", "  available = 1\n",
          "  in-use = 0, watermark = 2\n"}},
        {"a dummy pool", [&] { dummy->Info(Collect); },
         {"  bundled blocks = 0\n", "  There is no block descriptor because this is a dummy buffer pool.\n",
          "  To be synced flag = YES\n", ", id = 3\n"}},
    };
    for (Case const& c : cases) {
      // Without this, a line printed by an earlier case could satisfy a later one or break its
      // check for absent lines.
      Clear();
      c.print();
      for (std::string const& line : c.lines)
        EXPECT_NE(Captured().find(line), std::string::npos) << c.what << ": " << line << "\n" << Captured();
      for (std::string const& line : c.absent) EXPECT_EQ(Captured().find(line), std::string::npos) << c.what;
    }
    // b was retained once more after its Get, so it takes two Releases to go back.
    b->Release(false, false);
    b->Release(false, false);
    // The host buffer added above is still waiting in the pool and is taken out before the pool is
    // deleted.
    dynamic->Drain();
    delete dummy;
    delete dynamic;
    delete manager;
    delete pool;
  });
}

#if YOMBLE_TESTS_PAGE_WIRING
// (The page-wiring MMU is the RTXC board's: the Nimbra build of these tests
// has none.)
// A dynamic pool wires a host buffer's planes while it holds them when page
// wiring is on and the pool does not say no-wire; the release that hands
// the buffer back to the host unwires them.
TEST_F(YombleBuffer, ADynamicPoolWiresHostPlanesWhileItHoldsThem) {
  struct Case {
    bool pageWiring, noWire;
    bool wired;
  };
  static constexpr Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  static std::vector<std::string> got;
  h.Run([] {
    got.clear();
    // Walks the translation tables by hand. A master entry with both low bits set points to a
    // second table, whose address is the entry without its low 14 bits. That table has 2048
    // entries of 8 bytes, one for each wiring page. The address counts as mapped when the last
    // entry read has both low bits set.
    auto mapped = [](uint64_t va) {
      uint64_t e = MMUMasterTable()[va / kMMUSlotSize];
      if ((e & 3) == 3) e = reinterpret_cast<uint64_t const*>(e & ~uint64_t{0x3FFF})[(va / CMMU::wiringPageSize) % 2048];
      return (e & 3) == 3;
    };
    for (Case const& c : cases) {
      auto* mmu = new CMMU("MMUManager", nullptr, c.pageWiring, true);
      mmu->InitLogger();  // unwiring goes by the log's references
      auto* manager = new FakeManager;
      // The plane is two pages long so that the checks can look at the second page: wiring the
      // first page alone would not pass.
      const uint32_t sizes[] = {2 * CMMU::wiringPageSize};
      auto* pool = new CBufferPoolDynamic("Out", nullptr, manager, false, 1, 1, 1, sizes, kAlign, nullptr, c.noWire,
                                          false, false, false);
      const uint64_t a[] = {0x01010000};
      // Add already wires the planes, so the first check comes before any Get.
      pool->Add(1, a);
      std::string r = pool->Wired() ? "wired" : "not wired";
      r += mapped(a[0] + CMMU::wiringPageSize) ? ", mapped" : ", unmapped";
      // The manager does not recycle here, so this Release gives the buffer to the host, and that
      // is what unwires its planes.
      pool->Get(0)->Release(false, false);
      r += mapped(a[0] + CMMU::wiringPageSize) ? ", mapped" : ", unmapped";
      got.push_back(r);
      delete pool;
      delete manager;
      delete mmu;
      // The tables are released after their CMMU is gone and before the next case makes its own.
      MMURelease();
    }
  });
  // In the second case the pool leaves the wiring alone, and with page wiring on nothing else maps
  // the plane, so it is unmapped both times.
  const std::vector<std::string> want = {"wired, mapped, unmapped", "not wired, unmapped, unmapped",
                                         "not wired, mapped, mapped"};  // without page wiring all is mapped at boot
  EXPECT_EQ(got, want);
}
#endif  // YOMBLE_TESTS_PAGE_WIRING

}  // namespace
