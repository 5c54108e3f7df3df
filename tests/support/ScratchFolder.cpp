#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TScratchFolder::TScratchFolder(const std::string& prefix) {
    // TMPDIR on POSIX systems, the user's temporary folder on Windows.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    // A fresh name the system creates for us alone: an existing folder is never taken over.
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(entropy()));
        const fs::path candidate = base / (prefix + suffix);
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
            m_path = candidate;
            return;
        }
    }
    ADD_FAILURE() << "no scratch folder under " << base << ": " << ec.message();
}

TScratchFolder::~TScratchFolder() {
    if (m_path.empty())
        return;
    std::error_code ec;
    // A test may have taken the write permission of a folder away to see a write fail.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::string TScratchFolder::PathOf(const std::string& name) const {
    return (m_path / name).string();
}

std::string TScratchFolder::Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    return PathOf(name);
}

void TScratchFolder::CopyExamples(const std::string& examples) const {
    for (const auto& entry : fs::directory_iterator(examples))
        if (entry.path().extension() == ".acf" || entry.path().extension() == ".kvm")
            fs::copy_file(entry.path(), m_path / entry.path().filename());
}

void TScratchFolder::UseAsSessionFolder() const {
#if defined(_WIN32)
    _putenv_s("XDG_RUNTIME_DIR", m_path.string().c_str());
#else
    setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
#endif
}

std::string TScratchFolder::Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
