// files.h - the small file steps the converter's parts share: a temporary
// file that leaves nothing behind, writing a buffer out whole, and the
// folder of a path.
#ifndef WMLCONV_FILES_H
#define WMLCONV_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace wmlconv {

// An unlinked temporary file, open for reading and writing and closed on
// exec, in $TMPDIR (when set and not empty), else, or where that folder
// cannot take one, in /tmp.  It has no name (O_TMPFILE), so that no signal
// can leave it behind; where the file system has no unnamed files it is
// named for the moment until it is unlinked.  Answers its descriptor, or -1
// with errno set; *folder, when given, is the folder it was made in (or
// tried last).
int UnlinkedTemporaryFile(std::string *folder = nullptr);

// Writes the n bytes at p to fd, at file offset `at` (pwrite) unless it is
// -1, again after a signal or a short write.  Answers how many were
// written: n, or fewer when a write failed, errno then saying why (EIO for
// a write that took nothing).
size_t WriteAll(int fd, const char *p, size_t n, off_t at = -1);

// Reads up to n bytes at file offset `at` of fd into p, again after a
// signal or a short read.  Answers how many were read: n, or fewer at the
// end of the file or when a read failed (errno then says why).
size_t ReadAll(int fd, char *p, size_t n, off_t at);

// The folder of a file's path: what comes before its last '/', "/" for a
// file at the root, "." for a bare name.
std::string FolderOf(const std::string &path);

}  // namespace wmlconv

#endif  // WMLCONV_FILES_H
