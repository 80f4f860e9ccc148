#pragma once

#include <memory>
#include <string>

class QAbstractFileIconProvider;
class QWidget;

enum class TFileDialogMode { Open, Save };

// Qt's own file dialog with the settings of a classic Windows one. The
// filter lists "label|pattern" pairs; a label without a pattern lists the
// files with the default extension. The dialog opens in the folder of the
// last chosen file with an empty name field: a name put there beforehand is
// overwritten by the list's selection when the folder finishes loading,
// which can swallow what the user has begun to type. It lists a folder
// without reading its files, so that no file of /proc, /sys or /dev can
// make it wait.
class TFileDialog {
public:
    TFileDialog(QWidget* Owner, TFileDialogMode DialogMode);
    virtual ~TFileDialog();
    TFileDialog(const TFileDialog&) = delete;
    TFileDialog& operator=(const TFileDialog&) = delete;

    // Appended when the user names a file without an extension; an Open
    // dialog takes a name typed without one as it stands when such a file
    // exists.
    void SetDefaultExt(const std::string& Extension) { DefaultExt = Extension; }
    void SetFilter(const std::string& Text) { Filter = Text; }
    // 1 selects the first entry; 0 does as well.
    void SetFilterIndex(int Index) { FilterIndex = Index; }
    const std::string& FileName() const { return ChosenName; }
    void SetTitle(const std::string& Text) { Title = Text; }

    // Shows the modal dialog; true when the user chose a file, whose full
    // path FileName then holds.
    bool Execute();

private:
    QWidget* Parent;
    TFileDialogMode Mode;
    std::string DefaultExt;
    std::string Filter;
    int FilterIndex = 0;
    std::string ChosenName;
    std::string Title;
    std::string Folder;
    // Tells the dialogs' lists each file's icon and type without reading
    // it. It outlives the dialogs it serves: each is deleted soon after it
    // closes, and one still waiting for that at the end is deleted with
    // Owner, after this object, asking for no icon.
    std::unique_ptr<QAbstractFileIconProvider> Icons;
};

// Accepts a typed name of a file that does not exist.
class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(QWidget* Owner)
        : TFileDialog(Owner, TFileDialogMode::Open)
    {
    }
};

// Replaces an existing file without asking.
class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* Owner)
        : TFileDialog(Owner, TFileDialogMode::Save)
    {
    }
};
