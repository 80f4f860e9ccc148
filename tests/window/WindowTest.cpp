// The main window on Qt's offscreen platform: its layout, the state table of
// Open and Save, the error box and the site links, driven through the real
// dialogs and boxes.

// The program defines pread() and mmap() itself, to change a file while it
// is read (or mapped to be read); the C library's checked inline version of
// pread() would clash.
#undef _FORTIFY_SOURCE

#include "TestSupport.h"
#include "WindowTestMain.h"

#include "jpeg/internal/Compressor.h"
#include "platform/Errors.h"
#include "screen/Events.h"
#include "screen/Shell.h"
#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <string>

#include <dlfcn.h>
#include <jerror.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until the stream ends and never asks for the file's size, so it also works for files under
// /proc. A file that cannot be opened gives an empty string, which then fails the comparison with
// the expected bytes.
std::string ReadAll(const QString& Path)
{
    std::ifstream File(Path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
}

// Replaces whatever the file held. The temporary stream is destroyed at the end of the statement,
// which flushes and closes it, so the bytes can be read back as soon as the function returns.
void WriteAll(const QString& Path, const std::string& Bytes)
{
    std::ofstream(Path.toStdString(), std::ios::binary) << Bytes;
}

// The JPEG the engine makes of a file, as the window should save it.
std::string ExpectedJpeg(const QString& Input)
{
    const TestSupport::TBytes Jpeg = TestSupport::JpegOf(TestSupport::MosaicOf(Input.toStdString()));
    return std::string(Jpeg.begin(), Jpeg.end());
}

// The file that is changed at its first read or its mapping, as another
// program that writes to it while Open reads it would: one byte is appended.
struct TChangedAtRead {
    // Set last when a test marks a file, after the three fields below, because the wrappers of
    // mmap() and pread() read those fields as soon as they see it true. It goes back to false at
    // the first hit, so a marked file is changed once.
    std::atomic<bool> Armed = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Name;
};
TChangedAtRead ChangedAtRead;

// Called by the wrappers below before the real call. The cheap flag is tested first, so unmarked
// runs skip fstat(). The exchange comes last, so only a handle on the marked file disarms it, and
// of two threads arriving together just one goes on. Device and inode identify the file whatever
// path it was opened by.
void ChangeIfMarked(int Handle)
{
    struct stat Status = {};
    if (!ChangedAtRead.Armed || ::fstat(Handle, &Status) != 0 || Status.st_dev != ChangedAtRead.Device
        || Status.st_ino != ChangedAtRead.Inode || !ChangedAtRead.Armed.exchange(false))
        return;
    // Append mode keeps the existing bytes, so a file of 300,000 bytes grows to 300,001. The flag
    // is already down here, so nothing the stream itself does can trigger a second change.
    std::ofstream(ChangedAtRead.Name, std::ios::binary | std::ios::app) << 'x';
}

// RTLD_NEXT looks for the name after this program in the search order and so finds the C library's
// function. A plain lookup could return the wrapper itself, which would then call itself without
// end.
template <typename TFunction> TFunction Next(const char* Name)
{
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, Name));
}

// What a message box showed, copied while it was still open, since the box is gone once its
// handler returns. The step that fills it holds a reference, so the object must live until that
// step has run.
struct TSeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    bool CursorRestored = false;
};

// Plays the part of the user in the modal dialogs and boxes a handler
// shows, one step per window, in order. A window nobody expected is
// rejected and counted, so a test never hangs on it.
class TUser : public QObject {
public:
    TUser()
    {
        // A modal dialog blocks the code that opened it but runs an event loop of its own. The
        // timer keeps firing in that loop, which is how a step reaches a window while the test's
        // click has not yet returned.
        connect(&Poll, &QTimer::timeout, this, [this] { Step(); });
        Poll.start(10);
    }

    // Queues a step and returns at once; nothing is typed until a window appears. The name is
    // captured by value, because the step runs later, from the timer. For a window that is no file
    // dialog the step returns false, and Step() counts it as unexpected.
    void TypeInFileDialog(const QString& Name)
    {
        Steps.push_back([this, Name](QWidget* Modal) {
            auto* Dialog = qobject_cast<QFileDialog*>(Modal);
            if (!Dialog)
                return false;
            // The settings are read before Return is pressed, since that can close the dialog.
            // They stay until the next file dialog that is typed in; a cancelled dialog leaves
            // them alone.
            LastFilters = Dialog->nameFilters();
            LastSuffix = Dialog->defaultSuffix();
            LastAsksBeforeReplacing = !Dialog->testOption(QFileDialog::DontConfirmOverwrite);
            // This is the object name of the line edit in Qt's own file dialog, so the step
            // depends on that dialog being used and not the desktop's native one.
            auto* Edit = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            Edit->setText(Name);
            QTest::keyClick(Edit, Qt::Key_Return);
            return true;
        });
    }

    void CancelFileDialog()
    {
        Steps.push_back([](QWidget* Modal) {
            auto* Dialog = qobject_cast<QFileDialog*>(Modal);
            if (!Dialog)
                return false;
            Dialog->reject();
            return true;
        });
    }

