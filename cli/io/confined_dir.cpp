/*
 * Reads, writes, lists and removes entries by slash-separated names beneath one opened folder,
 * without following links on the way. ConfinedDir::open comes first: it takes the folder's
 * descriptor and settles whether openat2 is used. A name is split into checked parts, the folder
 * holding its last part is opened by one openat2 call or by walk_folder part by part, and the work
 * is done relative to that descriptor. New content goes to a temporary name, claimed in a
 * process-wide set and owned by a ConfinedFile, until commit renames it into place or abandon
 * removes it.
 */
#include "confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "output_files.h"

namespace {

// Read when a ConfinedDir is opened; one that is already open keeps the way it chose then.
std::atomic<bool> g_force_walk{false};

// The temporary names this process is writing, by folder (device and inode) and name: two
// writers of one file take turns on its temporary name instead of removing each other's.
std::mutex g_writing_lock;
std::condition_variable g_writing_done;
// Guarded by g_writing_lock. A key stays here from claim_temporary until the writer's temporary
// name has been renamed or removed.
std::set<std::string> g_writing;

// Waits until no writer holds the key. A thread must not claim a key it still holds itself, as it
// would wait for its own release.
void claim_temporary(const std::string& key) {
  std::unique_lock<std::mutex> lock(g_writing_lock);
  g_writing_done.wait(lock, [&] { return g_writing.count(key) == 0; });
  g_writing.insert(key);
}

void release_temporary(const std::string& key) {
  // An empty key means no claim: the file was never started, was moved from, or has already been
  // released.
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(g_writing_lock);
  g_writing.erase(key);
  // Writers of different names wait on the one condition variable, so all are woken and each
  // checks its own key again; waking a single one could pick a writer whose key is still taken.
  g_writing_done.notify_all();
}

// An O_PATH descriptor serves as a base for the *at calls without needing read permission on the
// folder, but it cannot itself be read; list opens "." through it for that reason.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// openat2 confined beneath dir, refusing every link; -1 with errno ENOSYS where the kernel (or
// a sandbox in front of it) does not have it.
int openat2_beneath(int dir, const char* name, int flags, unsigned mode) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<unsigned>(flags);
  // openat2 answers EINVAL to a mode given without O_CREAT, where plain openat would ignore it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dir, name, &how, sizeof how));
#else
  (void)dir;
  (void)name;
  (void)flags;
  (void)mode;
  errno = ENOSYS;
  return -1;
#endif
}

// An openat2 answer that says nothing about the name: the call itself is missing or refused
// (a sandbox answers EPERM), or the kernel saw a rename race it leaves to the caller.
bool openat2_unusable(int err) { return err == ENOSYS || err == EINVAL || err == EPERM || err == EAGAIN || err == E2BIG; }

// Sets the descriptor to -1, so a second call does nothing. close may change errno, which is why
// callers save errno before they clean up.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// Joins the first `count` parts with slashes: {"a", "b", "c"} with count 2 gives "a/b". A count
// past the end takes all parts.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i < parts.size(); ++i) s += (i ? "/" : "") + parts[i];
  return s;
}

// Device and inode name the folder itself, so two ConfinedDirs that reach it by different paths
// get the same key, such as "2049:131/name". If fstat fails, the "?" key may be shared by
// unrelated folders, which costs only waiting.
std::string folder_key(int folder, const std::string& name) {
  struct stat st {};
  if (fstat(folder, &st) != 0) return "?/" + name;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
}

}  // namespace

// Affects folders opened after the call, since ConfinedDir::open is where the flag is looked at.
void confined_force_walk(bool on) { g_force_walk.store(on); }

// ---- ConfinedFile ----------------------------------------------------------------------------

ConfinedFile::~ConfinedFile() { abandon(); }

// The assignment calls abandon() first, so this relies on folder_ starting below 0 in a new
// object.
ConfinedFile::ConfinedFile(ConfinedFile&& other) noexcept { *this = std::move(other); }

