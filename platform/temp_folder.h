#pragma once

#include <QString>

// The user's temporary folder: "TEMP" when it is set and not empty, else the system's.
QString temporaryFolder();
