// The audio service's own properties (audio_service.h).
#include "audio/audio_service.h"

#include <cstring>

namespace lumbre {

LumbreAudioServiceProperties::LumbreAudioServiceProperties(const AudioNodeList* nodes, const char* soc,
                                                           const AudioNodeList* managers)
    : nodes_(nodes), managers_(managers) {
  std::memcpy(version_, kVersionText, sizeof version_);
  std::memcpy(banner_, kBannerText, sizeof banner_);
  for (uint32_t i = 0; i + 1 < kSocNameSize && soc != nullptr && soc[i] != 0; ++i) soc_[i] = soc[i];
  table_.addUnlocked(kType)->value = FourCC("cntl");
  table_.addUnlocked(kNodeCount)->value = 0;
  table_.addUnlocked(kClientManagers)->value = 0;
  table_.addUnlocked(kCount107)->value = 0;
  bindData(table_.addUnlocked(kVersion), version_, sizeof version_, kReadWrite);
  bindData(table_.addUnlocked(kBanner), banner_, sizeof banner_, kReadWrite);
  bindData(table_.addUnlocked(kSocName), soc_, sizeof soc_, kReadWrite);
}

uint32_t LumbreAudioServiceProperties::hostGet(uint32_t key, void* out, uint64_t* size) {
  PropertyDescriptor* d = table_.findDescriptor(key);
  if (d == nullptr) return kUnsupported;
  if (out == nullptr || size == nullptr) return kBadArgument;
  if (key == kNodeCount) {
    // The node list's own count: the published word is never what
    // indexes it.
    d->value = nodes_ != nullptr ? nodes_->count() : 0;
  }
  if (key == kClientManagers) d->value = managers_ != nullptr ? managers_->count() : 0;
  return GetPropertyData(d, out, size) == kSuccess ? kSuccess : kBadArgument;
}

uint32_t LumbreAudioServiceProperties::hostSet(uint32_t key, const void* data, uint64_t size) {
  PropertyDescriptor* d = table_.findDescriptor(key);
  if (d == nullptr) return kUnsupported;
  if (key == kType || key == kNodeCount || key == kClientManagers || key == kCount107)
    return kNotWritable;
  if (data == nullptr) return kBadArgument;
  const uint32_t st = SetPropertyData(d, data, size);
  return st == kSuccess ? kSuccess : (st == kAccessRefused ? kNotWritable : kBadArgument);
}

uint32_t LumbreAudioServiceProperties::descriptorWord(uint32_t key) {
  const PropertyDescriptor* d = table_.findDescriptor(key);
  return d == nullptr ? 0 : uint32_t{d->kind} | uint32_t{d->access} << 8 | uint32_t{d->size} << 16;
}

}  // namespace lumbre
