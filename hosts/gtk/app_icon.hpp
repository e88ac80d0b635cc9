// The launcher's icon, taken from the embedded site's /icon.png: the default icon of every window and the
// file the desktop registration installs. Main thread for the window icon; the bytes from any thread.
#pragma once

#include <string>

namespace tolvar {

// The icon's PNG bytes; empty when the site holds none or it does not decode.
std::string app_icon_png();

// Makes the icon (at 32 and 256 pixels) the default of windows opened from now on. A missing or unreadable
// icon is logged and leaves GTK's default.
void set_default_window_icon();

}  // namespace tolvar