ConfinedFile& ConfinedFile::operator=(ConfinedFile&& other) noexcept {
  if (this != &other) {
    // What this object was still writing is dropped before it takes over the other's file.
    abandon();
    folder_ = other.folder_;
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    leaf_ = std::move(other.leaf_);
    temporary_ = std::move(other.temporary_);
    key_ = std::move(other.key_);
    // With folder_ at -1 the source's destructor does not unlink the temporary that now belongs
    // here. The key is cleared explicitly because a moved-from string has no promised value, and a
    // key left there could release this object's claim.
    other.folder_ = other.fd_ = -1;
    other.key_.clear();
  }
  return *this;
}

// The claim goes back last, after commit has renamed the temporary or abandon has unlinked it.
// Given back earlier, it would let another writer create the same name just before this one's
// unlink removed it.
void ConfinedFile::release() {
  close_fd(fd_);
  close_fd(folder_);
  release_temporary(key_);
  key_.clear();
}

void ConfinedFile::abandon() {
  // folder_ is below 0 when nothing was started or the file is already committed, so calling this
  // again, or from the destructor, has no effect.
  if (folder_ < 0) return;
  close_fd(fd_);
  unlinkat(folder_, temporary_.c_str(), 0);
  release();
}

// Closes the temporary and moves it to its final name, in the same folder descriptor that create
// opened. Any failure after the first check removes the temporary and ends this object's claim, so
// a commit cannot be retried; the content has to be written again through create.
ConfinedStatus ConfinedFile::commit(bool replace, std::string& error) {
  if (folder_ < 0) {
    error = "cannot write " + name_ + ": it was not started";
    return ConfinedStatus::failed;
  }
  const int fd = fd_;
  // Linux frees the descriptor's number even when close reports an error, so fd_ is emptied first
  // to keep abandon from closing that number again.
  fd_ = -1;
  // Some file systems report a failed write only at close; checking here keeps incomplete content
  // from replacing the target.
  if (fd >= 0 && ::close(fd) != 0) {
    error = "cannot write " + name_ + ": " + std::strerror(errno);
    abandon();
    return ConfinedStatus::failed;
  }
  const char* from = temporary_.c_str();
  const char* to = leaf_.c_str();
  int rc;
  if (replace) {
    // The rename swaps the entry in one step: someone opening the name gets the old file or the
    // complete new one.
    rc = renameat(folder_, from, folder_, to);
  } else {
    // create has already looked for an existing entry, but one may have appeared since. This flag
    // makes the kernel refuse with EEXIST instead of replacing it.
    rc = renameat2(folder_, from, folder_, to, RENAME_NOREPLACE);
    // A file system without RENAME_NOREPLACE: a hard link is made only where no entry is.
    if (rc != 0 && errno == EINVAL) {
      rc = linkat(folder_, from, folder_, to, 0);
      // The link gave the file a second name, so the temporary one is taken away.
      if (rc == 0) unlinkat(folder_, from, 0);
    }
  }
  if (rc == 0) {
    release();
    return ConfinedStatus::ok;
  }
  // Saved before abandon, whose own system calls may change errno.
  const int err = errno;
  abandon();
  if (err == EEXIST && !replace) {
    error = name_ + " already exists";
    return ConfinedStatus::exists;
  }
  // EEXIST gets here only with replace set, as the case above has taken the other.
  if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) {
    error = in_quotes(name_) + " is a folder";
    return ConfinedStatus::not_file;
  }
  error = "cannot write " + name_ + ": " + std::strerror(err);
  return ConfinedStatus::failed;
}

// ---- ConfinedDir -----------------------------------------------------------------------------

ConfinedDir::~ConfinedDir() {
  if (fd_ >= 0) ::close(fd_);
}

