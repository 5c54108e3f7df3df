// The terminal display's dialogs, answered through a pipe as a script would answer them.
#include "platform/backends/console/ConsoleDisplay.h"
#include "platform/win32/Win32.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A console display reading the given input and writing to a scratch file.
class Console : public ::testing::Test {
protected:
    void Answer(const std::string& input) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        m_input = fds[0];
        m_output = std::tmpfile();
        m_display = std::make_unique<ConsoleDisplay>(m_input, m_output);
    }
    void TearDown() override {
        m_display.reset();
        if (m_output != nullptr)
            std::fclose(m_output);
        if (m_input >= 0)
            close(m_input);
    }
    std::string Output() const {
        std::fflush(m_output);
        std::rewind(m_output);
        std::string text;
        char chunk[512];
        while (size_t n = std::fread(chunk, 1, sizeof chunk, m_output))
            text.append(chunk, n);
        return text;
    }

    int m_input = -1;
    std::FILE* m_output = nullptr;
    std::unique_ptr<ConsoleDisplay> m_display;
};

TEST(ConsoleMnemonics, AreRemovedAndDoubledAmpersandsKept) {
    EXPECT_EQ(ConsoleDisplay::WithoutMnemonics("E&xit"), "Exit");
    EXPECT_EQ(ConsoleDisplay::WithoutMnemonics("&About..."), "About...");
    EXPECT_EQ(ConsoleDisplay::WithoutMnemonics("Save && Run"), "Save & Run");
    EXPECT_EQ(ConsoleDisplay::WithoutMnemonics("Trailing&"), "Trailing");
}

