/*
 * Finds out whether a display can be reached, and does two jobs over Qt's X11 connection.
 * DisplayAvailable walks the platforms in the order Platforms gives and stops at the first that
 * answers; it uses no application object, so it can run before one exists. SetIconName and
 * DisplayKeepsWindowImages go through qGuiApp and need it in place. Without an X11 connection, the
 * former sets just Qt's own icon text and the latter reports true.
 */
#include "screen/Display.h"

#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QWidget>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An unset variable and an empty one look the same to the callers.
std::string Environment(const char* Name)
{
    const char* Value = std::getenv(Name);
    return Value ? Value : "";
}

// The platforms Qt tries, in order: QT_QPA_PLATFORM's list (each entry up to
// its first ':'), else Wayland in a Wayland session and X11.
std::vector<std::string> Platforms()
{
    std::vector<std::string> Names;
    const std::string Requested = Environment("QT_QPA_PLATFORM");
    size_t Start = 0;
    // "wayland;;xcb:a" yields wayland and xcb: the empty entry is skipped and the part from the
    // colon on is cut. After the last entry Start is one past the size, which ends the loop.
    while (!Requested.empty() && Start <= Requested.size()) {
        size_t End = Requested.find(';', Start);
        if (End == std::string::npos)
            End = Requested.size();
        const std::string Entry = Requested.substr(Start, End - Start);
        if (!Entry.empty())
            Names.push_back(Entry.substr(0, Entry.find(':')));
        Start = End + 1;
    }
    // Reached as well when the variable holds nothing but separators.
    if (Names.empty()) {
        if (!Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland")
            Names.push_back("wayland");
        Names.push_back("xcb");
    }
    return Names;
}

// An X server answers at DISPLAY and lets this program in.
bool XServerAnswers()
{
    if (Environment("DISPLAY").empty())
        return false;
    // With a null name xcb reads DISPLAY itself. It returns an object even on failure, so the
    // error is asked for separately and the disconnect is due either way.
    xcb_connection_t* Connection = xcb_connect(nullptr, nullptr);
    const bool Connected = xcb_connection_has_error(Connection) == 0;
    xcb_disconnect(Connection);
    return Connected;
}

// A Wayland compositor listens on WAYLAND_DISPLAY (wayland-0 by default, in
// XDG_RUNTIME_DIR unless the name is a path), and Qt has a Wayland platform.
bool WaylandAnswers()
{
    // A compositor is of no use if Qt has no plugin to talk to it, so this is checked before the
    // socket.
    const QDir Plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    if (Plugins.entryList({ QStringLiteral("libqwayland*.so") }, QDir::Files).isEmpty())
        return false;
    std::string Name = Environment("WAYLAND_DISPLAY");
    if (Name.empty())
        Name = "wayland-0";
    if (Name.front() != '/') {
        const std::string RuntimeFolder = Environment("XDG_RUNTIME_DIR");
        if (RuntimeFolder.empty())
            return false;
        Name = RuntimeFolder + "/" + Name;
    }
    sockaddr_un Address {};
    Address.sun_family = AF_UNIX;
    // The equal case is refused too, since the copy below includes the terminating zero.
    if (Name.size() >= sizeof Address.sun_path)
        return false;
    std::memcpy(Address.sun_path, Name.c_str(), Name.size() + 1);
    const int Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return false;
    // Connecting is the whole test, as nothing is sent; a socket file left behind with no listener
    // fails here.
    const bool Connected = connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
    close(Socket);
    return Connected;
}

} // namespace

bool DisplayAvailable()
{
    for (const std::string& Platform : Platforms()) {
        if (Platform == "xcb") {
            if (XServerAnswers())
                return true;
        } else if (std::string_view(Platform).starts_with("wayland")) {
            if (WaylandAnswers())
                return true;
        } else {
            // Other platforms, such as offscreen, are taken as available without a test.
            return true;
        }
    }
    return false;
}

void SetIconName(QWidget& Window, const std::string& Name)
{
    Window.setWindowIconText(QString::fromStdString(Name));
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!X11 || !X11->connection())
        return;
    // WM_ICON_NAME is of type STRING, Latin-1 text.
    const QByteArray Text = QString::fromStdString(Name).toLatin1();
    // The format of 8 bits makes the length a count of bytes. Calling winId creates the native
    // window if there is none yet.
    xcb_change_property(X11->connection(), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(Window.winId()),
        XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8, static_cast<uint32_t>(Text.size()), Text.constData());
    // xcb only buffers requests; flushing sends the change now.
    xcb_flush(X11->connection());
}

bool DisplayKeepsWindowImages()
{
    // Callers take true to mean there is no need to wait for a redraw, which is the answer for
    // platforms other than X11.
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!X11 || !X11->connection())
        return true;
    // A compositing manager owns this selection while it runs.
    xcb_connection_t* Connection = X11->connection();
    constexpr std::string_view Selection = "_NET_WM_CM_S0";
    // The 1 asks for the atom only if it already exists; if no program has ever named it, no
    // manager can own the selection. Each reply waits for the server.
    xcb_intern_atom_reply_t* Atom = xcb_intern_atom_reply(
        Connection, xcb_intern_atom(Connection, 1, static_cast<uint16_t>(Selection.size()), Selection.data()), nullptr);
    bool Kept = false;
    if (Atom && Atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* Owner
            = xcb_get_selection_owner_reply(Connection, xcb_get_selection_owner(Connection, Atom->atom), nullptr);
        Kept = Owner && Owner->owner != XCB_NONE;
        std::free(Owner);
    }
    // Replies belong to the caller and come from malloc; freeing a null one does nothing.
    std::free(Atom);
    return Kept;
}
