// The rules of output files: nothing is overwritten silently, nothing incomplete carries a
// final name (files are written under a temporary name beside it and renamed into place), and
// the temporary files of ended processes are found again and removed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ConfinedDir;

// False with a reason when path exists and force is off: nothing is overwritten silently.
bool may_write(const std::string& path, bool force, std::string& error);

// Writes bytes to path; false with a reason (and no partial file left behind) on failure.
bool write_file(const std::string& path, const void* data, size_t size, std::string& error);

// The name beside `path` under which it is written, so that nothing incomplete ever carries
// the final name: renamed into place when complete, removed otherwise. The name carries the
// writer's host and process (".rain_0001.png.partial-HOST-PID.png"), so that a later render can
// tell the files of ended processes from those still being written, also on a folder that
// several machines share.
std::string partial_name(const std::string& path);
// Renames the partial file into place (removing it when that fails).
bool finish_file(const std::string& partial, const std::string& path, std::string& error);

// This machine's name as partial names carry it: the host name with any character other than
// letters, digits, '.', '_' and '-' replaced by '_'.
std::string partial_host();

// Whether file_name (a name without folder) is a partial name of the file `final_name`; then
// host and pid are its writer's.
bool parse_partial_name(const std::string& file_name, const std::string& final_name, std::string& host, long& pid);

// Removes the partial files of `paths` that a process of this host left when it ended without
// finishing them (killed, or its machine lost); those of running processes and of other hosts
// stay. Returns how many were removed; a file that cannot be removed is left as it is (it never
// carries a final name). With a root, the paths are names beneath it.
size_t remove_stale_partials(const std::vector<std::string>& paths, const ConfinedDir* root = nullptr);

// The indices of the paths that do not exist yet (a file exists under its final name only when
// it is complete). With a root, the paths are names beneath it.
std::vector<size_t> missing_files(const std::vector<std::string>& paths, const ConfinedDir* root = nullptr);
