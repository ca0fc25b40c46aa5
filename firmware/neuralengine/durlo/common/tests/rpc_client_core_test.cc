/*
 * Runs CRPCClientCore against a fake host and checks what it sends, caches, refuses and wakes. A
 * request builds a record, the fixture's Send callback notes its buffer and size, and the test
 * then plays the host by editing that buffer or handing its address back through Ack. An accepted
 * acknowledgement frees the buffer and its map entry, wakes the semaphore if one was given, and
 * lets the next cached record go out. The time base is moved by hand, so a time-out happens when
 * ExpireWait is called and not as time passes.
 */
#include "durlo/rpc_client_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "capture.h"
#include "durlo/trace_buffer.h"
#include "durlo_testing.h"

namespace {

using durlo::testing::World;

// Holds the pointer the core passed, not a copy of the bytes. Once a buffer is used again, an
// older index reads the newer record: after an eighth record leaves in the buffer of sent[3],
// sent[3] and sent[7] show the same contents.
struct Sent {
  uint8_t* buffer;
  uint32_t size;
};

// The fixture is the core's callback context, so one object collects both the sends and the
// wake-ups. TearDown deletes the core while w_ is still alive, which the core needs to give its
// shared memory back.
class RpcCore : public ::testing::Test {
 protected:
  void SetUp() override { core_ = new CRPCClientCore({this, &RpcCore::Send, &RpcCore::Signal}); }
  void TearDown() override { delete core_; }
  // A non-zero return stands for a failed send; the attempt is then left out of sent, so indexes
  // in sent count accepted records alone.
  static int Send(void* self, void* buffer, uint32_t size) {
    auto* t = static_cast<RpcCore*>(self);
    if (t->failSend) return 1;
    t->sent.push_back({static_cast<uint8_t*>(buffer), size});
    return 0;
  }
  static void Signal(void* self, void* sema) { static_cast<RpcCore*>(self)->signalled.push_back(sema); }
  uint64_t Host(uint8_t const* p) const { return w_.HostOf(p); }
  template <typename T>
  T* Rec(size_t i) {
    // at() throws on a missing index, so a record that was not sent fails the test instead of
    // reading past the vector.
    return reinterpret_cast<T*>(sent.at(i).buffer);
  }
  // Acknowledges sent record i as the host would: the same buffer back.
  void Ack(size_t i) { core_->Acknowledge(Host(sent.at(i).buffer)); }

