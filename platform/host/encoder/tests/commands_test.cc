/*
 * Checks the byte layout of the encoder's command records, the decoding of its completions and the
 * matching of acknowledgements to posted commands. Records are built or filled in plain memory and
 * read back at fixed offsets, so no image or link is involved.
 */
#include "host/encoder/commands.h"

#include <gtest/gtest.h>

namespace {

using namespace host::encoder;
using namespace davev;

TEST(EncoderRecords, BuildersPutTheFieldsAtTheirOffsets) {
  ConfigParams cp;
  cp.stageOverlap = 0;
  cp.controllerSetting1 = 0x34;
  Record c = Config(7, kCodecH264, 11, cp);
  EXPECT_EQ(c.Size(), MinimumRecordSize(kCmdConfig));
  EXPECT_EQ(Get16(c.bytes.data(), kOffId), kCmdConfig);
  EXPECT_EQ(Get32(c.bytes.data(), kOffClient), 7u);
  EXPECT_EQ(Get32(c.bytes.data(), kOffTag), 11u);
  EXPECT_EQ(Get8(c.bytes.data(), kCfgStageOverlap), 0);
  EXPECT_EQ(Get8(c.bytes.data(), kCfgControllerSetting1), 0x34);

  // The HEVC record has its own size and offsets, so the frame number and header address are read
  // through the kHevc constants.
  Record e = Encode(7, kCodecHevc, 12, 5, kFrameDecide, 0x80001000);
  EXPECT_EQ(e.Size(), kHevcEncodeSize);
  EXPECT_EQ(Get32(e.bytes.data(), kHevcFrameNumber), 5u);
  EXPECT_EQ(Get32(e.bytes.data(), kHevcCodedHeaderAddress), 0x80001000u);

  InitParams ip;
  // A negative priority shows that the sign survives the unsigned 32-bit field: -2 is stored as
  // 0xFFFFFFFE and cast back. The size check also pins priority as the record's last field.
  ip.priority = -2;
  Record i = Init(7, kCodecH264, 13, ip);
  EXPECT_EQ(i.Size(), kInitAvcPriority + 4);
  EXPECT_EQ(static_cast<int32_t>(Get32(i.bytes.data(), kInitAvcPriority)), -2);
  // An H.264 host that wants the QP bounds clamped into 14..48 sets both
  // clamp flags (the default); the first-pass switch is set too.
  EXPECT_EQ(Get32(i.bytes.data(), 0x2C38), 1u);
  EXPECT_EQ(Get32(i.bytes.data(), 0x2C3C), 1u);
  EXPECT_EQ(Get8(i.bytes.data(), 0x2C21), 1u);
  // Clearing both in the parameters must reach the record, which shows that the ones above come
  // from the parameters and aren't fixed by the builder.
  ip.clampMinQp = 0;
  ip.clampMaxQp = 0;
  Record unclamped = Init(7, kCodecH264, 13, ip);
  EXPECT_EQ(Get32(unclamped.bytes.data(), 0x2C38), 0u);
  EXPECT_EQ(Get32(unclamped.bytes.data(), 0x2C3C), 0u);

  Record q = Complete(7, kCodecH264, 14, 9, 1);
  EXPECT_EQ(Get32(q.bytes.data(), kCompleteQueue), 1u);
  EXPECT_EQ(Command(3, 1, 0, 2).Size(), kHeaderSize);
  // An id as arbitrary as 99 still yields a bare header.
  EXPECT_EQ(Command(99, 1, 0, 2).Size(), kHeaderSize);
}

TEST(EncoderCompletions, DecodedByCode) {
  uint8_t r[256] = {};
  Put16(r, kNoteCode, kDoneComplete);
  Put32(r, kNoteClient, 7);
  Put32(r, kNoteTag, 900);
  Put32(r, kNoteCompleteFrame, 4);
  Put32(r, kNoteCompleteQueue, 1);
  Put32(r, kNoteCompleteError, kOk);
  Completion c;
  std::string why;
  ASSERT_TRUE(DecodeCompletion(r, kNoteCompleteSize, &c, &why));
  EXPECT_EQ(Describe(c), "0xe08 client 7 tag 900 frame 4 queue 1 ok");
  // The buffer is reused with a new code, so client 7 and tag 900 carry over. The old frame and
  // queue bytes are still there too, but the shorter kNoteSize record must not report them.
  Put16(r, kNoteCode, kDoneFrame);
  Put32(r, kNoteError, kNotRegistered);
  ASSERT_TRUE(DecodeCompletion(r, kNoteSize, &c, &why));
  EXPECT_EQ(Describe(c), "0xe05 client 7 tag 900 client not registered");
}

TEST(EncoderCompletions, MalformedRecordsAreRefused) {
  uint8_t r[256] = {};
  // The first three lengths are each one byte under the minimum for their code: 27 of 28, 35 of 36
  // and 31 of 32. The last two are long enough, so only the code can be the reason for refusal.
  const struct {
    uint16_t code;
    uint32_t length;
    const char* why;
  } cases[] = {
      {kDoneFrame, 27, "shorter than a completion"},
      {kDoneComplete, 35, "0xE08 shorter than 36 bytes"},
      {kDoneSlice, 31, "0xE09 shorter than 32 bytes"},
      {0xE03, 28, "unknown completion code"},
      {0, 256, "unknown completion code"},
  };
  for (auto c : cases) {
    Put16(r, kNoteCode, c.code);
    std::string why;
    EXPECT_FALSE(DecodeCompletion(r, c.length, nullptr, &why)) << c.code;
    EXPECT_EQ(why, c.why);
  }
  // A null record is refused even when its length is plausible, and the caller may leave out both
  // outputs.
  EXPECT_FALSE(DecodeCompletion(nullptr, 28, nullptr, nullptr));
}

// Two commands are posted and acknowledged in reverse, so a book that simply took the oldest entry
// would return the wrong id and tag.
TEST(EncoderCommandBook, AcksMatchByRecordAddress) {
  CommandBook book;
  book.Posted(0x1000, kCmdConfig, 1);
  book.Posted(0x3000, kCmdAvcEncode, 2);
  uint32_t id = 0, tag = 0;
  // Acknowledgements may come in any order; each names its record.
  EXPECT_TRUE(book.Acknowledged(0x3000, &id, &tag));
  EXPECT_EQ(id, kCmdAvcEncode);
  EXPECT_EQ(tag, 2u);
  EXPECT_FALSE(book.Acknowledged(0x3000, &id, &tag));  // once only
  EXPECT_FALSE(book.Acknowledged(0x2000, &id, &tag));  // never posted
  // The two refused acknowledgements must leave the count alone: two posted less one matched is
  // one.
  EXPECT_EQ(book.Outstanding(), 1u);
  EXPECT_TRUE(book.Acknowledged(0x1000, &id, &tag));
  EXPECT_EQ(book.Outstanding(), 0u);
}

}  // namespace
