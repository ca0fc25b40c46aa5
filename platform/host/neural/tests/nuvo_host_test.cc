#include "host/neural/nuvo_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace host::neural {
namespace {

// 64 KiB of "shared memory" at 0x0100_0000.
class SharedMemory {
 public:
  static constexpr uint64_t kBase = 0x01000000;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 << 10);
  Memory View() {
    return [this](uint64_t physical, uint64_t length) -> uint8_t* {
      if (physical < kBase || length > bytes.size() || physical - kBase > bytes.size() - length) return nullptr;
      return bytes.data() + (physical - kBase);
    };
  }
  uint8_t* At(uint64_t physical) { return bytes.data() + (physical - kBase); }
};

TEST(NuvoHostCommands, BuildersAndReplyTexts) {
  auto r = Command(CDURLO_CMD_CONFIG_GET, 16);
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r[4], 0x03);
  SetWord(r, 8, 24000000);
  SetWord(r, 12, 3);
  EXPECT_EQ(DescribeReply(r, 16), "CDURLO_CMD_CONFIG_GET status 0: time stamps at 24000000 Hz, 3 channels");
  EXPECT_EQ(DescribeReply(r, 8), "CDURLO_CMD_CONFIG_GET status 0");  // a reply too short for its fields
  r[6] = 1;
  EXPECT_EQ(DescribeReply(r, 16), "CDURLO_CMD_CONFIG_GET status 1");
  SetWord(r, 100, 7);  // past the record: ignored
  EXPECT_EQ(Word(r, 100), 0u);
  EXPECT_EQ(CommandName(0x4242), "0x4242");
  EXPECT_EQ(Command(0x11, 2).size(), 8u);
  EXPECT_EQ(DescribeReply(std::vector<uint8_t>(4), 4), "a record without a header");
}

class BackChannel : public ::testing::Test {
 protected:
  BackChannel() : files_(FileStore::RpcTestFiles()), host_(mem_.View(), &files_) {}
  // A file request at `at` with its block behind it.
  uint32_t FileRequest(uint32_t at, uint32_t op, std::string const& name, uint32_t w0, uint32_t w1, uint32_t data,
                       uint32_t dataSize) {
    auto* rec = reinterpret_cast<sCDurloBackChannelRpc*>(mem_.At(at));
    memset(rec, 0, 336);
    rec->hdr.tag = 0x00010002;
    rec->hdr.id = CDURLO_CMD_BACK_CHANNEL_RPC;
    rec->one = 1;
    rec->operation = op;
    rec->descriptors = op == kCDurloFileInfo ? 1 : 2;
    rec->desc[0].address = at + 196;
    rec->desc[0].size = 140;
    rec->desc[1].address = data;
    rec->desc[1].size = dataSize;
    auto* block = reinterpret_cast<sCDurloFileBlock*>(mem_.At(at + 196));
    memcpy(block->path, name.data(), name.size());
    block->nameLength = static_cast<uint32_t>(name.size());
    block->word0 = w0;
    block->word1 = w1;
    return at;
  }
  SharedMemory mem_;
  FileStore files_;
  BackChannelHost host_;
};

TEST_F(BackChannel, FileInformationReadAndWrite) {
  const uint32_t at = FileRequest(0x01000000, kCDurloFileInfo, "actionbuf.bin", 0, 0, 0, 0);
  auto o = host_.Handle(at, 196);
  EXPECT_TRUE(o.answer);
  EXPECT_EQ(o.text, "CDURLO_CMD_BACK_CHANNEL_RPC tag 0x00010002: information \"actionbuf.bin\": 832 bytes");
  uint32_t size;
  memcpy(&size, mem_.At(at + 196 + 132), 4);
  EXPECT_EQ(size, 832u);
  FileRequest(at, kCDurloFileRead, "operationbuf.bin", 16, 64, 0x01002000, 64);
  o = host_.Handle(at, 196);
  EXPECT_EQ(o.text, "CDURLO_CMD_BACK_CHANNEL_RPC tag 0x00010002: read \"operationbuf.bin\": 64 bytes at 16");
  EXPECT_EQ(memcmp(mem_.At(0x01002000), files_.Find("operationbuf.bin")->data() + 16, 64), 0);
  FileRequest(at, kCDurloFileWrite, "ref0/operationbuf.bin", 64, 0, 0x01002000, 64);
  o = host_.Handle(at, 196);
  EXPECT_EQ(o.text, "CDURLO_CMD_BACK_CHANNEL_RPC tag 0x00010002: write \"ref0/operationbuf.bin\": 64 bytes");
  ASSERT_NE(files_.Find("ref0/operationbuf.bin"), nullptr);
  EXPECT_EQ(*files_.Find("ref0/operationbuf.bin"),
            std::vector<uint8_t>(files_.Find("operationbuf.bin")->begin() + 16,
                                 files_.Find("operationbuf.bin")->begin() + 80));
  EXPECT_EQ(host_.ProtocolErrors(), 0u);
}

