// The camera links on a booted kernel: face-sensor payloads decoded (and
// refused), the pending-time exchange, and the links' and the router's
// refusals of malformed requests while no interrupt endpoint is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/camera_links.h"
#include "Kavren/packet.h"
#include "Kavren/ring.h"
#include "data_event.h"
#include "link_rings.h"
#include "Kavren/RunLoop.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/heap.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "soc/bus.h"
#include "soc/device.h"

namespace {

// Each row is decoded into a fresh record, with 555 handed in as the caller's time. Kind 0 carries
// its own time and is refused at 48 bytes but taken at 49; kind 1 has none, so its record gets the
// 555 and two bytes are enough.
TEST(GlimraDecode, PayloadKindsAndLengths) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint32_t status;
  };
  // All zeroes, so byte 0, the kind, is already 0. The value is two bytes, low byte first: 0x21 at
  // offset 17 and 0x43 at offset 18 read as 0x4321.
  std::vector<uint8_t> kind0(49, 0);
  kind0[9] = 0x44;   // time, low byte
  kind0[17] = 0x21;  // value
  kind0[18] = 0x43;
  const std::vector<Case> cases = {
      {"kind 0, 48 bytes", std::vector<uint8_t>(48, 0), KAVREN_ERROR},
      {"kind 0, 49 bytes", kind0, KAVREN_OK},
      {"kind 1, 1 byte", {1}, KAVREN_ERROR},
      {"kind 1, 2 bytes", {1, 7}, KAVREN_OK},
      {"kind 2", {2, 0, 0}, KAVREN_UNSUPPORTED},
      {"empty", {}, KAVREN_ERROR},
  };
  for (const Case& c : cases) {
    GlimraRecord r;
    // An empty vector's data() may or may not be null, so the empty row passes a null pointer
    // outright. The decoder must refuse a null payload of length 0 without reading it.
    EXPECT_EQ(Glimra::decode(c.payload.empty() ? nullptr : c.payload.data(), c.payload.size(), 555, &r), c.status)
        << c.what;
    // This compares pointers, not text: c refers to the table's own row, so the pointer is equal
    // only for that row. The rows are named by index here and below, so a row put in ahead of them
    // moves these checks to another case.
    if (c.what == cases[1].what) {
      EXPECT_EQ(r.time, 0x44u);
      EXPECT_EQ(r.value, 0x4321);
      EXPECT_EQ(r.kind, 0);
    }
    if (c.what == cases[3].what) {
      EXPECT_EQ(r.time, 555u);
      EXPECT_EQ(r.kind, 1);
      EXPECT_EQ(r.state, 7);
    }
  }
}

// The hex dump of a payload: its title, then a line a 16 bytes (the last
// one shorter); nothing after them. A 20-byte payload is a title, one full
// line and one line of 4 bytes.
TEST(GlimraHexDump, ATitleThenALineASixteenBytes) {
  // One 30-byte buffer, 0xA0 to 0xBD, serves every row. The row's length, not the buffer's size,
  // must decide where the dump stops: at 20 the last byte shown is 0xB3.
  std::vector<uint8_t> payload(30);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(0xA0 + i);
  const std::string full = "00000000: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af ";
  struct Case {
    uint64_t length;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {20, {"== glimra_payload (size=20) ==", full, "00000010: b0 b1 b2 b3 "}},
      {30, {"== glimra_payload (size=30) ==", full, "00000010: b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 ba bb bc bd "}},
      {16, {"== glimra_payload (size=16) ==", full}},
      {0, {"== glimra_payload (size=0) =="}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    char line[Glimra::kHexDumpLine];
    for (uint32_t i = 0; i < 10 && Glimra::hexDumpLine(payload.data(), c.length, i, line, sizeof line) != 0; ++i)
      got.emplace_back(line);
    EXPECT_EQ(got, c.lines) << c.length;
  }
}

// Each test boots a fresh machine, so the links' own state starts afresh
// as the image's cold boot has it (the "glimra" run loop of an earlier
// machine is gone).
class CameraLinksTest : public nimbra::testing::KernelTest {
 protected:
  CameraLinksTest() { KAVREN_camera_links_reset(); }
};

// The calls are made inside the booted kernel and their results kept in these locals; the checks
// wait until Run() has returned. Command 128 stores a pending time, and command 27 hands it out
// and clears it, so a second 27 finds nothing.
TEST_F(CameraLinksTest, PendingTimeIsAnsweredOnce) {
  uint32_t st_set = 1, st_first = 1, st_second = 1, st_short = 1;
  // The second length starts at 9 so that the 0 expected later can only have been written by the
  // refused call.
  uint64_t first_length = 0, second_length = 9;
  std::vector<uint8_t> answer(96);
  Boot([&] {
    BecomeMainThread(15);
    static Glimra g;
    uint8_t in[12] = {};  // word 0 zero: the text follows
    std::memcpy(in + 4, "sync", 5);
    uint64_t n = 0;
    // Seven bytes end inside the text, so the command is refused. It runs before the full command,
    // so what command 27 reads afterwards comes from the accepted one.
    st_short = g.handleCommand(128, in, 7, nullptr, &n);
    st_set = g.handleCommand(128, in, sizeof in, nullptr, &n);
    // The length is the room on the way in and the number of bytes answered on the way out, here
    // 96 both times.
    first_length = answer.size();
    st_first = g.handleCommand(27, nullptr, 0, answer.data(), &first_length);
    // The refused call is given the same buffer as the first one, and the buffer is checked after
    // both. The checks of byte 16 and of the text therefore also need the refusal to leave those
    // bytes as they were.
    st_second = g.handleCommand(27, nullptr, 0, answer.data(), &second_length);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st_short, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(st_set, KAVREN_OK);
  EXPECT_EQ(st_first, KAVREN_OK);
  EXPECT_EQ(first_length, 96u);
  EXPECT_EQ(answer[16], 1);  // pending
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data() + 17)), "sync");
  EXPECT_EQ(st_second, KAVREN_NOT_READY);
  EXPECT_EQ(second_length, 0u);
}

