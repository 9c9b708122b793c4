// Files beneath one folder that nothing inside it can lead out of. The folder is opened once
// and held by its descriptor; every name is opened relative to that descriptor, never by a
// path again, and no link is followed anywhere inside it: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk that opens one folder at a time
// with O_NOFOLLOW. What was checked is what is used: a link swapped in between two steps is
// refused by the step that meets it, whatever the timing.
//
// Names are relative: folders and a file joined by '/', no empty, "." or ".." parts, no
// backslash, no NUL. Files are written under a temporary name in their own folder and renamed
// into place, so a name never holds an incomplete file; without `replace` an existing file is
// never overwritten, also when it appears while the file is written.
//
// Threads: every function may be called from any thread at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How names are resolved: `automatic` uses openat2 where the kernel has it; `walk` always
// takes the one-folder-at-a-time walk (the path of kernels without openat2).
enum class ConfinedWalk { automatic, walk };

enum class ConfinedStatus {
  ok,
  bad_name,    // not a relative name of the grammar above
  link,        // a part of the name is a link
  exists,      // the file exists and replace was not asked for
  missing,     // the file (or a folder on the way) does not exist
  not_file,    // the name is a folder or another kind of entry where a file was asked for
  not_folder,  // a part on the way is not a folder
  failed,      // the system refused (permissions, space, ...)
};

enum class ConfinedKind { none, file, folder, other };

// A file being written under its temporary name (see ConfinedDir::create): its descriptor,
// renamed into place by commit, removed by abandon or when this ends uncommitted.
class ConfinedFile {
 public:
  ConfinedFile() = default;
  ~ConfinedFile();
  ConfinedFile(ConfinedFile&& other) noexcept;
  ConfinedFile& operator=(ConfinedFile&& other) noexcept;
  ConfinedFile(const ConfinedFile&) = delete;
  ConfinedFile& operator=(const ConfinedFile&) = delete;

  int fd() const { return fd_; }
  // Closes the file and renames it to its name; without replace an existing file stays and the
  // answer is exists. The temporary file is gone afterwards, whatever the answer.
  ConfinedStatus commit(bool replace, std::string& error);
  void abandon();

 private:
  friend class ConfinedDir;
  void release();
  int folder_ = -1;  // the walked folder the file lives in
  int fd_ = -1;
  std::string name_;       // as the user gave it, for messages
  std::string leaf_;       // the final name in folder_
  std::string temporary_;  // the temporary name in folder_
  std::string key_;        // its entry in the process's list of temporary names being written
};

class ConfinedDir {
 public:
  ConfinedDir() = default;
  ~ConfinedDir();
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;

  // Opens the folder at path (links in path itself are followed, now, once: it is the user's
  // own choice of folder). `shown` names it in messages ("the output folder /srv/out"); empty:
  // its canonical path. False with a reason when it is not a folder.
  bool open(const std::string& path, std::string& error, const std::string& shown = "",
            ConfinedWalk walk = ConfinedWalk::automatic);
  bool is_open() const { return fd_ >= 0; }
  // The held descriptor (an O_PATH descriptor of the folder).
  int fd() const { return fd_; }
  // The folder's canonical path when it was opened.
  const std::string& path() const { return path_; }
  // Whether names are resolved by openat2 (false: by the walk).
  bool uses_openat2() const { return openat2_; }

  // Whether name follows the grammar of names; false with the refusal.
  bool valid_name(const std::string& name, std::string& error) const;

  // What the name is; a folder on the way that does not exist makes it none. Links anywhere in
  // the name are refused.
  ConfinedStatus kind(const std::string& name, ConfinedKind& out, std::string& error) const;
  // A regular file's contents (a folder, a pipe or a device is not_file and is never read).
  ConfinedStatus read(const std::string& name, std::string& out, std::string& error) const;
  // Writes a file: `fill` writes its contents to the descriptor of the temporary file. Missing
  // folders on the way are made.
  ConfinedStatus write(const std::string& name, bool replace,
                       const std::function<bool(int fd, std::string& error)>& fill, std::string& error) const;
  ConfinedStatus write(const std::string& name, const void* data, size_t size, bool replace,
                       std::string& error) const;
  // Starts a file for a writer of its own (a program handed the descriptor); refuses as write
  // does before anything is written. Until it is committed or abandoned it holds its temporary
  // name: another write of the same name in this process waits for it (so never start one on
  // the thread that holds the first).
  ConfinedStatus create(const std::string& name, bool replace, ConfinedFile& out, std::string& error) const;
  // Makes the folder and the folders on the way that are missing.
  ConfinedStatus make_folders(const std::string& folder, std::string& error) const;
  // Removes a file (or a link: the entry itself, never what it points to).
  ConfinedStatus remove(const std::string& name, std::string& error) const;
  // The names in a folder ("" is the root itself), without "." and "..".
  ConfinedStatus list(const std::string& folder, std::vector<std::string>& names, std::string& error) const;
  // Whether files can be made in folder: the folders of it that exist are walked (links
  // refused), and the deepest is tried with a probe file that is removed at once when it is
  // the folder itself (a read-only file system, a full quota), else by its permission bits.
  ConfinedStatus can_write_in(const std::string& folder, std::string& error) const;

 private:
  enum class OnMissing { refuse, make, stop };
  // The folder of the first `count` parts, as a descriptor of the caller's; with `stop`, the
  // deepest that exists, and reached says how many parts that is.
  ConfinedStatus open_folder(const std::vector<std::string>& parts, size_t count, OnMissing missing, int& out,
                             size_t& reached, const std::string& name, std::string& error) const;
  ConfinedStatus walk_folder(const std::vector<std::string>& parts, size_t count, OnMissing missing, int& out,
                             size_t& reached, const std::string& name, std::string& error) const;
  // The folder that holds the name's file (a descriptor of the caller's) and the file's part.
  ConfinedStatus parent_of(const std::string& name, OnMissing missing, int& folder, std::string& leaf,
                           std::string& error) const;
  int open_leaf(int folder, const std::string& leaf, int flags, unsigned mode) const;
  bool split(const std::string& name, std::vector<std::string>& parts, std::string& error) const;
  std::string refusal(ConfinedStatus status, const std::vector<std::string>& parts, size_t upto,
                      const std::string& name, int err) const;
  // The refusal of a name (valid) whose last part is a link.
  std::string link_refusal(const std::string& name) const;

  int fd_ = -1;
  bool openat2_ = false;
  std::string path_;
  std::string shown_;
};

// Forces the walk on every ConfinedDir opened from now on in this process (true) or lets them
// choose again (false); for tests of the walk on kernels that have openat2.
void confined_force_walk(bool on);
