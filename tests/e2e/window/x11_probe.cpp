// A test tool for the window suite, run on the same X display as the launcher:
//   x11_probe shot FILE.png            saves the whole screen
//   x11_probe count FILE.png RRGGBB [X Y W H]
//                                      prints how many pixels of the picture (or of that rectangle) have that
//                                      colour (each channel within 6)
//   x11_probe light FILE.png X Y W H   prints how many pixels per thousand of the rectangle are light (every
//                                      channel at least 0xa0)
//   x11_probe hide TITLE / show TITLE  unmaps / maps TITLE's window, as a window manager does on minimize and
//                                      restore
//   x11_probe drag TITLE X Y DX DY     presses the left button at (X, Y) inside TITLE's window, moves the
//                                      pointer by (DX, DY) in steps and releases it
//   x11_probe find TITLE               prints "mapped"/"unmapped" and the window's geometry, or exits 1
//   x11_probe icon TITLE               prints one line "WxH OPAQUE" per picture of the window's _NET_WM_ICON
//                                      (OPAQUE: how many of its pixels have full alpha), or exits 1
//   x11_probe cover                    maps a full-screen window of its own, raises it, takes the focus, and
//                                      stays until stdin closes (so the launcher has something to come
//                                      forward over)
//   x11_probe close TITLE              asks TITLE's window to close, as a window manager's close button does
//   x11_probe front TITLE              exits 0 when TITLE's window has the input focus and is stacked above
//                                      every other mapped top-level window
//   x11_probe watch TITLE START TIMEOUT KIND
//                                      looks at TITLE's window every 10 ms until KIND shows or TIMEOUT ms
//                                      have passed since START (milliseconds since the epoch), and prints
//                                      "first N" (its first frame with light pixels) and "content N" (KIND
//                                      shown), N in ms since START, or exits 1. KIND: text (the bare window's
//                                      page: light text on its dark background over half the window), signin
//                                      (4,000 accent pixels), home (3,000 in the left half), results (the
//                                      search results' Install buttons and tabs of a 1280x800 page). It reads
//                                      the screen in place, so timing costs little processor beside what it
//                                      times.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// Top-level windows bottom to top.
std::vector<Window> stack(Display* d) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

bool mapped(Display* d, Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

Window find(Display* d, const std::string& title) {
  for (Window w : stack(d)) {
    if (window_title(d, w) == title) return w;
  }
  return 0;
}

int shot(Display* d, const char* file) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, root, &attrs);
  XImage* image = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      out[0] = (p & image->red_mask) >> 16;
      out[1] = (p & image->green_mask) >> 8;
      out[2] = p & image->blue_mask;
    }
  }
  XDestroyImage(image);
  const bool ok = gdk_pixbuf_save(pixbuf, file, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok ? 0 : 1;
}

struct Rect {
  int x = 0, y = 0, w = 1 << 30, h = 1 << 30;
  bool holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The pixel tests every command shares, on an RGB triple of any channel type.
template <typename C>
bool is_light(const C* c) {
  return c[0] >= 0xa0 && c[1] >= 0xa0 && c[2] >= 0xa0;
}
template <typename C>
bool same_colour(const C* c, const int want[3]) {
  return std::abs(c[0] - want[0]) <= 6 && std::abs(c[1] - want[1]) <= 6 && std::abs(c[2] - want[2]) <= 6;
}

int light_share(const char* file, Rect r) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, nullptr);
  if (!pixbuf) return 1;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  long light = 0;
  long total = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      if (!r.holds(x, y)) continue;
      const guchar* p = pixels + y * stride + x * channels;
      ++total;
      light += is_light(p);
    }
  }
  g_object_unref(pixbuf);
  std::cout << (total ? light * 1000 / total : 0) << std::endl;
  return 0;
}

int count_colour(const char* file, const std::string& hex, Rect r = {}) {
  if (hex.size() != 6) return 2;
  const unsigned long rgb = std::stoul(hex, nullptr, 16);
  const int want[3] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                       static_cast<int>(rgb & 0xff)};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, nullptr);
  if (!pixbuf) return 1;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  long matches = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      if (!r.holds(x, y)) continue;
      matches += same_colour(pixels + y * stride + x * channels, want);
    }
  }
  g_object_unref(pixbuf);
  std::cout << matches << std::endl;
  return 0;
}

