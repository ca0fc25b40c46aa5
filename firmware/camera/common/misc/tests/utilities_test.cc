// The memory dump, the matrix helpers, the linear allocator, the profiling
// nodes and the truncated CRC-16, over a test block of "shared" memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/linear_allocator.h"
#include "camera/memory_dump.h"
#include "camera/shared_block.h"
#include "capture.h"

namespace {

// The shared memory the tests hand out: a real block per request, with a
// budget to make the host refuse.
struct Shared {
  static inline long budget = 1 << 20;
  static inline std::vector<std::pair<unsigned long, uint32_t>> asked;
  static inline int outstanding = 0;
  static void* Alloc(unsigned long bytes, uint32_t tag, CObject*, char const*) {
    asked.push_back({bytes, tag});
    if (long(bytes) > budget) return nullptr;
    budget -= long(bytes);
    ++outstanding;
    return std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  }
  static void Free(void* memory, uint32_t) {
    --outstanding;
    std::free(memory);
  }
};

class CameraUtilities : public ::testing::Test {
 protected:
  void SetUp() override {
    Shared::budget = 1 << 20;
    Shared::asked.clear();
    Shared::outstanding = 0;
    CameraSetSharedMemory(&Shared::Alloc, &Shared::Free);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  void TearDown() override {
    CameraSetSharedMemory(nullptr, nullptr);
    EXPECT_EQ(Shared::outstanding, 0);
  }
  static std::string Printed() { return yomble::testing::Captured(); }
  static size_t Lines(std::string const& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }
};

TEST_F(CameraUtilities, TheMemoryDumpTakesWholeCacheLinesAndPrintsEverySixteenBytes) {
  {
    CMemoryDump dump("MemDump", nullptr, 1000);
    ASSERT_EQ(CMemoryDump::instance, &dump);
    ASSERT_EQ(Shared::asked.size(), 1u);
    EXPECT_EQ(Shared::asked[0].first, 1024u);
    EXPECT_EQ(Shared::asked[0].second, 0x4D454D44u);  // 'MEMD'
    EXPECT_EQ(dump.Size(), 1024u);
    EXPECT_EQ(dump.WordGet(255), 0u);  // zeroed
    EXPECT_TRUE(dump.WordSet(1 * 128 / 4 + 2, 0xCAFEF00D));  // channel 1's third word
    EXPECT_TRUE(dump.WordSet(5, 7));                          // the bus error count
    EXPECT_FALSE(dump.WordSet(256, 1));                       // past the area: nothing written
    EXPECT_FALSE(dump.WordSet(~0ul, 1));
    EXPECT_EQ(dump.WordGet(256), 0u);
    dump.Info(&yomble::testing::Collect);
    std::string const text = Printed();
    EXPECT_EQ(Lines(text), 64u);
    EXPECT_EQ(text.rfind("  00000000 : 00000000 00000000 00000000 00000000\n"
                         "  00000010 : 00000000 00000007 00000000 00000000\n", 0), 0u);
    EXPECT_NE(text.find("  00000080 : 00000000 00000000 cafef00d 00000000\n"), std::string::npos);
    EXPECT_NE(text.find("  000003f0 : "), std::string::npos);
  }
  EXPECT_EQ(CMemoryDump::instance, nullptr);
  EXPECT_EQ(Shared::outstanding, 0);
}

TEST_F(CameraUtilities, AMemoryDumpWithoutMemoryStaysEmptyAndPrintsNothing) {
  struct Case {
    unsigned long size;
    long budget;
    size_t asked;
  } const cases[] = {
      {1000, 512, 1},  // the host refuses
      {0, 1 << 20, 0},  // nothing to take
      {~0ul - 10, 1 << 20, 0},  // no whole number of lines fits
  };
  for (Case const& c : cases) {
    Shared::budget = c.budget;
    Shared::asked.clear();
    yomble::testing::Clear();
    CMemoryDump dump("MemDump", nullptr, c.size);
    EXPECT_EQ(CMemoryDump::instance, nullptr) << c.size;
    EXPECT_EQ(Shared::asked.size(), c.asked) << c.size;
    EXPECT_EQ(dump.Buffer(), nullptr);
    EXPECT_EQ(dump.Size(), 0u);
    EXPECT_FALSE(dump.WordSet(0, 1));
    dump.Info(&yomble::testing::Collect);
    EXPECT_EQ(Printed(), "") << c.size;
  }
}

TEST_F(CameraUtilities, MatrixSumsProductsAndTransposes) {
  float a[] = {1, 2, 3, 4}, b[] = {5, 7, 11, 13}, d[4] = {};
  sMatrix A{2, 2, a}, B{2, 2, b}, D{2, 2, d};
  ASSERT_EQ(MatrixAdd(&A, &B, &D, -1), 0);
  EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{-4, -5, -8, -9}));
  ASSERT_EQ(MatrixAdd(&A, &B, &D, 2), 0);
  EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{11, 16, 25, 30}));

  float m[] = {1, 2, 3, 4, 5, 6}, n[] = {7, 8, 9, 10, 11, 12}, p[4] = {};
  sMatrix M{2, 3, m}, N{3, 2, n}, P{2, 2, p};
  ASSERT_EQ(MatrixMult(&M, &N, &P), 0);
  EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{58, 64, 139, 154}));
  double dm[] = {1, 2, 3, 4, 5, 6}, dn[] = {7, 8, 9, 10, 11, 12}, dp[4] = {};
  dMatrix DM{2, 3, dm}, DN{3, 2, dn}, DP{2, 2, dp};
  ASSERT_EQ(dMatrixMult(&DM, &DN, &DP), 0);
  EXPECT_EQ(std::vector<double>(dp, dp + 4), (std::vector<double>{58, 64, 139, 154}));

  sMatrix Z{2, 0, nullptr}, Y{0, 2, nullptr};  // a.cols of 0: all zeros
  float z[4] = {9, 9, 9, 9};
  sMatrix ZO{2, 2, z};
  ASSERT_EQ(MatrixMult(&Z, &Y, &ZO), 0);
  EXPECT_EQ(std::vector<float>(z, z + 4), (std::vector<float>{0, 0, 0, 0}));

  float t[6] = {};
  sMatrix T{0, 0, t};
  ASSERT_EQ(MatrixRotate(&T, &M, 0), 0);
  EXPECT_EQ(T.rows, 3);
  EXPECT_EQ(T.cols, 2);
  EXPECT_EQ(std::vector<float>(t, t + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Printed(), "");
}