    // Works for the success box and the error box alike: the step records what it sees and judges
    // nothing, so the test must check icon and text itself.
    void AcknowledgeBox(TSeenBox& Seen)
    {
        Steps.push_back([&Seen](QWidget* Modal) {
            auto* Box = qobject_cast<QMessageBox*>(Modal);
            if (!Box)
                return false;
            Seen.Title = Box->windowTitle();
            Seen.Text = Box->text();
            Seen.Icon = Box->icon();
            // A null override cursor means that a wait cursor set during the work was already
            // taken back when the box appeared.
            Seen.CursorRestored = QApplication::overrideCursor() == nullptr;
            QTest::mouseClick(Box->button(QMessageBox::Ok), Qt::LeftButton);
            return true;
        });
    }

    // What the last file dialog the user typed in was set up with.
    QStringList LastFilters;
    QString LastSuffix;
    bool LastAsksBeforeReplacing = false;

    int Unexpected = 0;
    // True once the queue is empty. A step that met the wrong kind of window is removed too, so
    // this alone does not show that all went as planned; tests check Unexpected as well.
    bool Done() const { return Steps.empty(); }

private:
    // Runs at each tick of the timer. Without a window to answer it leaves the queue as it is and
    // waits for the next tick, so steps may be queued long before their windows appear.
    void Step()
    {
        QWidget* Modal = UnansweredModal();
        if (!Modal)
            return;
        // With an empty queue the window is unexpected without asking anyone; otherwise the front
        // step decides by its return value. Rejecting the dialog ends its event loop, so the
        // blocked click in the test can return and the test fails on the count.
        if (Steps.empty() || !Steps.front()(Modal)) {
            qWarning("unexpected %s %s", Modal->metaObject()->className(), qPrintable(Modal->windowTitle()));
            ++Unexpected;
            if (auto* Dialog = qobject_cast<QDialog*>(Modal))
                Dialog->reject();
        }
        // The step is removed only after it has run, because popping it earlier would destroy the
        // function while it executes. The test for empty covers a window that came with no step
        // queued.
        if (!Steps.empty())
            Steps.pop_front();
    }

    QTimer Poll;
    // One entry per expected window, the next one in front. Each returns whether the window was of
    // the kind it was queued for.
    std::deque<std::function<bool(QWidget*)>> Steps;
};

// Sends the two events a real drag would bring, entering and then dropping, at the middle of the
// target: (245, 317) in a window of 490 x 634. sendEvent() delivers before it returns, so the data
// on the stack outlives both events.
void DropUrls(QWidget& Target, const QList<QUrl>& Urls)
{
    QMimeData Data;
    Data.setUrls(Urls);
    const QPointF Where(Target.width() / 2.0, Target.height() / 2.0);
    QDragEnterEvent Enter(Where.toPoint(), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Enter);
    QDropEvent Drop(Where, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Drop);
    // The dropped file is opened once the drop has returned.
    QTest::qWait(50);
}

} // namespace

extern "C" {

// Defined in the program, this takes the place of the C library's function for calls bound at load
// time. The change is made before the real call, so the mapping is made of a file that has already
// grown. Anonymous mappings pass -1 as the handle and have no file to compare.
void* mmap(void* Address, size_t Length, int Protection, int Flags, int Handle, off_t Offset) noexcept
{
    static const auto Real = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    if (Handle >= 0)
        ChangeIfMarked(Handle);
    return Real(Address, Length, Protection, Flags, Handle, Offset);
}

// The large-file name of the same call. Forwarding it gives it the same check for the marked file.
void* mmap64(void* Address, size_t Length, int Protection, int Flags, int Handle, off_t Offset) noexcept
{
    return mmap(Address, Length, Protection, Flags, Handle, Offset);
}

// The counterpart of mmap() for a reader that does not map the file. Whichever wrapper meets the
// marked file first changes it and disarms the mark; later calls go straight through.
ssize_t pread(int Handle, void* Buffer, size_t Count, off_t Offset)
{
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    ChangeIfMarked(Handle);
    return Real(Handle, Buffer, Count, Offset);
}

ssize_t pread64(int Handle, void* Buffer, size_t Count, off_t Offset)
{
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    ChangeIfMarked(Handle);
    return Real(Handle, Buffer, Count, Offset);
}
}

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, once per
// row where a slot of the same name ending in _data supplies rows. A failed check returns from the
// slot at once, so whatever must be undone belongs in cleanup() or before the check.
class TWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TDravik> Window;
    // A fresh folder for each test, so file names can repeat between tests. Folder() and Path()
    // use it and are valid only between init() and cleanup().
    std::unique_ptr<QTemporaryDir> Scratch;

    QString Folder() const { return Scratch->path(); }
    QString Path(const QString& Name) const { return Scratch->filePath(Name); }

    // A click as the user makes it, so the handler runs inside the guard.
    static void Press(TButton* Button) { QTest::mouseClick(&Button->Handle(), Qt::LeftButton); }

    // The answer is queued before the click, because the click returns only after the dialog has
    // closed and the handler has finished. No box is expected here: an error box would raise
    // User.Unexpected.
    void Open(TUser& User, const QString& Name)
    {
        User.TypeInFileDialog(Name);
        Press(Window->btn1);
    }

    // Queues two answers, one for the dialog and one for the box that follows. That box may report
    // success or an error; Seen receives either, which is why the failing saves use this method
    // too.
    void Save(TUser& User, const QString& Name, TSeenBox& Seen)
    {
        User.TypeInFileDialog(Name);
        User.AcknowledgeBox(Seen);
        Press(Window->btn2);
    }

    // A file of Size bytes of Value, or of a fixed pattern when Value is negative.
    QString MakeInput(const QString& Name, size_t Size, int Value)
    {
        std::string Bytes(Size, static_cast<char>(Value));
        // The factor 7919 steps through all 251 remainders before repeating: bytes 0 and 1 are 0
        // and 138. The second term shifts the sequence by 131 every 4000 bytes, so byte 4000 is
        // 182 instead of 51 and later parts of the file do not simply repeat the first.
        if (Value < 0)
            for (size_t Index = 0; Index < Size; ++Index)
                Bytes[Index] = static_cast<char>((Index * 7919 + Index / 4000 * 131) % 251);
        WriteAll(Path(Name), Bytes);
        return Path(Name);
    }

