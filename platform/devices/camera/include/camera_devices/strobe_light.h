// The light a camera's strobe adds to a scene, as the statistics' 16 x 16
// tiles see it: a flash level at the optical centre (tile luma at unit
// gains, whatever the exposure time: the pulse is shorter than any
// exposure), falling off toward the corners with the fourth power of the
// cosine of the angle off the axis.
#pragma once

namespace camdev {

struct StrobeLight {
  double preflashLevel = 60.0;  // tile luma at the centre at unit gains
  double mainLevel = 300.0;
  double cornerTan = 0.7;  // tangent of the angle from the axis to the grid's corner

  // The light on tile (row, col) of a 16 x 16 grid from a flash of
  // `level`, under an analog x digital gain of `gain` (1.0 = unit).
  double Luma(int row, int col, double level, double gain) const;
};

}  // namespace camdev
