// Values of the pointer framework that name layers of the pointer service's
// render tree: a portal source (a layer a client's portal shows live) and a
// match-move source (a layer whose position a client's layer follows). Both
// are made from a rendering context id and a layer render id and compare by
// those ids.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::pointer {

struct PortalSource {
  uint32_t renderingContextID = 0;
  uint64_t layerRenderID = 0;
  friend bool operator==(const PortalSource&, const PortalSource&) = default;
  std::string description() const;
};

struct MatchMoveSource {
  uint32_t renderingContextID = 0;
  uint64_t layerRenderID = 0;
  friend bool operator==(const MatchMoveSource&, const MatchMoveSource&) = default;
  std::string description() const;
};

// The sources a client needs to show the pointer inside its own windows.
struct PointerPortalSourceCollection {
  std::optional<PortalSource> pointerPortalSource;
  std::optional<PortalSource> overlayEffectPortalSource;
  std::optional<MatchMoveSource> samplingMatchMoveSource;
  friend bool operator==(const PointerPortalSourceCollection&, const PointerPortalSourceCollection&) = default;
  std::string description() const;
};

}  // namespace kelvo::pointer

template <>
struct std::hash<kelvo::pointer::PortalSource> {
  size_t operator()(const kelvo::pointer::PortalSource& s) const noexcept {
    return std::hash<uint64_t>()(s.layerRenderID) ^ (size_t{s.renderingContextID} << 1);
  }
};

template <>
struct std::hash<kelvo::pointer::MatchMoveSource> {
  size_t operator()(const kelvo::pointer::MatchMoveSource& s) const noexcept {
    return std::hash<uint64_t>()(s.layerRenderID) ^ (size_t{s.renderingContextID} << 1);
  }
};
