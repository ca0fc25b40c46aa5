// The host's own blur measure, which serves the image's remote call 18:
// the plan a context's frame fields call for, and the computation of the
// planned tiles on the context the image hands over (its status, the tile
// results and the copy of the plan, as the image's local computation
// writes them). Written from the description of the measure, apart from
// the image's code, so that each checks the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::camera {

constexpr size_t kBlurContextSize = 591796;

// The plan (offsets 160 to 4607 of a context: the three level records, the
// level in use, the threshold line and the copies) for the frame fields of
// `context`.
std::vector<uint8_t> BlurReferencePlan(uint8_t const* context);

// Measures the planned tiles: `planes` are the pyramid levels 0-2 with
// their byte sizes. Every tile is checked against its level and plane
// before it is read.
void BlurReferenceMeasure(uint8_t* context, uint8_t const* const planes[3], uint32_t const sizes[3]);

}  // namespace host::camera
