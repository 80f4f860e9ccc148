/*
 * Shows a picture in a window of its own and tells, in a line at the foot, which bytes of the file
 * a cell covers. ShowPicture supplies the bitmap and the file size on which the later lookups
 * rest. Two inputs then lead to Describe: the pointer over the view, and an offset typed into the
 * field, which goes through ParseOffset and CellOfOffset to mark a cell. Describe chooses the
 * text, and Description works it out from the cell grid.
 */
#include "ui/internal/CellViewer.h"

#include "screen/CellView.h"
#include "screen/Controls.h"
#include "ui/Texts.h"

#include <QBoxLayout>

#include <charconv>

namespace {

// The window's first size, in its own pixels.
constexpr QSize ViewerSize(640, 600);
// Separates the byte ranges of a cell.
constexpr const char* RangeSeparator = ", ";

QString Russian(const char* Text) { return QString::fromUtf8(Text); }

QString Ranges(const std::vector<TByteRange>& Runs)
{
    if (Runs.empty())
        return Russian(NoBytes);
    QStringList Parts;
    // Runs of 0 to 1 and 64 to 65 read "0–1, 64–65".
    for (const TByteRange& Run : Runs)
        Parts << QString::number(Run.First) + QChar(0x2013) + QString::number(Run.Last);
    return Parts.join(QString::fromLatin1(RangeSeparator));
}

} // namespace

std::optional<int64_t> ParseOffset(std::string_view Text)
{
    const size_t First = Text.find_first_not_of(" \t");
    const size_t Last = Text.find_last_not_of(" \t");
    if (First == std::string_view::npos)
        return std::nullopt;
    Text = Text.substr(First, Last - First + 1);
    int Base = 10;
    // from_chars does not accept the prefix, so it is cut off first: " 0x1F " is trimmed to
    // "0x1F", becomes "1F" and is read as 31. A bare "0x" is too short for this branch and fails
    // below, where decimal reading stops at the x.
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Text.remove_prefix(2);
        Base = 16;
    }
    int64_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    // End short of the text's end means something unreadable follows the digits, as in "12a".
    // from_chars takes a minus sign, so that is refused here, "-0" and "0x-5" included. A number
    // too large for int64_t comes back as an Error.
    if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty() || Text[0] == '-')
        return std::nullopt;
    return Value;
}

TCellViewer::TCellViewer(QWidget* Owner)
    : QWidget(Owner, Qt::Window)
{
    setWindowTitle(Russian(ViewerCaption));
    // Qt does not hand a parent's font down to a child that is itself a window.
    if (Owner)
        setFont(Owner->font());
    View = new TCellView(this);
    auto* OffsetLabel = new TLabel(this);
    OffsetLabel->SetCaption(OffsetCaption);
    OffsetEdit = new TEdit(this);
    OffsetLabel->setBuddy(OffsetEdit);
    Foot = new TLabel(this);
    Foot->setWordWrap(true);
    Foot->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* Field = new QHBoxLayout;
    Field->addWidget(OffsetLabel);
    Field->addWidget(OffsetEdit, 1);
    auto* Column = new QVBoxLayout(this);
    Column->addWidget(View, 1);
    Column->addLayout(Field);
    Column->addWidget(Foot);
    resize(ViewerSize);

    View->OnHover = [this](std::optional<TCellPosition> Cell) { Describe(Cell); };
    OffsetEdit->OnEnter = [this] { GoToOffset(); };
    Describe(std::nullopt);
}

void TCellViewer::ShowPicture(const TBitmap& Source, int64_t FileSize)
{
    Picture = Source;
    Size = FileSize;
    // The note speaks of an offset in the previous file.
    OffsetNote.clear();
    View->SetPicture(Picture);
    Describe(std::nullopt);
}

std::string TCellViewer::FootText() const { return Foot->Caption(); }

void TCellViewer::GoToOffset()
{
    const std::optional<int64_t> Offset = ParseOffset(OffsetEdit->Text());
    const std::optional<TCellPosition> Cell = Offset ? CellOfOffset(Size, *Offset) : std::nullopt;
    if (!Offset) {
        OffsetNote = Russian(OffsetNotANumber);
    } else if (!Cell || !Picture.Cells()) {
        OffsetNote = Russian(OffsetOutside).arg(Size);
    } else {
        // The prefix ends in a colon because Describe appends the marked cell's description to it.
        OffsetNote = Russian(OffsetPrefix).arg(*Offset);
        View->MarkCell(*Cell);
    }
    Describe(std::nullopt);
}

// The cell under the pointer, else the marked one with the offset that
// marked it, else what to do.
void TCellViewer::Describe(std::optional<TCellPosition> Cell)
{
    QString Text;
    // Tested first because Description dereferences Cells() without a check.
    if (!Picture.Cells())
        Text = Russian(ViewerEmpty);
    else if (Cell)
        Text = Description(*Cell);
    else if (!OffsetNote.isEmpty())
        Text = OffsetNote + (View->MarkedCell() ? Description(*View->MarkedCell()) : QString());
    else
        Text = Russian(ViewerPrompt);
    Foot->setText(Text);
}

QString TCellViewer::Description(TCellPosition Cell) const
{
    const TCellGrid& Grid = *Picture.Cells();
    const int Black = Grid.BlackCount(Cell.Column, Cell.Row);
    // Each arg fills the lowest-numbered marker left, so this order must match %1 to %6 in
    // CellDescription.
    return Russian(CellDescription)
        .arg(Cell.Column)
        .arg(Cell.Row)
        .arg(Ranges(CellByteRanges(Size, Cell)))
        .arg(Black)
        .arg(PixelsInCell({ Grid.Width(), Grid.Height() }, Cell))
        .arg(Russian(CellTone(Black) == 0 ? BlackCell : WhiteCell));
}
