// One run of kvsolve on the terminal display: input written to its standard input, its
// output read back, every wait bounded.
#pragma once

#include <map>
#include <string>
#include <vector>

// kvsolve's exit statuses besides 0: it did not start; an interactive run it started did not
// finish.
constexpr int kNotStarted = 1;
constexpr int kRunNotFinished = 2;

class Session {
public:
    // Starts build/bin/kvsolve in the folder with the arguments; the environment gets the
    // entries given, the terminal display and a session folder of the test's own.
    Session(const std::string& folder, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {});
    ~Session();

    void Send(const std::string& lines);
    // Ends the input: the program closes its frame.
    void CloseInput();
    // Ctrl-C, as the terminal sends it.
    void Interrupt();
    // Waits until the output holds the text (after what earlier waits consumed). False after
    // the time limit or when the program ended without it.
    bool WaitFor(const std::string& text, int seconds = 60);
    // Waits for the program to end; its exit code, or -1 after the time limit.
    int Wait(int seconds = 60);
    const std::string& Output() const { return m_output; }

private:
    bool ReadSome(int milliseconds);

    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_output;
    size_t m_seen = 0;
    int m_status = -1;
};

// Polls until the file exists and holds the text (empty: just exists); false after the limit.
bool WaitForFile(const std::string& path, const std::string& text = "", int seconds = 60);
std::string ReadFile(const std::string& path);
