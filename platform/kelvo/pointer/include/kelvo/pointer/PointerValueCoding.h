// How pointer-framework values travel between processes: each is a value of
// the object runtime (a dictionary of typed numbers), and each decoder checks
// every field's kind and range before it builds anything. A decoder gives
// none for a value of another form; it does not judge the numbers (a region
// with a NaN decodes, and `hasValidNumbers` rejects it).
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/pointer/PointerHoverRegion.h"
#include "kelvo/pointer/PointerShape.h"
#include "kelvo/pointer/PointerSources.h"

namespace kelvo::pointer {

Value encodePoint(ui::Point p);
Value encodeRect(const ui::Rect& r);
Value encodePortalSource(const PortalSource& s);
Value encodeMatchMoveSource(const MatchMoveSource& s);
Value encodePortalSourceCollection(const PointerPortalSourceCollection& c);
Value encodeMatchMoveSources(const std::vector<MatchMoveSource>& sources);
Value encodePointerShape(const PointerShape& shape);
Value encodeHoverRegion(const PointerHoverRegion& region);

std::optional<ui::Point> decodePoint(const Value& v);
std::optional<ui::Rect> decodeRect(const Value& v);
std::optional<PortalSource> decodePortalSource(const Value& v);
std::optional<MatchMoveSource> decodeMatchMoveSource(const Value& v);
std::optional<PointerPortalSourceCollection> decodePortalSourceCollection(const Value& v);
std::optional<std::vector<MatchMoveSource>> decodeMatchMoveSources(const Value& v);
std::optional<PointerShape> decodePointerShape(const Value& v);
std::optional<PointerHoverRegion> decodeHoverRegion(const Value& v);
// A set of reasons: an array of distinct integers.
std::optional<std::set<int64_t>> decodeReasonSet(const Value& v);

}  // namespace kelvo::pointer