TEST_F(CameraUtilities, MismatchedOrMissingMatricesArePrintedAndLeaveTheOutputUntouched) {
  float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 2, 3, 4, 5, 6}, out[9];
  struct Case {
    char const* what;
    sMatrix a, b, out;
    bool add;
    int k;
    char const* message;
  } const cases[] = {
      {"product into 3x3", {2, 3, a}, {3, 2, b}, {3, 3, out}, false, 0,
       "ERROR: Matrix size not match! 2 x 3, 3 x 2, 3 x 3\n"},
      {"inner sizes differ", {2, 3, a}, {2, 3, b}, {2, 3, out}, false, 0,
       "ERROR: Matrix size not match! 2 x 3, 2 x 3, 2 x 3\n"},
      {"negative rows", {-2, 3, a}, {3, 2, b}, {-2, 2, out}, false, 0,
       "ERROR: Matrix size not match! -2 x 3, 3 x 2, -2 x 2\n"},
      {"elements without storage", {2, 3, nullptr}, {3, 2, b}, {2, 2, out}, false, 0,
       "ERROR: Matrix size not match! 2 x 3, 3 x 2, 2 x 2\n"},
      {"sum rows", {2, 3, a}, {3, 2, b}, {2, 3, out}, true, 1, "MatrixAdd: ERROR unbalanced row number!\n"},
      {"sum cols", {2, 3, a}, {2, 2, b}, {2, 3, out}, true, 1, "MatrixAdd: ERROR unbalanced col number!\n"},
      {"sum output cols", {2, 3, a}, {2, 3, b}, {2, 2, out}, true, 1, "MatrixAdd: ERROR unbalanced col number!\n"},
  };
  for (Case const& c : cases) {
    for (float& v : out) v = 42;
    yomble::testing::Clear();
    sMatrix o = c.out;
    int const r = c.add ? MatrixAdd(&c.a, &c.b, &o, c.k) : MatrixMult(&c.a, &c.b, &o);
    EXPECT_EQ(r, -1) << c.what;
    EXPECT_EQ(Printed(), c.message) << c.what;
    for (float v : out) EXPECT_EQ(v, 42) << c.what;
  }
  sMatrix A{2, 3, a}, B{3, 2, b};
  yomble::testing::Clear();
  EXPECT_EQ(MatrixMult(&A, &B, nullptr), -1);
  EXPECT_EQ(Printed().rfind("ERROR: NULL input! ", 0), 0u);
  dMatrix D{1, 1, nullptr};
  EXPECT_EQ(dMatrixMult(nullptr, &D, &D), -1);
  sMatrix E{0, 3, nullptr};
  EXPECT_EQ(MatrixAdd(&E, &E, &E, 1), 0);  // empty: nothing computed, not an error
  EXPECT_EQ(MatrixRotate(&A, &A, 0), -1);    // in place would overwrite what it reads
  EXPECT_EQ(A.rows, 2);
}

