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
