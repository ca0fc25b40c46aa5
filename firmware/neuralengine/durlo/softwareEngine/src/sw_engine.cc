/*
 * Runs tensor jobs on worker tasks and recycles the jobs through a fixed pool. A caller acquires a
 * job from the master, fills its config and posts it to a worker, whose task takes it from the
 * pipe, claims a slot, runs Processor and completes it. Completion lands in JobDone on the
 * worker's task, which returns the job's id to the pool and calls the user's callback. One master
 * at a time is registered as the shared instance, and the kernels record into its profiler.
 */
#include "durlo/sw_engine.h"

#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "durlo/port.h"
#include "durlo/sys_util.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {
constexpr char kMaster[] = "./durlo/softwareEngine/CNuvoSwEngineMaster";
constexpr char kJobTask[] = "./yomble64_rtxc/yomble/CJobTask";
// Reserved input value that ends a worker's loop. An entry carrying it is never completed, so no
// real job may be posted with this input.
constexpr uint64_t kStopInput = ~uint64_t{0};

}  // namespace

CJob::CJob(char const* name, CObject* parent, Callback callback, void* context, uint64_t argument)
    : CObject(name, parent), callback_(callback), context_(context), argument_(argument) {}

void CJob::Complete(int status) {
  if (callback_ != nullptr) callback_(context_, this, argument_, status);
}

// ---- job task ----

CJobTask::CJobTask(char const* name, CObject* parent, int priority, unsigned long pipeDepth, unsigned long jobSlots,
                   unsigned long stackSize)
    : CObject(name, parent),
      slotCount_(static_cast<uint32_t>(jobSlots)),
      pipeDepth_(static_cast<uint32_t>(pipeDepth)),
      stackSize_(static_cast<uint32_t>(stackSize)) {
  const bool piped = pipe_.Create(sizeof(Entry), pipeDepth_);
  startSema_ = DurloTakeSemaphore();
  // At least one element is allocated even when no slots are asked for. The loop below still puts
  // no number in the fifo then, so each job posted to input 0 completes with -1.
  slots_ = static_cast<Slot*>(_yombleCalloc(slotCount_ > 0 ? slotCount_ : 1, sizeof(Slot)));
  freeSlots_ = new CFifo(slotCount_ > 0 ? slotCount_ : 1);
  if (!DurloCheck(piped && startSema_ && slots_ && CTaskPool::instance, kJobTask, 60, "resources of the job task")) {
    return;
  }
  // Slot numbers 1..n, in order.
  for (uintptr_t s = 1; s <= slotCount_; ++s) freeSlots_->Put(reinterpret_cast<void*>(s));
  task_ = CTaskPool::instance->Spawn(Name(), priority, stackSize_, &CJobTask::TaskEntry, this, false);
  // Serve signals this once it is running, so the constructor returns with the worker in its loop.
  // Without a task nobody would signal, hence the test first.
  if (task_ != 0) KS_wait(startSema_);
  constructed_ = task_ != 0;
}

CJobTask::~CJobTask() {
  if (task_ != 0) {
    // The stop entry queues behind jobs already posted, so those are handled first. The pipe may
    // be destroyed only after the task has ended, because the task waits on it and reads from it.
    Entry stop{nullptr, kStopInput};
    pipe_.Post(&stop, true);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task_)) KS_delay(0, 1);
  }
  pipe_.Destroy();
  DurloReturnSemaphore(startSema_);
  if (freeSlots_ != nullptr) freeSlots_->Flush();
  delete freeSlots_;
  _yombleFree(slots_);
}

bool CJobTask::Post(CJob* job, unsigned long input) {
  if (!constructed_) return false;
  Entry e{job, input};
  return pipe_.Post(&e, true);
}

void CJobTask::TaskEntry() {
  // The argument is the this pointer that the constructor handed to Spawn.
  static_cast<CJobTask*>(KS_inqtask_arg(0))->Serve();
  CTaskPool::instance->Terminate(0);
}

