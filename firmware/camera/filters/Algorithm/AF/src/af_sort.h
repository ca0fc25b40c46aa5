// The estimators' exchange sort over a key, highest first (the order the
// selections read).
#pragma once

#include <cstdint>

template <typename T, typename K>
void SortDescending(T* r, uint32_t n, K key) {
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      if (key(r[i]) > key(r[j])) {
        T const t = r[i];
        r[i] = r[j];
        r[j] = t;
      }
}
