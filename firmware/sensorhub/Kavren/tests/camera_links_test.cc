// The camera links on a booted kernel: face-sensor payloads decoded (and
// refused), the pending-time exchange, and the links' and the router's
// refusals of malformed requests while no interrupt endpoint is there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/camera_links.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

namespace {

TEST(GlimraDecode, PayloadKindsAndLengths) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint32_t status;
  };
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
    EXPECT_EQ(Glimra::decode(c.payload.empty() ? nullptr : c.payload.data(), c.payload.size(), 555, &r), c.status)
        << c.what;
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

class CameraLinksTest : public nimbra::testing::KernelTest {};

TEST_F(CameraLinksTest, PendingTimeIsAnsweredOnce) {
  uint32_t st_set = 1, st_first = 1, st_second = 1, st_short = 1;
  uint64_t first_length = 0, second_length = 9;
  std::vector<uint8_t> answer(96);
  Boot([&] {
    BecomeMainThread(15);
    static Glimra g;
    uint8_t in[12] = {};  // word 0 zero: the text follows
    std::memcpy(in + 4, "sync", 5);
    uint64_t n = 0;
    st_short = g.handleCommand(128, in, 7, nullptr, &n);
    st_set = g.handleCommand(128, in, sizeof in, nullptr, &n);
    first_length = answer.size();
    st_first = g.handleCommand(27, nullptr, 0, answer.data(), &first_length);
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

TEST_F(CameraLinksTest, RequestsWithoutTheirLinkAreRefused) {
  struct Case {
    const char* what;
    uint32_t key;
    std::vector<uint8_t> value;
    uint32_t status;
  };
  const std::vector<Case> link_cases = {
      {"the rings, no endpoint", 211, std::vector<uint8_t>(72, 0), KAVREN_NO_DEVICE},
      {"start, no endpoint", 208, std::vector<uint8_t>(8, 0), KAVREN_NO_DEVICE},
      {"the lock, no endpoint", 53, std::vector<uint8_t>(4, 0), KAVREN_NO_DEVICE},
      {"another key", 99, std::vector<uint8_t>(4, 0), KAVREN_UNSUPPORTED},
      {"hex dump, 2 bytes", 73, {1, 0}, KAVREN_BAD_ARGUMENT},
  };
  const std::vector<Case> router_cases = {
      {"208 with 2 bytes", 208, {2, 0}, KAVREN_BAD_ARGUMENT},
      {"211 for kind 3", 211, std::vector<uint8_t>{3, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"212 for a link not in the table", 212, std::vector<uint8_t>{0, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"53: nothing to do", 53, {1, 0, 0, 0}, KAVREN_OK},
  };
  std::vector<uint32_t> link_got, router_got;
  uint32_t send = 1, command = 1, command_kind = 1;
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
    uint8_t out[8];
    uint64_t n = sizeof out;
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
  EXPECT_EQ(command, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(command_kind, KAVREN_BAD_ARGUMENT);
}

}  // namespace
