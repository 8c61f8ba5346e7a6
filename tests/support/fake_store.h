#pragma once

// The settings key in memory. It counts the saves, can refuse them with a given problem, notes
// each as the event "save link" in a shared event list (the operations save nothing else), and
// hands loads and saves on to a real store when one is given.

#include "settings/settings_store.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::test
{

class FakeStore final : public settings::SettingsStore
{
public:
    // nullopt: no key until the first save.
    explicit FakeStore(std::optional<settings::KeyValues> values = settings::KeyValues{})
        : key(std::move(values))
    {
    }
    explicit FakeStore(std::vector<std::string> &events, settings::SettingsStore *through = nullptr)
        : m_events(&events)
        , m_through(through)
    {
    }

    std::optional<settings::KeyValues> load() override
    {
        return m_through ? m_through->load() : key;
    }
    settings::SaveResult
    save(const std::vector<std::pair<std::string, settings::Value>> &values) override
    {
        ++saves;
        if (m_events)
            m_events->push_back("save link");
        if (m_through)
            return m_through->save(values);
        if (refusal)
            return settings::SaveResult::failed(*refusal);
        for (const auto &[name, value] : values)
            (key ? *key : key.emplace())[name] = value;
        return settings::SaveResult::ok();
    }

    // A string value as stored, "<missing>" when there is none.
    std::string text(const std::string &name) const
    {
        return key && key->contains(name) ? key->at(name).text : "<missing>";
    }

    std::optional<settings::KeyValues> key;
    int saves = 0;
    std::optional<std::string> refusal; // set: every save fails with this problem

private:
    std::vector<std::string> *m_events = nullptr;
    settings::SettingsStore *m_through = nullptr;
};

} // namespace kt::test
