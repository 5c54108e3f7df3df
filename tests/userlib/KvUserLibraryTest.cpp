// The built libraries as their loaders see them: bound by name, one export, unloaded when freed.
#include "interfaces/SolverEngineApi.h"
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace {

TEST(KvUserLibrary, ExportsUserAlone) {
    std::string command = "nm -D --defined-only " + std::string(KV_BIN_DIR) + "/KVUSER.so";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char type = 0;
        char name[256] = {};
        unsigned long long address = 0;
        if (std::sscanf(line, "%llx %c %255s", &address, &type, name) == 3)
            names += std::string(name) + ";";
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, "USER;");
}

TEST(KvUserLibrary, LoadsByNameFitsAndEvaluates) {
    HMODULE module = LoadLibraryA(KVUSER_LIBRARY_NAME);
    ASSERT_NE(module, nullptr);
    auto user = ProcCast<USER_PROC>(GetProcAddress(module, USER_NAME));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(GetProcAddress(module, "SplineFunction"), nullptr);
    double table[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16};
    double result = 0;
    ASSERT_EQ(user(-1, 2.5, table, 10, 0, 1, &result), 1);
    EXPECT_NEAR(result, 6.25, 1e-12);
    ASSERT_EQ(user(-1, 2.5, nullptr, 10, 1, 0, &result), 1);
    EXPECT_NEAR(result, 5.0, 1e-12);
    EXPECT_TRUE(FreeLibrary(module));
}

// Whether the module of that file is still in the process.
bool IsLoaded(const std::string& file) {
    void* handle = dlopen((std::string(KV_BIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// FreeLibrary unloads a module as Windows does, and a new LoadLibraryA starts it afresh: KVUSER
// has no active spline again, the engine answers again.
TEST(Modules, UnloadAndLoadAgainAsNew) {
    HMODULE user = LoadLibraryA(KVUSER_LIBRARY_NAME);
    ASSERT_NE(user, nullptr);
    double table[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16};
    double result = 0;
    ASSERT_EQ(
        ProcCast<USER_PROC>(GetProcAddress(user, USER_NAME))(-1, 2.5, table, 10, 0, 1, &result), 1);
    EXPECT_TRUE(FreeLibrary(user));
    EXPECT_FALSE(IsLoaded("KVUSER.so"));
    user = LoadLibraryA(KVUSER_LIBRARY_NAME);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(
        ProcCast<USER_PROC>(GetProcAddress(user, USER_NAME))(-1, 2.5, table, 10, 0, 0, &result), 0);
    EXPECT_TRUE(FreeLibrary(user));

    for (int round = 0; round < 2; ++round) {
        HMODULE engine = LoadLibraryA(KVSOLV32_LIBRARY_NAME);
        ASSERT_NE(engine, nullptr);
        auto getString = ProcCast<GETSTRING_PROC>(GetProcAddress(engine, GETSTRING_NAME));
        ASSERT_NE(getString, nullptr);
        char text[256] = {};
        EXPECT_GT(getString(28004, text, sizeof text), 0);
        EXPECT_TRUE(FreeLibrary(engine));
        EXPECT_FALSE(IsLoaded("KVSOLV32.so")) << "round " << round;
    }
}

} // namespace
