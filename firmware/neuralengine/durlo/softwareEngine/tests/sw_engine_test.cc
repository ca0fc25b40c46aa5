// The software engine's master, workers and jobs on the framework's Nimbra
// build.
#include "durlo/sw_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "durlo/config_drv.h"
#include "durlo/sys_util.h"
#include "yomble/rtxc/task_pool.h"
#include "durlo/port.h"
#include "kernel_harness.h"
#include "nimbra/device.h"
#include "soc/bus.h"
#include "soc_neural/neural_misc.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::KernelHarness;

// Kernel object limits for the simulated machine. The largest test here starts eight workers, each
// with a task of its own, which fits within 16 tasks.
yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.tasks = 16;
  c.semaphores = 64;
  c.queues = 32;
  c.resources = 32;
  return c;
}

// File-wide because the callback is a plain function with no captures. Tests clear it before
// posting, so entries from an earlier test do not count.
std::vector<std::string> gDone;
// Turns one completion into a line such as "run 11 22". The prefix would show up if the first
// argument were ever not null. The user data is read as a C string and must be terminated.
void UserDone(void* zero, void* data, uint64_t a, uint64_t b) {
  gDone.push_back(std::string(zero != nullptr ? "(not null) " : "") + static_cast<char const*>(data) + " " +
                  std::to_string(a) + " " + std::to_string(b));
}

// An arg-max job over {3, 7, 7, 1} into `out`.
void Fill(CNuvoSwEngineJob* job, uint32_t const* in, uint32_t* out, char const* tag) {
  // Static because the job keeps just a pointer to the parameters and may run after this function
  // has returned.
  static sReduceParams params{1, {0}};
  auto& op = job->config.op;
  // Pooled jobs keep the config of their last use, so the whole operation is reset before the
  // fields are set.
  op = sSwEngineOpConfig{};
  op.opType = 1;
  op.params = &params;
  op.numTensors = 2;
  op.input.address = reinterpret_cast<uintptr_t>(in);
  op.input.dataType = kDurloU32;
  op.input.rank = 1;
  op.input.dims[0] = 4;
  op.input.strides[0] = 4;
  op.output.address = reinterpret_cast<uintptr_t>(out);
  op.output.dataType = kDurloU32;
  op.output.rank = 1;
  op.output.dims[0] = 1;
  op.output.strides[0] = 4;
  // Cuts the tag to 63 characters plus the terminator, which UserDone depends on.
  snprintf(reinterpret_cast<char*>(job->config.userData), sizeof(job->config.userData), "%s", tag);
  job->config.userCallback = &UserDone;
  job->config.arg1 = 11;
  job->config.arg2 = 22;
}

// The harness's machine with the time base the profiler reads, mapped
// through the kernel as the image maps it.
struct Harness {
  Harness() : h(true, Counts()) {
    // Attached before any test body runs, so the time base answers from the first profiler read
    // on.
    soc::Bus::Current()->Attach(soc::neural::TimeBase::kBase, timebase);
    // The port table is global, so the original is kept here and put back by the destructor;
    // otherwise the mapping hook would leak into later tests.
    saved = durloPort();
    durloPort().mapDevice = [](uint64_t physical, uint64_t size) -> uint64_t {
      uint64_t va = 0;
      // A failed mapping is reported as address 0.
      return NBRK_vm_map_device(physical, size, &va) == NBRK_ST_OK ? va : 0;
    };
  }
  ~Harness() {
    durloPort() = saved;
    // Detached in the destructor's body, while the device still exists, since members are
    // destroyed after it.
    soc::Bus::Current()->Detach(timebase);
  }
  KernelHarness h;
  soc::neural::TimeBase timebase;
  DurloPort saved;
};