TEST_F(BackChannel, MalformedRequestsAreAnsweredAndReported) {
  struct Case {
    char const* what;
    uint32_t op;
    std::string name;
    uint32_t w0, w1, data, dataSize;
    uint32_t descriptors;  // 0: as the operation needs
    bool answered;
  } cases[] = {
      {"unknown operation", 7, "x", 0, 0, 0, 0, 0, true},
      {"descriptor count", kCDurloFileRead, "x", 0, 0, 0, 0, 5, true},
      {"empty name", kCDurloFileInfo, "", 0, 0, 0, 0, 0, true},
      {"read past the end", kCDurloFileRead, "operationbuf.bin", 300, 64, 0x01002000, 64, 0, true},
      {"read of a missing file", kCDurloFileRead, "nothing.bin", 0, 4, 0x01002000, 4, 0, true},
      {"read into a small buffer", kCDurloFileRead, "operationbuf.bin", 0, 64, 0x01002000, 32, 0, true},
      {"data outside shared memory", kCDurloFileRead, "operationbuf.bin", 0, 64, 0x00FF0000, 64, 0, true},
      {"write from outside", kCDurloFileWrite, "y", 4096, 0, 0x02000000, 4096, 0, true},
  };
  for (Case const& c : cases) {
    const uint32_t at = FileRequest(0x01000000, c.op, c.name, c.w0, c.w1, c.data, c.dataSize);
    if (c.descriptors != 0) reinterpret_cast<sCDurloBackChannelRpc*>(mem_.At(at))->descriptors = c.descriptors;
    const size_t errors = host_.ProtocolErrors();
    auto o = host_.Handle(at, 196);
    EXPECT_EQ(o.answer, c.answered) << c.what;
    EXPECT_EQ(host_.ProtocolErrors(), errors + 1) << c.what;
    EXPECT_NE(o.text.find("protocol: "), std::string::npos) << c.what << ": " << o.text;
  }
  EXPECT_EQ(files_.Find("y"), nullptr);
  // The name length past the block, and a block outside shared memory.
  uint32_t at = FileRequest(0x01000000, kCDurloFileInfo, "x", 0, 0, 0, 0);
  reinterpret_cast<sCDurloFileBlock*>(mem_.At(at + 196))->nameLength = 129;
  EXPECT_NE(host_.Handle(at, 196).text.find("protocol: file name of 129 bytes"), std::string::npos);
  reinterpret_cast<sCDurloBackChannelRpc*>(mem_.At(at))->desc[0].address = 0xFFFFFFFFFFull;
  EXPECT_NE(host_.Handle(at, 196).text.find("not in shared memory"), std::string::npos);
}

