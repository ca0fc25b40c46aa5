// The replay of recorded frames from the host's fixture folder through
// the back channel's file requests (the fakes' file store answers them as
// the host does): three looped frames read 0, 1, 2, 0, 1 with each
// frame's metadata converted and its raw rows copied; one frame reads the
// base name's ".meta" and ".raw"; the machine keeps one request pending
// and refuses a third and any while looping; names that would leave the
// folder, missing files, short and oversized files and requests without
// what they need end or refuse the replay and release its sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_replay.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "ic_test_support.h"

namespace {

using camera::ic_testing::RunBody;

class Host : public CICReplayRpcHost {
 public:
  char const* Name() const override { return "IC1"; }
  int DbgLevel() const override { return 20; }
  void Acknowledge() override { ++acks; }
  void MainPost(int event) override { events.push_back(event); }
  bool Streaming() override { return streaming; }
  bool BootArg(unsigned long index, uint32_t* value) override {
    if (index != 16 || !bootArg16) return false;
    *value = *bootArg16;
    return true;
  }
  // The host buffers' tags, in the order asked for.
  uint8_t* Alloc(uint32_t size, uint32_t tag) override {
    tags.push_back(tag);
    return CICReplayRpcHost::Alloc(size, tag);
  }
  std::vector<uint32_t> tags;
  int acks = 0;
  bool streaming = true;
  std::vector<int> events;
  uint32_t const* bootArg16 = nullptr;
};

// A recorded frame: this firmware's layout, section 0's geometry (rows at
// 26, bytes a row at 94), its exposure in section 2.
std::string Record(uint32_t integration, uint16_t rows, uint16_t stride, uint16_t version = 0x0A03) {
  CICHostMetaSections t;
  t.Init({});
  std::string b(t.Total(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  EXPECT_EQ(t.HeaderPrepare(p, b.size(), true), 0);
  std::memcpy(p, &version, 2);
  uint8_t* s0 = p + t.Row(0)->offset;
  std::memcpy(s0 + 26, &rows, 2);
  std::memcpy(s0 + 94, &stride, 2);
  uint16_t const pack = 4;
  std::memcpy(s0 + 70, &pack, 2);
  std::memcpy(p + t.Row(2)->offset, &integration, 4);
  uint16_t const marker = 0x5224;
  std::memcpy(p + t.Row(2)->offset + 5224, &marker, 2);
  return b;
}

std::string Raw(uint16_t rows, uint16_t stride, char fill) { return std::string(size_t{rows} * stride, fill); }

sICReplayCommand Command(char const* file, uint64_t count, bool loop, uint32_t mode = 0, char const* meta = nullptr) {
  sICReplayCommand c{};
  c.file = file;
  c.count = count;
  c.loop = loop ? 1 : 0;
  c.mode = mode;
  c.meta = meta;
  return c;
}

struct Files {
  CRPCClient rpc;
  Files() {
    camera::fakes::ClearFiles();
    camera::fakes::Recorder::Instance().Reset();
    CRPCClient::instance = &rpc;
  }
  ~Files() {
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
  }
};

TEST(CameraICReplay, ThreeLoopedFramesFromTheFixtureFolder) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Files files;
    for (uint32_t k = 0; k < 3; ++k) {
      camera::fakes::SetFile("clips/walk-" + std::to_string(k) + ".meta", Record(1000 * (k + 1), 4, 16));
      camera::fakes::SetFile("clips/walk-" + std::to_string(k) + ".raw", Raw(4, 16, static_cast<char>('a' + k)));
    }
    Host host;
    CICReplay replay(&host);
    auto cmd = Command("clips/walk", 3, true);
    ASSERT_EQ(replay.Request(&cmd), 0u);
    EXPECT_EQ(replay.State(), CICReplay::kActive);
    EXPECT_EQ(host.events, (std::vector<int>{25})) << "streaming: the next frame runs";
    sICHostMetaSensor sensor;
    sensor.clock = 1000000;
    std::vector<uint32_t> integration;
    std::vector<char> firstBytes;
    std::vector<std::string> names;
    uint8_t raw[8 * 12];
    for (int frame = 0; frame < 5; ++frame) {
      std::memset(raw, 0, sizeof raw);
      sICHostMetaFrame m;
      ASSERT_EQ(replay.FrameSetup(sensor, &m, raw, 12, 8), 0) << frame;
      integration.push_back(m.integrationUs);
      firstBytes.push_back(static_cast<char>(raw[0]));
      names.push_back(replay.MetaName());
      // Four rows of twelve bytes copied (the destination's narrower row).
      EXPECT_EQ(raw[11], raw[0]);
      EXPECT_EQ(raw[12 * 3], raw[0]);
      EXPECT_EQ(raw[12 * 4], 0) << "no fifth row";
      EXPECT_EQ(replay.Pack(), 4);
      replay.FrameDone();
    }
    EXPECT_EQ(integration, (std::vector<uint32_t>{1000, 2000, 3000, 1000, 2000}));
    EXPECT_EQ(firstBytes, (std::vector<char>{'a', 'b', 'c', 'a', 'b'}));
    EXPECT_EQ(names[3], "clips/walk-0.meta");
    EXPECT_EQ(std::string(replay.RawName()), "clips/walk-1.raw");
    // The replay start's events once, not at every loop.
    EXPECT_EQ(host.events, (std::vector<int>{25, 35, 32, 19}));
    // While it loops another request is refused.
    auto other = Command("clips/walk", 1, false);
    yomble::testing::Clear();
    EXPECT_EQ(replay.Request(&other), 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Snapshot().find("Replay loopback in progress, discard new replay request"),
              std::string::npos);
    // The stop ends it and releases its sender.
    replay.Stop();
    EXPECT_EQ(replay.State(), CICReplay::kIdle);
    EXPECT_EQ(host.acks, 1);
    EXPECT_EQ(host.events.back(), 34);
    // The requests went out as file information and reads of those names.
    bool asked = false;
    for (std::string const& c : camera::fakes::Recorder::Instance().Calls())
      if (c.find("FileInfo") == 0 && c.find("clips/walk-2.meta") != std::string::npos) asked = true;
    EXPECT_TRUE(asked);
  });
}

