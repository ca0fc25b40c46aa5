// The SPMI controller base: request words and chunks, response and fault
// decoding, and transfers through a loopback generation (the requests run
// on the ISP's SPMI bus model, their responses come back through the
// response vector on line 25), with a late response after a time-out.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "camera/spmi_controller.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "simcore/core.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::testing::IspRig;

// Each header is a raw response word. For example, 0x53A has slave 5 in bits 8-11 and low byte
// 0x3A, which is command 0x38 plus 2, so three bytes. 0x365 carries a register address in its low
// five bits instead of a size. 0x3015 takes its id from bits 12-13. The write rows keep a size but
// have nothing to receive.
TEST(CameraSpmiRecords, ResponseHeadersDecodeByCommand) {
  struct Case {
    uint32_t header, cmd, id, size, toReceive, address;
  } const cases[] = {
      {0x538, 0x38, 5, 1, 1, 0}, {0x53A, 0x38, 5, 3, 3, 0}, {0x523, 0x20, 5, 4, 4, 0},
      {0x365, 0x60, 3, 1, 1, 5}, {0x345, 0x40, 3, 1, 0, 5}, {0x20F, 0x00, 2, 16, 0, 0},
      {0x1C0, 0x80, 1, 1, 0, 0}, {0x3015, 0x15, 3, 1, 1, 0}, {0x52F, 0x20, 5, 16, 16, 0},
  };
  for (auto const& c : cases) {
    CSpmiResponse r;
    EXPECT_EQ(r.Initialize(c.header), 0);
    EXPECT_EQ(r.CommandId(), c.cmd) << std::hex << c.header;
    EXPECT_EQ(r.Id(), c.id) << std::hex << c.header;
    EXPECT_EQ(r.Size(), c.size) << std::hex << c.header;
    EXPECT_EQ(r.ToReceive(), c.toReceive) << std::hex << c.header;
    EXPECT_EQ(r.Address(), c.address) << std::hex << c.header;
  }
  // Initialize returns 0 even for a command byte it does not know, so its result cannot tell a
  // refused header from a good one. The command id of 0x7FFFFFFF and the failing DataGet are what
  // show it.
  CSpmiResponse refused;
  EXPECT_EQ(refused.Initialize(0x317), 0);  // still 0, but not initialised
  EXPECT_EQ(refused.CommandId(), 0x7FFFFFFFu);
  uint8_t out[4];
  uint8_t n = 0;
  EXPECT_NE(refused.DataGet(out, &n), 0);
  // Data of the decoded size only.
  CSpmiResponse r;
  // 0x523 decodes to four bytes, so an offer of three is turned down and leaves the record without
  // data. DataGet fails until a DataSet of exactly four succeeds.
  r.Initialize(0x523);
  uint8_t const four[4] = {1, 2, 3, 4};
  EXPECT_NE(r.DataSet(four, 3), 0);
  EXPECT_NE(r.DataGet(out, &n), 0);  // not set
  EXPECT_EQ(r.DataSet(four, 4), 0);
  EXPECT_EQ(r.DataGet(out, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(out[3], 4);
}

TEST(CameraSpmiRecords, RequestWordsCarryCommandSlaveAddressAndData) {
  CSpmiRequest q;
  // Slave 16 does not fit the four-bit slave field and is refused for master commands too. Command
  // 0x50 is refused even with a valid slave.
  EXPECT_EQ(q.Initialize(eSpmiExtRead, 16, false, false, 0), 1);
  EXPECT_EQ(q.Initialize(eSpmiMasterRead, 16, false, false, 0), 1);
  EXPECT_EQ(q.Initialize(static_cast<eSpmiCommand>(0x50), 1, false, false, 0), 1);
  uint8_t buf[16];
  ASSERT_EQ(q.Initialize(eSpmiExtReadLong, 5, true, true, 7), 0);
  ASSERT_EQ(q.InitializeReadInternal(0x1234, buf, 3), 0);
  EXPECT_EQ(q.Word(), 0x1234C53Au);  // address, notify + flag, slave 5, 0x38 | 2
  EXPECT_EQ(q.InitializeReadInternal(0x1234, buf, 9), 1);  // more than 8
  ASSERT_EQ(q.Initialize(eSpmiReg0Write, 3, false, false, 0), 0);
  uint8_t const v = 0x7F;
  ASSERT_EQ(q.InitializeWriteInternal(0, &v, 1), 0);
  // The byte sits in bits 24-30, the slave in bits 8-11 and the command 0x80 in the low byte.
  // There is no address, as the command always writes register 0.
  EXPECT_EQ(q.Word(), 0x7F000380u);
  uint8_t const big = 0xFF;  // seven bits only: bit 31 stays clear
  ASSERT_EQ(q.Initialize(eSpmiReg0Write, 3, false, false, 0), 0);
  ASSERT_EQ(q.InitializeWriteInternal(0, &big, 1), 0);
  EXPECT_EQ(q.Word(), 0x7F000380u);
  ASSERT_EQ(q.Initialize(eSpmiRegWrite, 3, false, false, 0), 0);
  uint8_t const w = 0x80;
  ASSERT_EQ(q.InitializeWriteInternal(0x1F, &w, 1), 0);
  // Register Write keeps all eight data bits, so 0x80 reaches bit 31, and the address 0x1F goes to
  // bits 16-23.
  EXPECT_EQ(q.Word(), 0x801F0340u);
  ASSERT_EQ(q.Initialize(eSpmiExtWrite, 2, false, false, 0), 0);
  uint8_t const data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(q.InitializeWriteInternal(0x42, data, 5), 0);
  // The low byte is command 0x00 plus the size less one, so five bytes give 4. The data is not
  // part of the word; the request holds its size apart, as the next check shows.
  EXPECT_EQ(q.Word(), 0x00420204u);
  EXPECT_EQ(q.ExtDataSizeGet(), 5);
  ASSERT_EQ(q.Initialize(eSpmiReset, 2, false, false, 0), 0);
  EXPECT_EQ(q.InitializeWriteInternal(0, data, 1), 1);  // no size rule: no data
  // Master Read and Master Write name their master in bits 12-13, their
  // byte in bits 24-31 (Master Write) and their register in bits 16-23.
  ASSERT_EQ(q.Initialize(eSpmiMasterRead, 2, false, false, 0), 0);
  ASSERT_EQ(q.InitializeReadInternal(0x21, buf, 1), 0);
  // Master 2 shifted to bits 12-13 gives 0x2000, next to command byte 0x15 and register 0x21.
  EXPECT_EQ(q.Word(), 0x00212015u);
  ASSERT_EQ(q.Initialize(eSpmiMasterWrite, 3, true, false, 0), 0);
  uint8_t const m = 0xA5;
  ASSERT_EQ(q.InitializeWriteInternal(0x44, &m, 1), 0);
  // 0x7016 is command byte 0x16, master 3 in bits 12-13 (0x3000) and the first boolean of
  // Initialize in bit 14 (0x4000).
  EXPECT_EQ(q.Word(), 0xA5447016u);
  CSpmiFault f;
  // Bits 8-11 hold 5 here, yet Id gives 0: for a fault marked as a master's, the id comes from
  // bits 12-13. The address 0x12 is in bits 16-23.
  f.Initialize(0x4A12C520u);
  EXPECT_EQ(f.Type(), 1u);
  EXPECT_EQ(f.CommandId(), 0x20u);
  EXPECT_TRUE(f.Master());
  EXPECT_EQ(f.Id(), 0);
  EXPECT_EQ(f.Address(), 0x12);
  EXPECT_EQ(f.Error(), 2u);
}

// The requests run on the SPMI bus at once; each response is queued and
// vector 192 raised on line 25, unless held back.
class Loopback : public CSpmiController {
 public:
  // The interrupt line passed here must be the one Raise uses, or no response would reach the
  // controller.
  Loopback(isp::SpmiBus& b) : CSpmiController("Spmi00", nullptr, 0x22BC00000ull, 0x22BC10000ull, 25, 20), bus(b) {
    ready = true;
  }
  std::vector<uint32_t> words;
  bool hold = false;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> held;
  uint32_t vector = 0;
  // Moves the held responses over in the order they came, then raises the vector once for all of
  // them.
  void Release() {
    while (!held.empty()) {
      queue.push_back(held.front());
      held.pop_front();
    }
    Raise(kResponseVector);
  }
  // Zero marks a free slot, so the handle must be nonzero. The first free slot is taken, and an
  // entry with none left is not changed.
  void Register(size_t entry, long sema) {
    for (long& s : external[entry].semas)
      if (!s) {
        s = sema;
        return;
      }
  }
  void Mute(size_t entry) { external[entry].terminator = 1; }
  // The vector is stored before the line goes up because IRQGetVector reads it back in the
  // handler. Only one is kept, so callers wait between two raises, or the second would overwrite
  // the first.
  void Raise(uint32_t v) {
    vector = v;
    simcore::Core::Current()->RaiseLine(25);
  }

 protected:
  uint32_t IRQGetVector() override { return vector; }
  int RequestEnqueue(CSpmiRequest* const* handle) override {
    CSpmiRequest* r = *handle;
    // The request is made pending before its response can be raised, since a response with no
    // pending request is reported as unexpected. A refused request leaves no word and does not
    // touch the bus.
    if (!PendingAdd(r)) return 1;
    words.push_back(r->Word());
    uint32_t const cmd = r->CommandId(), slave = r->Id();
    std::vector<uint8_t> data(r->Size());
    uint8_t const* src = nullptr;
    uint8_t n = 0;
    // Keeps the command, size and slave and drops the flags and address: word 0x1234C53A answers
    // with 0x53A.
    uint32_t header = (r->Word() & 0xFF) | (slave << 8);
    // Reads fill the buffer, while most writes empty it so that ResponseDequeue sets no data. A
    // command without a case runs nothing on the bus and answers with zero bytes.
    switch (cmd) {
      case 0x20: bus.ExtRead(slave, static_cast<uint8_t>(r->Address()), data.data(), r->Size()); break;
      case 0x38: bus.ExtLongRead(slave, r->Address(), data.data(), r->Size()); break;
      case 0x60:
        bus.RegRead(slave, static_cast<uint8_t>(r->Address()), data.data());
        // The request word has the address in bits 16-23 but the response wants it in the low five
        // bits, so the header is rebuilt: address 0x1F at slave 5 gives 0x57F.
        header = 0x60 | (r->Address() & 0x1F) | (slave << 8);
        break;
      case 0x00:
        r->DataGet(&src, &n);
        bus.ExtWrite(slave, static_cast<uint8_t>(r->Address()), src, n);
        data.clear();
        break;
      case 0x30:
        r->DataGet(&src, &n);
        bus.ExtLongWrite(slave, r->Address(), src, n);
        data.clear();
        break;
      case 0x40:
        r->DataGet(&src, &n);
        bus.RegWrite(slave, static_cast<uint8_t>(r->Address()), src[0]);
        header = 0x40 | (r->Address() & 0x1F) | (slave << 8);
        data.clear();
        break;
      case 0x80:
        r->DataGet(&src, &n);
        bus.Reg0Write(slave, src[0]);
        header = 0x80 | (slave << 8);
        // Unlike the other writes, this one sends its byte back as response data.
        data.assign(1, src[0]);
        break;
    }
    (hold ? held : queue).push_back({header, data});
    // The response is already queued at this point, so the handler finds it.
    if (!hold) Raise(kResponseVector);
    return 0;
  }
  int ResponseDequeue(CSpmiResponse* response) override {
    if (queue.empty()) return 1;
    // The entry is copied, so it stays valid after the pop. Initialize must precede DataSet, which
    // checks the length against the decoded size.
    auto const [header, data] = queue.front();
    queue.pop_front();
    response->Initialize(header);
    if (!data.empty()) response->DataSet(data.data(), static_cast<uint8_t>(data.size()));
    return 0;
  }

 private:
  isp::SpmiBus& bus;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> queue;
};

class CameraSpmi : public ::testing::Test {
 protected:
  CameraSpmi() { rig.hw.spmi[0].Attach(5, &slave); }
  // Runs the body inside the rig, with logging captured before the controller exists so that its
  // messages can be searched. The controller is also deleted inside the rig.
  void With(std::function<void(Loopback&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* c = new Loopback(rig.hw.spmi[0]);
      KS_delay(0, 1);
      body(*c);
      delete c;
    });
  }
  IspRig rig;
  isp::SpmiRegisterSlave slave;
};

TEST_F(CameraSpmi, TransfersSplitIntoChunksAndReadBackTheSlave) {
  With([&](Loopback& spmi) {
    uint8_t data[20];
    for (int k = 0; k < 20; ++k) data[k] = static_cast<uint8_t>(0xA0 + k);
    uint8_t const a8[1] = {0x40}, a16[2] = {0x12, 0x00};
    EXPECT_EQ(spmi.Write(5, a8, 1, data, 20, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(spmi.words.size(), 2u);  // 16 + 4 at an 8-bit address
    // The last of 20 bytes lands at 0x40 + 19 = 0x53 with value 0xA0 + 19 = 0xB3, which proves
    // that the second chunk moved on its address by 16.
    EXPECT_EQ(slave.Get(0x53), 0xB3);
    spmi.words.clear();
    EXPECT_EQ(spmi.Write(5, a16, 2, data, 20, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(spmi.words.size(), 3u);  // 8 + 8 + 4 at a 16-bit address
    // The two address bytes are taken high byte first: 0x12, 0x00 is 0x1200, and 19 further is
    // 0x1213.
    EXPECT_EQ(slave.Get(0x1213), 0xB3);
    uint8_t back[20] = {};
    EXPECT_EQ(spmi.Read(5, a16, 2, back, 20, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(back[19], 0xB3);
    EXPECT_EQ(back[0], 0xA0);
    // One byte at 0x1F: Register Read; at 0x20: Extended Register Read.
    uint8_t const r1f[1] = {0x1F}, r20[1] = {0x20};
    spmi.words.clear();
    slave.Set(0x1F, 0x5A);
    uint8_t b = 0;
    EXPECT_EQ(spmi.Read(5, r1f, 1, &b, 1, 10), 0);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(spmi.Read(5, r20, 1, &b, 1, 10), 0);
    EXPECT_EQ(spmi.words[0] & 0xFF, 0x60u);
    EXPECT_EQ(spmi.words[1] & 0xFF, 0x20u);
    // Each transfer has to give back its handles and pending entries, whatever number of chunks it
    // used.
    EXPECT_EQ(spmi.FreeHandles(), CSpmiController::kHandles);
    EXPECT_EQ(spmi.PendingCount(), 0u);
  });
}

TEST_F(CameraSpmi, MalformedTransfersAreRefusedBeforeAnyHandle) {
  With([&](Loopback& spmi) {
    uint8_t const a[3] = {0, 0, 0};
    uint8_t d[4] = {};
    // The calls run while this table is built, so their results and log lines are complete before
    // the loop. The last row claims 520 bytes, which is 65 chunks of 8, from a four-byte buffer,
    // so it must be refused before any data is read.
    struct Case {
      char const* what;
      int result;
    } const cases[] = {
        {"read without semaphore", spmi.ReadInternal(1, 0, 10, 5, a, 1, d, 1, true)},
        {"null address", spmi.ReadInternal(1, 1, 10, 5, nullptr, 1, d, 1, true)},
        {"null data", spmi.WriteInternal(1, 0, 10, 5, a, 1, nullptr, 1, true)},
        {"address of 3 bytes", spmi.Write(5, a, 3, d, 1, 10)},
        {"address of 0 bytes", spmi.Read(5, a, 0, d, 1, 10)},
        {"slave 16", spmi.Write(16, a, 1, d, 1, 10)},
        {"more than 64 chunks", spmi.Write(5, a, 2, d, 8 * 65, 10)},
    };
    for (auto const& c : cases) EXPECT_EQ(c.result, 1) << c.what;
    EXPECT_NE(yomble::testing::Captured().find("Spmi00:ReadInternal Read must have notification SEMA\n"),
              std::string::npos);
    EXPECT_TRUE(spmi.words.empty());
    EXPECT_EQ(spmi.FreeHandles(), CSpmiController::kHandles);
    EXPECT_EQ(spmi.Write(5, a, 1, d, 0, 10), 0);  // nothing to move
  });
}

// The controller is a register-mapped driver: the driver base's lines (its
// register block, no id), then its own.
TEST_F(CameraSpmi, InformationLinesFollowTheDriverBase) {
  With([&](Loopback& spmi) {
    EXPECT_EQ(spmi.RegisterBaseGet(), reinterpret_cast<void*>(uintptr_t{0x22BC10000ull}));
    EXPECT_EQ(spmi.IsBusDevice(), 0u);
    EXPECT_EQ(spmi.IDGet(), 0xFFFFFFFFu);
    EXPECT_EQ(spmi.Reset(), 0);
    // Drops what construction and Reset logged, so the searches below see only the information
    // lines.
    yomble::testing::Clear();
    spmi.CObject::Info(&CLogger::Print);
    std::string const out = yomble::testing::Captured();
    size_t const base = out.find("  Base addr: 0x22bc10000 (bank0 (nil), bank1 (nil))\n"
                                 "  Register bank in use: 0\n");
    size_t const own = out.find("  line = 25\n  m_faultCount = 0\n");
    EXPECT_NE(base, std::string::npos) << out;
    EXPECT_NE(own, std::string::npos) << out;
    EXPECT_LT(base, own);
    EXPECT_EQ(out.find("  ID:"), std::string::npos);
    // SpecialFn prints through the object's outputter: the default one
    // while no information call is under way.
    CObject::infoOutputterDefault = &CLogger::Print;
    spmi.CObject::Info(nullptr);
    yomble::testing::Clear();
    EXPECT_EQ(spmi.SpecialFn(0, 0, 0, 0), 0u);
    // The default outputter is static and would otherwise carry over into later tests.
    CObject::infoOutputterDefault = nullptr;
    EXPECT_NE(yomble::testing::Captured().find("  spmiDumpAddrs = 0, "), std::string::npos);
  });
}

TEST_F(CameraSpmi, ALateResponseAfterATimeOutIsUnexpectedAndLandsNowhere) {
  With([&](Loopback& spmi) {
    slave.Set(0x30, 0x77);
    uint8_t const a[1] = {0x30};
    uint8_t abandoned[2] = {0, 0};
    spmi.hold = true;
    // A time-out returns 2, apart from the 1 of a refused transfer. The bus read has already run;
    // only its response is held back.
    EXPECT_EQ(spmi.Read(5, a, 1, abandoned, 2, 10), 2);
    EXPECT_EQ(spmi.PendingCount(), 0u);
    EXPECT_EQ(spmi.FreeHandles(), CSpmiController::kHandles);
    spmi.hold = false;
    spmi.Release();
    KS_delay(0, 2);
    // The held response carries 0x77, so a zero here shows that it was not copied into the
    // caller's buffer after the time-out.
    EXPECT_EQ(abandoned[0], 0);
    EXPECT_NE(yomble::testing::Captured().find("Unexpected response! cmdId 0x20"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("timed out after 10 ms!"), std::string::npos);
    // A slave's vectors: entry 5 directly, entry 200 through vector 232; a
    // muted entry signals nothing.
    long const s5 = CSemaphorePool::instance->ObjectAcquire(), s200 = CSemaphorePool::instance->ObjectAcquire();
    spmi.Register(5, s5);
    spmi.Register(200, s200);
    spmi.Raise(5);
    KS_delay(0, 1);
    EXPECT_EQ(KS_waitt(s5, 1), RC_GOOD);
    // Entries from 192 up are shifted by 32 to leave room for the controller's own vectors: 200 +
    // 32 = 232.
    spmi.Raise(232);
    KS_delay(0, 1);
    EXPECT_EQ(KS_waitt(s200, 1), RC_GOOD);
    spmi.Mute(5);
    spmi.Raise(5);
    KS_delay(0, 1);
    // The wait after the first raise used up that signal, so a time-out here means the muted entry
    // gave no new one.
    EXPECT_EQ(KS_waitt(s5, 1), RC_TIMEOUT);
    CSemaphorePool::instance->ObjectReturn(s5);
    CSemaphorePool::instance->ObjectReturn(s200);
    // Vector 200: one fault, index 4; 223 the last fault vector (27);
    // 224 is entry 192's line, not a fault.
    spmi.Raise(200);
    KS_delay(0, 1);
    EXPECT_EQ(spmi.FaultCount(), 1u);
    // The fault index is the vector less 196, so 200 gives 4 and 223 gives 27.
    EXPECT_EQ(spmi.LastFaultIndex(), 4);
    spmi.Raise(223);
    KS_delay(0, 1);
    EXPECT_EQ(spmi.FaultCount(), 2u);
    EXPECT_EQ(spmi.LastFaultIndex(), 27);
    long const s192 = CSemaphorePool::instance->ObjectAcquire();
    spmi.Register(192, s192);
    spmi.Raise(224);
    KS_delay(0, 1);
    EXPECT_EQ(KS_waitt(s192, 1), RC_GOOD);
    // The count stays at 2, so vector 224 went to the semaphore and was not also taken as a fault.
    EXPECT_EQ(spmi.FaultCount(), 2u);
    CSemaphorePool::instance->ObjectReturn(s192);
  });
}

}  // namespace
