/*
 * Defines the one LinkState, constant-initialised, and hands out references to it.
 */
#include "link_state.h"

namespace kasalink {
namespace {
constinit LinkState gLink;
}

LinkState& linkState() {
    return gLink;
}

} // namespace kasalink