TEST(CameraICReplay, OneFramePendingRequestsAndTheirEnds) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Files files;
    camera::fakes::SetFile("one.meta", Record(500, 2, 8));
    camera::fakes::SetFile("one.raw", Raw(2, 8, 'z'));
    Host host;
    CICReplay replay(&host);
    auto one = Command("one", 1, false);
    ASSERT_EQ(replay.Request(&one), 0u);
    // A second waits, a third is refused.
    auto two = Command("one", 1, false);
    ASSERT_EQ(replay.Request(&two), 0u);
    EXPECT_EQ(replay.State(), CICReplay::kPending);
    yomble::testing::Clear();
    auto three = Command("one", 1, false);
    EXPECT_EQ(replay.Request(&three), 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Snapshot().find("One replay in progress and one replay in pending, discard new replay request"),
              std::string::npos);
    sICHostMetaFrame m;
    ASSERT_EQ(replay.FrameSetup({}, &m, nullptr, 0, 0), 0);
    EXPECT_EQ(std::string(replay.MetaName()), "one.meta");
    EXPECT_EQ(std::string(replay.RawName()), "one.raw");
    EXPECT_EQ(replay.RawSize(), 16u);
    // The metadata's and the raw frame's host buffers: tags "RPM" and "RPR".
    std::vector<uint32_t> tags = host.tags;
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<uint32_t>{0x52504D, 0x525052}));
    // Its results into the outgoing record: section 2's word at 5224.
    {
      CICHostMetaSections t;
      t.Init({});
      std::vector<uint8_t> outgoing(t.Total(), 0);
      ASSERT_EQ(t.HeaderPrepare(outgoing.data(), outgoing.size(), true), 0);
      uint16_t v = 0;
      EXPECT_GE(replay.Inject(outgoing.data(), outgoing.size()), 0);
      std::memcpy(&v, outgoing.data() + t.Row(2)->offset + 5224, 2);
      EXPECT_EQ(v, 0x5224);
      EXPECT_EQ(replay.Inject(nullptr, 0), -1);
    }
    replay.FrameDone();
    EXPECT_EQ(host.acks, 1) << "the count reached: its sender goes on";
    EXPECT_EQ(replay.State(), CICReplay::kActive) << "the pending one started";
    ASSERT_EQ(replay.FrameSetup({}, &m, nullptr, 0, 0), 0);
    replay.FrameDone();
    EXPECT_EQ(host.acks, 2);
    EXPECT_EQ(replay.State(), CICReplay::kIdle);
    // A stop with one pending releases both senders.
    ASSERT_EQ(replay.Request(&one), 0u);
    ASSERT_EQ(replay.Request(&two), 0u);
    replay.Stop();
    EXPECT_EQ(host.acks, 4);
    // Mode 1: one file pair, the metadata by its own name.
    camera::fakes::SetFile("meta-of-one", Record(700, 2, 8));
    auto pair = Command("one.raw", 1, false, 1, "meta-of-one");
    ASSERT_EQ(replay.Request(&pair), 0u);
    ASSERT_EQ(replay.FrameSetup({}, &m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.integrationUs, 700u);
    EXPECT_EQ(std::string(replay.RawName()), "one.raw");
    replay.Stop();
  });
}

