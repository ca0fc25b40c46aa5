// The low-power input path's nodes: the channel map, the voice trigger's
// feed ('wemb'), the level meter, the mailbox with its history, the pump
// with a scripted source, and the channel control.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/RunLoop.h"
#include "Kavren/packet.h"
#include "audio/pipeline.h"
#include "nimbra/heap.h"
#include "audio_case.h"

namespace lumbre_test {
namespace {

namespace P = AudioNodeProperties;
using namespace AudioNodeStates;

// Frames of 4 channels whose sample is 4 x frame + channel.
std::vector<int16_t> Frames(uint32_t n, uint32_t first = 0) {
  std::vector<int16_t> v(4 * n);
  for (uint32_t f = 0; f < n; ++f)
    for (uint32_t c = 0; c < 4; ++c) v[4 * f + c] = int16_t(4 * (first + f) + c);
  return v;
}

// Drives a node to 'runn' as its only client would.
void ToRunning(AudioNode& n) {
  n.init(nullptr, nullptr);
  struct Bare : AudioNode {
    using AudioNode::_performStateChange;
  };
  for (uint32_t type : {kToPreWarm0, kToPreWarm1, kToPowered, kToRunning}) {
    bool pending = false;
    static_cast<Bare&>(n)._performStateChange(type, &pending);
  }
}

TEST(ChannelMap, ConfigurationsAndExtraction) {
  struct Case {
    const char* what;
    uint32_t in, out, mask, want;
  };
  const Case cases[] = {{"12 to 14", 12, 14, 0xF, kBadArgument}, {"17 in", 17, 2, 1, kBadArgument},
                        {"0 in", 0, 0, 1, kBadArgument},        {"8 to 2", 8, 2, 1, kSuccess},
                        {"8 to 0", 8, 0, 0, kSuccess},          {"8 to 8", 8, 8, 0xF, kSuccess}};
  for (const Case& c : cases) {
    AudioChannelMap m;
    EXPECT_EQ(m.configure(c.in, c.out, c.mask), c.want) << c.what;
  }
  AudioChannelMap m;
  ASSERT_EQ(m.configure(8, 2, 0x1), kSuccess);
  const std::vector<int16_t> in = Frames(3);
  int16_t out[8] = {};
  uint32_t in_bytes = 24, out_bytes = sizeof out;
  m.extract(reinterpret_cast<const uint8_t*>(in.data()), &in_bytes, reinterpret_cast<uint8_t*>(out), &out_bytes);
  EXPECT_EQ(in_bytes, 24u);
  EXPECT_EQ(out_bytes, 6u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 8);
  ASSERT_EQ(m.configure(8, 0, 0), kSuccess);
  in_bytes = 24, out_bytes = sizeof out;
  m.extract(reinterpret_cast<const uint8_t*>(in.data()), &in_bytes, reinterpret_cast<uint8_t*>(out), &out_bytes);
  EXPECT_EQ(out_bytes, 0u);
  ASSERT_EQ(m.configure(8, 4, 0x6), kSuccess);  // channels 1 and 2
  in_bytes = 24, out_bytes = sizeof out;
  m.extract(reinterpret_cast<const uint8_t*>(in.data()), &in_bytes, reinterpret_cast<uint8_t*>(out), &out_bytes);
  EXPECT_EQ(out_bytes, 12u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 5);
  // Expanding puts channels 1 and 2 back in frames of four, 0 elsewhere;
  // whole frames of the smaller side only.
  int16_t wide[12];
  std::fill(std::begin(wide), std::end(wide), int16_t(-1));
  in_bytes = 12, out_bytes = 22;
  m.expand(reinterpret_cast<const uint8_t*>(out), &in_bytes, reinterpret_cast<uint8_t*>(wide), &out_bytes);
  EXPECT_EQ(in_bytes, 8u);
  EXPECT_EQ(out_bytes, 16u);
  const int16_t want[12] = {0, 1, 2, 0, 0, 5, 6, 0, -1, -1, -1, -1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(wide[i], want[i]) << i;
}

class PipelineTest : public AudioCase {};

struct Seen {
  std::vector<uint8_t> packet;
  uint64_t timestamp = 0;
  uint32_t calls = 0;
  const void* first = nullptr;
  const void* last = nullptr;
};
Seen* g_seen;
uint32_t Catch(void*, const void* packet, uint64_t length, uint64_t timestamp, uint64_t) {
  const auto* p = static_cast<const uint8_t*>(packet);
  g_seen->packet.assign(p, p + length);
  g_seen->timestamp = timestamp;
  if (g_seen->calls++ == 0) g_seen->first = packet;
  g_seen->last = packet;
  return 0;
}

// 576 frames of 4 channels become a 1188-byte packet of channel 0; the
// fifth packet reuses the first slot; more frames than a slot are refused;
// without a client the audio is dropped; the host never writes the client.
TEST_F(PipelineTest, TheVoiceTriggersFeed) {
  Seen seen;
  g_seen = &seen;
  Seen odd;
  uint32_t format[4] = {};
  uint32_t dropped = 1, too_many = 0, host = 0, stray = 0, st = 1, transfers = 0, bytes_out = 0;
  std::vector<int16_t> in = Frames(577);
  RunCase([&] {
    VelmorLUMBREDataCallback wemb(FourCC("wemb"));
    ToRunning(wemb);
    dropped = wemb.deliverOutputFrames(in.data(), 576, 5, 0);
    struct {
      uint64_t callback, context;
    } client{LUMBRE_callback_register(CallbackKind::kData, reinterpret_cast<void (*)()>(&Catch)), 0};
    host = wemb.hostSetProperty(202, &client, sizeof client);
    const decltype(client) bogus{client.callback + 7, 0};
    stray = wemb.setProperty(202, &bogus, sizeof bogus);
    wemb.setProperty(202, &client, sizeof client);
    for (int i = 0; i < 4; ++i) st |= wemb.deliverOutputFrames(in.data(), 576, 1000 + i, 0);
    st = wemb.deliverOutputFrames(in.data(), 576, 7, 0);
    too_many = wemb.deliverOutputFrames(in.data(), 577, 8, 0);
    wemb.getProperty32(108, &transfers);
    wemb.getProperty32(110, &bytes_out);
    uint64_t size = sizeof format;
    wemb.hostGetProperty(106, format, &size);
    // Three frames: a payload of 6 bytes, whose last 2 fill no word.
    g_seen = &odd;
    wemb.deliverOutputFrames(in.data() + 4 * 100, 3, 9, 0);
  });
  EXPECT_EQ(dropped, kSuccess);
  EXPECT_EQ(host, kNotWritable);
  EXPECT_EQ(stray, kBadArgument);
  EXPECT_EQ(st, kSuccess);
  EXPECT_EQ(too_many, 0xE00002C9u);
  EXPECT_EQ(CountLines("ptr \"outPacket\" is null, cant cont, _writeOutputFrames(), ln "), 1);
  EXPECT_EQ(CountLines("stat 0xe00002c9"), 1);
  EXPECT_EQ(seen.calls, 5u);
  EXPECT_EQ(seen.first, seen.last);
  ASSERT_EQ(seen.packet.size(), 1188u);
  // The header as the consumer reads it: source 'wemb', type 1, sequence
  // and flags 0, the time stamp, the payload's XOR, the total length.
  const uint8_t* p = seen.packet.data();
  EXPECT_EQ(LoadLe<uint32_t>(p), 0x77656D62u);
  EXPECT_EQ(LoadLe<uint32_t>(p + 4), 1u);
  EXPECT_EQ(LoadLe<uint32_t>(p + 8), 0u);
  EXPECT_EQ(LoadLe<uint32_t>(p + 12), 0u);
  EXPECT_EQ(LoadLe<uint64_t>(p + 16), 7u);
  uint32_t x = 0;
  for (uint32_t w = 0; w < 288; ++w) x ^= uint32_t(uint16_t(8 * w)) | uint32_t(uint16_t(8 * w + 4)) << 16;
  EXPECT_EQ(LoadLe<uint32_t>(p + 24), x);
  EXPECT_EQ(LoadLe<uint32_t>(p + 28), 1188u);
  EXPECT_EQ(seen.timestamp, 7u);
  // Channel 0 of each frame: the samples 0, 4, 8, ...
  for (uint32_t i = 0; i < 576; ++i) ASSERT_EQ(LoadLe<int16_t>(p + 36 + 2 * i), int16_t(4 * i)) << i;
  // Every delivery counted, the packets' payload bytes out.
  EXPECT_EQ(transfers, 7u);
  EXPECT_EQ(bytes_out, 5u * 1152u);
  // The feed's output: one 16-bit channel at 16000 Hz.
  EXPECT_EQ(format[0], 0x50434D4Cu);
  EXPECT_EQ(format[1], 16000u);
  EXPECT_EQ(format[2], 1u);
  EXPECT_EQ(format[3], 2u);
  ASSERT_EQ(odd.packet.size(), 42u);
  EXPECT_EQ(LoadLe<uint32_t>(odd.packet.data() + 28), 42u);
  EXPECT_EQ(LoadLe<uint32_t>(odd.packet.data() + 24), uint32_t(400) | uint32_t(404) << 16);
}

// A constant full-scale input converges to gain^2 x 32767^2; disabled
// counts nothing; an averaging length of 0 and a downstream node refused.
TEST_F(PipelineTest, TheLevelMeter) {
  float ms = 0;
  uint32_t zero = 0, with_down = 0, transfers_disabled = 9;
  RunCase([&] {
    VelmorLUMBREAudioRMSDevice rms(FourCC("rms "));
    ToRunning(rms);
    std::vector<int16_t> loud(4 * 448, 32767);
    for (int i = 0; i < 400; ++i) rms.deliverOutputFrames(loud.data(), 448, 0, 0);
    ms = rms.meanSquares()[2];
    zero = rms.hostSetProperty(205, "\0\0\0\0", 4);
    rms.setProperty32(201, 0);
    uint32_t before = 0;
    rms.getProperty32(P::kTransferCount, &before);
    rms.deliverOutputFrames(loud.data(), 448, 0, 0);
    rms.getProperty32(P::kTransferCount, &transfers_disabled);
    transfers_disabled -= before;
    VelmorLUMBREAudioNodeBase* down[1] = {&rms};
    struct WithDown : VelmorLUMBREAudioRMSDevice {
      explicit WithDown(VelmorLUMBREAudioNodeBase** d) : VelmorLUMBREAudioRMSDevice(FourCC("rms2")) {
        initValue(P::kDeviceDownstreamDeviceCount, 1);
        (void)d;
      }
    } other(down);
    with_down = other.init(nullptr, SomeLoop());
  });
  const float gain = std::pow(10.0f, 25.0f / 20.0f) / 32768.0f;
  const float want = gain * gain * 32767.0f * 32767.0f;
  EXPECT_NEAR(ms, want, want * 0.01f);
  EXPECT_EQ(zero, kBadArgument);
  EXPECT_EQ(transfers_disabled, 0u);
  EXPECT_EQ(with_down, 0xE00002C7u);
  EXPECT_EQ(CountLines("cond \"0 == mPropertyTable[AudioNodeProperties::kDeviceDownstreamDeviceCount].value\" fail, "
                       "init() ln "),
            1);
  EXPECT_EQ(CountLines("stat 0xe00002c7"), 1);
}

// The level meter's block mode by its frame size, the averaging length
// (2) no longer than the block so that each mean square is the block's:
// one channel averages its four lanes, two take lanes 0 and 2 and lanes 1
// and 3, four one lane each. Three mono frames (less than a group of
// four) measure nothing but are counted out (6 bytes). A second init is
// refused by the node's base and logged.
TEST_F(PipelineTest, TheLevelMetersBlockModeByFrameSize) {
  struct Case {
    uint32_t channels;
    std::vector<int16_t> samples;  // two groups of 8 bytes
    std::vector<float> squares;    // sample^2 per channel, before the gain
  };
  const Case cases[] = {
      {1, {100, 200, 300, 400, 100, 200, 300, 400}, {(1e4f + 4e4f + 9e4f + 16e4f) / 4}},
      {2, {100, -200, 300, 400, 100, -200, 300, 400}, {(1e4f + 9e4f) / 2, (4e4f + 16e4f) / 2}},
      {4, {100, 200, 300, 400, -100, -200, -300, -400}, {1e4f, 4e4f, 9e4f, 16e4f}},
  };
  std::vector<std::vector<float>> got;
  std::vector<uint32_t> bytes;
  uint32_t first = 1, again = 0, short_bytes = 0;
  int logged = 0;
  RunCase([&] {
    for (const Case& c : cases) {
      VelmorLUMBREAudioRMSDevice rms(FourCC("rms "));
      ToRunning(rms);
      StreamDescription f{FourCC("PCML"), 16000, c.channels, 2};
      rms.setProperty(P::kUpstreamFormatProperty, &f, sizeof f);
      rms.hostSetProperty(205, "\x02\0\0\0", 4);
      rms.deliverOutputFrames(c.samples.data(), 8 / c.channels, 0, 0);
      float squares[4] = {};
      uint64_t size = sizeof squares;
      rms.hostGetProperty(206, squares, &size);
      got.emplace_back(squares, squares + c.channels);
      uint32_t out = 0;
      rms.getProperty32(P::kBytesOut, &out);
      bytes.push_back(out);
    }
    VelmorLUMBREAudioRMSDevice mono(FourCC("rms "));
    ToRunning(mono);
    StreamDescription f{FourCC("PCML"), 16000, 1, 2};
    mono.setProperty(P::kUpstreamFormatProperty, &f, sizeof f);
    const int16_t three[3] = {1, 2, 3};
    mono.deliverOutputFrames(three, 3, 0, 0);
    mono.getProperty32(P::kBytesOut, &short_bytes);
    VelmorLUMBREAudioRMSDevice third(FourCC("rms "));
    SizedNodeList<4> nodes, managers;
    AudioProvider provider{&nodes, &managers};
    first = third.init(&provider, SomeLoop());
    const int before = CountLines("exp \"super::init(inProvider, inRunLoop)\" fail, init(), ln ");
    again = third.init(&provider, SomeLoop());
    logged = CountLines("exp \"super::init(inProvider, inRunLoop)\" fail, init(), ln ") - before;
  });
  const float gain = std::pow(10.0f, 25.0f / 20.0f) / 32768.0f;
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(got[i].size(), cases[i].squares.size());
    for (size_t c = 0; c < got[i].size(); ++c)
      EXPECT_NEAR(got[i][c], gain * gain * cases[i].squares[c], 1e-6f) << cases[i].channels << " channels, " << c;
    EXPECT_EQ(bytes[i], 16u) << cases[i].channels << " channels";
  }
  EXPECT_EQ(short_bytes, 6u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(again, 0xE00002E2u);
  EXPECT_EQ(logged, 1);
}

// The level meter's and the feed's properties as the host reads them:
// the meter's gain 25 dB, enabled, block mode, 16000 frames and its four
// mean squares; in per-sample mode one frame of two channels moves each
// channel's mean square by gain^2 / L x sample^2; the feed's 4752 bytes of
// four slots, and the start-up channel control {0xF, 0xF, 0x1, 0xF}.
TEST_F(PipelineTest, TheMetersAndTheFeedsPropertiesAsTheHostReadsThem) {
  uint32_t words[7] = {};
  float squares[4] = {9, 9, 9, 9};
  uint32_t feed[2] = {};
  LUMBREChannelControl control{};
  RunCase([&] {
    VelmorLUMBREAudioRMSDevice rms(FourCC("rms "));
    ToRunning(rms);
    const uint32_t ids[] = {200, 201, 202, 205};
    for (int i = 0; i < 4; ++i) {
      uint64_t size = 4;
      rms.hostGetProperty(ids[i], &words[i], &size);
    }
    StreamDescription two{FourCC("PCML"), 16000, 2, 2};
    rms.setProperty(P::kUpstreamFormatProperty, &two, sizeof two);
    rms.hostSetProperty(202, "\0\0\0\0", 4);
    rms.hostSetProperty(205, "\x0a\0\0\0", 4);  // L = 10
    const int16_t frame[2] = {1000, -2000};
    rms.deliverOutputFrames(frame, 1, 0, 0);
    uint64_t size = sizeof squares;
    rms.hostGetProperty(206, squares, &size);
    words[4] = static_cast<uint32_t>(size);
    VelmorLUMBREDataCallback wemb(FourCC("wemb"));
    for (int i = 0; i < 2; ++i) {
      uint64_t n = 4;
      wemb.hostGetProperty(200 + i, &feed[i], &n);
    }
    LPAudioInputChain lpai(FourCC("lpai"), nullptr);
    lpai.getChannelControl(&control);
  });
  EXPECT_EQ(words[0], 25u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 16000u);
  EXPECT_EQ(words[4], 16u);
  const float gain = std::pow(10.0f, 25.0f / 20.0f) / 32768.0f;
  EXPECT_NEAR(squares[0], gain * gain / 10 * 1e6f, 1e-6f);
  EXPECT_NEAR(squares[1], gain * gain / 10 * 4e6f, 1e-6f);
  EXPECT_EQ(squares[2], 0.0f);
  EXPECT_EQ(feed[0], 4752u);
  EXPECT_EQ(feed[1], 4u);
  EXPECT_EQ(control.present, 0xFu);
  EXPECT_EQ(control.enabled, 0xFu);
  EXPECT_EQ(control.trigger, 0x1u);
  EXPECT_EQ(control.history, 0xFu);
}

// The mailbox's records (prefix, header, samples), a block too big refused
// and logged once in 7 s, the history ring full after 256,000 bytes with
// its offset back at 0, and emptied by a stop.
class TestMailbox : public VelmorLUMBREAudioMailbox {
 public:
  using VelmorLUMBREAudioMailbox::VelmorLUMBREAudioMailbox;
  std::vector<uint8_t> last;
  uint32_t records = 0;
  uint32_t stop() {
    bool pending = false;
    return _performStateChange(kDownToPowered, &pending);
  }

 protected:
  uint32_t _dispatchLiveData(const uint8_t* record, uint32_t length, uint64_t) override {
    last.assign(record, record + length);
    ++records;
    return kSuccess;
  }
};

TEST_F(PipelineTest, TheMailboxAndItsHistory) {
  static VelmorLUMBREAudioLocalCircularBuffer history;
  uint32_t big = 0, big_again = 0, full_offset = 9, bytes = 0, after_stop = 9;
  bool full = false;
  std::vector<uint8_t> record;
  int logged = 0;
  RunCase([&] {
    static VelmorLUMBREAudioNodeBase* up[1] = {nullptr};
    static TestMailbox m(FourCC("mbx0"), up, &history);
    AudioProvider provider{nullptr, nullptr};
    m.init(&provider, SomeLoop());
    ToRunning(m);
    const std::vector<int16_t> in = Frames(449);
    m.deliverOutputFrames(in.data(), 448, 77, 10);
    record = m.last;
    big = m.deliverOutputFrames(in.data(), 449, 78, 0);
    big_again = m.deliverOutputFrames(in.data(), 449, 79, 0);
    logged = CountLines("Mbox::_writeOutputFrames(");
    // 256,000 bytes = 32000 frames in all (448 above, then the rest).
    uint32_t left = 32000 - 448;
    while (left > 0) {
      const uint32_t n = left < 448 ? left : 448;
      m.deliverOutputFrames(in.data(), n, 80, 0);
      left -= n;
    }
    full = history.full();
    full_offset = history.writeOffset();
    bytes = history.historyBytes();
    m.stop();
    after_stop = history.historyBytes();
  });
  ASSERT_EQ(record.size(), 3640u);
  EXPECT_EQ(LoadLe<uint64_t>(record.data()), 77u);
  EXPECT_EQ(LoadLe<uint64_t>(record.data() + 8), 80u);  // sample 10 x 8 bytes
  EXPECT_EQ(LoadLe<uint32_t>(record.data() + 16), 3640u);
  EXPECT_EQ(LoadLe<uint32_t>(record.data() + 20), FourCC("in0 "));
  EXPECT_EQ(LoadLe<uint32_t>(record.data() + 28), 1u);  // the first sequence number
  EXPECT_EQ(LoadLe<uint32_t>(record.data() + 48), 3620u);
  EXPECT_EQ(LoadLe<int16_t>(record.data() + 56 + 2 * 5), 5);
  EXPECT_EQ(big, 0xE00002BDu);
  EXPECT_EQ(big_again, 0xE00002BDu);
  EXPECT_EQ(logged, 1);
  EXPECT_TRUE(full);
  EXPECT_EQ(full_offset, 0u);
  EXPECT_EQ(bytes, 256000u);
  EXPECT_EQ(after_stop, 0u);
}

// The history report the host's wake sends: its header (payload the
// history plus the 20-byte prefix, type 238), the prefix (the newest
// block's time and byte position, the length), then the history oldest
// first, storable and historical. A ring that has not wrapped sends from 0
// to its write offset; one that has, from the write offset on, then from 0.
class ReportEndpoint : public SharedMemoryEndpoint {
 public:
  explicit ReportEndpoint(EndpointAdapter* adapter) : SharedMemoryEndpoint("aud", KAVREN_ENDPOINT_MAILBOX, 0, adapter, nullptr) {}
  void start(RunLoop*) override {}
  void doorbell(uint32_t) override {}
  uint32_t enqueueReport(uint32_t, const kavren_iovec* buffers, uint32_t count, uint32_t send_flags, uint32_t) override {
    bytes.clear();
    for (uint32_t i = 1; i < count; ++i) {  // after the adapter's buffer header
      const auto* p = static_cast<const uint8_t*>(buffers[i].base);
      bytes.insert(bytes.end(), p, p + buffers[i].length);
    }
    flags = send_flags;
    ++reports;
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint32_t flags = 0;
  int reports = 0;
};

TEST_F(PipelineTest, TheHistoryReportSendsTheRingOldestFirst) {
  static VelmorLUMBREAudioLocalCircularBuffer history;
  std::vector<uint8_t> partial, wrapped;
  uint32_t flags = 0;
  int asleep = 9;
  RunCase([&] {
    SharedMemoryEndpoint::resetList();
    static kavren_connection connections[1];
    static EndpointAdapter adapter(connections, 1);
    static ReportEndpoint* ep;
    ep = new (NBRK_malloc(sizeof(ReportEndpoint))) ReportEndpoint(&adapter);
    static VelmorLUMBREAudioNodeBase* up[1] = {nullptr};
    static TestMailbox m(FourCC("mbx0"), up, &history);
    AudioProvider provider{nullptr, nullptr};
    m.init(&provider, SomeLoop());
    ToRunning(m);
    // Frames whose first sample counts the block: 10 blocks of 448, then
    // enough to wrap (256,000 bytes = 32000 frames).
    std::vector<int16_t> in = Frames(448);
    for (int b = 0; b < 10; ++b) {
      in[0] = int16_t(b);
      m.deliverOutputFrames(in.data(), 448, 100 + b, 448 * b);
    }
    m.notificationCallback(ep, 2, 2, 0);  // going to sleep: nothing
    asleep = ep->reports;
    m.notificationCallback(ep, 2, 3, 0);
    partial = ep->bytes;
    for (int b = 10; b < 76; ++b) {
      in[0] = int16_t(b);
      m.deliverOutputFrames(in.data(), 448, 100 + b, 448 * b);
    }
    m.notificationCallback(ep, 2, 3, 0);
    wrapped = ep->bytes;
    flags = ep->flags;
    // The endpoint's report copy is on the process heap: give it back, and
    // take the endpoint off the list before its memory goes.
    ep->~ReportEndpoint();
    NBRK_free(ep);
    SharedMemoryEndpoint::resetList();
  });
  EXPECT_EQ(asleep, 0);
  constexpr size_t kHead = sizeof(kavren_packet_header), kPrefix = 20;
  ASSERT_EQ(partial.size(), kHead + kPrefix + 10u * 3584);
  kavren_packet_header h;
  std::memcpy(&h, partial.data(), sizeof h);
  EXPECT_EQ(h.length, 10u * 3584 + 20);
  EXPECT_EQ(h.type, 238u);
  EXPECT_EQ(LoadLe<uint64_t>(partial.data() + kHead), 109u);          // the newest block's time
  EXPECT_EQ(LoadLe<uint64_t>(partial.data() + kHead + 8), 448u * 9 * 8);  // its byte position
  EXPECT_EQ(LoadLe<uint32_t>(partial.data() + kHead + 16), 10u * 3584 + 20);
  EXPECT_EQ(LoadLe<int16_t>(partial.data() + kHead + kPrefix), 0);  // block 0 first
  EXPECT_EQ(LoadLe<int16_t>(partial.data() + kHead + kPrefix + 9 * 3584), 9);
  EXPECT_EQ(LoadLe<int16_t>(partial.data() + kHead + kPrefix + 2 * 3), 3);  // all four channels kept
  ASSERT_EQ(wrapped.size(), kHead + kPrefix + 256000u);
  // 76 blocks of 3584 bytes, 272,384 in all: the ring holds the last
  // 256,000, from 2,048 bytes into block 4 on; block 5 starts 1,536 bytes
  // into the history and block 75 ends it.
  const uint8_t* oldest = wrapped.data() + kHead + kPrefix;
  EXPECT_EQ(LoadLe<int16_t>(oldest + 1536), 5);
  EXPECT_EQ(LoadLe<int16_t>(oldest + 256000 - 3584), 75);
  EXPECT_EQ(flags, uint32_t(KAVREN_SEND_STORABLE | KAVREN_SEND_HISTORICAL));
}

// The mailbox refuses a downstream node or a second upstream one at init;
// a notification other than the host's wake sends nothing.
TEST_F(PipelineTest, TheMailboxsNeighboursAndNotifications) {
  struct Shaped : TestMailbox {
    Shaped(uint32_t down, uint32_t up) : TestMailbox(FourCC("mbx1"), nullptr, nullptr) {
      initValue(P::kDeviceDownstreamDeviceCount, down);
      initValue(P::kDeviceUpstreamDeviceCount, up);
    }
  };
  uint32_t with_down = 0, two_up = 0, one_up = 1, asleep = 1, no_endpoint = 1;
  RunCase([&] {
    AudioProvider provider{nullptr, nullptr};
    static Shaped a(1, 1), b(0, 2), c(0, 1);
    with_down = a.init(&provider, SomeLoop());
    two_up = b.init(&provider, SomeLoop());
    one_up = c.init(&provider, SomeLoop());
    asleep = c.notificationCallback(nullptr, 2, 2, 0);
    no_endpoint = c.notificationCallback(nullptr, 2, 3, 0);
  });
  EXPECT_EQ(with_down, kUnsupported);
  EXPECT_EQ(two_up, kUnsupported);
  EXPECT_EQ(one_up, kSuccess);
  // Each refusal names the condition that failed.
  EXPECT_EQ(CountLines("cond \"0 == mPropertyTable[AudioNodeProperties::kDeviceDownstreamDeviceCount].value\" fail, "
                       "init() ln "),
            1);
  EXPECT_EQ(CountLines("cond \"1 == mPropertyTable[AudioNodeProperties::kDeviceUpstreamDeviceCount].value\" fail, "
                       "init() ln "),
            1);
  EXPECT_EQ(CountLines("stat 0xe00002c7"), 2);
  EXPECT_EQ(asleep, kSuccess);
  EXPECT_EQ(no_endpoint, kSuccess);
}

// A scripted upstream for the pump: frames waiting, a stop flag to raise.
class Source : private OwnTable, public AudioNode {
 public:
  Source() : AudioNode(FourCC("src "), FourCC("fake"), &table_, 1, nullptr, nullptr, 0, nullptr, 0) {}
  uint32_t waiting = 0;
  bool stop_after = false;
  uint32_t next = 0;

 protected:
  uint32_t _inputFramesAvailable(uint32_t* frames, bool* stop) override {
    *frames = waiting;
    *stop = stop_after;
    return kSuccess;
  }
  uint32_t _readInputFrames(void* buffer, uint32_t frames, uint64_t* time, uint64_t* position) override {
    const std::vector<int16_t> f = Frames(frames, next);
    std::memcpy(buffer, f.data(), 8 * frames);
    next += frames;
    waiting -= frames;
    *time = 1;
    *position = next;
    return kSuccess;
  }
};

// The pump: not running, one line per 100 ticks; a downstream that takes
// fewer than an eighth of a buffer holds everything back; a stop from the
// source delivers that transfer and turns streaming off.
TEST_F(PipelineTest, ThePumpMovesWholeTransfersAndStops) {
  uint32_t moved_small = 9, delivered = 0, io_running = 9;
  int idle_lines = 0;
  RunCase([&] {
    static uint8_t buffer[8 * 1000];
    static Source src;
    static TestMailbox m(FourCC("mbx0"), nullptr, nullptr);
    static VelmorLUMBREAudioNodeBase* up[1] = {&src};
    static VelmorLUMBREAudioNodeBase* down[1] = {&m};
    static VelmorLUMBREAudioTimerEventIO io(FourCC("in0 "), nullptr, up, down, 1, buffer, sizeof buffer, 20);
    static uint8_t stack[4096];
    static RunLoop* loop = RunLoop::create("audio", stack, sizeof stack, 12);
    AudioProvider provider{nullptr, nullptr};
    io.init(&provider, loop);
    for (int i = 0; i < 150; ++i) io.eventEntry();
    idle_lines = CountLines("Node not in running state");
    ToRunning(src);
    ToRunning(m);
    bool pending = false;
    struct Open : VelmorLUMBREAudioTimerEventIO {
      using VelmorLUMBREAudioTimerEventIO::_performStateChange;
    };
    for (uint32_t type : {kToPreWarm0, kToPreWarm1, kToPowered})
      static_cast<Open&>(static_cast<VelmorLUMBREAudioTimerEventIO&>(io))._performStateChange(type, &pending);
    io.setProperty32(P::kIORunning, 1);
    // 100 waiting, the mailbox takes 448: 100 < 125 (an eighth of 1000).
    src.waiting = 100;
    io.eventEntry();
    moved_small = m.records;
    src.waiting = 448 * 3;
    src.stop_after = true;
    io.eventEntry();
    delivered = m.records;
    io.getProperty32(P::kIORunning, &io_running);
  });
  EXPECT_EQ(idle_lines, 2);
  EXPECT_EQ(moved_small, 0u);
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(io_running, 0u);
}

// A pump given no tick period stops the image as it starts streaming
// (its systick client has nothing to tick at).
TEST_F(PipelineTest, APumpWithoutATickPeriodStopsTheImageWhenItStarts) {
  BootCase([] {
    BecomeMainThread(15);
    static uint8_t buffer[64];
    static Source src;
    static VelmorLUMBREAudioNodeBase* up[1] = {&src};
    static VelmorLUMBREAudioTimerEventIO io(FourCC("in0 "), nullptr, up, nullptr, 0, buffer, sizeof buffer, 0);
    static uint8_t stack[4096];
    static RunLoop* loop = RunLoop::create("audio", stack, sizeof stack, 12);
    AudioProvider provider{nullptr, nullptr};
    io.init(&provider, loop);
    struct Open : VelmorLUMBREAudioTimerEventIO {
      using VelmorLUMBREAudioTimerEventIO::_performStateChange;
    };
    bool pending = false;
    static_cast<Open&>(static_cast<VelmorLUMBREAudioTimerEventIO&>(io))._performStateChange(kToRunning, &pending);
  });
  Run();
  EXPECT_NE(StopText().find("[Systick.cpp:91] assert: "), std::string::npos) << StopText();
}

// The wake hint: property 203 is refused while 202 is 0 and for a size
// other than 4; 1 registers with the owner once; a hint while not
// listening does nothing; a hint while listening powers and starts the
// node and sends the 36-byte report {node, 2, count, 0, time, 0, 36, -}.
struct Owner : AudioWakeHintOwner {
  uint32_t registrations = 0;
  std::vector<std::vector<uint8_t>> reports;
  uint32_t registerForWakeHint() override {
    ++registrations;
    return kSuccess;
  }
  uint32_t sendWakeHint(const void* report, uint32_t length) override {
    const auto* p = static_cast<const uint8_t*>(report);
    reports.emplace_back(p, p + length);
    return kSuccess;
  }
};

TEST_F(PipelineTest, TheWakeHint) {
  Owner owner;
  uint32_t short_st = 0, off_st = 0, on_st = 1, again_st = 1, idle_hint = 1, hint = 1, running = 0;
  size_t reports_before = 9;
  RunCase([&] {
    static uint8_t buffer[8 * 448];
    static Source src;
    static VelmorLUMBREAudioNodeBase* up[1] = {&src};
    static VelmorLUMBREAudioTimerEventIO io(FourCC("in0 "), nullptr, up, nullptr, 0, buffer, sizeof buffer, 28);
    static uint8_t stack[4096];
    static RunLoop* loop = RunLoop::create("audio", stack, sizeof stack, 12);
    AudioProvider provider{nullptr, nullptr};
    io.init(&provider, loop);
    io.start();
    src.init(&provider, loop);  // the upstream node the hint powers too
    src.start();
    io.setWakeHintOwner(&owner);
    short_st = io.setProperty(IOHandlerProperties::kListeningOnGesture, "\1\0\0", 3);
    io.setProperty32(IOHandlerProperties::kSupportsListeningOnGestureProp, 0);
    off_st = io.setProperty32(IOHandlerProperties::kListeningOnGesture, 1);
    io.setProperty32(IOHandlerProperties::kSupportsListeningOnGestureProp, 1);
    idle_hint = io.wakeHint();
    reports_before = owner.reports.size();
    on_st = io.setProperty32(IOHandlerProperties::kListeningOnGesture, 1);
    again_st = io.setProperty32(IOHandlerProperties::kListeningOnGesture, 1);
    hint = io.wakeHint();
    io.getProperty32(P::kIORunning, &running);
    io.setProperty32(P::kIORunning, 0);
  });
  EXPECT_EQ(short_st, kBadArgument);
  EXPECT_EQ(off_st, kUnsupported);
  EXPECT_EQ(idle_hint, kSuccess);
  EXPECT_EQ(reports_before, 0u);
  EXPECT_EQ(on_st, kSuccess);
  EXPECT_EQ(again_st, kSuccess);
  EXPECT_EQ(owner.registrations, 1u);
  EXPECT_EQ(hint, kSuccess);
  EXPECT_EQ(running, 1u);
  ASSERT_EQ(owner.reports.size(), 1u);
  const std::vector<uint8_t>& r = owner.reports[0];
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(LoadLe<uint32_t>(r.data()), FourCC("in0 "));
  EXPECT_EQ(LoadLe<uint32_t>(r.data() + 4), 2u);
  EXPECT_EQ(LoadLe<uint32_t>(r.data() + 8), 1u);
  EXPECT_EQ(LoadLe<uint32_t>(r.data() + 24), 0u);   // no data: XOR 0
  EXPECT_EQ(LoadLe<uint32_t>(r.data() + 28), 36u);  // the total (the audio packet header's layout)
}

// The channel control: the formats of the microphone, the pump and the
// mailbox, and both channel maps follow it; a record without an active
// channel or with channels beyond the four is refused and nothing changes.
TEST_F(PipelineTest, TheChannelControlSetsFormatsAndMaps) {
  struct Case {
    const char* what;
    LUMBREChannelControl record;
    uint32_t want, channels, wemb_in, wemb_out, history_out, history_supported, history_in;
  };
  const Case cases[] = {
      {"nothing active", {0xF, 0x0, 1, 0xF}, kBadArgument, 4, 8, 2, 8, 1, 8},
      {"a fifth channel", {0x1F, 0x1F, 1, 0xF}, kBadArgument, 4, 8, 2, 8, 1, 8},
      {"two channels, trigger on the second, history of the first", {0x3, 0xF, 0x2, 0x1}, kSuccess, 2, 4, 2, 2, 1, 4},
      {"the start-up record", {0xF, 0xF, 0x1, 0xF}, kSuccess, 4, 8, 2, 8, 1, 8},
      {"no trigger channel", {0xF, 0xF, 0x0, 0xF}, kSuccess, 4, 8, 0, 8, 1, 8},
      {"no history channel", {0xF, 0xF, 0x1, 0x0}, kSuccess, 4, 8, 2, 0, 0, 8},
      {"three channels", {0xF, 0x7, 0x4, 0x3}, kSuccess, 3, 6, 2, 4, 1, 6},
  };
  std::vector<std::vector<uint32_t>> got;
  RunCase([&] {
    static Source pdm;
    static VelmorLUMBREDataCallback wemb(FourCC("wemb"));
    static VelmorLUMBREAudioLocalCircularBuffer history;
    history.init(nullptr);
    static TestMailbox box(FourCC("mbx0"), nullptr, &history);
    static LPAudioInputChain lpai(FourCC("lpai"), nullptr);
    static uint8_t buffer[64];
    static VelmorLUMBREAudioNodeBase* up[1] = {&pdm};
    static VelmorLUMBREAudioTimerEventIO input(FourCC("in0 "), &lpai, up, nullptr, 0, buffer, sizeof buffer, 28);
    lpai.setTargets(&pdm, &input, &box, &wemb, &history);
    for (const Case& c : cases) {
      const uint32_t st = lpai.setChannelControl(&c.record);
      StreamDescription f{};
      uint64_t size = sizeof f;
      box.getProperty(P::kUpstreamFormatProperty, &f, &size);
      LUMBREChannelControl back{};
      lpai.getChannelControl(&back);
      uint32_t supported = 9;
      input.getProperty32(IOHandlerProperties::kSupportsHistoricalData, &supported);
      got.push_back({st, f.channels, wemb.channelMap().inBytes(), wemb.channelMap().outBytes(),
                     history.channelMap().outBytes(), back.present, supported, history.channelMap().inBytes()});
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i][0], cases[i].want);
    EXPECT_EQ(got[i][1], cases[i].channels);
    EXPECT_EQ(got[i][2], cases[i].wemb_in);
    EXPECT_EQ(got[i][3], cases[i].wemb_out);
    EXPECT_EQ(got[i][4], cases[i].history_out);
    EXPECT_EQ(got[i][6], cases[i].history_supported);
    EXPECT_EQ(got[i][7], cases[i].history_in);
  }
  EXPECT_EQ(got[0][5], 0xFu);  // the start-up record kept after a refusal
}

// The feed's output follows the trigger channels: the frames it takes
// per call fill one slot with them (one stream's frames without any), and
// its packets carry those channels interleaved.
TEST_F(PipelineTest, TheTriggerChannelsFillTheFeedsSlots) {
  struct Case {
    const char* what;
    uint32_t trigger, frames, channels, total, first_sample, second_sample;
  };
  const Case cases[] = {
      {"channel 0", 0x1, 576, 1, 1188, 0, 4},
      {"channels 0 and 1", 0x3, 288, 2, 1188, 0, 1},
      {"channels 1 to 3", 0xE, 192, 3, 1188, 1, 2},
      {"no channel", 0x0, 576, 1, 36, 0, 0},
  };
  std::vector<std::vector<uint32_t>> got;
  Seen seen;
  g_seen = &seen;
  const std::vector<int16_t> in = Frames(576);
  RunCase([&] {
    static Source pdm;
    static VelmorLUMBREDataCallback wemb(FourCC("wemb"));
    static LPAudioInputChain lpai(FourCC("lpai"), nullptr);
    ToRunning(wemb);
    const struct {
      uint64_t callback, context;
    } client{LUMBRE_callback_register(CallbackKind::kData, reinterpret_cast<void (*)()>(&Catch)), 0};
    wemb.setProperty(202, &client, sizeof client);
    const StreamDescription microphone{FourCC("PCML"), 16000, 4, 2};
    pdm.setProperty(P::kDownstreamFormatProperty, &microphone, sizeof microphone);
    lpai.setTargets(&pdm, nullptr, nullptr, &wemb, nullptr);
    for (const Case& c : cases) {
      const LUMBREChannelControl record{0xF, 0xF, c.trigger, 0xF};
      const uint32_t set = lpai.setChannelControl(&record);
      StreamDescription f{};
      uint64_t size = sizeof f;
      wemb.hostGetProperty(P::kDownstreamFormatProperty, &f, &size);
      const uint32_t frames = wemb.availableOutputFrames();
      seen.packet.clear();
      const uint32_t st = wemb.deliverOutputFrames(in.data(), frames, 3, 0);
      const uint8_t* p = seen.packet.data();
      got.push_back({set, frames, f.channels, st, uint32_t(seen.packet.size()),
                     seen.packet.size() >= 40 ? uint32_t(LoadLe<int16_t>(p + 36)) : 0,
                     seen.packet.size() >= 40 ? uint32_t(LoadLe<int16_t>(p + 38)) : 0});
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i][0], kSuccess);
    EXPECT_EQ(got[i][1], cases[i].frames);
    EXPECT_EQ(got[i][2], cases[i].channels);
    EXPECT_EQ(got[i][3], kSuccess);
    EXPECT_EQ(got[i][4], cases[i].total);
    EXPECT_EQ(got[i][5], cases[i].first_sample);
    EXPECT_EQ(got[i][6], cases[i].second_sample);
  }
}

// A node refusing its format ends the change where it fails: the failure
// is logged with the node's call, the later nodes and maps keep theirs.
TEST_F(PipelineTest, AFailedFormatWriteEndsTheChannelControl) {
  struct Refusing : TestMailbox {
    using TestMailbox::TestMailbox;
    uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override {
      if (id == P::kDownstreamFormatProperty) return kBusy;
      return TestMailbox::_setProperty(id, data, size);
    }
  };
  uint32_t st = 0, wemb_in = 0, upstream_channels = 0;
  int logged = 0;
  RunCase([&] {
    static Source pdm;
    static VelmorLUMBREDataCallback wemb(FourCC("wemb"));
    static VelmorLUMBREAudioLocalCircularBuffer history;
    history.init(nullptr);
    static Refusing box(FourCC("mbx0"), nullptr, &history);
    static LPAudioInputChain lpai(FourCC("lpai"), nullptr);
    lpai.setTargets(&pdm, nullptr, &box, &wemb, &history);
    const LUMBREChannelControl two{0x3, 0x3, 0x1, 0x3};
    st = lpai.setChannelControl(&two);
    logged = CountLines(
        "exp \"mbx0.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription, "
        "streamDescriptionSize)\" fail");
    wemb_in = wemb.channelMap().inBytes();
    StreamDescription f{};
    uint64_t size = sizeof f;
    box.getProperty(P::kUpstreamFormatProperty, &f, &size);
    upstream_channels = f.channels;
  });
  EXPECT_EQ(st, 0xE00002D5u);
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(upstream_channels, 2u);  // its upstream format was written first
  EXPECT_EQ(wemb_in, 8u);            // the feed's map still the start-up one
}

// The feed refusing its output format ends the change there, logged with
// the feed's call; its map stays as it was.
TEST_F(PipelineTest, AFeedRefusingItsOutputFormatEndsTheChannelControl) {
  struct Refusing : VelmorLUMBREDataCallback {
    using VelmorLUMBREDataCallback::VelmorLUMBREDataCallback;
    uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override {
      if (id == P::kDownstreamFormatProperty) return kBusy;
      return VelmorLUMBREDataCallback::_setProperty(id, data, size);
    }
  };
  uint32_t st = 0, wemb_in = 0;
  int logged = 0;
  RunCase([&] {
    static Source pdm;
    static Refusing wemb(FourCC("wemb"));
    static LPAudioInputChain lpai(FourCC("lpai"), nullptr);
    lpai.setTargets(&pdm, nullptr, nullptr, &wemb, nullptr);
    const LUMBREChannelControl two{0x3, 0x3, 0x1, 0x3};
    st = lpai.setChannelControl(&two);
    logged = CountLines(
        "exp \"wemb.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription, "
        "streamDescriptionSize)\" fail, setChannelControl(), ln ");
    wemb_in = wemb.channelMap().inBytes();
  });
  EXPECT_EQ(st, 0xE00002D5u);
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(wemb_in, 8u);
}

}  // namespace
}  // namespace lumbre_test
