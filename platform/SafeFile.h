#pragma once

#include <cstddef>
#include <string>

// Writes Size bytes to FileName so that the file is replaced whole or not at
// all: the bytes go to a temporary file in the target's folder, are flushed
// to disk, and only then is the temporary renamed over the target. A symbolic
// link is followed and the file it points at is replaced; an existing file
// keeps its permissions. Nothing is left behind on failure.
// Throws EFCreateError when the file cannot be created and EWriteError when
// writing or flushing fails.
void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size);