// A request taken while the channel does not stream runs no frame; with
// boot argument 16's bit 2 it reads its first frame's metadata at once
// for the input values (raw format, pack, wide range, compand from
// version 2330), which the input query answers before any frame; a
// metadata file it cannot read ends the replay.
TEST(CameraICReplay, ARequestWhileStoppedPreparesOnlyWithBootArgumentSixteen) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Files files;
    auto record = [](uint16_t version) {
      std::string b = Record(500, 2, 8, version);
      CICHostMetaSections t;
      t.Init({});
      auto* s0 = reinterpret_cast<uint8_t*>(b.data()) + t.Row(0)->offset;
      s0[68] = 11;
      s0[660] = 1;
      s0[757] = 9;
      return b;
    };
    camera::fakes::SetFile("new-0.meta", record(2330));
    camera::fakes::SetFile("old-0.meta", record(2329));
    struct {
      char const* file;
      uint32_t arg;   // boot argument 16
      bool given;     // the argument is there at all
      bool read;      // the metadata was read
      uint8_t compand;
    } const cases[] = {
        {"new", 4, true, true, 9},  {"new", 0xFB, true, false, 0}, {"new", 4, false, false, 0},
        {"old", 4, true, true, 0},  {"new", 0x7, true, true, 9},
    };
    for (auto const& c : cases) {
      Host host;
      host.streaming = false;
      host.bootArg16 = c.given ? &c.arg : nullptr;
      CICReplay replay(&host);
      auto cmd = Command(c.file, 2, false);
      ASSERT_EQ(replay.Request(&cmd), 0u);
      EXPECT_EQ(replay.State(), CICReplay::kActive);
      EXPECT_TRUE(host.events.empty()) << "no frame runs while stopped";
      EXPECT_EQ(replay.Pack(), c.read ? 4 : 0) << c.file << " " << c.arg;
      EXPECT_EQ(replay.RawFormat(), c.read ? 11 : 0);
      EXPECT_EQ(replay.WideRange(), c.read ? 1 : 0);
      EXPECT_EQ(replay.Compand(), c.compand);
      EXPECT_EQ(std::string(replay.MetaName()), c.read ? std::string(c.file) + "-0.meta" : "");
      EXPECT_EQ(host.acks, 0);
    }
    // No metadata to read: the replay ends, its sender released.
    Host host;
    host.streaming = false;
    uint32_t const arg = 4;
    host.bootArg16 = &arg;
    CICReplay replay(&host);
    auto missing = Command("missing", 2, false);
    ASSERT_EQ(replay.Request(&missing), 0u);
    EXPECT_EQ(replay.State(), CICReplay::kIdle);
    EXPECT_EQ(host.acks, 1);
  });
}

