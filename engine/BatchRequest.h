// The requests of the batch processor's channel (BatchChannel.h) as the processor reads them:
// one line of fields separated by tabs, the first naming the request. Reading one is a function
// of the bytes alone, so that any bytes can be tried on it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class TBatchVerb {
    Unknown,    // anything else: answered UNKNOWN
    Ping,       // is a processor there
    Submit,     // queue the analysis of a control file
    SubmitMany, // queue an analysis of each of several control files, answering each
    Status,     // what runs, what waits, what ended
    List,       // every analysis in the queue, and each that left it since it was last empty
    Stop,       // drop what waits, finish what runs, then end
    Abort,      // end what runs and drop what waits, at once
    Cancel,     // end or drop the analyses of a control file: they fail, the rest goes on
    Outcomes,   // how the analyses that ended did, as kept until they are cleared
    Clear,      // forget the outcomes of the analyses numbered: they have been reported
};

struct TBatchRequest {
    TBatchVerb verb = TBatchVerb::Unknown;
    std::string file;               // Submit, Cancel: the control file
    std::vector<std::string> files; // SubmitMany: the control files, in order
    std::vector<long long> seqs;    // Clear: the analyses, as their outcomes number them
};

// The longest request the processor reads: a connection that sends more without a line end is
// answered UNKNOWN.
constexpr std::size_t kBatchRequestMax = 65536;

// The request a connection sent: its bytes up to the first line end, or all of them where there
// is none. Fields after those a request takes are ignored, except for SUBMIT and CANCEL, which
// take exactly one: a control file, not empty and without a NUL (a path cannot hold one: the
// system would read it cut short, as another file); CLEAR, which takes one or more analyses'
// numbers (positive, of at most 18 digits); and SUBMITMANY, which takes any number of fields,
// each a control file so made: one that is not (empty, or with a NUL) is kept as an empty name,
// which the processor answers as not queued, so that the answers stay in the order of the files.
TBatchRequest ParseBatchRequest(const std::string& received);
