#include "platform/AgentState.h"

namespace krna {

namespace {
AgentState g_agent;
}

AgentState& Agent()
{
    return g_agent;
}

void ResetAgentStateForTesting()
{
    // The objects are owned by the sync run; the state only points at them.
    g_agent = AgentState{};
}

}  // namespace krna
