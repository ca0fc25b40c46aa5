// The back channel's client on the framework, without a channel: its
// properties and the checks of its file requests, which need neither the
// task nor the host.
#include "rpc_client.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "durlo/port.h"
#include "framework_port.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

// The framework's port, with shared memory from the test's heap and a stop
// that records its check and returns.
struct World {
  World() : saved(durloPort()) {
    DurloInstallFrameworkPort();
    durloPort().sharedMalloc = [](size_t size, uint32_t, char const*, int) { return std::calloc(1, size); };
    durloPort().sharedFree = [](void* block) { std::free(block); };
    durloPort().stop = [](char const*, int, char const* text) { current->stops.emplace_back(text); };
    current = this;
  }
  ~World() {
    durloPort() = saved;
    current = nullptr;
  }
  DurloPort saved;
  std::vector<std::string> stops;
  static inline World* current = nullptr;
};

TEST(RpcClient, PropertiesSetTheTraceMaskAndTheFlushTimeUpTo29AndOthersAreRefused) {
  KernelHarness h;
  h.Run([] {
    World w;
    CRPCClient c("RPCDaemon", nullptr, 20, nullptr, 0, 0);
    EXPECT_EQ(w.stops, (std::vector<std::string>{"t2hchIOMan != 0"}));  // no channel handed over
    ASSERT_NE(c.Core(), nullptr);
    const struct {
      uint32_t property, value;
      int result;
      uint32_t flushTime;
    } cases[] = {
        {0x1603, 30, 0, 10}, {0x1603, 29, 0, 29}, {0x1603, 0xFFFFFFFF, 0, 29}, {0x1603, 0, 0, 0},
        {0x1604, 1, 0, 0},   {0x1604, 2, 0, 0},   {0x1605, 1, -1, 0},          {0x1600, 1, -1, 0},
        {0x1602, 0x9, 0, 0},
    };
    EXPECT_EQ(c.FlushTime(), 10u);
    for (auto const& k : cases) {
      EXPECT_EQ(c.PropertyWrite(k.property, k.value), k.result) << std::hex << k.property << " " << k.value;
      EXPECT_EQ(c.FlushTime(), k.flushTime) << std::hex << k.property << " " << k.value;
    }
    EXPECT_EQ(c.Core()->traceMask, 0x9u);
    // Without its task the power-control notification cannot reach the
    // host: refused, the power state still unknown.
    EXPECT_EQ(c.PropertyWrite(0x1601, 1), -1);
    EXPECT_EQ(c.PowerState(), -1);
  });
}

TEST(RpcClient, FileRequestsWithoutANameOrAPlaceForTheResultAreRefusedWithTheirCheck) {
  KernelHarness h;
  h.Run([] {
    World w;
    CRPCClient c("RPCDaemon", nullptr, 20, nullptr, 0, 0);
    uint32_t size = 0;
    uint8_t data[4] = {};
    char name[130] = "a.bin";
    const struct {
      int operation;  // 0 information, 1 read, 2 write
      char const* name;
      uint32_t nameLen;
      bool given;
      char const* check;
    } cases[] = {
        {0, nullptr, 5, true, "name"},  {0, name, 129, true, "nameLen <= maxNameLen"}, {0, name, 5, false, "fileLen"},
        {1, nullptr, 5, true, "name"},  {1, name, 129, true, "nameLen <= maxNameLen"}, {1, name, 5, false, "data"},
        {2, nullptr, 5, true, "name"},  {2, name, 129, true, "nameLen <= maxNameLen"}, {2, name, 5, false, "data"},
    };
    for (auto const& k : cases) {
      w.stops.clear();
      int rc = 0;
      if (k.operation == 0) rc = c.FileInfo(k.name, k.nameLen, k.given ? &size : nullptr, 0);
      if (k.operation == 1) rc = c.FileRead(k.name, k.nameLen, k.given ? data : nullptr, 4, 0, 0);
      if (k.operation == 2) rc = c.FileWrite(k.name, k.nameLen, k.given ? data : nullptr, 4, false, 0);
      EXPECT_EQ(rc, -1) << k.operation << " " << k.check;
      EXPECT_EQ(w.stops, (std::vector<std::string>{k.check})) << k.operation;
    }
    // A well-formed request (a name of up to 128 bytes) with no task to
    // serve it is refused without a check.
    w.stops.clear();
    EXPECT_EQ(c.FileInfo(name, 128, &size, 0), -1);
    EXPECT_TRUE(w.stops.empty());
  });
}

std::string gInfo;
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  gInfo += line;
  return n;
}

TEST(RpcClient, InfoShowsTheFrameworksInformationOnly) {
  KernelHarness h;
  h.Run([] {
    World w;
    CRPCClient c("RPCDaemon", nullptr, 20, nullptr, 0, 0);
    ASSERT_EQ(c.PropertyWrite(0x1602, 0x5), 0);
    char expected[256];
    snprintf(expected, sizeof(expected), "OBJECT: RPCDaemon\n  this = %p, children = 0, debug level = %d\n",
             static_cast<void const*>(&c), c.DbgLevelGet());
    gInfo.clear();
    const int n = c.Info(&Collect);
    EXPECT_EQ(gInfo, expected);
    EXPECT_EQ(n, static_cast<int>(gInfo.size()));
  });
}

}  // namespace
