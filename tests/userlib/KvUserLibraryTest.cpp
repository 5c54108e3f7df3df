// The built library as the engine sees it: bound by name, one export.
#include "interfaces/UserSubroutineApi.h"
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <cstdio>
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

} // namespace