// A control sub-packet of the camera side (operation 275): the word at
// offset 2 of its payload is the tag, and the payload after its first four
// bytes goes to the link's own operation its type names (here command 128,
// whose pending time command 27 then answers). A payload too short for the
// tag, an operation only the image issues or no packet are refused.
TEST_F(CameraLinksTest, AControlSubPacketRunsTheLinksOwnOperation) {
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t payload;  // bytes
    bool packet;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"command 128", 128, 16, true, KAVREN_OK},
      {"no room for the tag", 128, 9, true, KAVREN_BAD_ARGUMENT},
      {"an internal operation", KAVREN_OP_HOST_DATA, 16, true, KAVREN_BAD_ARGUMENT},
      {"a broadcast", KAVREN_OP_BROADCAST, 16, true, KAVREN_BAD_ARGUMENT},
      {"an i2c command without i2c", 0x55, 16, true, KAVREN_NO_DEVICE},
      {"no packet", 128, 16, false, KAVREN_BAD_ARGUMENT},
  };
  std::vector<uint32_t> got;
  uint64_t tag = 0, stamp = 0;
  uint32_t pending = 1;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static IspControl c;
    static kavren_service_entry row;
    // The row pairs the common service handler with the link it works on. It is initialised by
    // hand, with no loop, because the test sends its operations straight to the row and needs no
    // service table.
    row = {"ispcontrol", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &c, 100, 0, 0x10000002, 0, 0};
    KAVREN_service_call(&row, KAVREN_OP_INIT, 0, reinterpret_cast<uintptr_t>(&row), 0, 0, nullptr);
    for (const Case& k : cases) {
      std::vector<uint8_t> packet(sizeof(kavren_packet_header) + k.payload, 0);
      kavren_packet_header h{};
      h.length = k.payload;
      h.version = KAVREN_PACKET_VERSION;
      // The packet kind sits in the high four bits of its byte; the low four stay 0.
      h.kind = KAVREN_KIND_CONTROL << 4;
      h.type = k.type;
      std::memcpy(packet.data(), &h, sizeof h);
      uint8_t* payload = packet.data() + sizeof h;
      // Each byte is 0x10 plus its offset, so an expected value shows where it was read. Offsets 2
      // to 9 hold 0x12 to 0x19, which read low byte first give 0x1918171615141312.
      for (uint32_t i = 0; i < k.payload; ++i) payload[i] = uint8_t(0x10 + i);
      // The packet is built for every row, and the one without a packet only passes address 0 in
      // its place.
      got.push_back(KAVREN_service_call(&row, KAVREN_OP_HOST_CONTROL,
                                        k.packet ? reinterpret_cast<uintptr_t>(packet.data()) : 0, 0, 0, 0, nullptr));
      // The link is asked right after the first row, before the refused rows that follow could
      // touch its tag or its pending time. Command 27 also uses the pending time up, so it is
      // asked once.
      if (k.what == cases[0].what) {
        tag = c.controlTag();
        uint8_t answer[96] = {};
        uint64_t n = sizeof answer;
        pending = c.handleCommand(27, nullptr, 0, answer, &n);
        // Command 128's first word is not zero here (0x17161514), so its input is taken as a stamp
        // and not as text. The stamp comes back in the first 8 bytes of the answer.
        std::memcpy(&stamp, answer, 8);
      }
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(tag, 0x1918171615141312u);    // payload bytes 2..9
  EXPECT_EQ(pending, KAVREN_OK);          // command 128 ran on the link
  EXPECT_EQ(stamp, 0x1B1A191817161514u);  // its stamp: payload bytes 4..11
}

