#pragma once

#include "screen/Events.h"

#include <QApplication>
#include <QTranslator>

#include <memory>
#include <string>

class TForm;

enum class TMessageIcon { None, Error };

// The program's application object: owns Qt's, the main form and the title
// that captions every message box.
class TApplication {
public:
    TApplication(int& ArgumentCount, char** Arguments);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Loads the window font and the Russian texts of Qt's own dialogs; call
    // before any form is created.
    void Initialize();

    void SetTitle(const std::string& Text) { ApplicationTitle = Text; }
    const std::string& Title() const { return ApplicationTitle; }

    // Creates the main form (the first form created), runs its creation
    // handler inside the guard and stores it in Reference.
    template <class TFormClass> void CreateForm(TFormClass*& Reference)
    {
        auto Form = std::make_unique<TFormClass>();
        Reference = Form.get();
        AdoptForm(std::move(Form));
    }
    TForm* MainForm() const { return Main.get(); }

    // Shows the main form and runs the message loop until Terminate or the
    // window closes; returns the loop's exit code.
    int Run();
    void Terminate();
    // True once Terminate has been called.
    bool IsTerminated() const { return Terminated; }

    // A modal box centred on the screen with one OK button.
    void MessageBox(const std::string& Text, const std::string& Caption, TMessageIcon Icon);

    // Runs one event handler in the guard (RunEventHandler); while the
    // application exists, an error the handler throws is shown in a modal
    // error box captioned with the title, its message with its closing full
    // stop.
    static void HandleEvent(const TNotifyEvent& Handler) noexcept;

private:
    void AdoptForm(std::unique_ptr<TForm> Form);

    std::unique_ptr<QApplication> Qt;
    QTranslator Translator;
    std::string ApplicationTitle;
    std::unique_ptr<TForm> Main;
    bool Terminated = false;
};

// The one application object, set while it exists.
extern TApplication* Application;

// Shows the wait cursor over the whole program while it lives.
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};