void CJobTask::Serve() {
  running_ = true;
  KS_signal(startSema_);
  SEMA const list[] = {pipe_.Sema(), 0};
  while (running_) {
    KS_waitm(list);
    Entry e;
    // Empties the pipe on each wake, so several entries behind one signal are handled before the
    // next wait.
    while (running_ && pipe_.Take(&e)) {
      if (e.input == kStopInput) {
        running_ = false;
        break;
      }
      DataProcessor(e.input, sizeof(CJob*), &e.job);
    }
  }
}

void CJobTask::DataProcessor(unsigned long input, unsigned long, void* data) {
  CJob* job = data != nullptr ? *static_cast<CJob**>(data) : nullptr;
  if (job == nullptr) {
    YOMBLE_ERR(DbgLevelGet(), "JobTask Got Null Job\n");
    return;
  }
  if (input != 0) {
    // Neither a slot nor the hooks are involved here, so this works even on a task with no slots.
    job->Complete(0);
    return;
  }
  // Slots are numbered from 1 so that 0, the null pointer, can mean an empty fifo. Slot number s
  // lives at slots_[s - 1].
  const auto s = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(freeSlots_->Get()));
  if (s == 0) {
    job->Complete(-1);  // no free slot
    return;
  }
  slots_[s - 1] = {3, job};
  BeforeStartJob(job);
  job->Processor();
  AfterJobProcessed(job);
  slots_[s - 1] = {0, nullptr};
  // The slot is back in the fifo before the completion callback runs, so a callback never holds
  // one.
  freeSlots_->Put(reinterpret_cast<void*>(static_cast<uintptr_t>(s)));
  job->Complete(0);
}

// ---- engine job ----

CNuvoSwEngineJob::CNuvoSwEngineJob(char const* name, CObject* parent, Callback callback, void* context,
                                   uint64_t argument)
    : CJob(name, parent, callback, context, argument) {
  config.name = Name();
}

int CNuvoSwEngineJob::Processor() {
  // Testing for 1 keeps the null entry at index 0, and any index past the table, from being
  // called.
  if (config.op.opType == 1) OpComputeKernelMap::kernels[1](&config.op);
  return 0;
}

// ---- master ----

CNuvoSwEngineMaster* CNuvoSwEngineMaster::pInstance_ = nullptr;

CNuvoSwEngineMaster::JobPool::JobPool(CNuvoSwEngineJob** nodes, uint32_t count) : pNodes_(nodes), count_(count) {
  pIndex_ = new CIndexPool(count);
  DurloCheck(pIndex_ != nullptr, kMaster, 200, "__null != pIndex_");
  mutex_ = DurloMutexAcquire();
  DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kMaster, 202, "mutex_ != (YOMBLEMUTEX) 0");
  DurloCheck(pNodes_ != nullptr, kMaster, 204, "pNodes_");
  for (uint32_t i = 0; pNodes_ != nullptr && i < count; ++i) DurloCheck(pNodes_[i] != nullptr, kMaster, 206, "pNodes_[i]");
}

CNuvoSwEngineMaster::JobPool::~JobPool() {
  DurloMutexReturn(mutex_);
  delete pIndex_;
}

long CNuvoSwEngineMaster::JobPool::Get() {
  // Guards the index pool, since jobs are taken by the acquiring task and given back on worker
  // tasks.
  DurloLocked lock(mutex_);
  return pIndex_->Get();
}

int CNuvoSwEngineMaster::JobPool::Return(uint32_t id) {
  // Ids run from 0 to count_ - 1, so with 128 jobs an id of 128 is refused before it reaches the
  // index pool.
  if (!DurloCheck(id < count_, kMaster, 220, "id < count_")) return -1;
  DurloLocked lock(mutex_);
  const unsigned rc = pIndex_->Return(id);
  return DurloCheck(rc == 0, kMaster, 224, "rc == 0") ? 0 : -1;
}

uint32_t CNuvoSwEngineMaster::JobPool::Free() const {
  DurloLocked lock(mutex_);
  return static_cast<uint32_t>(pIndex_->Count());
}

