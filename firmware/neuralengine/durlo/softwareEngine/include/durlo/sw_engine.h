// The software engine: a master that owns worker tasks and a pool of 128
// jobs. A job names an operation and its tensors; a worker runs the job's
// operation on its own task and reports the completion through the job's
// callback, which gives the job back to the pool and calls the user's.
#pragma once

#include <cstdint>

#include "durlo/framework_queue.h"
#include "durlo/port.h"
#include "durlo/sw_engine_ops.h"
#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/object.h"

class CProfileUtility;

class CJob : public CObject {
 public:
  using Callback = void (*)(void* context, CJob* job, uint64_t argument, int status);
  CJob(char const* name, CObject* parent, Callback callback, void* context, uint64_t argument);
  virtual int Processor() = 0;
  virtual void Complete(int status);

 private:
  Callback callback_;
  void* context_;
  uint64_t argument_;
};

// A task that runs jobs one at a time, in the order they were posted.
class CJobTask : public CObject {
 public:
  CJobTask(char const* name, CObject* parent, int priority, unsigned long pipeDepth, unsigned long jobSlots,
           unsigned long stackSize);
  ~CJobTask() override;
  bool Constructed() const { return constructed_; }
  // Posts a job to input `input` (0 runs it; another input completes it
  // with 0 at once), waiting while the pipe is full.
  bool Post(CJob* job, unsigned long input = 0);
  TASK Task() const { return task_; }

 protected:
  void DataProcessor(unsigned long input, unsigned long length, void* data);
  virtual void BeforeStartJob(CJob*) {}
  virtual void AfterJobProcessed(CJob*) {}

 private:
  struct Entry {
    CJob* job;
    uint64_t input;
  };
  struct Slot {
    uint32_t state;
    CJob* job;
  };
  static void TaskEntry();
  void Serve();

  bool constructed_ = false;
  DurloTaskQueue pipe_;
  SEMA startSema_ = 0;
  uint32_t slotCount_;
  Slot* slots_ = nullptr;
  CFifo* freeSlots_ = nullptr;
  uint32_t pipeDepth_, stackSize_;
  TASK task_ = 0;
  bool running_ = false;
};

class CNuvoSwEngineJob : public CJob {
 public:
  using UserCallback = void (*)(void* zero, void* userData, uint64_t arg1, uint64_t arg2);
  struct Config {
    char const* name;
    uint32_t jobId;
    uint8_t userData[64];
    UserCallback userCallback;
    uint64_t arg1, arg2;
    sSwEngineOpConfig op;  // opType, parameters, tensors
  };
  CNuvoSwEngineJob(char const* name, CObject* parent, Callback callback, void* context, uint64_t argument);
  int Processor() override;
  Config config{};
};

class CNuvoSwEngineMaster : public DurloHeapObject {
 public:
  struct Config {
    uint32_t numWorkers;
    uint64_t pipeDepth;
    uint64_t jobSlots;
  };
  static constexpr uint32_t kMaxWorkers = 8;
  static constexpr uint32_t kJobs = 128;

  explicit CNuvoSwEngineMaster(Config const& cfg);
  ~CNuvoSwEngineMaster();
  static CNuvoSwEngineMaster* pInstance_;
  static CProfileUtility* Profiler();

  // A free job with its id set, or null when all 128 are out.
  CNuvoSwEngineJob* AcquireJob();
  CJobTask* Worker(uint32_t i) const { return i < cfg_.numWorkers && i < kMaxWorkers ? pWorkers_[i] : nullptr; }
  uint32_t JobsFree() const;

 private:
  class JobPool : public DurloHeapObject {
   public:
    JobPool(CNuvoSwEngineJob** nodes, uint32_t count);
    ~JobPool();
    bool Valid() const { return pIndex_ != nullptr && mutex_ != nullptr; }
    long Get();
    int Return(uint32_t id);
    uint32_t Free() const;

   private:
    CIndexPool* pIndex_ = nullptr;
    CNuvoSwEngineJob** pNodes_;
    void* mutex_ = nullptr;
    uint32_t count_;
  };
  static void JobDone(void* context, CJob* job, uint64_t argument, int status);

  Config cfg_;
  CNuvoSwEngineJob* pJobs_[kJobs] = {};
  JobPool* pJobPool_ = nullptr;
  CJobTask* pWorkers_[kMaxWorkers] = {};
  CProfileUtility* pProfiler_ = nullptr;
  bool registered_ = false;
};
