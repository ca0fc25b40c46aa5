// The audio service's own properties as the start-up builds them, and the
// host's requests to them in a table; the voice trigger's engine record.
#include <gtest/gtest.h>

#include "audio/audio_service.h"
#include "audio/voicetrigger.h"
#include "audio_case.h"

namespace lumbre_test {
namespace {

class AudioServiceTest : public AudioCase {};

TEST_F(AudioServiceTest, StartUpValuesAndDescriptorWords) {
  std::vector<uint32_t> words;
  std::string version, banner, soc;
  uint32_t type = 0, count = 9;
  RunCase([&] {
    static SizedNodeList<16> nodes;
    static LumbreAudioServiceProperties p(&nodes);
    for (uint32_t k : {103u, 104u, 105u, 100u}) words.push_back(p.descriptorWord(k));
    char out[80] = {};
    uint64_t n = sizeof out;
    p.hostGet(103, out, &n);
    version.assign(out, n);
    n = sizeof out;
    p.hostGet(104, out, &n);
    banner.assign(out);
    n = sizeof out;
    p.hostGet(105, out, &n);
    soc.assign(out);
    n = 4;
    p.hostGet(100, &type, &n);
    n = 4;
    p.hostGet(101, &count, &n);
  });
  EXPECT_EQ(words[0], 0x00050101u);
  // The banner's descriptor holds its text and the NUL.
  EXPECT_EQ(words[1], 0x0101u | uint32_t{sizeof LumbreAudioServiceProperties::kBannerText} << 16);
  EXPECT_EQ(words[2], 0x00100101u);
  EXPECT_EQ(words[3], 0x0100u);  // a value: kind 0, read-write
  EXPECT_EQ(version, std::string("14.5", 5));
  EXPECT_EQ(banner, "VelmorLumbreAudioFirmware-14.5~830 built: Apr 18 2020 01:52:52");
  EXPECT_EQ(soc, "m4410");
  EXPECT_EQ(Code(type), "cntl");
  EXPECT_EQ(count, 0u);
}

TEST_F(AudioServiceTest, HostRequestsTable) {
  struct Case {
    const char* what;
    bool write;
    uint32_t key;
    std::vector<uint8_t> data;
    uint64_t room;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"read of an unknown number", false, 200, {}, 8, kUnsupported},
      {"write of an unknown number", true, 200, {1, 0, 0, 0}, 0, kUnsupported},
      {"write of the type", true, 100, {1, 0, 0, 0}, 0, kNotWritable},
      {"write of the node count", true, 101, {99, 0, 0, 0}, 0, kNotWritable},
      {"write of the managers' count", true, 102, {9, 0, 0, 0}, 0, kNotWritable},
      {"write of 107", true, 107, {9, 0, 0, 0}, 0, kNotWritable},
      {"a version longer than its buffer", true, 103, {'1', '2', '3', '4', '5', 0}, 0, kBadArgument},
      {"the banner into 10 bytes", false, 104, {}, 10, kBadArgument},
      {"the type into 3 bytes", false, 100, {}, 3, kBadArgument},
      {"a shorter version", true, 103, {'9', 0}, 0, 0},
      {"the version read back", false, 103, {}, 8, 0},
  };
  std::vector<uint32_t> got;
  uint32_t count_after = 9;
  std::string version;
  RunCase([&] {
    static SizedNodeList<16> nodes;
    static LumbreAudioServiceProperties p(&nodes);
    for (const Case& c : cases) {
      uint8_t out[80] = {};
      uint64_t n = c.room;
      got.push_back(c.write ? p.hostSet(c.key, c.data.data(), c.data.size()) : p.hostGet(c.key, out, &n));
      if (!c.write && c.key == 103 && got.back() == 0) version.assign(reinterpret_cast<char*>(out), n);
    }
    uint64_t n = 4;
    p.hostGet(101, &count_after, &n);
  });
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(count_after, 0u);
  EXPECT_EQ(version, std::string("9", 2));
}

TEST(VoiceTriggerRecord, TheEngineRecordOfTheStartUp) {
  static VelmorLUMBREVoiceTriggerKAVRENService vt;
  const VtEngineConfig& c = vt.engineConfig();
  EXPECT_EQ(Code(c.inputNode), "bore");
  EXPECT_EQ(Code(c.outputNode), "null");
  EXPECT_EQ(c.a, 2u);
  EXPECT_EQ(c.b, 1u);
  EXPECT_EQ(c.sampleRate, 16000u);
  for (uint8_t b : c.rest) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace lumbre_test