TEST_F(BackChannel, RecordsDecodedAndBadRecordsRefused) {
  auto* pe = reinterpret_cast<sCDurloProgramEvent*>(mem_.At(0x01000000));
  pe->hdr.tag = 0x00030003;
  pe->hdr.id = CDURLO_CMD_PROGRAM_EVENT;
  pe->uuid = 0xABC;
  pe->programId = 1;
  pe->event = 1;
  auto o = host_.Handle(0x01000000, 32);
  EXPECT_TRUE(o.answer);
  EXPECT_EQ(o.text, "CDURLO_CMD_PROGRAM_EVENT tag 0x00030003: uuid 0xabc program 1 process 0 procedure 0 event 1");
  struct Case {
    char const* what;
    uint32_t address, size;
    uint16_t id;
  } cases[] = {
      {"outside shared memory", 0x00001000, 32, CDURLO_CMD_PROGRAM_EVENT},
      {"past its end", 0x0100FFF0, 32, CDURLO_CMD_PROGRAM_EVENT},
      {"shorter than a header", 0x01000000, 4, CDURLO_CMD_PROGRAM_EVENT},
      {"wrong size", 0x01000000, 40, CDURLO_CMD_PROGRAM_EVENT},
      {"unknown id", 0x01000000, 32, 0x4242},
      {"a command id", 0x01000000, 32, CDURLO_CMD_START},
  };
  for (Case const& c : cases) {
    pe->hdr.id = c.id;
    o = host_.Handle(c.address, c.size);
    EXPECT_FALSE(o.answer) << c.what;
    EXPECT_EQ(o.text.rfind("protocol: ", 0), 0u) << c.what;
  }
  // Reset notifications and trace posts.
  auto* rn = reinterpret_cast<sCDurloResetNotification*>(mem_.At(0x01001000));
  rn->hdr.id = CDURLO_CMD_CH_RESET_NOTIFICATION;
  rn->bits = 3;
  rn->count = 2;
  rn->programIds[0] = 4;
  rn->programIds[1] = 9;
  EXPECT_EQ(host_.Handle(0x01001000, 52).text,
            "CDURLO_CMD_CH_RESET_NOTIFICATION tag 0x00000000: start 1 end 1, 2 programs 4 9");
  rn->count = 40;
  EXPECT_NE(host_.Handle(0x01001000, 52).text.find("(count past the list)"), std::string::npos);
  auto* tp = reinterpret_cast<sCDurloTracePost*>(mem_.At(0x01002000));
  tp->hdr.id = CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP;
  tp->count = 2;
  tp->entries[0].codeType = 0x0102;
  tp->entries[0].a = 5;
  tp->entries[1].codeType = 0x0001;
  o = host_.Handle(0x01002000, 3088);
  EXPECT_TRUE(o.answer);
  EXPECT_EQ(host_.TracePoints(), 2u);
  EXPECT_EQ(host_.TraceLines()[0], "type 1 code 2: 5 0 0 0 at 0");
  tp->count = 65;
  o = host_.Handle(0x01002000, 3088);
  EXPECT_TRUE(o.answer);  // the share goes back all the same
  EXPECT_NE(o.text.find("protocol: 65 trace points"), std::string::npos);
  EXPECT_EQ(host_.TracePoints(), 2u);
}

TEST(NuvoTraceBuffer, OldestFirstAcrossTheRingAndTheSequenceWrap) {
  std::vector<uint8_t> array(4 * 144, 0);
  auto put = [&](uint32_t slot, uint32_t seq, char const* text) {
    uint8_t* e = &array[slot * 144];
    const uint32_t state = 0x80000000u | seq;
    memcpy(e, &state, 4);
    strcpy(reinterpret_cast<char*>(e + 16), text);
  };
  put(0, 1, "NUVO Trace Buffer starts:\n");
  put(1, 2, "TraceBuffer:     0x1000000\n");
  auto lines = ReadTraceBuffer(array.data(), 4);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "NUVO Trace Buffer starts:\n");
  // A ring that wrapped: slots hold 65533..65536 = 65533, 65534, 65535, 0.
  put(0, 0xFFFD, "a");
  put(1, 0xFFFE, "b");
  put(2, 0xFFFF, "c");
  put(3, 0x0000, "d");
  lines = ReadTraceBuffer(array.data(), 4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text + lines[1].text + lines[2].text + lines[3].text, "abcd");
  // A slot without its written bit or without a terminator is skipped.
  memset(&array[2 * 144], 0, 4);
  memset(&array[3 * 144 + 16], 'z', 128);
  lines = ReadTraceBuffer(array.data(), 4);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(ReadTraceBuffer(nullptr, 4).empty());
}

}  // namespace
}  // namespace host::neural