TEST_F(CameraUtilities, TheLinearAllocatorPacksAlignedRequestsIntoOneBlock) {
  uint64_t t[3] = {1, 1, 1};
  {
    CAllocatorLinear alloc(7, CAllocatorLinear::kHostShared);
    EXPECT_EQ(alloc.Tag(), 7u);  // kept as given
    EXPECT_EQ(alloc.request(&t[0], 100, 64), 1);
    EXPECT_EQ(alloc.request(&t[1], 1, 64), 1);
    EXPECT_EQ(alloc.request(&t[2], 64, 64), 1);
    EXPECT_EQ(alloc.Offset(0), 0u);
    EXPECT_EQ(alloc.Offset(1), 128u);
    EXPECT_EQ(alloc.Offset(2), 192u);
    EXPECT_EQ(alloc.Offset(3), 0u);
    EXPECT_EQ(alloc.Total(), 256u);
    ASSERT_EQ(alloc.allocate(), 1);
    ASSERT_EQ(Shared::asked.size(), 1u);
    EXPECT_EQ(Shared::asked[0].first, 256u);
    EXPECT_EQ(Shared::asked[0].second, 0x414C4F43u);  // 'ALOC'
    EXPECT_NE(alloc.Base(), 0u);
    EXPECT_EQ(t[0], alloc.Base());
    EXPECT_EQ(t[1], alloc.Base() + 128);
    EXPECT_EQ(t[2], alloc.Base() + 192);
    EXPECT_EQ(alloc.allocate(), 1);  // already allocated: no second block
    EXPECT_EQ(Shared::asked.size(), 1u);

    EXPECT_EQ(alloc.deallocate(), 1);
    EXPECT_EQ(alloc.Base(), 0u);
    EXPECT_EQ(Shared::outstanding, 0);
    EXPECT_EQ(alloc.Count(), 3u);  // the requests stay
    EXPECT_EQ(alloc.Total(), 256u);
    ASSERT_EQ(alloc.allocate(), 1);  // the targets were forgotten: nothing written
    EXPECT_EQ(Shared::asked.size(), 2u);
  }
  EXPECT_EQ(Shared::outstanding, 0);  // the destructor gave the block back

  CAllocatorLinear mixed(0, CAllocatorLinear::kHostShared);
  uint64_t u[3];
  mixed.request(&u[0], 3, 1);
  mixed.request(&u[1], 5, 8);
  mixed.request(&u[2], 0, 16);
  EXPECT_EQ(mixed.Offset(1), 3u);  // each request starts where the last one ended
  EXPECT_EQ(mixed.Offset(2), 11u);
  EXPECT_EQ(mixed.Total(), 11u);
}

