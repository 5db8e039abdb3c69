/*
 * Holds the single process-wide RunState, built on first use.
 */
#include "runtime/run_state.h"

namespace kez {

RunState& CurrentRun() {
    static RunState state;
    return state;
}

}  // namespace kez
