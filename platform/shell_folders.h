#pragma once

#include <QString>

// Where output goes until the user chooses a folder: the desktop folder where it exists, else
// the pictures folder where it exists, else the home folder; empty when none of them exists.
// Many Linux accounts have no desktop folder, although the platform always names one.
QString defaultOutputFolderPath();
