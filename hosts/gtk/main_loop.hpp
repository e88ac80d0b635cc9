// The one way work moves onto the GTK main loop. post_to_main() is safe from any thread (the main thread too:
// the job then runs on a later iteration); jobs run in the order they were posted.
#pragma once

#include <functional>

namespace tolvar {

void post_to_main(std::function<void()> job);

}  // namespace tolvar
