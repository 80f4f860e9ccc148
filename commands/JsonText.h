#pragma once

// Text as strict JSON, which every parser reads: names of files need not be
// UTF-8, and may hold characters that reorder or break the line they are
// shown in.

#include <string>
#include <string_view>

// Key and Text as one or two members of a JSON object, without braces:
// "Key":"Text", Text escaped as JSON escapes it. A byte of Text that is not
// part of valid UTF-8 is shown as U+FFFD, and the exact bytes follow in a
// second member, "Key_base64", as base64 (RFC 4648).
std::string JsonTextMembers(std::string_view Key, std::string_view Text);
