// window-x-wait: presses Return on the X display, as a user accepts a dialog,
// then waits for what the user sees and prints the milliseconds it waited,
// counted from the key press.
//   window-x-wait settle X Y W H  the moment the screen area last changed,
//                                 once it has been still for two seconds
//   window-x-wait window NAME     until a mapped window of that name shows

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto StillFor = std::chrono::seconds(2);
constexpr auto GiveUp = std::chrono::seconds(60);
constexpr auto Poll = std::chrono::milliseconds(1);

double Milliseconds(TClock::duration Span) { return std::chrono::duration<double, std::milli>(Span).count(); }

// The screen area's pixels as the server sends them.
std::vector<char> Grab(Display* Server, int X, int Y, int Width, int Height)
{
    std::vector<char> Pixels;
    XImage* Image = XGetImage(Server, DefaultRootWindow(Server), X, Y, Width, Height, AllPlanes, ZPixmap);
    if (!Image)
        return Pixels;
    Pixels.assign(Image->data, Image->data + static_cast<size_t>(Image->bytes_per_line) * Height);
    XDestroyImage(Image);
    return Pixels;
}

bool Shows(Display* Server, Window Under, const char* Name, int Depth)
{
    XTextProperty Title;
    if (XGetWMName(Server, Under, &Title) && Title.value) {
        const bool Same = std::strcmp(reinterpret_cast<char*>(Title.value), Name) == 0;
        XFree(Title.value);
        XWindowAttributes Attributes;
        if (Same && XGetWindowAttributes(Server, Under, &Attributes) && Attributes.map_state == IsViewable)
            return true;
    }
    Window Root, Parent, *Children = nullptr;
    unsigned Count = 0;
    if (Depth == 0 || !XQueryTree(Server, Under, &Root, &Parent, &Children, &Count))
        return false;
    bool Found = false;
    for (unsigned Index = 0; Index < Count && !Found; ++Index)
        Found = Shows(Server, Children[Index], Name, Depth - 1);
    if (Children)
        XFree(Children);
    return Found;
}

// Presses and releases Return at once, through the server's test extension:
// the key reaches the focused window as a typed one does.
bool PressReturn(Display* Server)
{
    int Event = 0, Error = 0, Major = 0, Minor = 0;
    if (!XTestQueryExtension(Server, &Event, &Error, &Major, &Minor))
        return false;
    const KeyCode Return = XKeysymToKeycode(Server, XK_Return);
    XTestFakeKeyEvent(Server, Return, True, CurrentTime);
    XTestFakeKeyEvent(Server, Return, False, CurrentTime);
    XFlush(Server);
    return true;
}

// Windows come and go while the tree is walked; a request on one that is
// gone is no error here.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// When the area of argv (X Y W H) last changed, once it has been still for
// StillFor; Before is its picture before the key press.
TClock::time_point WaitSettled(Display* Server, char** Area, const std::vector<char>& Before, TClock::time_point Start)
{
    const int X = std::atoi(Area[0]), Y = std::atoi(Area[1]), Width = std::atoi(Area[2]), Height = std::atoi(Area[3]);
    std::vector<char> Last = Before;
    TClock::time_point Seen = Start;
    for (TClock::time_point Now; (Now = TClock::now()) - Start < GiveUp; std::this_thread::sleep_for(Poll)) {
        std::vector<char> Pixels = Grab(Server, X, Y, Width, Height);
        if (Pixels != Last) {
            Seen = Now;
            Last = std::move(Pixels);
        } else if (Now - Seen > StillFor) {
            return Seen;
        }
    }
    return Start;
}

// When a window named Name became viewable, as the server tells of windows
// mapped: a window manager maps the client in its frame, then the frame on
// the root, so what maps on the root is searched, and watched for what maps
// inside it later. Asking the server about every window at each look would
// take some milliseconds a look. The root must be watched before the key
// press (WatchMaps).
TClock::time_point WaitShown(Display* Server, const char* Name, TClock::time_point Start)
{
    pollfd Connection { ConnectionNumber(Server), POLLIN, 0 };
    while (TClock::now() - Start < GiveUp) {
        while (XPending(Server) > 0) {
            XEvent Event;
            XNextEvent(Server, &Event);
            if (Event.type != MapNotify)
                continue;
            const Window Mapped = Event.xmap.window;
            XSelectInput(Server, Mapped, SubstructureNotifyMask);
            if (Shows(Server, Mapped, Name, 2))
                return TClock::now();
        }
        poll(&Connection, 1, static_cast<int>(Poll.count()) * 10);
    }
    return Start;
}

void WatchMaps(Display* Server) { XSelectInput(Server, DefaultRootWindow(Server), SubstructureNotifyMask); }

} // namespace

int main(int argc, char** argv)
{
    XSetErrorHandler(IgnoreError);
    Display* Server = XOpenDisplay(nullptr);
    const std::string Mode = argc > 1 ? argv[1] : "";
    if (!Server || !((Mode == "settle" && argc == 6) || (Mode == "window" && argc == 3))) {
        std::fputs("usage: window-x-wait settle X Y W H | window NAME\n", stderr);
        return 2;
    }
    std::vector<char> Before;
    if (Mode == "settle")
        Before = Grab(Server, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    else
        WatchMaps(Server);
    const TClock::time_point Start = TClock::now();
    if (!PressReturn(Server)) {
        std::fputs("window-x-wait: the display has no XTEST extension\n", stderr);
        return 2;
    }
    const TClock::time_point Seen
        = Mode == "settle" ? WaitSettled(Server, argv + 2, Before, Start) : WaitShown(Server, argv[2], Start);
    XCloseDisplay(Server);
    if (Seen == Start) {
        std::fputs("window-x-wait: nothing came in time\n", stderr);
        return 1;
    }
    std::printf("%.1f\n", Milliseconds(Seen - Start));
    return 0;
}
