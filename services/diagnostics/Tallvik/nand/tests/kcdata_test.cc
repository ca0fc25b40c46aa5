/*
 * Looks up a thread's physical write count in small item streams made with KcdataBuilder. A name
 * and its I/O figures belong together when they sit in the same begin/end container. The cases
 * cover exact names, nesting, damaged input and overlong names. Malformed input has to make the
 * lookup return false.
 */
#include "nand/kcdata.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace tallvik::nand {
namespace {

using testing::KcdataBuilder;

TEST(NandKcdata, FindsTheNamedThread) {
  const auto stream = KcdataBuilder()
                          .begin(1).thread("kernel_task").ioStats(5).end(1)
                          .begin(2).thread("VM_swapout").ioStats(777).end(2)
                          .finish()
                          .data();
  ThreadIoStats stats;
  ASSERT_TRUE(getIOStatsWithThreadnameFromKCData(stream, "VM_swapout", stats));
  EXPECT_EQ(stats.physicalWrites, 777u);
  // A mere prefix of a thread name must not match.
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(stream, "VM_swap", stats));
}

TEST(NandKcdata, SearchesNestedContainersFirst) {
  const auto stream = KcdataBuilder()
                          .begin(1).thread("VM_swapout").ioStats(1)
                          .begin(2).thread("VM_swapout").ioStats(2).end(2)
                          .end(1)
                          .finish()
                          .data();
  ThreadIoStats stats;
  ASSERT_TRUE(getIOStatsWithThreadnameFromKCData(stream, "VM_swapout", stats));
  // Both containers match; the inner one's 2 wins over the outer one's 1.
  EXPECT_EQ(stats.physicalWrites, 2u);
}

TEST(NandKcdata, MalformedStreamsFindNothing) {
  ThreadIoStats stats;
  auto truncated = KcdataBuilder().begin(1).thread("VM_swapout").ioStats(3).end(1).data();
  // The end item takes 16 of the 20 bytes, so the I/O payload loses its last 4.
  truncated.resize(truncated.size() - 20);  // cuts into the I/O item
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(truncated, "VM_swapout", stats));

  auto oversized = KcdataBuilder().begin(1).thread("VM_swapout").data();
  // The begin item fills 16 bytes and the size field lies 4 bytes into the next header. Its low
  // byte changes from 11 to 255.
  oversized[4 + 16] = 0xFF;  // the thread item's size now reaches past the end
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(oversized, "VM_swapout", stats));

  // 16 bytes end before offset 24, where the write count would start.
  const auto shortStats = KcdataBuilder().begin(1).thread("VM_swapout").item(2305, 0, std::vector<uint8_t>(16)).end(1).data();
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(shortStats, "VM_swapout", stats));

  KcdataBuilder deep;
  // Nests four levels deeper than the limit, with the matching thread in the innermost container.
  for (int i = 0; i < kKcdataMaxDepth + 4; ++i) deep.begin(i);
  deep.thread("VM_swapout").ioStats(1).end(kKcdataMaxDepth + 3);
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(deep.data(), "VM_swapout", stats));

  // Items behind the finish marker are not searched.
  const auto afterEnd = KcdataBuilder().finish().begin(1).thread("VM_swapout").ioStats(3).end(1).data();
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(afterEnd, "VM_swapout", stats));
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData({}, "VM_swapout", stats));
}

TEST(NandKcdata, ThreadNamesAreBoundedTo64Bytes) {
  const std::string longName(80, 'a');
  const auto stream = KcdataBuilder().begin(1).thread(longName).ioStats(9).end(1).data();
  ThreadIoStats stats;
  // The stored name is cut to 64 bytes but the requested one is not, so all 80 characters fail to
  // match.
  EXPECT_FALSE(getIOStatsWithThreadnameFromKCData(stream, longName, stats));
  EXPECT_TRUE(getIOStatsWithThreadnameFromKCData(stream, std::string(64, 'a'), stats));
}

}  // namespace
}  // namespace tallvik::nand
