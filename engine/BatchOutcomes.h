// kvbatch's commands that act on single analyses of a running processor, over its channel
// (BatchChannel.h):
//   kvbatch cancel FILE...    ends the running analyses of each control file and drops its
//                             waiting ones: each fails, "cancelled"; the rest of the queue goes on
//   kvbatch outcomes [--keep] prints the outcome of every analysis that ended and has not been
//                             reported, one line each as the log tells it, then lets the
//                             processor forget them (unless --keep)
#pragma once

#include "engine/BatchQueue.h"

#include <string>
#include <vector>

// The outcomes of an OUTCOMES reply; false when it is not one.
bool ParseOutcomesReply(const std::string& reply, std::vector<TBatchOutcome>& outcomes);
// The line an outcome has in the log (without its time), and, where the log could not take it,
// why, in brackets.
std::string OutcomeLine(const TBatchOutcome& outcome);

// The commands, with their arguments after the command's name; their exit statuses.
int CancelCommand(const std::vector<std::string>& files);
int OutcomesCommand(const std::vector<std::string>& args);
