// window-wait: waits on the X display until a window whose name matches a
// pattern is on the screen, or is gone from it, for the tests that drive
// the window from outside.
//   window-wait PATTERN SECONDS [PID]   prints the window's id once it shows
//   window-wait --gone PATTERN SECONDS  returns once none shows
//   window-wait --close ID              asks the window to close, as a
//                                       window manager's close button does
// A window shows when it is mapped and viewable and, where a window manager
// runs, that manager has taken it in (its WM_STATE is NormalState). Its name
// is its _NET_WM_NAME, in UTF-8, or else its WM_NAME; PATTERN is a POSIX
// extended regular expression. With PID, the wait ends early once that
// process has ended. When the time is up, it says what it saw instead.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <regex.h>
#include <signal.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto Poll = std::chrono::milliseconds(50);
// Root, a window manager's frame and what it holds: deep enough for any
// top-level window and its frame.
constexpr int TreeDepth = 6;
constexpr uint32_t NormalState = 1;

struct TWindow {
    xcb_window_t Id = 0;
    std::string Name;
    bool Viewable = false;
    // WM_STATE's state, -1 when the window manager has set none.
    int64_t ManagerState = -1;
};

template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* Server, const char* Name)
{
    const TReply<xcb_intern_atom_reply_t> Reply(
        xcb_intern_atom_reply(
            Server, xcb_intern_atom(Server, 0, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr),
        &std::free);
    return Reply ? Reply->atom : xcb_atom_t { XCB_ATOM_NONE };
}

// A property's bytes, or none when the window has it not (or is gone).
std::optional<std::string> Property(xcb_connection_t* Server, xcb_window_t Window, xcb_atom_t Name, xcb_atom_t Type)
{
    const TReply<xcb_get_property_reply_t> Reply(
        xcb_get_property_reply(Server, xcb_get_property(Server, 0, Window, Name, Type, 0, 1024), nullptr), &std::free);
    if (!Reply || Reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    const auto* Bytes = static_cast<const char*>(xcb_get_property_value(Reply.get()));
    const int Length = xcb_get_property_value_length(Reply.get());
    return std::string(Bytes, static_cast<size_t>(std::max(Length, 0)));
}

// Latin-1 text, as WM_NAME of type STRING holds it, in UTF-8.
std::string FromLatin1(const std::string& Text)
{
    std::string Out;
    for (const unsigned char Byte : Text) {
        if (Byte < 0x80) {
            Out += static_cast<char>(Byte);
        } else {
            Out += static_cast<char>(0xC0 | (Byte >> 6));
            Out += static_cast<char>(0x80 | (Byte & 0x3F));
        }
    }
    return Out;
}

struct TDisplay {
    xcb_connection_t* Server;
    xcb_window_t Root;
    xcb_atom_t NetName, Utf8, WmState, WmCheck;

    TWindow Describe(xcb_window_t Id) const
    {
        TWindow Window;
        Window.Id = Id;
        if (const auto Net = Property(Server, Id, NetName, Utf8))
            Window.Name = *Net;
        else if (const auto Plain = Property(Server, Id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
            Window.Name = FromLatin1(*Plain);
        const TReply<xcb_get_window_attributes_reply_t> Attributes(
            xcb_get_window_attributes_reply(Server, xcb_get_window_attributes(Server, Id), nullptr), &std::free);
        Window.Viewable = Attributes && Attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (const auto State = Property(Server, Id, WmState, WmState); State && State->size() >= 4) {
            uint32_t Value = 0;
            std::memcpy(&Value, State->data(), sizeof Value);
            Window.ManagerState = Value;
        }
        return Window;
    }

    // Every named window below Under; windows gone meanwhile are left out.
    void Named(xcb_window_t Under, int Depth, std::vector<TWindow>& Found) const
    {
        const TReply<xcb_query_tree_reply_t> Tree(
            xcb_query_tree_reply(Server, xcb_query_tree(Server, Under), nullptr), &std::free);
        if (!Tree || Depth == 0)
            return;
        const xcb_window_t* Children = xcb_query_tree_children(Tree.get());
        for (int Index = 0; Index < xcb_query_tree_children_length(Tree.get()); ++Index) {
            TWindow Window = Describe(Children[Index]);
            if (!Window.Name.empty())
                Found.push_back(std::move(Window));
            Named(Children[Index], Depth - 1, Found);
        }
    }

    bool ManagerRuns() const { return Property(Server, Root, WmCheck, XCB_ATOM_WINDOW).has_value(); }
};

bool Shows(const TWindow& Window, bool Managed)
{
    return Window.Viewable && (!Managed || Window.ManagerState == NormalState);
}

std::string StateOf(const TWindow& Window)
{
    static const char* const ManagerStates[] = { "withdrawn", "normal", "zoomed", "iconic" };
    std::string State = Window.Viewable ? "viewable" : "not viewable";
    if (Window.ManagerState < 0)
        State += ", not taken in by the window manager";
    else if (Window.ManagerState < 4)
        State += std::string(", ") + ManagerStates[Window.ManagerState] + " for the window manager";
    else
        State += ", of the window manager's state " + std::to_string(Window.ManagerState);
    return State;
}

// What the display held when the wait ended: the windows of that name and
// why they do not count, or all named windows.
void Report(const std::vector<TWindow>& Windows, const regex_t& Pattern, const char* Text, const char* Seconds)
{
    std::fprintf(stderr, "no window named '%s' within %s seconds", Text, Seconds);
    bool Any = false;
    for (const TWindow& Window : Windows)
        if (regexec(&Pattern, Window.Name.c_str(), 0, nullptr, 0) == 0) {
            std::fprintf(stderr, "%s 0x%x \"%s\" is there, %s", Any ? ";" : ":", Window.Id, Window.Name.c_str(),
                StateOf(Window).c_str());
            Any = true;
        }
    if (Any) {
        std::fputc('\n', stderr);
        return;
    }
    std::fputs("; the display's named windows:\n", stderr);
    for (const TWindow& Window : Windows)
        std::fprintf(stderr, "  0x%x \"%s\" (%s)\n", Window.Id, Window.Name.c_str(), StateOf(Window).c_str());
}

// ICCCM's WM_DELETE_WINDOW, sent to the window itself.
int AskToClose(xcb_connection_t* Server, xcb_window_t Window)
{
    xcb_client_message_event_t Message {};
    Message.response_type = XCB_CLIENT_MESSAGE;
    Message.format = 32;
    Message.window = Window;
    Message.type = Atom(Server, "WM_PROTOCOLS");
    Message.data.data32[0] = Atom(Server, "WM_DELETE_WINDOW");
    Message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(Server, 0, Window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Message));
    return xcb_flush(Server) > 0 ? 0 : 1;
}

// What to wait for: a window named so to show, or to be gone.
struct TWait {
    bool Gone = false;
    const char* Text = "";
    const char* Seconds = "";
    long Pid = 0;
};

// The first window that shows and whose name matches, if any.
const TWindow* Shown(const std::vector<TWindow>& Windows, const regex_t& Pattern, bool Managed)
{
    for (const TWindow& Window : Windows)
        if (Shows(Window, Managed) && regexec(&Pattern, Window.Name.c_str(), 0, nullptr, 0) == 0)
            return &Window;
    return nullptr;
}

int Wait(const TDisplay& Display, const regex_t& Pattern, const TWait& For)
{
    const TClock::time_point End = TClock::now()
        + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(std::atof(For.Seconds)));
    std::vector<TWindow> Windows;
    for (;;) {
        const bool Managed = Display.ManagerRuns();
        Windows.clear();
        Display.Named(Display.Root, TreeDepth, Windows);
        const TWindow* Window = Shown(Windows, Pattern, Managed);
        if (For.Gone && !Window)
            return 0;
        if (!For.Gone && Window) {
            std::printf("%u\n", Window->Id);
            return 0;
        }
        if (For.Pid > 0 && kill(static_cast<pid_t>(For.Pid), 0) != 0) {
            std::fprintf(stderr, "no window named '%s': the program ended\n", For.Text);
            return 1;
        }
        if (TClock::now() >= End)
            break;
        std::this_thread::sleep_for(Poll);
    }
    if (For.Gone)
        std::fprintf(stderr, "a window named '%s' still shows after %s seconds\n", For.Text, For.Seconds);
    else
        Report(Windows, Pattern, For.Text, For.Seconds);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    xcb_connection_t* Server = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(Server)) {
        std::fputs("window-wait: cannot open the display\n", stderr);
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "--close") == 0)
        return AskToClose(Server, static_cast<xcb_window_t>(std::stoul(argv[2], nullptr, 0)));
    TWait For;
    For.Gone = argc > 1 && std::strcmp(argv[1], "--gone") == 0;
    const int First = For.Gone ? 2 : 1;
    if (argc < First + 2 || argc > First + (For.Gone ? 2 : 3)) {
        std::fputs("usage: window-wait PATTERN SECONDS [PID] | --gone PATTERN SECONDS | --close ID\n", stderr);
        return 2;
    }
    For.Text = argv[First];
    For.Seconds = argv[First + 1];
    For.Pid = argc > First + 2 ? std::atol(argv[First + 2]) : 0;
    regex_t Pattern;
    if (regcomp(&Pattern, For.Text, REG_EXTENDED | REG_NOSUB) != 0) {
        std::fprintf(stderr, "window-wait: not a regular expression: %s\n", For.Text);
        return 2;
    }
    const TDisplay Display { Server, xcb_setup_roots_iterator(xcb_get_setup(Server)).data->root,
        Atom(Server, "_NET_WM_NAME"), Atom(Server, "UTF8_STRING"), Atom(Server, "WM_STATE"),
        Atom(Server, "_NET_SUPPORTING_WM_CHECK") };
    return Wait(Display, Pattern, For);
}