// Each boot is a new life of the image: the configuration driver the
// profiler's time reads make and the time base's window are made again in
// it, not taken from the life before (whose heap and mappings are gone).
TEST(DurloSwEngine, EachLifeReadsTheTimeBaseThroughItsOwnDriver) {
  // Both values need more than 32 bits, so a read that lost the upper half would return 5 or 7 and
  // fail.
  for (uint64_t const ticks : {0x100000005ull, 0x200000007ull}) {
    SCOPED_TRACE(ticks);
    // Built inside the loop so that each pass boots a new kernel and has to map the time base
    // again.
    Harness harness;
    harness.timebase.SetCounter(ticks);
    // Static so that the captureless lambda can reach them. A static is initialised once, so both
    // are reset by hand on each pass.
    static uint64_t read;
    static bool inTree;
    read = 0;
    inTree = false;
    harness.h.Run([] {
      read = IspTimeCodeGet();
      CObject* const driver = CObject::GetByName("WendoConfigDrv");
      // Finding the name is not enough: the node in the tree must be the same object as the
      // instance pointer, which rules out one left from the previous pass.
      inTree = driver != nullptr && driver == CConfigDrv::instance;
    });
    EXPECT_EQ(read, ticks);
    EXPECT_TRUE(inTree) << "the driver read through is a node of this life's tree";
  }
}

// Follows two jobs through the full cycle of acquire, fill, post, complete and return, one run on
// input 0 and one skipped on input 1.
TEST(DurloSwEngine, WorkersRunJobsAndGiveThemBack) {
  Harness harness;
  KernelHarness& h = harness.h;
  static bool finished;
  // A failed ASSERT returns from the lambda alone. This flag, checked after Run, shows that the
  // body reached its end.
  finished = false;
  h.Run([] {
    gDone.clear();
    CNuvoSwEngineMaster master({2, 8, 8});
    ASSERT_EQ(CNuvoSwEngineMaster::pInstance_, &master);
    ASSERT_NE(CNuvoSwEngineMaster::Profiler(), nullptr);
    EXPECT_EQ(KS_inqpriority(master.Worker(0)->Task()), 60);
    EXPECT_EQ(KS_inqpriority(master.Worker(1)->Task()), 64);
    static uint32_t const in[4] = {3, 7, 7, 1};
    // Four elements give an index from 0 to 3, so 0xEE still in place means that the kernel did
    // not write.
    uint32_t out = 0xEE;
    CNuvoSwEngineJob* job = master.AcquireJob();
    ASSERT_NE(job, nullptr);
    // A fresh pool hands out id 0 first, leaving 127 of 128 free.
    EXPECT_EQ(job->config.jobId, 0u);
    EXPECT_EQ(master.JobsFree(), 127u);
    Fill(job, in, &out, "run");
    ASSERT_TRUE(master.Worker(0)->Post(job));  // the worker is more urgent: it runs the job at once
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(master.JobsFree(), 128u);
    // Input 1 completes the job without running it.
    job = master.AcquireJob();
    out = 0xEE;
    Fill(job, in, &out, "skipped");
    ASSERT_TRUE(master.Worker(1)->Post(job, 1));
    // The output is untouched, yet the user callback still ran, as the second entry in gDone
    // shows.
    EXPECT_EQ(out, 0xEEu);
    EXPECT_EQ(gDone, (std::vector<std::string>{"run 11 22", "skipped 11 22"}));
    EXPECT_EQ(CNuvoSwEngineMaster::Profiler()->node(2).count, 1u);  // one inner scan
    finished = true;
  });
  EXPECT_TRUE(finished);
  // The master was local to the lambda, so its destructor has cleared the registration by now.
  EXPECT_EQ(CNuvoSwEngineMaster::pInstance_, nullptr);
}

