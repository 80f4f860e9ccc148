// The window's picture held by its cells, on Qt's offscreen platform: the
// preview looks as the plain mosaic's did, and the cell viewer opened from
// it describes, finds and shows the cells without changing the main window.

#include "TestSupport.h"
#include "WindowTestMain.h"

#include "convert/Conversion.h"
#include "platform/FileStream.h"
#include "screen/CellView.h"
#include "ui/internal/CellViewer.h"
#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <fstream>

namespace {

// The tests compare QString values, while the texts from Texts.h are plain UTF-8 strings.
QString Russian(const char* Text) { return QString::fromUtf8(Text); }

// What the foot says of a cell of the 25 x 25 picture of 1875 zero bytes:
// a cell's runs lie 75 bytes apart.
QString ZeroCell(int Column, int Row, int Runs, int Width, const char* Verdict)
{
    QStringList Ranges;
    for (int Run = 0; Run < Runs; ++Run) {
        // Three bytes a pixel and 25 pixels a row. For ZeroCell(2, 0, 10, 5) the first run starts
        // at 3 * 20 = 60 and ends at 74, the next starts at 3 * 45 = 135.
        const int First = 3 * ((Row * 10 + Run) * 25 + Column * 10);
        // Both ends are inclusive, hence the - 1, and an en dash stands between them.
        Ranges << QString::number(First) + QChar(0x2013) + QString::number(First + 3 * Width - 1);
    }
    // One argument fills both places of %4, because arg() replaces each occurrence of the lowest
    // marker left. The two numbers are equal here since the input holds only zero bytes, so no
    // pixel is white.
    return QStringLiteral("Ячейка: столбец %1, строка %2 · байты %3 · чёрных пикселей: %4 из %4 · %5")
        .arg(Column)
        .arg(Row)
        .arg(Ranges.join(QStringLiteral(", ")))
        .arg(Runs * Width)
        .arg(Russian(Verdict));
}

// One notch is 120 units of angle, as Qt counts it. A negative Notches turns the wheel the other
// way and zooms out.
void Wheel(QWidget& Target, QPointF Where, int Notches)
{
    QWheelEvent Event(Where, Target.mapToGlobal(Where), QPoint(), QPoint(0, 120 * Notches), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Target, &Event);
}

// With no buttons this is a hover; with the left button held it is the middle of a drag. The
// changed button stays NoButton, since a move presses nothing.
void Move(QWidget& Target, QPointF Where, Qt::MouseButtons Buttons = Qt::NoButton)
{
    QMouseEvent Event(QEvent::MouseMove, Where, Target.mapToGlobal(Where), Qt::NoButton, Buttons, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Event);
}

} // namespace

class TCellWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TDravik> Window;
    std::unique_ptr<QTemporaryDir> Scratch;

    QString MakeInput(const QString& Name, const TestSupport::TBytes& Bytes)
    {
        TestSupport::WriteBytes(Scratch->filePath(Name).toStdString(), Bytes);
        return Scratch->filePath(Name);
    }

    // Opens Name as a drop does, then opens the viewer with a double click
    // on the preview.
    TCellViewer& OpenAndView(const QString& Name)
    {
        // The handler is called directly and not through a posted drop, so an exception from a
        // failed open reaches the caller. FollowsTheNextOpenAndChangesNothingElse depends on that.
        Window->FormDropFiles({ TDroppedFile(TDroppedFile::TKind::LocalFile, Name.toStdString()) });
        QTest::mouseDClick(&Window->img1->Handle(), Qt::LeftButton);
        // Viewer() is null until the double click has made the viewer, so the click must come
        // before this line. The reference is good only while Window lives.
        return *Window->Viewer();
    }

    // The centre of the part of cell (Column, Row) inside a Side x Side
    // picture, as the viewer's view shows it.
    static QPointF CellCentre(const TCellView& View, int Column, int Row, int Side = 25)
    {
        // An edge cell is cut off by the picture: column 2 of a 25 pixel side covers 20 to 25, so
        // its centre is 22.5 and not 25.
        const QPointF Cell(
            (Column * 10 + std::min(Column * 10 + 10, Side)) / 2.0, (Row * 10 + std::min(Row * 10 + 10, Side)) / 2.0);
        // From picture to view coordinates: the point View.Centre() lies in the middle of the
        // view, and one picture pixel is Zoom() view pixels wide.
        return (Cell - View.Centre()) * View.Zoom() + QPointF(View.width() / 2.0, View.height() / 2.0);
    }