  World w_;
  CRPCClientCore* core_ = nullptr;
  std::vector<Sent> sent;
  std::vector<void*> signalled;
  bool failSend = false;
  // Only the addresses matter: Signal stores the pointer and nothing reads the integers, so two
  // distinct variables are enough to tell waiters apart.
  int sema1 = 0, sema2 = 0;
};

TEST_F(RpcCore, RecordsAreBuiltInTheCommandBuffersWithTheirTags) {
  ASSERT_TRUE(core_->Valid());
  EXPECT_EQ(core_->FreeBuffers(), 7u);
  ASSERT_EQ(core_->ProgramEvent(3, 4, 5, 1, 0x1122334455667788ull, &sema1), 0);
  ASSERT_EQ(core_->DbgEvent(3, 4, 5, 0x0A000007, 0, 0x99ull, nullptr), 0);
  // 0xFFFF marks an unused slot. The used slots 0, 2 and 15 must arrive packed as 2, 7, 9 with a
  // count of 3 and a zero after them.
  const uint16_t ids[16] = {2, 0xFFFF, 7, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                            0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 9};
  ASSERT_EQ(core_->ResetNotification(1, 1, ids, nullptr), 0);
  ASSERT_EQ(core_->ResetNotification(1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(core_->PowerControl(true, nullptr), 0);
  ASSERT_EQ(core_->ErrorNotification(2, 0xABCDull, nullptr), 0);
  ASSERT_EQ(sent.size(), 6u);
  // Both resets are 52 bytes, with three ids or none: the id array travels at full length whatever
  // its count says.
  const uint32_t sizes[] = {32, 40, 52, 52, 16, 20};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].size, sizes[i]) << i;
    // The tag's high half is the sequence and its low half the map index; they agree here since a
    // fresh core hands out both from 0.
    EXPECT_EQ(Rec<sCDurloT2HHeader>(i)->tag >> 16, i) << i;  // sequence 0, 1, 2...
    EXPECT_EQ(Rec<sCDurloT2HHeader>(i)->tag & 0xFFFF, i) << i;
    EXPECT_EQ(sent[i].buffer, core_->CommandBuffers() + 336 * i) << i;  // buffers in address order
  }
  auto* pe = Rec<sCDurloProgramEvent>(0);
  EXPECT_EQ(pe->hdr.id, 0x300);
  EXPECT_EQ(pe->uuid, 0x1122334455667788ull);
  EXPECT_EQ(pe->programId, 3u);
  EXPECT_EQ(pe->processId, 4u);
  EXPECT_EQ(pe->procedureId, 5u);
  EXPECT_EQ(pe->event, 1u);
  EXPECT_EQ(Rec<sCDurloDbgEvent>(1)->debugWord, 0x0A000007u);
  auto* r = Rec<sCDurloResetNotification>(2);
  EXPECT_EQ(r->hdr.id, 0x104);
  // The first flag is bit 0 and the second bit 1: (1, 1) gives 3 here, and (1, 0) gives 1 in the
  // next record.
  EXPECT_EQ(r->bits, 3u);
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->programIds[0], 2u);
  EXPECT_EQ(r->programIds[1], 7u);
  EXPECT_EQ(r->programIds[2], 9u);
  EXPECT_EQ(r->programIds[3], 0u);
  EXPECT_EQ(Rec<sCDurloResetNotification>(3)->count, 0u);  // a null list
  EXPECT_EQ(Rec<sCDurloResetNotification>(3)->bits, 1u);
  EXPECT_EQ(Rec<sCDurloPowerControl>(4)->norm, 1u);
  EXPECT_EQ(uint64_t{Rec<sCDurloErrorNotification>(5)->value}, 0xABCDull);
  Ack(0);
  EXPECT_EQ(signalled, std::vector<void*>({&sema1}));
  // Six of the 7 buffers went out and one came back, hence 2 free and 5 outstanding.
  EXPECT_EQ(core_->FreeBuffers(), 2u);
  EXPECT_EQ(core_->Map().Outstanding(), 5u);
}

// Nine records meet 7 buffers, so two wait. A cached record takes its map entry and tag when it is
// requested, not when it leaves, which is why the eighth still carries index 7 after entry 3 came
// free.
TEST_F(RpcCore, TheEighthRecordWaitsInTheCacheAndLeavesUnchanged) {
  for (uint32_t i = 0; i < 9; ++i) ASSERT_EQ(core_->ProgramEvent(i, 0, 0, 0, i, nullptr), 0);
  EXPECT_EQ(sent.size(), 7u);
  EXPECT_EQ(core_->Cached(), 2u);
  Ack(3);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[7].buffer, sent[3].buffer);  // in the buffer that came back
  EXPECT_EQ(Rec<sCDurloProgramEvent>(7)->programId, 7u);
  // Index 7 and sequence 7 make 0x00070007; the shift binds before the or.
  EXPECT_EQ(Rec<sCDurloProgramEvent>(7)->hdr.tag, 7u | 7u << 16);
  EXPECT_EQ(sent[7].size, 32u);
  // The address is the one record 3 had, so the tag in the buffer, not the address alone, must
  // lead to entry 7.
  Ack(7);  // acknowledged in its new buffer
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(Rec<sCDurloProgramEvent>(8)->programId, 8u);
  EXPECT_EQ(core_->Cached(), 0u);
  EXPECT_EQ(core_->refusedAcks, 0u);
}

