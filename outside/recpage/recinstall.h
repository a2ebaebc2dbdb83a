// For tests: a driver folder in which the three page-module roles resolve to the
// recording page module, and the sample printer installed from it.
#pragma once

#include <string>

// Makes `hostDir` a driver folder: a link to every file of the build's driver
// directory except the three page modules, and links to the recording modules
// under their names. Returns false when a link cannot be made.
bool KLRecPageMakeDriverDir(const std::string& hostDir);
// Makes that folder and installs the sample printer from it into the current
// Windows root (the root's driver folder becomes a link to it).
bool KLRecPageInstallPrinter(const std::string& hostDir);
// Host folders of the build: the recording modules, the real driver directory.
std::string KLRecPageModuleDir();
std::string KLRecPageRealDriverDir();