// The face-sensor link is called with no endpoint and the router with no service table. The
// statuses also show which check comes first when a request is wrong in more than one way.
TEST_F(CameraLinksTest, RequestsWithoutTheirLinkAreRefused) {
  struct Case {
    const char* what;
    uint32_t key;
    std::vector<uint8_t> value;
    uint32_t status;
  };
  // Without an endpoint even a key the link does not have answers "no device"; once there is one,
  // the same key 99 is answered as unsupported. Key 73 needs no endpoint, so its short value is
  // judged on its length.
  const std::vector<Case> link_cases = {
      {"the rings, no endpoint", 211, std::vector<uint8_t>(72, 0), KAVREN_NO_DEVICE},
      {"start, no endpoint", 208, std::vector<uint8_t>(8, 0), KAVREN_NO_DEVICE},
      {"the lock, no endpoint", 53, std::vector<uint8_t>(4, 0), KAVREN_NO_DEVICE},
      {"another key, no endpoint", 99, std::vector<uint8_t>(4, 0), KAVREN_NO_DEVICE},
      {"hex dump, 2 bytes", 73, {1, 0}, KAVREN_BAD_ARGUMENT},
  };
  // The first word of a value for 211 or 212 is the link's kind. Kinds run from 0 to 2, so 3 names
  // no link; kind 0 is a known one, but its row cannot be found because no table was set.
  const std::vector<Case> router_cases = {
      {"208 with 2 bytes", 208, {2, 0}, KAVREN_BAD_ARGUMENT},
      {"211 for kind 3", 211, std::vector<uint8_t>{3, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"212 for a link not in the table", 212, std::vector<uint8_t>{0, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"53: nothing to do", 53, {1, 0, 0, 0}, KAVREN_OK},
  };
  std::vector<uint32_t> link_got, router_got;
  uint32_t send = 1, command = 1, command_kind = 1, counters = 1, counters_big = 1;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static Glimra g;
    static DorvaneControl control;
    for (const Case& c : link_cases) link_got.push_back(g.setProperty(c.key, c.value.data(), c.value.size(), nullptr));
    for (const Case& c : router_cases)
      router_got.push_back(control.setProperty(c.key, c.value.data(), c.value.size(), nullptr));
    const uint8_t record[24] = {};
    send = g.linkSend(record, sizeof record, KAVREN_TYPE_GLIMRA_RECORD, 0, 0);
    static IspControl control_link;
    counters = control_link.write(0, record, sizeof record, nullptr, nullptr);          // no link to send on
    // The record has only 24 bytes, so this length must be refused before a byte is read. It is
    // also refused ahead of the closed link: the 24-byte write above answers "link closed", this
    // one "bad argument".
    counters_big = control_link.write(0, record, KAVREN_REPLY_ROOM + 1, nullptr, nullptr);  // more than a report
    uint8_t out[8];
    uint64_t n = sizeof out;
    // Command 27 is one the links answer; the router has no such answer and refuses it. Command 0
    // below takes a kind byte, and 7 is outside the kinds 0 to 2.
    command = control.handleCommand(27, nullptr, 0, out, &n);
    const uint8_t kind = 7;
    command_kind = control.handleCommand(0, &kind, 1, out, &n);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < link_cases.size(); ++i) EXPECT_EQ(link_got[i], link_cases[i].status) << link_cases[i].what;
  for (size_t i = 0; i < router_cases.size(); ++i)
    EXPECT_EQ(router_got[i], router_cases[i].status) << router_cases[i].what;
  EXPECT_EQ(send, KAVREN_LINK_CLOSED);
  EXPECT_EQ(counters, KAVREN_LINK_CLOSED);
  EXPECT_EQ(counters_big, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(command, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(command_kind, KAVREN_BAD_ARGUMENT);
}

// The face-sensor link with stand-ins for "prox" and "dorvanecontrol"
// (row handlers that record what reaches them).
struct Recorded {
  uint32_t operation;
  // A copy of the request's bytes, because the sender's buffer may be gone by the time the checks
  // run.
  std::vector<uint8_t> input;
};
struct StandIns {
  std::vector<Recorded> prox, control;
  std::vector<std::vector<uint8_t>> replies;  // prox's answers to operation 32, in turn
  // The status given to projector requests alone; other operations to "prox" complete with
  // KAVREN_OK whatever this holds.
  uint32_t prox_status = KAVREN_OK;
  std::vector<kavren_test::DataEvent> data;  // what the link's clients got
};
StandIns* g_standins;

// p is an address and b a length. A null address or a length of 1024 or more is noted with empty
// input, so an argument that is not really a length does not cause a long read; the operation is
// noted either way.
void Record(std::vector<Recorded>* to, uint64_t p, uint64_t b, kavren_completion* completion) {
  const auto* in = reinterpret_cast<const uint8_t*>(uintptr_t(p));
  to->push_back({completion->operation, in != nullptr && b < 1024 ? std::vector<uint8_t>(in, in + b) : std::vector<uint8_t>{}});
}

// For a broadcast p is the broadcast's type and not an address, so Record gets 0 in its place and
// the type's low byte becomes the input: broadcast 9 is noted as {9}.
void ProxHandler(KAVRENService*, uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* c, void*) {
  Record(&g_standins->prox, c->operation == KAVREN_OP_BROADCAST ? 0 : p, b, c);
  uint32_t st = KAVREN_OK;
  if (c->operation == KAVREN_OP_BROADCAST) g_standins->prox.back().input = {uint8_t(p)};
  if (c->operation == KAVREN_OP_PROJECTOR) {
    auto* n = reinterpret_cast<uint64_t*>(uintptr_t(r));
    std::vector<uint8_t> reply;
    // Each projector request uses up one prepared reply, in order, even when the reply turns out
    // not to fit; with none left the reply is empty. A test must therefore list its replies in the
    // order its requests are made.
    if (!g_standins->replies.empty()) {
      reply = g_standins->replies.front();
      g_standins->replies.erase(g_standins->replies.begin());
    }
    // r points to the length, which is the room on the way in and the reply's size on the way out.
    // A reply that does not fit leaves both buffer and length alone.
    if (n != nullptr && reply.size() <= *n) {
      if (!reply.empty()) std::memcpy(reinterpret_cast<void*>(uintptr_t(q)), reply.data(), reply.size());
      *n = reply.size();
    }
    // The status is set apart from the reply, so a refusal can still come with bytes. The command
    // 0x23 step uses this: the link must go by the status and not by the reply.
    st = g_standins->prox_status;
  }
  KAVREN_complete(c, st, nullptr, 0);
}

void ControlHandler(KAVRENService*, uint64_t p, uint64_t b, uint64_t, uint64_t, kavren_completion* c, void*) {
  Record(&g_standins->control, p, b, c);
  KAVREN_complete(c, KAVREN_OK, nullptr, 0);
}

void DataSeen(void*, kavren_service_entry*, const void* header, uint64_t header_length, const void* data,
              uint64_t length, uint32_t) {
  g_standins->data.push_back(kavren_test::DataEventOf(header, header_length, data, length));
}

// Builds a header and its payload back to back, as the camera side sends them. The header's length
// counts the payload alone, and the kind goes into the high four bits, so kind 4 is stored as
// 0x40.
std::vector<uint8_t> SubPacket(uint8_t kind, uint16_t type, uint16_t tag, std::vector<uint8_t> payload) {
  kavren_packet_header h{};
  h.length = uint32_t(payload.size());
  h.version = 2;
  h.kind = uint8_t(kind << 4);
  h.type = type;
  h.tag = tag;
  std::vector<uint8_t> b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  b.reserve(b.size() + payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Commands 0x20-0x23 reach "prox" as projector requests (0x20 and 0x21
// telling the stabilisation side first) and its reply becomes the record
// answered; the camera side's stop (broadcast 9) releases the projector;
// the camera side's data reaches the link's clients as type 231 and key 74,
// a request of kind 4 is answered (on a closed link: refused), and an
// oversized one is refused.
TEST_F(CameraLinksTest, TheFaceSensorLinkDrivesTheProjectorAndPassesTheCameraData) {
  // Static, because the row handlers and the registered callback reach it from outside this
  // function's own frame. A static is initialised once per process, so the assignment below
  // empties it when the test is run again.
  static StandIns standins;
  standins = StandIns{};
  g_standins = &standins;
  struct Answer {
    uint32_t status;
    std::vector<uint8_t> output;
  };
  std::vector<Answer> answers;
  std::vector<uint32_t> data_status;
  std::vector<uint8_t> kept;
  // The projector requests carry the address of the link's own row, so it is kept here to build
  // the expected bytes after the run.
  uint64_t row_address = 0;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static RunLoop loop;
    RunLoop::init(&loop, "main", nullptr, 0, 15);
    static Glimra g;
    static kavren_service_entry rows[3];
    rows[0] = {"ispglimra", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &g, 100, 0, 0x10000001, 0, 0};
    rows[1] = {"prox", 0, &ProxHandler, nullptr, 100, 0, 0x10000002, 0, 0};
    rows[2] = {"dorvanecontrol", KAVREN_ROW_HIDDEN, &ControlHandler, nullptr, 100, 0, 0x10000003, 0, 0};
    static kavren_service_entry* started[3] = {&rows[0], &rows[1], &rows[2]};
    KAVREN_set_service_table(rows, 3);
    KAVREN_set_started_list(started, 3);
    KAVREN_service_call(&rows[0], KAVREN_OP_INIT, reinterpret_cast<uintptr_t>(&loop), reinterpret_cast<uintptr_t>(&rows[0]),
                        0, 0, nullptr);
    g.connected(&loop);
    row_address = reinterpret_cast<uintptr_t>(&rows[0]);
    KAVREN_service_register_data_callback(&rows[0], &DataSeen, &standins, &standins);
    // One reply for each command in turn: a kind 1 reply with state 9, an empty one, one of an
    // unknown kind, and one that comes along with prox's refusal. The two releases after the stop
    // find the list used up and get empty replies.
    standins.replies = {{1, 9}, {}, {2, 0, 0}, {1, 1}};
    for (uint32_t command : {0x20u, 0x21u, 0x22u, 0x23u}) {
      if (command == 0x23) standins.prox_status = KAVREN_UNSUPPORTED;
      uint8_t out[32] = {};
      uint64_t n = sizeof out;
      const uint32_t st = g.handleCommand(command, nullptr, 0, out, &n);
      // The output is copied only if the length fits the buffer. A length larger than the room
      // would otherwise read past the end of out; it gives an empty output instead, which the
      // checks would catch.
      answers.push_back({st, std::vector<uint8_t>(out, out + (n <= sizeof out ? n : 0))});
    }
    // Back to KAVREN_OK, so that the releases sent by the stop are not refused as command 0x23
    // was.
    standins.prox_status = KAVREN_OK;
    g.broadcast(9, 1, 0, 0, nullptr);  // not a stop: nothing
    g.broadcast(9, 0, 0, 0, nullptr);
    auto host = [&](const std::vector<uint8_t>& packet) {
      return KAVREN_service_call(&rows[0], KAVREN_OP_HOST_DATA, reinterpret_cast<uintptr_t>(packet.data()), 0, 0, 0,
                                 nullptr);
    };
    std::vector<uint8_t> twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = uint8_t(i);
    data_status.push_back(host(SubPacket(0, 0x31, 7, twenty)));
    uint8_t k[32];
    uint64_t n = sizeof k;
    // Key 74 gives back the camera side's payload. It is read before the next sub-packets are
    // sent, so what is kept is the 20-byte one.
    g.getProperty(74, k, &n, nullptr);
    kept.assign(k, k + n);
    data_status.push_back(host(SubPacket(4, 0x31, 8, {1, 2})));                     // a request: no link to answer on
    data_status.push_back(host(SubPacket(0, 0x31, 9, std::vector<uint8_t>(233))));  // more than a report holds
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].status, KAVREN_OK);
  ASSERT_EQ(answers[0].output.size(), 24u);
  EXPECT_EQ(answers[0].output[14], 1);  // kind 1
  EXPECT_EQ(answers[0].output[15], 9);  // its state
  EXPECT_EQ(answers[1].status, KAVREN_OK);
  EXPECT_TRUE(answers[1].output.empty());  // an empty reply
  EXPECT_EQ(answers[2].status, KAVREN_UNSUPPORTED);  // a reply of no known kind
  EXPECT_TRUE(answers[2].output.empty());
  EXPECT_EQ(answers[3].status, KAVREN_UNSUPPORTED);  // prox's own refusal
  // The 10 bytes of a projector request: a selector, the row's address at offset 1, which is
  // unaligned and so copied by memcpy, and a flag. Commands 0x20 to 0x23 map to (0,1), (0,0),
  // (1,1) and (1,0): bit 1 of the command picks the selector, and a clear bit 0 sets the flag.
  auto request = [&](uint8_t r, uint8_t flag) {
    std::vector<uint8_t> b(10);
    b[0] = r;
    std::memcpy(b.data() + 1, &row_address, 8);
    b[9] = flag;
    return b;
  };
  // Four commands, then the stop's broadcast and its two releases make 7. The broadcast with a
  // second argument of 1 adds nothing.
  ASSERT_EQ(standins.prox.size(), 7u);
  const std::vector<std::vector<uint8_t>> requests = {request(0, 1), request(0, 0), request(1, 1), request(1, 0)};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(standins.prox[i].operation, KAVREN_OP_PROJECTOR) << i;
    EXPECT_EQ(standins.prox[i].input, requests[i]) << i;
  }
  EXPECT_EQ(standins.prox[4].operation, KAVREN_OP_BROADCAST);
  EXPECT_EQ(standins.prox[4].input, std::vector<uint8_t>{9});
  EXPECT_EQ(standins.prox[5].input, request(0, 0));
  EXPECT_EQ(standins.prox[6].input, request(1, 0));
  // The stop also sends the request of command 0x21 to "prox" but does not tell "dorvanecontrol",
  // so the count stays at 2.
  ASSERT_EQ(standins.control.size(), 2u);  // 0x20 and 0x21 only
  EXPECT_EQ(standins.control[0].operation, 8u);
  EXPECT_EQ(standins.control[0].input, (std::vector<uint8_t>{0x30, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(standins.control[1].input, (std::vector<uint8_t>{0x31, 0, 0, 0, 1, 0, 0, 0}));
  ASSERT_EQ(standins.data.size(), 3u);  // the stop's notice, and the two payloads that fit
  EXPECT_EQ(standins.data[0].type, KAVREN_TYPE_GLIMRA_PAYLOAD);
  EXPECT_EQ(standins.data[0].payload.size(), 16u);
  EXPECT_EQ(standins.data[1].payload.size(), 20u);
  // The request of kind 4 reached the clients although its answer was refused on the closed link:
  // the data is passed on whether or not a reply can be sent. The 233-byte payload never got this
  // far.
  EXPECT_EQ(standins.data[2].payload, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(data_status, (std::vector<uint32_t>{KAVREN_OK, KAVREN_LINK_CLOSED, KAVREN_BAD_ARGUMENT}));
  std::vector<uint8_t> want(20);
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i);
  EXPECT_EQ(kept, want);
}

// A link given its rings and started: its reports reach its endpoint with
// their types, kinds and tags (the face-sensor record, command 0's payload
// behind a zero word, the zero word answering a camera side's request);
// key 83 answers the number of sends and clears it; the property lock
// refuses every other key and powers the endpoint off, closing the link;
// a stop tells the link's clients (the broadcast of type 9 to its own row).
struct Report {
  kavren_packet_header header;
  std::vector<uint8_t> payload;
};
// The sub-packets of every entry waiting in a to-host ring, read as the
// camera side reads them.
std::vector<Report> TakeReports(uint8_t* region, uint64_t size) {
  static const kavren_ring_ops kNoOps = {};
  kavren_ring peer{};
  std::vector<Report> reports;
  // A region that does not hold a valid ring gives an empty list, so the caller's check of the
  // count fails instead of the drain reading a ring that was not set up.
  if (!kavren_ring_init(&peer, nullptr, &kNoOps, region, size, false, 64, false)) return reports;
  kavren_ring_drain(
      &peer,
      [](void* context, uint32_t, const uint8_t* p, uint32_t n, uint32_t) {
        // An entry is a buffer header followed by sub-packets back to back. The loop goes on only
        // while a whole packet header is left, so n - at below cannot wrap; a length that runs
        // past the entry ends that entry.
        for (size_t at = sizeof(kavren_buffer_header); at + sizeof(kavren_packet_header) <= n;) {
          Report r;
          std::memcpy(&r.header, p + at, sizeof r.header);
          at += sizeof r.header;
          if (r.header.length > n - at) break;
          r.payload.assign(p + at, p + at + r.header.length);
          at += r.header.length;
          // The drain takes a plain function, so the lambda can capture nothing and the list comes
          // in through the context.
          static_cast<std::vector<Report>*>(context)->push_back(r);
        }
      },
      &reports);
  return reports;
}

TEST_F(CameraLinksTest, AStartedLinkSendsItsReportsAndItsLockClosesIt) {
  static StandIns standins;
  standins = StandIns{};
  g_standins = &standins;
  struct Step {
    const char* what;
    uint32_t status;
  };
  // The statuses are matched to these rows by position. Each step in the body must push exactly
  // one status, in this order, and a new step needs its row at the same place.
  const std::vector<Step> want = {
      {"a start before the rings", KAVREN_NOT_READY},
      {"the rings", KAVREN_OK},
      {"the rings again", KAVREN_NOT_READY},
      {"the start", KAVREN_OK},
      {"the hex dump on", KAVREN_OK},
      {"a key the link does not have", KAVREN_UNSUPPORTED},
      {"a face-sensor payload", KAVREN_OK},
      {"command 0", KAVREN_OK},
      {"a camera side's request", KAVREN_OK},
      {"the counters cleared", KAVREN_OK},
      {"the lock", KAVREN_OK},
      {"a start while locked", KAVREN_NOT_READY},
      {"the counters while locked", KAVREN_NOT_READY},
      {"a payload while locked", KAVREN_LINK_CLOSED},
      {"the unlock", KAVREN_OK},
      {"the start again", KAVREN_OK},
      {"the stop", KAVREN_OK},
      {"a payload after the stop", KAVREN_LINK_CLOSED},
  };
  std::vector<uint32_t> got;
  std::vector<Report> reports;
  // Both start at 99, so neither the 3 nor the 0 expected later can be a value left from here.
  uint64_t sends = 99, cleared = 99;
  uint32_t state_locked = 0;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    SharedMemoryEndpoint::resetList();
    // The host memory map is set for the whole process. It is taken back right after Run(), ahead
    // of the first ASSERT, because a failing ASSERT returns at once and would leave the map in
    // place for later tests.
    KAVREN_set_host_memory(&kavren_test::kLocalMemory);
    static RunLoop loop;
    RunLoop::init(&loop, "main", nullptr, 0, 15);
    static kavren_connection connections[1];
    static EndpointAdapter adapter(connections, 1);
    static InterruptSharedMemoryEndpoint* endpoint;
    // The endpoint has the same name as the link's row and is made before that row is initialised
    // and connected. The test sends no attach operation of its own.
    endpoint = new (NBRK_malloc(sizeof(InterruptSharedMemoryEndpoint))) InterruptSharedMemoryEndpoint(
        "ispglimra", KAVREN_ENDPOINT_INTERRUPT, KAVREN_EP_NOT_STARTED, &adapter, nullptr);
    static Glimra g;
    static kavren_service_entry rows[1];
    rows[0] = {"ispglimra", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &g, 100, 0, 0x10000001, 0, 0};
    KAVREN_set_service_table(rows, 1);
    KAVREN_service_call(&rows[0], KAVREN_OP_INIT, reinterpret_cast<uintptr_t>(&loop), reinterpret_cast<uintptr_t>(&rows[0]),
                        0, 0, nullptr);
    g.connected(&loop);
    KAVREN_service_register_data_callback(&rows[0], &DataSeen, &standins, &standins);
    auto set = [&](uint32_t key, const std::vector<uint8_t>& v) { return g.setProperty(key, v.data(), v.size(), nullptr); };
    // Key 83 answers 12 bytes, and the number of sends is the first 8 of them. Reading it does not
    // clear it; setting the key does.
    auto counters = [&] {
      uint8_t out[12] = {};
      uint64_t n = sizeof out;
      g.getProperty(83, out, &n, nullptr);
      uint64_t count;
      std::memcpy(&count, out, 8);
      return count;
    };
    // Key 208 takes two words, and the second one starts (1) or stops (0) the link. The lock's
    // value, a single word of 1, also serves to turn the hex dump on and as a value for key 99.
    const std::vector<uint8_t> on = {0, 0, 0, 0, 1, 0, 0, 0}, off(8, 0), lock = {1, 0, 0, 0}, unlock(4, 0);
    const std::vector<uint8_t> rings = kavren_test::Descriptor(KAVREN_PEER_DOORBELL_PAGE + 0x40, 1, 4096, 2, 4096);
    const uint8_t payload[2] = {1, 7};
    got.push_back(set(208, on));
    got.push_back(set(211, rings));
    got.push_back(set(211, rings));
    got.push_back(set(208, on));
    got.push_back(set(73, lock));
    got.push_back(set(99, lock));
    got.push_back(g.write(0, payload, sizeof payload, nullptr, nullptr));
    const uint8_t text[2] = {'h', 'i'};
    uint64_t n = 0;
    got.push_back(g.handleCommand(0, text, sizeof text, nullptr, &n));
    const std::vector<uint8_t> request = SubPacket(4, 0x31, 8, {1, 2});
    got.push_back(KAVREN_service_call(&rows[0], KAVREN_OP_HOST_DATA, reinterpret_cast<uintptr_t>(request.data()), 0, 0,
                                      0, nullptr));
    // Read before a later start empties the rings.
    reports = TakeReports(kavren_test::g_regions[0], sizeof kavren_test::g_regions[0]);
    sends = counters();
    got.push_back(set(83, {0}));
    cleared = counters();
    // The counters are cleared before the lock, because while it is held even key 83 is refused.
    // The endpoint's state is read straight after it, before the unlock and the new start can wake
    // the endpoint.
    got.push_back(set(53, lock));
    state_locked = endpoint->state();
    got.push_back(set(208, on));
    got.push_back(set(83, {0}));
    got.push_back(g.write(0, payload, sizeof payload, nullptr, nullptr));
    got.push_back(set(53, unlock));
    // The rings are not handed over again: the lock closes the link but the link keeps them, so a
    // start alone opens it once more.
    got.push_back(set(208, on));
    got.push_back(set(208, off));
    got.push_back(g.write(0, payload, sizeof payload, nullptr, nullptr));
  });
  Run();
  KAVREN_set_host_memory(nullptr);
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i].status) << want[i].what;
  ASSERT_EQ(reports.size(), 3u);
  struct Sent {
    uint16_t type;
    uint8_t kind;
    uint16_t tag;
    std::vector<uint8_t> payload;
  };
  std::vector<uint8_t> record(24, 0);
  record[14] = 1;  // kind 1
  record[15] = 7;  // its state
  // The link's own reports carry tags it counts up from 1. The answer to the request keeps the
  // request's tag, 8, and has its type with the top bit set: 0x31 | 0x80 is 0xB1.
  const Sent sent[3] = {
      {KAVREN_TYPE_GLIMRA_RECORD, 0, 1, record},
      {0, 1, 2, {0, 0, 0, 0, 'h', 'i'}},
      {0x31 | 0x80, 5, 8, {0, 0, 0, 0}},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].header.type, sent[i].type) << i;
    EXPECT_EQ(reports[i].header.kind >> 4, sent[i].kind) << i;
    EXPECT_EQ(reports[i].header.tag, sent[i].tag) << i;
    std::vector<uint8_t> payload = reports[i].payload;
    // The face-sensor record's time is the hub's own: its kind and state are what is fixed.
    if (i == 0 && payload.size() >= 8) std::fill(payload.begin(), payload.begin() + 8, 0);
    EXPECT_EQ(payload, sent[i].payload) << i;
  }
  EXPECT_EQ(sends, 3u);
  EXPECT_EQ(cleared, 0u);
  EXPECT_EQ(state_locked, KAVREN_EP_ASLEEP);
  // The camera side's request reached the clients (type 231); the stop's
  // broadcast gave them its 16-byte notice.
  ASSERT_EQ(standins.data.size(), 2u);
  EXPECT_EQ(standins.data[0].payload, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(standins.data[1].type, KAVREN_TYPE_GLIMRA_PAYLOAD);
  EXPECT_EQ(standins.data[1].payload.size(), 16u);
}

// "dorvanecontrol" finds each link by its kind (0 "dorvane", 1
// "ispcontrol", 2 "ispglimra") and lays the three key-83 answers out 12
// bytes apart: "dorvane" at 0, "ispglimra" at 12, "ispcontrol" at 24.
std::vector<std::pair<int, uint32_t>> g_link_sets;
// One handler for each link, told apart by N. It answers any property read with 12 bytes of 0xA0 +
// N, so a block of the router's answer shows which link filled it, and it notes a property set as
// the pair of N and the key in the input's first four bytes.
template <int N>
void LinkStandIn(KAVRENService*, uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* c, void*) {
  uint32_t st = KAVREN_UNSUPPORTED;
  if (c->operation == KAVREN_OP_GET_PROPERTY) {
    std::memset(reinterpret_cast<void*>(uintptr_t(q)), 0xA0 + N, 12);
    *reinterpret_cast<uint64_t*>(uintptr_t(r)) = 12;
    st = KAVREN_OK;
  } else if (c->operation == KAVREN_OP_SET_PROPERTY && b >= 4) {
    uint32_t key;
    std::memcpy(&key, reinterpret_cast<const void*>(uintptr_t(p)), 4);
    g_link_sets.push_back({N, key});
    st = KAVREN_OK;
  }
  KAVREN_complete(c, st, nullptr, 0);
}

TEST_F(CameraLinksTest, TheRouterFindsEachLinkByItsKindAndLaysOutTheirCounters) {
  // The list is global and outlives a machine, so it is emptied here for a repeated run.
  g_link_sets.clear();
  std::vector<uint8_t> counters;
  uint32_t st = 1;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static kavren_service_entry rows[3];
    rows[0] = {"dorvane", KAVREN_ROW_HIDDEN, &LinkStandIn<0>, nullptr, 100, 0, 0x10000001, 0, 0};
    rows[1] = {"ispcontrol", KAVREN_ROW_HIDDEN, &LinkStandIn<1>, nullptr, 100, 0, 0x10000002, 0, 0};
    rows[2] = {"ispglimra", KAVREN_ROW_HIDDEN, &LinkStandIn<2>, nullptr, 100, 0, 0x10000003, 0, 0};
    static kavren_service_entry* started[3] = {&rows[0], &rows[1], &rows[2]};
    KAVREN_set_service_table(rows, 3);
    KAVREN_set_started_list(started, 3);
    static DorvaneControl control;
    // Three answers of 12 bytes each fill it exactly.
    uint8_t out[36];
    uint64_t n = sizeof out;
    st = control.getProperty(83, out, &n, nullptr);
    counters.assign(out, out + n);
    // The kinds are asked in an order other than that of the rows, so a router that went by
    // position and not by the kind in the first word would give a different list.
    for (uint32_t kind : {2u, 0u, 1u}) {
      const uint32_t v[2] = {kind, 1};
      control.setProperty(212, v, sizeof v, nullptr);
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_OK);
  std::vector<uint8_t> want(36);
  std::fill(want.begin(), want.begin() + 12, 0xA0);
  std::fill(want.begin() + 12, want.begin() + 24, 0xA2);
  std::fill(want.begin() + 24, want.end(), 0xA1);
  EXPECT_EQ(counters, want);
  EXPECT_EQ(g_link_sets, (std::vector<std::pair<int, uint32_t>>{{2, 212}, {0, 212}, {1, 212}}));
}

// The stabilisation link hands keys 212 and 213 to "zvl" (212 with the
// word at offset 4), answers 213 from it, and refuses them without it or
// short.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_zvl_sets;
// A property set arrives as a 4-byte key with the value right behind it, and the two are noted
// apart. At least 4 bytes are needed for the key; exactly 4 give an empty value. A read answers
// 0x213 whatever key is asked.
void ZvlHandler(KAVRENService*, uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* c, void*) {
  const auto* in = reinterpret_cast<const uint8_t*>(uintptr_t(p));
  uint32_t st = KAVREN_UNSUPPORTED;
  if (c->operation == KAVREN_OP_SET_PROPERTY && b >= 4) {
    uint32_t key;
    std::memcpy(&key, in, 4);
    g_zvl_sets.push_back({key, std::vector<uint8_t>(in + 4, in + b)});
    st = KAVREN_OK;
  } else if (c->operation == KAVREN_OP_GET_PROPERTY) {
    const uint32_t v = 0x213;
    std::memcpy(reinterpret_cast<void*>(uintptr_t(q)), &v, 4);
    *reinterpret_cast<uint64_t*>(uintptr_t(r)) = 4;
    st = KAVREN_OK;
  }
  KAVREN_complete(c, st, nullptr, 0);
}

TEST_F(CameraLinksTest, TheStabilisationLinkPassesItsZvlKeys) {
  g_zvl_sets.clear();
  std::vector<uint32_t> st;
  uint32_t got = 0;
  uint32_t without = 0;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static RunLoop loop;
    RunLoop::init(&loop, "main", nullptr, 0, 15);
    // A link of its own, asked before the table is set, so that no "zvl" can be found and m, used
    // below, has not yet been touched.
    static IspMotion lonely;
    without = lonely.setProperty(213, "\1\0\0\0", 4, nullptr);  // no zvl
    static IspMotion m;
    static kavren_service_entry rows[2];
    rows[0] = {"dorvane", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &m, 100, 0, 0x10000001, 0, 0};
    rows[1] = {"zvl", 0, &ZvlHandler, nullptr, 100, 0, 0x10000002, 0, 0};
    static kavren_service_entry* started[2] = {&rows[0], &rows[1]};
    KAVREN_set_service_table(rows, 2);
    KAVREN_set_started_list(started, 2);
    // Connected after the table and the started list are in place, so that "zvl" is there for the
    // link to find.
    m.connected(&loop);
    const uint32_t v213[1] = {5};
    // Of key 212's two words only the second is passed on: "zvl" gets 0x77 and never sees the 9.
    // Key 213's single word goes through whole.
    const uint32_t v212[2] = {9, 0x77};
    st.push_back(m.setProperty(213, v213, 4, nullptr));
    st.push_back(m.setProperty(212, v212, 8, nullptr));
    // Seven bytes cut the word at offset 4 short. The link refuses this itself, so "zvl" has noted
    // two sets and not three.
    st.push_back(m.setProperty(212, v212, 7, nullptr));  // no word at offset 4
    uint64_t n = 4;
    st.push_back(m.getProperty(213, &got, &n, nullptr));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(without, KAVREN_NO_DEVICE);
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_OK, KAVREN_OK, KAVREN_BAD_ARGUMENT, KAVREN_OK}));
  ASSERT_EQ(g_zvl_sets.size(), 2u);
  EXPECT_EQ(g_zvl_sets[0].first, 213u);
  EXPECT_EQ(g_zvl_sets[0].second, (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_EQ(g_zvl_sets[1].first, 212u);
  EXPECT_EQ(g_zvl_sets[1].second, (std::vector<uint8_t>{0x77, 0, 0, 0}));
  EXPECT_EQ(got, 0x213u);
}

// The face-sensor link creates the run loop "glimra" at its init; its
// endpoint's loop and the control link's are that loop, and a source it is
// lent (operation 277) runs on the loop's own thread. A control link in an
// image without the face-sensor link keeps the loop it is given.
struct LentSource {
  RunLoopEventSource source;
  nbrk_semaphore ran;
  nbrk_thread_t thread;
};
uint32_t LentAction(void* owner) {
  auto* s = static_cast<LentSource*>(owner);
  // The thread is stored before the signal, so whoever the semaphore wakes finds it already
  // written.
  s->thread = NBRK_thread_current();
  NBRK_semaphore_signal(&s->ran);
  return 0;
}

TEST_F(CameraLinksTest, TheFaceSensorAndControlLinksRunOnTheGlimraLoop) {
  bool lone_keeps_its_loop = false, created = false, face_on_it = false, control_on_it = false, ran_there = false;
  uint32_t glimra_priority = 0;
  uint64_t glimra_stack = 0;
  uint32_t lend = 1, take_back = 1;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static RunLoop loop;
    RunLoop::init(&loop, "main", nullptr, 0, 15);
    static IspControl lone;
    // This must come before the face-sensor row is initialised below: from then on the "glimra"
    // loop exists and a control link takes it in place of the loop it is given.
    lone.start(&loop);
    lone_keeps_its_loop = lone.serviceLoop() == &loop;
    static Glimra g;
    static IspControl c;
    static kavren_service_entry rows[2];
    rows[0] = {"ispglimra", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &g, 100, 0, 0x10000001, 0, 0};
    rows[1] = {"ispcontrol", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &c, 100, 0, 0x10000002, 0, 0};
    static kavren_service_entry* started[2] = {&rows[0], &rows[1]};
    KAVREN_set_service_table(rows, 2);
    const uint64_t l = reinterpret_cast<uintptr_t>(&loop);
    // Every row goes through one stage before any row enters the next. The face-sensor row also
    // comes first, so its loop is there by the time the control link starts.
    for (kavren_service_entry& r : rows) KAVREN_service_call(&r, KAVREN_OP_INIT, l, reinterpret_cast<uintptr_t>(&r), 0, 0, nullptr);
    for (kavren_service_entry& r : rows) KAVREN_service_call(&r, KAVREN_OP_START, l, 0, 0, 0, nullptr);
    KAVREN_set_started_list(started, 2);
    for (kavren_service_entry& r : rows) KAVREN_service_call(&r, KAVREN_OP_CONNECTED, l, 0, 0, 0, nullptr);
    RunLoop* glimra = Glimra::runLoop();
    created = glimra != nullptr && glimra != &loop;
    face_on_it = g.serviceLoop() == glimra;
    control_on_it = c.serviceLoop() == glimra;
    if (glimra != nullptr && glimra->loop.thread != nullptr) {
      glimra_priority = glimra->loop.thread->base_priority;
      glimra_stack = glimra->loop.thread->stack_size;
    }
    static LentSource lent;
    NBRK_semaphore_init(&lent.ran);
    RunLoopEventSource::init(&lent.source, &LentAction, &lent);
    // The source is lent through the service call, not added to the loop directly, so what is
    // tested is that the link puts it on its own loop.
    lend = KAVREN_service_call(&rows[0], KAVREN_OP_ADD_SOURCE, reinterpret_cast<uintptr_t>(&lent.source.base), 0, 0, 0,
                               nullptr);
    RunLoopEventSource::signal(&lent.source);
    // The wait comes first in the condition, so the noted thread is compared only once the action
    // is known to have run. The time limit makes a source that never runs fail the test and not
    // hang it.
    ran_there = NBRK_semaphore_wait_timeout(&lent.ran, 100000) == NBRK_ST_OK && glimra != nullptr &&
                lent.thread == glimra->loop.thread;
    take_back = KAVREN_service_call(&rows[0], KAVREN_OP_REMOVE_SOURCE, reinterpret_cast<uintptr_t>(&lent.source.base),
                                    0, 0, 0, nullptr);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(lone_keeps_its_loop);
  EXPECT_TRUE(created);
  EXPECT_EQ(glimra_priority, 20);  // "glimra": priority 20, a 4096-byte stack
  EXPECT_EQ(glimra_stack, 4096u);
  EXPECT_TRUE(face_on_it);
  EXPECT_TRUE(control_on_it);
  EXPECT_EQ(lend, KAVREN_OK);
  EXPECT_TRUE(ran_there);
  EXPECT_EQ(take_back, KAVREN_OK);
}

// The doorbell page: rung only once mapped and only at a word inside the
// page (the offset is the camera side's); control operations 2-5 do
// nothing, others are unknown.
class DoorbellPageTest : public nimbra::testing::KernelTest {
 protected:
  // The base and page_ are both built before this body runs, so the bus gets a finished device.
  // The destructor takes it off the bus before page_ itself is destroyed.
  DoorbellPageTest() { soc::Bus::Current()->Attach(KAVREN_PEER_DOORBELL_PAGE, page_); }
  ~DoorbellPageTest() override { soc::Bus::Current()->Detach(page_); }
  soc::Device page_{"doorbells", 0x1000};
};

TEST_F(DoorbellPageTest, RingsAWordOfThePageOnceMapped) {
  struct Ring {
    const char* what;
    uint64_t offset;
    uint32_t status;
  };
  // The word at 0xFFC ends exactly at 0x1000, the page's size. The last offset is
  // 0xFFFFFFFFFFFFFFFC: it is a multiple of 4, and adding 4 to it wraps to 0, so a check that only
  // compared offset + 4 with the page's size would let it pass.
  const std::vector<Ring> rings = {
      {"a register", 0x40, NBRK_ST_OK},
      {"the last word", 0xFFC, NBRK_ST_OK},
      {"not a word", 0x42, NBRK_ST_BAD_ARGUMENT},
      {"past the page", 0x1000, NBRK_ST_BAD_ARGUMENT},
      {"far past it", ~uint64_t{3}, NBRK_ST_BAD_ARGUMENT},
  };
  std::vector<uint32_t> got, controls;
  uint32_t unmapped = 0;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_camera_links_reset();
    kavren_doorbell_device* d = KAVREN_link_doorbells();
    // Rung before operation 1 has mapped the page, so a valid offset is refused as well.
    unmapped = KAVREN_doorbell_ring(d, 0x40, 1);
    // Operation 1 maps the page, and doing it twice is accepted. 2 and 5 are the ends of the range
    // that does nothing; 7 and 0 lie outside the known operations.
    for (uint32_t op : {1u, 1u, 2u, 5u, 7u, 0u}) controls.push_back(KAVREN_doorbell_control(d, op));
    // The value rung is 0x70 plus the number of rings done so far, so 0x40 gets 0x70 and 0xFFC
    // gets 0x71.
    for (const Ring& r : rings) got.push_back(KAVREN_doorbell_ring(d, r.offset, 0x70 + uint32_t(got.size())));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(unmapped, NBRK_ST_BAD_ARGUMENT);
  EXPECT_EQ(controls, (std::vector<uint32_t>{NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_UNKNOWN_OPERATION,
                                             NBRK_ST_UNKNOWN_OPERATION}));
  for (size_t i = 0; i < rings.size(); ++i) EXPECT_EQ(got[i], rings[i].status) << rings[i].what;
  EXPECT_EQ(page_.Peek<uint32_t>(0x40), 0x70u);
  EXPECT_EQ(page_.Peek<uint32_t>(0xFFC), 0x71u);
  // An offset of 0x1000 cut down to the page would land on word 0, so this word must still be 0.
  EXPECT_EQ(page_.Peek<uint32_t>(0x0), 0u);
}

// The endpoint's opening registers its forwarder for a plain service but
// not for any of the three links (their reports go to their clients).
TEST_F(CameraLinksTest, TheLinksTakeNoForwarderWhenTheirEndpointOpens) {
  std::vector<uint32_t> added;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static KAVRENService plain;
    static Glimra g;
    static IspControl c;
    static IspMotion m;
    // In the same order as kNames below: one index picks the service, its row and its endpoint.
    KAVRENService* const services[] = {&plain, &g, &c, &m};
    static kavren_service_entry rows[4];
    static const char* const kNames[4] = {"plain", "ispglimra", "ispcontrol", "dorvane"};
    for (uint32_t i = 0; i < 4; ++i)
      rows[i] = {kNames[i], KAVREN_ROW_HIDDEN, &KAVREN_service_handler, services[i], 100, 0, 0x10000001 + i, 0, 0};
    KAVREN_set_service_table(rows, 4);
    for (uint32_t i = 0; i < 4; ++i) {
      auto* e = new (NBRK_malloc(sizeof(InterruptSharedMemoryEndpoint)))
          InterruptSharedMemoryEndpoint(kNames[i], KAVREN_ENDPOINT_INTERRUPT, KAVREN_EP_NOT_STARTED, nullptr, nullptr);
      const uint64_t ep = reinterpret_cast<uintptr_t>(e);
      KAVREN_service_call(&rows[i], KAVREN_OP_INIT, 0, reinterpret_cast<uintptr_t>(&rows[i]), 0, 0, nullptr);
      KAVREN_service_call(&rows[i], KAVREN_OP_ENDPOINT_ATTACH, ep, KAVREN_ENDPOINT_INTERRUPT, 0, 0, nullptr);
      // Counted after INIT and the attach, so the difference is what the opening alone registers.
      const uint32_t before = KAVREN_callback_slots_used();
      KAVREN_service_call(&rows[i], KAVREN_OP_ENDPOINT_OPENED, ep, 0, 0, 0, nullptr);
      added.push_back(KAVREN_callback_slots_used() - before);
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(added, (std::vector<uint32_t>{1, 0, 0, 0}));
}

// Command 0x22 goes to "prox" without telling "dorvanecontrol" first, so the missing "prox" is
// what decides the status. The refusal also sets the length, 32 on the way in, to 0, so a caller
// does not take its untouched buffer for an answer.
TEST_F(CameraLinksTest, ProjectorCommandsWithoutProxAreRefused) {
  uint32_t st = 0;
  uint64_t n = 99;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    static Glimra g;
    uint8_t out[32];
    n = sizeof out;
    st = g.handleCommand(0x22, nullptr, 0, out, &n);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_NOT_READY);
  EXPECT_EQ(n, 0u);
}

}  // namespace
