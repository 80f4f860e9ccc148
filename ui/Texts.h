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
