#pragma once

#include "screen/Controls.h"

#include <QWidget>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TComponentKind { Panel, Button, Label, Image };
enum class TFormBorderStyle { bsSizeable, bsSingle };
enum class TButtonState { Enabled, Disabled };
enum class TButtonRole { Normal, Default };

// One component of a stored layout. Positions and sizes are in the layout's
// design pixels (DesignDotsPerInch); a Parent of nullptr means the form.
struct TComponentDesc {
    const char* Name = "";
    TComponentKind Kind = TComponentKind::Panel;
    const char* Parent = nullptr;
    TRect Bounds;
    const char* Caption = "";
    TColor Color = clBtnFace;
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    // 0 keeps the form's font; otherwise the font's height in design pixels.
    int FontHeight = 0;
    TFontStyle FontStyle = TFontStyle::Regular;
    TColor FontColor = clWindowText;
    const char* Hint = "";
    bool ShowHint = false;
    TButtonState State = TButtonState::Enabled;
    TButtonRole Role = TButtonRole::Normal;
    int TabOrder = 0;
    // The name of the click handler, looked up with TForm::FindHandler.
    const char* OnClick = "";
    // JPEG bytes of an image's picture.
    std::span<const unsigned char> Picture = {};
};

struct TFormDesc {
    const char* Caption = "";
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    TColor Color = clBtnFace;
    const char* FontName = "";
    int FontHeight = 0;
    std::span<const TComponentDesc> Components = {};
    const char* OnCreate = "";
};

// The density, in pixels per inch, that stored layouts are designed at.
inline constexpr int DesignDotsPerInch = 120;

// Centres Window on its screen with its window manager's frame included:
// at once with the frame Guess, and once more when the window manager has
// framed it, if its frame is another. Without a frame within two seconds (no
// window manager) the window stays where it is.
void KeepCentred(QWidget& Window, const QMargins& Guess);

// One file dropped on a form: a local file's path, or the text of an
// address that names no local file.
class TDroppedFile {
public:
    enum class TKind { LocalFile, Other };
    TDroppedFile(TKind FileKind, std::string Name)
        : Kind(FileKind)
        , Text(std::move(Name))
    {
    }

    // The local path; throws EFOpenError naming the address when it is none.
    std::string LocalFileName() const;

private:
    TKind Kind;
    std::string Text;
};

using TDropFilesEvent = std::function<void(const std::vector<TDroppedFile>& Files)>;

// A top-level window built from a stored layout. The window is centred on
// the screen when first shown; bsSingle fixes its size and drops maximise.
class TForm : public QWidget {
public:
    TForm();

    // Creates the components, scales them from DesignDotsPerInch to the
    // screen's logical density, then runs the creation handler.
    void ReadLayout(const TFormDesc& Layout);

    void SetClientWidth(int Width);
    void SetClientHeight(int Height);
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }

    // Shows the window centred on its screen, its window manager's frame
    // included.
    void ShowCentred();

    // Runs Handler, inside the guard, when the keys Keys name ("F3") are
    // pressed anywhere in the window while no modal window is open.
    void AddShortcut(const std::string& Keys, TNotifyEvent Handler);

    // Layout pixels to screen pixels.
    int Scale(int DesignPixels) const;
    double ScaleFactor() const { return Factor; }

    template <class TComponent> TComponent* Component(std::string_view Name) const
    {
        const auto Found = Components.find(std::string(Name));
        return Found == Components.end() ? nullptr : dynamic_cast<TComponent*>(Found->second);
    }

    // Files dropped on the window; the handler runs after the drop has
    // completed, inside the application's guard. Drops are refused while
    // no handler is set.
    TDropFilesEvent OnDropFiles;

protected:
    // The handler a layout names; a form returns its own methods here.
    virtual TNotifyEvent FindHandler(std::string_view Name);

    void keyPressEvent(QKeyEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    TControl* CreateComponent(const TComponentDesc& Desc, QWidget* Parent);
    void SetClientSize(QSize Size);
    void ApplyTabOrder(const TFormDesc& Layout);

    std::map<std::string, TControl*> Components;
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    double Factor = 1.0;
};
