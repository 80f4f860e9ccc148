#pragma once

// libpng's error, as the PNG exports throw it.

#include "platform/Errors.h"

// libpng reported an error; the message is the library's own.
class EPNG : public Exception {
    using Exception::Exception;
};

// "Cannot write PNG file "<full path>". <reason>", for FileErrorMessage.
inline constexpr const char* PngErrorFormat = "Cannot write PNG file \"%s\". %s";
