// The kernel entry as the CUDA back end launches it, checked in PTX text: 64-bit addresses and
// sixteen parameters in launch order, of which dst, src, atlas, gm and gtab are pointers and the
// render block arrives by value, 4-byte aligned. Shared by the PTX test and the driver stand-in,
// whose module load refuses PTX that fails it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "KelvaneTypes.h"

// The parameter declarations of an entry, trimmed, without the separating commas; none when the
// PTX has no entry of that name.
inline std::vector<std::string> ptx_entry_params(const std::string& ptx, const std::string& entry) {
  std::vector<std::string> params;
  const std::string head = ".visible .entry " + entry + "(";
  const size_t start = ptx.find(head);
  if (start == std::string::npos) return params;
  const size_t end = ptx.find(')', start);
  if (end == std::string::npos) return params;
  std::istringstream in(ptx.substr(start + head.size(), end - start - head.size()));
  std::string line;
  while (std::getline(in, line)) {
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    const size_t e = line.find_last_not_of(" \t,\r");
    params.push_back(line.substr(b, e - b + 1));
  }
  return params;
}

// Empty when the PTX has `entry` with the launch's parameter list, else what is wrong with it.
inline std::string ptx_entry_problem(const std::string& ptx, const std::string& entry) {
  if (ptx.find(".address_size 64") == std::string::npos) return "not 64-bit";
  const std::vector<std::string> params = ptx_entry_params(ptx, entry);
  if (params.empty()) return "no entry " + entry;
  if (params.size() != 16) return "entry " + entry + " takes " + std::to_string(params.size()) + " parameters";
  const char* const type[16] = {".u64", ".u32", ".u64", ".u32", ".u32", ".u32", ".u32", ".u32",
                                ".u32", ".u32", ".u32", ".u32", "",     ".u64", ".u64", ".u64"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = entry + "_param_" + std::to_string(i);
    const std::string expected = i == 12 ? ".param .align 4 .b8 " + name + "[" + std::to_string(sizeof(ZR_Params)) + "]"
                                         : ".param " + std::string(type[i]) + " " + name;
    if (params[i] != expected) return "parameter " + std::to_string(i) + " is '" + params[i] + "'";
  }
  return std::string();
}
