#include "ui/internal/CellViewer.h"

#include "screen/CellView.h"
#include "screen/Controls.h"
#include "screen/Forms.h"
#include "ui/Texts.h"

#include <QBoxLayout>

#include <charconv>
#include <limits>
#include <vector>

namespace {

// The window's first size, its margins and the room between its parts, in
// design pixels.
constexpr QSize ViewerSize(640, 600);
constexpr int ViewerMargin = 8;
constexpr int ViewerSpacing = 6;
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

QString CellLine(TCellPosition Cell, const QString& Bytes, int Black, int Pixels)
{
    return Russian(CellDescription)
        .arg(Cell.Column)
        .arg(Cell.Row)
        .arg(Bytes)
        .arg(Black)
        .arg(Pixels)
        .arg(Russian(CellTone(Black) == 0 ? BlackCell : WhiteCell));
}

// The longest line a cell of Grid, a picture of a file of Size bytes, may
// be described with: its last column and row, every run with the largest
// offsets, as many pixels as a cell has, behind the offset that marked it.
QString LongestCellLine(const TCellGrid& Grid, int64_t Size)
{
    const int64_t Last = std::max<int64_t>(Size - 1, 0);
    const std::vector<TByteRange> Runs(CellSize, TByteRange { Last, Last });
    const int Pixels = CellSize * CellSize;
    const int Black = std::string_view(BlackCell).size() >= std::string_view(WhiteCell).size() ? Pixels : 0;
    return Russian(OffsetPrefix).arg(Last)
        + CellLine({ Grid.Columns() - 1, Grid.Rows() - 1 }, Ranges(Runs), Black, Pixels);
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
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Text.remove_prefix(2);
        Base = 16;
    }
    if (Text.empty() || Text[0] == '-')
        return std::nullopt;
    int64_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    if (End != Text.data() + Text.size())
        return std::nullopt;
    if (Error == std::errc::result_out_of_range)
        return std::numeric_limits<int64_t>::max();
    if (Error != std::errc())
        return std::nullopt;
    return Value;
}

TCellViewer::TCellViewer(TForm& Owner)
    : QWidget(&Owner, Qt::Window)
{
    setWindowTitle(Russian(ViewerCaption));
    setFont(Owner.font());
    View = new TCellView(this);
    OffsetLabel = new TLabel(this);
    OffsetLabel->SetCaption(OffsetCaption);
    // In line with the text of the field beside it.
    OffsetLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    OffsetEdit = new TEdit(this);
    OffsetLabel->setBuddy(OffsetEdit);
    Foot = new TWrappedLabel(this);
    Foot->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* Field = new QHBoxLayout;
    Field->setSpacing(Owner.Scale(ViewerSpacing));
    Field->addWidget(OffsetLabel);
    Field->addWidget(OffsetEdit, 1);
    auto* Column = new QVBoxLayout(this);
    const int Margin = Owner.Scale(ViewerMargin);
    Column->setContentsMargins(Margin, Margin, Margin, Margin);
    Column->setSpacing(Owner.Scale(ViewerSpacing));
    Column->addWidget(View, 1);
    Column->addLayout(Field);
    Column->addWidget(Foot);
    resize(Owner.Scale(ViewerSize.width()), Owner.Scale(ViewerSize.height()));

    View->OnHover = [this](std::optional<TCellPosition> Cell) { Describe(Cell); };
    OffsetEdit->OnEnter = [this] { GoToOffset(); };
    ExpectFootTexts();
    Describe(std::nullopt);
}

void TCellViewer::ShowPicture(const TBitmap& Source, int64_t FileSize)
{
    HasPicture = true;
    Picture = Source;
    Size = FileSize;
    MarkedOffset.reset();
    OffsetError.clear();
    View->SetPicture(Picture);
    ExpectFootTexts();
    Describe(std::nullopt);
}

std::string TCellViewer::FootText() const { return Foot->Caption(); }

// A refused offset changes nothing in the view; its reason shows alone.
void TCellViewer::GoToOffset()
{
    const std::optional<int64_t> Offset = ParseOffset(OffsetEdit->Text());
    const std::optional<TCellPosition> Cell = Offset && Picture.Cells() ? CellOfOffset(Size, *Offset) : std::nullopt;
    OffsetError.clear();
    if (!Offset) {
        OffsetError = Russian(OffsetNotANumber);
    } else if (!Cell) {
        OffsetError = Russian(OffsetOutside).arg(Size);
    } else {
        MarkedOffset = *Offset;
        View->MarkCell(*Cell);
    }
    Describe(std::nullopt);
}

// The cell under the pointer, else the answer to the offset typed last,
// else what to do.
void TCellViewer::Describe(std::optional<TCellPosition> Cell)
{
    QString Text;
    if (!HasPicture)
        Text = Russian(ViewerEmpty);
    else if (Cell && Picture.Cells())
        Text = Description(*Cell);
    else if (!OffsetError.isEmpty())
        Text = OffsetError;
    else if (MarkedOffset && View->MarkedCell())
        Text = Russian(OffsetPrefix).arg(*MarkedOffset) + Description(*View->MarkedCell());
    else if (Picture.Empty())
        Text = Russian(ViewerEmptyFile);
    else
        Text = Russian(ViewerPrompt);
    Foot->setText(Text);
}

QString TCellViewer::Description(TCellPosition Cell) const
{
    const TCellGrid& Grid = *Picture.Cells();
    return CellLine(Cell, Ranges(CellByteRanges(Size, Cell)), Grid.BlackCount(Cell.Column, Cell.Row),
        PixelsInCell({ Grid.Width(), Grid.Height() }, Cell));
}

// Every line the foot may show, so that its height, and the field above
// it, stay put.
void TCellViewer::ExpectFootTexts()
{
    QStringList Texts = { Russian(ViewerEmpty), Russian(ViewerEmptyFile), Russian(ViewerPrompt),
        Russian(OffsetNotANumber), Russian(OffsetOutside).arg(Size) };
    if (const TCellGrid* Grid = Picture.Cells())
        Texts << LongestCellLine(*Grid, Size);
    Foot->ExpectTexts(Texts);
}
