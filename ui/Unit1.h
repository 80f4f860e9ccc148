#pragma once

#include "convert/Bitmap.h"
#include "screen/Application.h"
#include "screen/Controls.h"
#include "screen/Dialogs.h"
#include "screen/Forms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TCellViewer;

// The main window: a tool bar with Open, Save and Exit and the brand label,
// the framed preview, and the banner. The brand label and the banner open
// the maker's site.
class TDravik : public TForm {
public:
    TDravik();
    ~TDravik() override;

    TImage* img2 = nullptr;
    TPanel* pnl1 = nullptr;
    TLabel* lbl1 = nullptr;
    TButton* btn1 = nullptr;
    TButton* btn2 = nullptr;
    TButton* btn3 = nullptr;
    TPanel* pnl2 = nullptr;
    TImage* img1 = nullptr;
    TPanel* pnl3 = nullptr;
    TPanel* pnl4 = nullptr;
    TPanel* pnl5 = nullptr;
    TPanel* pnl6 = nullptr;
    TOpenDialog* dlgOpen1 = nullptr;
    TSaveDialog* dlgSave1 = nullptr;

    void FormCreate();
    void btn1Click();
    void btn2Click();
    void btn3Click();
    void lbl1Click();
    void img2Click();
    void FormDropFiles(const std::vector<TDroppedFile>& Files);
    // Opens FileName as Open does once the message loop runs, so the window
    // is on screen and an error shows in the same box.
    void OpenAtStart(const std::string& FileName);
    // Shows the cell viewer, made on first asking; it then follows every
    // Open. A double click on the preview or ViewerKey opens it, as the
    // preview's hint says.
    void img1DblClick();
    // The cell viewer; nullptr until it is first shown.
    TCellViewer* Viewer() const { return CellViewer.get(); }

protected:
    TNotifyEvent FindHandler(std::string_view Name) override;

private:
    void OpenFile(const std::string& FileName);
    void OpenSite();
    void UpdateControls();

    std::unique_ptr<TOpenDialog> OpenDialog;
    std::unique_ptr<TSaveDialog> SaveDialog;
    std::unique_ptr<TCellViewer> CellViewer;
    // The size of the file the preview's picture was made from.
    int64_t PictureFileSize = 0;
};

extern TDravik* Dravik;

// The picture of the last Open, until a Save writes and releases it.
extern std::unique_ptr<TBitmap> WorkBitmap;