CNuvoSwEngineMaster::CNuvoSwEngineMaster(Config const& cfg) : cfg_(cfg) {
  if (!DurloCheck(cfg.numWorkers <= kMaxWorkers, kMaster, 40, "cfg.numWorkers <= (8)")) {
    // The early return leaves the pool pointer null and no workers made. AcquireJob and JobsFree
    // test for that null, and the destructor's worker loop runs zero times.
    cfg_.numWorkers = 0;
    return;
  }
  for (uint32_t i = 0; i < cfg_.numWorkers; ++i) {
    char name[24];
    snprintf(name, sizeof(name), "worker%u", i);
    // Priorities step by 4 from 60, so worker 0 gets 60 and worker 7 gets 88.
    pWorkers_[i] = new CJobTask(name, nullptr, static_cast<int>(60 + 4 * i), cfg_.pipeDepth, cfg_.jobSlots, 16384);
    DurloCheck(pWorkers_[i]->Constructed(), kMaster, 48, "pWorkers_[i]");
  }
  for (uint32_t j = 0; j < kJobs; ++j) {
    char name[24];
    snprintf(name, sizeof(name), "job%u", j);
    pJobs_[j] = new CNuvoSwEngineJob(name, nullptr, &JobDone, this, j);
    pJobs_[j]->config.jobId = j;
  }
  pJobPool_ = new JobPool(pJobs_, kJobs);
  DurloCheck(pJobPool_->Valid(), kMaster, 60, "__null != pJobPool_");
  static char const* kNodes[] = {"amaxStart", "amaxOutloop", "amaxInnerloop"};
  pProfiler_ = new CProfileUtility(kNodes, 3);
  // A second master keeps its own workers and jobs but stays unregistered, so its destructor
  // leaves the first master's registration alone.
  if (!DurloCheck(pInstance_ == nullptr, kMaster, 66, "!pInstance_")) return;
  pInstance_ = this;
  registered_ = true;
  // The kernels record into the registered master's profiler only: a
  // refused second master neither takes it over nor clears it.
  swe::SetProfiler(pProfiler_);
}

CNuvoSwEngineMaster::~CNuvoSwEngineMaster() {
  // Detaches the kernels before the profiler is deleted, so they are not left with a dangling
  // pointer.
  if (registered_) swe::SetProfiler(nullptr);
  delete pProfiler_;
  for (CNuvoSwEngineJob* j : pJobs_) delete j;
  delete pJobPool_;
  for (uint32_t i = 0; i < cfg_.numWorkers; ++i) delete pWorkers_[i];
  if (registered_) pInstance_ = nullptr;
}

CProfileUtility* CNuvoSwEngineMaster::Profiler() {
  if (!DurloCheck(pInstance_ != nullptr, kMaster, 90, "pInstance_")) return nullptr;
  DurloCheck(pInstance_->pProfiler_ != nullptr, kMaster, 91, "pInstance_->pProfiler_");
  return pInstance_->pProfiler_;
}

CNuvoSwEngineJob* CNuvoSwEngineMaster::AcquireJob() {
  if (pJobPool_ == nullptr) return nullptr;
  const long id = pJobPool_->Get();
  // A negative id means that no job is free. Valid ids index pJobs_ directly.
  if (id < 0) return nullptr;
  CNuvoSwEngineJob* job = pJobs_[id];
  job->config.jobId = static_cast<uint32_t>(id);
  return job;
}

uint32_t CNuvoSwEngineMaster::JobsFree() const { return pJobPool_ != nullptr ? pJobPool_->Free() : 0; }

void CNuvoSwEngineMaster::JobDone(void* context, CJob* raw, uint64_t, int) {
  if (!DurloCheck(raw != nullptr, kMaster, 120, "pRawJob")) return;
  auto* master = static_cast<CNuvoSwEngineMaster*>(context);
  if (!DurloCheck(master != nullptr, kMaster, 122, "pMaster")) return;
  auto* job = static_cast<CNuvoSwEngineJob*>(raw);
  // The id is read from the job's config, not from the callback argument, so whoever fills the
  // config must leave jobId as AcquireJob set it.
  master->pJobPool_->Return(job->config.jobId);
  if (job->config.userCallback != nullptr) {
    job->config.userCallback(nullptr, job->config.userData, job->config.arg1, job->config.arg2);
  }
}
