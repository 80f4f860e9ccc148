#include "commands/CommandLine.h"

#include "platform/Process.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// getopt_long gives a long option with no short letter this value plus its
// row's index.
constexpr int LongOnly = 256;

// The tables getopt_long reads: the short letters after "-:" (operands
// handed back in order, a missing value told apart from an unknown option),
// and the long options ended by a row of zeros.
struct TGetoptTables {
    std::string Short = "-:";
    std::vector<option> Long;
};

TGetoptTables TablesFor(std::span<const TOptionRow> Rows)
{
    TGetoptTables Tables;
    for (size_t Index = 0; Index < Rows.size(); ++Index) {
        const TOptionRow& Row = Rows[Index];
        const int Argument = Row.Value ? required_argument : no_argument;
        if (Row.Short != 0) {
            Tables.Short += Row.Short;
            if (Row.Value)
                Tables.Short += ':';
        }
        const int Code = Row.Short != 0 ? static_cast<unsigned char>(Row.Short) : LongOnly + static_cast<int>(Index);
        Tables.Long.push_back({ Row.Long, Argument, nullptr, Code });
    }
    Tables.Long.push_back({ nullptr, 0, nullptr, 0 });
    return Tables;
}

const TOptionRow* RowOf(std::span<const TOptionRow> Rows, int Code)
{
    if (Code >= LongOnly)
        return &Rows[static_cast<size_t>(Code - LongOnly)];
    const auto Found = std::find_if(Rows.begin(), Rows.end(),
        [&](const TOptionRow& Row) { return Row.Short != 0 && static_cast<unsigned char>(Row.Short) == Code; });
    return Found == Rows.end() ? nullptr : &*Found;
}

std::string Quoted(std::string_view Text) { return "'" + std::string(Text) + "'"; }

// Why getopt_long refused the long option Word ("--name" or "--name=value").
std::string LongOptionError(std::span<const TOptionRow> Rows, std::string_view Word)
{
    const std::string_view Name = Word.substr(2, Word.find('=') - 2);
    std::vector<const TOptionRow*> Matches;
    for (const TOptionRow& Row : Rows) {
        if (Name == Row.Long) {
            Matches.assign(1, &Row);
            break;
        }
        if (!Name.empty() && std::string_view(Row.Long).starts_with(Name))
            Matches.push_back(&Row);
    }
    if (Matches.size() > 1) {
        std::string Text = "option " + Quoted(Word) + " is ambiguous; possibilities:";
        for (const TOptionRow* Row : Matches)
            Text += " " + Quoted(std::string("--") + Row->Long);
        return Text;
    }
    if (Matches.size() == 1 && Word.find('=') != std::string_view::npos && !Matches[0]->Value)
        return "option " + Quoted(std::string("--") + Matches[0]->Long) + " takes no value.";
    return "unknown option " + Quoted(Word);
}

// Where getopt_long stands: the argument it reads from, and whether the
// letter it reads next is the first of a group of short options.
struct TPlace {
    int Word = 1;
    bool FirstLetter = true;
};

std::string ReadingError(const TProgramSyntax& Program, int Code, const TPlace& Place, char** Arguments)
{
    const std::string_view Word = Arguments[Place.Word];
    const bool Long = Word.starts_with("--");
    if (Code == ':') {
        const TOptionRow* Row = RowOf(Program.Options, optopt);
        const std::string Name = Long ? std::string("--") + Row->Long : std::string("-") + Row->Short;
        return "option " + Quoted(Name) + " needs " + Row->Value + ".";
    }
    if (Long)
        return LongOptionError(Program.Options, Word);
    if (Place.FirstLetter)
        return "unknown option " + Quoted(Word);
    return "unknown option " + Quoted(std::string("-") + static_cast<char>(optopt)) + " in " + Quoted(Word);
}

} // namespace

std::optional<int> ReadCommandLine(
    const TProgramSyntax& Program, int Count, char** Arguments, const TOptionHandler& Handle)
{
    const TGetoptTables Tables = TablesFor(Program.Options);
    // 0 starts getopt_long afresh; it reports nothing itself.
    optind = 0;
    opterr = 0;
    TPlace Place;
    while (true) {
        Place.Word = std::max(optind, 1);
        // getopt_long's state is global: only the main thread reads the command line.
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        const int Code = getopt_long(Count, Arguments, Tables.Short.c_str(), Tables.Long.data(), nullptr);
        if (Code == -1)
            break;
        std::optional<int> Ended;
        if (Code == '?' || Code == ':')
            return UsageError(Program, ReadingError(Program, Code, Place, Arguments));
        if (Code == 1)
            Ended = Handle(OperandId, optarg);
        else
            Ended = Handle(RowOf(Program.Options, Code)->Id, optarg);
        if (Ended)
            return Ended;
        // A letter that did not end its argument leaves getopt_long on it.
        Place.FirstLetter = optind != Place.Word;
    }
    for (int Index = optind; Index < Count; ++Index)
        if (const std::optional<int> Ended = Handle(OperandId, Arguments[Index]))
            return Ended;
    return std::nullopt;
}

int UsageError(const TProgramSyntax& Program, const std::string& Message)
{
    const std::string Line = std::string(Program.Name) + ": " + EscapedControls(Message) + "\n";
    std::fputs(Line.c_str(), stderr);
    std::fputs(Program.Synopsis, stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", Program.Name);
    return ExitUsage;
}

std::string AsciiLowerCase(std::string Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(),
        [](char Letter) { return Letter >= 'A' && Letter <= 'Z' ? static_cast<char>(Letter - 'A' + 'a') : Letter; });
    return Text;
}
