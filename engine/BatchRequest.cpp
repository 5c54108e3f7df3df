#include "engine/BatchRequest.h"

#include <cstdlib>

namespace {

// The fields after the first, separated by tabs (none when the line has no tab).
std::vector<std::string> ArgumentsOf(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t tab = line.find('\t'); tab != std::string::npos;) {
        const size_t next = line.find('\t', tab + 1);
        fields.push_back(line.substr(tab + 1, next == std::string::npos ? next : next - tab - 1));
        tab = next;
    }
    return fields;
}

// The one control file of the arguments, or empty where they are not one a path can be.
std::string FileOf(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments[0].find('\0') != std::string::npos)
        return std::string();
    return arguments[0];
}

} // namespace

TBatchRequest ParseBatchRequest(const std::string& received) {
    const std::string line = received.substr(0, received.find('\n'));
    const std::string name = line.substr(0, line.find('\t'));
    const std::vector<std::string> arguments = ArgumentsOf(line);
    TBatchRequest request;
    if (name == "PING") {
        request.verb = TBatchVerb::Ping;
    } else if (name == "STATUS") {
        request.verb = TBatchVerb::Status;
    } else if (name == "LIST") {
        request.verb = TBatchVerb::List;
    } else if (name == "SUBMITMANY") {
        request.verb = TBatchVerb::SubmitMany;
        request.files = arguments;
        for (std::string& file : request.files)
            if (file.find('\0') != std::string::npos)
                file.clear();
    } else if (name == "STOP") {
        request.verb = TBatchVerb::Stop;
    } else if (name == "ABORT") {
        request.verb = TBatchVerb::Abort;
    } else if (name == "OUTCOMES") {
        request.verb = TBatchVerb::Outcomes;
    } else if (name == "SUBMIT" || name == "CANCEL") {
        request.file = FileOf(arguments);
        if (!request.file.empty())
            request.verb = name == "SUBMIT" ? TBatchVerb::Submit : TBatchVerb::Cancel;
    } else if (name == "CLEAR" && !arguments.empty()) {
        for (const std::string& number : arguments) {
            if (number.empty() || number.size() > 18 ||
                number.find_first_not_of("0123456789") != std::string::npos ||
                std::atoll(number.c_str()) <= 0) {
                request.seqs.clear();
                return request;
            }
            request.seqs.push_back(std::atoll(number.c_str()));
        }
        request.verb = TBatchVerb::Clear;
    }
    return request;
}
