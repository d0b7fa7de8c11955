#pragma once

#include <memory>

#include <QString>

#include "settings/settings_keys.h"

class QSettings;

// Every choice of the window, remembered per user between runs: string values under one
// application and section, each written the moment its control changes. The program reads and
// writes only the keys of settings_keys.h, through the typed calls below.
class SettingsStore
{
public:
    // The user's own store (organisation "Kestrune", application "Trovaline") in the
    // platform's native form: the registry on Windows, ~/.config/Kestrune/Trovaline.conf here.
    SettingsStore();
    // A store kept in the INI file given: tests never touch the user's own.
    explicit SettingsStore(const QString &iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The key's default when it is missing; reading never writes. A stored flag or number
    // that cannot be read throws StepFailure ("Type mismatch").
    bool read(const setting::Flag &key) const;
    int read(const setting::WholeNumber &key) const;
    QString read(const setting::Text &key) const;
    bool contains(const setting::Text &key) const;
    void write(const setting::Flag &key, bool value);
    void write(const setting::WholeNumber &key, int value);
    void write(const setting::Text &key, const QString &value);

    // The stored text of any key, or defaultValue when it is missing: what another copy of the
    // program or a hand edit left there.
    QString GetSetting(const QString &key, const QString &defaultValue) const;
    void SaveSetting(const QString &key, const QString &value);

    // "True"/"False" in any letter case, or a number (zero is false). Throws StepFailure.
    static bool toFlag(const QString &text);
    static QString fromFlag(bool value);

    // Where the user's own store is kept.
    QString fileName() const;

private:
    std::unique_ptr<QSettings> settings_;
};
