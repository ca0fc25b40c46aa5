#include "yomble/object.h"

#include <cstdio>
#include <cstring>

#include "bsp/build_info.h"
#include "bsp/heap.h"

CObjectTree* CObjectTree::base;
void (*CObjectTree::MutexGet)(void*);
void (*CObjectTree::MutexGive)(void*);
void* CObjectTree::mutexHandle;
tOutputter CObject::infoOutputterDefault;
CRoot* CRoot::instance;

namespace {
// The first node of an image's life (since its last cold start) resets the
// tree's statics, so nothing stale from an earlier life of a restarted image
// is used.
bool gTreeStarted;
uint32_t gTreeLife;

bool FirstNodeOfThisLife() {
  if (gTreeStarted && gTreeLife == bsp_restart_cntr) return false;
  gTreeStarted = true;
  gTreeLife = bsp_restart_cntr;
  return true;
}
}  // namespace

CObjectTree::Lock::Lock() : give_(MutexGive), handle_(mutexHandle) {
  if (MutexGet) MutexGet(handle_);
}

CObjectTree::Lock::~Lock() {
  if (give_) give_(handle_);
}

CObjectTree* CObjectTree::BaseLocked() {
  if (!base) base = new CObjectTree(nullptr, nullptr);
  return base;
}

CObjectTree::CObjectTree(CObject* owner_, CObjectTree* parent_) : parent(nullptr), owner(owner_) {
  if (FirstNodeOfThisLife()) {
    base = nullptr;
    MutexGet = nullptr;
    MutexGive = nullptr;
    mutexHandle = nullptr;
    CRoot::instance = nullptr;
  }
  // The base node itself is built with both arguments null and no parent.
  if (!owner_ && !parent_) return;
  Lock lock;
  parent = parent_ ? parent_ : BaseLocked();
  if (!parent) return;
  auto* cell = static_cast<Cell*>(_yombleMalloc(sizeof(Cell)));
  if (!cell) return;  // left out of its parent's list
  cell->node = this;
  cell->next = parent->children;
  parent->children = cell;
  parent->childCount++;
}

CObjectTree::~CObjectTree() {
  Lock lock;
  if (parent) {
    for (Cell** c = &parent->children; *c; c = &(*c)->next) {
      if ((*c)->node != this) continue;
      Cell* gone = *c;
      *c = gone->next;
      parent->childCount--;
      _yombleFree(gone);
      break;
    }
  }
  while (Cell* c = children) {
    children = c->next;
    childCount--;
    CObjectTree* child = c->node;
    _yombleFree(c);
    child->parent = nullptr;  // already unlinked here
    delete child->owner;
  }
  // The base node goes with the last top-level object, still under the
  // lock, so a parentless construction cannot meet a half-deleted base.
  if (base && base != this && base->childCount == 0) {
    CObjectTree* b = base;
    base = nullptr;
    delete b;
  }
}

CObjectTree* CObjectTree::Base() {
  Lock lock;
  return BaseLocked();
}

void CObjectTree::Initialize(void (*get)(void*), void (*give)(void*), void* handle) {
  if (FirstNodeOfThisLife()) {
    base = nullptr;
    CRoot::instance = nullptr;
  }
  if (get || give) BaseLocked();
  MutexGet = get;
  MutexGive = give;
  mutexHandle = handle;
}

CObjectTree* CObjectTree::Child(int index) const {
  Lock lock;
  if (index < 0 || static_cast<uint64_t>(index) >= childCount) return nullptr;
  Cell* c = children;
  for (int i = 0; c && i < index; ++i) c = c->next;
  return c ? c->node : nullptr;
}

CObjectTree* CObjectTree::Match(int (*fn)(CObject*, void*), void* arg) {
  Lock lock;
  return MatchInternal(fn, arg);
}

CObjectTree* CObjectTree::MatchInternal(int (*fn)(CObject*, void*), void* arg) {
  for (Cell* c = children; c; c = c->next) {
    CObjectTree* n = c->node;
    if (n->owner && static_cast<int32_t>(fn(n->owner, arg)) == 0) return n;
    if (CObjectTree* found = n->MatchInternal(fn, arg)) return found;
  }
  return nullptr;
}

// --- CObject -------------------------------------------------------------

tOutputter CObject::DefaultOutputter() { return infoOutputterDefault ? infoOutputterDefault : InfoOutputterNull; }

