// The image-wide tree of named objects. Every long-lived thing of a framework
// image is a CObject with a parent and children (newest first); the tree is
// browsed by name and position, printed, and re-levelled a subtree at a time.
// Deleting an object deletes everything below it.
#pragma once

#include <cstdint>

#include "yomble/dbg_level.h"

class CObject;
class CObjectTree;

using tOutputter = int (*)(char const* format, ...);

class CObjectTree : public CDbgLevelBase {
 public:
  CObjectTree(CObject* owner, CObjectTree* parent);
  ~CObjectTree() override;

  static CObjectTree* Base();
  // Installs (or, with nulls, removes) the tree lock. The lock must let its
  // holder take it again: deleting a subtree takes it once per node.
  static void Initialize(void (*get)(void*), void (*give)(void*), void* handle);

  CObjectTree* Child(int index) const;
  CObjectTree* Match(int (*fn)(CObject*, void*), void* arg);
  CObjectTree* MatchInternal(int (*fn)(CObject*, void*), void* arg);

  CObjectTree* Parent() const { return parent; }
  CObject* Owner() const { return owner; }
  uint64_t ChildCount() const { return childCount; }

  static CObjectTree* base;
  static void (*MutexGet)(void*);
  static void (*MutexGive)(void*);
  static void* mutexHandle;

  // Holds the tree lock, if one is installed, for its scope.
  class Lock {
   public:
    Lock();
    ~Lock();

   private:
    void (*give_)(void*);
    void* handle_;
  };

 private:
  struct Cell {
    CObjectTree* node;
    Cell* next;
  };
  static CObjectTree* BaseLocked();

  CObjectTree* parent;
  CObject* owner;
  Cell* children = nullptr;
  uint64_t childCount = 0;
};

class CObject : public CDbgLevelBase {
 public:
  static constexpr uint32_t kMagic = 0x08042006;
  static constexpr int kNameSize = 32;

  CObject(char const* name, CObject* parent);
  ~CObject() override;

  virtual int Info() const;

  CObject* Parent() const;
  int ChildTot() const;
  CObject* Child(int index) const;
  char const* Name() const { return name; }
  CObjectTree* Tree() const { return tree; }

  char* NameAppend(char* out, char const* suffix) const;
  char* NameAppend(char* out, char const* suffix, int n) const;
  char* NameAppend(char* out, int n, char const* suffix) const;

  int Info(tOutputter out);
  void InfoRecursive(tOutputter out);
  int DbgRecursiveSet(int level);

  // Applies function(object, argument) to every object below `node`, depth
  // first, each object before its descendants and children newest first;
  // the node's own object is not visited. The caller holds the tree lock
  // when the tree can change meanwhile.
  static void RecursiveWalk(CObjectTree* node, void (*function)(CObject*, void*), void* argument);

  static CObject* GetByName(char const* name);
  // Whether `handle` is a live object of the tree. The handle is never read
  // before it is found in the tree, so any value from the host is safe.
  static bool IsObject(void const* handle);
  static int StringDelimiter(tOutputter out, char const* title);
  static int InfoOutputterNull(char const*, ...);

  static tOutputter infoOutputterDefault;

 protected:
  tOutputter Outputter() const { return infoOutputter; }

 private:
  static tOutputter DefaultOutputter();

  uint32_t magic;
  CObjectTree* tree;
  char name[kNameSize];
  tOutputter infoOutputter;
};

class CRoot : public CObject {
 public:
  static CRoot* Instance();
  ~CRoot() override;
  static CRoot* instance;

 private:
  CRoot();
};
