#include "nand/snapshot_inplace.h"

#include <gtest/gtest.h>

#include "builders.h"
#include "nand/snapshot.h"

namespace tallvik::nand {
namespace {

using testing::Bytes;

struct Field { uint32_t kind, offset, length; std::string format; };

std::vector<uint8_t> Header(uint32_t version, uint32_t count, uint32_t size, uint32_t validAt,
                            const std::vector<Field>& fields, std::string title = "Pluv storage") {
  Bytes b;
  b.u32(version).u32(count).u32(size).u32(validAt).u32(static_cast<uint32_t>(fields.size()));
  title.resize(kSnapshotTitleBytes, '\0');
  b.text(title);
  for (const auto& f : fields) {
    std::string fmt = f.format;
    fmt.resize(kSnapshotFormatBytes, '\0');
    b.u32(f.kind).u32(f.offset).u32(f.length).text(fmt);
  }
  return b.data();
}

// Records of 40 bytes: valid flag at 0, a value at 4, milliseconds at 8, two
// priorities of (ops, latency, max) from 12.
std::vector<uint8_t> Records() {
  Bytes b;
  b.u32(1).u32(7).u32(12345).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).zeros(4);
  b.u32(0).u32(8).u32(0).zeros(28);  // not valid: skipped
  b.u32(1).u32(255).u32(999).zeros(28);
  return b.data();
}

const std::vector<Field> kFields = {
    {0, 4, 4, "T=%04u "}, {2, 8, 4, "TH=%3u "}, {3, 12, 24, " R%s="}, {1, 4, 4, ""}, {1, 4, 4, "bad=%n"}};

TEST(NandSnapshotInplace, FormatsValidRecordsFromTheDescriptors) {
  const auto header = ParseSnapshotHeader(Header(6, 3, 40, 0, kFields));
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->fields[3].format);  // empty format: skipped
  EXPECT_FALSE(header->fields[4].format);  // %n is never accepted
  std::string text;
  SnapshotCursor cursor;
  ASSERT_EQ(TibornParseSnapshotBufferWithInplaceParser(*header, Records(), 4096, text, cursor), SnapshotText::Done);
  EXPECT_EQ(text,
            "- Tiborn Snapshot - \nPluv storage\n"
            "T=0007 TH= 12.34  RO=   1/   4 RL=      2/      5 RM=    3/    6\n"
            "T=0255 TH=  0.99  RO=   0/   0 RL=      0/      0 RM=    0/    0\n");
}

TEST(NandSnapshotInplace, OldVersionsPrintTheLegend) {
  const auto header = ParseSnapshotHeader(Header(5, 1, 40, 0, {{0, 4, 4, "T=%u"}}));
  ASSERT_TRUE(header);
  std::string text;
  SnapshotCursor cursor;
  ASSERT_EQ(TibornParseSnapshotBufferWithInplaceParser(*header, Records(), 8192, text, cursor), SnapshotText::Done);
  EXPECT_EQ(text, std::string(kSnapshotLegend) + "T=7\n");
}

TEST(NandSnapshotInplace, ResumesWhereAFullTextStopped) {
  const auto header = ParseSnapshotHeader(Header(6, 3, 40, 0, {{0, 4, 4, "T=%u"}}, "t"));
  ASSERT_TRUE(header);
  SnapshotCursor cursor;
  std::string first;
  ASSERT_EQ(TibornParseSnapshotBufferWithInplaceParser(*header, Records(), 27, first, cursor), SnapshotText::More);
  EXPECT_EQ(first, "- Tiborn Snapshot - \nt\nT=7\n");
  std::string second;
  ASSERT_EQ(TibornParseSnapshotBufferWithInplaceParser(*header, Records(), 27, second, cursor), SnapshotText::Done);
  EXPECT_EQ(second, "T=255\n");
}

TEST(NandSnapshotInplace, RejectsHeadersThatReachOutsideTheRecord) {
  struct Case { const char* what; std::vector<uint8_t> header; };
  const Case cases[] = {
      {"short", std::vector<uint8_t>(20)},
      {"field past the record", Header(6, 1, 40, 0, {{0, 38, 4, "%u"}})},
      {"group past the record", Header(6, 1, 40, 0, {{3, 20, 24, "%s"}})},
      {"group not whole priorities", Header(6, 1, 40, 0, {{3, 0, 13, "%s"}})},
      {"valid flag outside", Header(6, 1, 40, 40, {})},
      {"unknown kind", Header(6, 1, 40, 0, {{4, 0, 4, "%u"}})},
      {"zero record size", Header(6, 1, 0, 0, {})},
      {"more fields than bytes", [] {
         auto h = Header(6, 1, 40, 0, {{0, 0, 4, "%u"}});
         h[16] = 2;
         return h;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseSnapshotHeader(c.header)) << c.what;

  const auto header = ParseSnapshotHeader(Header(6, 4, 40, 0, {}));
  ASSERT_TRUE(header);
  std::string text;
  SnapshotCursor cursor;
  EXPECT_EQ(TibornParseSnapshotBufferWithInplaceParser(*header, Records(), 4096, text, cursor),
            SnapshotText::Invalid);
}

TEST(NandSnapshotInplace, AcceptsOnlyALiteralAndOneConversion) {
  struct Case { const char* text; bool letter; bool ok; };
  const Case cases[] = {
      {"T=%04u ", false, true}, {"%x", false, true}, {"%d%%", false, true}, {"%s", false, false},
      {"%u %u", false, false},  {"%n", false, false}, {"%99u", false, false}, {"no conversion", false, false},
      {"%", false, false},      {" R%s=", true, true}, {"%u", true, false},  {"%5s", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFieldFormat(c.text, c.letter).has_value(), c.ok) << c.text;
  const auto f = ParseFieldFormat("a%%b%-3u", false);
  EXPECT_FALSE(f);
  const auto g = ParseFieldFormat("a%%b%3uc", false);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->prefix, "a%b");
  EXPECT_EQ(g->suffix, "c");
  EXPECT_EQ(g->width, 3);
}

}  // namespace
}  // namespace tallvik::nand