CObject::CObject(char const* name_, CObject* parent_) : magic(kMagic), tree(nullptr) {
  DbgLevelSet(20);
  std::snprintf(name, sizeof(name), "%s", name_ ? name_ : "");
  infoOutputter = DefaultOutputter();
  tree = new CObjectTree(this, parent_ ? parent_->tree : nullptr);
}

CObject::~CObject() {
  delete tree;
  magic = 0;
}

CObject* CObject::Parent() const {
  return tree && tree->Parent() ? tree->Parent()->Owner() : nullptr;
}

int CObject::ChildTot() const { return tree ? static_cast<int>(tree->ChildCount()) : 0; }

CObject* CObject::Child(int index) const {
  CObjectTree* n = tree ? tree->Child(index) : nullptr;
  return n ? n->Owner() : nullptr;
}

char* CObject::NameAppend(char* out, char const* suffix) const {
  // Cut to the name size on purpose.
  if (std::snprintf(out, kNameSize, "%s%s", name, suffix) < 0) out[0] = 0;
  return out;
}

char* CObject::NameAppend(char* out, char const* suffix, int n) const {
  // Cut to the name size on purpose.
  if (std::snprintf(out, kNameSize, "%s%s%02d", name, suffix, n) < 0) out[0] = 0;
  return out;
}

char* CObject::NameAppend(char* out, int n, char const* suffix) const {
  // Cut to the name size on purpose.
  if (std::snprintf(out, kNameSize, "%s%02d%s", name, n, suffix) < 0) out[0] = 0;
  return out;
}

int CObject::Info() const {
  tOutputter out = infoOutputter;
  CObject const* p = Parent();
  int n = p ? out("OBJECT: %s child of %s\n", name, p->name) : out("OBJECT: %s\n", name);
  return n + out("  this = %p, children = %d, debug level = %d\n", static_cast<void const*>(this), ChildTot(),
                 dbgLevel);
}

int CObject::Info(tOutputter out) {
  infoOutputter = out ? out : DefaultOutputter();
  int r = Info();
  infoOutputter = DefaultOutputter();
  return r;
}

void CObject::RecursiveWalk(CObjectTree* node, void (*function)(CObject*, void*), void* argument) {
  if (!node || !function) return;
  for (int i = 0; CObjectTree* child = node->Child(i); ++i) {
    if (CObject* o = child->Owner()) function(o, argument);
    RecursiveWalk(child, function, argument);
  }
}

void CObject::InfoRecursive(tOutputter out) {
  CObjectTree::Lock lock;
  Info(out);
  RecursiveWalk(tree, [](CObject* o, void* arg) { o->Info(*static_cast<tOutputter*>(arg)); }, &out);
}

int CObject::DbgRecursiveSet(int level) {
  {
    CObjectTree::Lock lock;
    RecursiveWalk(tree, [](CObject* o, void* arg) { o->DbgLevelSet(*static_cast<int*>(arg)); }, &level);
  }
  return DbgLevelSet(level);
}

// Both look-ups hold the tree lock from the base node's read to the found
// object's, so a tree torn down meanwhile is never walked.
CObject* CObject::GetByName(char const* name) {
  if (!name) return nullptr;
  CObjectTree::Lock lock;
  if (!CObjectTree::base) return nullptr;
  CObjectTree* n = CObjectTree::base->MatchInternal(
      [](CObject* o, void* arg) { return std::strcmp(o->name, static_cast<char const*>(arg)); }, const_cast<char*>(name));
  return n ? n->Owner() : nullptr;
}

bool CObject::IsObject(void const* handle) {
  if (!handle) return false;
  CObjectTree::Lock lock;
  if (!CObjectTree::base) return false;
  CObjectTree* n = CObjectTree::base->MatchInternal([](CObject* o, void* arg) { return o == arg ? 0 : 1; },
                                                    const_cast<void*>(handle));
  return n && n->Owner()->magic == kMagic;
}

int CObject::StringDelimiter(tOutputter out, char const* title) {
  if (!out) return 0;
  char line[81];
  int n = 0;
  if (title) n = std::snprintf(line, 80, "- %s ", title);
  if (n < 0) n = 0;
  if (n > 79) n = 79;
  std::memset(line + n, '-', 80 - n);
  line[79] = '\n';
  line[80] = '\0';
  return out("\n") + out("%s", line) + out("\n");
}

int CObject::InfoOutputterNull(char const*, ...) { return 0; }

// --- CRoot ---------------------------------------------------------------

CRoot::CRoot() : CObject("ROOT", nullptr) {}

CRoot* CRoot::Instance() {
  if (!instance) instance = new CRoot();
  return instance;
}

CRoot::~CRoot() { instance = nullptr; }
