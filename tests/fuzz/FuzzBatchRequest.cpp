// The batch processor's reader of a request line: any bytes a client sends are read as one
// request or none, from their first line alone, and a control file it takes is one a path can
// name.
#include "engine/BatchRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string received(reinterpret_cast<const char*>(data), size);
    const TBatchRequest request = ParseBatchRequest(received);
    // What follows the first line end is not part of the request.
    const std::string line = received.substr(0, received.find('\n'));
    const TBatchRequest first = ParseBatchRequest(line);
    if (first.verb != request.verb || first.file != request.file)
        std::abort();
    if (request.verb == TBatchVerb::Submit) {
        // Exactly the line's second field, a file a path can name.
        if (request.file.empty() ||
            request.file.find_first_of(std::string("\t\n\0", 3)) != std::string::npos)
            std::abort();
        if (line != "SUBMIT\t" + request.file)
            std::abort();
    } else if (!request.file.empty()) {
        std::abort();
    }
    // A request that names none is only one of the known ones.
    if (request.verb == TBatchVerb::Unknown) {
        const std::string name = line.substr(0, line.find('\t'));
        for (const char* known : {"PING", "STATUS", "STOP", "ABORT"})
            if (name == known)
                std::abort();
    }
    return 0;
}
