// The booted hub on the board's devices as a host driver finds it: boot
// (optionally with image arguments), the services' ids from their
// announcements, one command at a time, and the data reports of an
// endpoint while the hub's clock runs in 10-ms steps.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/sensorhub_host.h"

namespace host::sensorhub {

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  b.reserve(4 * words.size());
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

class BoardHub : public ::testing::Test {
 protected:
  void Boot(const std::vector<std::string>& image_args = {}) {
    std::string error;
    host_ = SensorHubHost::Boot(
        NB_IMAGE_DIR, nullptr,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          ready_ |= line.find("LUMBRE IS READY") != std::string::npos;
        },
        &error, image_args);
    ASSERT_NE(host_, nullptr) << error;
    // Every announcement is in its ring once the image says it is ready.
    ASSERT_TRUE(host_->driver().WaitUntil([&] {
      std::lock_guard lock(mutex_);
      return ready_;
    }));
    for (const auto& [n, e] : host_->endpoints()) {
      std::vector<RingEntry> entries;
      ASSERT_TRUE(host_->TakeEntries(*host_->endpoint(e.name), 0, &entries)) << host_->error();
      for (const RingEntry& r : entries) {
        Buffer b;
        Announcement a;
        if (ParseBuffer(r.payload, &b, &error) && AnnouncementOf(b.packets.at(0), &a)) ids_[a.name] = a.id;
      }
    }
  }
  void TearDown() override { host_.reset(); }

  uint32_t Call(const char* endpoint, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input,
                std::vector<uint8_t>* output = nullptr) {
    uint32_t status = 0xFFFFFFFF;
    std::vector<uint8_t> out;
    EXPECT_TRUE(host_->Command(*host_->endpoint(endpoint), connection, type, input, &status, &out)) << host_->error();
    if (output != nullptr) *output = out;
    return status;
  }
  // The hub's clock now, in microseconds.
  uint64_t Now() {
    const Reply now = host_->driver().AdvanceClock(0);
    uint64_t ticks = 0;
    if (now.data.size() == sizeof ticks) std::memcpy(&ticks, now.data.data(), sizeof ticks);
    return ticks / 24;
  }
  // The data reports (kind 0) of one endpoint while `microseconds` pass in
  // 10-ms steps of the hub's clock, each with the number of the step that
  // took it.
  std::vector<std::pair<uint64_t, SubPacket>> Arrivals(const char* endpoint, uint64_t microseconds) {
    std::vector<std::pair<uint64_t, SubPacket>> reports;
    for (uint64_t t = 0, step = 0; t < microseconds; t += 10000, ++step) {
      host_->driver().PassTime(10000 * 24);
      host_->driver().AdvanceClock(0);
      std::vector<RingEntry> entries;
      EXPECT_TRUE(host_->TakeEntries(*host_->endpoint(endpoint), 0, &entries)) << host_->error();
      for (const RingEntry& r : entries) {
        Buffer b;
        std::string error;
        EXPECT_TRUE(ParseBuffer(r.payload, &b, &error)) << error;
        for (const SubPacket& p : b.packets) {
          if (p.kind == 0) reports.emplace_back(step, p);
        }
      }
    }
    return reports;
  }
  std::vector<SubPacket> Reports(const char* endpoint, uint64_t microseconds) {
    std::vector<SubPacket> reports;
    for (auto& [step, p] : Arrivals(endpoint, microseconds)) reports.push_back(std::move(p));
    return reports;
  }

  std::unique_ptr<SensorHubHost> host_;
  std::map<std::string, uint32_t> ids_;
  std::mutex mutex_;
  bool ready_ = false;
};

}  // namespace host::sensorhub