private slots:
    void init()
    {
        // The global picture outlives a window, so one left by the test before would otherwise be
        // seen as already loaded.
        WorkBitmap.reset();
        Scratch = std::make_unique<QTemporaryDir>();
        Window = std::make_unique<TDravik>();
        Dravik = Window.get();
        Window->show();
    }

    void cleanup()
    {
        // The window goes before the global pointer to it is cleared, and the folder with the
        // input files goes last.
        Window.reset();
        Dravik = nullptr;
        Scratch.reset();
    }

    // Scaled from the cells, the preview is the plain mosaic's, pixel for
    // pixel, at the preview's sizes at 120 and 96 ppi and beyond.
    void PreviewLooksAsThePlainMosaic()
    {
        // 3,000,000 bytes make a million pixels and 300 bytes a hundred, which is one single cell.
        // The other two sizes leave one byte over when divided by three, so their last pixel is
        // incomplete.
        for (const size_t Size : { size_t { 3'000'000 }, size_t { 300 }, size_t { 4321 }, size_t { 7'340'032 } }) {
            const QString Input = MakeInput(QStringLiteral("input"), TestSupport::RandomBytes(Size, 4));
            const TBitmap Plain = TestSupport::MosaicOf(Input.toStdString());
            TFileStream Stream(Input.toStdString());
            const TBitmap Cells = BuildMosaicFromFile(Stream);
            // Without this check the comparison could pass on two plain bitmaps and say nothing
            // about scaling from cells.
            QVERIFY(Cells.Cells());
            for (const QSize Target : { QSize(474, 449), QSize(379, 359), QSize(2000, 1500) })
                QVERIFY2(ScaleBitmap(Cells, Target.width(), Target.height())
                        == ScaleBitmap(Plain, Target.width(), Target.height()),
                    qPrintable(
                        QStringLiteral("%1 bytes at %2 x %3").arg(Size).arg(Target.width()).arg(Target.height())));
            QCOMPARE(TopLeftImage(Cells, 474, 449), TopLeftImage(Plain, 474, 449));
        }
    }

    void DoubleClickOpensTheViewer()
    {
        // The viewer is made on demand, so a window just opened has none.
        QVERIFY(!Window->Viewer());
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("a.mp3"), TestSupport::RandomBytes(4'000'000, 1)));
        QVERIFY(Viewer.isVisible());
        QCOMPARE(Viewer.windowTitle(), QStringLiteral("Просмотр ячеек"));
        // The least zoom is the one that shows the whole picture, and the viewer starts there.
        QCOMPARE(Viewer.View->Zoom(), Viewer.View->LeastZoom());
        QCOMPARE(QString::fromStdString(Viewer.FootText()), Russian(ViewerPrompt));
        // Drawn from the cells: nothing has turned the picture into rows.
        (void)Viewer.grab();
        QVERIFY(WorkBitmap && WorkBitmap->Cells());
    }

    void HoverDescribesTheCell()
    {
        // 1875 bytes are 625 pixels, a 25 x 25 picture. Its cells form a 3 x 3 grid whose last
        // column and last row are only five pixels thick.
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("zeros"), TestSupport::TBytes(1875, 0)));
        TCellView& View = *Viewer.View;
        const auto FootAt = [&](int Column, int Row) {
            Move(View, CellCentre(View, Column, Row));
            return QString::fromStdString(Viewer.FootText());
        };
        // A whole cell: ten runs of ten pixels, 100 black ones, and so a black verdict.
        QCOMPARE(FootAt(0, 0), ZeroCell(0, 0, 10, 10, BlackCell));
        // The right edge: five pixels a row, all black, and still white.
        QCOMPARE(FootAt(2, 0), ZeroCell(2, 0, 10, 5, WhiteCell));
        // The bottom edge: five runs of ten give 50 black pixels, and the verdict is white
        // although none of them is white. The corner cell below has just 25.
        QCOMPARE(FootAt(1, 2), ZeroCell(1, 2, 5, 10, WhiteCell));
        QCOMPARE(FootAt(2, 2), ZeroCell(2, 2, 5, 5, WhiteCell));
        // This point in the view's corner lies beside the picture, so the foot must drop the last
        // cell and go back to the prompt.
        Move(View, QPointF(1, 1));
        QCOMPARE(QString::fromStdString(Viewer.FootText()), Russian(ViewerPrompt));
    }

    void OffsetMarksItsCell_data()
    {
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<int>("Column");
        QTest::addColumn<int>("Row");
        QTest::addColumn<QString>("Foot");
        const QString Outside = Russian(OffsetOutside).arg(1875);
        const QString NotANumber = Russian(OffsetNotANumber);
        QTest::newRow("first byte") << "0" << 0 << 0 << "Смещение 0: " + ZeroCell(0, 0, 10, 10, BlackCell);
        QTest::newRow("last byte of the first row")
            << "74" << 2 << 0 << "Смещение 74: " + ZeroCell(2, 0, 10, 5, WhiteCell);
        QTest::newRow("first of the second, in hex")
            << "0x4B" << 0 << 0 << "Смещение 75: " + ZeroCell(0, 0, 10, 10, BlackCell);
        QTest::newRow("last byte, with spaces")
            << " 1874 " << 2 << 2 << "Смещение 1874: " + ZeroCell(2, 2, 5, 5, WhiteCell);
        QTest::newRow("past the end") << "1875" << -1 << -1 << Outside;
        QTest::newRow("far past, in hex") << "0xFFFFFFFFFF" << -1 << -1 << Outside;
        QTest::newRow("the largest offset") << "9223372036854775807" << -1 << -1 << Outside;
        QTest::newRow("beyond 64 bits") << "99999999999999999999999" << -1 << -1 << Outside;
        QTest::newRow("beyond 64 bits, in hex") << "0x10000000000000000" << -1 << -1 << Outside;
        QTest::newRow("negative") << "-1" << -1 << -1 << NotANumber;
        QTest::newRow("hex without digits") << "0x" << -1 << -1 << NotANumber;
        QTest::newRow("not a number") << "12abc" << -1 << -1 << NotANumber;
        QTest::newRow("empty") << "" << -1 << -1 << NotANumber;
    }

    void OffsetMarksItsCell()
    {
        QFETCH(QString, Typed);
        QFETCH(int, Column);
        QFETCH(int, Row);
        QFETCH(QString, Foot);
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("zeros"), TestSupport::TBytes(1875, 0)));
        Viewer.OffsetEdit->setText(Typed);
        QTest::keyClick(Viewer.OffsetEdit, Qt::Key_Return);
        QCOMPARE(QString::fromStdString(Viewer.FootText()), Foot);
        const std::optional<TCellPosition> Marked = Viewer.View->MarkedCell();
        if (Column < 0) {
            QVERIFY(!Marked);
            return;
        }
        // QVERIFY leaves the test when it fails, so Marked is dereferenced below only when it
        // holds a cell.
        QVERIFY(Marked);
        QCOMPARE(Marked->Column, Column);
        QCOMPARE(Marked->Row, Row);
        // The marked cell is at the centre, as large as a cell may be shown.
        const std::optional<TCellPosition> AtCentre
            = Viewer.View->CellAt(QPointF(Viewer.View->width() / 2.0, Viewer.View->height() / 2.0));
        QVERIFY(AtCentre && *AtCentre == *Marked);
        // A cell is ten picture pixels wide, so Zoom() * 10 is its width on the screen. It must
        // reach 24 unless the zoom is already at its limit.
        QVERIFY(Viewer.View->Zoom() * 10 >= 24 || Viewer.View->Zoom() == Viewer.View->MostZoom());
    }

    // Another offset refused: its reason alone, and the mark stays.
    void ARefusedOffsetShowsAlone()
    {
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("zeros"), TestSupport::TBytes(1875, 0)));
        for (const char* Typed : { "74", "12abc" }) {
            Viewer.OffsetEdit->setText(QString::fromLatin1(Typed));
            QTest::keyClick(Viewer.OffsetEdit, Qt::Key_Return);
        }
        QCOMPARE(QString::fromStdString(Viewer.FootText()), Russian(OffsetNotANumber));
        QVERIFY(Viewer.View->MarkedCell() && *Viewer.View->MarkedCell() == (TCellPosition { 2, 0 }));
    }

    // The key the preview's hint names opens the viewer too, before any
    // Open and after an empty file, and the foot says which it is.
    void TheHintsKeyOpensTheViewer()
    {
        QCOMPARE(Window->img1->Handle().toolTip(), QStringLiteral("Просмотр ячеек: двойной щелчок или F3"));
        QVERIFY(QTest::qWaitForWindowActive(Window.get()));
        QTest::keyClick(Window.get(), Qt::Key_F3);
        QVERIFY(Window->Viewer() && Window->Viewer()->isVisible());
        QCOMPARE(QString::fromStdString(Window->Viewer()->FootText()), Russian(ViewerEmpty));
        const QString Empty = MakeInput(QStringLiteral("empty"), {});
        Window->FormDropFiles({ TDroppedFile(TDroppedFile::TKind::LocalFile, Empty.toStdString()) });
        QCOMPARE(QString::fromStdString(Window->Viewer()->FootText()), Russian(ViewerEmptyFile));
        Window->Viewer()->OffsetEdit->setText(QStringLiteral("0"));
        QTest::keyClick(Window->Viewer()->OffsetEdit, Qt::Key_Return);
        QCOMPARE(QString::fromStdString(Window->Viewer()->FootText()), Russian(OffsetOutside).arg(0));
    }

    void KeysZoomAndPan_data()
    {
        QTest::addColumn<int>("Key");
        QTest::addColumn<double>("Zoomed");
        QTest::addColumn<QPointF>("Steps");
        QTest::newRow("+") << int { Qt::Key_Plus } << 1.25 << QPointF(0, 0);
        QTest::newRow("=") << int { Qt::Key_Equal } << 1.25 << QPointF(0, 0);
        QTest::newRow("-") << int { Qt::Key_Minus } << 0.8 << QPointF(0, 0);
        QTest::newRow("left") << int { Qt::Key_Left } << 1.0 << QPointF(-1, 0);
        QTest::newRow("right") << int { Qt::Key_Right } << 1.0 << QPointF(1, 0);
        QTest::newRow("up") << int { Qt::Key_Up } << 1.0 << QPointF(0, -1);
        QTest::newRow("down") << int { Qt::Key_Down } << 1.0 << QPointF(0, 1);
    }

    // The view has the focus when the viewer opens; each key acts about the
    // view's centre, an arrow by an eighth of its smaller side.
    void KeysZoomAndPan()
    {
        QFETCH(int, Key);
        QFETCH(double, Zoomed);
        QFETCH(QPointF, Steps);
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("a"), TestSupport::RandomBytes(3'000'000, 2)));
        TCellView& View = *Viewer.View;
        QVERIFY(QTest::qWaitForWindowActive(&Viewer));
        QCOMPARE(QApplication::focusWidget(), &View);
        Wheel(View, QPointF(View.width() / 2.0, View.height() / 2.0), 8);
        const double Zoom = View.Zoom();
        const QPointF Centre = View.Centre();
        QTest::keyClick(&View, static_cast<Qt::Key>(Key));
        QCOMPARE(View.Zoom(), Zoom * Zoomed);
        QCOMPARE(View.Centre(), Centre + Steps * (std::min(View.width(), View.height()) / 8.0 / Zoom));
    }

    // Home, or zooming all the way out, by key or wheel and about any
    // point, shows the whole picture in the middle of the view.
    void ZoomedOutThePictureIsWholeAndCentred()
    {
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("a"), TestSupport::RandomBytes(3'000'000, 2)));
        TCellView& View = *Viewer.View;
        const QPointF Middle(500, 500);
        const auto Away = [&] {
            Wheel(View, QPointF(View.width() * 0.1, View.height() * 0.2), 6);
            QTest::keyClick(&View, Qt::Key_Right);
            QVERIFY(View.Zoom() > View.LeastZoom() && View.Centre() != Middle);
        };
        Away();
        QTest::keyClick(&View, Qt::Key_Home);
        QCOMPARE(View.Zoom(), View.LeastZoom());
        QCOMPARE(View.Centre(), Middle);
        Away();
        Wheel(View, QPointF(View.width() * 0.9, View.height() * 0.1), -100);
        QCOMPARE(View.Centre(), Middle);
        Away();
        for (int Press = 0; Press < 40; ++Press)
            QTest::keyClick(&View, Qt::Key_Minus);
        QCOMPARE(View.Zoom(), View.LeastZoom());
        QCOMPARE(View.Centre(), Middle);
    }

    // The foot's lines wrap in a narrow viewer; the field above stays put
    // whatever the foot says.
    void TheFieldStaysAsTheFootWraps()
    {
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("zeros"), TestSupport::TBytes(30'000'000, 0)));
        Viewer.resize(Viewer.width() / 2, Viewer.height());
        QTest::qWait(20);
        const QRect Field = Viewer.OffsetEdit->geometry();
        const int Lines = Viewer.Foot->height() / Viewer.Foot->fontMetrics().lineSpacing();
        Viewer.OffsetEdit->setText(QStringLiteral("29999999"));
        QTest::keyClick(Viewer.OffsetEdit, Qt::Key_Return);
        QTest::qWait(20);
        QCOMPARE(Viewer.OffsetEdit->geometry(), Field);
        Move(*Viewer.View, QPointF(1, 1));
        QTest::qWait(20);
        QCOMPARE(Viewer.OffsetEdit->geometry(), Field);
        // Room for the longest line was kept from the start.
        QVERIFY(Lines >= 3);
    }

    // The viewer's layout is drawn at 120 ppi as the main window's is, and
    // scaled with it; its label is centred on its field's line.
    void ViewerScalesAsTheWindow()
    {
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("zeros"), TestSupport::TBytes(1875, 0)));
        const double Dpi = Viewer.screen()->logicalDotsPerInch();
        QCOMPARE(Viewer.size(), QSize(qRound(640 * Dpi / 120), qRound(600 * Dpi / 120)));
        QCOMPARE(Viewer.font(), Window->font());
        QCOMPARE(Viewer.View->x(), qRound(8 * Dpi / 120));
        const QRect Label = Viewer.OffsetLabel->geometry();
        const QRect Field = Viewer.OffsetEdit->geometry();
        QVERIFY(std::abs(Label.center().y() - Field.center().y()) <= 1);
        QVERIFY(Viewer.OffsetLabel->alignment() & Qt::AlignVCenter);
        Viewer.grab().save(QStringLiteral(DRAVIK_SCREENSHOTS "/viewer-%1ppi.png").arg(qRound(Dpi)));
    }

    void WheelZoomsAndDragPans()
    {
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("a"), TestSupport::RandomBytes(3'000'000, 2)));
        TCellView& View = *Viewer.View;
        // The pointer is well off the centre on purpose: a zoom about the view's centre would
        // carry another cell under it and fail the checks below.
        const QPointF Pointer(View.width() * 0.33, View.height() * 0.57);
        const std::optional<TCellPosition> Under = View.CellAt(Pointer);
        QVERIFY(Under);
        Wheel(View, Pointer, 1);
        QVERIFY(View.Zoom() > View.LeastZoom());
        QCOMPARE(View.CellAt(Pointer)->Column, Under->Column);
        QCOMPARE(View.CellAt(Pointer)->Row, Under->Row);
        Wheel(View, Pointer, 100);
        QCOMPARE(View.Zoom(), View.MostZoom());
        // At the largest zoom three cells span at least the shorter side of the view; the - 1
        // leaves room for rounding.
        QVERIFY(View.Zoom() * 10 * 3 >= std::min(View.width(), View.height()) - 1);

        // A drag of 50 x 20 pixels moves the picture with the pointer.
        const QPointF Before = View.Centre();
        QTest::mousePress(&View, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        Move(View, QPointF(250, 220), Qt::LeftButton);
        QTest::mouseRelease(&View, Qt::LeftButton, Qt::NoModifier, QPoint(250, 220));
        // The picture follows the pointer, so the centre moves the opposite way, in picture
        // pixels. At a zoom of 10 the drag would take 5 from x and 2 from y.
        QCOMPARE(View.Centre(), Before - QPointF(50, 20) / View.Zoom());

        // A thin grid between the cells at this zoom.
        const QImage Shown = View.grab().toImage();
        // The first cell boundary at or right of the centre, in view pixels. With the centre at x
        // = 503 it is the one at 510, seven picture pixels to the right.
        const double Boundary
            = (std::ceil(View.Centre().x() / 10) * 10 - View.Centre().x()) * View.Zoom() + View.width() / 2.0;
        QCOMPARE(QColor(Shown.pixel(static_cast<int>(Boundary), View.height() / 2)), QColor(128, 128, 128));
        Shown.save(QStringLiteral(DRAVIK_SCREENSHOTS "/viewer-zoomed.png"));

        Wheel(View, Pointer, -100);
        QCOMPARE(View.Zoom(), View.LeastZoom());
        View.grab().save(QStringLiteral(DRAVIK_SCREENSHOTS "/viewer-whole.png"));
    }

    // The next Open shows its picture whole; a failed one, Save and the
    // viewer change nothing of each other.
    void FollowsTheNextOpenAndChangesNothingElse()
    {
        TCellViewer& Viewer = OpenAndView(MakeInput(QStringLiteral("zeros"), TestSupport::TBytes(1875, 0)));
        // Byte 100 is in pixel 33, at column 8 of the second pixel row, so cell (0, 0) gets
        // marked.
        Viewer.OffsetEdit->setText(QStringLiteral("100"));
        QTest::keyClick(Viewer.OffsetEdit, Qt::Key_Return);
        QVERIFY(Viewer.View->MarkedCell());
        const QString Foot = QString::fromStdString(Viewer.FootText());

        // The open of a file that does not exist must throw, and the viewer must keep both its
        // foot and its mark.
        bool Failed = false;
        try {
            Window->FormDropFiles(
                { TDroppedFile(TDroppedFile::TKind::LocalFile, Scratch->filePath("gone").toStdString()) });
        } catch (const std::exception&) {
            Failed = true;
        }
        QVERIFY(Failed);
        QCOMPARE(QString::fromStdString(Viewer.FootText()), Foot);
        QVERIFY(Viewer.View->MarkedCell());

        // 30,000 bytes of 255 are a white picture of 100 x 100, different from the first in both
        // size and colour.
        const QString Second = MakeInput(QStringLiteral("ones"), TestSupport::TBytes(30'000, 255));
        Window->FormDropFiles({ TDroppedFile(TDroppedFile::TKind::LocalFile, Second.toStdString()) });
        QVERIFY(!Viewer.View->MarkedCell());
        QCOMPARE(Viewer.View->Zoom(), Viewer.View->LeastZoom());
        // Cell (9, 9) is the last one of the 100 pixel side and is not cut off, so the foot counts
        // out of 100.
        Move(*Viewer.View, CellCentre(*Viewer.View, 9, 9, 100));
        QVERIFY(
            QString::fromStdString(Viewer.FootText()).endsWith(QStringLiteral("чёрных пикселей: 0 из 100 · белая")));
        QVERIFY(Window->btn2->Enabled());
        QCOMPARE(WorkBitmap->Width(), 100);
        // The viewer opened earlier is updated in place; the second open makes no new one.
        QVERIFY(Window->Viewer() == &Viewer);
    }
};

int main(int argc, char** argv)
{
    QDir().mkpath(QStringLiteral(DRAVIK_SCREENSHOTS));
    return RunWindowTest<TCellWindowTest>(argc, argv);
}

#include "CellWindowTest.moc"
