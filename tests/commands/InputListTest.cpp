#include "commands/InputList.h"

#include "commands/BatchInputs.h"

#include "TestSupport.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

using TSeparator = TInputList::TSeparator;

// What a list gives, entry by entry: the name, or "!" and the fault.
std::vector<std::string> EntriesOf(const std::string& FileName, TSeparator Separator)
{
    TInputList List(FileName, Separator);
    std::vector<std::string> Entries;
    for (std::string Name, Fault; List.Next(Name, Fault);)
        Entries.push_back(Fault.empty() ? Name : "!" + Fault);
    return Entries;
}

void WriteText(const std::string& FileName, const std::string& Text)
{
    WriteBytes(FileName, TBytes(Text.begin(), Text.end()));
}

} // namespace

// Empty entries are skipped, a NUL list keeps line ends in its names, and an
// entry too long to be a name fails in its place, the list going on after
// it. The list is longer than one piece read, so that entries, the long one
// too, straddle the pieces; counted ahead it has as many entries.
TEST(InputList, EntriesFaultsAndPieces)
{
    TTempFolder Folder;
    const std::string TooLong(TInputList::MaxNameBytes + 1, 'x');
    const std::string Longest(TInputList::MaxNameBytes, 'y');
    std::vector<std::string> Names;
    for (int Index = 0; Index < 20; ++Index)
        Names.push_back(std::to_string(Index) + std::string(3000, 'n'));
    struct TCase {
        TSeparator Separator;
        char End;
        std::string Where;
    };
    for (const TCase& Case :
        { TCase { TSeparator::Newline, '\n', "Line " }, TCase { TSeparator::Nul, '\0', "Entry " } }) {
        SCOPED_TRACE(Case.Where);
        const std::string Odd = Case.End == '\0' ? "two\nlines" : "tab\tand space ";
        std::string Text = std::string(1, Case.End) + "a" + Case.End + Case.End + Odd + Case.End;
        std::vector<std::string> Expected = { "a", Odd };
        for (const std::string& Name : Names) {
            Text += Name + Case.End;
            Expected.push_back(Name);
        }
        const std::string List = Folder.File("list");
        Text += TooLong + Case.End + Longest + Case.End + "last";
        Expected.push_back("!Cannot read file \"" + List + "\". " + Case.Where + std::to_string(25) + " is longer than "
            + std::to_string(TInputList::MaxNameBytes) + " bytes");
        Expected.push_back(Longest);
        Expected.push_back("last");
        WriteText(List, Text);
        EXPECT_EQ(EntriesOf(List, Case.Separator), Expected);
        EXPECT_EQ(TInputList::CountAhead(List, Case.Separator), static_cast<int64_t>(Expected.size()));
    }
}

// A NUL byte in a list of lines is a list meant for -0: an error, never a
// name cut short.
TEST(InputList, ANulInALineListFails)
{
    TTempFolder Folder;
    const std::string List = Folder.File("list");
    WriteText(List, std::string("a\nb\0c\nd\n", 8));
    TInputList Lines(List, TSeparator::Newline);
    std::string Name;
    std::string Fault;
    ASSERT_TRUE(Lines.Next(Name, Fault));
    EXPECT_EQ(Name, "a");
    try {
        Lines.Next(Name, Fault);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& Error) {
        EXPECT_EQ(Error.Message(),
            "Cannot read file \"" + List
                + "\". Line 2 holds a NUL byte; a list separated by NUL bytes is read with -0");
    }
    EXPECT_THROW(TInputList(Folder.File("missing"), TSeparator::Newline), EFOpenError);
    EXPECT_EQ(TInputList::CountAhead(Folder.File("missing"), TSeparator::Newline), 1);
}

// The tasks of a batch: the names given, then each list's entries, a list
// that cannot be opened and an entry that cannot be a name failing in their
// places; a list's "-" is a file of that name, and every output has its
// name in the folder.
TEST(BatchInputs, TasksInTheirOrder)
{
    TTempFolder Folder;
    const std::string List = Folder.File("list");
    const std::string Missing = Folder.File("missing");
    WriteText(List, "c\n" + std::string(TInputList::MaxNameBytes + 1, 'x') + "\n-\n");
    const std::vector<std::string> Files = { "a.bin", "dir/b.x.bin" };
    const std::vector<std::string> Lists = { Missing, List };
    TBatchInputs Inputs(Files, Lists, TSeparator::Newline, "out", TPictureFormat::Png);
    EXPECT_EQ(Inputs.CountAhead(), 6);
    std::vector<std::string> Tasks;
    for (TBatchTask Task; Inputs.Next(Task); Task = TBatchTask()) {
        std::string Fault;
        if (Task.Failure) {
            try {
                std::rethrow_exception(Task.Failure);
            } catch (const Exception& Error) {
                Fault = " ! " + Error.Message();
            }
        }
        Tasks.push_back(Task.Input + " -> " + Task.Output + Fault);
    }
    const std::vector<std::string> Expected = {
        "a.bin -> out/a.png",
        "dir/b.x.bin -> out/b.x.png",
        Missing + " ->  ! Cannot open file \"" + Missing + "\". No such file or directory",
        "c -> out/c.png",
        List + " ->  ! Cannot read file \"" + List + "\". Line 2 is longer than 4096 bytes",
        "./- -> out/-.png",
    };
    EXPECT_EQ(Tasks, Expected);
}
