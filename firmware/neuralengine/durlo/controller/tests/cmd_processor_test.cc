/*
 * Feeds raw byte records to CNuvoCmdProcessor and checks what comes back: the status written into
 * the record, the size handed to the host's post, the calls made on host and services, the trace
 * points and the captured print output. A fake host holds the main state and a fake service object
 * stands behind the service interfaces, and both write what they are asked into vectors that the
 * tests compare in order. The reply is built in the same bytes as the command, so a test reads its
 * answer from the buffer it sent. The processor keeps state between commands (printing, loaded
 * program, endpoint, log), so the order of sends within a test matters. The table test builds a
 * fresh processor for each variant instead.
 */
#include "durlo/nuvo_cmd_processor.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "durlo_testing.h"
#include "durlo/trace_buffer.h"

namespace {

using durlo::testing::World;

// The arguments of one TracePost2Host call. The defaulted comparison lets a test compare a whole
// vector of these, which checks the number and order of the points as well as their contents.
struct TracePoint {
  unsigned long type;
  int code;
  uint32_t a, b, c, d;
  bool operator==(TracePoint const&) const = default;
};

// The controller's environment with the main state machine's table: states
// 0 off, 1 ready, 3 started; events 0 start, 1 stop, 2 reset, 3 power-on,
// 4 power-off.
struct FakeHost : INuvoControllerHost {
  // Starts ready, so a test can send START or STOP without first powering on.
  int state = 1;
  std::vector<uint32_t> posts;  // sizes
  std::vector<std::string> calls;
  // Takes the first row that matches both the current state and the event, moves to its target and
  // returns 0. Event 0 in state 1 finds {1, 0, 3} and leaves state 3.
  int MainEvent(int event) override {
    struct T {
      int from, event, to;
    } static const table[] = {{0, 3, 1}, {1, 2, 1}, {1, 1, 1}, {1, 0, 3}, {1, 4, 0}, {2, 2, 1}, {2, 1, 2},
                              {2, 0, 3}, {2, 4, 0}, {3, 0, 3}, {3, 1, 3}, {3, 4, 0}};
    for (T const& t : table) {
      if (t.from == state && t.event == event) {
        state = t.to;
        return 0;
      }
    }
    // No row matched: the state is untouched and the caller sees a failure. Event 2 in state 3
    // ends here, which is how a RESET after START comes to be answered with status 2.
    return 1;
  }
  int postRc = 0;  // what the reply channel's post answers
  // Keeps the size and ignores the record pointer, because the reply lies in the buffer the test
  // still owns. The size is recorded even when postRc makes the post fail.
  int Post(void*, uint32_t size) override {
    posts.push_back(size);
    return postRc;
  }
  // Addresses and sizes are logged in decimal, so a ring at 0x01000000 of 0x1000 bytes reads "wire
  // 16777216 4096" in the expectations.
  int WireShared(uint32_t a, uint32_t s) override {
    calls.push_back("wire " + std::to_string(a) + " " + std::to_string(s));
    return 0;
  }
  int UnwireShared(uint32_t a, uint32_t s) override {
    calls.push_back("unwire " + std::to_string(a) + " " + std::to_string(s));
    return 0;
  }
  void Suspend() override { calls.push_back("suspend"); }
  void Shutdown() override { calls.push_back("shutdown"); }
  // The index is not checked against the table, so callers must stay within 0 to 4.
  void BuildString(int which, char* out, uint32_t size) override {
    static char const* s[] = {"Gelbrin", "Dec 27 2026 12:00:00", "release-1", "toolchain",
                              "0123456789012345678901234567890123456789"};
    // strncpy pads a short string with zeros up to size, but writes no terminator when the source
    // fills it. The last string has 40 characters, so in a 32-byte field it leaves no zero byte,
    // and the processor has to add one itself.
    strncpy(out, s[which], size);
  }
  void Pause(uint64_t us) override { calls.push_back("pause " + std::to_string(us)); }
  void DebugTrap() override { calls.push_back("trap"); }
  void RpcCheck() override { calls.push_back("rpc check"); }
};

// One object implements the seven service interfaces, so calls to different services land in a
// single vector and their relative order can be checked. Trace points go to a vector of their own
// and do not disturb those comparisons.
struct FakeServices : INuvoProgramManager, INuvoCallManager, INuvoEngine, INuvoPowerControl, INuvoMediaBus,
                      INuvoProgramServer, INuvoBackChannel {
  std::vector<std::string> calls;
  std::vector<TracePoint> traces;
  // The defaults are the answers of services that succeed. A program id of 0xFFFFFFFF or a
  // statistics size of 0 is what the processor takes as a failure.
  uint32_t programId = 5, processId = 3, statsSize = 288;
  // Zero means success for the results, and for busState an endpoint that is idle. A test changes
  // one of these to make a single service fail.
  int deleteRc = 0, terminateRc = 0, sendRc = 0, busState = 0, busRc = 0, setRc = 0, pmuRc = 0, propertyRc = 0, waitRc = 0;
  bool sap = false, idle = true;
  uint32_t used[2] = {0, 0};
  void Log(std::string s) { calls.push_back(std::move(s)); }
  uint32_t AddProgram(sCDurloCmdProgramLoad*) override {
    Log("add");
    return programId;
  }
  int DeleteProgram(uint32_t id) override {
    Log("delete " + std::to_string(id));
    return deleteRc;
  }
  uint32_t CreateProcess(uint32_t, sCDurloCmdCreateProcess*) override { return processId; }
  int TerminateProcess(uint32_t id, uint32_t p) override {
    Log("terminate " + std::to_string(id) + " " + std::to_string(p));
    return terminateRc;
  }
  uint32_t statsBufferSizeGet(uint32_t, uint32_t count) override {
    Log("stats " + std::to_string(count));
    return statsSize;
  }
  int propertyWrite(uint32_t p, uint32_t v) override {
    Log("property " + std::to_string(p) + " " + std::to_string(v));
    return propertyRc;
  }
  // The first count is of programs still loaded and the second of processes still running, the
  // order in which SUSPEND words its two warnings.
  void UsedIds(uint32_t* p, uint32_t* q) override {
    *p = used[0];
    *q = used[1];
  }
  int SendCall(sCDurloCmdProcedureCall const*) override {
    Log("call");
    return sendRc;
  }
  void flushRequest() override { Log("flush"); }
  void flushProcess(uint32_t id, uint32_t p) override { Log("flush " + std::to_string(id) + " " + std::to_string(p)); }
  bool WaitAllIdle() override {
    Log("idle");
    return idle;
  }
  void updateDSID(uint32_t d) override { Log("dsid " + std::to_string(d)); }
  void powerDownNuvo() override { Log("down"); }
  void powerUpNuvo() override { Log("up"); }
  int SetPMUBaseAddress(uint64_t b) override {
    Log("pmu " + std::to_string(b));
    return pmuRc;
  }
  // The state is written even when busRc reports a failure, so a test can pair a good-looking
  // state with a failed query.
  int GetEndPointState(uint32_t, uint32_t* s) override {
    *s = static_cast<uint32_t>(busState);
    return busRc;
  }
  int Start() override {
    Log("start");
    return 0;
  }
  int Stop() override {
    Log("stop");
    return 0;
  }
  // Logs the interrupt number, acknowledge address and mask, which the processor derives from the
  // doorbell words. The seven unnamed arguments before them are dropped, so no expectation covers
  // them.
  int IpcEndpointSet(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t irq, uint64_t ack,
                     uint32_t mask) override {
    Log("set " + std::to_string(irq) + " " + std::to_string(ack) + " " + std::to_string(mask));
    return setRc;
  }
  int IpcEndpointUnset(uint32_t e) override {
    Log("unset " + std::to_string(e));
    return 0;
  }
  int WaitUntilEndPointState(uint32_t, uint32_t) override {
    Log("wait idle");
    return waitRc;
  }
  bool sapRegistered() const override { return sap; }
  // Flips the flag that sapRegistered reports, so a processor that asks first sees the service as
  // registered from then on.
  int RegSapService() override {
    Log("regsap");
    sap = true;
    return 0;
  }
  int ProgramSetup() override {
    Log("setup");
    return 0;
  }
  void ProgramInfo() override { Log("info"); }
  void Counts(uint32_t* p, uint32_t* q) const override { *p = *q = 0; }
  void TracePost2Host(unsigned long type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    traces.push_back({type, code, a, b, c, d});
  }
  int PropertyWrite(uint32_t p, uint32_t v) override {
    Log("rpc property " + std::to_string(p) + " " + std::to_string(v));
    return 0;
  }
  void SetRpcEnable(uint32_t w) override { Log("rpc enable " + std::to_string(w)); }
};

// Gives each test a processor wired to the fake host and services. Members are built in the order
// they are declared, so p_ has to stay last: its constructor takes the address of host_ and calls
// Services(), which takes the address of svc_. World comes first, so it exists before the
// processor and outlives it.
class CmdProcessor : public ::testing::Test {
 protected:
  CmdProcessor() : p_("NUVO", &host_, Services()) {}
  // Every pointer is set to the same svc_, converted to the interface of that slot. A test that
  // wants one service absent copies this set and clears one pointer.
  CNuvoCmdProcessor::Services Services() {
    CNuvoCmdProcessor::Services s;
    s.prog = &svc_;
    s.call = &svc_;
    s.engine = &svc_;
    s.power = &svc_;
    s.bus = &svc_;
    s.server = &svc_;
    s.rpc = &svc_;
    return s;
  }
  // A well-formed record of `size` bytes (at least the layout) for `id`.
  std::vector<uint8_t> Record(uint32_t id, uint32_t size) {
    // The 64 spare zero bytes let a test send a size a little above the layout, or read a word
    // behind a short record, without leaving the vector. The size the processor is told comes from
    // Send, not from this vector.
    std::vector<uint8_t> r(size + 64, 0);
    auto set = [&r](uint32_t off, uint32_t v) {
      // Skips a word that would not fit, so the same fill can be used with small sizes.
      if (off + 4 <= r.size()) memcpy(&r[off], &v, 4);
    };
    set(0, 0xCAFE0000);
    // The id is 16 bits, low byte first, at +4 and +5: 0x0204 is stored as 04 02.
    r[4] = id & 0xFF;
    r[5] = (id >> 8) & 0xFF;
    r[6] = 0xEE;  // a stale status the firmware must clear
    // Fills just the fields whose zero value would get the command refused or make it mean
    // something else. The other ids work with zeros after the header.
    switch (id) {
      case CDURLO_CMD_IPC_ENDPOINT_SET:
      case CDURLO_CMD_IPC_ENDPOINT_UNSET:
        set(12, 0x01000000);
        set(16, 0x1000);
        set(20, 0x01001000);
        set(24, 0x1000);
        set(28, 0x10);
        set(32, 3);
        // The rings touch without overlapping: the first runs from 0x01000000 for 0x1000 bytes and
        // so ends where the second begins, at 0x01001000. The doorbell is register 0x10, bit 3.
        break;
      case CDURLO_CMD_STATS_BUFFER_SIZE_GET:
      case CDURLO_CMD_CREATE_PROCESS:
      case CDURLO_CMD_TERMINATE_PROCESS:
      case CDURLO_CMD_UNLOAD_PROGRAM:
        set(8, 1);
        // Program id 1 at +8.
        break;
      case CDURLO_CMD_PROCEDURE_CALL:
        set(8, 1);
        set(24, 2);
        set(40, 1);
        // Program 1, priority 2 (the lowest that is accepted) and one buffer.
        break;
      default:
        break;
    }
    return r;
  }
  // The status is 16 bits, low byte first, at +6. If the processor left the stale byte in place
  // this would read 0x00EE, so even a comparison with 0 proves that the status was written.
  uint16_t Status(std::vector<uint8_t> const& r) const { return static_cast<uint16_t>(r[6] | r[7] << 8); }
  uint32_t Word(std::vector<uint8_t> const& r, uint32_t off) const {
    uint32_t v;
    // memcpy reads the word in the machine's byte order at an offset in a byte vector without
    // breaking the aliasing rules.
    memcpy(&v, &r[off], 4);
    return v;
  }
  void SetWord(std::vector<uint8_t>& r, uint32_t off, uint32_t v) { memcpy(&r[off], &v, 4); }
  // Sends one command; returns its status.
  uint16_t Send(std::vector<uint8_t>& r, uint32_t size, uint32_t cap) {
    // size is the length the host claims to have sent and cap the room it offers for the reply,
    // and the two are checked separately. The size of the reply is not returned here; it ends up
    // in host_.posts.
    p_.Process(r.data(), size, cap);
    return Status(r);
  }

