// The audio service's own published properties as the image's start-up
// builds them ('cntl', the node and manager counts, the version, the
// banner, the SoC name), on the node framework's property table, with the
// host's road to them: unknown numbers refused without adding anything,
// the counts and the service's type refused to host writes.
#pragma once

#include <cstdint>

#include "audio/node.h"

namespace lumbre {

class LumbreAudioServiceProperties {
 public:
  static constexpr uint32_t kType = 100, kNodeCount = 101, kClientManagers = 102, kVersion = 103, kBanner = 104,
                            kSocName = 105, kCount107 = 107;
  static constexpr char kVersionText[] = "14.5";
  static constexpr char kBannerText[] = "VelmorLumbreAudioFirmware-14.5~830 built: Apr 18 2020 01:52:52";
  static constexpr uint32_t kSocNameSize = 16;

  // `nodes`: the controller's node list (its count is property 101);
  // `managers`: its client managers (their count is 102).
  explicit LumbreAudioServiceProperties(const AudioNodeList* nodes = nullptr, const char* soc = "m4410",
                                        const AudioNodeList* managers = nullptr);

  uint32_t hostGet(uint32_t key, void* out, uint64_t* size);
  uint32_t hostSet(uint32_t key, const void* data, uint64_t size);
  // The descriptor's first word as the start-up table writes it: kind,
  // access and size in its bytes 0, 1 and 2-3 (0x00050101 for 103).
  uint32_t descriptorWord(uint32_t key);
  bool publishes(uint32_t key) { return table_.findDescriptor(key) != nullptr; }

 private:
  SizedPropertyTable<12> table_;
  const AudioNodeList* nodes_;
  const AudioNodeList* managers_;
  char version_[sizeof kVersionText] = {};
  char banner_[sizeof kBannerText] = {};
  char soc_[kSocNameSize] = {};
};

}  // namespace lumbre
