#pragma once

// What the window tests share: the modal window a simulated user answers
// next, and the main of a test program.

#include "screen/Application.h"
#include "ui/Texts.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

// The modal window on the screen that has not been answered yet, marked as
// answered; nullptr when there is none.
inline QWidget* UnansweredModal()
{
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || !Modal->isVisible() || Modal->property("seen").toBool())
        return nullptr;
    Modal->setProperty("seen", true);
    return Modal;
}

// The main of a window test: the application set up as the program sets it
// up, then the test object's functions run.

template <class TTest> int RunWindowTest(int argc, char** argv)
{
    // Qt's file dialogs keep their state (the last folder) in the user's
    // settings: this run has settings of its own, so that no run starts where
    // another left, nor leaves the user's dialogs in /proc.
    const QTemporaryDir Settings;
    qputenv("XDG_CONFIG_HOME", Settings.path().toLocal8Bit());
    TApplication Program(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    TTest Test;
    return QTest::qExec(&Test, argc, argv);
}