// Each case spoils one thing about an acknowledgement and expects it to be counted, logged and
// otherwise without effect. Two records stay outstanding throughout, so a wrongly accepted case
// would show in the map, the free count or the wake-ups.
TEST_F(RpcCore, MalformedAcknowledgementsAreDroppedAndNothingIsLost) {
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(core_->ProgramEvent(i, 0, 0, 0, 0, &sema1), 0);
  Ack(2);  // entry 2 is clean from here on
  const uint64_t b0 = Host(sent[0].buffer);
  struct Case {
    char const* what;
    uint64_t address;
    // Byte offset 0 holds the tag and offset 4 the 16-bit id, so the edits write uint32 index 0 or
    // uint16 index 2. Record 1's own tag, 0x00010001, is a live one and fails only because entry 1
    // belongs to another buffer.
    void (*edit)(uint8_t* buffer0, uint8_t* buffer1);
    char const* rule;  // the rule the log names, null: no record buffer at all
  } cases[] = {
      {"an address that is no buffer", 0x12345678, nullptr, nullptr},
      {"inside a buffer", b0 + 4, nullptr, nullptr},
      {"past the last buffer", b0 + 7 * 336, nullptr, nullptr},
      {"the host's null", 0, nullptr, nullptr},
      {"a tag of another record", b0, [](uint8_t* p, uint8_t*) { reinterpret_cast<uint32_t*>(p)[0] = 1 | 1 << 16; },
       "(map[index].buffer == buffer)"},
      {"a stale sequence", b0, [](uint8_t* p, uint8_t*) { reinterpret_cast<uint32_t*>(p)[0] = 0 | 5 << 16; },
       "(map[index].tag == tag)"},
      {"an index out of the map", b0, [](uint8_t* p, uint8_t*) { reinterpret_cast<uint32_t*>(p)[0] = 0xFFFF; },
       "(index < mapSize)"},
      {"another id", b0, [](uint8_t* p, uint8_t*) { reinterpret_cast<uint16_t*>(p)[2] = 0x302; },
       "(map[index].cmdId == cmdId)"},
      {"the trace post's id", b0, [](uint8_t* p, uint8_t*) { reinterpret_cast<uint16_t*>(p)[2] = 0x103; },
       "(buffer holds its own record)"},
      {"a record already acknowledged", b0 + 2 * 336, nullptr, "(map[index].dirty)"},
  };
  for (const Case& c : cases) {
    uint8_t saved[336];
    // The edits change the live record, so it is saved here and put back after the case; otherwise
    // later cases would trip over an earlier edit and the final Ack(0) would be refused.
    memcpy(saved, sent[0].buffer, sizeof(saved));
    if (c.edit != nullptr) c.edit(sent[0].buffer, sent[1].buffer);
    const uint64_t refused = core_->refusedAcks;
    // Emptied so that the searches below see this case's lines alone.
    yomble::testing::Clear();
    core_->Acknowledge(c.address);
    EXPECT_EQ(core_->refusedAcks, refused + 1) << c.what;
    EXPECT_NE(yomble::testing::Captured().find("ERR: "), std::string::npos) << c.what;
    if (c.rule != nullptr) {
      EXPECT_NE(yomble::testing::Captured().find(std::string("matches no outstanding record ") + c.rule + ", dropped"),
                std::string::npos)
          << c.what << ": " << yomble::testing::Captured();
    } else {
      EXPECT_NE(yomble::testing::Captured().find("is no record buffer, dropped"), std::string::npos) << c.what;
    }
    // Three records less the one acknowledged leave 2 outstanding and 7 - 2 = 5 buffers free, with
    // the single wake-up from Ack(2).
    EXPECT_EQ(core_->Map().Outstanding(), 2u) << c.what;
    EXPECT_EQ(core_->FreeBuffers(), 5u) << c.what;
    EXPECT_EQ(signalled.size(), 1u) << c.what;
    memcpy(sent[0].buffer, saved, sizeof(saved));
  }
  // The genuine acknowledgements still go through.
  Ack(0);
  Ack(1);
  EXPECT_EQ(core_->Map().Outstanding(), 0u);
  EXPECT_EQ(core_->FreeBuffers(), 7u);
  EXPECT_EQ(signalled.size(), 3u);
}