  World w_;
  FakeHost host_;
  FakeServices svc_;
  CNuvoCmdProcessor p_;
};

// Both markers lie outside the real fixed reply sizes in the table, which are all positive, so one
// int column can hold either kind of value.
constexpr int kCap = 0;     // answered with the reply capacity
constexpr int kNone = -1;   // no reply
// One row of expectations for a command id. checked decides whether a record one byte short is
// refused, and exact whether one four bytes long is.
struct IdRow {
  uint32_t id;
  uint32_t size;  // the record's layout
  bool exact;     // a size check: the size must be the layout
  bool checked;   // sizes below the layout are refused
  // The capacity needed to hold the last word the reply writes, or 0 where no such check is
  // tested. It can be less than the layout: 0x200 has a 376-byte record, but its program id goes
  // to +368, so 372 bytes are enough.
  uint32_t capNeed;
  int reply;      // fixed reply size, kCap or kNone
};

// Every named id: its layout, its checks and its reply.
const IdRow kIdRows[] = {
    {0x00, 8, false, true, 0, kCap},      {0x01, 8, false, true, 0, kCap},     {0x02, 8, true, true, 0, kCap},
    {0x03, 16, true, true, 16, 16},       {0x04, 12, true, true, 12, 12},      {0x05, 8, false, false, 0, kCap},
    {0x06, 168, false, true, 168, 168},   {0x07, 8, true, true, 0, kCap},      {0x08, 8, true, true, 0, kCap},
    {0x09, 8, true, true, 0, kCap},       {0x0A, 12, false, true, 0, kCap},    {0x0B, 8, true, true, 0, kNone},
    {0x0C, 12, false, true, 0, kCap},     {0x0D, 12, false, true, 0, kCap},    {0x0E, 12, false, true, 0, kCap},
    {0x0F, 48, true, true, 48, 48},       {0x10, 8, false, false, 0, kCap},    {0x11, 8, false, false, 0, kCap},
    {0x12, 8, false, false, 0, kCap},     {0x13, 12, true, true, 12, 12},      {0x14, 12, true, true, 12, 12},
    {0x15, 36, false, true, 0, kCap},     {0x16, 36, false, true, 0, kCap},    {0x17, 8, false, false, 0, kCap},
    {0x18, 8, false, false, 0, kCap},     {0x19, 8, false, false, 0, kCap},    {0x1A, 8, false, false, 0, kCap},
    {0x1B, 8, false, false, 0, kCap},     {0x1C, 8, false, false, 0, kCap},    {0x1D, 20, false, true, 0, kCap},
    {0x1E, 8, false, false, 0, kCap},     {0x1F, 20, false, true, 0, kCap},    {0x20, 20, false, true, 0, kCap},
    {0x21, 12, true, true, 12, 12},       {0x22, 28, false, true, 28, kCap},   {0x23, 40, true, true, 40, kCap},
    {0x24, 8, true, true, 0, kCap},       {0x25, 12, false, true, 0, kCap},    {0x26, 12, false, true, 12, kCap},
    {0x100, 8, false, false, 0, kCap},    {0x101, 8, false, false, 0, kCap},   {0x102, 8, false, false, 0, kCap},
    {0x103, 8, false, false, 0, kCap},    {0x104, 8, false, false, 0, kCap},   {0x200, 376, false, true, 372, kCap},
    {0x201, 12, false, true, 0, kCap},    {0x202, 16, false, true, 16, kCap},  {0x203, 16, false, true, 0, kCap},
    {0x204, 2648, false, true, 0, kCap},  {0x300, 8, false, false, 0, kCap},   {0x301, 8, false, false, 0, kCap},
    {0x302, 8, false, false, 0, kCap},    {0x7000, 8, false, false, 0, kCap},
};

// Adding, removing or moving a name means doing the same to the table above. The lengths must
// match before the loop, as it indexes both tables with one counter, and the order must match
// because the next test looks names up by row position.
TEST(DurloCmdIdTable, CoversEveryName) {
  ASSERT_EQ(sizeof(kIdRows) / sizeof(kIdRows[0]), kCDurloCmdNameCount);
  for (size_t i = 0; i < kCDurloCmdNameCount; ++i) EXPECT_EQ(kIdRows[i].id, kCDurloCmdNames[i].id) << i;
}

// Each id as the host should send it, a byte short, a word long, and with
// a reply capacity a word short of what the reply writes.
TEST(DurloCmdIdTable, ExactShortLongAndShortCapacity) {
  enum Variant { kExact, kShort, kLong, kShortCap };
  for (IdRow const& row : kIdRows) {
    for (Variant v : {kExact, kShort, kLong, kShortCap}) {
      // A layout of 8 bytes is the bare header. One byte less would be handed back without any
      // status, which the checks below do not expect.
      if (v == kShort && row.size <= 8) continue;  // no shorter record has a header
      if (v == kShortCap && row.capNeed == 0) continue;
      // Everything is rebuilt for each variant, because state would leak otherwise. With a shared
      // processor the long form of 0x15 would be refused as an endpoint already set by the exact
      // form before it, although the row expects status 0.
      World w;
      FakeHost host;
      FakeServices svc;
      CNuvoCmdProcessor::Services s;
      s.prog = &svc;
      s.call = &svc;
      s.engine = &svc;
      s.power = &svc;
      s.bus = &svc;
      s.server = &svc;
      s.rpc = &svc;
      CNuvoCmdProcessor p("NUVO", &host, s);
      // For 0x03, with a layout of 16, the variants send 16, 15, 20 and again 16 bytes, the last
      // with too little capacity.
      const uint32_t size = v == kShort ? row.size - 1 : v == kLong ? row.size + 4 : row.size;
      // The larger of layout and need, so that a variant not aimed at the capacity never runs
      // short of it. For 0x200 that is 376 and not 372.
      const uint32_t full = row.capNeed > row.size ? row.capNeed : row.size;
      // The 8 bytes on top keep the capacity different from a fixed reply size: 0x03 gets a
      // capacity of 24 and must post 16, so posting the capacity by mistake would show. The short
      // variant offers 16 - 4 = 12.
      const uint32_t cap = v == kShortCap ? row.capNeed - 4 : full + 8;
      // A well-formed record of that size.
      std::vector<uint8_t> r(size + 64, 0);
      r[4] = row.id & 0xFF;
      r[5] = (row.id >> 8) & 0xFF;
      r[6] = 0xEE;
      auto set = [&r](uint32_t off, uint32_t val) { memcpy(&r[off], &val, 4); };
      // Without valid rings and doorbell these two would be refused for their contents, and the
      // test could not tell that from a size refusal.
      if (row.id == 0x15 || row.id == 0x16) {
        set(12, 0x01000000), set(16, 0x1000), set(20, 0x01001000), set(24, 0x1000), set(28, 0x10), set(32, 3);
      }
      // Program id 1 for the commands that name a program, and for the call also priority 2 and
      // one buffer.
      if (row.id == 0x202 || row.id == 0x203 || row.id == 0x201) set(8, 1);
      if (row.id == 0x204) set(8, 1), set(24, 2), set(40, 1);
      yomble::testing::Clear();
      p.Process(r.data(), size, cap);
      // A short capacity counts as refused without looking at the row, since rows that have no
      // such check were skipped above.
      const bool refused = (v == kShort && row.checked) || (v == kLong && row.exact) || v == kShortCap;
      const uint16_t status = static_cast<uint16_t>(r[6] | r[7] << 8);
      char const* what = v == kExact ? "exact" : v == kShort ? "short" : v == kLong ? "long" : "short capacity";
      // The position of the row in the table gives its name. This works because row is a reference
      // into kIdRows; with a copy the subtraction would be meaningless.
      const std::string label = std::string(kCDurloCmdNames[&row - kIdRows].name) + " " + what;
      EXPECT_EQ(status, refused ? 1 : 0) << label;
      if (refused) {
        EXPECT_NE(yomble::testing::Captured().find("ERR: "), std::string::npos) << label;
        // A refusal is posted with the whole capacity, also for ids whose normal reply has a fixed
        // size: 0x03 sent 15 bytes long posts 24 and not 16. This holds for POWER_DOWN too, which
        // gives no reply when it is accepted.
        EXPECT_EQ(host.posts, std::vector<uint32_t>({cap})) << label;
        // A refused command must not have reached a service. The two endpoint ids are exempt from
        // this check.
        EXPECT_TRUE(svc.calls.empty() || row.id == 0x15 || row.id == 0x16) << label;
      } else if (row.reply == kNone) {
        EXPECT_TRUE(host.posts.empty()) << label;
        EXPECT_EQ(host.calls, std::vector<std::string>({"shutdown"})) << label;
      } else {
        EXPECT_EQ(host.posts, std::vector<uint32_t>({row.reply == kCap ? cap : uint32_t(row.reply)})) << label;
      }
      // World collects the names of failed asserts in stops, so an empty list means that a bad
      // size was refused through the status and not through an assert.
      EXPECT_TRUE(w.stops.empty()) << label;
    }
  }
}

// The word at +8 is both input and output: it sets printing and comes back holding the former
// setting. The cases build on each other. The second one switches printing on, answers 0 and is
// already printed, so the new setting takes effect before the command's own line; the last
// switches it off, answers 1 and prints nothing.
TEST_F(CmdProcessor, PrintEnableAnswersThePreviousState) {
  struct Case {
    uint32_t word, answer;
    bool printed;
  } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, true}, {0, 1, false}};
  for (Case const& c : cases) {
    auto r = Record(CDURLO_CMD_PRINT_ENABLE, 12);
    SetWord(r, 8, c.word);
    yomble::testing::Clear();
    EXPECT_EQ(Send(r, 12, 12), 0);
    EXPECT_EQ(Word(r, 8), c.answer);
    EXPECT_EQ(yomble::testing::Captured().find("[NUVO] CMD = 0x04 [CDURLO_CMD_PRINT_ENABLE] 1") != std::string::npos,
              c.printed);
  }
}