private slots:
    // WorkBitmap, Dravik and the shell opener are shared by the whole program, so each test starts
    // by setting them anew. Clearing the opener matters after a test that installed one, since its
    // lambda refers to a local vector that no longer exists.
    void init()
    {
        WorkBitmap.reset();
        Scratch = std::make_unique<QTemporaryDir>();
        Window = std::make_unique<TDravik>();
        Dravik = Window.get();
        SetShellOpener({});
    }

    // Runs after a failed test as well. The window goes before the folder whose files it was
    // working with, and Dravik is cleared so that it does not point at a destroyed window.
    void cleanup()
    {
        Window.reset();
        Dravik = nullptr;
        Scratch.reset();
    }

    void Geometry()
    {
        // Two layouts are accepted, the smaller being 96/120 or 0.8 of the larger, each value
        // rounded: 490 x 634 gives 392 x 507.2, so 392 x 507, and the button width 57 gives 45.6,
        // so 46.
        const double Dpi = Window->screen()->logicalDotsPerInch();
        QVERIFY(Dpi == 120 || Dpi == 96);
        const QSize Expected = Dpi == 120 ? QSize(490, 634) : QSize(392, 507);
        QCOMPARE(Window->size(), Expected);
        // The client area ends at the tool bar's right edge and the banner's bottom.
        QCOMPARE(Window->ClientWidth(), Window->pnl1->Width());
        QCOMPARE(Window->ClientHeight(), Window->img2->Top() + Window->img2->Height());
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(Window->minimumSize(), Window->maximumSize());
        QVERIFY(!(Window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Window->windowFlags() & Qt::WindowMinimizeButtonHint);
        if (Dpi == 120) {
            QCOMPARE(Window->btn3->Handle().geometry(), QRect(424, 8, 57, 33));
            QCOMPARE(Window->img1->Handle().geometry(), QRect(8, 8, 474, 449));
            QCOMPARE(Window->pnl6->Handle().geometry(), QRect(485, 5, 5, 465));
            QCOMPARE(QFontInfo(Window->lbl1->font()).pixelSize(), 20);
        } else {
            QCOMPARE(Window->btn3->Handle().geometry(), QRect(339, 6, 46, 26));
            QCOMPARE(Window->img1->Handle().geometry(), QRect(6, 6, 379, 359));
            QCOMPARE(QFontInfo(Window->lbl1->font()).pixelSize(), 16);
        }
        QCOMPARE(QFontInfo(Window->lbl1->font()).bold(), true);
        // The banner shows whole, scaled with the layout: its red bottom edge is at the window's bottom.
        const QImage Banner = Window->img2->PaintedPicture().toImage();
        QCOMPARE(Banner.size(), Window->img2->Handle().size());
        const QColor Edge = Banner.pixelColor(100, Banner.height() - 2);
        QVERIFY2(Edge.red() > 150 && Edge.green() < 80, qPrintable(Edge.name()));
    }

    void StartState()
    {
        QCOMPARE(Window->windowTitle(), QString::fromUtf8(WindowCaption));
        QCOMPARE(QString::fromStdString(Application->Title()), QStringLiteral("KELVORA Dravik Coverter"));
        QCOMPARE(Window->btn1->Caption(), std::string("Открыть"));
        QCOMPARE(Window->btn2->Caption(), std::string("Сохранить"));
        QCOMPARE(Window->btn3->Caption(), std::string("Выход"));
        QCOMPARE(Window->pnl2->Caption(), std::string("Загрузите файл для преобразования"));
        QVERIFY(!Window->btn2->Enabled());
        QVERIFY(!Window->img1->HasPicture());
        QVERIFY(!WorkBitmap);

        // The hand cursor only on the two site links, and hints on them and
        // on the preview, which names the key of the cell viewer.
        const QString Hint = QStringLiteral("Перейти на сайт \"Kelvora\"");
        // Walks all child widgets, not just the named ones, so a hint or a hand cursor on any
        // other widget fails the test too.
        for (QWidget* Child : Window->findChildren<QWidget*>()) {
            const bool Link = Child == &Window->lbl1->Handle() || Child == &Window->img2->Handle();
            const QString KeyHint = QStringLiteral("Просмотр ячеек: двойной щелчок или F3");
            QCOMPARE(Child->toolTip(), Link ? Hint : Child == &Window->img1->Handle() ? KeyHint : QString());
            QCOMPARE(Child->cursor().shape(), Link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        QCOMPARE(QFontInfo(Window->btn1->font()).family(), QStringLiteral("Tahoma"));

        // Focus starts on Open and moves Open, Save (when enabled), Exit.
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        // Qt gives a widget the application's focus only in an active window, so the window has to
        // be shown first. The focus chain checked next includes Save although it is disabled at
        // this point; Tab merely skips it.
        QCOMPARE(QApplication::focusWidget(), &Window->btn1->Handle());
        QCOMPARE(Window->btn1->nextInFocusChain(), &Window->btn2->Handle());
        QCOMPARE(Window->btn2->nextInFocusChain(), &Window->btn3->Handle());
    }

    // Key_Return is the main key and Key_Enter the one on the keypad; both must reach Open. The
    // key click returns only after the cancelled dialog has closed, so Done() can be checked right
    // after it.
    void EnterPressesOpen()
    {
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        TUser User;
        User.CancelFileDialog();
        QTest::keyClick(Window.get(), Qt::Key_Return);
        QVERIFY(User.Done());
        // Also when no button has focus.
        Window->setFocus();
        User.CancelFileDialog();
        QTest::keyClick(Window.get(), Qt::Key_Enter);
        QVERIFY(User.Done());
        QCOMPARE(User.Unexpected, 0);
    }

    // One window goes through all states in turn, and each part starts from the state the previous
    // one left, so the order of the blocks matters.
    void OpenSaveStates()
    {
        const QString First = MakeInput("first.mp3", 4'000'000, -1);
        const QString Second = MakeInput("second.mp3", 30'000, 0);
        TUser User;

        // Start -> Loaded.
        Open(User, First);
        QCOMPARE(User.LastFilters, QStringList { QStringLiteral("MP3 (*.mp3)") });
        QCOMPARE(User.LastSuffix, QStringLiteral("mp3"));
        QVERIFY(WorkBitmap);
        // Three bytes make a pixel and the picture is square: 1155 x 1155 x 3 = 4,002,075 holds
        // the 4,000,000 bytes, while 1154 x 1154 x 3 = 3,995,148 does not.
        QCOMPARE(WorkBitmap->Width(), 1155);
        QVERIFY(Window->btn2->Enabled());
        QVERIFY(Window->img1->Stretch());
        // Comparing the pixel storage, not the colours, shows that the preview refers to the work
        // bitmap's pixels and holds no second copy of a large picture.
        QVERIFY(Window->img1->Picture().SharesPixelsWith(*WorkBitmap));
        QCOMPARE(Window->img1->PaintedPicture().size(), QSize(474, 449));

        // Loaded -> Saved, with the success box.
        TSeenBox Saved;
        // The name is typed without an extension; the file checked below is out.jpg, so the
        // dialog's default suffix must have been added.
        Save(User, Path("out"), Saved);
        QVERIFY(User.Done());
        QCOMPARE(Saved.Title, QStringLiteral("KELVORA Dravik Coverter"));
        QCOMPARE(Saved.Text, QStringLiteral("Картинка успешно сохранена"));
        QCOMPARE(Saved.Icon, QMessageBox::NoIcon);
        // The label "jpg" without a pattern lists the .jpg files; no question before replacing.
        QCOMPARE(User.LastFilters, QStringList { QStringLiteral("jpg (*.jpg)") });
        QCOMPARE(User.LastSuffix, QStringLiteral("jpg"));
        QVERIFY(!User.LastAsksBeforeReplacing);
        QVERIFY(Saved.CursorRestored);
        const std::string Expected = ExpectedJpeg(First);
        QVERIFY(ReadAll(Path("out.jpg")) == Expected);
        // A successful save releases the work bitmap, yet Save stays enabled and the preview keeps
        // its picture. The next save therefore has only the preview to take its pixels from.
        QVERIFY(!WorkBitmap);
        QVERIFY(Window->btn2->Enabled());
        QVERIFY(Window->img1->HasPicture());

        // Save in the Saved state writes the preview's picture again.
        TSeenBox Again;
        Save(User, Path("again.jpg"), Again);
        QCOMPARE(Again.Text, Saved.Text);
        QVERIFY(ReadAll(Path("again.jpg")) == Expected);

        // Saved -> Loaded with a second file, whose picture the next Save writes.
        Open(User, Second);
        QVERIFY(WorkBitmap);
        QCOMPARE(Window->img1->PaintedPicture().toImage().pixel(200, 200), qRgb(0, 0, 0));
        TSeenBox Third;
        // The file exists already from the save before. Its contents must now be those of the
        // second input, so a save that kept the old file or the old picture would be noticed.
        Save(User, Path("again.jpg"), Third);
        QVERIFY(ReadAll(Path("again.jpg")) == ExpectedJpeg(Second));
        QCOMPARE(User.Unexpected, 0);
    }

    void CancelledDialogsChangeNothing()
    {
        TUser User;
        User.CancelFileDialog();
        Press(Window->btn1);
        QVERIFY(!Window->btn2->Enabled());
        QVERIFY(!Window->img1->HasPicture());

        Open(User, MakeInput("a.mp3", 300, 0));
        // The address is kept to compare identity: the same object must still be there afterwards,
        // not an equal one built anew. Several tests below use the same check.
        const TBitmap* Before = WorkBitmap.get();
        User.CancelFileDialog();
        Press(Window->btn2);
        QVERIFY(User.Done());
        QCOMPARE(WorkBitmap.get(), Before);
        // The one file is the input a.mp3, so the cancelled Save created nothing.
        QCOMPARE(QDir(Folder()).entryList(QDir::Files).size(), 1);
        QCOMPARE(User.Unexpected, 0);
    }

    void FailedOpenChangesNothing_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("missing file") << QStringLiteral("nothere.mp3") << QStringLiteral("No such file or directory");
        QTest::newRow("missing folder") << QStringLiteral("nowhere/a.mp3")
                                        << QStringLiteral("No such file or directory");
    }

    void FailedOpenChangesNothing()
    {
        QFETCH(QString, Name);
        QFETCH(QString, Reason);
        TUser User;
        Open(User, MakeInput("good.mp3", 30'000, 0));
        const TBitmap* Before = WorkBitmap.get();

        TSeenBox Error;
        // Two windows are expected in this order, the dialog and then the error box. A good file
        // was opened before, so there is a picture and an enabled Save button that the failure
        // could wrongly disturb.
        User.TypeInFileDialog(Path(Name));
        User.AcknowledgeBox(Error);
        Press(Window->btn1);
        QVERIFY(User.Done());
        QCOMPARE(Error.Title, QStringLiteral("KELVORA Dravik Coverter"));
        QCOMPARE(Error.Icon, QMessageBox::Critical);
        QVERIFY2(Error.Text.startsWith(QStringLiteral("Cannot open file \"") + Path(Name) + QStringLiteral("\". ")),
            qPrintable(Error.Text));
        QVERIFY(Error.Text.endsWith(Reason + QStringLiteral(".")));
        QVERIFY(Error.CursorRestored);
        QCOMPARE(WorkBitmap.get(), Before);
        QVERIFY(Window->btn2->Enabled());
        QVERIFY(Window->img1->Picture().SharesPixelsWith(*WorkBitmap));
        QCOMPARE(User.Unexpected, 0);
    }

    // A name typed without an extension opens the file of that name when it
    // exists; otherwise the default extension is added.
    void NameTypedWithoutExtension_data()
    {
        QTest::addColumn<QStringList>("Present");
        QTest::addColumn<QString>("Typed");
        // The width tells which of the files was opened, since the plain and the .mp3 file have
        // different sizes. Zero stands for no file opened, so an error box is expected.
        QTest::addColumn<int>("Width");
        QTest::newRow("only the plain name") << QStringList { "plainfile" } << QStringLiteral("plainfile") << 10;
        QTest::newRow("only with extension") << QStringList { "song.mp3" } << QStringLiteral("song") << 100;
        QTest::newRow("typed with extension")
            << QStringList { "band", "band.mp3" } << QStringLiteral("band.mp3") << 100;
        QTest::newRow("neither") << QStringList { "other" } << QStringLiteral("nothing") << 0;
    }

    void NameTypedWithoutExtension()
    {
        QFETCH(QStringList, Present);
        QFETCH(QString, Typed);
        QFETCH(int, Width);
        // 300 bytes make a 10 x 10 picture, 30000 bytes a 100 x 100 one.
        for (const QString& Name : Present)
            MakeInput(Name, Name.endsWith(QStringLiteral(".mp3")) ? 30'000 : 300, 0);
        TUser User;
        TSeenBox Error;
        User.TypeInFileDialog(Path(Typed));
        // The answer is queued only in the row that should fail; in the others a box would count
        // as unexpected. The message must name the path with .mp3 added, showing that the
        // extension was tried last.
        if (Width == 0)
            User.AcknowledgeBox(Error);
        Press(Window->btn1);
        QVERIFY(User.Done());
        QCOMPARE(User.Unexpected, 0);
        if (Width == 0) {
            QCOMPARE(Error.Text,
                QStringLiteral("Cannot open file \"") + Path(Typed + QStringLiteral(".mp3"))
                    + QStringLiteral("\". No such file or directory."));
            QVERIFY(!WorkBitmap);
        } else {
            QVERIFY(WorkBitmap);
            QCOMPARE(WorkBitmap->Width(), Width);
        }
    }

    // An input without bytes is no error: Save becomes enabled, the preview has a picture, and
    // saving ends with the usual success box.
    void EmptyFile()
    {
        TUser User;
        Open(User, MakeInput("empty.mp3", 0, 0));
        QVERIFY(Window->btn2->Enabled());
        QVERIFY(Window->img1->HasPicture());
        TSeenBox Saved;
        Save(User, Path("empty.jpg"), Saved);
        QCOMPARE(Saved.Text, QStringLiteral("Картинка успешно сохранена"));
        QCOMPARE(QFileInfo(Path("empty.jpg")).size(), 0);
    }

    void FailedSaveKeepsEverything_data()
    {
        QTest::addColumn<QString>("Target");
        QTest::newRow("missing folder") << QStringLiteral("nowhere/out.jpg");
        // The input in.mp3 is an ordinary file, so using it as a folder fails for another reason
        // than a folder that does not exist. The test therefore checks only how the message begins
        // and ends.
        QTest::newRow("file as folder") << QStringLiteral("in.mp3/out.jpg");
    }

    void FailedSaveKeepsEverything()
    {
        QFETCH(QString, Target);
        TUser User;
        Open(User, MakeInput("in.mp3", 30'000, 0));
        const TBitmap* Before = WorkBitmap.get();

        TSeenBox Error;
        Save(User, Path(Target), Error);
        QVERIFY(User.Done());
        QCOMPARE(Error.Icon, QMessageBox::Critical);
        QCOMPARE(Error.Title, QStringLiteral("KELVORA Dravik Coverter"));
        QVERIFY2(Error.Text.startsWith(QStringLiteral("Cannot ")), qPrintable(Error.Text));
        QVERIFY(Error.Text.endsWith(QStringLiteral(".")));
        QVERIFY(Error.CursorRestored);
        // The work bitmap must survive the failure, because the second attempt below saves from
        // it; only that success releases it.
        QCOMPARE(WorkBitmap.get(), Before);
        QCOMPARE(User.Unexpected, 0);

        // Save can be tried again and then succeeds.
        TSeenBox Saved;
        Save(User, Path("fine.jpg"), Saved);
        QCOMPARE(Saved.Text, QStringLiteral("Картинка успешно сохранена"));
        QVERIFY(!WorkBitmap);
    }

    void SiteLinksCallTheOpener()
    {
        std::vector<std::string> Opened;
        SetShellOpener([&Opened](const std::string& Address) { Opened.push_back(Address); });
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        QTest::mouseClick(&Window->lbl1->Handle(), Qt::LeftButton);
        QTest::mouseClick(&Window->img2->Handle(), Qt::LeftButton);
        QCOMPARE(Opened, (std::vector<std::string> { DRAVIK_SITE_ADDRESS, DRAVIK_SITE_ADDRESS }));
    }

    // The desktop's opener gets the address as its one argument, untouched by any shell.
    void DefaultOpenerRunsXdgOpen()
    {
        const QString Fake = Path("xdg-open");
        // The script stands in for xdg-open and writes the number of its arguments and the first
        // one to a file beside itself, named after its own path with .args added.
        WriteAll(Fake, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args\"\n");
        QFile::setPermissions(Fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray OldPath = qgetenv("PATH");
        // The test's folder goes first in PATH, so the script is found before an installed
        // xdg-open. The old value is put back before the check, since a failed check would leave
        // the slot with PATH still changed.
        qputenv("PATH", Folder().toUtf8() + ":" + OldPath);
        // The space, the semicolon and the $(...) would each be acted on by a shell. A count of 1
        // and an unchanged address show that it was passed directly as a single argument.
        ShellExecuteA(Window.get(), "Open", "https://kelvora.example/a b;$(false)", nullptr, nullptr, SW_SHOWDEFAULT);
        qputenv("PATH", OldPath);
        // The script runs as a process of its own and may finish later, so the result is polled
        // for a while instead of being read once.
        QTRY_COMPARE(ReadAll(Path("xdg-open.args")), std::string("1\nhttps://kelvora.example/a b;$(false)\n"));
    }

    void ExitStopsTheApplication()
    {
        QVERIFY(!Application->IsTerminated());
        QTest::mouseClick(&Window->btn3->Handle(), Qt::LeftButton);
        QVERIFY(Application->IsTerminated());
    }

    void PreviewScalesOnce()
    {
        TUser User;
        Open(User, MakeInput("big.mp3", 3'000'000, -1));
        // A pixmap's cache key changes when its contents are replaced or altered, so an equal key
        // means the same scaled picture is still in use and was not computed again.
        const qint64 Key = Window->img1->PaintedPicture().cacheKey();
        Window->img1->Handle().repaint();
        QCOMPARE(Window->img1->PaintedPicture().cacheKey(), Key);
    }

    void DropOpensTheFirstFile()
    {
        const QString Zeros = MakeInput("zeros.bin", 30'000, 0);
        TUser User;
        // The first file is all zeros and the second all 255, so a black pixel proves that the
        // first was taken. Their .bin names also show that a drop is not bound to the dialog's
        // .mp3 filter. No step is queued, so any box counts as unexpected.
        DropUrls(*Window, { QUrl::fromLocalFile(Zeros), QUrl::fromLocalFile(MakeInput("ones.bin", 30'000, 255)) });
        QVERIFY(WorkBitmap);
        QVERIFY(Window->btn2->Enabled());
        QCOMPARE(WorkBitmap->GetPixel(50, 50), clBlack);
        QCOMPARE(Window->img1->PaintedPicture().toImage().pixel(100, 100), qRgb(0, 0, 0));
        QCOMPARE(User.Unexpected, 0);
    }

    void FailedDropChangesNothing_data()
    {
        // What is dropped (a name in the test's folder, or an address) and the reason shown.
        QTest::addColumn<QString>("Dropped");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("missing file") << QStringLiteral("gone.mp3") << QStringLiteral("No such file or directory.");
        QTest::newRow("folder") << QStringLiteral("sub") << QString();
        QTest::newRow("web address") << QStringLiteral("https://kelvora.example/a.mp3")
                                     << QStringLiteral("Not a local file.");
    }

    void FailedDropChangesNothing()
    {
        QFETCH(QString, Dropped);
        QFETCH(QString, Reason);
        // Made in every row but needed by the "folder" row, which must drop a folder that exists;
        // otherwise it would only repeat the case of the missing file. That row has no fixed
        // reason, so just the closing full stop is checked.
        QDir(Folder()).mkpath(QStringLiteral("sub"));
        const bool Address = Dropped.startsWith(QStringLiteral("https:"));
        const QUrl Url = Address ? QUrl(Dropped) : QUrl::fromLocalFile(Path(Dropped));
        const QString Shown = Address ? Dropped : Path(Dropped);
        TUser User;
        Open(User, MakeInput("kept.mp3", 30'000, 0));
        const TBitmap* Before = WorkBitmap.get();
        TSeenBox Error;
        // Queued before the drop, because the file is opened while DropUrls() waits, and the error
        // box already needs its answer then.
        User.AcknowledgeBox(Error);
        DropUrls(*Window, { Url });
        QTRY_VERIFY(User.Done());
        QCOMPARE(Error.Icon, QMessageBox::Critical);
        QCOMPARE(Error.Title, QStringLiteral("KELVORA Dravik Coverter"));
        QVERIFY2(Error.Text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(Shown)), qPrintable(Error.Text));
        QVERIFY(Error.Text.endsWith(Reason.isEmpty() ? QStringLiteral(".") : Reason));
        QCOMPARE(WorkBitmap.get(), Before);
        QVERIFY(Window->img1->Picture().SharesPixelsWith(*WorkBitmap));
        QCOMPARE(User.Unexpected, 0);
    }

    // A file named on the command line opens once the message loop runs,
    // through Open's own path: the same picture and the same error box.
    void OpenAtStartOpensAsOpenDoes()
    {
        const QString Input = MakeInput("start.mp3", 4'000'000, -1);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        Window->OpenAtStart(Input.toStdString());
        // Right after the call nothing has been opened, since no events have been handled in
        // between. The polling check that follows runs the event loop, and the file is opened
        // there.
        QVERIFY(!WorkBitmap);
        QTRY_VERIFY(WorkBitmap);
        QCOMPARE(WorkBitmap->Width(), 1155);
        QVERIFY(Window->btn2->Enabled());
        QVERIFY(Window->img1->Stretch());
        QVERIFY(Window->img1->Picture().SharesPixelsWith(*WorkBitmap));
        TUser User;
        TSeenBox Saved;
        Save(User, Path("start.jpg"), Saved);
        QVERIFY(ReadAll(Path("start.jpg")) == ExpectedJpeg(Input));
        QCOMPARE(User.Unexpected, 0);
    }

    // A file that another program changes while Open reads it gives the read
    // error, and the picture shown before stays.
    void AFileChangedWhileOpenedChangesNothing()
    {
        TUser User;
        Open(User, MakeInput("good.mp3", 30'000, 0));
        const TBitmap* Before = WorkBitmap.get();
        const QString Changed = MakeInput("changed.mp3", 300'000, -1);
        struct stat Status = {};
        QCOMPARE(::stat(Changed.toStdString().c_str(), &Status), 0);
        // The mark is set after MakeInput() has written the file, and the flag last of all, so
        // nothing but the opening below can trigger the change.
        ChangedAtRead.Name = Changed.toStdString();
        ChangedAtRead.Device = Status.st_dev;
        ChangedAtRead.Inode = Status.st_ino;
        ChangedAtRead.Armed = true;

        TSeenBox Error;
        User.TypeInFileDialog(Changed);
        User.AcknowledgeBox(Error);
        Press(Window->btn1);
        // Reads the mark and clears it in one step. If it was still set, no wrapper ever saw the
        // file and the test would prove nothing. It is cleared before the check, as a failure
        // returns at once and would leave the mark armed for later tests.
        const bool Read = !ChangedAtRead.Armed.exchange(false);
        QVERIFY2(Read, "the file was neither mapped nor read through pread()");
        QVERIFY(User.Done());
        QCOMPARE(Error.Icon, QMessageBox::Critical);
        QCOMPARE(
            Error.Text, QStringLiteral("Cannot read file \"%1\". The file changed while it was read.").arg(Changed));
        QCOMPARE(WorkBitmap.get(), Before);
        QVERIFY(Window->img1->Picture().SharesPixelsWith(*WorkBitmap));
        QCOMPARE(User.Unexpected, 0);
    }

    // A file whose size the system makes up, as those of /proc are, is read
    // to its end: its picture is that of a copy of its bytes.
    void AFileOfProcIsReadToItsEnd()
    {
        const QString Proc = QStringLiteral("/proc/version");
        // The copy has a true size, so the picture computed from it serves as the reference. A
        // reader that relied on the size reported for the original, which is 0, would get an empty
        // picture instead.
        WriteAll(Path(QStringLiteral("copy.bin")), ReadAll(Proc));
        TUser User;
        Open(User, Proc);
        QVERIFY(WorkBitmap);
        QVERIFY(WorkBitmap->Width() > 0);
        TSeenBox Saved;
        Save(User, Path(QStringLiteral("proc.jpg")), Saved);
        QVERIFY(ReadAll(Path(QStringLiteral("proc.jpg"))) == ExpectedJpeg(Path(QStringLiteral("copy.bin"))));
        QCOMPARE(User.Unexpected, 0);
    }

    void FailedOpenAtStartShowsTheError()
    {
        TUser User;
        TSeenBox Error;
        // The step is queued before the file is named, since the opening and its error box come
        // only when the event loop runs. As no picture was loaded before, the window must end in
        // its start state, with Save disabled.
        User.AcknowledgeBox(Error);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        Window->OpenAtStart(Path("nothere.mp3").toStdString());
        QTRY_VERIFY(User.Done());
        QCOMPARE(Error.Icon, QMessageBox::Critical);
        QCOMPARE(Error.Title, QStringLiteral("KELVORA Dravik Coverter"));
        QCOMPARE(
            Error.Text, QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(Path("nothere.mp3")));
        QVERIFY(Error.CursorRestored);
        QVERIFY(!WorkBitmap);
        QVERIFY(!Window->img1->HasPicture());
        QVERIFY(!Window->btn2->Enabled());
        QCOMPARE(User.Unexpected, 0);
    }

    // libjpeg's lack of memory is said in words, as any other lack of memory,
    // not by libjpeg's code.
    void LibjpegsOutOfMemoryIsSaidInWords_data()
    {
        // Chooses what the handler throws: 0 is libjpeg's own code for lack of memory, 1 is
        // std::bad_alloc, and 2 is another libjpeg code, which must still appear as a number.
        QTest::addColumn<int>("Kind");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("libjpeg") << 0 << QStringLiteral("Out of memory.");
        QTest::newRow("allocation") << 1 << QStringLiteral("Out of memory.");
        QTest::newRow("other libjpeg error") << 2 << QStringLiteral("JPEG error #9.");
    }

    void LibjpegsOutOfMemoryIsSaidInWords()
    {
        QFETCH(int, Kind);
        QFETCH(QString, Expected);
        TUser User;
        TSeenBox Error;
        User.AcknowledgeBox(Error);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        // The handler throws and the test goes on, so RunEventHandler() must keep the exception
        // from leaving it and turn it into the error box. ThrowJpegError() must not return either:
        // in the first row control would reach code 9 and the text would differ.
        RunEventHandler([Kind] {
            if (Kind == 0)
                ThrowJpegError(JERR_OUT_OF_MEMORY);
            if (Kind == 1)
                throw std::bad_alloc();
            ThrowJpegError(9);
        });
        QTRY_VERIFY(User.Done());
        QCOMPARE(Error.Icon, QMessageBox::Critical);
        QCOMPARE(Error.Text, Expected);
        QCOMPARE(User.Unexpected, 0);
    }

    // Open is drawn as the default button: the style gives it an edge of its
    // own, which Exit, an ordinary enabled button, lacks.
    void OpenIsDrawnAsTheDefaultButton()
    {
        QVERIFY(Window->btn1->isDefault());
        QVERIFY(!Window->btn2->isDefault());
        QVERIFY(!Window->btn3->isDefault());
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        const QImage Open = Window->btn1->Handle().grab().toImage();
        const QImage Exit = Window->btn3->Handle().grab().toImage();
        // Takes the middle pixel of the top row, where the button's edge is drawn. Only a
        // difference between the two colours is required, so the test does not depend on the exact
        // colours of the style.
        const QColor OpenEdge = Open.pixelColor(Open.width() / 2, 0);
        const QColor ExitEdge = Exit.pixelColor(Exit.width() / 2, 0);
        QVERIFY2(OpenEdge != ExitEdge, qPrintable(OpenEdge.name() + QStringLiteral(" ") + ExitEdge.name()));
    }
};

int main(int argc, char** argv) { return RunWindowTest<TWindowTest>(argc, argv); }

#include "WindowTest.moc"
