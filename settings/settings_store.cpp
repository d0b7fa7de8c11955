#include "settings/settings_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

} // namespace

const SettingsStore::Key SettingsStore::kKeys[] = {
    {"Option1", Encoding::Flag, "1"},         {"Option2", Encoding::Flag, "0"},
    {"Option3", Encoding::Flag, "0"},         {"Option4", Encoding::Flag, "0"},
    {"Option5", Encoding::Flag, "0"},         {"Option6", Encoding::Flag, "0"},
    {"Option7", Encoding::Flag, "0"},         {"Option8", Encoding::Flag, "0"},
    {"Option21", Encoding::Flag, "1"},        {"Option22", Encoding::Flag, "0"},
    {"Text1", Encoding::Text, nullptr}, // the desktop folder with a trailing separator
    {"Text2", Encoding::Text, "8"},           {"Text3", Encoding::Text, "8"},
    {"Slider1", Encoding::WholeNumber, "85"}, {"LastFolderDot", Encoding::Text, ""},
    {"LastFolder", Encoding::Text, ""},       {"Extension", Encoding::Text, "jpg"},
    {"Snapshot", Encoding::Text, ""},
};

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

bool SettingsStore::contains(const QString &key) const
{
    return settings_->contains(key);
}

QString SettingsStore::defaultOf(const QString &key)
{
    for (const Key &k : kKeys) {
        if (key == QLatin1String(k.name))
            return k.defaultValue ? QString::fromLatin1(k.defaultValue) : QString();
    }
    return {};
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

int SettingsStore::toWholeNumber(const QString &text)
{
    const double rounded = toRoundedNumber(text);
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
        throw StepFailure(QLatin1String(failure::kOverflow));
    return static_cast<int>(rounded);
}

int SettingsStore::toWholeNumberWithin(const QString &text, int lowest, int highest)
{
    return static_cast<int>(std::clamp(toRoundedNumber(text), double(lowest), double(highest)));
}
