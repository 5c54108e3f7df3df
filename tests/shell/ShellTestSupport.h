// The shell under test: the application object started in process on the recording display,
// with the fake engine bound by name from this test program's folder.
#pragma once

#include "shell/Resources.h"
#include "shell/TSolverApp.h"
#include "shell/TSolverWindow.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs InitInstance with the given arguments after the program name; returns its result.
    BOOL Start(std::vector<std::string> args = {});
    TSolverWindow* Frame() const { return static_cast<TSolverWindow*>(theApp.m_pMainWnd); }
    // Dispatches what is queued (paints included), then runs the idle-time update.
    void Pump();
    // A menu pick, as the display posts it, handled at once.
    void Pick(UINT nID);
    // A file in the test's own folder.
    std::string Put(const std::string& name, const std::string& bytes) const {
        return m_scratch.Put(name, bytes);
    }
    static std::string Bytes(const std::string& path) { return TScratchFolder::Bytes(path); }
    std::string Dir() const { return m_scratch.Path().string(); }

    RecordingDisplay m_display;
    TFakeEngine* m_fake = nullptr;
    std::vector<std::string> m_startCalls;
    HMODULE m_hEngine = nullptr;

private:
    TScratchFolder m_scratch{"kvshell"};
    std::string m_cmdLine;
};
