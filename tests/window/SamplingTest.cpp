// The box filter the preview and the cell viewer scale pictures with, held
// to the very pixels it gave when it was three samplers: the preview's of
// plain rows and of cells, and the viewer's, each a table of pictures and
// sizes whose results' SHA-256 is pinned.

#include "ChildProcess.h"
#include "TestSupport.h"

#include "convert/Conversion.h"
#include "platform/FileStream.h"
#include "screen/CellView.h"
#include "screen/Controls.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString Digest(const QImage& Image)
{
    if (Image.isNull())
        return QStringLiteral("null");
    QCryptographicHash Hash(QCryptographicHash::Sha256);
    for (int Y = 0; Y < Image.height(); ++Y)
        Hash.addData(QByteArrayView(reinterpret_cast<const char*>(Image.constScanLine(Y)), Image.width() * 4));
    return QString::fromLatin1(Hash.result().toHex().left(16));
}

// A picture of many colours, so that each channel is averaged apart.
TBitmap Colours(int Width, int Height)
{
    TBitmap Picture;
    Picture.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* Line = Picture.ScanLine(Y);
        for (int X = 0; X < Width; ++X) {
            Line[3 * X] = static_cast<uint8_t>(X * 7);
            Line[3 * X + 1] = static_cast<uint8_t>(Y * 11);
            Line[3 * X + 2] = static_cast<uint8_t>(X * Y + 3);
        }
    }
    return Picture;
}

} // namespace

class TSamplingTest : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;
    TBitmap Plain;
    TBitmap Cells;

private slots:
    void initTestCase()
    {
        const std::string Input = Scratch.filePath(QStringLiteral("input")).toStdString();
        TestSupport::WriteBytes(Input, TestSupport::RandomBytes(300'001, 7));
        Plain = TestSupport::MosaicOf(Input);
        TFileStream Stream(Input);
        Cells = BuildMosaicFromFile(Stream);
        QVERIFY(Cells.Cells() && !Plain.Cells());
    }

    void PreviewScaling_data()
    {
        QTest::addColumn<QSize>("Size");
        QTest::addColumn<QString>("Mosaic");
        QTest::addColumn<QString>("Colourful");
        QTest::newRow("the preview at 120 ppi") << QSize(474, 449) << "60240ec36c517f3f"
                                                << "9d623c4ff9ce9cfe";
        QTest::newRow("the preview at 96 ppi") << QSize(379, 359) << "bc13f704c9a20836"
                                               << "2f288d13669fe3bb";
        QTest::newRow("down to a few pixels") << QSize(9, 7) << "b36b3140ec590cbb"
                                              << "83608970fc5c76f4";
        QTest::newRow("up, stretched") << QSize(1000, 300) << "2a95fe4a319db995"
                                       << "4c7a7a6e6b2a2712";
        QTest::newRow("one pixel") << QSize(1, 1) << "de00fb5be4800167"
                                   << "037468988299cbf7";
    }

    // The plain mosaic and its cells scale alike, and a picture of colours
    // as it did.
    void PreviewScaling()
    {
        QFETCH(QSize, Size);
        QFETCH(QString, Mosaic);
        QFETCH(QString, Colourful);
        const QImage FromRows = ScaleBitmap(Plain, Size.width(), Size.height());
        QCOMPARE(ScaleBitmap(Cells, Size.width(), Size.height()), FromRows);
        QCOMPARE(Digest(FromRows), Mosaic);
        QCOMPARE(Digest(ScaleBitmap(Colours(37, 23), Size.width(), Size.height())), Colourful);
    }

    void ViewerRendering_data()
    {
        QTest::addColumn<QPointF>("Centre");
        QTest::addColumn<double>("Zoom");
        QTest::addColumn<QString>("Expected");
        const QPointF Middle(Cells.Width() / 2.0, Cells.Height() / 2.0);
        QTest::newRow("whole") << Middle << 1.4 << "8ee10cfa2535083b";
        QTest::newRow("four samples a pixel") << Middle << 0.13 << "1440ba7d37f0a61b";
        QTest::newRow("two samples, off centre") << QPointF(100.5, 41.25) << 0.6 << "d208155724732bdc";
        QTest::newRow("large cells") << QPointF(33.3, 250.9) << 7.7 << "fdc5032b13c8d00e";
        QTest::newRow("a corner, mostly outside") << QPointF(0, Cells.Height()) << 2.5 << "1c01d7fbf3246e42";
    }

    void ViewerRendering()
    {
        QFETCH(QPointF, Centre);
        QFETCH(double, Zoom);
        QFETCH(QString, Expected);
        QCOMPARE(Digest(RenderCells(*Cells.Cells(), Centre, Zoom, QSize(413, 377), 0xFFA0A0A0)), Expected);
    }

    // Short of memory, Qt makes a null picture instead of throwing: the
    // samplers give it back as it is, instead of drawing into nothing.
    void APictureMemoryCannotHoldComesBackNull()
    {
        constexpr rlim_t Room = rlim_t { 64 } << 20;
        constexpr int Side = 8000; // 244 MiB of picture
        const TestSupport::TAddressLimit Limit(Room);
        if (!TestSupport::AddressSpaceIsLimited())
            QSKIP("this machine does not apply a limit of address space");
        QVERIFY(ScaleBitmap(Plain, Side, Side).isNull());
        QVERIFY(ScaleBitmap(Cells, Side, Side).isNull());
        QVERIFY(RenderCells(*Cells.Cells(), QPointF(0, 0), 1.0, QSize(Side, Side), 0xFFA0A0A0).isNull());
    }
};

QTEST_GUILESS_MAIN(TSamplingTest)

#include "SamplingTest.moc"
