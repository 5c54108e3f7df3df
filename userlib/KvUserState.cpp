#include "userlib/KvUserState.h"

TKvUserState g_kvUser = {nullptr, nullptr, nullptr, nullptr};

void ResetKvUserState() {
    g_kvUser = TKvUserState{nullptr, nullptr, nullptr, nullptr};
}
