// Modules, version and beep of the Windows API stand-in.
#include "platform/display/TDisplay.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

std::atomic<long> s_nBeeps{0};
std::atomic<KvBeepHandler> s_pfnBeep{nullptr};

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The Linux file name of a Windows module name: ".DLL" in any letter case becomes ".so", and a
// name without an extension gets ".so", as Windows appends ".DLL".
std::string LinuxModuleName(const std::string& name) {
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (EndsWithNoCase(name, ".dll"))
        return name.substr(0, name.size() - 4) + ".so";
    if (!hasExtension)
        return name + ".so";
    return name;
}

// The folder of the running program, without a trailing slash, or empty.
std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return std::string();
    *slash = '\0';
    return path;
}

// The folder this layer was loaded from: the modules of the system are installed beside it.
std::string LayerFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LayerFolder), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::string path = info.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void* OpenFile(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0)
        return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Looks for the module in the program's folder: the exact name first, then, since Windows
// file names match in any letter case, a file whose name differs only in case.
void* OpenInFolder(const std::string& folder, const std::string& file) {
    if (folder.empty())
        return nullptr;
    if (void* handle = OpenFile(folder + "/" + file))
        return handle;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return nullptr;
    void* handle = nullptr;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, file.c_str()) == 0) {
            handle = OpenFile(folder + "/" + entry->d_name);
            if (handle != nullptr)
                break;
        }
    }
    closedir(dir);
    return handle;
}

} // namespace

KVWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0')
        return nullptr;
    std::string file = LinuxModuleName(lpLibFileName);
    void* handle = nullptr;
    if (file.find('/') != std::string::npos) {
        // An explicit path is opened as it stands; it is never searched for.
        handle = OpenFile(file);
    } else {
        handle = OpenInFolder(ProgramFolder(), file);
        if (handle == nullptr && LayerFolder() != ProgramFolder())
            handle = OpenInFolder(LayerFolder(), file);
        // The system's library path; the current folder is not searched, so a module planted
        // there cannot stand in for ours.
        if (handle == nullptr)
            handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return reinterpret_cast<HMODULE>(handle);
}

KVWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr || lpProcName == nullptr)
        return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(reinterpret_cast<void*>(hModule), lpProcName));
}

KVWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == nullptr)
        return FALSE;
    return dlclose(reinterpret_cast<void*>(hLibModule)) == 0 ? TRUE : FALSE;
}

namespace {

DWORD CopyOut(const std::string& text, LPSTR lpBuffer, DWORD nSize) {
    if (lpBuffer == nullptr || nSize == 0)
        return 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), nSize - 1));
    std::memcpy(lpBuffer, text.data(), n);
    lpBuffer[n] = '\0';
    return n;
}

} // namespace

KVWIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (hModule == nullptr) {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
            path.assign(self, static_cast<size_t>(n));
    } else {
        link_map* map = nullptr;
        if (dlinfo(reinterpret_cast<void*>(hModule), RTLD_DI_LINKMAP, &map) == 0 &&
            map != nullptr && map->l_name != nullptr)
            path = map->l_name;
    }
    return path.empty() ? 0 : CopyOut(path, lpFilename, nSize);
}

KVWIN32_API DWORD KvModuleFileOf(LPCSTR lpLibFileName, LPSTR lpBuffer, DWORD nSize) {
    return CopyOut(LinuxModuleName(lpLibFileName != nullptr ? lpLibFileName : ""), lpBuffer, nSize);
}

KVWIN32_API DWORD WINAPI GetVersion(void) {
    // Windows NT 6.1, build 7601: the high bit is clear, so the full-Win32 names are chosen.
    return (DWORD(7601) << 16) | (DWORD(1) << 8) | DWORD(6);
}

KVWIN32_API BOOL WINAPI MessageBeep(UINT uType) {
    ++s_nBeeps;
    if (KvBeepHandler handler = s_pfnBeep.load())
        handler(uType);
    else
        KvGetDisplay()->Beep(uType);
    return TRUE;
}

KVWIN32_API long KvBeepCount(void) {
    return s_nBeeps.load();
}

KVWIN32_API KvBeepHandler KvSetBeepHandler(KvBeepHandler handler) {
    return s_pfnBeep.exchange(handler);
}