TEST_F(CameraUtilities, BadRequestsAndRefusedBlocksGiveAClearStatus) {
  CAllocatorLinear alloc(0, CAllocatorLinear::kHostShared);
  uint64_t t = 5;
  struct Case {
    uint64_t* target;
    uint32_t size, alignment;
  } const cases[] = {{nullptr, 8, 8}, {&t, 8, 0}, {&t, 8, 3}, {&t, 8, 96}};
  for (Case const& c : cases) EXPECT_EQ(alloc.request(c.target, c.size, c.alignment), 0) << c.alignment;
  EXPECT_EQ(alloc.Count(), 0u);
  EXPECT_EQ(alloc.Total(), 0u);
  EXPECT_EQ(alloc.allocate(), 0);  // nothing requested
  EXPECT_TRUE(Shared::asked.empty());

  // A huge size with the largest alignment still adds up without wrapping.
  EXPECT_EQ(alloc.request(&t, 0xFFFFFFFFu, 0x80000000u), 1);
  EXPECT_EQ(alloc.Total(), 0x100000000ull);
  EXPECT_EQ(alloc.allocate(), 0);  // more than the host can grant
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(alloc.Base(), 0u);

  std::vector<uint64_t> many(CAllocatorLinear::kMaxRequests + 1, 9);
  CAllocatorLinear full(0, CAllocatorLinear::kHostShared);
  for (uint32_t k = 0; k < CAllocatorLinear::kMaxRequests; ++k) ASSERT_EQ(full.request(&many[k], 16, 16), 1);
  EXPECT_EQ(full.request(&many.back(), 16, 16), 0);  // the 1001st
  EXPECT_EQ(full.Count(), CAllocatorLinear::kMaxRequests);
  EXPECT_EQ(full.Total(), 16000u);
  Shared::budget = 1000;  // the host refuses: every target gets 0, not an offset
  EXPECT_EQ(full.allocate(), 0);
  for (uint32_t k = 0; k < CAllocatorLinear::kMaxRequests; ++k) ASSERT_EQ(many[k], 0u) << k;
  EXPECT_EQ(many.back(), 9u);
  Shared::budget = 1 << 20;
  EXPECT_EQ(full.allocate(), 1);
  EXPECT_EQ(many[999], full.Base() + 999 * 16);

  uint64_t n = 3;
  CAllocatorLinear ipc(0, CAllocatorLinear::kNeuralIpc);  // no accelerator client here
  ipc.request(&n, 64, 64);
  EXPECT_EQ(ipc.allocate(), 0);
  EXPECT_EQ(n, 0u);
}

// A stand-in for the neural-accelerator client's port: one block, the index
// it names it by, and what came back.
struct NeuralPort {
  static inline uint8_t block[256];
  static inline unsigned long asked = 0;
  static inline void* returned = nullptr;
  static inline unsigned returnedIndex = 0;
  static void* Get(unsigned long size, unsigned& index) {
    asked = size;
    index = 7;
    return size <= sizeof block ? block : nullptr;
  }
  static void Put(void* b, unsigned index) {
    returned = b;
    returnedIndex = index;
  }
};

TEST_F(CameraUtilities, NeuralBlocksComeFromThePortInstalledAndGoBackByTheirIndex) {
  sNeuralIpcPort const port = {NeuralPort::Get, NeuralPort::Put};
  CAllocatorLinear::NeuralIpcPortSet(&port);
  uint64_t t[2] = {1, 1};
  {
    CAllocatorLinear ipc(0, CAllocatorLinear::kNeuralIpc);
    ipc.request(&t[0], 40, 64);
    ipc.request(&t[1], 16, 16);
    ASSERT_EQ(ipc.allocate(), 1);
    EXPECT_EQ(NeuralPort::asked, 80u);  // 40 rounded to 64, then 16
    EXPECT_EQ(ipc.IpcIndex(), 7);
    EXPECT_EQ(t[0], reinterpret_cast<uint64_t>(NeuralPort::block));
    EXPECT_EQ(t[1], t[0] + 64);
    EXPECT_TRUE(Shared::asked.empty());  // nothing of the host's memory
    EXPECT_EQ(ipc.deallocate(), 1);
    EXPECT_EQ(NeuralPort::returned, NeuralPort::block);
    EXPECT_EQ(NeuralPort::returnedIndex, 7u);
    EXPECT_EQ(ipc.IpcIndex(), -1);

    // A block the port refuses: the target 0, nothing to give back.
    ipc.request(&t[0], 512, 64);
    NeuralPort::returned = nullptr;
    EXPECT_EQ(ipc.allocate(), 0);
    EXPECT_EQ(t[0], 0u);
  }
  EXPECT_EQ(NeuralPort::returned, nullptr);

  // A host-shared allocator never asks the port.
  NeuralPort::asked = 0;
  CAllocatorLinear host(0, CAllocatorLinear::kHostShared);
  host.request(&t[0], 16, 16);
  EXPECT_EQ(host.allocate(), 1);
  EXPECT_EQ(NeuralPort::asked, 0u);

  // The port withdrawn: no block.
  CAllocatorLinear::NeuralIpcPortSet(nullptr);
  CAllocatorLinear none(0, CAllocatorLinear::kNeuralIpc);
  none.request(&t[1], 16, 16);
  EXPECT_EQ(none.allocate(), 0);
  EXPECT_EQ(NeuralPort::asked, 0u);
}

