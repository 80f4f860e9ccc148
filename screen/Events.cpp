/*
 * Turns whatever an event handler throws into a message for one process-wide reporter.
 */
#include "screen/Events.h"

#include "platform/Errors.h"

#include <atomic>
#include <new>

namespace {

constexpr const char* OutOfMemoryText = "Out of memory";
constexpr const char* UnknownErrorText = "Unknown error";

std::atomic<TErrorReporter> Reporter = nullptr;

void Report(const std::string& Message) noexcept
{
    // Loaded once, so a reporter cleared between the test and the call is not called as null.
    if (const TErrorReporter Show = Reporter.load())
        Show(Message);
}

} // namespace

void SetErrorReporter(TErrorReporter Value) { Reporter = Value; }

void RunEventHandler(const TNotifyEvent& Handler) noexcept
{
    if (!Handler)
        return;
    try {
        Handler();
    } catch (const Exception& Error) {
        Report(Error.Message());
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base, whose handler would show what() instead.
        Report(OutOfMemoryText);
    } catch (const std::exception& Error) {
        Report(Error.what());
    } catch (...) {
        Report(UnknownErrorText);
    }
}
