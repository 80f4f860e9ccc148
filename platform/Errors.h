#pragma once

#include <stdexcept>
#include <string>

// Every error the platform raises derives from Exception and carries the
// message the user is shown, and the errno the system gave for it, if any.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Message, int ErrorNumber = 0)
        : std::runtime_error(Message)
        , Number(ErrorNumber)
    {
    }
    std::string Message() const { return what(); }
    // The errno whose words end the message, or 0 where the reason is the
    // converter's own ("It is the input file").
    int ErrorNumber() const noexcept { return Number; }

private:
    int Number;
};

// The file cannot be opened for reading (missing, no permission, in use, not a file).
class EFOpenError : public Exception {
    using Exception::Exception;
};

// The output file cannot be created.
class EFCreateError : public Exception {
    using Exception::Exception;
};

// Reading an opened file failed.
class EReadError : public Exception {
    using Exception::Exception;
};

// Writing or flushing an output file failed.
class EWriteError : public Exception {
    using Exception::Exception;
};

// The encoder or decoder reported an error; the message names libjpeg's code.
class EJPEG : public Exception {
    using Exception::Exception;
};

// The encoder had not the memory it needed (libjpeg's "Insufficient
// memory"); the message says so in words.
class EJPEGOutOfMemory : public EJPEG {
    using EJPEG::EJPEG;
};

// Too little memory for a bitmap, or a picture too large to be held at all.
class EOutOfMemory : public Exception {
    using Exception::Exception;
};

// "Cannot open file "<full path>". <reason>" and its siblings: Format holds two %s.
std::string FileErrorMessage(const char* Format, const std::string& FileName, const std::string& Reason);

// The system's words for an errno value.
std::string SystemReason(int ErrorNumber);

// Throws TError with FileErrorMessage(Format, FileName, SystemReason(Error)),
// carrying Error.
template <class TError> [[noreturn]] void ThrowFileError(const char* Format, const std::string& FileName, int Error)
{
    throw TError(FileErrorMessage(Format, FileName, SystemReason(Error)), Error);
}

// The absolute, lexically normal form of a path, as shown in messages.
std::string FullPath(const std::string& FileName);

// The text an error box shows: the message with a full stop added when its
// last character sorts after ".".
std::string DisplayText(const std::string& Message);

inline constexpr const char* OpenErrorFormat = "Cannot open file \"%s\". %s";
inline constexpr const char* CreateErrorFormat = "Cannot create file \"%s\". %s";
inline constexpr const char* ReadErrorFormat = "Cannot read file \"%s\". %s";
inline constexpr const char* WriteErrorFormat = "Cannot write file \"%s\". %s";
inline constexpr const char* ConvertErrorFormat = "Cannot convert file \"%s\". %s";
