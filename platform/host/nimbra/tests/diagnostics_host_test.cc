// The nimbra-diag image behind the host link with DiagnosticsHost serving
// its diagnostics endpoints: the kdebug ring and filter the image asks
// for come from the host's shared allocation, where the records then are;
// rings and filters the image may not map are refused and logged.
#include "host/nimbra/diagnostics_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "host/management.h"

namespace host::nimbra {
namespace {

class DiagnosticsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    driver_ = HostDriver::Launch(NB_IMAGE_DIR "/nimbra-diag", &error);
    ASSERT_NE(driver_, nullptr) << error;
    const uint32_t size = 0x118000;
    ASSERT_TRUE(driver_->PatchParameter('R' << 24 | 'T' << 16 | 'S' << 8 | 'Z', &size, 4).ok());
    diag_ = std::make_unique<DiagnosticsHost>(*driver_, [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    });
    diag_->Serve();
    ASSERT_TRUE(driver_->Start().ok());
    mgmt::Client mgmt(*driver_);
    ASSERT_TRUE(mgmt.BringUp()) << mgmt.error();
  }
  void TearDown() override { diag_.reset(); }

  // A request to the image's endpoint 6, answered when done.
  void Request(uint32_t request, uint32_t count) {
    ASSERT_TRUE(driver_->SendMessage(6, uint64_t{request} << 32 | count).ok());
    ASSERT_TRUE(driver_->WaitMessage(HostDriver::kDefaultPatience, 6));
  }
  // The first transcript line that holds `part`, once there is one.
  std::string Line(const std::string& part) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, HostDriver::kDefaultPatience, [&] {
      for (const std::string& l : lines_)
        if (l.find(part) != std::string::npos) found = l;
      return !found.empty();
    });
    EXPECT_NE(found, "") << "no line with '" << part << "'";
    return found;
  }
  // The address a line names after `after`.
  static uint64_t AddressIn(const std::string& line, const std::string& after) {
    const size_t at = line.find(after);
    return at == std::string::npos ? 0 : strtoull(line.c_str() + at + after.size(), nullptr, 16);
  }

  std::unique_ptr<HostDriver> driver_;
  std::unique_ptr<DiagnosticsHost> diag_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST_F(DiagnosticsHostTest, TheImageTracesIntoTheHostsSharedMemory) {
  // Before it asks, memory it may not map: no memory there, misaligned.
  const uint64_t shared = *driver_->AllocShared(0x1000);
  diag_->Send(3, KdebugHost::Message(1, 0x30000000), "ring where no memory is");
  diag_->Send(3, KdebugHost::Message(2, shared + 0x800), "misaligned filter");
  Line("kdebug: host ring at 0x30000000 refused: 0x80000001");
  Line("kdebug: host filter at 0x" + [&] {
    char hex[24];
    snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(shared + 0x800));
    return std::string(hex);
  }() + " refused: 0x80000002");

  diag_->DescribeTrace();
  const uint64_t ring = AddressIn(Line("kdebug: ring at "), "kdebug: ring at ");
  const uint64_t filter = AddressIn(Line("kdebug: filter at "), "kdebug: filter at ");
  EXPECT_EQ(ring % 0x1000, 0u);
  uint8_t byte = 0;
  ASSERT_TRUE(driver_->ReadShared(filter + 0x1FFF, &byte, 1));  // the host's shared allocation
  EXPECT_EQ(byte, 0xFF);
  diag_->TraceReady();
  ASSERT_TRUE(diag_->WaitTraceNotices(1));
  Request(2, 3);
  diag_->TraceReady();
  ASSERT_TRUE(diag_->WaitTraceNotices(2));
  Line("\"channel activated\"");
  EXPECT_NE(Line("kdebug: 3 records read"), "");
  uint32_t code = 0;
  ASSERT_TRUE(driver_->ReadShared(ring + 2 * 32 + 8, &code, sizeof code));
  EXPECT_EQ(code, 0x81000010u);

  // A second ring is refused; the records still go into the first.
  diag_->Send(3, KdebugHost::Message(1, *driver_->AllocShared(0x1000)), "a second ring");
  Line("refused: 0x80000009");
  Request(2, 1);
  diag_->TraceReady();
  ASSERT_TRUE(diag_->WaitTraceNotices(3));
  ASSERT_TRUE(driver_->ReadShared(ring + 3 * 32 + 8, &code, sizeof code));
  EXPECT_EQ(code, 0x81000010u);
}

// The image killed while the host waits for its crash logs and trace
// notices: each wait ends because it died (they wait an hour, far past the
// test's time).
TEST_F(DiagnosticsHostTest, TheWaitsForCrashLogsAndTraceNoticesEndWhenTheImageIsKilled) {
  ASSERT_EQ(kill(driver_->pid(), SIGKILL), 0);
  EXPECT_FALSE(diag_->WaitCrashLogs(1, std::chrono::hours(1)));
  EXPECT_FALSE(diag_->WaitTraceNotices(1, std::chrono::hours(1)));
  EXPECT_EQ(driver_->end(), "died: killed by signal 9 (Killed)");
}

}  // namespace
}  // namespace host::nimbra
