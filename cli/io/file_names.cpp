/*
 * Cuts a path to its last component before looking for the dot: "a.b/rain" gives "", and
 * "x.tar.GZ" gives "gz".
 */
#include "file_names.h"

#include <cctype>

std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}
