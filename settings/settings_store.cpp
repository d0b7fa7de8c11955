#include "settings/settings_store.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStringList>

#include "platform/error_trap.h"

namespace {

const char *const kOrganisation = "Kestrune";
const char *const kApplication = "Trovaline";

double toNumber(const QString &text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        throw StepFailure(QLatin1String(failure::kTypeMismatch));
    return value;
}

// Halves go to the even neighbour, as the rounding mode has it.
double toRoundedNumber(const QString &text)
{
    return std::nearbyint(toNumber(text));
}

// A number rounded to a whole one, halves to the even neighbour, brought into lowest..highest
// however far outside it the number lies.
int toWholeNumberWithin(const QString &text, int lowest, int highest)
{
    return static_cast<int>(std::clamp(toRoundedNumber(text), double(lowest), double(highest)));
}

} // namespace

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QLatin1String(kOrganisation),
                                            QLatin1String(kApplication)))
{
    // Earlier versions kept the choices in an INI file of their own (Trovaline.ini); they are
    // carried over once, so that nobody loses them, and the old file is left as it was.
    if (!settings_->allKeys().isEmpty())
        return;
    const QSettings earlier(QSettings::IniFormat, QSettings::UserScope,
                            QLatin1String(kOrganisation), QLatin1String(kApplication));
    if (earlier.fileName() == settings_->fileName() || !QFileInfo::exists(earlier.fileName()))
        return;
    const QStringList keys = earlier.allKeys();
    for (const QString &key : keys)
        settings_->setValue(key, earlier.value(key));
    settings_->sync();
}

SettingsStore::SettingsStore(const QString &iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::GetSetting(const QString &key, const QString &defaultValue) const
{
    const QVariant value = settings_->value(key);
    if (!value.isValid())
        return defaultValue;
    // A hand-edited INI line with a bare comma reads back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void SettingsStore::SaveSetting(const QString &key, const QString &value)
{
    settings_->setValue(key, value);
    settings_->sync(); // another copy of the program may read it next
}

QString SettingsStore::fileName() const
{
    return settings_->fileName();
}

bool SettingsStore::read(const setting::Flag &key) const
{
    const QLatin1String name(key.name);
    return settings_->contains(name) ? toFlag(GetSetting(name, {})) : key.defaultValue;
}

int SettingsStore::read(const setting::WholeNumber &key) const
{
    const QLatin1String name(key.name);
    if (!settings_->contains(name))
        return key.defaultValue;
    return toWholeNumberWithin(GetSetting(name, {}), key.lowest, key.highest);
}

QString SettingsStore::read(const setting::Text &key) const
{
    return GetSetting(QLatin1String(key.name), QLatin1String(key.defaultValue));
}

bool SettingsStore::contains(const setting::Text &key) const
{
    return settings_->contains(QLatin1String(key.name));
}

void SettingsStore::write(const setting::Flag &key, bool value)
{
    SaveSetting(QLatin1String(key.name), fromFlag(value));
}

void SettingsStore::write(const setting::WholeNumber &key, int value)
{
    SaveSetting(QLatin1String(key.name), QString::number(value));
}

void SettingsStore::write(const setting::Text &key, const QString &value)
{
    SaveSetting(QLatin1String(key.name), value);
}

bool SettingsStore::toFlag(const QString &text)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return toNumber(text) != 0;
}

QString SettingsStore::fromFlag(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
