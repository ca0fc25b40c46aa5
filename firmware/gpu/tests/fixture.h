// A GPU control firmware on plain memory: the host's world (its blocks in
// one aligned buffer whose host addresses are the firmware's VAs), the
// fake port, and a firmware booted from the world's init data.
#pragma once

#include <gtest/gtest.h>

#include <iostream>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_port.h"
#include "gfx/firmware.h"
#include "host/gfx_world.h"

namespace gfx {

// The firmware's passes that tests call directly.
class FirmwareTest {
 public:
  static bool Retire(Firmware& fw, uint32_t priority, uint32_t dm) { return fw.RetireEndedEntries(priority, dm); }
  static uint16_t* Restart(Firmware& fw) { return fw.restart_; }
  static uint8_t* Table(Firmware& fw, uint32_t dm) { return fw.OrderingTable(dm); }
  static void Reset(Firmware& fw, uint8_t* t) { fw.OrderingReset(t); }
  static void Insert(Firmware& fw, uint8_t* t, uint8_t* ch) { fw.OrderingInsert(t, ch); }
  static void SlotUsed(Firmware& fw, uint8_t* t, uint8_t* ch, uint32_t dm, uint32_t slot) {
    fw.OrderingSlotUsed(t, ch, dm, slot);
  }
  static void JobsDone(Firmware& fw, uint8_t* t, uint8_t* ch, uint32_t n) { fw.OrderingJobsDone(t, ch, n); }
};

}  // namespace gfx

namespace gfx::test {

class Gfx : public ::testing::Test {
 protected:
  static constexpr uint64_t kPa = 0x2000'0000;
  Gfx();
  ~Gfx() override;

  // Receives the init data, maps the regions and runs the boot services.
  bool Boot();
  // The runner for a queue group, then every background bit it posted.
  void Run(uint32_t group = 0);
  // The command streams of the published jobs, then the runner they wake;
  // the number of jobs whose stream ended.
  uint32_t EndWork();
  // A work command of `type` on a new channel (kept in `channel`) whose
  // stream is `stream`, announced and published into a hardware-queue
  // slot; PublishWords a compute job whose stream is `words`.
  uint64_t Publish(uint32_t type, uint64_t stream, uint32_t bytes, uint32_t row, uint64_t word);
  uint64_t PublishWords(const std::vector<uint32_t>& words, uint64_t word = 0);
  std::vector<std::string> Lines() { return world->Drain(); }
  bool Has(const std::vector<std::string>& lines, const std::string& part);
  uint32_t EventWrite() { return world->WriteIndex(0x40); }

  uint8_t* base = nullptr;
  std::unique_ptr<host::gfx::World> world;
  std::unique_ptr<FakePort> port;
  std::unique_ptr<Firmware> fw;
  host::gfx::World::Channel channel = {};

 private:
  bool in_streams_ = false;
};

}  // namespace gfx::test