// Root coordinates of a point inside `w`.
bool to_root(Display* d, Window w, int x, int y, int* rx, int* ry) {
  Window child;
  return XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, rx, ry, &child);
}

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A picture of part of the screen, read in place.
struct Frame {
  XImage* image = nullptr;
  int x0 = 0, y0 = 0;
  void rgb(int x, int y, int out[3]) const {
    unsigned long p = 0;
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
      std::uint32_t v;
      std::memcpy(&v, image->data + static_cast<long>(y - y0) * image->bytes_per_line + (x - x0) * 4, 4);
      p = v;
    } else {
      p = XGetPixel(image, x - x0, y - y0);
    }
    out[0] = static_cast<int>((p & image->red_mask) >> 16);
    out[1] = static_cast<int>((p & image->green_mask) >> 8);
    out[2] = static_cast<int>(p & image->blue_mask);
  }
  // Calls f with each pixel of r that the picture holds, until f returns false.
  template <typename F>
  void each(Rect r, F f) const {
    int c[3];
    for (int y = std::max(r.y, y0); y < std::min<long>(static_cast<long>(r.y) + r.h, y0 + image->height);
         ++y) {
      for (int x = std::max(r.x, x0); x < std::min<long>(static_cast<long>(r.x) + r.w, x0 + image->width);
           ++x) {
        rgb(x, y, c);
        if (!f(c)) return;
      }
    }
  }
  long count(Rect r, const int want[3]) const {
    long n = 0;
    each(r, [&](const int* c) {
      n += same_colour(c, want);
      return true;
    });
    return n;
  }
  bool any_light(Rect r) const {
    bool light = false;
    each(r, [&](const int* c) {
      light = is_light(c);
      return !light;
    });
    return light;
  }
};

// The same tests as the window benchmark's, on the window's rectangle r.
bool kind_shown(const Frame& f, const std::string& kind, Rect r) {
  static const int accent[3] = {0xef, 0x3b, 0x4d};
  // The bare window's page: its dark background over most of the window (the white of a view that has not
  // painted yet is light too) and its light text.
  if (kind == "text") {
    static const int page[3] = {0x07, 0x07, 0x08};
    return f.count(r, page) * 2 >= static_cast<long>(r.w) * r.h && f.any_light(r);
  }
  if (kind == "signin") return f.count(r, accent) >= 4000;
  if (kind == "home") return f.count({r.x, r.y, r.w / 2, r.h}, accent) >= 3000;
  if (kind == "results") {
    const int left = r.x + (r.w - 1280) / 2;
    const int top = r.y + (r.h - 800) / 2;
    return f.count({left + 80, top + 560, 1200, 240}, accent) >= 4000 &&
           f.count({left + 80, top + 230, 320, 100}, accent) >= 1500;
  }
  return false;
}

// The whole screen, read through shared memory where the server offers it (no copy through the socket).
class ScreenReader {
 public:
  ScreenReader(Display* d, int width, int height) : d_(d) {
    if (!XShmQueryExtension(d)) return;
    const int screen = DefaultScreen(d);
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                    &info_, width, height);
    if (!image) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(image);
      return;
    }
    info_.shmaddr = image->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    // Removed now, it lives until both sides detach.
    const bool attached = image->data != reinterpret_cast<char*>(-1) && XShmAttach(d, &info_);
    XSync(d, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (image->data != reinterpret_cast<char*>(-1)) shmdt(image->data);
      image->data = nullptr;
      XDestroyImage(image);
      return;
    }
    shared_ = image;
  }
  ~ScreenReader() {
    if (!shared_) return;
    XShmDetach(d_, &info_);
    shmdt(info_.shmaddr);
    shared_->data = nullptr;
    XDestroyImage(shared_);
  }
  // The rectangle of the screen; valid until the next call.
  Frame read(int x0, int y0, int w, int h) {
    if (copy_) XDestroyImage(copy_);
    copy_ = nullptr;
    if (shared_ && XShmGetImage(d_, DefaultRootWindow(d_), shared_, 0, 0, AllPlanes)) return {shared_, 0, 0};
    copy_ = XGetImage(d_, DefaultRootWindow(d_), x0, y0, w, h, AllPlanes, ZPixmap);
    return {copy_, x0, y0};
  }

 private:
  Display* d_;
  XShmSegmentInfo info_{};
  XImage* shared_ = nullptr;
  XImage* copy_ = nullptr;
};

