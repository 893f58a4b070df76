// How many processors this process may run on.
#pragma once

namespace vond::platform {

// The processors in the process's affinity mask (what taskset or a container
// allows), not the machine's count; at least 1.
int usable_cores();

}  // namespace vond::platform
