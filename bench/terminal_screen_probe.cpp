// Times a terminal window as a user sees it, by grabbing its pixels from the
// X server in a tight loop (MIT-SHM), for our program and its peers alike:
//
//   terminal_screen_probe keys WINDOW COUNT
//     types two letters to find the band of the window that an echo
//     changes, then COUNT letters through XTest, each once the band is
//     still, and prints the milliseconds from each key press to the first
//     change of the band, then the median, 90th percentile and worst;
//   terminal_screen_probe resize WINDOW WIDTH HEIGHT
//     resizes the window and prints the milliseconds from the request to its
//     first and to its last drawing that changed what the window shows, the
//     last being followed by 400 ms without one;
//   terminal_screen_probe settle WINDOW
//     returns once the window has not changed for 400 ms.
//
// Reports figures; never judges them. Needs an X server without a window
// manager (Xvfb), so that a resize request is applied at once, and with the
// DAMAGE extension.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One shared-memory image as large as the screen, grabbed again and again.
class Grabber
{
public:
    explicit Grabber(Display* display) : m_display(display)
    {
        const int screen = DefaultScreen(display);
        const auto width = unsigned(DisplayWidth(display, screen));
        const auto height = unsigned(DisplayHeight(display, screen));
        m_image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                  ZPixmap, nullptr, &m_shm, width, height);
        m_shm.shmid = shmget(IPC_PRIVATE, std::size_t(m_image->bytes_per_line) * height, IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(display, &m_shm);
        XSync(display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr); // gone once both ends detach
    }
    ~Grabber()
    {
        XShmDetach(m_display, &m_shm);
        XDestroyImage(m_image);
        shmdt(m_shm.shmaddr);
    }

    // The pixels of a rectangle of the window, row after row; empty when
    // the rectangle does not lie inside the window (yet).
    std::vector<char> grab(Window window, int x, int y, int width, int height)
    {
        std::vector<char> out;
        XImage* sub = m_image;
        const int saved_width = sub->width;
        const int saved_height = sub->height;
        sub->width = width;
        sub->height = height;
        const bool ok = XShmGetImage(m_display, window, sub, x, y, AllPlanes);
        sub->width = saved_width;
        sub->height = saved_height;
        if (!ok)
            return out;
        // The server writes the rows packed at the width asked for (32-bit pixels need no padding).
        const std::size_t bytes = std::size_t(width) * std::size_t(sub->bits_per_pixel / 8) * std::size_t(height);
        out.assign(sub->data, sub->data + bytes);
        return out;
    }

private:
    Display* m_display;
    XShmSegmentInfo m_shm{};
    XImage* m_image = nullptr;
};

struct Geometry {
    int width = 0;
    int height = 0;
};

Geometry geometry_of(Display* display, Window window)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    return {attributes.width, attributes.height};
}

int ignore_errors(Display*, XErrorEvent*)
{
    return 0; // a grab of a window that is being resized may fail; the next one is tried
}

// Waits until `area` has stayed the same for `quiet_ms`; returns the last image.
template <typename GrabArea> std::vector<char> settle(GrabArea area, double quiet_ms, double timeout_ms)
{
    const auto start = Clock::now();
    std::vector<char> last = area();
    auto since = Clock::now();
    while (ms_since(since) < quiet_ms && ms_since(start) < timeout_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<char> now = area();
        if (now != last) {
            last = std::move(now);
            since = Clock::now();
        }
    }
    return last;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// The rows of two equal-sized grabs of a `width` wide area that differ.
std::pair<int, int> changed_rows(const std::vector<char>& a, const std::vector<char>& b, int width)
{
    const std::size_t stride = std::size_t(width) * 4;
    int first = -1;
    int last = -1;
    for (std::size_t r = 0; r * stride < a.size() && r * stride < b.size(); ++r) {
        if (std::memcmp(a.data() + r * stride, b.data() + r * stride, stride) == 0)
            continue;
        if (first < 0)
            first = int(r);
        last = int(r);
    }
    return {first, last};
}

void press(Display* display, int i)
{
    const KeyCode key = XKeysymToKeycode(display, XK_a + KeySym(i % 26));
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XFlush(display);
}

int run_keys(Display* display, Window window, int count)
{
    Grabber grabber(display);
    const Geometry g = geometry_of(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    auto whole = [&] { return grabber.grab(window, 0, 0, g.width, g.height); };
    // The band that an echo changes: the rows that the second key changes
    // (the first one may also bring the focus's own repaints).
    press(display, 25);
    const std::vector<char> quiet = settle(whole, 500, 5000);
    press(display, 24);
    std::vector<char> echoed = settle(whole, 500, 5000);
    auto [first, last] = changed_rows(quiet, echoed, g.width);
    if (first < 0) {
        std::fprintf(stderr, "the first key changed nothing\n");
        return 1;
    }
    const int y = std::max(0, first - 4);
    const int height = std::min(g.height - y, last - first + 9);
    auto band = [&] { return grabber.grab(window, 0, y, g.width, height); };
    std::mt19937 random(50);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // Keys land at no fixed phase of anyone's frame clock.
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 30000));
        const std::vector<char> before = settle(band, 60, 2000);
        const auto start = Clock::now();
        press(display, i);
        double elapsed = -1;
        while (ms_since(start) < 1000) {
            if (band() != before) {
                elapsed = ms_since(start);
                break;
            }
        }
        if (elapsed < 0) {
            std::fprintf(stderr, "key %d: no change within a second\n", i);
            continue;
        }
        times.push_back(elapsed);
    }
    if (times.empty())
        return 1;
    for (double t : times)
        std::printf("%.2f ", t);
    std::printf("\nkeys %zu median %.2f p90 %.2f max %.2f ms (band y %d, %d px)\n", times.size(),
                percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0), y, height);
    return 0;
}

