// Tests that need the host's tools (ffmpeg, x264, libde265's decoder):
// where a tool is missing they skip, except in CI, where scripts/setup.sh
// has installed them and a missing one fails the test.
#pragma once

#include <gtest/gtest.h>

#include "host/encoder/ffmpeg.h"

#define DAVEV_NEEDS_TOOLS(have, what)                                                                    \
  do {                                                                                                   \
    if (!(have)) {                                                                                       \
      if (host::encoder::ffmpeg::InCi()) FAIL() << what << " missing (scripts/setup.sh installs it)";   \
      GTEST_SKIP() << what << " missing (scripts/setup.sh installs it)";                                \
    }                                                                                                    \
  } while (0)