TEST_F(CmdProcessor, ConfigResourcesBuildInfoAndMcache) {
  auto r = Record(CDURLO_CMD_CONFIG_GET, 16);
  EXPECT_EQ(Send(r, 16, 16), 0);
  // 24000000 is the timebase rate in Hz, the same rate by which 48000000 ticks count as 2 s in the
  // channel test. The word after it is the stream count that Info prints.
  EXPECT_EQ(Word(r, 8), 24000000u);
  EXPECT_EQ(Word(r, 12), 3u);
  r = Record(CDURLO_CMD_RESOURCE_INFO_GET, 28);
  EXPECT_EQ(Send(r, 28, 28), 0);
  EXPECT_EQ(Word(r, 8), 240u);
  EXPECT_EQ(Word(r, 12), 496u);
  EXPECT_EQ(Word(r, 16), 32u);
  EXPECT_EQ(Word(r, 20), 32u);
  // The last word is the limit of processes per program, which the printed line shows in third
  // place. Reordering the record or the print must not mix the two up.
  EXPECT_EQ(Word(r, 24), 128u);
  r = Record(CDURLO_CMD_BUILDINFO, 168);
  // Fills the text fields with a non-zero byte, so that a field the processor left unwritten or
  // unterminated would show up in the string comparisons.
  memset(&r[8], 'x', 160);
  EXPECT_EQ(Send(r, 168, 168), 0);
  auto* info = reinterpret_cast<sCDurloCmdBuildInfo*>(r.data());
  EXPECT_STREQ(info->platform, "Gelbrin");
  EXPECT_STREQ(info->release, "release-1");
  EXPECT_EQ(strnlen(info->toolChainVersion, 32), 31u);  // the 32nd byte forced to 0
  r = Record(CDURLO_CMD_MCACHE_SIZE_GET, 12);
  EXPECT_EQ(Send(r, 12, 12), 0);
  EXPECT_EQ(Word(r, 8), 0x300000u);
}

// Follows one processor through the states, so each step relies on the state left by the one
// before it.
TEST_F(CmdProcessor, MainStateMachineThroughStartStopAndReset) {
  auto r = Record(CDURLO_CMD_STOP, 8);
  EXPECT_EQ(Send(r, 8, 8), 0);  // stop while ready: status 0, stays 1
  EXPECT_EQ(host_.state, 1);
  // STOP first flushes the queued requests and then waits for the engine to go idle. Waiting
  // before the flush would mean waiting for work that is still queued.
  EXPECT_EQ(svc_.calls, std::vector<std::string>({"flush", "idle"}));
  r = Record(CDURLO_CMD_RESET, 8);
  EXPECT_EQ(Send(r, 8, 8), 0);
  r = Record(CDURLO_CMD_START, 8);
  // Set by hand so that the check below can see START clear it; otherwise the flag would be 0
  // before and after.
  p_.isProgramLoaded = 1;
  EXPECT_EQ(Send(r, 8, 8), 0);
  EXPECT_EQ(host_.state, 3);
  EXPECT_EQ(p_.isProgramLoaded, 0u);
  EXPECT_EQ(w_.start.Value(), 0x10001BFC00000000ull);
  // The vector covers the test so far, so it also shows that STOP and RESET post no trace point.
  // START posts two, a begin and an end.
  EXPECT_EQ(svc_.traces, std::vector<TracePoint>({{0, 1, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0}}));
  r = Record(CDURLO_CMD_RESET, 8);
  EXPECT_EQ(Send(r, 8, 8), 2);  // not accepted while started
  EXPECT_EQ(host_.state, 3);
  r = Record(CDURLO_CMD_START, 8);
  // The table has a row from 3 to 3 for the start event, so a second START is accepted and changes
  // no state.
  EXPECT_EQ(Send(r, 8, 8), 0);
  EXPECT_EQ(host_.state, 3);
}