TEST_F(CameraUtilities, ProfileNodesKeepTheirFirstNameAndSumTheirTimes) {
  auto& rec = camera::fakes::Recorder::Instance();
  rec.Reset();
  rec.Script("IspTimeCodeGet", {100, 160, 1000, 1600});
  CProfileUtility p;
  EXPECT_EQ(p.Current(), -1);
  EXPECT_EQ(p.startNode(3, "eighteen-letters!!"), 0);
  EXPECT_EQ(p.Current(), 3);
  EXPECT_STREQ(p.Node(3)->name, "eighteen-lette");
  EXPECT_EQ(p.Node(3)->flags, CProfileUtility::kRunning | CProfileUtility::kNamed);
  EXPECT_EQ(p.stopNode(3), 0);
  EXPECT_EQ(p.startNode(3, "other"), 0);
  EXPECT_EQ(p.stopNode(3), 0);
  EXPECT_STREQ(p.Node(3)->name, "eighteen-lette");
  EXPECT_EQ(p.Node(3)->count, 2u);
  EXPECT_EQ(p.Node(3)->accumulated, 60u + 600u);
  EXPECT_EQ(p.Node(3)->flags, CProfileUtility::kNamed);
  EXPECT_EQ(p.updateNode(4, "dma", 25), 0);
  EXPECT_EQ(p.updateNode(4, "x", 5), 0);
  EXPECT_STREQ(p.Node(4)->name, "dma");
  EXPECT_EQ(p.Node(4)->accumulated, 30u);
  EXPECT_EQ(p.Node(4)->count, 2u);
  for (uint32_t node : {20u, 21u, 0xFFFFFFFFu}) {
    EXPECT_EQ(p.startNode(node, "x"), -1);
    EXPECT_EQ(p.stopNode(node), -1);
    EXPECT_EQ(p.updateNode(node, "x", 1), -1);
    EXPECT_EQ(p.Node(node), nullptr);
  }
  EXPECT_EQ(p.Current(), 3);
  EXPECT_EQ(p.summary(0), 0);
  EXPECT_EQ(p.clear(), 0);
  EXPECT_EQ(p.Current(), -1);
  EXPECT_EQ(p.Node(3)->count, 0u);
  rec.Reset();
}

TEST_F(CameraUtilities, TheTruncatedCrcFoldsTheWholeWords) {
  // The expected values are worked out by hand from the words' bytes.
  uint32_t const abc[] = {0x00636261};  // "abc" and a zero byte
  EXPECT_EQ(CRC16Truncated(abc, 4, 4), 0x6202u);  // 0x0063 ^ 0x6261
  EXPECT_EQ(CRC16Truncated(abc, 3, 100), 0u);     // fewer than 4 bytes
  EXPECT_EQ(CRC16Truncated(abc, 100, 3), 0u);
  uint32_t const two[] = {0x12345678, 0xFFFF0000};
  EXPECT_EQ(CRC16Truncated(two, 7, 8), 0x444Cu);  // one word: 0x1234 ^ 0x5678
  // Two words: 0x12345678 ^ 0xFFFF0000 = 0xEDCB5678; 0xEDCB ^ 0x5678 = 0xBBB3.
  EXPECT_EQ(CRC16Truncated(two, 8, 8), 0xBBB3u);
  EXPECT_EQ(CRC16Truncated(nullptr, 8, 8), 0u);
}

}  // namespace
