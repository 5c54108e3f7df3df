// The terminal display's reading of its input: any bytes, in any split, answer its questions
// or end them, never hang or read out of bounds.
#include "platform/backends/console/ConsoleDisplay.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A pipe holds 64 KiB; longer inputs say nothing new.
    if (size > 60000)
        return 0;
    FuzzedDataProvider fuzz(data, size);
    const int questions = fuzz.ConsumeIntegralInRange(1, 12);
    const std::string input = fuzz.ConsumeRemainingBytesAsString();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::abort();
    if (write(pipeFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::abort();
    close(pipeFds[1]);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    {
        ConsoleDisplay display(pipeFds[0], sink);
        for (int i = 0; i < questions; ++i) {
            switch (i % 4) {
            case 0: {
                TDisplayForm form;
                form.title = "Settings";
                form.fields.push_back(
                    {TDisplayFormField::Text, "END", "1", {}, 0, false, [](const std::string& v) {
                         return v.empty() ? std::string("empty") : std::string();
                     }});
                form.fields.push_back(
                    {TDisplayFormField::Choice, "Type", "", {"Statics", "Dynamics"}, 0, false, {}});
                form.fields.push_back({TDisplayFormField::Check, "Run", "", {}, 0, false, {}});
                display.EditForm(nullptr, form);
                break;
            }
            case 1:
                display.Choose(nullptr, "Run", "How?", {"Interactively", "Batch"});
                break;
            case 2:
                display.ShowMessageBox(nullptr, "Sure?", "Kinovo", MB_YESNO | MB_ICONQUESTION);
                break;
            default: {
                TDisplayFileRequest request{"Open", {{"Analysis", "*.acf"}}, 1, "acf", "", 0};
                std::string path;
                display.OpenFile(nullptr, request, path);
                break;
            }
            }
            display.ProcessPendingEvents();
        }
    }
    close(pipeFds[0]);
    return 0;
}
