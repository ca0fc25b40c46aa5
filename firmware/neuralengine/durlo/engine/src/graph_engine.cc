#include "durlo/graph_engine.h"

#include <cstring>

#include "durlo/trace_buffer.h"
#include "yomble/logger.h"
#include "bsp/heap.h"

namespace {
constexpr char kSource[] = "./durlo/nuvoEngine/common/CNuvoGraphEngine";
}  // namespace

CNuvoGraphEngine* CNuvoGraphEngine::instance = nullptr;

CNuvoGraphEngine::CNuvoGraphEngine(CNuvoEngineExeLoopWendo& loop, uint32_t items, void (*pause)(uint64_t))
    : loop_(loop), pause_(pause), count_(items) {
  items_ = static_cast<Item*>(_yombleCalloc(items, sizeof(Item)));
  mutex_ = DurloMutexAcquire();
  userId_ = loop_.RegisterClient(CNuvoEngineExeLoopWendo::maxJobNbr, CNuvoEngineExeLoopWendo::maxPriorityNbr,
                                 &LoopCallback);
  if (ready()) instance = this;
}

CNuvoGraphEngine::~CNuvoGraphEngine() {
  if (userId_ < CNuvoEngineExeLoopWendo::maxClinetNbr) loop_.UnregisterClient(userId_);
  if (instance == this) instance = nullptr;
  DurloMutexReturn(mutex_);
  _yombleFree(items_);
}

uint32_t CNuvoGraphEngine::itemsInUse() const {
  uint32_t n = 0;
  for (uint32_t i = 0; items_ != nullptr && i < count_; ++i) n += items_[i].used ? 1 : 0;
  return n;
}

CNuvoGraphEngine::Item* CNuvoGraphEngine::ItemOf(void const* owner) const {
  for (uint32_t i = 0; items_ != nullptr && i < count_; ++i) {
    if (owner == &items_[i]) return &items_[i];
  }
  return nullptr;
}

void CNuvoGraphEngine::GiveBack(Item* item) {
  DurloLocked lock(mutex_);
  item->used = false;
}

bool CNuvoGraphEngine::Send(sGraphEngineCmd const& command) {
  ++sequence_;
  if (post_ == nullptr) {
    RunCommand(command);
    return true;
  }
  return post_(postContext_, command);
}

int CNuvoGraphEngine::sendGraphEngineReq(_sEngineRequest* request) {
  if (!DurloCheck(items_ != nullptr, kSource, 0, "__null != pReqPoolReq")) return -1;
  if (!DurloCheck(instance == this, kSource, 0, "instance")) return -1;
  if (request == nullptr) return -1;
  Item* item = nullptr;
  {
    DurloLocked lock(mutex_);
    for (uint32_t i = 0; i < count_ && item == nullptr; ++i) {
      if (!items_[i].used) item = &items_[i];
    }
    if (item != nullptr) {
      item->used = true;
      item->req = *request;
    }
  }
  if (item == nullptr) {
    // A full pool is a refusal the caller reports, not a stop.
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "Allocate graph engine request failed");
    return -1;
  }
  DURLO_TRACE(dbgLevel, "send one cmd to graphEngine");
  sGraphEngineCmd c{};
  c.id = kCmdRequest;
  c.body.item = reinterpret_cast<uintptr_t>(item);
  if (!Send(c)) {
    GiveBack(item);
    return -1;
  }
  return 0;
}

int CNuvoGraphEngine::sendGraphEngineAbort(uint32_t programId, uint32_t processId, uint32_t procedureType) {
  DURLO_TRACE(dbgLevel, "send one abort cmd to graphEngine");
  sGraphEngineCmd c{};
  c.id = kCmdAbort;
  c.body.abort[0] = programId;
  c.body.abort[1] = processId;
  c.body.abort[2] = procedureType;
  return Send(c) ? 0 : -1;
}

void CNuvoGraphEngine::RunCommand(sGraphEngineCmd const& c) {
  if (c.id == kCmdRequest) {
    Item* item = ItemOf(reinterpret_cast<void const*>(static_cast<uintptr_t>(c.body.item)));
    if (item == nullptr || !item->used) {
      CLogger::Error("ERR: ", kSource, 0, "request command without a request item dropped");
      return;
    }
    // The loop's copy names the item as its owner; the callback puts the
    // requester's owner back before it reports.
    _sEngineRequest r = item->req;
    r.pOwner = item;
    if (loop_.SendHWRequest(userId_, &r, item->req.processId, item->req.priority) != 0) {
      _sEngineRequest refused = item->req;
      GiveBack(item);
      if (refused.callback != nullptr) refused.callback(&refused, eNuvoRequestCallBackEvent_Aborted, nullptr);
    }
  } else if (c.id == kCmdAbort) {
    loop_.SendAbortRequest(userId_, c.body.abort[1]);
  } else {
    CLogger::Error("ERR: ", kSource, 0, "unknown graph engine command %u dropped", c.id);
  }
}

void CNuvoGraphEngine::LoopCallback(_sEngineRequest* request, eEngineRequestCallBackEvent event, void* extra) {
  CNuvoGraphEngine* g = instance;
  Item* item = g != nullptr && request != nullptr ? g->ItemOf(request->pOwner) : nullptr;
  if (item == nullptr) return;
  NuvoEngineCallback cb = item->req.callback;
  request->pOwner = item->req.pOwner;
  const bool ends = event == eNuvoRequestCallBackEvent_Done || event == eNuvoRequestCallBackEvent_Aborted;
  if (ends) g->GiveBack(item);
  if (cb != nullptr) cb(request, event, extra);
  if (!ends) request->pOwner = item;
}
