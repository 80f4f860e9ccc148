#pragma once

#include <functional>
#include <string>

class QWidget;

inline constexpr int SW_SHOWDEFAULT = 10;

// Hands an address to the desktop's opener. The default one starts
// xdg-open without a shell and without waiting; its output is discarded.
using TShellOpener = std::function<void(const std::string& Address)>;

// Replaces the opener (tests watch the calls this way); an empty one
// restores the default.
void SetShellOpener(TShellOpener Opener);

// Opens File with the verb "Open" (the only verb there is); Owner,
// Parameters, Directory and ShowCommand are accepted and not needed here.
// Whether the opener succeeded is not reported, and nothing waits for it.
void ShellExecuteA(
    QWidget* Owner, const char* Verb, const char* File, const char* Parameters, const char* Directory, int ShowCommand);