// Both commands ask the media bus for the endpoint's state before they drain anything. A query
// that fails is refused even when the state it delivered looks idle, as the last two cases show
// with state 0 and result 5.
TEST_F(CmdProcessor, StopAndSuspendNeedAnIdleEndpoint) {
  struct Case {
    uint32_t id;
    int state, rc;
    char const* line;
  } cases[] = {
      {CDURLO_CMD_STOP, 1, 0, "Wrong DMBUS EndPoint Status"},
      {CDURLO_CMD_SUSPEND, 1, 0, "Wrong DMBUS EndPoint Status"},
      {CDURLO_CMD_STOP, 0, 5, "pDMBus failed to get its EndPoint status"},
      {CDURLO_CMD_SUSPEND, 0, 5, "pDMBus failed to get its EndPoint status"},
  };
  for (Case const& c : cases) {
    svc_.busState = c.state;
    svc_.busRc = c.rc;
    svc_.calls.clear();
    host_.calls.clear();
    yomble::testing::Clear();
    auto r = Record(c.id, 8);
    EXPECT_EQ(Send(r, 8, 8), 1) << c.line;
    EXPECT_NE(yomble::testing::Captured().find(std::string("MSG: ")), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos);
    EXPECT_TRUE(svc_.calls.empty());  // nothing drained
    EXPECT_TRUE(host_.calls.empty());
  }
  svc_.busState = svc_.busRc = 0;
  // Programs left loaded do not prevent a suspend. They are counted in a warning, which names both
  // kinds even when one count is 0.
  svc_.used[0] = 2;
  yomble::testing::Clear();
  auto r = Record(CDURLO_CMD_SUSPEND, 8);
  EXPECT_EQ(Send(r, 8, 8), 0);
  EXPECT_EQ(host_.calls, std::vector<std::string>({"suspend"}));
  EXPECT_NE(yomble::testing::Captured().find("WRN: "), std::string::npos);
  EXPECT_NE(yomble::testing::Captured().find("2 programs are NOT unloaded!"), std::string::npos);
  EXPECT_NE(yomble::testing::Captured().find("0 processes are NOT terminated!"), std::string::npos);
}

// STOP and SUSPEND wait for the engine to go idle; an engine whose run
// hangs (the wait gives up) gets neither carried out: status 1 and a line.
TEST_F(CmdProcessor, StopAndSuspendOnAHungEngineAreRefused) {
  svc_.idle = false;
  for (uint32_t id : {uint32_t{CDURLO_CMD_STOP}, uint32_t{CDURLO_CMD_SUSPEND}}) {
    svc_.calls.clear();
    host_.calls.clear();
    yomble::testing::Clear();
    auto r = Record(id, 8);
    EXPECT_EQ(Send(r, 8, 8), 1) << id;
    // The flush has already happened when the wait gives up, so a refused STOP or SUSPEND has
    // still dropped the queued requests.
    EXPECT_EQ(svc_.calls, std::vector<std::string>({"flush", "idle"}));
    EXPECT_TRUE(host_.calls.empty());  // not suspended
    EXPECT_EQ(host_.state, 1);
    EXPECT_NE(yomble::testing::Captured().find("engine not idle (a run hung)"),
              std::string::npos);
  }
  // The refusal leaves nothing behind: once the engine is idle again the same processor suspends
  // normally.
  svc_.idle = true;
  auto r = Record(CDURLO_CMD_SUSPEND, 8);
  EXPECT_EQ(Send(r, 8, 8), 0);
  EXPECT_EQ(host_.calls, std::vector<std::string>({"suspend"}));
}

