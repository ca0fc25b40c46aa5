// Resources used as locks, with nested ownership by their holder.
#include "kernel.h"

namespace rtxc {

namespace {
void HandOver(RESOURCE id, Resource* r) {
  Tcb* next = Waiter(Wait::kResource, id);
  r->ownerPlus1 = next ? IdOf(next) + 1 : 0;
  r->nesting = next ? 1 : 0;
  if (next) Wake(next, RC_GOOD);
}
}  // namespace

void ReleaseResourcesOf(Tcb* t) {
  const long owner = IdOf(t) + 1;
  for (size_t i = 1; i < gTables.resourceRecords; ++i)
    if (gTables.resources[i].ownerPlus1 == owner) HandOver(static_cast<RESOURCE>(i), &gTables.resources[i]);
}

}  // namespace rtxc

using namespace rtxc;

extern "C" {

KSRC KS_defres(RESOURCE res, int) {
  return Service([&]() -> KSRC {
    Resource* r = ResourceOf(res);
    if (!r || r->ownerPlus1) return RC_BAD_ID;
    *r = Resource{true, 0, 0};
    return RC_GOOD;
  });
}

KSRC KS_lock(RESOURCE res) {
  return Service([&]() -> KSRC {
    Resource* r = ResourceOf(res);
    if (!r) return RC_BAD_ID;
    const long me = IdOf(Current()) + 1;
    if (r->ownerPlus1 && r->ownerPlus1 != me) return RC_BUSY;
    r->ownerPlus1 = me;
    r->nesting++;
    return RC_GOOD;
  });
}

KSRC KS_lockw(RESOURCE res) {
  return Service([&]() -> KSRC {
    Resource* r = ResourceOf(res);
    if (!r) return RC_BAD_ID;
    const long me = IdOf(Current()) + 1;
    if (r->ownerPlus1 && r->ownerPlus1 != me) return Block(Wait::kResource, res, nullptr, nullptr, -1);
    r->ownerPlus1 = me;
    r->nesting++;
    return RC_GOOD;
  });
}

KSRC KS_unlock(RESOURCE res) {
  return Service([&]() -> KSRC {
    Resource* r = ResourceOf(res);
    if (!r) return RC_BAD_ID;
    if (r->ownerPlus1 != IdOf(Current()) + 1) return RC_NOT_OWNER;
    if (--r->nesting == 0) HandOver(res, r);
    return RC_GOOD;
  });
}

TASK KS_inqres(RESOURCE res) {
  Resource* r = ResourceOf(res);
  return r && r->ownerPlus1 ? r->ownerPlus1 - 1 : 0;
}
}
