// Boot: the init-data message, the memory descriptors, the host regions,
// the banner and the map queue; endpoint 7 messages.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

// The ready word reads 0 from the init data on, whatever an earlier boot
// left in the host's block, until the boot is done.
TEST_F(Gfx, TheReadyWordIsClearedFromTheInitDataToTheEndOfTheBoot) {
  W::Set<uint32_t>(world->host_control(), 0x7a28, 1);
  ASSERT_TRUE(fw->ReceiveInitData());
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x7a28), 0u);
  ASSERT_TRUE(fw->MapHostRegions());
  fw->BootServices("Jan  1 2026 00:00:00");
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x7a28), 0u);
  fw->SetReady();
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x7a28), 1u);
}

TEST_F(Gfx, BootMapsDescriptorsRegionsAndPrintsBannerOnce) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(port->maps.size(), 1u);
  EXPECT_EQ(port->maps[0].attributes, 0x11bu);
  EXPECT_EQ(port->maps[0].pa, kPa + 0x8000);
  // Regions 0, 3, 10 and 12 have PAs: their VAs are written back.
  for (int k : {0, 3, 10, 12}) EXPECT_NE(W::Get<uint64_t>(world->config(), 0x1c0 + 24 * k + 8), 0u) << k;
  EXPECT_EQ(W::Get<uint64_t>(world->config(), 0x1c0 + 24 * 6 + 8), 0u);
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x7a28), 1u);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "log 1 #0: GFX Drelby/Pelvar FW cold booted! (Jan  1 2026 00:00:00)");
  EXPECT_EQ(lines[1], "log 1 #1: Pexim Firmware initializing");
  // A restarted firmware finds the banner word set.
  fw->Reset();
  ASSERT_TRUE(Boot());
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "log 1 #2: Pexim Firmware initializing");
}

// The firmware information block: filled at boot and cleaned to memory,
// its ready word set once the boot is done.
TEST_F(Gfx, TheFirmwareInformationBlock) {
  W::Set<uint64_t>(world->config(), 0x3d4, 0x1234'5678'9abc);
  W::Set<uint32_t>(world->config(), 0x3dc, 4);
  ASSERT_TRUE(fw->ReceiveInitData() && fw->MapHostRegions());
  const uint32_t cleans = port->cleans;
  fw->BootServices("Jan  1 2026 00:00:00");
  const Firmware::FirmwareInfo& info = fw->firmware_info();
  EXPECT_EQ(info.ready, 0u);
  EXPECT_GT(port->cleans, cleans);
  EXPECT_EQ(info.identification, 0x1234'5678'9abcu);
  ASSERT_EQ(info.hang_config, &info.hang);
  EXPECT_EQ(info.hang.pipes, 4u);
  EXPECT_EQ(info.hang.select, 0x11000u);
  EXPECT_EQ(info.block.pipes, 4u);
  EXPECT_EQ(info.block.count, 0u);
  EXPECT_EQ(info.block.self[2], &info.block.zero[0] + 2);
  fw->SetReady();
  EXPECT_EQ(info.ready, 1u);
}

TEST_F(Gfx, InitMessageTypes) {
  struct Case {
    uint32_t type;
    bool ok;
  };
  for (Case c : {Case{0x81, true}, Case{0xC1, true}, Case{0x80, false}, Case{0x01, false}, Case{0x42, false}}) {
    port->init_message = world->InitMessage(c.type);
    port->stops.clear();
    fw->Reset();
    EXPECT_EQ(fw->ReceiveInitData(), c.ok) << std::hex << c.type;
    if (!c.ok) {
      ASSERT_EQ(port->stops.size(), 1u);
      EXPECT_EQ(port->stops[0], "Unable to grab init data from host");
    }
  }
  // Bits 44-47 are no part of the page's address.
  port->init_message = world->InitMessage() | uint64_t{0xf} << 44;
  fw->Reset();
  EXPECT_TRUE(fw->ReceiveInitData());
  port->receive_ok = false;
  fw->Reset();
  EXPECT_FALSE(fw->ReceiveInitData());
}

