// The process-wide state of KVUSER that outlives a call: the block list, the fitted records
// and the engine binding. The engine's call pattern relies on it being one per process (one
// spline is active at a time); it lives in one named place so that it can be seen, and reset
// in a test. The numerics keep their own remembered state (SplineNumerics.h).
#pragma once

#include "interfaces/WindowsBase.h"

class TBlockList;
struct TSplineRecord;

struct TKvUserState {
    // Created at load, destroyed at unload. Null when it could not be made, and then every
    // block request fails.
    TBlockList* pBlockList;
    // The record of the latest fit call, complete or not, or null.
    TSplineRecord* pCurrentRecord;
    // The record of the latest successful fit, or null. When set, it is the current record.
    TSplineRecord* pActiveSpline;
    // The engine library bound at load, or null.
    HMODULE hEngineLibrary;
};

// The one state of the process. Not guarded: the engine calls on one thread at a time.
extern TKvUserState g_kvUser;

// Puts the state back as it is before load: no list, no record, no engine. Frees nothing.
void ResetKvUserState();
