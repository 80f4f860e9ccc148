#include "platform/Errors.h"

#include <cstring>
#include <filesystem>

std::string FileErrorMessage(const char* Format, const std::string& FileName, const std::string& Reason)
{
    std::string Text;
    const char* Arguments[] = { FileName.c_str(), Reason.c_str() };
    int Next = 0;
    for (const char* P = Format; *P; ++P) {
        // A third %s, or any other % sequence, is copied as it stands. Inserted text is not
        // scanned again, so a %s inside a file name stays as it is.
        if (P[0] == '%' && P[1] == 's' && Next < 2) {
            Text += Arguments[Next++];
            ++P;
        } else {
            Text += *P;
        }
    }
    return Text;
}

std::string SystemReason(int ErrorNumber)
{
    char Buffer[256];
    // The GNU strerror_r returns its text, which need not be in Buffer.
    return strerror_r(ErrorNumber, Buffer, sizeof Buffer);
}

std::string FullPath(const std::string& FileName)
{
    std::error_code Error;
    std::filesystem::path Path = std::filesystem::absolute(FileName, Error);
    if (Error)
        return FileName;
    // A folder is named as it is, without the slash a name may end with.
    std::string Normal = Path.lexically_normal().string();
    if (Normal.size() > 1 && Normal.back() == '/')
        Normal.pop_back();
    return Normal;
}

std::string DisplayText(const std::string& Message)
{
    // A message ending in a letter gains a stop; one ending in "." or "!" does not. The cast makes
    // bytes above 127 compare as large, not negative.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}
