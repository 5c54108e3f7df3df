// Files replaced whole: a reader sees the old text or the new one, never a part of either.
#pragma once

#include <string>

// The folder of a path: "." for a bare name, "/" for a name in the root folder.
std::string FolderOf(const std::string& path);

// Replaces the file at path with text. The text goes to a temporary file in the same folder,
// flushed to the disk, which then takes the file's place, so a full disk or a crash leaves the
// old file as it was. A symbolic link is followed and stays a link; an existing file keeps its
// permissions (and its owner, where the process may set it); a new one gets the default
// permissions. A folder, or a file without any write permission, is refused even where the
// process could replace it. Where the folder allows no new file, an existing file is written
// in place. Returns 0, or the errno of the failure, with the file left as it was.
int ReplaceFileWhole(const std::string& path, const std::string& text);
