// The kernel entries as the CUDA back end launches them, checked in PTX text: 64-bit addresses
// and their parameters in launch order, KelvaneRender's seventeen (dst, src, atlas, gm, gtab and
// the frame's tables pointers) and KelvanePrepare's four (the tables and gtab pointers), the
// render block arriving by value, 4-byte aligned. Shared by the PTX test and the driver
// stand-in, whose module load refuses PTX that fails it.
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

// The parameter types of the entries the back end launches, in launch order ("" for the render
// block, which arrives by value), or none for another name.
inline std::vector<std::string> ptx_entry_types(const std::string& entry) {
  if (entry == "KelvaneRender")
    return {".u64", ".u32", ".u64", ".u32", ".u32", ".u32", ".u32", ".u32", ".u32",
            ".u32", ".u32", ".u32", "",     ".u64", ".u64", ".u64", ".u64"};
  if (entry == "KelvanePrepare") return {".u64", ".u32", "", ".u64"};
  return {};
}

// Empty when the PTX has `entry` with the launch's parameter list, else what is wrong with it.
inline std::string ptx_entry_problem(const std::string& ptx, const std::string& entry) {
  if (ptx.find(".address_size 64") == std::string::npos) return "not 64-bit";
  const std::vector<std::string> params = ptx_entry_params(ptx, entry);
  if (params.empty()) return "no entry " + entry;
  const std::vector<std::string> types = ptx_entry_types(entry);
  if (params.size() != types.size())
    return "entry " + entry + " takes " + std::to_string(params.size()) + " parameters";
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string name = entry + "_param_" + std::to_string(i);
    const std::string expected = types[i].empty()
                                     ? ".param .align 4 .b8 " + name + "[" + std::to_string(sizeof(ZR_Params)) + "]"
                                     : ".param " + types[i] + " " + name;
    if (params[i] != expected) return "parameter " + std::to_string(i) + " is '" + params[i] + "'";
  }
  return std::string();
}
