// What the environment does alike on both kernels: the boot arguments, the
// channel look-up, the report's frame and MAIN's body (the image's top
// constructor, then the task's end).
#include "yomble/rtxc/environment.h"
#include "yomble/logger.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/task_pool.h"

CEnvironment* CEnvironment::instance;
bool CEnvironment::bDiagsImage;

namespace {
// Null until the image sets it; MAIN then ends without building anything.
YombleTopConstructor gTopConstructor;
}  // namespace

void YombleTopConstructorSet(YombleTopConstructor constructor) { gTopConstructor = constructor; }

namespace {
CEnvironment::sResourceConfiguration const* gResources = nullptr;
}  // namespace
// Has to be called before yombleMain reads the pointer. The environment's constructor copies the
// contents, so they must stay valid until then.
void YombleResourceConfigurationSet(CEnvironment::sResourceConfiguration const* configuration) {
  gResources = configuration;
}
CEnvironment::sResourceConfiguration const* YombleResourceConfiguration() { return gResources; }

// Body of MAIN: fetches the flags that go_application passed to Spawn, reading a null pointer as
// two false flags, runs the top constructor and ends its own task.
void YombleTargetTask() {
  auto const* flags = static_cast<bool const*>(KS_inqtask_arg(0));
  if (gTopConstructor) gTopConstructor(flags && flags[0], flags && flags[1]);
  CTaskPool::instance->Terminate(0);
}

// Returns 0 and fills out, or returns 0xFFFFFFFF and leaves out untouched when the index is past
// the host's count.
unsigned int CEnvironment::BootArg(unsigned long index, unsigned int* out) const {
  if (!bootArgs || index >= bootArgCount || !out) return 0xFFFFFFFFu;
  *out = bootArgs[index];
  return 0;
}

void CEnvironment::UnitTestStatusGet(bool* flag, unsigned int* a, unsigned int* b, unsigned int* c) const {
  if (flag) *flag = unitTest;
  if (a) *a = unitTestCounters[0];
  if (b) *b = unitTestCounters[1];
  if (c) *c = unitTestCounters[2];
}

void CEnvironment::LogToGPR(unsigned long value, unsigned long index) {
  if (CGPIOManager::instance) CGPIOManager::instance->Write(index, value);  // index >= 8 is ignored there
}

// Both look-ups are replaced together. Before the first call a name gives a null manager and index
// 0, so index 0 alone does not prove a match.
void CEnvironment::ChannelMatching(ManagerGet m, IndexGet i) {
  managerGet = m;
  indexGet = i;
}
CChannelManager* CEnvironment::ChannelManagerGet(char const* name) const { return managerGet ? managerGet(name) : nullptr; }
unsigned long CEnvironment::ChannelIndexGet(char const* name) const { return indexGet ? indexGet(name) : 0; }

void CEnvironment::Configuration(tOutputter print, bool framed) const {
  if (!print) return;
  if (framed) StringDelimiter(print, Name());
  LocalInfo(print);
  if (framed) StringDelimiter(print, nullptr);
}

int CEnvironment::Info() const { return CObject::Info() + LocalInfo(CLogger::Print); }
