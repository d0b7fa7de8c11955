#pragma once

#include <memory>

#include <QString>

class QSettings;

// Every choice of the window, remembered per user between runs: string values under one
// application and section, each written the moment its control changes.
class SettingsStore
{
public:
    enum class Encoding { Flag, WholeNumber, Text };

    struct Key
    {
        const char *name;
        Encoding encoding;
        const char *defaultValue; // nullptr: computed by the caller (the output folder)
    };

    // Every key the program reads or writes.
    static const Key kKeys[];

    // The user's own store (organisation "Kestrune", application "Trovaline") in the
    // platform's native form: the registry on Windows, ~/.config/Kestrune/Trovaline.conf here.
    SettingsStore();
    // A store kept in the INI file given: tests never touch the user's own.
    explicit SettingsStore(const QString &iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The stored text, or defaultValue when the key is missing. Reading never writes.
    QString GetSetting(const QString &key, const QString &defaultValue) const;
    void SaveSetting(const QString &key, const QString &value);
    bool contains(const QString &key) const;

    // The key's own default from kKeys (empty for computed or unknown keys).
    static QString defaultOf(const QString &key);

    // "True"/"False" in any letter case, or a number (zero is false). Throws StepFailure.
    static bool toFlag(const QString &text);
    static QString fromFlag(bool value);
    // A number rounded to a whole one, halves to the even neighbour. Throws StepFailure.
    static int toWholeNumber(const QString &text);
    // The same, brought into lowest..highest however far outside it the number lies.
    static int toWholeNumberWithin(const QString &text, int lowest, int highest);

    // Where the user's own store is kept.
    QString fileName() const;

private:
    std::unique_ptr<QSettings> settings_;
};
