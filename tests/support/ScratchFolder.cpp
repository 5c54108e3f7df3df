#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

TScratchFolder::TScratchFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "no scratch folder " << pattern << ": " << std::strerror(errno);
    else
        m_path = pattern;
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
    setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
}

std::string TScratchFolder::Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
