// The window's file dialogs on Qt's offscreen platform: they list a folder
// without opening its files, and leave no settings file behind.

#include "screen/Application.h"
#include "screen/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The names of the files of a folder opened since the watch began.
class TOpenWatch {
public:
    explicit TOpenWatch(const QString& Folder)
        : Handle(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (Handle >= 0)
            inotify_add_watch(Handle, QFile::encodeName(Folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~TOpenWatch()
    {
        if (Handle >= 0)
            close(Handle);
    }
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;

    bool Works() const { return Handle >= 0; }

    QStringList Opened() const
    {
        QStringList Names;
        alignas(inotify_event) char Buffer[4096];
        ssize_t Length = 0;
        while ((Length = read(Handle, Buffer, sizeof Buffer)) > 0)
            for (ssize_t At = 0; At < Length;) {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
                // The folder's own listing is no file's content.
                if (Event->len > 0 && !(Event->mask & IN_ISDIR))
                    Names << QString::fromUtf8(Event->name);
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
            }
        Names.removeDuplicates();
        return Names;
    }

private:
    int Handle;
};

// Runs Step on the first file dialog shown, once its folder has been
// listed and drawn, then closes the dialog.
void OnceListed(std::function<void(QFileDialog&)> Step)
{
    auto* Poll = new QTimer;
    QObject::connect(Poll, &QTimer::timeout, Poll, [Poll, Step = std::move(Step)] {
        auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* Model = Dialog ? Dialog->findChild<QFileSystemModel*>() : nullptr;
        if (!Model || Model->rowCount(Model->index(Dialog->directory().absolutePath())) == 0)
            return;
        Poll->stop();
        Poll->deleteLater();
        // The list and its details view ask for every icon and type.
        QTest::qWait(300);
        (void)Dialog->grab();
        Step(*Dialog);
        Dialog->reject();
    });
    Poll->start(20);
}

void LetClosedDialogsGo()
{
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TFileDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;

public:
    // Where Qt would put the settings it writes: a folder of the test's own.
    QString ConfigFolder() const { return Scratch.filePath(QStringLiteral("config")); }

private slots:
    // Files whose names tell nothing of their type, and names that tell
    // several: Qt's own dialog reads the start of each to tell.
    void ListsAFolderWithoutOpeningItsFiles()
    {
        const QString Folder = Scratch.filePath(QStringLiteral("listed"));
        QVERIFY(QDir().mkpath(Folder));
        const std::vector<std::string> Names = { "kmsg", "data", "README", "a.bin", "b.tmp", "c.mp3" };
        for (const std::string& Name : Names)
            std::ofstream(QDir(Folder).filePath(QString::fromStdString(Name)).toStdString()) << "#!/bin/sh\n";
        QDir::setCurrent(Folder);
        TOpenWatch Watch(Folder);
        QVERIFY(Watch.Works());
        for (const TFileDialogMode Mode : { TFileDialogMode::Open, TFileDialogMode::Save }) {
            TFileDialog Dialog(nullptr, Mode);
            int Listed = 0;
            OnceListed([&](QFileDialog& Shown) {
                Shown.setViewMode(QFileDialog::Detail);
                (void)Shown.grab();
                const auto* Model = Shown.findChild<QFileSystemModel*>();
                const QModelIndex File = Model->index(QDir(Folder).filePath(QStringLiteral("kmsg")));
                // The type is still told, from the name alone.
                QVERIFY(!Model->type(File).isEmpty());
                Listed = Model->rowCount(Model->index(Folder));
            });
            QVERIFY(!Dialog.Execute());
            QVERIFY(Listed > 0);
        }
        LetClosedDialogsGo();
        QCOMPARE(Watch.Opened(), QStringList());
    }

    // Qt's file dialog would keep its history in the user's QtProject.conf.
    void LeavesNoSettings()
    {
        QCOMPARE(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")), ConfigFolder());
        QDir::setCurrent(Scratch.path());
        {
            TFileDialog Dialog(nullptr, TFileDialogMode::Open);
            OnceListed([](QFileDialog&) { /* the dialog is only listed */ });
            QVERIFY(!Dialog.Execute());
            LetClosedDialogsGo();
        }
        QVERIFY(!QFileInfo::exists(ConfigFolder()));
    }
};

int main(int argc, char** argv)
{
    TFileDialogTest Test;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Test.ConfigFolder()));
    TApplication Program(argc, argv);
    Application->Initialize();
    return QTest::qExec(&Test, argc, argv);
}

#include "FileDialogTest.moc"
