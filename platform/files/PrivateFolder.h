// Folders of the user's own for the sockets, locks and state of the user's session: folders
// someone else owns, or may write to, are never used, since whoever could write there could
// hold or replace what this process keeps there. POSIX systems.
#pragma once

#include <string>

// A real folder (not a link), of this user's, that no one else may write to. When it is not,
// *pWhy (when given) says why, naming the folder.
bool IsPrivateFolder(const std::string& dir, std::string* pWhy = nullptr);
// Makes the folder (mode 0700) unless it exists; true when it then is private, else *pWhy
// (when given) says why.
bool MakePrivateFolder(const std::string& dir, std::string* pWhy = nullptr);
// The user's home: $HOME when it is a full path, else the password entry's. Empty without one.
std::string HomeFolder();
// The session's private folder: $XDG_RUNTIME_DIR when it is private, else $TMPDIR/NAME-<uid>
// (/tmp when TMPDIR is unset), made private, else $HOME/.NAME. Empty when none can be had, and
// *pWhy (when given) then says what was wrong with each.
std::string PrivateSessionFolder(const std::string& name, std::string* pWhy = nullptr);
