// A folder of a fuzz target's own for the files it writes at every input: in KV_FUZZ_DIR
// (scripts/fuzz points it at memory where it can, as every write is flushed to the disk), else
// /tmp; removed when the target ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string FuzzFolder(const char* pszName) {
    const char* base = std::getenv("KV_FUZZ_DIR");
    std::string pattern =
        std::string(base != nullptr ? base : "/tmp") + "/kvfuzz-" + pszName + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    static std::string s_folder;
    s_folder = pattern;
    std::atexit([] { std::filesystem::remove_all(s_folder); });
    return pattern;
}
