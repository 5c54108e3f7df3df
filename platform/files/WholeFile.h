// Files replaced whole: a reader sees the old text or the new one, never a part of either. And
// the splitting of paths, by the platform's separators.
#pragma once

#include <cstddef>
#include <string>

// Where the last folder separator of a path stands ('/', and on Windows '\\' too), or npos.
std::size_t LastSeparator(const std::string& path);
// True for a path that does not start from the current folder.
bool IsAbsolutePath(const std::string& path);
// The file's name of a path, without its folder.
std::string BaseOf(const std::string& path);
// The folder of a path: "." for a bare name, the root for a name in the root folder.
std::string FolderOf(const std::string& path);

// Replaces the file at path with text. The text goes to a temporary file in the same folder,
// flushed to the disk, which then takes the file's place, so a full disk or a crash leaves the
// old file as it was. On POSIX systems a symbolic link is followed and stays a link, and an
// existing file keeps its permissions (and its owner, where the process may set it); a new one
// gets the default permissions. On Windows an existing file keeps its Hidden, System and
// not-indexed attributes, and is marked for archiving as any change marks it. A folder, or a file
// without any write permission (read-only on Windows), is refused even where the process could
// replace it. Returns 0, or the errno of the failure, with the file left as it was. On POSIX
// systems the folder is synced after the rename, so that the new name survives a crash.
//
// Where the folder allows no new file, an existing file is written in place: its old text is
// read first and written back if the new one cannot be written whole. Only if that fails too
// is *pbDamaged (when given) set: the file may then hold neither. A crash during an in-place
// write can leave a part of the new text; nothing can prevent that.
//
// The temporary files are named ".NAME.kvtmp.XXXXXX". Those that an earlier replace of the same
// file left behind when its process was killed are removed: regular files with one name,
// unchanged for a minute, that no replace holds (its lock on POSIX systems, where they must also
// be this user's; its open handle on Windows).
int ReplaceFileWhole(const std::string& path, const std::string& text, bool* pbDamaged = nullptr);