// Operation 0 asks for a size, 1 reads and 2 writes, and the record carries them as 4, 5 and 6.
// For operation 0 the data pointer is the caller's size variable, which is filled in on
// acknowledgement.
TEST_F(RpcCore, FileRequestsCarryTheirBlockAndInformationReturnsTheHostsSize) {
  uint32_t size = 0;
  ASSERT_EQ(core_->FileRequest(0, "iobuf0.bin", 10, 0, 0, &size, &sema2), 0);
  uint8_t data[64] = {};
  ASSERT_EQ(core_->FileRequest(1, "operationbuf.bin", 16, 64, 32, data, nullptr), 0);
  ASSERT_EQ(core_->FileRequest(2, "ref0/actionbuf.bin", 18, 64, 1, data, nullptr), 0);
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto* rec = Rec<sCDurloBackChannelRpc>(i);
    EXPECT_EQ(sent[i].size, 196u);
    EXPECT_EQ(rec->hdr.id, 0x7000);
    EXPECT_EQ(rec->one, 1u);
    EXPECT_EQ(rec->operation, 4u + i);
    // The first descriptor is the file block; the second describes the data and is present only
    // for the read and the write.
    EXPECT_EQ(rec->descriptors, i == 0 ? 1u : 2u);
    // The block lies right behind the 196-byte record, and 196 + 140 = 336 fills the command
    // buffer exactly. The address is the host's view, not the firmware pointer.
    EXPECT_EQ(uint64_t{rec->desc[0].address}, Host(sent[i].buffer) + 196);
    EXPECT_EQ(rec->desc[0].size, 140u);
  }
  auto* block = reinterpret_cast<sCDurloFileBlock*>(sent[1].buffer + 196);
  EXPECT_EQ(std::string(block->path, block->nameLength), "operationbuf.bin");
  // The two words depend on the operation. The read was asked for as size 64, offset 32 and stores
  // them the other way round, while the write below keeps size 64 first and the flag 1 second.
  EXPECT_EQ(block->word0, 32u);  // read: offset, size
  EXPECT_EQ(block->word1, 64u);
  EXPECT_EQ(Rec<sCDurloBackChannelRpc>(1)->desc[1].size, 64u);
  block = reinterpret_cast<sCDurloFileBlock*>(sent[2].buffer + 196);
  EXPECT_EQ(block->word0, 64u);  // write: size, flag
  EXPECT_EQ(block->word1, 1u);
  reinterpret_cast<sCDurloFileBlock*>(sent[0].buffer + 196)->word0 = 256000;  // the host's answer
  Ack(0);
  EXPECT_EQ(size, 256000u);
  EXPECT_EQ(signalled, std::vector<void*>({&sema2}));
  // Refused before anything is built.
  EXPECT_EQ(core_->FileRequest(0, nullptr, 1, 0, 0, &size, nullptr), -1);
  // A name length of 129 is too long, a read needs a data pointer, and 3 is no operation. Each
  // returns -1 and sends nothing.
  EXPECT_EQ(core_->FileRequest(0, "x", 129, 0, 0, &size, nullptr), -1);
  EXPECT_EQ(core_->FileRequest(1, "x", 1, 4, 0, nullptr, nullptr), -1);
  EXPECT_EQ(core_->FileRequest(3, "x", 1, 4, 0, data, nullptr), -1);
  EXPECT_EQ(sent.size(), 3u);
}

// The block's address depends on the buffer, which is unknown while the request is cached, so it
// must be set when the record leaves. An address fixed at queueing time would point the host at
// the wrong block.
TEST_F(RpcCore, CachedFileRequestPointsAtItsBlockInTheBufferItLeavesIn) {
  for (int i = 0; i < 7; ++i) ASSERT_EQ(core_->PowerControl(false, nullptr), 0);
  uint32_t size = 0;
  ASSERT_EQ(core_->FileRequest(0, "actionbuf.bin", 13, 0, 0, &size, nullptr), 0);
  EXPECT_EQ(core_->Cached(), 1u);
  // Frees the sixth buffer; the cached request leaves in it as sent[7].
  Ack(5);
  ASSERT_EQ(sent.size(), 8u);
  auto* rec = Rec<sCDurloBackChannelRpc>(7);
  EXPECT_EQ(uint64_t{rec->desc[0].address}, Host(sent[7].buffer) + 196);
  auto* block = reinterpret_cast<sCDurloFileBlock*>(sent[7].buffer + 196);
  EXPECT_EQ(std::string(block->path, block->nameLength), "actionbuf.bin");
  block->word0 = 832;
  Ack(7);
  EXPECT_EQ(size, 832u);
}

