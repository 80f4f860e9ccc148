/*
 * Describes the main window as constant data: a table of components plus one form record that
 * points to it. Each entry ties itself to its container by the name in Parent, and here a
 * container's entry comes before those of its children, as pnl2 does before img1, so keep that
 * order when adding rows. Event handlers are also given as text, so renaming one means changing
 * its string here too.
 */
#include "ui/internal/Unit1Layout.h"

#include "ui/internal/Assets.h"
#include "ui/Texts.h"

namespace {

// Red 200, green 9, blue 9: the brand's red, of the label and the frame.
constexpr TColor BrandRed = 592328;
// Form-wide height; of the entries below, only lbl1 sets its own.
constexpr int FormFontHeight = 13;
// Must fit the 24 units of height that lbl1 has in its Bounds.
constexpr int BrandFontHeight = 20;

using enum TComponentKind;

// One line or two per component, in the order they are created.
// clang-format off
const TComponentDesc Components[] = {
    {.Name = "img2", .Kind = Image, .Bounds = {0, 528, 490, 106}, .Hint = SiteHint, .ShowHint = true,
     .OnClick = "img2Click", .Picture = BannerJpeg()},
    {.Name = "pnl1", .Kind = Panel, .Bounds = {0, 0, 490, 49}, .BevelOuter = TBevelCut::bvRaised, .TabOrder = 0},
    {.Name = "lbl1", .Kind = Label, .Parent = "pnl1", .Bounds = {253, 12, 147, 24}, .Caption = BrandCaption,
     .Color = clBtnFace, .FontHeight = BrandFontHeight, .FontStyle = TFontStyle::Bold, .FontColor = BrandRed,
     .Hint = SiteHint, .ShowHint = true, .OnClick = "lbl1Click"},
    {.Name = "btn1", .Kind = Button, .Parent = "pnl1", .Bounds = {8, 8, 105, 33}, .Caption = OpenCaption,
     .Role = TButtonRole::Default, .TabOrder = 0, .OnClick = "btn1Click"},
    {.Name = "btn2", .Kind = Button, .Parent = "pnl1", .Bounds = {120, 8, 105, 33}, .Caption = SaveCaption,
     .State = TButtonState::Disabled, .TabOrder = 1, .OnClick = "btn2Click"},
    {.Name = "btn3", .Kind = Button, .Parent = "pnl1", .Bounds = {424, 8, 57, 33}, .Caption = ExitCaption,
     .TabOrder = 2, .OnClick = "btn3Click"},
    {.Name = "pnl2", .Kind = Panel, .Bounds = {0, 56, 490, 465}, .Caption = PreviewPrompt, .Color = clWhite,
     .BevelOuter = TBevelCut::bvNone, .TabOrder = 1},
    {.Name = "img1", .Kind = Image, .Parent = "pnl2", .Bounds = {8, 8, 474, 449}},
    {.Name = "pnl3", .Kind = Panel, .Parent = "pnl2", .Bounds = {0, 0, 490, 5}, .Color = BrandRed,
     .BevelOuter = TBevelCut::bvNone, .TabOrder = 0},
    {.Name = "pnl4", .Kind = Panel, .Parent = "pnl2", .Bounds = {0, 460, 490, 5}, .Color = BrandRed,
     .BevelOuter = TBevelCut::bvNone, .TabOrder = 1},
    {.Name = "pnl5", .Kind = Panel, .Parent = "pnl2", .Bounds = {0, -1, 5, 465}, .Color = BrandRed,
     .BevelOuter = TBevelCut::bvNone, .TabOrder = 2},
    {.Name = "pnl6", .Kind = Panel, .Parent = "pnl2", .Bounds = {485, 5, 5, 465}, .Color = BrandRed,
     .BevelOuter = TBevelCut::bvNone, .TabOrder = 3},
};
// clang-format on

} // namespace

// Returns the same object on each call, so callers may keep the reference but cannot alter the
// layout through it.
const TFormDesc& DravikLayout()
{
    // Built on the first call and then reused. Components is filled during static initialization,
    // because its first entry calls BannerJpeg(), so call this only once that has finished, not
    // from another file's static initializer.
    static const TFormDesc Layout = {
        .Caption = WindowCaption,
        .BorderStyle = TFormBorderStyle::bsSingle,
        .Color = clBtnFace,
        .FontName = "Tahoma",
        .FontHeight = FormFontHeight,
        .Components = Components,
        .OnCreate = "FormCreate",
    };
    return Layout;
}