// `path` itself may lead through links; the confinement begins beneath the folder it reaches. A
// failed open leaves a folder opened earlier in place, because fd_ changes only after success.
// `shown` is the name used in messages, with the resolved path in its stead when it is empty.
bool ConfinedDir::open(const std::string& path, std::string& error, const std::string& shown, ConfinedWalk walk) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOENT ? path + " does not exist" : errno == ENOTDIR ? path + " is not a folder"
                                                        : "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  std::error_code ec;
  // The resolved path is kept as text; lookups go through fd_, so they stay with this folder even
  // if its path is renamed later.
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  path_ = ec ? path : canonical.string();
  shown_ = shown.empty() ? path_ : shown;
  openat2_ = false;
  if (walk == ConfinedWalk::automatic && !g_force_walk.load()) {
    // Opening "." is a trial of the call itself: it fails where the kernel lacks openat2 or a
    // sandbox refuses it, and names are then walked part by part.
    const int probe = openat2_beneath(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(probe);
      openat2_ = true;
    }
  }
  return true;
}

// Cuts a name into its parts: "a/b" gives {"a", "b"}. Empty names, absolute ones, backslashes and
// the parts "." and ".." are refused. On success there is at least one part; on refusal `parts` is
// empty.
bool ConfinedDir::split(const std::string& name, std::vector<std::string>& parts, std::string& error) const {
  parts.clear();
  // A zero byte would end the name early in the system calls, which would then act on a different
  // name from the one checked.
  bool bad = name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
             name.find('\0') != std::string::npos;
  // `<=` lets a trailing slash count: for "a/" the second round starts at 2, the size, finds an
  // empty part and refuses the name.
  for (size_t start = 0; !bad && start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") bad = true;
    parts.push_back(part);
    start = end + 1;
  }
  if (bad) {
    parts.clear();
    error = in_quotes(name) + " is not a name inside " + shown_;
    return false;
  }
  return true;
}

bool ConfinedDir::valid_name(const std::string& name, std::string& error) const {
  std::vector<std::string> parts;
  return split(name, parts, error);
}

// Words a refusal around the part that caused it, the first `upto` parts: for "a/b/c" and upto 2
// it says "a/b" in "a/b/c", and for the whole name just the name. `err` is used only for statuses
// without wording of their own.
std::string ConfinedDir::refusal(ConfinedStatus status, const std::vector<std::string>& parts, size_t upto,
                                 const std::string& name, int err) const {
  const std::string part = joined(parts, upto);
  const std::string where = part == name ? in_quotes(name) : in_quotes(part) + " in " + in_quotes(name);
  switch (status) {
    case ConfinedStatus::link:
      return where + " is a link, and links inside " + shown_ + " are not followed";
    case ConfinedStatus::not_folder:
      return where + " is not a folder";
    case ConfinedStatus::missing:
      return where + " does not exist";
    default:
      return "cannot open " + where + ": " + std::strerror(err);
  }
}

// The refusal for a link at the last part. Callers have already had the name accepted by split, so
// the parts are filled and cover the whole name.
std::string ConfinedDir::link_refusal(const std::string& name) const {
  std::vector<std::string> parts;
  std::string ignored;
  split(name, parts, ignored);
  return refusal(ConfinedStatus::link, parts, parts.size(), name, ELOOP);
}