// Seven records in buffers and 512 in the cache hold 519 map entries, which uses up both the cache
// and the map. The next request must fail on the cache check, and a trace post on the missing map
// entry.
TEST_F(RpcCore, FullCacheAndExhaustedMapRefuseWithoutLoss) {
  for (int i = 0; i < 7 + 512; ++i) ASSERT_EQ(core_->PowerControl(false, nullptr), 0) << i;
  yomble::testing::Clear();
  EXPECT_EQ(core_->PowerControl(false, nullptr), -1);
  EXPECT_NE(yomble::testing::Captured().find("MSG: "), std::string::npos);
  EXPECT_EQ(yomble::testing::Captured().find("element: "), std::string::npos);  // the cache filled first
  EXPECT_NE(yomble::testing::Captured().find("out of command cache!"), std::string::npos);
  EXPECT_EQ(core_->Map().Outstanding(), 519u);
  // The trace share needs the 520th entry: the post is refused, the points kept.
  core_->traceMask = 1;
  core_->TracePoint(0, 1, 0, 0, 0, 0);
  yomble::testing::Clear();
  EXPECT_FALSE(core_->TracePost());
  EXPECT_NE(yomble::testing::Captured().find("element: no event-map entry for the trace post"), std::string::npos);
  // The refused post must not keep the share, or no later post could go out.
  EXPECT_TRUE(core_->ShareFree());
  Ack(0);  // a cached record takes the buffer, an entry is free again
  EXPECT_EQ(core_->Cached(), 511u);
  ASSERT_TRUE(core_->TracePost());
  EXPECT_EQ(reinterpret_cast<sCDurloTracePost*>(core_->Share())->count, 1u);
  EXPECT_TRUE(w_.stops.empty());
}

// Points gather in buffers of 64 and reach the host through one share, so just one post can be on
// its way. Its return is what starts the next post if points are left.
TEST_F(RpcCore, TracePointsBatchAndPostThroughTheShare) {
  EXPECT_EQ(core_->TracePoint(1, 3, 1, 2, 3, 4), CRPCClientCore::kMasked);  // mask 0
  EXPECT_FALSE(core_->TracePost());
  core_->traceMask = 0x2;  // type 1
  // The mask test uses the type modulo 32, so 33 passes on bit 1. The entry does not reduce it: 33
  // << 8 | 3 is 0x2103.
  EXPECT_EQ(core_->TracePoint(33, 3, 0, 0, 0, 0), CRPCClientCore::kBuffered);  // 33 mod 32
  for (int i = 1; i < 64; ++i) EXPECT_EQ(core_->TracePoint(1, i, i, 0, 0, 0), CRPCClientCore::kBuffered);
  // Set after 64 points and before the last, so only the 65th carries 777.
  w_.timebase.SetCounter(777);
  // The 64th point fills the buffer but still returns kBuffered; kFull comes with the next one,
  // which is itself kept in a new buffer.
  EXPECT_EQ(core_->TracePoint(1, 0x45, 9, 8, 7, 6), CRPCClientCore::kFull);  // the 65th
  ASSERT_TRUE(core_->TracePost());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].buffer, core_->Share());
  EXPECT_EQ(sent[0].size, 3088u);
  auto* post = Rec<sCDurloTracePost>(0);
  EXPECT_EQ(post->hdr.id, 0x103);
  EXPECT_EQ(post->count, 64u);
  EXPECT_EQ(post->entries[5].id, 0x102);
  EXPECT_EQ(post->entries[5].codeType, 0x105);
  EXPECT_EQ(post->entries[5].a, 5u);
  EXPECT_EQ(post->entries[0].codeType, (33u << 8 | 3) & 0xFFFF);
  EXPECT_FALSE(core_->ShareFree());
  EXPECT_FALSE(core_->TracePost());  // the share is with the host
  Ack(0);  // its return posts the one point left at once
  ASSERT_EQ(sent.size(), 2u);
  post = Rec<sCDurloTracePost>(1);
  EXPECT_EQ(post->count, 1u);
  EXPECT_EQ(post->entries[0].codeType, 0x145);
  EXPECT_EQ(uint64_t{post->entries[0].timeCode}, 777u);
  EXPECT_EQ(post->entries[0].d, 6u);
  Ack(1);
  EXPECT_TRUE(core_->ShareFree());
  // No points were left, so this return posted nothing.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(core_->Map().Outstanding(), 0u);
}