// The property number decides who receives the write. In the cases here 0x10xx, 0x11xx and 0x12xx
// go to propertyWrite, 0x1603 and 0x1604 to the back channel, and the small numbers to power, the
// program server or the host. The expected strings are decimal, so 0x1001 appears as 4097.
TEST_F(CmdProcessor, PropertiesByGroup) {
  struct Case {
    uint32_t property, value;
    char const* call;  // null: none
    bool unknown;
  } cases[] = {
      {0x1001, 7, "property 4097 7", false},  {0x1201, 1, "property 4609 1", false},
      {0x1101, 2, "property 4353 2", false},  {0x1603, 5, "rpc property 5635 5", false},
      {0x1604, 1, "rpc property 5636 1", false}, {0x00C0, 1, "up", false},
      {0x00C0, 0, "down", false},             {0x0001, 0, "info", false},
      {0x00B0, 0, nullptr, false},            {0x00B0, 3, nullptr, false},
      {0x1602, 1, nullptr, true},             {0x2345, 0, nullptr, true},
      {0xFF00, 0, nullptr, true},
  };
  for (Case const& c : cases) {
    // Both commands keep the property at +12 and the value at +16 and must behave alike, so each
    // case runs through both.
    for (uint32_t id : {uint32_t{CDURLO_CMD_CH_PROPERTY_WRITE}, uint32_t{CDURLO_CMD_CH_BUFFER_POOL_CONFIG_SET}}) {
      svc_.calls.clear();
      yomble::testing::Clear();
      auto r = Record(id, 20);
      SetWord(r, 12, c.property);
      SetWord(r, 16, c.value);
      // An unknown property is still answered with status 0. The host learns nothing from the
      // status; the sole sign is the "Unknown property" line.
      EXPECT_EQ(Send(r, 20, 20), 0) << c.property;
      if (c.call != nullptr) {
        EXPECT_EQ(svc_.calls, std::vector<std::string>({c.call})) << c.property;
      } else {
        EXPECT_TRUE(svc_.calls.empty()) << c.property;
      }
      EXPECT_EQ(yomble::testing::Captured().find("Unknown property") != std::string::npos, c.unknown) << c.property;
    }
  }
  // A repeat count the call manager refuses is answered failed, whichever
  // command carries it; any other refusal is still answered done.
  svc_.propertyRc = -1;
  for (uint32_t id : {uint32_t{CDURLO_CMD_CH_PROPERTY_WRITE}, uint32_t{CDURLO_CMD_CH_BUFFER_POOL_CONFIG_SET}}) {
    auto q = Record(id, 20);
    SetWord(q, 12, 0x1101);
    SetWord(q, 16, 1025);
    // Here propertyWrite fails for every property, yet just 0x1101, the repeat count, passes that
    // on as status 1. The same failure for 0x1102 and 0x1001 below is answered 0.
    EXPECT_EQ(Send(q, 20, 20), 1) << id;
    SetWord(q, 12, 0x1102);
    EXPECT_EQ(Send(q, 20, 20), 0) << id;
    SetWord(q, 12, 0x1001);
    EXPECT_EQ(Send(q, 20, 20), 0) << id;
  }
  svc_.propertyRc = 0;
  auto r = Record(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
  SetWord(r, 12, 0xB0);
  SetWord(r, 16, 2);
  EXPECT_EQ(Send(r, 20, 20), 0);
  // host_.calls was never cleared in this test, so finding one entry also shows that values 0 and
  // 3 of property 0xB0, sent in the loop above, did nothing on the host. Value 2 pauses for
  // 10000000 microseconds, which is 10 seconds.
  EXPECT_EQ(host_.calls, std::vector<std::string>({"pause 10000000"}));
  SetWord(r, 16, 1);
  Send(r, 20, 20);
  EXPECT_EQ(host_.calls.back(), "trap");
  // 0xA0 turns the program commands into stubs: status 2, no service.
  SetWord(r, 12, 0xA0);
  SetWord(r, 16, 1);
  Send(r, 20, 20);
  svc_.calls.clear();
  // The five program commands have consecutive ids, 0x200 to 0x204, so a plain count covers them.
  for (uint32_t id = CDURLO_CMD_LOAD_PROGRAM; id <= CDURLO_CMD_PROCEDURE_CALL; ++id) {
    // 2648 bytes is the largest layout of the group, so no size check can be the cause of the
    // refusal.
    auto q = Record(id, 2648);
    EXPECT_EQ(Send(q, 2648, 2648), 2) << id;
  }
  EXPECT_TRUE(svc_.calls.empty());
}

TEST_F(CmdProcessor, ProgramCommandsAndTheirTraces) {
  auto r = Record(CDURLO_CMD_LOAD_PROGRAM, 376);
  // The word at +368 is overwritten by the load: the host's 0x10 goes in and the new program id 5
  // comes out. The first two trace points show both values.
  SetWord(r, 368, 0x10);
  EXPECT_EQ(Send(r, 376, 376), 0);
  EXPECT_EQ(Word(r, 368), 5u);
  EXPECT_EQ(p_.isProgramLoaded, 1u);
  svc_.programId = 0xFFFFFFFF;
  p_.printEnable = true;
  yomble::testing::Clear();
  r = Record(CDURLO_CMD_LOAD_PROGRAM, 376);
  EXPECT_EQ(Send(r, 376, 376), 1);
  // A failed load still writes the invalid id into the record, so the host sees it next to status
  // 1.
  EXPECT_EQ(Word(r, 368), 0xFFFFFFFFu);
  EXPECT_NE(yomble::testing::Captured().find("program Id is invalid, load_program failed\n"), std::string::npos);
  r = Record(CDURLO_CMD_DSID_SET, 12);
  EXPECT_EQ(Send(r, 12, 12), 1);  // refused once a load was attempted
  r = Record(CDURLO_CMD_CREATE_PROCESS, 16);
  EXPECT_EQ(Send(r, 16, 16), 0);
  EXPECT_EQ(Word(r, 12), 3u);
  r = Record(CDURLO_CMD_TERMINATE_PROCESS, 16);
  SetWord(r, 12, 3);
  svc_.calls.clear();
  EXPECT_EQ(Send(r, 16, 16), 0);
  // The flush names the process, so that its repeated calls stop waiting.
  EXPECT_EQ(svc_.calls, std::vector<std::string>({"flush 1 3", "terminate 1 3"}));
  r = Record(CDURLO_CMD_UNLOAD_PROGRAM, 12);
  SetWord(r, 8, 0xFFFFFFFF);
  svc_.calls.clear();
  // Unloading id 0xFFFFFFFF is answered as done without asking the program manager. Its two trace
  // points are posted all the same.
  EXPECT_EQ(Send(r, 12, 12), 0);  // nothing deleted
  EXPECT_TRUE(svc_.calls.empty());
  r = Record(CDURLO_CMD_PROCEDURE_CALL, 2648);
  // The two halves of one 64-bit value, low word first. The call's begin point carries the high
  // half before the low one, and its end point carries the low half alone.
  SetWord(r, 32, 0x89ABCDEF);
  SetWord(r, 36, 0x01234567);
  EXPECT_EQ(Send(r, 2648, 2648), 0);
  // Each command posts an even code on entry and the next odd code at its end: load 0 and 1,
  // unload 2 and 3, create 4 and 5, terminate 6 and 7, call 8 and 9. The failed second load posts
  // its end point as well, with 0xFFFFFFFF as the id. DSID_SET posts none.
  const std::vector<TracePoint> expect = {
      {1, 0, 0x10, 0, 0, 0},        {1, 1, 5, 0, 0, 0},          {1, 0, 0, 0, 0, 0},
      {1, 1, 0xFFFFFFFF, 0, 0, 0},  {1, 4, 1, 0, 0, 0},          {1, 5, 1, 3, 0, 0},
      {1, 6, 1, 3, 0, 0},           {1, 7, 1, 3, 0, 0},          {1, 2, 0xFFFFFFFF, 0, 0, 0},
      {1, 3, 0xFFFFFFFF, 0, 0, 0},  {1, 8, 1, 0, 0x01234567, 0x89ABCDEF},
      {1, 9, 1, 0, 0x89ABCDEF, 0},
  };
  EXPECT_EQ(svc_.traces, expect);
}

// Each case takes a well-formed record and changes one word, or makes one service fail, so the
// status can be traced to that single cause. Priorities 1 and 8 are refused while 2 and 7 pass,
// which puts the accepted range at 2 to 7.
TEST_F(CmdProcessor, HostGivenIdsPrioritiesAndServiceFailuresAnswerStatusOne) {
  struct Case {
    char const* what;
    uint32_t id, size;
    uint32_t off, value;  // one word of the record
    int* rc;              // a service result to make fail
    uint16_t status;
  } cases[] = {
      {"create with program -1", CDURLO_CMD_CREATE_PROCESS, 16, 8, 0xFFFFFFFF, nullptr, 1},
      {"terminate with program -1", CDURLO_CMD_TERMINATE_PROCESS, 16, 8, 0xFFFFFFFF, nullptr, 1},
      {"call priority 1", CDURLO_CMD_PROCEDURE_CALL, 2648, 24, 1, nullptr, 1},
      {"call priority 8", CDURLO_CMD_PROCEDURE_CALL, 2648, 24, 8, nullptr, 1},
      {"call priority 7", CDURLO_CMD_PROCEDURE_CALL, 2648, 24, 7, nullptr, 0},
      {"call with 1000 buffers", CDURLO_CMD_PROCEDURE_CALL, 2648, 40, 1000, nullptr, 0},
      {"call not queued", CDURLO_CMD_PROCEDURE_CALL, 2648, 24, 2, &svc_.sendRc, 1},
      {"delete fails", CDURLO_CMD_UNLOAD_PROGRAM, 12, 8, 4, &svc_.deleteRc, 1},
      {"terminate fails", CDURLO_CMD_TERMINATE_PROCESS, 16, 8, 4, &svc_.terminateRc, 1},
      {"pmu base refused", CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 8, 0x12345000, &svc_.pmuRc, 1},
  };
  p_.printEnable = true;  // the call's buffer lines run too
  for (Case const& c : cases) {
    // The results are cleared before each case, as rc points straight into the shared fake and a
    // failure would carry over to the next command.
    svc_.sendRc = svc_.deleteRc = svc_.terminateRc = svc_.pmuRc = 0;
    if (c.rc != nullptr) *c.rc = -3;
    auto r = Record(c.id, c.size);
    SetWord(r, c.off, c.value);
    EXPECT_EQ(Send(r, c.size, c.size), c.status) << c.what;
  }
  EXPECT_TRUE(w_.stops.empty());
  // Without the services they need.
  CNuvoCmdProcessor bare("NUVO", &host_, {});
  // With no services at all, a command that needs one answers 1 instead of calling through a null
  // pointer. STOP is the exception with status 0, since there is nothing to check or drain.
  struct Bare {
    uint32_t id, size;
    uint16_t status;
  } bareCases[] = {
      {CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 1}, {CDURLO_CMD_IPC_ENDPOINT_SET, 36, 1},
      {CDURLO_CMD_LOAD_PROGRAM, 376, 1},      {CDURLO_CMD_PROCEDURE_CALL, 2648, 1},
      {CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, 1}, {CDURLO_CMD_STOP, 8, 0},
      {CDURLO_CMD_UNLOAD_PROGRAM, 12, 1},
  };
  for (Bare const& b : bareCases) {
    auto r = Record(b.id, b.size);
    yomble::testing::Clear();
    bare.Process(r.data(), b.size, b.size);
    EXPECT_EQ(Status(r), b.status) << b.id;
    if (b.id == CDURLO_CMD_IPC_ENDPOINT_SET) {
      // The refusal names the missing service and the size of the record, which tells it apart
      // from a refusal for bad rings.
      EXPECT_NE(yomble::testing::Captured().find("refused: pServer (size 36"), std::string::npos)
          << yomble::testing::Captured();
    }
  }
}

// Two layouts are accepted, 40 and 16 bytes, and each needs its own size as reply capacity. Bit 0
// of the byte at +32 says whether the event count at +24 is valid: with it the manager is asked
// for 12, without it for 4294967295, which is 0xFFFFFFFF. The 16-byte form ends before both
// fields, so it asks for 0xFFFFFFFF whatever lies behind it in the buffer.
TEST_F(CmdProcessor, StatisticsSizeForms) {
  struct Case {
    uint32_t size, cap;
    uint8_t flags;
    uint32_t managerSize;
    char const* count;  // the count the manager saw, null: not asked
    uint16_t status;
  } cases[] = {
      {40, 40, 1, 288, "stats 12", 0},         {40, 40, 0, 288, "stats 4294967295", 0},
      {16, 16, 1, 288, "stats 4294967295", 0}, {40, 40, 1, 0, "stats 12", 1},
      {24, 40, 1, 288, nullptr, 1},            {40, 39, 1, 288, nullptr, 1},
      {16, 15, 0, 288, nullptr, 1},            {41, 48, 1, 288, nullptr, 1},
  };
  for (Case const& c : cases) {
    svc_.calls.clear();
    svc_.statsSize = c.managerSize;
    // Built at 48 bytes for every case, so the fields at +24 and +32 can be written even when a
    // shorter size is sent.
    auto r = Record(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 48);
    SetWord(r, 24, 12);  // dbgEvents
    r[32] = c.flags;
    EXPECT_EQ(Send(r, c.size, c.cap), c.status) << c.size << " " << c.cap;
    if (c.count != nullptr) {
      EXPECT_EQ(svc_.calls, std::vector<std::string>({c.count}));
      // The manager's answer is stored at +12 even when it is 0 and the status is 1.
      EXPECT_EQ(Word(r, 12), c.managerSize);
    } else {
      EXPECT_TRUE(svc_.calls.empty());
    }
  }
}

TEST_F(CmdProcessor, IpcEndpointRingsDoorbellAndEndpointChecks) {
  // One word is changed per case. With a length of 0x1000, a ring at 0x00FFF000 ends at
  // 0x01000000, just where the accepted addresses begin, and one at 0xDFFFF800 runs on to
  // 0xE0000800. A ring at 0xFFFFFF00 ends beyond 32 bits, so a sum kept in 32 bits would come out
  // small. A write ring at 0x01000800 starts in the middle of the read ring. Doorbell 0x12 is no
  // multiple of 4, and a 32-bit register has bits 0 to 31.
  struct Case {
    char const* what;
    uint32_t off, value;
  } refused[] = {
      {"read ring below the window", 12, 0x00FFF000},
      {"read ring past the window", 12, 0xDFFFF800},
      {"write ring wraps", 20, 0xFFFFFF00},
      {"read ring of 255 bytes", 16, 255},
      {"write ring of 0 bytes", 24, 0},
      {"rings overlap", 20, 0x01000800},
      {"doorbell outside its block", 28, 0x1000},
      {"doorbell misaligned", 28, 0x12},
      {"doorbell bit 32", 32, 32},
  };
  for (Case const& c : refused) {
    svc_.calls.clear();
    host_.calls.clear();
    auto r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
    SetWord(r, c.off, c.value);
    EXPECT_EQ(Send(r, 36, 36), 1) << c.what;
    EXPECT_TRUE(host_.calls.empty()) << c.what;  // nothing wired
    EXPECT_TRUE(svc_.calls.empty()) << c.what;
  }
  auto r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  EXPECT_EQ(Send(r, 36, 36), 0);
  // The rings are wired in record order, read before write, and the same order is used when they
  // are unwired.
  EXPECT_EQ(host_.calls, std::vector<std::string>({"wire 16777216 4096", "wire 16781312 4096"}));
  EXPECT_EQ(svc_.calls,
            std::vector<std::string>({"start", "set 104 10758392204 256", "regsap", "start", "setup"}));
  r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  EXPECT_EQ(Send(r, 36, 36), 1);  // already set
  // The unset names endpoint 0 only, and unwires what the set wired.
  r = Record(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36);
  SetWord(r, 8, 1);
  EXPECT_EQ(Send(r, 36, 36), 1);
  host_.calls.clear();
  svc_.calls.clear();
  r = Record(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36);
  SetWord(r, 12, 0x02000000);  // other addresses than were set
  EXPECT_EQ(Send(r, 36, 36), 0);
  // The unwired addresses come from what the processor remembered at the set, not from this
  // record. Trusting the record would leave the real rings wired.
  EXPECT_EQ(host_.calls, std::vector<std::string>({"unwire 16777216 4096", "unwire 16781312 4096"}));
  EXPECT_EQ(svc_.calls, std::vector<std::string>({"unset 0", "wait idle", "stop"}));
  host_.calls.clear();
  EXPECT_EQ(Send(r, 36, 36), 0);  // a second unset has nothing to unwire
  EXPECT_TRUE(host_.calls.empty());
  // An endpoint that stays draining past the bus's limit: the bus is stopped
  // and the rings unwired all the same, and the host hears the unset failed.
  r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  // ASSERT, because the steps after it mean nothing unless an endpoint is set.
  ASSERT_EQ(Send(r, 36, 36), 0);
  host_.calls.clear();
  svc_.calls.clear();
  svc_.waitRc = 1;
  r = Record(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36);
  EXPECT_EQ(Send(r, 36, 36), 1);
  EXPECT_EQ(host_.calls, std::vector<std::string>({"unwire 16777216 4096", "unwire 16781312 4096"}));
  // The bus is told to unset, then waited for, then stopped. The failed wait changes the status
  // and not the sequence, so the rings do not stay wired.
  EXPECT_EQ(svc_.calls, std::vector<std::string>({"unset 0", "wait idle", "stop"}));
  svc_.waitRc = 0;
  host_.calls.clear();
  // A media bus that refuses the endpoint leaves nothing wired.
  svc_.setRc = 1;
  r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  EXPECT_EQ(Send(r, 36, 36), 1);
  // The rings are wired before the bus is asked, so its refusal has to undo both. The trailing
  // unwire pair is that rollback.
  EXPECT_EQ(host_.calls, std::vector<std::string>({"wire 16777216 4096", "wire 16781312 4096",
                                                   "unwire 16777216 4096", "unwire 16781312 4096"}));
}

// Info takes a plain function pointer with no context argument, so the collected text has to live
// in a global. It must be cleared before each use.
std::string gInfo;
// Stands in for printf and appends each formatted piece to gInfo. A piece of 256 or more
// characters would be cut to 255 here, while the return value would still give its full length.
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  gInfo += line;
  return n;
}

