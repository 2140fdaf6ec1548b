/*
 * Holds the one shared state, which Static builds on its first call.
 */
#include "app/system_state.h"

namespace app {

SystemState& SystemState::Static() {
    static SystemState state;
    return state;
}

} // namespace app
