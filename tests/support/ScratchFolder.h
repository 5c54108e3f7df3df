// A scratch folder of a test's own, under $TMPDIR (or /tmp), removed with all it holds when
// the object goes, even where the test took the permissions away.
#pragma once

#include <filesystem>
#include <string>

class TScratchFolder {
public:
    // Makes a new folder named after the prefix; a test that cannot have one fails at once.
    explicit TScratchFolder(const std::string& prefix = "kvtest");
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // A file of the folder by name.
    std::string PathOf(const std::string& name) const;
    // Writes the bytes to the named file and returns its path.
    std::string Put(const std::string& name, const std::string& bytes) const;
    // Copies the control files and models of the examples folder here.
    void CopyExamples(const std::string& examples) const;
    // Makes the folder the user's session folder (XDG_RUNTIME_DIR), so that the named mutexes
    // of this process live here and no other test holds them.
    void UseAsSessionFolder() const;

    // The whole contents of a file, or empty.
    static std::string Bytes(const std::string& path);

private:
    std::filesystem::path m_path;
};
