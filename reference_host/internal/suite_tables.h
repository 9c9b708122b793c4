// The suite tables the broker hands out, each part of the reference host answering for its own
// suites; not part of its interface.
#pragma once

#include <string>

#include "host_api.h"

struct HostSession;

// Fills the session's broker and suite tables (host_broker.cpp), and the handles the scene's
// suites hand out (host_scene.cpp).
void init_suite_tables(HostSession& host);
void init_render_tables(HostSession& host);

// The table of a part for a name and version, or null when that part has no such suite: the
// world suite and then the scene's (render), the AEGP suites of the scene, the panel's drawing
// and application suites, the GPU device suite.
const void* render_suite_table(HostSession& host, const std::string& name, A_long version);
const void* scene_suite_table(HostSession& host, const std::string& name, A_long version);
const void* panel_suite_table(HostSession& host, const std::string& name, A_long version);
const void* gpu_suite_table(HostSession& host, const std::string& name, A_long version);

// Fills an entry of a suite table the broker hands out. Tables are filled again at every
// acquisition (so switches set later count), while other threads may be calling through them:
// an entry is written only when it changes.
template <class T, class V>
void set_entry(T& slot, V value) {
  const T v = value;
  if (slot != v) slot = v;
}