// Malformed init data stops the boot with a clear text and maps nothing
// out of bounds.
TEST_F(Gfx, MalformedInitDataStops) {
  struct Case {
    const char* name;
    std::function<void(uint8_t* header, uint8_t* descriptor)> spoil;
    const char* text;
  };
  const Case cases[] = {
      {"descriptor count past the page", [](uint8_t* h, uint8_t*) { W::Set<uint32_t>(h, 0x98, 820); },
       "Unable to register init mem desc"},
      {"descriptor page outside memory", [](uint8_t* h, uint8_t*) { W::Set<uint64_t>(h, 0x90, 0x9000'0000); },
       "Unable to register init mem desc"},
      {"range past the window",
       [](uint8_t*, uint8_t* d) { W::Set<uint16_t>(d, 16, static_cast<uint16_t>(W::kSize / 0x4000)); },
       "status:0x8000000B"},
      {"unaligned VA", [](uint8_t*, uint8_t* d) { W::Set<uint64_t>(d, 0, W::Get<uint64_t>(d, 0) + 0x1000); },
       "status:0x8000000B"},
      {"root outside the mapped ranges", [](uint8_t* h, uint8_t*) { W::Set<uint64_t>(h, 0x10, 0x1234'0000); },
       "Init data names memory that is not mapped"},
      {"no descriptors", [](uint8_t* h, uint8_t*) { W::Set<uint32_t>(h, 0x98, 0); },
       "Init data names memory that is not mapped"},
      {"16 performance states", [this](uint8_t*, uint8_t*) { W::Set<uint32_t>(world->config(), 0x3e0, 16); },
       "Init data names 16 performance states, at most 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> saved(base, base + 0x8000);
    W::Set<uint32_t>(world->config(), 0x3e0, 0);
    c.spoil(base, base + 0x4000);
    fw->Reset();
    port->stops.clear();
    EXPECT_FALSE(fw->ReceiveInitData());
    ASSERT_EQ(port->stops.size(), 1u);
    EXPECT_NE(port->stops[0].find(c.text), std::string::npos) << port->stops[0];
    std::copy(saved.begin(), saved.end(), base);
  }
}

// The descriptor page holds 819 descriptors: all of them are applied, in
// table order.
TEST_F(Gfx, AFullDescriptorPageIsApplied) {
  uint8_t* table = base + 0x4000;
  for (uint32_t i = 1; i < 819; ++i) std::copy(table, table + 20, table + 20 * i);
  W::Set<uint32_t>(base, 0x98, 819);
  ASSERT_TRUE(fw->ReceiveInitData());
  EXPECT_EQ(port->maps.size(), 819u);
  EXPECT_TRUE(port->stops.empty());
}

TEST_F(Gfx, MapQueueAppliesAFullQueueInOnePass) {
  ASSERT_TRUE(Boot());
  // 255 requests: unmap and map again one 16 KB page of the scratch area.
  const uint64_t page = world->Alloc(0x4000, 0x4000);
  for (int i = 0; i < 255; ++i) world->PutMapRequest(page, 0, 1, i % 2 == 0 ? 0 : 3);
  port->maps.clear();
  fw->ProcessMapRequests();
  EXPECT_EQ(port->maps.size(), 255u);
  uint8_t* control = world->At(W::Get<uint64_t>(world->map_queue(), 0));
  EXPECT_EQ(W::Get<uint32_t>(control, 0), 255u);
  // The last request was an unmap: the page is no longer reachable.
  EXPECT_EQ(fw->HostPtr(page, 4), nullptr);
  EXPECT_NE(fw->HostPtr(page + 0x4000, 4), nullptr);
  world->PutMapRequest(page, 0x2001'0000, 1, 3);
  fw->ProcessMapRequests();
  EXPECT_NE(fw->HostPtr(page, 4), nullptr);
  EXPECT_EQ(W::Get<uint32_t>(control, 0), 0u);  // 255 + 1 wraps to 0
  // Mapped again between the pages that stayed mapped, the page joins
  // them: blocks across either edge are reachable.
  EXPECT_NE(fw->HostPtr(page - 8, 16), nullptr);
  EXPECT_NE(fw->HostPtr(page + 0x4000 - 8, 16), nullptr);
  // An unmap outside the windows stops the firmware.
  world->PutMapRequest(0x1000'0000, 0, 1, 0);
  fw->ProcessMapRequests();
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_NE(port->stops[0].find("Unable to unmap VA_10000000 num_pages:1"), std::string::npos);
}

// A cacheable range is invalidated over its mapping, never cleaned: the
// host's bytes are read, no stale line is written over them. A device
// range is neither.
TEST_F(Gfx, ACacheableRangeIsInvalidatedWithoutAClean) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(port->invalidates.size(), 1u);  // the boot's cacheable descriptor
  EXPECT_EQ(port->invalidates[0].first, port->maps[0].va);
  EXPECT_EQ(port->invalidates[0].second, port->maps[0].bytes);
  struct Case {
    uint16_t flags;
    uint16_t pages;
    bool invalidated;
  };
  for (Case c : {Case{3, 2, true}, Case{1, 2, false}}) {
    SCOPED_TRACE(c.flags);
    const uint64_t page = world->Alloc(0x8000, 0x4000);
    world->PutMapRequest(page, world->PaOf(page), c.pages, c.flags);
    port->invalidates.clear();
    const uint32_t cleans = port->cleans;
    port->maps.clear();
    fw->ProcessMapRequests();
    ASSERT_EQ(port->maps.size(), 1u);
    EXPECT_EQ(port->maps[0].attributes, c.invalidated ? 0x11bu : 0x41bu);
    EXPECT_EQ(port->cleans, cleans);
    ASSERT_EQ(port->invalidates.size(), c.invalidated ? 1u : 0u);
    if (c.invalidated) {
      EXPECT_EQ(port->invalidates[0].first, page);
      EXPECT_EQ(port->invalidates[0].second, 0x8000u);
    }
  }
  EXPECT_TRUE(port->stops.empty());
}

// Map requests the host got wrong stop the firmware with the map or unmap
// text; the read index does not move past them.
TEST_F(Gfx, MalformedMapRequests) {
  struct Case {
    const char* name;
    int64_t va_offset;  // from a scratch page
    uint64_t pa_offset;
    uint16_t pages, flags;
    const char* text;
  };
  const Case cases[] = {
      {"unaligned VA", 0x1000, 0, 1, 3, "Unable to map VA_"},
      {"unaligned PA", 0, 0x1000, 1, 3, "Unable to map VA_"},
      {"no pages", 0, 0, 0, 3, "num_pages:0"},
      {"past the window", 0, 0, 0x8000, 1, "status:0x8000000B"},
      {"below the window", -0x1000'0000, 0, 1, 1, "status:0x8000000B"},
      {"unmap outside the windows", -0x1000'0000, 0, 1, 0, "Unable to unmap VA_"},
      {"unmap unaligned", 0x2000, 0, 1, 0, "Unable to unmap VA_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fw->Reset();
    port->stops.clear();
    ASSERT_TRUE(Boot());
    uint8_t* control = world->At(W::Get<uint64_t>(world->map_queue(), 0));
    W::Set<uint32_t>(control, 0, W::Get<uint32_t>(control, 0x10));
    const uint64_t page = world->Alloc(0x4000, 0x4000);
    world->PutMapRequest(page + c.va_offset, world->PaOf(page) + c.pa_offset, c.pages, c.flags);
    const uint32_t read = W::Get<uint32_t>(control, 0);
    fw->ProcessMapRequests();
    ASSERT_EQ(port->stops.size(), 1u);
    EXPECT_NE(port->stops[0].find(c.text), std::string::npos) << port->stops[0];
    EXPECT_EQ(W::Get<uint32_t>(control, 0), read);
  }
}

TEST_F(Gfx, TimerCodes) {
  struct Case {
    uint32_t code;
    int thread;
    uint32_t bits;
  };
  for (Case c : {Case{0x40000000u, 0, 0x40000000u}, Case{0x40, 3, 0x40}, Case{0x80, 3, 0x80}, Case{0x100, 3, 0x100},
                 Case{0x200, 3, 0x200}, Case{0x400, 3, 0}, Case{0x20000000u, 0, 0}, Case{0, 0, 0}}) {
    fw->TimerEventPost(c.code);
    EXPECT_EQ(port->Take(c.thread), c.bits) << std::hex << c.code;
    for (int t = 0; t < 5; ++t) EXPECT_EQ(port->Take(t), 0u);
  }
}

TEST_F(Gfx, EndpointSevenMessages) {
  ASSERT_TRUE(Boot());
  struct Case {
    uint64_t message;
    int thread;
    uint32_t bits;
  };
  const uint64_t stamp = W::Get<uint64_t>(world->map_queue(), 0x10);
  const Case cases[] = {
      {3ull << 48 | 0, 0, 0x1},           {3ull << 48 | 1, 0, 0x2},           {3ull << 48 | 2, 0, 0x4},
      {3ull << 48 | 3, 0, 0},             {3ull << 48 | 0xff01, 0, 0x2},      {4ull << 48, 0, 0x80000000u},
      {5ull << 48 | (stamp + 1), 1, 0},   {5ull << 48 | stamp, 1, 0x2},       {0xC3ull << 48 | 2, 0, 0x4},
      // Only the stamp's 44 bits are compared: bits 44 to 47 are not, bit 43 is.
      {5ull << 48 | 1ull << 44 | (stamp & 0xFFFFFFFFFFFull), 1, 0x2},
      {5ull << 48 | ((stamp ^ 1ull << 43) & 0xFFFFFFFFFFFull), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.message));
    W::Set<uint32_t>(world->fault_block(), 4, 0);
    EXPECT_EQ(fw->HandleIntsMessage(c.message), 1u);
    EXPECT_EQ(port->Take(c.thread), c.bits);
    EXPECT_EQ(W::Get<uint32_t>(world->fault_block(), 4), c.thread == 1 && c.bits != 0 ? 1u : 0u);
  }
  EXPECT_TRUE(port->stops.empty());
  for (uint64_t type : {0ull, 1ull, 6ull, 0x3full}) {
    port->stops.clear();
    fw->HandleIntsMessage(type << 48);
    ASSERT_EQ(port->stops.size(), 1u);
    EXPECT_EQ(port->stops[0], "Unknown msg type!");
  }
}

}  // namespace
}  // namespace gfx::test

namespace gfx::test {
namespace {

// GPU virtual memory through the context's two windows.
TEST_F(Gfx, GpuRangesThroughTheWindows) {
  ASSERT_TRUE(Boot());
  const uint64_t a = world->Alloc(0x8000, 0x4000), b = world->Alloc(0x4000, 0x4000);
  world->MapGpu(3, 0x1'0000'4000, world->PaOf(a));
  world->MapGpu(3, 0x1'0000'8000, world->PaOf(a + 0x4000));
  world->MapGpu(3, 0x2'0000'0000, world->PaOf(b));
  world->MapGpu(3, 0x3'0000'0000, world->PaOf(b), false);
  port->maps.clear();
  uint8_t* p = fw->MapGpuRange(0x1'0000'4010, 3, 0x5000);
  ASSERT_NE(p, nullptr);
  // Two GPU pages into slot 0 of the background context (1), at the
  // window's offset of the GPU VA.
  ASSERT_EQ(port->maps.size(), 2u);
  EXPECT_EQ(port->maps[0].va, 0x1200'0000u + 2 * 0x800000u);
  EXPECT_EQ(port->maps[0].pa, world->PaOf(a));
  EXPECT_EQ(port->maps[1].pa, world->PaOf(a + 0x4000));
  EXPECT_EQ(reinterpret_cast<uint64_t>(p), 0x1200'0000u + 2 * 0x800000u + 0x10);
  EXPECT_EQ(port->regs[0x18030], 3u << 24 | 0xf000);
  EXPECT_EQ(port->maps[0].attributes, 0x41bu);  // device memory, no execution
  // The second slot; a third range finds both busy.
  EXPECT_NE(fw->MapGpuRange(0x2'0000'0000, 3, 16), nullptr);
  EXPECT_EQ(port->maps.back().va, 0x1200'0000u + 3 * 0x800000u);
  EXPECT_EQ(fw->MapGpuRange(0x2'0000'0000, 3, 16), nullptr);
  // Another context of the firmware has slots of its own.
  port->context = 0;
  EXPECT_NE(fw->MapGpuRange(0x2'0000'0000, 3, 16), nullptr);
  port->context = 1;
  fw->UnmapGpuRange(0x1'0000'4010, 3);
  EXPECT_EQ(port->maps.back().attributes, 0u);
  EXPECT_EQ(port->maps.back().bytes, 0x8000u);
  // Ranges that cannot be mapped: larger than a window, an invalid level-2
  // descriptor, an unmapped table, an unknown context.
  struct Case {
    uint64_t va;
    uint32_t context;
    uint64_t size;
  };
  for (Case c : {Case{0x1'0000'4000, 3, 0x800001}, Case{0x3'0000'0000, 3, 16}, Case{0x4'0000'0000, 3, 16},
                 Case{0x1'0000'4000, 256, 16}, Case{0x1'0000'4000, 3, 0}}) {
    EXPECT_EQ(fw->MapGpuRange(c.va, c.context, c.size), nullptr) << std::hex << c.va;
  }
  EXPECT_NE(fw->MapGpuRange(0x1'0000'8000, 3, 0x4000), nullptr);  // the freed slot
  EXPECT_TRUE(port->stops.empty());
  // The kernel refusing the window's page-table entries stops the
  // firmware with the map or the unmap text, naming the window's VA.
  port->map_status = 0x80000005;
  fw->UnmapGpuRange(0x1'0000'8000, 3);
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0], "Unable to unmap VA_13000000 num_pages:1, status:0x80000005");
  port->stops.clear();
  EXPECT_EQ(fw->MapGpuRange(0x1'0000'4010, 3, 16), nullptr);
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0], "Unable to map VA_13000000 to PA_" + host::gfx::Hex(world->PaOf(a)).substr(2) +
                                " num_pages:1 $:0, status:0x80000005");
  port->map_status = 0;
}

}  // namespace
}  // namespace gfx::test