struct BoxCase {
    const char* name;
    UINT type;
    std::string input;
    int answer;
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleBox : public Console, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ConsoleBox, AnswersWithTheButtonTyped) {
    Answer(GetParam().input);
    EXPECT_EQ(m_display->ShowMessageBox(nullptr, "Text", "Caption", GetParam().type),
              GetParam().answer);
    EXPECT_NE(Output().find("---- Caption"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleBox,
    ::testing::Values(BoxCase{"OkAsksNothing", MB_OK | MB_ICONSTOP, "", IDOK},
                      BoxCase{"Yes", MB_YESNO, "y\n", IDYES},
                      BoxCase{"NoAfterAWordItCannotUse", MB_YESNO, "maybe\nNO\n", IDNO},
                      BoxCase{"EndOfInputIsNo", MB_YESNO, "", IDNO},
                      BoxCase{"Cancel", MB_OKCANCEL, "c\n", IDCANCEL},
                      BoxCase{"EnterTakesTheSecondButtonAsDefault", MB_YESNO | MB_DEFBUTTON2,
                              "\ny\n", IDNO},
                      BoxCase{"EnterIsNoAnswerWithoutADefault", MB_YESNO, "\ny\n", IDYES}));

TEST_F(Console, TheFileDialogAddsTheExtensionAndRefusesAMissingFile) {
    TScratchFolder scratch("kvconsole");
    const fs::path& dir = scratch.Path();
    std::ofstream(dir / "model.acf") << "T\r\n";
    Answer((dir / "missing").string() + "\n" + (dir / "model").string() + "\n");
    TDisplayFileRequest request{
        "", {{"Analysis Files (*.ACF)", "*.ACF"}}, 1, "acf", "", OFN_FILEMUSTEXIST};
    std::string path;
    EXPECT_TRUE(m_display->OpenFile(nullptr, request, path));
    EXPECT_EQ(path, (dir / "model.acf").string());
    EXPECT_NE(Output().find("There is no file " + (dir / "missing.acf").string()),
              std::string::npos);
}

TEST_F(Console, TheFileDialogTakesARelativeNameInItsFolder) {
    TScratchFolder scratch("kvconsole");
    std::ofstream(scratch.Path() / "model.acf") << "T\r\n";
    Answer("model\n");
    TDisplayFileRequest request{"", {}, 1, "acf", "", OFN_FILEMUSTEXIST};
    request.initialFolder = scratch.Path().string();
    std::string path;
    EXPECT_TRUE(m_display->OpenFile(nullptr, request, path));
    EXPECT_EQ(path, (scratch.Path() / "model.acf").string());
    EXPECT_NE(Output().find("In the folder " + scratch.Path().string()), std::string::npos);
}

TEST_F(Console, AnEmptyFileNameCancels) {
    Answer("\n");
    TDisplayFileRequest request{"", {}, 1, "acf", "", OFN_FILEMUSTEXIST};
    std::string path = "unchanged";
    EXPECT_FALSE(m_display->OpenFile(nullptr, request, path));
    EXPECT_EQ(path, "unchanged");
}

TDisplayForm SettingsLikeForm() {
    TDisplayForm form;
    form.title = "Settings";
    TDisplayFormField end{TDisplayFormField::Text, "END", "5", {}, 0, false, {}};
    end.validate = [](const std::string& text) {
        return text.find_first_not_of("0123456789.") == std::string::npos
                   ? std::string()
                   : std::string("not a number");
    };
    form.fields.push_back(end);
    form.fields.push_back(TDisplayFormField{
        TDisplayFormField::Choice, "Type", "", {"Statics", "Dynamics"}, 0, false, {}});
    form.fields.push_back(
        TDisplayFormField{TDisplayFormField::Check, "Run after OK", "", {}, 0, false, {}});
    return form;
}

TEST_F(Console, TheFormIsAskedAgainWhenItsAnswersAreRefusedTogether) {
    Answer("0\n\n\no\n3\n\n\no\n");
    TDisplayForm form = SettingsLikeForm();
    form.note = "A note above the fields.";
    form.validate = [](const TDisplayForm& answers) {
        return answers.fields[0].value == "0" ? std::string("END must be above 0.") : std::string();
    };
    EXPECT_TRUE(m_display->EditForm(nullptr, form));
    EXPECT_EQ(form.fields[0].value, "3");
    EXPECT_NE(Output().find("A note above the fields."), std::string::npos);
    EXPECT_NE(Output().find("END must be above 0. The form again, with what was typed:"),
              std::string::npos);
    // The second round offers what the first typed.
    EXPECT_NE(Output().find("END [0]: "), std::string::npos);
}

TEST_F(Console, TheFormAsksAgainForABadValueAndKeepsWhatIsLeftEmpty) {
    Answer("abc\n2.5\ndynamics\ny\no\n");
    TDisplayForm form = SettingsLikeForm();
    EXPECT_TRUE(m_display->EditForm(nullptr, form));
    EXPECT_EQ(form.fields[0].value, "2.5");
    EXPECT_EQ(form.fields[1].nChoice, 1);
    EXPECT_TRUE(form.fields[2].bChecked);
    EXPECT_NE(Output().find("END: 'abc' is not a number. Type it again."), std::string::npos);

    Answer("\n\n\n\n");
    TDisplayForm kept = SettingsLikeForm();
    EXPECT_TRUE(m_display->EditForm(nullptr, kept));
    EXPECT_EQ(kept.fields[0].value, "5");
    EXPECT_EQ(kept.fields[1].nChoice, 0);
    EXPECT_FALSE(kept.fields[2].bChecked);
}

TEST_F(Console, TheFormIsCancelledByCancelOrTheEndOfInput) {
    Answer("\n\n\nc\n");
    TDisplayForm form = SettingsLikeForm();
    EXPECT_FALSE(m_display->EditForm(nullptr, form));
    Answer("7\n");
    EXPECT_FALSE(m_display->EditForm(nullptr, form));
}

TEST(ConsoleInput, ThatCannotBeReadEndsLikeTheEndOfInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    std::FILE* output = std::tmpfile();
    ConsoleDisplay display(fds[0], output);
    EXPECT_EQ(display.ShowMessageBox(nullptr, "Text", "Caption", MB_YESNO), IDNO);
    std::fclose(output);
}

TEST_F(Console, AChoiceIsPickedByNumber) {
    Answer("3\n2\n");
    EXPECT_EQ(m_display->Choose(nullptr, "Run", "How?", {"Now", "Later"}), 1);
    EXPECT_NE(Output().find("Pick one of the numbers 1 to 2."), std::string::npos);
    Answer("\n");
    EXPECT_EQ(m_display->Choose(nullptr, "Run", "How?", {"Now", "Later"}), -1);
}

} // namespace
