// Runs one piece of work on a new thread with a stack of a given size and waits for it; the work's exception
// is rethrown on the caller's thread. Used at start-up for the application context.
#pragma once

#include <cstddef>
#include <functional>

namespace tolvar {

// Throws std::system_error when the thread cannot be created.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace tolvar