int watch(Display* d, const std::string& title, long long start, long long timeout, const std::string& kind) {
  if (kind != "text" && kind != "signin" && kind != "home" && kind != "results") return 2;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes screen;
  XGetWindowAttributes(d, DefaultRootWindow(d), &screen);
  ScreenReader reader(d, screen.width, screen.height);
  bool first = false;
  while (epoch_ms() - start < timeout) {
    Window w = find(d, title);
    XWindowAttributes attrs;
    if (w && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) {
      const Rect r{attrs.x, attrs.y, attrs.width, attrs.height};
      const int x0 = std::max(0, r.x);
      const int y0 = std::max(0, r.y);
      const int x1 = std::min(screen.width, r.x + r.w);
      const int y1 = std::min(screen.height, r.y + r.h);
      const Frame f = x1 > x0 && y1 > y0 ? reader.read(x0, y0, x1 - x0, y1 - y0) : Frame{};
      const long long at = epoch_ms() - start;
      if (f.image) {
        if (!first && f.any_light(r)) {
          first = true;
          std::cout << "first " << at << std::endl;
        }
        if (first && kind_shown(f, kind, r)) {
          std::cout << "content " << at << std::endl;
          return 0;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

int drag(Display* d, const std::string& title, int x, int y, int dx, int dy) {
  Window w = find(d, title);
  int rx = 0, ry = 0;
  if (!w || !to_root(d, w, x, y, &rx, &ry)) return 1;
  XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
  XSync(d, False);
  usleep(100'000);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  // The page hears the press, asks the host to start the move, and the host starts it from this press.
  usleep(500'000);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    XTestFakeMotionEvent(d, -1, rx + dx * i / kSteps, ry + dy * i / kSteps, CurrentTime);
    XSync(d, False);
    usleep(30'000);
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  return 0;
}

int cover(Display* d) {
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, DisplayWidth(d, screen),
                                 DisplayHeight(d, screen), 0, 0, 0x404040);
  XStoreName(d, w, "x11-probe-cover");
  XMapRaised(d, w);
  XSync(d, False);
  usleep(200000);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  std::cout << "covering" << std::endl;
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}

// True when `w` or one of its descendants has the focus.
bool holds_focus(Display* d, Window w) {
  Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  while (focus && focus != PointerRoot) {
    if (focus == w) return true;
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

int front(Display* d, const std::string& title) {
  Window target = find(d, title);
  if (!target || !mapped(d, target)) {
    std::cout << "no mapped window titled " << title << std::endl;
    return 1;
  }
  Window top = 0;
  for (Window w : stack(d)) {
    if (mapped(d, w)) top = w;
  }
  const bool on_top = top == target;
  const bool focused = holds_focus(d, target);
  std::cout << "on_top=" << on_top << " focused=" << focused << std::endl;
  return on_top && focused ? 0 : 1;
}

int icon(Display* d, const std::string& title) {
  Window w = find(d, title);
  if (!w) return 1;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 22, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return 1;
  }
  // 32-bit properties arrive as longs: width, height, then width * height ARGB pixels, per picture.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i + 2 <= count;) {
    const unsigned long width = values[i], height = values[i + 1];
    if (width == 0 || height == 0 || i + 2 + width * height > count) break;
    unsigned long opaque = 0;
    for (unsigned long p = 0; p < width * height; ++p) opaque += ((values[i + 2 + p] >> 24) & 0xff) == 0xff;
    std::cout << width << "x" << height << " " << opaque << std::endl;
    i += 2 + width * height;
  }
  XFree(data);
  return 0;
}

int close_window(Display* d, const std::string& title) {
  Window w = find(d, title);
  if (!w) return 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &event);
  XSync(d, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::cerr << "no display" << std::endl;
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "shot" && argc == 3) return shot(d, argv[2]);
  if (cmd == "count" && argc == 4) return count_colour(argv[2], argv[3]);
  if (cmd == "count" && argc == 8) {
    return count_colour(argv[2], argv[3],
                        {std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])});
  }
  if (cmd == "light" && argc == 7) {
    return light_share(argv[2],
                       {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])});
  }
  if ((cmd == "hide" || cmd == "show") && argc == 3) {
    Window w = find(d, argv[2]);
    if (!w) return 1;
    if (cmd == "hide")
      XUnmapWindow(d, w);
    else
      XMapRaised(d, w);
    XSync(d, False);
    return 0;
  }
  if (cmd == "drag" && argc == 7) {
    return drag(d, argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  if (cmd == "watch" && argc == 6) {
    return watch(d, argv[2], std::atoll(argv[3]), std::atoll(argv[4]), argv[5]);
  }
  if (cmd == "cover") return cover(d);
  if (cmd == "front" && argc == 3) return front(d, argv[2]);
  if (cmd == "close" && argc == 3) return close_window(d, argv[2]);
  if (cmd == "icon" && argc == 3) return icon(d, argv[2]);
  if (cmd == "find" && argc == 3) {
    Window w = find(d, argv[2]);
    if (!w) return 1;
    XWindowAttributes attrs;
    XGetWindowAttributes(d, w, &attrs);
    std::cout << (attrs.map_state == IsViewable ? "mapped" : "unmapped") << " " << attrs.x << " " << attrs.y
              << " " << attrs.width << " " << attrs.height << std::endl;
    return 0;
  }
  return 2;
}