// Eight buffers of 64 take 512 points without a post; the next two points are lost with different
// results, kDroppedFull once and then kDropped.
TEST_F(RpcCore, TracePointsDropWhenAllEightBuffersWait) {
  core_->traceMask = 1;
  for (int i = 0; i < 8 * 64; ++i) ASSERT_NE(core_->TracePoint(0, 0, 0, 0, 0, 0), CRPCClientCore::kDropped) << i;
  yomble::testing::Clear();
  // The eighth full buffer still goes onto the ring to be posted at once;
  // the point that filled nothing is dropped, and so is the next one.
  EXPECT_EQ(core_->TracePoint(0, 0, 0, 0, 0, 0), CRPCClientCore::kDroppedFull);
  EXPECT_NE(yomble::testing::Captured().find("All 8 of trace buffer cache is used. (trace point drops)"),
            std::string::npos);
  EXPECT_EQ(core_->TracePoint(0, 0, 0, 0, 0, 0), CRPCClientCore::kDropped);
  // Posting drains them one post at a time, each after the share's return.
  int posts = 0;
  ASSERT_TRUE(core_->TracePost());
  // Each Ack returns the share and thereby sends the next full buffer, so the share stays taken
  // until the eighth return finds nothing left.
  while (!core_->ShareFree()) {
    ++posts;
    Ack(sent.size() - 1);
  }
  EXPECT_EQ(posts, 8);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(Rec<sCDurloTracePost>(i)->count, 64u) << i;
  EXPECT_EQ(core_->TracePoint(0, 0, 0, 0, 0, 0), CRPCClientCore::kBuffered);  // the buffers are back
}

// Each entry carries code | type << 8 kept to 16 bits, the code whole.
TEST_F(RpcCore, TraceEntriesCarryCodeOrTypeKeptTo16Bits) {
  // The code is not limited to 8 bits: 0x200 | 0x1FF is 0x3FF, where the code reaches into the
  // type's bits, and 0x12345 loses its top digit to give 0x2345.
  struct Case {
    uint32_t type;
    int code;
    uint16_t codeType;
  } const cases[] = {
      {2, 0x1FF, 0x3FF}, {1, -1, 0xFFFF}, {3, 0x10, 0x310}, {0, 0x12345, 0x2345}, {0x41, 0x80, 0x4180},
  };
  core_->traceMask = ~uint64_t{0};
  for (auto const& c : cases) ASSERT_EQ(core_->TracePoint(c.type, c.code, 0, 0, 0, 0), CRPCClientCore::kBuffered);
  ASSERT_TRUE(core_->TracePost());
  auto* post = Rec<sCDurloTracePost>(0);
  ASSERT_EQ(post->count, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(post->entries[i].codeType, cases[i].codeType) << i;
}

// 0xFFFF is left out of the sequence, so 0xFFFE is followed by 0.
TEST_F(RpcCore, SequenceSkips0xFFFFAndAFailedSendGivesEverythingBack) {
  core_->Map().SetSequence(0xFFFE);
  ASSERT_EQ(core_->PowerControl(true, nullptr), 0);
  ASSERT_EQ(core_->PowerControl(true, nullptr), 0);
  EXPECT_EQ(Rec<sCDurloT2HHeader>(0)->tag >> 16, 0xFFFEu);
  EXPECT_EQ(Rec<sCDurloT2HHeader>(1)->tag >> 16, 0u);
  // The third request fails at the send. Its buffer and map entry must both come back, leaving 7 -
  // 2 = 5 buffers free and 2 entries in use.
  failSend = true;
  EXPECT_EQ(core_->PowerControl(true, nullptr), -1);
  EXPECT_EQ(w_.stops.size(), 1u);  // the send failure is reported
  EXPECT_EQ(core_->FreeBuffers(), 5u);
  EXPECT_EQ(core_->Map().Outstanding(), 2u);
}

TEST_F(RpcCore, RecordsAreTracedWhenTheClientsLevelAsksForIt) {
  // The buffer registers itself as the one trace instance, and its two header lines make the
  // running index start at 2.
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 16);
  ASSERT_EQ(core_->ProgramEvent(1, 2, 3, 0, 0xAB, nullptr), 0);  // bit 30 clear: nothing
  EXPECT_EQ(tb.RunningIndex(), 2u);
  // Bit 30 turns tracing on and the rest is the level; the entry stores the whole word.
  core_->dbgLevel = 0x40000000 | 20;
  core_->ProgramEvent(1, 2, 3, 0, 0xAB, nullptr);
  core_->DbgEvent(1, 2, 3, 0x0A000001, 0, 0xAB, nullptr);
  core_->PowerControl(true, nullptr);
  core_->ResetNotification(1, 1, nullptr, nullptr);
  core_->ErrorNotification(4, 0, nullptr);
  ASSERT_EQ(tb.RunningIndex(), 7u);
  // The ids print in reverse of the argument order: procedure 3, process 2, program 1. The reset
  // and error lines print their command ids in decimal, 260 for 0x104.
  EXPECT_STREQ(tb.Entries()[2].text, "Program Event (0x0) (0x3 0x2 0x1 0xab)\n");
  EXPECT_STREQ(tb.Entries()[3].text, "Dbg Event (0x0) (0x3 0x2 0x1 0xa000001 0xab)");
  EXPECT_STREQ(tb.Entries()[4].text, "Power Control Notification (0x101) being sent to the host with Norm 1");
  EXPECT_STREQ(tb.Entries()[5].text, "Reset Notification (260) being sent to the host. start=1, end=1");
  EXPECT_STREQ(tb.Entries()[6].text, "Error Notification (256) ch 4 being sent to the host.");
  EXPECT_EQ(tb.Entries()[2].level, 0x40000000u | 20);
}

