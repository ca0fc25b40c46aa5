// A runner whose image dies in the middle of a step: it says the image
// died and exits with a failure within a second, whatever the step was
// waiting for. Each runner runs as its own process on the build's images;
// the test reads its output until the step is under way, kills the image
// (the runner's child of that name) and waits for the runner's exit on its
// pidfd.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  const char* runner;  // the runner's executable
  std::vector<std::string> args;
  const char* image;    // the executable's name of the image killed
  const char* under_way;  // a line the step prints once it is under way
};

// The runner's children whose executable is named `image`.
std::vector<pid_t> Children(pid_t parent, const std::string& image) {
  std::vector<pid_t> found;
  const std::string dir = "/proc/" + std::to_string(parent) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return found;
  while (dirent* t = readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + t->d_name + "/children");
    pid_t child;
    while (in >> child) {
      char exe[512];
      const std::string link = "/proc/" + std::to_string(child) + "/exe";
      const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
      if (n <= 0) continue;
      exe[n] = '\0';
      const char* base = std::strrchr(exe, '/');
      if (image == (base != nullptr ? base + 1 : exe)) found.push_back(child);
    }
  }
  closedir(tasks);
  return found;
}

// Starts the runner `words` names (its executable first), both its
// streams into `out`, nothing on its input; its pid (-1 when no fork).
pid_t Spawn(std::vector<std::string> words, int out) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t runner = fork();
  if (runner != 0) return runner;
  // The leak check a sanitized process runs at its exit scans all its
  // memory (most of a second for a runner with two images' hosts): the
  // second measured is the runner's own, so the check is left to the
  // runners' other tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  execv(argv[0], argv.data());
  _exit(127);
}