// The log holds 16 entries in a ring, while the numbers shown keep counting. After 16 pings and
// one unknown id the entries run from 16 down to 1, and number 0 has been overwritten.
TEST_F(CmdProcessor, InfoShowsTheLastSixteenCommandsNewestFirst) {
  gInfo.clear();
  p_.Info(&Collect);
  // "(nil)" is how glibc prints a null pointer with %p.
  EXPECT_EQ(gInfo, "  Streams = 3\n  Controller = (nil)\n  Command log [Last issued first]:\n"
                   "    No commands issued so far.\n");
  for (int i = 0; i < 16; ++i) {
    auto r = Record(CDURLO_CMD_PING, 8);
    Send(r, 8, 8);
  }
  auto r = Record(0x4242, 8);  // an unknown id is logged and answered
  EXPECT_EQ(Send(r, 8, 8), 0);
  gInfo.clear();
  p_.Info(&Collect);
  EXPECT_NE(gInfo.find("    [00000016] ->        0x004242 [UNKNOWN ID]\n"), std::string::npos);
  EXPECT_NE(gInfo.find("    [00000015] ->        0x000011 [CDURLO_CMD_PING]\n"), std::string::npos);
  EXPECT_NE(gInfo.find("    [00000001] ->"), std::string::npos);
  EXPECT_EQ(gInfo.find("    [00000000] ->"), std::string::npos);
  // A record too short for a header is handed back untouched.
  std::vector<uint8_t> tiny = {1, 2, 3, 4, 5, 6};
  host_.posts.clear();
  p_.Process(tiny.data(), 6, 64);
  // The record is posted with its own 6 bytes and not with the capacity of 64. No status can be
  // written, because the status field would end at byte 8.
  EXPECT_EQ(host_.posts, std::vector<uint32_t>({6}));
  EXPECT_EQ(tiny, std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));
  // The count goes past the 16 entries the log can hold, and the short record did not add to it.
  EXPECT_EQ(p_.logCount(), 17u);
}

TEST_F(CmdProcessor, PowerDownRpcCheckAndEnable) {
  auto r = Record(CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD, 12);
  EXPECT_EQ(Send(r, 12, 12), 0);
  EXPECT_EQ(host_.calls, std::vector<std::string>({"rpc check"}));  // after the reply
  EXPECT_EQ(host_.posts.size(), 1u);
  r = Record(CDURLO_CMD_RPC_ENABLE, 12);
  SetWord(r, 8, 9);
  EXPECT_EQ(Send(r, 12, 12), 0);
  EXPECT_EQ(svc_.calls, std::vector<std::string>({"rpc enable 9"}));
  r = Record(CDURLO_CMD_TRACE_ENABLE, 12);
  SetWord(r, 8, 7);
  EXPECT_EQ(Send(r, 12, 12), 0);
  // 5634 is 0x1602. The host cannot write this property through the property commands, where it
  // counts as unknown, so TRACE_ENABLE is the way to reach it.
  EXPECT_EQ(svc_.calls.back(), "rpc property 5634 7");
  r = Record(CDURLO_CMD_POWER_DOWN, 8);
  host_.posts.clear();
  p_.Process(r.data(), 8, 8);
  EXPECT_TRUE(host_.posts.empty());
  EXPECT_EQ(host_.calls.back(), "shutdown");
}

}  // namespace

namespace {

// The channel state machines' handlers name the command being processed
// and the channel word at +8 of its record (0 when the record is shorter).
TEST_F(CmdProcessor, ChannelCommandLinesNameTheCurrentCommandAndItsChannelWord) {
  w_.timebase.SetCounter(48000000);  // 2 s at 24 MHz
  // The processor is never handed this buffer, so it finds it through shared state. The buffer has
  // to exist while ChannelCmd runs below for the executed line to arrive in it.
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 1024);
  p_.printEnable = true;
  auto r = Record(CDURLO_CMD_PING, 12);
  // The channel is printed in hex without a prefix, so 0x2A appears as "2a".
  SetWord(r, 8, 0x2A);
  Send(r, 12, 12);
  yomble::testing::Clear();
  // Returns 0 for a command the channel accepts. The invalid handler returns -1 and adds "NOT
  // READY" to its line. Neither takes an argument, as both use what the processor remembers of the
  // last record.
  EXPECT_EQ(p_.ChannelCmd(), 0);
  EXPECT_NE(yomble::testing::Captured().find("[NUVO: 2.000000] CH = 2a CMD = 0x11 [CDURLO_CMD_PING]\n"),
            std::string::npos)
      << yomble::testing::Captured();
  EXPECT_EQ(p_.ChannelCmdInvalid(), -1);
  EXPECT_NE(yomble::testing::Captured().find("CH = 2a NOT READY, CMD = 0x11 [CDURLO_CMD_PING]\n"),
            std::string::npos);
  // The executed line goes into the trace buffer only with bit 30 of the
  // debug level.
  auto executed = [&] {
    for (uint32_t i = 0; i < 1024; ++i) {
      if (strstr(tb.Entries()[i].text, "Executed.") != nullptr) return std::string(tb.Entries()[i].text);
    }
    return std::string();
  };
  EXPECT_EQ(executed(), "");
  p_.dbgLevel = 1 << 30;
  p_.ChannelCmd();
  // Both times read the same unmoved counter, so the delta is 0.
  EXPECT_EQ(executed(), "[NUVO: 2.000000 (delta: 0.000000 us)] CMD = 0x11 [CDURLO_CMD_PING] Executed.");
  // The 8-byte record ends where the channel word would begin, so channel 0 is reported in place
  // of the earlier 2a.
  auto shortRecord = Record(CDURLO_CMD_PING, 8);
  Send(shortRecord, 8, 8);
  yomble::testing::Clear();
  p_.ChannelCmdInvalid();
  EXPECT_NE(yomble::testing::Captured().find("CH = 0 NOT READY, CMD = 0x11 [CDURLO_CMD_PING]\n"), std::string::npos);
  // Printing off: no line.
  p_.printEnable = false;
  yomble::testing::Clear();
  p_.ChannelCmd();
  EXPECT_EQ(yomble::testing::Captured().find("CH = "), std::string::npos);
}

