// What a log line is to the message pane: whether it tells of a followed file, and how it is
// shown. Plain text work, shared with the engine's tests.
#include "engine/MessagePane.h"

bool LogLineNames(const std::string& logLine, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        // A word of its own: "... analysis of NAME started.", "... of NAME: ...", "Results
        // written to NAME."
        const std::string word = " " + name;
        for (size_t at = logLine.find(word); at != std::string::npos;
             at = logLine.find(word, at + 1)) {
            // The word ends there: at the line's end or a blank, or at a stop, colon or comma
            // that ends the line or comes before a blank (not "NAME.bak").
            const size_t after = at + word.size();
            const auto ends = [&logLine](size_t i) {
                return i == logLine.size() || logLine[i] == ' ';
            };
            if (ends(after) ||
                ((logLine[after] == ':' || logLine[after] == '.' || logLine[after] == ',') &&
                 ends(after + 1)))
                return true;
        }
    }
    return false;
}

TPaneLine PaneLineOf(const std::string& logLine, const std::string& today) {
    TPaneLine line{logLine, std::string()};
    // "YYYY-MM-DD HH:MM:SS text": today's lines need only their time.
    if (logLine.size() > 20 && logLine.compare(0, today.size(), today) == 0 && logLine[10] == ' ')
        line.text = logLine.substr(11);
    for (const char* pszBefore : {"results in ", "Results written to ", "are in "}) {
        const size_t at = logLine.rfind(pszBefore);
        if (at == std::string::npos)
            continue;
        std::string path = logLine.substr(at + std::string(pszBefore).size());
        if (!path.empty() && path.back() == '.')
            path.pop_back();
        line.link = path;
        break;
    }
    return line;
}
