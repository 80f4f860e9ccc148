#pragma once

// Every text the program shows, read together.

// The application's title: the caption of every message box. It spells
// "Coverter", unlike the window's caption.
inline constexpr const char* ApplicationTitle = "KELVORA Dravik Coverter";
inline constexpr const char* WindowCaption = "KELVORA Dravik Converter v1.0";

inline constexpr const char* OpenCaption = "Открыть";
inline constexpr const char* SaveCaption = "Сохранить";
inline constexpr const char* ExitCaption = "Выход";
inline constexpr const char* BrandCaption = "KELVORA";
inline constexpr const char* PreviewPrompt = "Загрузите файл для преобразования";
inline constexpr const char* SiteHint = "Перейти на сайт \"Kelvora\"";
inline constexpr const char* SavedMessage = "Картинка успешно сохранена";

inline constexpr const char* OpenFilter = "MP3|*.mp3";
inline constexpr const char* OpenDefaultExt = "mp3";
inline constexpr const char* SaveFilter = "jpg";
inline constexpr const char* SaveDefaultExt = "jpg";

// The cell viewer, and the preview's hint that names the key which opens it.
inline constexpr const char* ViewerCaption = "Просмотр ячеек";
inline constexpr const char* ViewerKey = "F3";
inline constexpr const char* ViewerHint = "Просмотр ячеек: двойной щелчок или %1";
inline constexpr const char* OffsetCaption = "&Смещение";
inline constexpr const char* ViewerEmpty = "Картинки нет: откройте файл";
inline constexpr const char* ViewerEmptyFile = "Файл пуст: в картинке нет ни одной ячейки";
inline constexpr const char* ViewerPrompt = "Наведите указатель на ячейку или введите смещение";
// A cell: its column and row, the file's bytes it covers, how many of its
// pixels are black and of how many, and its verdict.
inline constexpr const char* CellDescription
    = "Ячейка: столбец %1, строка %2 · байты %3 · чёрных пикселей: %4 из %5 · %6";
inline constexpr const char* NoBytes = "—, за концом файла";
inline constexpr const char* BlackCell = "чёрная";
inline constexpr const char* WhiteCell = "белая";
inline constexpr const char* OffsetPrefix = "Смещение %1: ";
inline constexpr const char* OffsetNotANumber = "Смещение — десятичное число или 0x и шестнадцатеричное";
inline constexpr const char* OffsetOutside = "Смещение за концом файла (размер файла в байтах: %1)";
