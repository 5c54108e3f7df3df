// The batch processor's reader of a request line: any bytes a client sends are read as one
// request or none, from their first line alone; a control file it takes is one a path can name,
// and the analyses' numbers it takes are those written.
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
    if (first.verb != request.verb || first.file != request.file || first.files != request.files ||
        first.seqs != request.seqs)
        std::abort();
    if (request.verb == TBatchVerb::Submit || request.verb == TBatchVerb::Cancel) {
        // Exactly the line's second field, a file a path can name.
        if (request.file.empty() ||
            request.file.find_first_of(std::string("\t\n\0", 3)) != std::string::npos)
            std::abort();
        const std::string name = request.verb == TBatchVerb::Submit ? "SUBMIT\t" : "CANCEL\t";
        if (line != name + request.file)
            std::abort();
    } else if (!request.file.empty()) {
        std::abort();
    }
    if (request.verb == TBatchVerb::SubmitMany) {
        // One file for each field after the first, in order: the field itself, or empty where
        // no path can be it.
        size_t start = line.find('\t');
        for (const std::string& file : request.files) {
            if (start == std::string::npos)
                std::abort();
            const size_t end = line.find('\t', start + 1);
            const std::string field =
                line.substr(start + 1, end == std::string::npos ? end : end - start - 1);
            if (file != field && !(file.empty() && field.find('\0') != std::string::npos))
                std::abort();
            start = end;
        }
        if (start != std::string::npos)
            std::abort();
    } else if (!request.files.empty()) {
        std::abort();
    }
    if (request.verb == TBatchVerb::Clear) {
        // Its numbers are the line's fields after the first, as they were written: leading
        // zeros are the only other way of writing them.
        if (request.seqs.empty())
            std::abort();
        std::string written = "CLEAR";
        for (const long long nSeq : request.seqs) {
            if (nSeq <= 0)
                std::abort();
            written += '\t';
            written += std::to_string(nSeq);
        }
        std::string plain = line;
        for (size_t at = plain.find("\t0"); at != std::string::npos; at = plain.find("\t0"))
            plain.erase(at + 1, 1);
        if (plain != written)
            std::abort();
    } else if (!request.seqs.empty()) {
        std::abort();
    }
    // A request that names none is only one of those that take something, without it.
    if (request.verb == TBatchVerb::Unknown) {
        const std::string name = line.substr(0, line.find('\t'));
        for (const char* known :
             {"PING", "STATUS", "STOP", "ABORT", "OUTCOMES", "LIST", "SUBMITMANY"})
            if (name == known)
                std::abort();
    }
    return 0;
}