// Each master sits in its own scope, so the one before it is unregistered by the time the next is
// built.
TEST(DurloSwEngine, NoSlotNullJobAndTheWorkerLimit) {
  Harness harness;
  KernelHarness& h = harness.h;
  static bool finished;
  finished = false;
  h.Run([] {
    yomble::testing::CaptureLogger();
    gDone.clear();
    {
      CNuvoSwEngineMaster master({1, 4, 0});  // a worker without job slots
      static uint32_t const in[4] = {3, 7, 7, 1};
      uint32_t out = 0xEE;
      CNuvoSwEngineJob* job = master.AcquireJob();
      Fill(job, in, &out, "no slot");
      master.Worker(0)->Post(job);
      EXPECT_EQ(out, 0xEEu);  // completed with -1, not run
      EXPECT_EQ(gDone, (std::vector<std::string>{"no slot 11 22"}));
      // A job turned away for want of a slot still goes through its completion callback, so it
      // returns to the pool.
      EXPECT_EQ(master.JobsFree(), 128u);
      yomble::testing::Clear();
      // A null job has no callback to call, so the log line is the sole trace of it.
      master.Worker(0)->Post(nullptr);
      EXPECT_NE(Captured().find("JobTask Got Null Job"), std::string::npos);
    }
    {
      // Jobs belong to the master and not to the workers, so the pool holds its full 128 even with
      // no worker.
      CNuvoSwEngineMaster none({0, 8, 8});
      EXPECT_EQ(none.Worker(0), nullptr);
      EXPECT_EQ(none.JobsFree(), 128u);
      std::vector<CNuvoSwEngineJob*> all;
      while (CNuvoSwEngineJob* j = none.AcquireJob()) all.push_back(j);
      EXPECT_EQ(all.size(), 128u);  // the 129th finds none
    }
    yomble::testing::Clear();
    {
      CNuvoSwEngineMaster nine({9, 8, 8});
      EXPECT_NE(Captured().find("cfg.numWorkers <= (8)"), std::string::npos);
      // The refused count becomes 0, so no worker index is valid. The constructor returned before
      // registering, which leaves the instance pointer null.
      EXPECT_EQ(nine.Worker(0), nullptr);
      EXPECT_EQ(CNuvoSwEngineMaster::pInstance_, nullptr);
    }
    finished = true;
  });
  EXPECT_TRUE(finished);
}

TEST(DurloSwEngine, EightWorkersByNamePriorityAndStackAndNamedJobs) {
  Harness harness;
  static bool finished;
  finished = false;
  harness.h.Run([] {
    CNuvoSwEngineMaster master({8, 8, 8});
    yomble::testing::Clear();
    // The list is printed through a collecting callback, so the task table can be searched as text
    // below.
    CTaskPool::instance->List(&yomble::testing::Collect, nullptr, false);
    const std::string tasks = Captured();
    // A task's stack size in the pool's list: the line "... | base size max | name".
    auto stackOf = [&tasks](std::string const& name) -> std::string {
      // Works backwards from the name. The bar just before the name starts after this position, so
      // the reverse search lands on the earlier one, in front of the base; the word after the base
      // is the size.
      const size_t end = tasks.find(" | " + name + "\n");
      if (end == std::string::npos) return "no task";
      const size_t base = tasks.rfind("| ", end) + 2;
      const size_t size = tasks.find(' ', base) + 1;
      return tasks.substr(size, tasks.find(' ', size) - size);
    };
    for (uint32_t i = 0; i < 8; ++i) {
      const std::string name = "worker" + std::to_string(i);
      CJobTask* worker = master.Worker(i);
      ASSERT_NE(worker, nullptr) << name;
      EXPECT_STREQ(worker->Name(), name.c_str());
      EXPECT_EQ(KS_inqpriority(worker->Task()), static_cast<int>(60 + 4 * i)) << name;
      // 16384 times 4 is 65536, which is 0x10000.
      EXPECT_EQ(stackOf(name), "0x010000") << name;  // the pool's four times the 16,384 bytes asked for
    }
    // Index 8 is past both the configured count and the array, and the accessor answers null
    // instead of reading it.
    EXPECT_EQ(master.Worker(8), nullptr);
    // No job is given back during the loop, so the ids come out in order from 0 to 127, each
    // matching its name.
    for (uint32_t j = 0; j < CNuvoSwEngineMaster::kJobs; ++j) {
      CNuvoSwEngineJob* job = master.AcquireJob();
      ASSERT_NE(job, nullptr);
      EXPECT_EQ(job->config.jobId, j);
      EXPECT_STREQ(job->Name(), ("job" + std::to_string(j)).c_str());
      EXPECT_STREQ(job->config.name, job->Name());
    }
    finished = true;
  });
  EXPECT_TRUE(finished);
}

