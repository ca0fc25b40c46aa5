// A stage's handle and node on the framework heap, both zeroed, made and
// freed together.
#pragma once

#include <cstring>

#include "bsp/heap.h"

namespace zeraz {

template <typename Handle, typename Node>
bool AcNewHandle(Handle*& handle, Node*& node) {
  handle = static_cast<Handle*>(_yombleMalloc(sizeof(Handle)));
  node = static_cast<Node*>(_yombleMalloc(sizeof(Node)));
  if (!handle || !node) {
    _yombleFree(handle);
    _yombleFree(node);
    return false;
  }
  std::memset(static_cast<void*>(handle), 0, sizeof(Handle));
  std::memset(static_cast<void*>(node), 0, sizeof(Node));
  handle->node = node;
  return true;
}

template <typename Handle>
void AcFreeHandle(Handle* handle) {
  _yombleFree(handle->node);
  _yombleFree(handle);
}

}  // namespace zeraz
