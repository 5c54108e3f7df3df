#include "engine/BatchRequest.h"

TBatchRequest ParseBatchRequest(const std::string& received) {
    const std::string line = received.substr(0, received.find('\n'));
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    TBatchRequest request;
    if (name == "PING") {
        request.verb = TBatchVerb::Ping;
    } else if (name == "STATUS") {
        request.verb = TBatchVerb::Status;
    } else if (name == "LIST") {
        request.verb = TBatchVerb::List;
    } else if (name == "SUBMITMANY") {
        request.verb = TBatchVerb::SubmitMany;
        for (size_t start = tab; start != std::string::npos;) {
            const size_t end = line.find('\t', start + 1);
            std::string file =
                line.substr(start + 1, end == std::string::npos ? end : end - start - 1);
            if (file.find('\0') != std::string::npos)
                file.clear();
            request.files.push_back(std::move(file));
            start = end;
        }
    } else if (name == "STOP") {
        request.verb = TBatchVerb::Stop;
    } else if (name == "ABORT") {
        request.verb = TBatchVerb::Abort;
    } else if (name == "SUBMIT" && tab != std::string::npos) {
        std::string file = line.substr(tab + 1);
        if (!file.empty() && file.find_first_of(std::string("\t\0", 2)) == std::string::npos) {
            request.verb = TBatchVerb::Submit;
            request.file = std::move(file);
        }
    }
    return request;
}
