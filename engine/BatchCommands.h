// kvbatch's commands for scripts, speaking to a running processor over the channel of
// BatchChannel.h as kvsolve does:
//   kvbatch submit FILE...   queues an analysis of each control file, all in one request where
//                            they fit, and says what became of each
//   kvbatch status [--json]  the queue: one line per analysis (JSON for scripts)
//   kvbatch wait             waits until nothing runs or waits; non-zero when an analysis of
//                            the batch failed or was dropped
// Each returns the program's exit status: 0 all well; 1 an analysis not queued, failed or
// dropped; 2 no processor answers (or, for wait, it ended before its queue was empty).
#pragma once

#include <string>
#include <vector>

int SubmitCommand(const std::vector<std::string>& files);
int StatusCommand(bool bJson);
int WaitCommand();