// A RESET whose caller waits for the acknowledgement at most 1 s of the
// 24 MHz time code.
class RpcCoreResetWait : public RpcCore {
 protected:
  static constexpr uint64_t kLimit = 24000000;
  // A start other than 0 shows that the limit is measured from the wait's beginning: the deadline
  // is 24,005,000, not 24,000,000.
  static constexpr uint64_t kStart = 5000;
  void SetUp() override {
    // This override replaces the base's SetUp, so the base has to be called here or core_ stays
    // null.
    RpcCore::SetUp();
    w_.timebase.SetCounter(kStart);
  }
  // Returns at once; the outcome is read from WaitResult after the semaphore is signalled.
  int Wait(int* sema) { return core_->ResetNotificationWait(1, 1, nullptr, sema, kLimit); }
};

TEST_F(RpcCoreResetWait, AnAcknowledgementInTimeWakesTheWaiterOnceWithZero) {
  ASSERT_EQ(Wait(&sema1), 0);
  EXPECT_TRUE(core_->Waiting());
  EXPECT_EQ(core_->WaitResult(), CRPCClientCore::kWaiting);
  w_.timebase.SetCounter(kStart + kLimit - 1);
  EXPECT_FALSE(core_->ExpireWait());  // one tick short of the limit
  Ack(0);
  EXPECT_EQ(signalled, std::vector<void*>({&sema1}));
  EXPECT_FALSE(core_->Waiting());
  EXPECT_EQ(core_->WaitResult(), 0);
  w_.timebase.SetCounter(kStart + 2 * kLimit);
  EXPECT_FALSE(core_->ExpireWait());  // nothing left to give up on
  EXPECT_EQ(signalled.size(), 1u);
  EXPECT_EQ(core_->Map().Outstanding(), 0u);
  EXPECT_EQ(core_->FreeBuffers(), 7u);
}

TEST_F(RpcCoreResetWait, NoAcknowledgementEndsTheWaitWithTimedOutAndALogLine) {
  ASSERT_EQ(Wait(&sema1), 0);
  yomble::testing::Clear();
  // The wait ends when the elapsed ticks equal the limit; one tick less, in the test above, did
  // not end it.
  w_.timebase.SetCounter(kStart + kLimit);
  EXPECT_TRUE(core_->ExpireWait());
  EXPECT_EQ(signalled, std::vector<void*>({&sema1}));
  EXPECT_EQ(core_->WaitResult(), CRPCClientCore::kAckTimedOut);
  EXPECT_FALSE(core_->Waiting());
  EXPECT_NE(yomble::testing::Captured().find(
                "Reset Notification (tag 0x0) not acknowledged by the host in time, given up"),
            std::string::npos)
      << yomble::testing::Captured();
  EXPECT_FALSE(core_->ExpireWait());  // once
  EXPECT_EQ(signalled.size(), 1u);
  EXPECT_EQ(core_->FreeBuffers(), 6u);  // the host still holds the record
}