// The whole window in one grab.
std::vector<char> window_pixels(Grabber& grabber, Display* display, Window window)
{
    const Geometry g = geometry_of(display, window);
    return grabber.grab(window, 0, 0, g.width, g.height);
}

// Hears of every drawing into a window and its child windows as the X
// server applies it (DAMAGE), so that the window is grabbed only after
// something was drawn. Polling grabs would keep the server busy: each one
// delays the terminal's own requests, and a round of them is coarse.
class DamageWatch
{
public:
    DamageWatch(Display* display, Window window) : m_display(display)
    {
        int error_base = 0;
        if (!XDamageQueryExtension(display, &m_event_base, &error_base))
            return;
        watch(window);
        XSync(display, False);
        drain();
    }
    ~DamageWatch()
    {
        for (Damage d : m_damages)
            XDamageDestroy(m_display, d);
    }
    bool available() const { return !m_damages.empty(); }

    // Waits up to `timeout_ms` for drawing; true once some arrived (all that
    // is queued is taken, and the watch is armed again).
    bool wait(double timeout_ms)
    {
        const auto start = Clock::now();
        for (;;) {
            if (drain())
                return true;
            const double left = timeout_ms - ms_since(start);
            if (left <= 0)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, std::max(1, int(left)));
        }
    }

private:
    void watch(Window window)
    {
        m_damages.push_back(XDamageCreate(m_display, window, XDamageReportNonEmpty));
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, window, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                watch(children[i]);
            if (children)
                XFree(children);
        }
    }
    bool drain()
    {
        bool drawn = false;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_event_base + XDamageNotify) {
                drawn = true;
                XDamageSubtract(m_display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
            }
        }
        if (drawn)
            XFlush(m_display);
        return drawn;
    }

    Display* m_display;
    int m_event_base = 0;
    std::vector<Damage> m_damages;
};

int run_resize(Display* display, Window window, int width, int height)
{
    Grabber grabber(display);
    auto whole = [&] { return window_pixels(grabber, display, window); };
    std::vector<char> last = settle(whole, 400, 10000);
    DamageWatch damage(display, window);
    if (!damage.available()) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 2;
    }
    const auto start = Clock::now();
    XResizeWindow(display, window, unsigned(width), unsigned(height));
    XFlush(display);
    double first = -1;
    double latest = -1;
    auto since = Clock::now();
    // A frame counts when the server has drawn it and the window then looks
    // different: the time is that of the drawing's report.
    while (damage.wait(400 - ms_since(since)) && ms_since(start) < 10000) {
        const double drawn = ms_since(start);
        std::vector<char> now = whole();
        if (now.empty() || now == last)
            continue;
        latest = drawn;
        if (first < 0)
            first = latest;
        last = std::move(now);
        since = Clock::now();
    }
    std::printf("resize to %dx%d first %.1f last %.1f ms\n", width, height, first, latest);
    return latest < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s keys WINDOW COUNT | resize WINDOW WIDTH HEIGHT | settle WINDOW\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const std::string mode = argv[1];
    const auto window = Window(std::strtoul(argv[2], nullptr, 0));
    int rc = 2;
    if (mode == "keys" && argc >= 4) {
        rc = run_keys(display, window, std::atoi(argv[3]));
    } else if (mode == "resize" && argc >= 5) {
        rc = run_resize(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
    } else if (mode == "settle") {
        Grabber grabber(display);
        settle([&] { return window_pixels(grabber, display, window); }, 400, 20000);
        rc = 0;
    }
    XCloseDisplay(display);
    return rc;
}
