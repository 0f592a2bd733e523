#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_errors.h"
#include "base/unique_fd.h"

// The mark this function leaves on each file it writes in a directory it shares with others
// (/tmp in Lambda, where an extension, a layer or an earlier build may keep files, and an event
// may name any of them), so that any later process of it replaces or removes only its own. The
// mark is the extended attribute user.image-pipeline where the file system takes one (tmpfs
// does from Linux 6.6), else a record in the directory's folder .image-pipeline/ (mode 0700, of
// this user): a symbolic link named after the file's device, inode and last change, whose
// target is the file's name, made once the function is done with the file (until then, one
// named after the device and inode, which a process killed while writing leaves). A process also
// remembers the files it wrote without the attribute, for one it could not mark (a full file
// system). Where a file has the attribute, the attribute alone decides: a file that took its
// inode and time later (whole-second times, an inode taken again) has neither. A file another
// changes (rewrites, links, renames) after the function wrote it keeps an attribute, but loses
// its record and the process's memory of it.
namespace written_marks {

// The function's own folder in the directory: the records, and downloads in progress where the
// file system cannot create a file without a name.
inline constexpr std::string_view kFolderName = ".image-pipeline";

// "dir" of "dir/name" ("." for a bare name), and "name".
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);

// Marks `fd`, a file just created to be named `path`: with the attribute where the file system
// takes one, else with a record of a file being written.
void mark(int fd, const std::string& path);

// Records `fd`, named `path`, as the function's once the function is done changing it, where it
// has no attribute: in the process's memory and in the folder.
void seal(int fd, const std::string& path);

// Whether the regular file `st` that `path` names is one the function wrote.
bool isMarked(const std::string& path, const struct stat& st);

// Drops the marks of `st`, a file of the function's that never got its name `path`.
void forget(const std::string& path, const struct stat& st);

// Unlinks `path`, the function's file `st`, and drops its record. False (errno set) when the
// unlink fails.
bool remove(const std::string& path, const struct stat& st);

// The function's folder in `directory`, made when missing. What stands there and is not a
// directory of this user closed to everyone else fails ("<folder> exists and was not written by
// this function"); so does a failure to make it ("<errors.opening> <folder>: <cause>").
Result<UniqueFd> openFolder(const std::string& directory, FileErrors errors);

// A new file in the function's folder of `directory` (made when missing), 0666 before the umask,
// for a download in progress where the file system cannot create a file without a name. Its
// descriptor holds a lock on it (flock(2)) that keeps it from every start-up's tidy while it
// lives.
struct Partial {
  UniqueFd fd;
  std::string path;
};
Result<Partial> createPartial(const std::string& directory, FileErrors errors);

// For start-up: removes what the folder keeps of downloads that never completed (their process
// ended first, so nothing holds their lock) and the records of files that are gone. Another
// live process's download in progress stays.
void tidy(const std::string& directory);

}  // namespace written_marks
