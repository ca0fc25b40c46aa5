#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/encoder/ffmpeg.h"

namespace {

namespace ff = host::encoder::ffmpeg;

// ffmpeg run for a runner leaves the runner's standard input alone: a
// scenario or a "q" piped to the runner is still there after ffmpeg ran,
// and ffmpeg did not take the "q" as its own key and stop early.
TEST(FfmpegStdin, FfmpegLeavesTheRunnersInputUnread) {
  if (!ff::HaveFfmpeg()) {
    if (ff::InCi()) FAIL() << "ffmpeg comes with scripts/setup.sh";
    GTEST_SKIP() << "ffmpeg missing (scripts/setup.sh)";
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "q\nq\nthe runner's own input\n";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  close(fds[1]);
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);

  const auto frames = ff::TestSource("testsrc", 64, 48, 30, ff::Scratch("stdin"));

  char buf[128];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(frames.size(), 30u);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), input);
}

}  // namespace
