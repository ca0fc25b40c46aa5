#include "nand/snapshot.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace tallvik::nand {
namespace {

std::vector<uint8_t> Record() {
  std::vector<uint8_t> r(kSnapshotRecordBytes, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 7);        // timestamp
  put(104, 3);      // erased bands
  put(156, 12345);  // hysteresis ms
  put(164, 4);      // normal delays
  put(160, 9);      // extreme delays
  put(56, 11);      // read ops, priority 0
  put(68, 12);      // read ops, priority 1
  put(8, 21);       // write ops, priority 0
  return r;
}

TEST(NandSnapshot, FormatsOneLinePerRecord) {
  const std::string line = SnapshotLine(Record());
  EXPECT_EQ(line.rfind("T=0007 E=03 ", 0), 0u) << line;
  EXPECT_NE(line.find(" TH=      12.34 "), std::string::npos) << line;
  EXPECT_NE(line.find(" H= 4/ 9 "), std::string::npos) << line;
  EXPECT_NE(line.find(" RO=  11/  12/   0/   0 RL="), std::string::npos) << line;
  EXPECT_NE(line.find(" WO=  21/   0/   0/   0 WL="), std::string::npos) << line;
}

TEST(NandSnapshot, EveryFieldHasItsPlaceInTheLine) {
  // Each 32-bit field holds its word number plus one; the hysteresis time
  // 12,345 ms.
  std::vector<uint8_t> r(kSnapshotRecordBytes, 0);
  for (size_t at = 0; at < kSnapshotRecordBytes; at += 4) {
    const uint32_t v = at == 156 ? 12345 : static_cast<uint32_t>(at / 4 + 1);
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  EXPECT_EQ(SnapshotLine(r),
            "T=0001 E=27 HR=  28 HW=  29 NR=  30 NW=  31 TH=      12.34 GC=  32 W=34 BI= 37 BU= 38 V=   46 "
            "BF=48/49 P= 2 H=42/41 X=51/52 L= 54/ 55 C=44/45 S=  43 U=      53 RO=  15/  18/  21/  24 "
            "RL=     16/     19/     22/     25 RM=   17/   20/   23/   26 WO=   3/   6/   9/  12 "
            "WL=      4/      7/     10/     13 WM=    5/    8/   11/   14");
}

TEST(NandSnapshot, WritesLegendAndWholeRecordsOnly) {
  auto records = Record();
  const auto second = Record();
  records.insert(records.end(), second.begin(), second.end());
  records.resize(records.size() + 100);  // a partial record is ignored
  std::vector<char> text(8192);
  size_t written = 0;
  ASSERT_TRUE(TibornParseSnapshotBuffer(records, text, written));
  const std::string out(text.data(), written);
  EXPECT_EQ(out.rfind("Key: \nT   - Timestamp\n", 0), 0u);
  const std::string line = SnapshotLine(Record());
  EXPECT_EQ(out, std::string(kSnapshotLegend) + line + "\n" + line);
}

TEST(NandSnapshot, FailsWhenTheTextDoesNotFit) {
  std::vector<char> text(100);
  size_t written = 0;
  EXPECT_FALSE(TibornParseSnapshotBuffer(Record(), text, written));
}

}  // namespace
}  // namespace tallvik::nand
