/*
 * Maps the settings the program keeps across restarts to named store values: loadSettings takes
 * the store's values, checks each of the four names against its expected type, and resets all four
 * to defaults() when any one has the wrong type, while the port device is checked on its own.
 * setLineSettings keeps the line index and its text from one table row. The two save functions
 * write the link values and the language separately, each passing the store only its own pairs.
 */
#include "settings/app_settings.h"

#include "line/line_table.h"
#include "settings/reg_format.h"
#include "settings/settings_log.h"
#include "text/text_table.h"

#include <string_view>

namespace kt::settings
{
namespace
{

constexpr const char *kPortName = "ScanCommNo";
constexpr const char *kLineTextName = "ScanBaudRate";
constexpr const char *kLineIndexName = "ScanBaudRateNo";
constexpr const char *kLanguageName = "LanguageFlag";
constexpr const char *kPortDeviceName = "ScanCommDevice";

// What a key that exists but lacks a value gives, and what a damaged key gives for all four.
AppSettings defaults()
{
    AppSettings settings;
    // Goes through setLineSettings so the default index and text come from the same table row.
    settings.setLineSettings(line::kFactoryLineSettingsIndex);
    settings.languageName = std::string(text::languageName(text::Language::English));
    return settings;
}

// Value names are case-insensitive, as in the registry.
const Value *findValue(const KeyValues &values, std::string_view name)
{
    for (const auto &[stored, value] : values) {
        if (reg::sameName(stored, name))
            return &value;
    }
    return nullptr;
}

const char *typeName(Value::Type type)
{
    switch (type) {
    case Value::Type::Dword:
        return "a 32-bit integer";
    case Value::Type::String:
        return "a string";
    case Value::Type::Other:
        break;
    }
    return "another type, or unreadable";
}

} // namespace

void AppSettings::setLineSettings(int index)
{
    if (!line::isLineSettingsIndex(index))
        return;
    lineSettingsIndex = index;
    // The index was checked just above, so the cast cannot turn a negative number into a huge one.
    lineSettingsText = std::string(line::kLineSettings[static_cast<std::size_t>(index)].text);
}

int AppSettings::usableLineSettingsIndex() const
{
    // A stored 99, say, that names no table row reads here as the factory index, while the field
    // itself keeps 99.
    return line::isLineSettingsIndex(lineSettingsIndex) ? lineSettingsIndex
                                                        : line::kFactoryLineSettingsIndex;
}

std::optional<int> AppSettings::lineSettingsRow() const
{
    return line::lineSettingsIndexNamedBy(lineSettingsText.text());
}

LoadedSettings loadSettings(SettingsStore &store)
{
    LoadedSettings loaded;
    const auto values = store.load();
    // Without values the result keeps the plain AppSettings members (index 0, empty language
    // name), not defaults().
    if (!values)
        return loaded; // the store has logged why

    AppSettings s = defaults();
    bool isDamaged = false;
    // A missing value and a wrong-typed one both give null, but only the wrong type marks the key
    // as damaged; a missing value keeps its default.
    const auto check = [&](const char *name, Value::Type expected) -> const Value * {
        const Value *value = findValue(*values, name);
        if (value == nullptr || value->type == expected)
            return value;
        KT_WARNING(lcSettings, "the stored %s is %s, not %s", name, typeName(value->type),
                   typeName(expected));
        isDamaged = true;
        return nullptr;
    };
    if (const Value *v = check(kPortName, Value::Type::Dword))
        s.portNumber = static_cast<std::int32_t>(v->dword);
    if (const Value *v = check(kLineTextName, Value::Type::String))
        s.lineSettingsText = v->text;
    if (const Value *v = check(kLineIndexName, Value::Type::Dword))
        s.lineSettingsIndex = static_cast<std::int32_t>(v->dword);
    if (const Value *v = check(kLanguageName, Value::Type::String))
        s.languageName = v->text;
    // The reset also throws away values of the right type read before, so no mix of stored and
    // default values is kept.
    if (isDamaged) {
        KT_WARNING(lcSettings, "all four settings take their defaults");
        s = defaults();
    }
    // Not one of the four: a value of another type is passed over alone.
    if (const Value *v = findValue(*values, kPortDeviceName)) {
        if (v->type == Value::Type::String)
            s.portDevice = v->text;
        else
            KT_WARNING(lcSettings, "the stored %s is %s, not %s; it is passed over",
                       kPortDeviceName, typeName(v->type), typeName(Value::Type::String));
    }

    loaded.settings = s;
    // Taken after any reset, so a damaged key gives the English name's language.
    loaded.language = text::languageOf(s.languageName);
    return loaded;
}

SaveResult saveLinkSettings(SettingsStore &store, const AppSettings &settings)
{
    std::vector<std::pair<std::string, Value>> values{
        {kPortName, Value::ofDword(static_cast<std::uint32_t>(settings.portNumber))},
        {kLineIndexName, Value::ofDword(static_cast<std::uint32_t>(settings.lineSettingsIndex))},
        {kLineTextName, Value::ofString(settings.lineSettingsText.text())},
    };
    // With nullopt nothing is written and any stored device stays; an empty string is written as
    // it is.
    if (settings.portDevice)
        values.emplace_back(kPortDeviceName, Value::ofString(*settings.portDevice));
    return store.save(values);
}

SaveResult saveLanguage(SettingsStore &store, const AppSettings &settings)
{
    return store.save({{kLanguageName, Value::ofString(settings.languageName)}});
}

} // namespace kt::settings