// Property 1 (the server's program information) without a server is
// reported by its check and still answered.
TEST_F(CmdProcessor, ProgramInformationWithoutAServerIsReported) {
  CNuvoCmdProcessor bare("NUVO", &host_, {});
  auto r = Record(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
  SetWord(r, 12, 0x0001);
  yomble::testing::Clear();
  bare.Process(r.data(), 20, 20);
  EXPECT_EQ(Status(r), 0);
  // The failed assert is recorded by World and execution goes on, which is why the command can
  // still end with status 0.
  EXPECT_EQ(w_.stops, std::vector<std::string>({"pServer"}));
  EXPECT_NE(yomble::testing::Captured().find("ASSERT: ./durlo/controller/target/CNUVOController:570: pServer"),
            std::string::npos)
      << yomble::testing::Captured();
}

// A reply the channel does not take is logged with its check, and the
// processor goes on.
// A reply with the reply capacity names "rcLocal == 0", one of a fixed
// size "rc == 0".
TEST_F(CmdProcessor, AReplyThatCannotBePostedIsLogged) {
  struct Case {
    uint32_t id, size;
    char const* line;
    char const* other;  // the check it must not name
  } cases[] = {
      {CDURLO_CMD_PING, 8, ":1749: rcLocal == 0: reply of CMD 0x11 [CDURLO_CMD_PING] could not be posted", "rc == 0"},
      {CDURLO_CMD_CONFIG_GET, 16, "rc == 0: reply of CMD 0x03 [CDURLO_CMD_CONFIG_GET] could not be posted",
       "rcLocal"},
      {CDURLO_CMD_PLATFORM_INFO, 48, "rc == 0: reply of CMD 0x0f [CDURLO_CMD_PLATFORM_INFO] could not be posted",
       "rcLocal"},
  };
  for (Case const& c : cases) {
    host_.postRc = 1;
    yomble::testing::Clear();
    auto r = Record(c.id, c.size);
    Send(r, c.size, c.size);
    const std::string out = yomble::testing::Captured();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find(c.other), std::string::npos) << out;
    host_.postRc = 0;
    // The same processor answers normally once posts succeed again, so the failed post left no
    // lasting state.
    EXPECT_EQ(Send(r, c.size, c.size), 0);
  }
  EXPECT_TRUE(w_.stops.empty());
}

// A size or reply capacity that breaks one of the checks of a record's
// layout is refused with that check, naming the record.
TEST_F(CmdProcessor, ASizeOrCapacityRefusalNamesItsCheck) {
  struct Case {
    uint32_t id, size, cap;
    char const* check;
  } cases[] = {
      {CDURLO_CMD_RESET, 12, 64, "insize == sizeof(struct sCDurloCmdReset)"},
      {CDURLO_CMD_CONFIG_GET, 20, 64, "insize == sizeof(struct sCDurloCmdConfigGet)"},
      {CDURLO_CMD_CONFIG_GET, 16, 12, "*outsize >= sizeof(struct sCDurloCmdConfigGet)"},
      {CDURLO_CMD_PRINT_ENABLE, 16, 64, "insize == sizeof(struct sCDurloCmdPrintEnable)"},
      {CDURLO_CMD_PRINT_ENABLE, 12, 8, "*outsize >= sizeof(struct sCDurloCmdPrintEnable)"},
      {CDURLO_CMD_TIMEPROFILE_START, 12, 64, "insize == sizeof(struct sCDurloCmdTimeProfileStart)"},
      {CDURLO_CMD_TIMEPROFILE_STOP, 12, 64, "insize == sizeof(struct sCDurloCmdTimeProfileStop)"},
      {CDURLO_CMD_TIMEPROFILE_SHOW, 12, 64, "insize == sizeof(struct sCDurloCmdTimeProfileShow)"},
      {CDURLO_CMD_POWER_DOWN, 12, 64, "insize == sizeof(struct sCDurloCmdPowerDown)"},
      {CDURLO_CMD_PLATFORM_INFO, 44, 64, "insize == sizeof(struct sCDurloCmdPlatformInfo)"},
      {CDURLO_CMD_PLATFORM_INFO, 48, 44, "*outsize >= sizeof(struct sCDurloCmdPlatformInfo)"},
      {CDURLO_CMD_POWER_DEVICE_ON, 16, 64, "insize == sizeof(struct sCDurloCmdPowerSupplyControl)"},
      {CDURLO_CMD_POWER_DEVICE_OFF, 12, 8, "*outsize >= sizeof(struct sCDurloCmdPowerSupplyControl)"},
      {CDURLO_CMD_POWER_DEVICE_OFF, 8, 64, "insize == sizeof(struct sCDurloCmdPowerSupplyControl)"},
      {CDURLO_CMD_POWER_DEVICE_ON, 12, 8, "*outsize >= sizeof(struct sCDurloCmdPowerSupplyControl)"},
      {CDURLO_CMD_TRACE_ENABLE, 8, 64, "insize == sizeof(struct sCDurloCmdTraceEnable)"},
      {CDURLO_CMD_TRACE_ENABLE, 12, 8, "*outsize >= sizeof(struct sCDurloCmdTraceEnable)"},
      {CDURLO_CMD_SUSPEND, 12, 64, "insize == sizeof (struct sCDurloCmdSuspend)"},
      {CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, 36, "*outsize >= sizeof(struct sCDurloCmdStatsBufferSize)"},
      {CDURLO_CMD_STATS_BUFFER_SIZE_GET, 16, 12, "*outsize >= sizeof(struct sCDurloCmdStatsBufferSizeV0)"},
      {CDURLO_CMD_BUILDINFO, 160, 168, "needs at least 168 bytes and a reply capacity of 168"},
      {CDURLO_CMD_MCACHE_SIZE_GET, 12, 8, "needs at least 12 bytes and a reply capacity of 12"},
  };
  for (Case const& c : cases) {
    svc_.calls.clear();
    host_.calls.clear();
    auto r = Record(c.id, 48);
    yomble::testing::Clear();
    EXPECT_EQ(Send(r, c.size, c.cap), 1) << c.check;
    // The check is searched for with the text on either side of it, so a condition that merely
    // begins the same way cannot pass.
    std::string want = "] refused: ";
    want += c.check;
    want += " (size ";
    const std::string out = yomble::testing::Captured();
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_TRUE(svc_.calls.empty()) << c.check;
    EXPECT_TRUE(host_.calls.empty()) << c.check;
  }
}

}  // namespace

