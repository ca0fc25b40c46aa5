// Every runner pointed at a folder without its image names the image and
// the folder ("no image NAME in DIR") and exits with a failure, before it
// starts anything.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Case {
  const char* name;
  std::string command;  // the runner and its arguments, with DIR for the folder
  const char* image;
};

// The runner's output (both streams) and its exit status.
std::string RunCommand(const std::string& command, int* status) {
  std::string text;
  FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (p == nullptr) return text;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) text.append(buf.data(), n);
  *status = pclose(p);
  return text;
}

TEST(RunnerImageFolder, AFolderWithoutTheImageIsNamed) {
  const std::string dir = ::testing::TempDir() + "no-images-here";
  const Case cases[] = {
      {"bexlorhost", RUNNER_BEXLORHOST " --image-dir DIR", "bexlor"},
      {"nbdiag", RUNNER_NBDIAG " --image-dir DIR", "nimbra-diag"},
      {"gfxhost", RUNNER_GFXHOST " --image-dir DIR", "gfx"},
      {"sensorhubhost", RUNNER_SENSORHUBHOST " --image-dir DIR", "VelmorKavrenFirmware"},
      {"nuvohost", RUNNER_NUVOHOST " --image-dir DIR", "VelmorNuvoFW"},
      {"kodo2host", RUNNER_KODO2HOST " --image-dir DIR", "kodo2"},
      {"isphost", RUNNER_ISPHOST " --image DIR/tovraisp", "tovraisp"},
      {"cameraneuralhost", RUNNER_CAMERANEURALHOST " --image-dir DIR", "VelmorNuvoFW"},
      {"mediabushost", RUNNER_MEDIABUSHOST " --image-dir DIR", "yomble-mediabus"},
      {"yomblenimbrahost", RUNNER_YOMBLENIMBRAHOST " --image-dir DIR", "yomble-nimbra"},
      {"fwhost", RUNNER_FWHOST " --image-dir DIR --step nimbra-mgmt", "nimbra-mgmt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = c.command;
    command.replace(command.find("DIR"), 3, dir);
    int status = 0;
    const std::string text = RunCommand(command, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << text;
    EXPECT_NE(text.find(std::string("no image ") + c.image + " in " + dir), std::string::npos) << text;
    EXPECT_EQ(text.find("status 127"), std::string::npos) << text;
  }
}

}  // namespace
