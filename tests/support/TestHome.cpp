// Every test program runs in folders of its own: a home, configuration, cache, data, state,
// runtime and temporary folder, made fresh under the temporary folder the program was started
// with and removed when it ends. Whatever a test (or a kvsolve or batch processor it starts)
// reads, locks or leaves then stays out of the real user's folders, and two test runs, or a
// test run beside a kvsolve in use, never meet. A test that needs a folder of its own for one
// case still makes one (TScratchFolder), now under this program's temporary folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

void SetVariable(const char* name, const fs::path& value) {
#if defined(_WIN32)
    _putenv_s(name, value.string().c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

class TTestHome {
public:
    TTestHome() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device entropy;
        for (int attempt = 0; attempt < 100 && m_root.empty(); ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(entropy()));
            const fs::path candidate = base / ("kvtest-home-" + std::string(suffix));
            if (fs::create_directory(candidate, ec))
                m_root = candidate;
        }
        if (m_root.empty()) {
            std::fprintf(stderr, "no folder of its own for the test under %s\n",
                         base.string().c_str());
            std::exit(1);
        }
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::replace, ec);
#if defined(_WIN32)
        const fs::path temp = Make("temp");
        SetVariable("TMP", temp);
        SetVariable("TEMP", temp);
        // The programs it starts keep their settings and what they remember between starts
        // here, not in the user's own.
        SetVariable("APPDATA", Make("appdata"));
        SetVariable("LOCALAPPDATA", Make("localappdata"));
#else
        SetVariable("HOME", Make("home"));
        SetVariable("XDG_CONFIG_HOME", Make("config"));
        SetVariable("XDG_CACHE_HOME", Make("cache"));
        SetVariable("XDG_DATA_HOME", Make("data"));
        SetVariable("XDG_STATE_HOME", Make("state"));
        SetVariable("XDG_RUNTIME_DIR", Make("runtime"));
        SetVariable("TMPDIR", Make("tmp"));
#endif
    }

    ~TTestHome() {
        std::error_code ec;
        // A test may have taken the write permission of a folder away to see a write fail.
        for (auto it = fs::recursive_directory_iterator(m_root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_root, ec);
    }

private:
    // A private folder of the test's home.
    fs::path Make(const char* name) const {
        std::error_code ec;
        const fs::path dir = m_root / name;
        fs::create_directory(dir, ec);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        return dir;
    }

    fs::path m_root;
};

// Made before any test runs, removed after the last.
TTestHome s_testHome;

} // namespace
