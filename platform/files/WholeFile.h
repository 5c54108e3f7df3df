// Files replaced whole: a reader sees the old text or the new one, never a part of either. And
// the splitting of paths, by the platform's separators.
#pragma once

#include <cstddef>
#include <cstdio>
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

// A file replaced whole, as ReplaceFileWhole replaces it, by a text given in parts as it is
// made, so that a long text is never held whole: each part goes on to the temporary file as it
// comes, and Commit flushes that to the disk and puts it in the file's place. Until Commit
// succeeds the file stays as it was; a failure, a Discard or the object's end without a Commit
// removes the temporary file. A write that fails ends the replace at once (the temporary file
// goes, to give its room back) and later parts are dropped; Commit then says the errno.
//
// Where the folder allows no new file, an existing file is written in place as ReplaceFileWhole
// writes it: the parts are then held in memory until Commit, since the old text must stay
// until the new one is whole, and *pbDamaged says what it says there.
class TFileReplacement {
public:
    // Makes the temporary file for the file at path; a refusal is kept for Error and Commit.
    explicit TFileReplacement(const std::string& path);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // 0, or the errno of the first failure so far.
    int Error() const { return m_nError; }
    // Adds a part of the text; nothing after a failure.
    void Write(const char* text, std::size_t nSize);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Puts the text written in the file's place; returns 0 or the errno of the failure, with
    // the file left as it was (on an in-place write, see *pbDamaged). Once only.
    int Commit(bool* pbDamaged = nullptr);
    // Ends the replace and leaves the file as it was.
    void Discard();

private:
    // The platform's own: the temporary file made and opened (or m_bInPlace set, or m_nError),
    // the written one put in the target's place, and the temporary file removed.
    void Begin();
    int Rename();
    void RemoveTemporary();
    void Fail(int error);

    std::string m_target; // the file replaced, its links followed
    std::string m_temp;
    std::FILE* m_output = nullptr;
    int m_nError = 0;
    bool m_bInPlace = false;
    std::string m_held; // the text of an in-place write
    bool m_bEnded = false;
};
