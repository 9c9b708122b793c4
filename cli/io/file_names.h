// What the commands read from a file's name.
#pragma once

#include <string>

// The extension of the last component of path, lower case and without the dot ("png" of
// "out/Rain.PNG"); "" when the name has none. A dot in a folder's name is not an extension.
std::string lower_extension(const std::string& path);
