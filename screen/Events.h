#pragma once

#include <functional>
#include <string>

using TNotifyEvent = std::function<void()>;

// Shows the message of an error an event handler threw. Must not throw.
using TErrorReporter = void (*)(const std::string& Message) noexcept;

// Sets where RunEventHandler sends the errors of handlers: the application
// sets its error box here while it exists. nullptr drops them.
void SetErrorReporter(TErrorReporter Reporter);

// The guard every event handler runs in: an exception the handler throws
// ends it and its message goes to the error reporter, never on to Qt.
void RunEventHandler(const TNotifyEvent& Handler) noexcept;