// A job task's run of one job, seen from its hooks and the job's completion.
std::vector<std::string> gSteps;
// Records when it runs and how it completes. The argument 5 given to the constructor must come
// back unchanged in the completion.
class StepJob : public CJob {
 public:
  StepJob() : CJob("step", nullptr, &Done, nullptr, 5) {}
  int Processor() override {
    gSteps.push_back("run");
    return 7;  // a job's own result is not its completion status
  }
  static void Done(void*, CJob*, uint64_t argument, int status) {
    gSteps.push_back("complete " + std::to_string(status) + " arg " + std::to_string(argument));
  }
};
// Logs the two hooks, which surround a run and are not called for a job that is skipped or
// refused.
class StepTask : public CJobTask {
 public:
  StepTask(unsigned long slots) : CJobTask("steps", nullptr, 60, 4, slots, 4096) {}
  void BeforeStartJob(CJob*) override { gSteps.push_back("before"); }
  void AfterJobProcessed(CJob*) override { gSteps.push_back("after"); }
};

TEST(DurloSwEngine, JobTaskRunsSkipsOrRefusesAJob) {
  Harness harness;
  static bool finished;
  finished = false;
  harness.h.Run([] {
    struct Case {
      char const* what;
      unsigned long slots, input;
      std::vector<std::string> steps;
    } const cases[] = {
        {"run on input 0", 2, 0, {"before", "run", "after", "complete 0 arg 5"}},
        {"input 1 completes it unrun", 2, 1, {"complete 0 arg 5"}},
        {"any other input too", 2, 9, {"complete 0 arg 5"}},
        {"no free slot", 0, 0, {"complete -1 arg 5"}},
    };
    for (const Case& c : cases) {
      StepTask task(c.slots);
      ASSERT_TRUE(task.Constructed()) << c.what;
      StepJob job;
      gSteps.clear();
      ASSERT_TRUE(task.Post(&job, c.input)) << c.what;
      // No wait is needed because the task is more urgent than the posting code, so the job is
      // complete when Post returns.
      EXPECT_EQ(gSteps, c.steps) << c.what;
    }
    // A slot is given back after each run: one slot serves jobs in turn.
    StepTask one(1);
    StepJob job;
    gSteps.clear();
    ASSERT_TRUE(one.Post(&job));
    ASSERT_TRUE(one.Post(&job));
    EXPECT_EQ(gSteps, (std::vector<std::string>{"before", "run", "after", "complete 0 arg 5", "before", "run",
                                                "after", "complete 0 arg 5"}));
    finished = true;
  });
  EXPECT_TRUE(finished);
}

// Builds a second master while the first is registered, destroys it, and then checks that the
// first still runs jobs and records them.
TEST(DurloSwEngine, OnlyTheRegisteredMasterProfiles) {
  Harness harness;
  static bool finished;
  finished = false;
  harness.h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // The failed check is logged and the call returns null instead of reading through the null
    // instance pointer.
    EXPECT_EQ(CNuvoSwEngineMaster::Profiler(), nullptr);  // no master yet
    EXPECT_NE(Captured().find("pInstance_"), std::string::npos);
    CNuvoSwEngineMaster first({1, 8, 8});
    {
      yomble::testing::Clear();
      // Its constructor stops at the instance check without registering, so its destructor skips
      // both the profiler reset and the instance reset.
      CNuvoSwEngineMaster second({1, 8, 8});
      EXPECT_NE(Captured().find("!pInstance_"), std::string::npos);
      EXPECT_EQ(CNuvoSwEngineMaster::pInstance_, &first);
    }
    // Checked again after the second master is gone, since its destructor is the step that could
    // have cleared the pointer.
    EXPECT_EQ(CNuvoSwEngineMaster::pInstance_, &first);
    static uint32_t const in[4] = {3, 7, 7, 1};
    uint32_t out = 0xEE;
    CNuvoSwEngineJob* job = first.AcquireJob();
    Fill(job, in, &out, "after the second");
    gDone.clear();
    ASSERT_TRUE(first.Worker(0)->Post(job));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(gDone, (std::vector<std::string>{"after the second 11 22"}));
    EXPECT_EQ(CNuvoSwEngineMaster::Profiler()->node(2).count, 1u);  // the first master's profiler still records
    finished = true;
  });
  EXPECT_TRUE(finished);
}

}  // namespace
