#include "host/decoder.h"

#include <cstdio>

namespace host {

void DecoderSet::Add(uint32_t endpoint, std::string name, std::unique_ptr<MessageDecoder> decoder) {
  entries_[endpoint] = Entry{std::move(name), std::move(decoder)};
}

std::string DecoderSet::Describe(Direction direction, uint32_t endpoint, uint64_t payload) const {
  char raw[48];
  snprintf(raw, sizeof raw, "0x%016llx", static_cast<unsigned long long>(payload));
  auto it = entries_.find(endpoint);
  if (it == entries_.end()) return "ep " + std::to_string(endpoint) + " " + raw;
  std::string text = it->second.name + " (ep " + std::to_string(endpoint) + ") ";
  return text + (it->second.decoder ? it->second.decoder->Describe(direction, payload) : raw);
}

}  // namespace host
