// window-x-wait: waits on the X display for what a user sees and prints the
// milliseconds it waited, counted from the line "ready" it prints first.
//   window-x-wait settle X Y W H  the moment the screen area last changed,
//                                 once it has been still for two seconds
//   window-x-wait window NAME     until a mapped window of that name shows

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto StillFor = std::chrono::seconds(2);
constexpr auto GiveUp = std::chrono::seconds(60);
constexpr auto Poll = std::chrono::milliseconds(1);

double Milliseconds(TClock::duration Span) { return std::chrono::duration<double, std::milli>(Span).count(); }

std::vector<unsigned long> Grab(Display* Server, int X, int Y, int Width, int Height)
{
    std::vector<unsigned long> Pixels;
    XImage* Image = XGetImage(Server, DefaultRootWindow(Server), X, Y, Width, Height, AllPlanes, ZPixmap);
    if (!Image)
        return Pixels;
    for (int Row = 0; Row < Height; ++Row)
        for (int Column = 0; Column < Width; ++Column)
            Pixels.push_back(XGetPixel(Image, Column, Row));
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

// Windows come and go while the tree is walked; a request on one that is
// gone is no error here.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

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
    std::vector<unsigned long> Last;
    if (Mode == "settle")
        Last = Grab(Server, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    std::printf("ready\n");
    std::fflush(stdout);
    const TClock::time_point Start = TClock::now();
    TClock::time_point Seen = Start;
    for (;;) {
        const TClock::time_point Now = TClock::now();
        if (Now - Start > GiveUp)
            break;
        if (Mode == "window") {
            if (Shows(Server, DefaultRootWindow(Server), argv[2], 3)) {
                Seen = TClock::now();
                break;
            }
        } else {
            std::vector<unsigned long> Pixels
                = Grab(Server, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
            if (Pixels != Last) {
                Seen = Now;
                Last = std::move(Pixels);
            } else if (Now - Seen > StillFor) {
                break;
            }
        }
        std::this_thread::sleep_for(Poll);
    }
    std::printf("%.1f\n", Milliseconds(Seen - Start));
    XCloseDisplay(Server);
    return 0;
}