// Names, files and requests that do not hold up: refused at the command,
// or the replay ends at the frame (its sender released), nothing read
// outside the folder.
TEST(CameraICReplay, MalformedNamesFilesAndRequests) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Files files;
    camera::fakes::SetFile("ok-0.meta", Record(1, 2, 8));
    camera::fakes::SetFile("ok-0.raw", Raw(2, 8, 'x'));
    camera::fakes::SetFile("short.meta", std::string(100, '\0'));
    camera::fakes::SetFile("shortraw.meta", Record(1, 4, 8));
    camera::fakes::SetFile("shortraw.raw", Raw(2, 8, 'x'));
    camera::fakes::SetFile("huge.meta", Record(1, 0xFFFF, 0xFFFF));
    camera::fakes::SetFile("../secret.meta", Record(1, 2, 8));
    std::string const longName(190, 'n');
    struct {
      char const* what;
      sICReplayCommand cmd;
      bool taken;
    } const cases[] = {
        {"no frames", Command("ok", 0, false), false},
        {"no name", Command(nullptr, 2, false), false},
        {"an unknown mode", Command("ok", 2, false, 3), false},
        {"host buffers without them", Command(nullptr, 1, false, 2), false},
        {"a parent folder", Command("../secret", 1, false), true},
        {"a parent folder inside", Command("clips/../../secret", 1, false), true},
        {"an absolute name", Command("/etc/ok", 1, false), true},
        {"too long with its suffix", Command(longName.c_str(), 1, false), true},
        {"a missing file", Command("none", 1, false), true},
        {"a file shorter than its header", Command("short", 1, false), true},
        {"a raw file shorter than the geometry", Command("shortraw", 1, false), true},
        {"a raw image past the cap", Command("huge", 1, false), true},
    };
    for (auto const& c : cases) {
      Host host;
      CICReplay replay(&host);
      EXPECT_EQ(replay.Request(&c.cmd), c.taken ? 0u : 0xFFFFFFFFu) << c.what;
      if (!c.taken) {
        EXPECT_EQ(replay.State(), CICReplay::kIdle) << c.what;
        continue;
      }
      camera::fakes::Recorder::Instance().Reset();
      sICHostMetaFrame m;
      EXPECT_EQ(replay.FrameSetup({}, &m, nullptr, 0, 0), -1) << c.what;
      EXPECT_EQ(replay.State(), CICReplay::kIdle) << c.what;
      EXPECT_EQ(host.acks, 1) << c.what << ": its sender released";
      for (std::string const& call : camera::fakes::Recorder::Instance().Calls())
        EXPECT_EQ(call.find("secret"), std::string::npos) << c.what << ": " << call;
    }
    // A name longer than the host's field is cut to 255 bytes at the
    // command, never read past.
    std::string const endless(300, 'q');
    Host host;
    CICReplay replay(&host);
    auto cmd = Command(endless.c_str(), 2, false);
    EXPECT_EQ(replay.Request(&cmd), 0u);
    EXPECT_EQ(replay.FrameSetup({}, nullptr, nullptr, 0, 0), -1) << "too long for the file record";
    // The longest name that fits: 192 bytes with its suffix.
    std::string const edge(187, 'e');
    camera::fakes::SetFile(edge + ".meta", Record(1, 2, 8));
    camera::fakes::SetFile(edge + ".raw", Raw(2, 8, 'x'));
    Host edgeHost;
    CICReplay edgeReplay(&edgeHost);
    auto edgeCmd = Command(edge.c_str(), 1, false);
    EXPECT_EQ(edgeReplay.Request(&edgeCmd), 0u);
    sICHostMetaFrame edgeFrame;
    EXPECT_EQ(edgeReplay.FrameSetup({}, &edgeFrame, nullptr, 0, 0), 0);
    EXPECT_EQ(std::string(edgeReplay.MetaName()), edge + ".meta");
    edgeReplay.Stop();
    EXPECT_TRUE(CICReplay::NameSafe("a/b..c/d", 8));
    EXPECT_FALSE(CICReplay::NameSafe("a/../d", 6));
    EXPECT_FALSE(CICReplay::NameSafe("..", 2));
    EXPECT_FALSE(CICReplay::NameSafe("a\0b", 3));
  });
}

}  // namespace