namespace {

// With printing on, each command prints the common line or its own; the
// ids answered at once and CH_DATA_FILE_LOAD print nothing. With printing
// off none of these lines appears.
TEST_F(CmdProcessor, EachCommandPrintsItsLinesOnlyWhilePrintingIsOn) {
  struct Case {
    uint32_t id, size;
    uint32_t off, value;  // one word of the record (off 0: none)
    std::vector<std::string> lines;
  } cases[] = {
      {CDURLO_CMD_CONFIG_GET, 16, 0, 0, {"[NUVO] CMD = 0x03 [CDURLO_CMD_CONFIG_GET]\n"}},
      {CDURLO_CMD_PING, 8, 0, 0, {}},
      {CDURLO_CMD_REG_FILE_LOAD, 8, 0, 0, {}},
      {CDURLO_CMD_CH_ERROR_NOTIFICATION, 8, 0, 0, {}},
      {CDURLO_CMD_BACK_CHANNEL_RPC, 8, 0, 0, {}},
      {CDURLO_CMD_CH_DATA_FILE_LOAD, 8, 0, 0, {}},
      {CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD, 12, 8, 0x77,
       {"[NUVO] CMD = 0x0d [CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD]\n", "RPC Id is 0x77\n"}},
      {CDURLO_CMD_RPC_ENABLE, 12, 8, 0x1F, {"[NUVO] CMD = 0x0e [CDURLO_CMD_RPC_ENABLE] [0x1f]\n"}},
      {CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 8, 0x2000,
       {"[NUVO] CMD = 0x0c [CDURLO_CMD_SET_DURLO_PMU_BASE]\n", "PMU base is 0x2000\n"}},
      {CDURLO_CMD_PLATFORM_INFO, 48, 8, 0x1234,
       {"[NUVO] CMD = 0x0f [CDURLO_CMD_PLATFORM_INFO]\n", " PlatForm ID = 0x001234, rev 0000\n"}},
      {CDURLO_CMD_POWER_DEVICE_OFF, 12, 8, 0x5, {"[NUVO]  CMD = 0x14 [CDURLO_CMD_POWER_DEVICE_OFF] : Device Power=0x5\n"}},
      {CDURLO_CMD_FW_RUN_MODE, 12, 8, 0x10003, {"[NUVO]  CMD = 0x0a [CDURLO_CMD_FW_RUN_MODE] : MODE = 0x3\n"}},
      {CDURLO_CMD_TRACE_ENABLE, 12, 8, 0x7, {"[NUVO] CMD = 0x21 [CDURLO_CMD_TRACE_ENABLE] flags 0x7 \n"}},
      {CDURLO_CMD_RESOURCE_INFO_GET, 28, 0, 0,
       {"[NUVO] CMD = 0x22 [CDURLO_CMD_RESOURCE_INFO_GET]\n", "resource_info_get: maxProgram=240, maxProcess=496, maxProcPerProg=128, maxCallPerProcess=32, "
        "maxRequestPerPriority=32\n"}},
      {CDURLO_CMD_STATS_BUFFER_SIZE_GET, 16, 0, 0,
       {"[NUVO] CMD = 0x23 [CDURLO_CMD_STATS_BUFFER_SIZE_GET]\n",
        "stats_buffer_size[1]: 288 validCount 0 logEvents 0 dbgEvents 0\n"}},
      {CDURLO_CMD_IPC_ENDPOINT_SET, 36, 0, 0,
       {"[NUVO]  CMD = 0x15 [CDURLO_CMD_IPC_ENDPOINT_SET] : id = 21\n",
        "readBufAddr 0x1000000, writeBufAddr 0x1001000, readBufLen 0x1000, writeBufLen 0x1000, DoorBellBit 0x3, "
        "DoorBellReg 0x10\n"}},
      {CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 0, 0,
       {"[NUVO]  CMD = 0x16 [CDURLO_CMD_IPC_ENDPOINT_UNSET] : id = 22\n",
        "ReadRinbBufAddr 0x1000000, writeBufAddr 0x1001000, readBufLen 0x1000, writeBufLen 0x1000, DoorBellBit "
        "0x3, DoorBellReg 0x10\n"}},
  };
  for (bool on : {true, false}) {
    for (Case const& c : cases) {
      p_.printEnable = on;
      auto r = Record(c.id, c.size);
      // Offset 0 can mean "no word" because it belongs to the header, which no case needs to
      // change.
      if (c.off != 0) SetWord(r, c.off, c.value);
      yomble::testing::Clear();
      EXPECT_EQ(Send(r, c.size, c.size), 0) << c.id;
      const std::string out = yomble::testing::Captured();
      std::string want;
      for (std::string const& line : c.lines) want += line;
      EXPECT_EQ(out, on ? want : "") << std::hex << c.id;
    }
  }
}

// A statistics request of neither form prints its size while printing is
// on and is refused either way; a 40-byte request short of reply capacity
// is refused without that line.
TEST_F(CmdProcessor, AStatisticsRequestOfAnotherSizeIsPrintedAndRefused) {
  // The size is judged before the capacity: 8 bytes with capacity 0 still gets the size line. 40
  // bytes with capacity 39 has a valid size, so it gets none although printing is on.
  struct Case {
    uint32_t size, cap;
    bool on;
    char const* line;  // null: no size line
  } cases[] = {
      {24, 48, true, "Invalid command size CDURLO_CMD_STATS_BUFFER_SIZE_GET 24"},
      {12, 48, true, "Invalid command size CDURLO_CMD_STATS_BUFFER_SIZE_GET 12"},
      {8, 0, true, "Invalid command size CDURLO_CMD_STATS_BUFFER_SIZE_GET 8"},
      {41, 48, true, "Invalid command size CDURLO_CMD_STATS_BUFFER_SIZE_GET 41"},
      {24, 48, false, nullptr},
      {40, 39, true, nullptr},
  };
  for (Case const& c : cases) {
    p_.printEnable = c.on;
    svc_.calls.clear();
    auto r = Record(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 48);
    yomble::testing::Clear();
    EXPECT_EQ(Send(r, c.size, c.cap), 1) << c.size;
    const std::string out = yomble::testing::Captured();
    EXPECT_EQ(out.find("Invalid command size") != std::string::npos, c.line != nullptr) << out;
    if (c.line != nullptr) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // The ERR line appears whether printing is on or off; printEnable controls just the size line
    // before it.
    EXPECT_NE(out.find("ERR: "), std::string::npos) << out;
    EXPECT_TRUE(svc_.calls.empty());
  }
}

// An id without a name is "UNKNOWN ID", reported from debug level 10.
TEST_F(CmdProcessor, AnIdWithoutANameIsUnknownAndReportedFromLevelTen) {
  // The two levels on either side of the threshold. The returned text is the same for both, and
  // only the report depends on the level.
  for (int level : {10, 9}) {
    p_.dbgLevel = level;
    yomble::testing::Clear();
    EXPECT_STREQ(p_.CmdStringGet(0x4242), "UNKNOWN ID");
    const std::string out = yomble::testing::Captured();
    EXPECT_EQ(out.find("ERR: ") != std::string::npos, level >= 10) << out;
    EXPECT_EQ(out.find("./durlo/controller/target/CNuvoControllerStringsWendo") != std::string::npos, level >= 10)
        << out;
    EXPECT_EQ(out.find(":33") != std::string::npos, level >= 10) << out;
    EXPECT_EQ(out.find("ID 0x4242 not supported!") != std::string::npos, level >= 10) << out;
  }
  yomble::testing::Clear();
  EXPECT_STREQ(p_.CmdStringGet(CDURLO_CMD_DSID_SET), "CDURLO_CMD_DSID_SET");
  EXPECT_EQ(yomble::testing::Captured(), "");
}

// The endpoint set and unset post their trace points with the rings and
// the doorbell, and end with their own.
TEST_F(CmdProcessor, IpcEndpointTracePoints) {
  auto r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  EXPECT_EQ(Send(r, 36, 36), 0);
  r = Record(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36);
  EXPECT_EQ(Send(r, 36, 36), 0);
  // The first point of each pair carries the read ring, the write ring, the doorbell register and
  // its bit, in that order. The closing point carries zeros. The codes continue the begin and end
  // pairing of the program commands, with 10 and 11 for set and 12 and 13 for unset.
  const std::vector<TracePoint> expect = {
      {1, 10, 0x01000000, 0x01001000, 0x10, 3},
      {1, 11, 0, 0, 0, 0},
      {1, 12, 0x01000000, 0x01001000, 0x10, 3},
      {1, 13, 0, 0, 0, 0},
  };
  EXPECT_EQ(svc_.traces, expect);
}

}  // namespace

namespace {

// A check that fails comes before the command's action: DSID_SET after a
// load prints no dsid line and reaches no engine, and IPC_ENDPOINT_SET
// without a program server posts no trace point and prints no ring line.
TEST_F(CmdProcessor, ARefusedCommandPrintsAndTracesNothingOfItsAction) {
  p_.printEnable = true;
  auto r = Record(CDURLO_CMD_DSID_SET, 12);
  SetWord(r, 8, 4);
  yomble::testing::Clear();
  EXPECT_EQ(Send(r, 12, 12), 0);
  EXPECT_EQ(yomble::testing::Captured(), "[NUVO] CMD = 0x25 [CDURLO_CMD_DSID_SET], dsid=4\n");
  EXPECT_EQ(svc_.calls, std::vector<std::string>({"dsid 4"}));
  // Set directly instead of loading a program, which would add calls and output of its own.
  p_.isProgramLoaded = 1;
  svc_.calls.clear();
  yomble::testing::Clear();
  // The same record is sent again. The status in it goes from 0 to 1, so the loaded flag alone
  // makes the difference.
  EXPECT_EQ(Send(r, 12, 12), 1);
  EXPECT_EQ(yomble::testing::Captured().find("dsid="), std::string::npos) << yomble::testing::Captured();
  EXPECT_NE(yomble::testing::Captured().find("!isProgramLoaded"), std::string::npos);
  EXPECT_TRUE(svc_.calls.empty());

  // Every service but the program server is present. The back channel could therefore take a trace
  // point, and an empty trace list shows that the server check came before it.
  CNuvoCmdProcessor::Services noServer = Services();
  noServer.server = nullptr;
  CNuvoCmdProcessor p("NUVO", &host_, noServer);
  p.printEnable = true;
  r = Record(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  yomble::testing::Clear();
  p.Process(r.data(), 36, 36);
  EXPECT_EQ(Status(r), 1);
  EXPECT_TRUE(svc_.traces.empty());
  EXPECT_EQ(yomble::testing::Captured().find("readBufAddr"), std::string::npos) << yomble::testing::Captured();
  EXPECT_EQ(yomble::testing::Captured().find(": id = "), std::string::npos);
  EXPECT_NE(yomble::testing::Captured().find("refused: pServer"), std::string::npos);
}

}  // namespace
