// Keyframes given in any order, put in the order a track keeps them, in n log n.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Sorts keys by time as adding them one after another to a sorted track leaves them: a key at
// a time the track already holds replaces that key's value and keeps its time (0 and -0 are
// one time). keys holds the track's own keys first, then the added ones in the order given.
// time_of(key) is a reference to a key's time.
template <typename Key, typename TimeOf>
void order_keyframes(std::vector<Key>& keys, TimeOf time_of) {
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) { return time_of(a) < time_of(b); });
  size_t kept = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t end = i + 1;
    while (end < keys.size() && time_of(keys[end]) == time_of(keys[i])) ++end;
    const double first_time = time_of(keys[i]);
    if (kept != end - 1) keys[kept] = keys[end - 1];
    time_of(keys[kept]) = first_time;
    ++kept;
    i = end;
  }
  keys.resize(kept);
}