// The timed-out record keeps its map entry and buffer until the host returns it, so a late
// acknowledgement can be told from a current one. Giving it to whoever waits now would wake the
// second caller for a record the host has not answered.
TEST_F(RpcCoreResetWait, ALateAcknowledgementIsDroppedAndTheNextExchangeWaitsForItsOwn) {
  ASSERT_EQ(Wait(&sema1), 0);
  w_.timebase.SetCounter(kStart + kLimit);
  ASSERT_TRUE(core_->ExpireWait());
  ASSERT_EQ(Wait(&sema2), 0);  // the next exchange
  yomble::testing::Clear();
  Ack(0);  // the first record's acknowledgement, after its time-out
  // A late acknowledgement is genuine, so it counts here and not in refusedAcks.
  EXPECT_EQ(core_->lateAcks, 1u);
  EXPECT_NE(yomble::testing::Captured().find("ack of cmd 0x104 (tag 0x0) came after its time-out, dropped"),
            std::string::npos)
      << yomble::testing::Captured();
  EXPECT_EQ(signalled, std::vector<void*>({&sema1}));  // the second waiter sleeps on
  EXPECT_TRUE(core_->Waiting());
  EXPECT_EQ(core_->WaitResult(), CRPCClientCore::kWaiting);
  EXPECT_EQ(core_->FreeBuffers(), 6u);  // the late buffer is back
  Ack(1);
  EXPECT_EQ(signalled, std::vector<void*>({&sema1, &sema2}));
  EXPECT_EQ(core_->WaitResult(), 0);
  EXPECT_EQ(core_->lateAcks, 1u);
  EXPECT_EQ(core_->refusedAcks, 0u);
  EXPECT_EQ(core_->Map().Outstanding(), 0u);
  EXPECT_EQ(core_->FreeBuffers(), 7u);
}

// Giving up the wait does not take the record out of the cache: it still goes out and still needs
// its acknowledgement. The one wake-up is the time-out's.
TEST_F(RpcCoreResetWait, ACachedResetThatTimesOutLeavesLaterAndItsAcknowledgementWakesNoOne) {
  for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(core_->ProgramEvent(i, 0, 0, 0, i, nullptr), 0);
  ASSERT_EQ(Wait(&sema1), 0);
  EXPECT_EQ(core_->Cached(), 1u);
  w_.timebase.SetCounter(kStart + kLimit);
  ASSERT_TRUE(core_->ExpireWait());
  Ack(2);  // a buffer frees: the cached RESET goes out in it
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(Rec<sCDurloT2HHeader>(7)->id, 0x104);
  Ack(7);
  EXPECT_EQ(core_->lateAcks, 1u);
  EXPECT_EQ(signalled, std::vector<void*>({&sema1}));
  // Eight entries were taken; the event from Ack(2) and the RESET are done, so 6 remain.
  EXPECT_EQ(core_->Map().Outstanding(), 6u);
}

// A refused wait must leave the core ready for the next one, and refusing a second waiter must not
// disturb the first, whose result stays kWaiting.
TEST_F(RpcCoreResetWait, RefusedWaitsLeaveNothingWaiting) {
  EXPECT_EQ(Wait(nullptr), -1);  // nobody to wake
  EXPECT_TRUE(sent.empty());
  failSend = true;
  EXPECT_EQ(Wait(&sema1), -1);
  EXPECT_EQ(core_->WaitResult(), -1);
  EXPECT_FALSE(core_->Waiting());
  failSend = false;
  ASSERT_EQ(Wait(&sema1), 0);
  EXPECT_EQ(Wait(&sema2), -1);  // one waiter at a time
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(core_->WaitResult(), CRPCClientCore::kWaiting);
  Ack(0);
  EXPECT_EQ(signalled, std::vector<void*>({&sema1}));
  EXPECT_EQ(core_->Map().Outstanding(), 0u);
}

// The record gets no acknowledgement; the destructor names its map entry, with id 0x101 printed as
// 257, and still frees the shared memory.
TEST(RpcCoreLifetime, DirtyEntriesAreReportedAtDestruction) {
  World w;
  auto send = [](void*, void*, uint32_t) { return 0; };
  // A null signal callback is enough here, as nothing is acknowledged.
  auto* core = new CRPCClientCore({nullptr, send, nullptr});
  core->PowerControl(true, nullptr);
  yomble::testing::Clear();
  delete core;
  EXPECT_NE(yomble::testing::Captured().find("RPCEventMap[0] is dirty. (No ack from driver) : cmd[257]"),
            std::string::npos);
  EXPECT_EQ(w.sharedAllocated(), 0u);
}

}  // namespace

namespace {

// The trace-point buffers work under a mutex of their own: a port that has
// none to give is reported by its check.
TEST(RpcCoreLifetime, ATraceBufferMutexThatIsNotHadIsReported) {
  World w;
  // Must be set before control is built, because its constructor asks for the mutex. The test
  // port's stop returns, so the recorded text can be checked afterwards.
  w.refuseMutex = true;
  RPCTraceBufferControl control;
  EXPECT_EQ(w.stops, std::vector<std::string>({"traceBufferMutex != (YOMBLEMUTEX)0"}));
}

}  // namespace
