// Where the batch processor of a queue runs, for the login hosts of a cluster that share the
// user's state folder: the processor records its host and process id there, and refreshes the
// record's time while it serves, so that a processor about to start on another host finds it
// and says where it runs instead of serving the same queue beside it.
#pragma once

#include <string>

// The record of the processor, in the state folder.
std::string ProcessorHostRecord(const std::string& stateFolder);
// This machine's host name.
std::string ThisHostName();

struct TProcessorHost {
    std::string host;
    long long nPid = 0;
    long long nAge = 0; // seconds since the record was last refreshed
    // "host A (process N)"
    std::string Text() const;
};
// Reads the record; false when there is none or it is not one.
bool ReadProcessorHost(const std::string& record, TProcessorHost& where);
// Records this process on this host; 0 or the errno of the failure.
int RecordProcessorHost(const std::string& record);
// Refreshes the record's time: the processor still serves.
void RefreshProcessorHost(const std::string& record);
// How long a record stays live without a refresh, and how often the processor refreshes it.
constexpr long long kProcessorHostLive = 30;
constexpr long long kProcessorHostRefresh = 10;
