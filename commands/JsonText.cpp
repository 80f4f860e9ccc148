#include "commands/JsonText.h"

#include <nettle/base64.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// What a lead byte of UTF-8 announces: the sequence's length, and the range
// its second byte must lie in, which alone rules out overlong forms,
// surrogates and code points past U+10FFFF (RFC 3629, 4). Length 0 for a
// byte that leads nothing.
struct TLead {
    size_t Length;
    unsigned char Low;
    unsigned char High;
};

TLead LeadOf(unsigned char Lead)
{
    if (Lead >= 0xC2 && Lead <= 0xDF)
        return { 2, 0x80, 0xBF };
    if (Lead >= 0xE0 && Lead <= 0xEF)
        return { 3, static_cast<unsigned char>(Lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(Lead == 0xED ? 0x9F : 0xBF) };
    if (Lead >= 0xF0 && Lead <= 0xF4)
        return { 4, static_cast<unsigned char>(Lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(Lead == 0xF4 ? 0x8F : 0xBF) };
    return { 0, 0, 0 };
}

// The length of the valid UTF-8 sequence Text starts with, or 0.
size_t Utf8Length(std::string_view Text)
{
    const auto Byte = [&](size_t Index) { return static_cast<unsigned char>(Text[Index]); };
    if (Byte(0) < 0x80)
        return 1;
    const TLead Lead = LeadOf(Byte(0));
    if (Lead.Length == 0 || Text.size() < Lead.Length || Byte(1) < Lead.Low || Byte(1) > Lead.High)
        return 0;
    for (size_t Index = 2; Index < Lead.Length; ++Index)
        if (Byte(Index) < 0x80 || Byte(Index) > 0xBF)
            return 0;
    return Lead.Length;
}

// The code point of one valid UTF-8 sequence.
unsigned CodePointOf(std::string_view Character)
{
    const auto Lead = static_cast<unsigned char>(Character[0]);
    if (Character.size() == 1)
        return Lead;
    unsigned Code = Lead & (0x7Fu >> Character.size());
    for (size_t Index = 1; Index < Character.size(); ++Index)
        Code = (Code << 6) | (static_cast<unsigned char>(Character[Index]) & 0x3Fu);
    return Code;
}

// Characters a strict reader takes as they are but that change how the
// line shows: the line and paragraph separators, which JavaScript once took
// for line ends, and the controls of bidirectional text, which reorder it.
bool ChangesTheLine(unsigned Code)
{
    return Code == 0x061C || Code == 0x200E || Code == 0x200F || (Code >= 0x2028 && Code <= 0x202E)
        || (Code >= 0x2066 && Code <= 0x2069);
}

std::string UnicodeEscape(unsigned Code)
{
    std::array<char, 8> Text {};
    std::snprintf(Text.data(), Text.size(), "\\u%04x", Code);
    return Text.data();
}

// One character of valid UTF-8 as JSON writes it: quotes, backslashes and
// control characters (C1 too, which terminals obey) escaped, and so are
// those that change how the line shows.
std::string JsonCharacter(std::string_view Character)
{
    switch (Character[0]) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    const unsigned Code = CodePointOf(Character);
    if (Code < 0x20 || (Code >= 0x7F && Code < 0xA0) || ChangesTheLine(Code))
        return UnicodeEscape(Code);
    return std::string(Character);
}

// Text as a JSON string; Exact is false when Text is not valid UTF-8.
std::string JsonString(std::string_view Text, bool& Exact)
{
    constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string Json = "\"";
    Exact = true;
    while (!Text.empty()) {
        const size_t Length = Utf8Length(Text);
        Exact = Exact && Length > 0;
        Json += Length > 0 ? JsonCharacter(Text.substr(0, Length)) : std::string(Replacement);
        Text.remove_prefix(Length > 0 ? Length : 1);
    }
    return Json + "\"";
}

std::string Base64(std::string_view Bytes)
{
    std::string Text(BASE64_ENCODE_RAW_LENGTH(Bytes.size()), '\0');
    base64_encode_raw(Text.data(), Bytes.size(), reinterpret_cast<const uint8_t*>(Bytes.data()));
    return Text;
}

} // namespace

std::string JsonTextMembers(std::string_view Key, std::string_view Text)
{
    bool Exact = true;
    std::string Members = "\"" + std::string(Key) + "\":" + JsonString(Text, Exact);
    if (!Exact)
        Members += ",\"" + std::string(Key) + "_base64\":\"" + Base64(Text) + "\"";
    return Members;
}