// Opens the first `count` parts one at a time, each relative to the one before. On ok the caller
// owns `out`; on failure `out` is untouched and nothing stays open. With OnMissing::stop a missing
// part is still ok: for a/b/c with c missing, `out` is a/b and `reached` is 2.
ConfinedStatus ConfinedDir::walk_folder(const std::vector<std::string>& parts, size_t count, OnMissing missing,
                                        int& out, size_t& reached, const std::string& name,
                                        std::string& error) const {
  // A duplicate, because the loop closes `cur` at each step and fd_ must stay open. With count 0
  // this duplicate is the result.
  int cur = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (cur < 0) {
    error = "cannot open " + shown_ + ": " + std::strerror(errno);
    return ConfinedStatus::failed;
  }
  for (size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    int next = openat(cur, part, kFolderFlags);
    if (next < 0 && errno == ENOENT && missing == OnMissing::make) {
      // EEXIST means that someone else made the entry since the failed open. The open below then
      // decides whether it is a folder, still without following a link.
      if (mkdirat(cur, part, 0777) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(cur);
        error = "cannot make the folder " + joined(parts, i + 1) + ": " + std::strerror(err);
        return ConfinedStatus::failed;
      }
      next = openat(cur, part, kFolderFlags);
    }
    if (next < 0) {
      const int err = errno;
      if (err == ENOENT && missing == OnMissing::stop) {
        out = cur;
        reached = i;
        return ConfinedStatus::ok;
      }
      // A link opened without following is ENOTDIR (or ELOOP); the entry itself tells which.
      ConfinedStatus status = err == ENOENT ? ConfinedStatus::missing : ConfinedStatus::failed;
      if (err == ENOTDIR || err == ELOOP) {
        struct stat st {};
        status = fstatat(cur, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ConfinedStatus::link
                                                                                         : ConfinedStatus::not_folder;
      }
      ::close(cur);
      error = refusal(status, parts, i + 1, name, err);
      return status;
    }
    ::close(cur);
    cur = next;
  }
  out = cur;
  reached = count;
  return ConfinedStatus::ok;
}

ConfinedStatus ConfinedDir::open_folder(const std::vector<std::string>& parts, size_t count, OnMissing missing,
                                        int& out, size_t& reached, const std::string& name,
                                        std::string& error) const {
  if (fd_ < 0) {
    error = "no folder is open";
    return ConfinedStatus::failed;
  }
  // With count 0 the name lies directly in the top folder, and the walk only duplicates fd_.
  if (openat2_ && count > 0) {
    // One call for the whole way; any refusal is walked again, which names the part that
    // refuses (and makes missing folders) as safely.
    const int fd = openat2_beneath(fd_, joined(parts, count).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
      out = fd;
      reached = count;
      return ConfinedStatus::ok;
    }
  }
  return walk_folder(parts, count, missing, out, reached, name, error);
}

// Opens the folder that holds the last part of the name and hands back that part as `leaf`, not
// looked at yet. On ok the caller must close `folder`.
ConfinedStatus ConfinedDir::parent_of(const std::string& name, OnMissing missing, int& folder, std::string& leaf,
                                      std::string& error) const {
  std::vector<std::string> parts;
  if (!split(name, parts, error)) return ConfinedStatus::bad_name;
  size_t reached = 0;
  const ConfinedStatus st = open_folder(parts, parts.size() - 1, missing, folder, reached, name, error);
  if (st != ConfinedStatus::ok) return st;
  // Falls short only with OnMissing::stop, where walk_folder answers ok for a way that ends early.
  if (reached < parts.size() - 1) {
    close_fd(folder);
    error = refusal(ConfinedStatus::missing, parts, reached + 1, name, ENOENT);
    return ConfinedStatus::missing;
  }
  leaf = parts.back();
  return ConfinedStatus::ok;
}

// Opens one entry of an already opened folder. A real answer from openat2, such as ELOOP for a
// link, is returned as it is; an answer that tells nothing about the entry leads to plain openat.
// As `leaf` is a single part, O_NOFOLLOW covers the whole of it there.
int ConfinedDir::open_leaf(int folder, const std::string& leaf, int flags, unsigned mode) const {
  if (openat2_) {
    const int fd = openat2_beneath(folder, leaf.c_str(), flags, mode);
    if (fd >= 0 || !openat2_unusable(errno)) return fd;
  }
  return openat(folder, leaf.c_str(), flags | O_NOFOLLOW, mode);
}

// Nothing being there is an answer, not an error: a missing entry, or a missing folder on the way
// to it, gives ok with ConfinedKind::none. A link is refused wherever it stands in the name.
ConfinedStatus ConfinedDir::kind(const std::string& name, ConfinedKind& out, std::string& error) const {
  out = ConfinedKind::none;
  int folder = -1;
  std::string leaf;
  ConfinedStatus st = parent_of(name, OnMissing::refuse, folder, leaf, error);
  if (st == ConfinedStatus::missing) return ConfinedStatus::ok;
  if (st != ConfinedStatus::ok) return st;
  struct stat s {};
  const int rc = fstatat(folder, leaf.c_str(), &s, AT_SYMLINK_NOFOLLOW);
  const int err = errno;
  close_fd(folder);
  if (rc != 0) {
    if (err == ENOENT) return ConfinedStatus::ok;
    error = "cannot look at " + in_quotes(name) + ": " + std::strerror(err);
    return ConfinedStatus::failed;
  }
  if (S_ISLNK(s.st_mode)) {
    error = link_refusal(name);
    return ConfinedStatus::link;
  }
  out = S_ISREG(s.st_mode) ? ConfinedKind::file : S_ISDIR(s.st_mode) ? ConfinedKind::folder : ConfinedKind::other;
  return ConfinedStatus::ok;
}

ConfinedStatus ConfinedDir::read(const std::string& name, std::string& out, std::string& error) const {
  int folder = -1;
  std::string leaf;
  const ConfinedStatus st = parent_of(name, OnMissing::refuse, folder, leaf, error);
  if (st != ConfinedStatus::ok) return st;
  // Not opened unless it is a plain file: opening a pipe would wait, a device could act. A
  // file swapped in after this look is checked again on its descriptor.
  struct stat before {};
  if (fstatat(folder, leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    close_fd(folder);
    error = err == ENOENT ? in_quotes(name) + " does not exist" : "cannot read " + name + ": " + std::strerror(err);
    return err == ENOENT ? ConfinedStatus::missing : ConfinedStatus::failed;
  }
  if (S_ISLNK(before.st_mode)) {
    close_fd(folder);
    error = link_refusal(name);
    return ConfinedStatus::link;
  }
  if (!S_ISREG(before.st_mode)) {
    close_fd(folder);
    error = in_quotes(name) + (S_ISDIR(before.st_mode) ? " is a folder" : " is not a file");
    return ConfinedStatus::not_file;
  }
  // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place since the look
  // above, and O_NOCTTY keeps a terminal from becoming ours. The fstat below then turns both down.
  int fd = open_leaf(folder, leaf, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  const int open_err = errno;
  close_fd(folder);
  if (fd < 0) {
    // A link put there since the look above shows up as ELOOP.
    if (open_err == ELOOP) {
      error = link_refusal(name);
      return ConfinedStatus::link;
    }
    error = open_err == ENOENT ? in_quotes(name) + " does not exist" : "cannot read " + name + ": " + std::strerror(open_err);
    return open_err == ENOENT ? ConfinedStatus::missing : ConfinedStatus::failed;
  }
  struct stat now {};
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
    close_fd(fd);
    error = in_quotes(name) + " is not a file";
    return ConfinedStatus::not_file;
  }
  // Gathered apart from `out`, which keeps its old content unless the whole file was read.
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close_fd(fd);
      error = "cannot read " + name + ": " + std::strerror(err);
      return ConfinedStatus::failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close_fd(fd);
  out = std::move(text);
  return ConfinedStatus::ok;
}

// Starts a new file under a temporary name, making missing folders on the way; the target stays as
// it is until commit. The checks on the target give an early answer, and commit's rename settles
// the matter again.
ConfinedStatus ConfinedDir::create(const std::string& name, bool replace, ConfinedFile& out, std::string& error) const {
  // Comes first because `out` may still hold the claim on this very temporary name, and
  // claim_temporary would then wait forever.
  out.abandon();
  int folder = -1;
  std::string leaf;
  const ConfinedStatus st = parent_of(name, OnMissing::make, folder, leaf, error);
  if (st != ConfinedStatus::ok) return st;
  struct stat s {};
  if (fstatat(folder, leaf.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
    ConfinedStatus refused = ConfinedStatus::ok;
    if (S_ISLNK(s.st_mode)) {
      error = link_refusal(name);
      refused = ConfinedStatus::link;
    } else if (S_ISDIR(s.st_mode)) {
      error = in_quotes(name) + " is a folder";
      refused = ConfinedStatus::not_file;
    } else if (!replace) {
      error = name + " already exists";
      refused = ConfinedStatus::exists;
    }
    if (refused != ConfinedStatus::ok) {
      close_fd(folder);
      return refused;
    }
  }
  // The temporary lies in the target's own folder, so commit's rename stays within one directory.
  const std::string temporary = partial_name(leaf);
  const std::string key = folder_key(folder, temporary);
  // Must come before the open: the unlink below may remove an existing entry only because no other
  // writer in this process can hold that name now.
  claim_temporary(key);
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = open_leaf(folder, temporary, kCreate, 0666);
  if (fd < 0 && (errno == EEXIST || errno == ELOOP)) {
    // This process's own temporary name, and no writer of it is left: a process of the same
    // number ended without removing it, or someone put an entry there. O_EXCL never follows
    // what is there; the entry goes and the name is taken afresh.
    unlinkat(folder, temporary.c_str(), 0);
    fd = open_leaf(folder, temporary, kCreate, 0666);
  }
  if (fd < 0) {
    const int err = errno;
    // `out` does not have the key yet, so its destructor would not give back the claim.
    release_temporary(key);
    close_fd(folder);
    error = "cannot write " + name + ": " + std::strerror(err);
    return ConfinedStatus::failed;
  }
  // From here `out` owns both descriptors, the temporary name and the claim; unless it is
  // committed, its destructor cleans them up.
  out.folder_ = folder;
  out.fd_ = fd;
  out.name_ = name;
  out.leaf_ = leaf;
  out.temporary_ = temporary;
  out.key_ = key;
  return ConfinedStatus::ok;
}

// `fill` writes to the descriptor but must not close it, as commit does that. If it returns false,
// or throws, the temporary is removed and the target is left as it was.
ConfinedStatus ConfinedDir::write(const std::string& name, bool replace,
                                  const std::function<bool(int fd, std::string& error)>& fill,
                                  std::string& error) const {
  ConfinedFile file;
  const ConfinedStatus st = create(name, replace, file, error);
  if (st != ConfinedStatus::ok) return st;
  if (!fill(file.fd(), error)) {
    if (error.empty()) error = "cannot write " + name;
    file.abandon();
    return ConfinedStatus::failed;
  }
  return file.commit(replace, error);
}

ConfinedStatus ConfinedDir::write(const std::string& name, const void* data, size_t size, bool replace,
                                  std::string& error) const {
  return write(
      name, replace,
      [&](int fd, std::string& e) {
        const char* p = static_cast<const char*>(data);
        // write may take only part of the data, so the loop goes on from `done`. With size 0 it
        // does not run, and an empty file is committed.
        for (size_t done = 0; done < size;) {
          const ssize_t n = ::write(fd, p + done, size - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            e = "cannot write " + name + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
          }
          done += static_cast<size_t>(n);
        }
        return true;
      },
      error);
}

// Walks all the parts, the last included, making those that are missing; folders that already
// exist are fine. After a failure part-way, the folders made so far remain.
ConfinedStatus ConfinedDir::make_folders(const std::string& folder, std::string& error) const {
  std::vector<std::string> parts;
  if (!split(folder, parts, error)) return ConfinedStatus::bad_name;
  int fd = -1;
  size_t reached = 0;
  const ConfinedStatus st = walk_folder(parts, parts.size(), OnMissing::make, fd, reached, folder, error);
  // Still -1 when the walk failed, which close_fd passes over.
  close_fd(fd);
  return st;
}

ConfinedStatus ConfinedDir::remove(const std::string& name, std::string& error) const {
  int folder = -1;
  std::string leaf;
  const ConfinedStatus st = parent_of(name, OnMissing::refuse, folder, leaf, error);
  if (st != ConfinedStatus::ok) return st;
  // Without AT_REMOVEDIR this removes files, not folders. A link as the last part is removed
  // itself, and what it points to is left alone.
  const int rc = unlinkat(folder, leaf.c_str(), 0);
  const int err = errno;
  close_fd(folder);
  if (rc == 0) return ConfinedStatus::ok;
  if (err == ENOENT) {
    error = in_quotes(name) + " does not exist";
    return ConfinedStatus::missing;
  }
  if (err == EISDIR) {
    error = in_quotes(name) + " is a folder";
    return ConfinedStatus::not_file;
  }
  error = "cannot remove " + name + ": " + std::strerror(err);
  return ConfinedStatus::failed;
}

// Lists one folder, the top one when `folder` is empty. Names come in the order the system gives
// them, unsorted, and include links, subfolders and the temporaries of unfinished writes.
ConfinedStatus ConfinedDir::list(const std::string& folder, std::vector<std::string>& names,
                                 std::string& error) const {
  names.clear();
  std::vector<std::string> parts;
  if (!folder.empty() && !split(folder, parts, error)) return ConfinedStatus::bad_name;
  int fd = -1;
  size_t reached = 0;
  const ConfinedStatus st = open_folder(parts, parts.size(), OnMissing::refuse, fd, reached, folder, error);
  if (st != ConfinedStatus::ok) return st;
  // The walked descriptor is a path descriptor; its "." opened for reading is the same folder.
  const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = errno;
  close_fd(fd);
  // After success the DIR owns `readable` and closedir closes it; after failure it is still ours
  // to close.
  DIR* dir = readable >= 0 ? fdopendir(readable) : nullptr;
  if (!dir) {
    if (readable >= 0) ::close(readable);
    error = "cannot read the folder " + (folder.empty() ? shown_ : folder) + ": " + std::strerror(readable >= 0 ? errno : err);
    return ConfinedStatus::failed;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  return ConfinedStatus::ok;
}

// Tells whether files could be written in a folder that need not exist yet, without making it. An
// empty `folder` means the top one.
ConfinedStatus ConfinedDir::can_write_in(const std::string& folder, std::string& error) const {
  std::vector<std::string> parts;
  if (!folder.empty() && !split(folder, parts, error)) return ConfinedStatus::bad_name;
  int fd = -1;
  size_t reached = 0;
  const ConfinedStatus st = walk_folder(parts, parts.size(), OnMissing::stop, fd, reached, folder, error);
  if (st != ConfinedStatus::ok) return st;
  const std::string shown = folder.empty() ? shown_ : folder;
  int err = 0;
  // For a folder that exists, making a file and removing it gives the kernel's real answer. If
  // parts are missing, `fd` is the deepest folder that exists, where the next one would have to be
  // made, so write and search permission are checked there.
  if (reached == parts.size()) {
    std::random_device random;
    // The random number and process id keep simultaneous checks apart, and O_EXCL makes sure that
    // no existing entry is opened and then removed.
    const std::string probe = ".vireloom-probe-" + std::to_string(random()) + "-" + std::to_string(getpid());
    const int p = openat(fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (p < 0) {
      err = errno;
    } else {
      ::close(p);
      unlinkat(fd, probe.c_str(), 0);
    }
  } else if (faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
    err = errno;
  }
  close_fd(fd);
  if (err) {
    error = "cannot write in " + shown + ": " + std::strerror(err);
    return ConfinedStatus::failed;
  }
  return ConfinedStatus::ok;
}
