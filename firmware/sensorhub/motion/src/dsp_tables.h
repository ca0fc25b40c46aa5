// The FFT's constant tables (dsp_tables.cc).
#pragma once

extern const float kDspTwiddle256[256];
extern const float kDspSplit512[256];
