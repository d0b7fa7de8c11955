#pragma once

#include <QString>

// The user's desktop folder, or empty when the platform has none.
QString desktopFolderPath();
