// kvbatch's command that reports the outcomes a running processor keeps, over its channel
// (BatchChannel.h):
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

// The command, with its arguments after the command's name; its exit status.
int OutcomesCommand(const std::vector<std::string>& args);
