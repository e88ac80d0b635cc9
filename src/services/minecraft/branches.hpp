// Runs work items at the same time on the shared pool and answers at the first failure or when all are done.
// Items left running after a failure finish on their own; they must own (copy) everything they touch.
#pragma once

#include <functional>
#include <vector>

namespace tolvar::minecraft {

// Rethrows the first exception thrown by any item, as soon as it is thrown.
void run_branches(std::vector<std::function<void()>> branches);

}  // namespace tolvar::minecraft