class RunnerImageDeath : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerImageDeath, TheRunnerSaysSoAndFailsWithinASecond) {
  const Case& c = GetParam();
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // A pipe of one page: the runner is never more than a page of output
  // ahead of what the test has read, so the step the line names is still
  // under way when its image is killed.
  ASSERT_GE(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
  std::vector<std::string> words = {c.runner};
  words.insert(words.end(), c.args.begin(), c.args.end());
  const pid_t runner = Spawn(words, out[1]);
  ASSERT_GE(runner, 0);
  close(out[1]);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, runner, 0));
  ASSERT_GE(pidfd, 0);

  // Its output until the step is under way (or the runner ends first).
  std::string text;
  char buf[4096];
  bool under_way = false;
  while (!under_way) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    under_way = text.find(c.under_way) != std::string::npos;
  }
  std::vector<pid_t> images = under_way ? Children(runner, c.image) : std::vector<pid_t>{};
  if (!under_way || images.empty()) {
    kill(runner, SIGKILL);
    waitpid(runner, nullptr, 0);
    close(pidfd);
    close(out[0]);
    FAIL() << (under_way ? "no image " + std::string(c.image) + " under the runner" : "the step never got under way")
           << "; its output:\n"
           << text;
  }
  // The runner held while its image is killed: what it does next meets
  // the death, however far it got past the line while the test read it.
  kill(runner, SIGSTOP);
  for (pid_t p : images) kill(p, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  kill(runner, SIGCONT);

  // The runner's exit, waited for on its pidfd; its output drained on the
  // way (a full pipe would hold it up).
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  bool exited = false;
  while (!exited) {
    const auto left = std::chrono::milliseconds(1000) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    if (left.count() <= 0) break;
    pollfd p[2] = {{pidfd, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (poll(p, 2, int(left.count())) < 0) continue;
    while (true) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    exited = (p[0].revents & POLLIN) != 0;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  if (!exited) kill(runner, SIGKILL);
  int status = 0;
  waitpid(runner, &status, 0);
  fcntl(out[0], F_SETFL, 0);
  while (true) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(pidfd);
  close(out[0]);

  EXPECT_TRUE(exited) << "still running " << took.count() << " ms after its image was killed; its output:\n" << text;
  RecordProperty("exit_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
      << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "; its output:\n"
      << text;
  EXPECT_NE(text.find(std::string("image ") + c.image), std::string::npos)
      << "the death is not said; its output:\n" << text;
  EXPECT_NE(text.find("killed by signal 9"), std::string::npos) << text;
  // Every failure has its reason: no line is the runner's name and an
  // empty error ("sensorhubhost: "), the last line least of all.
  const char* slash = std::strrchr(c.runner, '/');
  const std::string empty = std::string(slash != nullptr ? slash + 1 : c.runner) + ":";
  std::string line, last;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    EXPECT_NE(line, empty) << "an empty error; its output:\n" << text;
    if (!line.empty()) last = line;
    at = end + 1;
  }
  EXPECT_NE(last, empty) << text;
}

const Case kCases[] = {
    {"bexlorhost", RUNNER_BEXLORHOST, {}, "bexlor", "-- control channel: ping"},
    {"nbdiag", RUNNER_NBDIAG, {}, "nimbra-diag", "== syslog lines from a thread"},
    {"gfxhost", RUNNER_GFXHOST, {}, "gfx", "== map queue:"},
    {"sensorhubhost", RUNNER_SENSORHUBHOST, {}, "VelmorKavrenFirmware", "-- aggregate1 connection 2 is wakehint"},
    // The sensor hub killed in the middle of each kind of wait its steps
    // make: a command's reply, entries on a ring, the clock's steps, an
    // endpoint's acknowledgement, a wake from sleep.
    {"sensorhubhost_i2c", RUNNER_SENSORHUBHOST, {"--step", "i2c"}, "VelmorKavrenFirmware",
     "-- misc connection 2 is i2c"},
    {"sensorhubhost_prox", RUNNER_SENSORHUBHOST, {"--step", "prox"}, "VelmorKavrenFirmware",
     "-- prox: the board's scene in MON"},
    {"sensorhubhost_sleep", RUNNER_SENSORHUBHOST, {"--step", "sleep-and-wake"}, "VelmorKavrenFirmware",
     "-- als sleeps; a report with no flags"},
    {"sensorhubhost_motion", RUNNER_SENSORHUBHOST, {"--step", "motion"}, "VelmorKavrenFirmware",
     "-- one second of the image's clock, in 10-ms steps"},
    {"sensorhubhost_zvl", RUNNER_SENSORHUBHOST, {"--step", "motion-service"}, "VelmorKavrenFirmware",
     "-- Configure (command 6"},
    {"sensorhubhost_app", RUNNER_SENSORHUBHOST, {"--step", "app"}, "VelmorKavrenFirmware",
     "-- a scheduled wake (command 33)"},
    {"sensorhubhost_voice", RUNNER_SENSORHUBHOST, {"--step", "voice-trigger"}, "VelmorKavrenFirmware",
     "-- the test harness {0, 3}"},
    {"sensorhubhost_audio", RUNNER_SENSORHUBHOST, {"--step", "audio"}, "VelmorKavrenFirmware",
     "-- 0xA4 then 0xA3 on endpoint 15"},
    {"nuvohost", RUNNER_NUVOHOST, {"--step", "calls,endpoint"}, "VelmorNuvoFW", "== procedure calls"},
    // The peer step's own neural image, while the peer waits for the
    // program server's replies.
    {"nuvohost_peer", RUNNER_NUVOHOST, {"--step", "peer"}, "VelmorNuvoFW", "describe slot 7"},
    {"kodo2host", RUNNER_KODO2HOST, {}, "kodo2", "-> AVC_INIT client 7 tag 4"},
    {"isphost", RUNNER_ISPHOST, {"--step", "2"}, "tovraisp", "host: --- 2. queries and settings"},
    {"cameraneuralhost", RUNNER_CAMERANEURALHOST, {"--step", "endpoint-up"}, "VelmorNuvoFW",
     "== the camera's endpoint 0 up"},
    {"mediabushost", RUNNER_MEDIABUSHOST, {}, "yomble-mediabus", "host: --- 2. the debug agent on DEBUG ---"},
    {"yomblenimbrahost", RUNNER_YOMBLENIMBRAHOST, {}, "yomble-nimbra", "host: start-up done, channels open"},
    {"fwhost", RUNNER_FWHOST, {"--step", "nimbra-mgmt"}, "nimbra-mgmt", "host   > start"},
};

std::string Name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// A case as its name, in a failure's heading.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(EveryRunner, RunnerImageDeath, ::testing::ValuesIn(kCases), Name);

// A runner whose image dies only after its link closed, so after the last
// answer any step waited for: the runner still says the image died and
// fails. The runner runs on a folder of the build's images in which the
// image is a script that runs the real one and then kills itself, so the
// death comes after the runner's close in every run, however loaded the
// machine. The runner runs to its end; its output is read from a pipe.
struct EndCase {
  const char* name;
  const char* runner;
  std::vector<std::string> args;  // DIR stands for the folder
  const char* image;              // the image that dies at its end
};

class RunnerImageEnd : public ::testing::TestWithParam<EndCase> {};

// The folder: every image of the build, `image` wrapped.
std::string FolderWithDyingImage(const std::string& name, const std::string& image) {
  const std::string dir = ::testing::TempDir() + "image-end-" + name + "-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  DIR* images = opendir(NB_IMAGE_DIR);
  if (images == nullptr) return dir;
  while (dirent* e = readdir(images)) {
    if (e->d_name[0] == '.') continue;
    const std::string real = std::string(NB_IMAGE_DIR) + "/" + e->d_name, here = dir + "/" + e->d_name;
    unlink(here.c_str());
    if (image != e->d_name) {
      symlink(real.c_str(), here.c_str());
      continue;
    }
    std::ofstream script(here);
    script << "#!/bin/sh\n\"" << real << "\" \"$@\"\nkill -9 $$\n";
    script.close();
    chmod(here.c_str(), 0755);
  }
  closedir(images);
  return dir;
}

TEST_P(RunnerImageEnd, AnImageThatDiesAfterTheLastAnswerFailsTheRun) {
  const EndCase& c = GetParam();
  const std::string dir = FolderWithDyingImage(c.name, c.image);
  std::vector<std::string> words = {c.runner};
  for (std::string w : c.args) {
    if (const size_t at = w.find("DIR"); at != std::string::npos) w.replace(at, 3, dir);
    words.push_back(w);
  }
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t runner = Spawn(words, out[1]);
  ASSERT_GE(runner, 0);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(runner, &status, 0);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "; its output:\n"
      << text;
  EXPECT_NE(text.find(std::string("image ") + c.image + " died: killed by signal 9 (Killed)"), std::string::npos)
      << "the death is not said; its output:\n" << text;
}

const EndCase kEndCases[] = {
    {"bexlorhost", RUNNER_BEXLORHOST, {"--image-dir", "DIR", "--step", "channels"}, "bexlor"},
    {"nbdiag", RUNNER_NBDIAG, {"--image-dir", "DIR", "--step", "syslog"}, "nimbra-diag"},
    {"gfxhost", RUNNER_GFXHOST, {"--image-dir", "DIR", "--step", "compute-job"}, "gfx"},
    {"sensorhubhost", RUNNER_SENSORHUBHOST, {"--image-dir", "DIR", "--step", "i2c"}, "VelmorKavrenFirmware"},
    {"nuvohost", RUNNER_NUVOHOST, {"--image-dir", "DIR", "--step", "commands"}, "VelmorNuvoFW"},
    // The peer step's own images: the neural image, then its peer.
    {"nuvohost_peer", RUNNER_NUVOHOST, {"--image-dir", "DIR", "--step", "peer"}, "VelmorNuvoFW"},
    {"nuvohost_peer_image", RUNNER_NUVOHOST, {"--image-dir", "DIR", "--step", "peer"}, "yomble-mediabus"},
    {"kodo2host", RUNNER_KODO2HOST, {"--image-dir", "DIR", "--step", "client"}, "kodo2"},
    {"isphost", RUNNER_ISPHOST, {"--image", "DIR/tovraisp", "--step", "1"}, "tovraisp"},
    // Either image of the pair.
    {"cameraneuralhost", RUNNER_CAMERANEURALHOST, {"--image-dir", "DIR", "--step", "endpoint-up"}, "tovraisp"},
    {"cameraneuralhost_neural", RUNNER_CAMERANEURALHOST, {"--image-dir", "DIR", "--step", "endpoint-up"},
     "VelmorNuvoFW"},
    {"mediabushost", RUNNER_MEDIABUSHOST, {"--image-dir", "DIR", "--step", "start-up"}, "yomble-mediabus"},
    {"yomblenimbrahost", RUNNER_YOMBLENIMBRAHOST, {"--image-dir", "DIR", "--step", "echo"}, "yomble-nimbra"},
    {"fwhost", RUNNER_FWHOST, {"--image-dir", "DIR", "--step", "link-echo"}, "link-echo"},
};

std::string EndName(const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; }

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(EveryRunner, RunnerImageEnd, ::testing::ValuesIn(kEndCases), EndName);

}  // namespace
