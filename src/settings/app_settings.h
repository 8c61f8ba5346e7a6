#pragma once

#include "line/line_settings.h"
#include "settings_store.h"
#include "text/text_table.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kt::settings
{

// The four values that survive a restart, as the process holds them. The defaults here are
// the start-up values, kept when the settings key cannot be opened.
struct AppSettings {
    std::int32_t portNumber = 0; // "ScanCommNo"; 0: no port known
    // "ScanBaudRate", taken apart where it is set: the port opens with lineSettingsText.parsed().
    // The program sets it only with setLineSettings(); loading takes it as stored.
    line::LineSettingsText lineSettingsText;
    std::int32_t lineSettingsIndex = 0; // "ScanBaudRateNo"; taken as stored, range unchecked
    std::string languageName;           // "LanguageFlag"
    // "ScanCommDevice": the converter the reader was found on (link::identityText), so that a
    // scan finds it again under another number. nullopt: the key has no such value, and a
    // save writes none; "": the reader was last found on a port that is no converter.
    std::optional<std::string> portDevice{};

    // The one way the program changes the line setting: the row of the line-settings table,
    // its index and its text together, so that the port cannot open at one setting while the
    // other is saved. An index that names no row changes nothing.
    void setLineSettings(int index);
    // The stored index where it selects a list item or names the row to open the port at: the
    // settings file may hold any number, so one outside the table stands for the factory row.
    int usableLineSettingsIndex() const;
    // The row the stored text names, as the port would be opened at it; nullopt when it names
    // none (nothing stored, or a text the table does not hold).
    std::optional<int> lineSettingsRow() const;
};

struct LoadedSettings {
    AppSettings settings;
    text::Language language = text::Language::English; // of the name, matched exactly
};

// Reads the key without creating it. No key: start-up values. A missing value: its default.
// A value of another type: all four defaults. Never fails outward; problems are logged.
LoadedSettings loadSettings(SettingsStore &store);

// Write "ScanCommNo", "ScanBaudRateNo", "ScanBaudRate" (and "ScanCommDevice" where the settings
// hold one) / "LanguageFlag", creating the key when missing and keeping every other value. A
// failure is logged and returned.
SaveResult saveLinkSettings(SettingsStore &store, const AppSettings &settings);
SaveResult saveLanguage(SettingsStore &store, const AppSettings &settings);

} // namespace kt::settings
