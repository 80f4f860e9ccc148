// Open and Save in the window, headless, while the address space is held a
// few MiB above what the process takes, as `ulimit -v` holds it: no other
// thread can get a stack, nor the file its mapping, so both must do their
// work on the threads they have and still write dravik-convert's bytes,
// with the success box. The limit is laid just before the dialog is
// accepted, once Qt has made the dialog, and lifted when the handler ends.

#include "ChildProcess.h"
#include "TestSupport.h"
#include "WindowTestMain.h"

#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

namespace {

// Room left over what the process takes: less than one thread's stack.
constexpr rlim_t Room = rlim_t { 6 } << 20;

// Accepts the file dialogs with Name and the box that follows, holding the
// address space from the dialog's acceptance to the box.
class TLimitedUser : public QObject {
public:
    explicit TLimitedUser(QString Chosen)
        : Name(std::move(Chosen))
    {
        connect(&Poll, &QTimer::timeout, this, [this] { Step(); });
        Poll.start(10);
    }

    std::optional<TestSupport::TAddressLimit> Limit;
    bool Limited = false;
    QString BoxText;
    QMessageBox::Icon BoxIcon = QMessageBox::NoIcon;

private:
    void Step()
    {
        QWidget* Modal = UnansweredModal();
        if (!Modal)
            return;
        if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
            auto* Edit = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            Edit->setText(Name);
            Limit.emplace(Room);
            Limited = TestSupport::AddressSpaceIsLimited();
            QTest::keyClick(Edit, Qt::Key_Return);
        } else if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Limit.reset();
            BoxText = Box->text();
            BoxIcon = Box->icon();
            Box->accept();
        }
    }

    QString Name;
    QTimer Poll;
};

} // namespace

class TLimitedWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;

private slots:
    void OpenAndSaveNeedNoOtherThread()
    {
        const std::string Input = Scratch.filePath(QStringLiteral("song.mp3")).toStdString();
        TestSupport::WriteBytes(Input, TestSupport::RandomBytes(16'000'000, 24));
        const TestSupport::TBytes Expected = TestSupport::JpegOf(TestSupport::MosaicOf(Input));
        TDravik Window;
        Dravik = &Window;
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        {
            TLimitedUser User(QString::fromStdString(Input));
            QTest::mouseClick(&Window.btn1->Handle(), Qt::LeftButton);
            User.Limit.reset();
            if (!User.Limited)
                QSKIP("this machine does not apply a limit of address space");
            QVERIFY(User.BoxText.isEmpty());
            QVERIFY(Window.img1->HasPicture());
        }
        const QString Output = Scratch.filePath(QStringLiteral("picture.jpg"));
        TLimitedUser User(Output);
        QTest::mouseClick(&Window.btn2->Handle(), Qt::LeftButton);
        QCOMPARE(User.BoxText, QString::fromUtf8(SavedMessage));
        QCOMPARE(User.BoxIcon, QMessageBox::NoIcon);
        QVERIFY(TestSupport::ReadBytes(Output.toStdString()) == Expected);
        QCOMPARE(QDir(Scratch.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        Dravik = nullptr;
    }
};

int main(int argc, char** argv) { return RunWindowTest<TLimitedWindowTest>(argc, argv); }

#include "LimitedWindowTest.moc"
