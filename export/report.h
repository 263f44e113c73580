// The add-in's account of itself, read as the property Report: where a
// support request starts.
#pragma once

#include <string>

namespace rrdexport {

struct Settings;

// In UTF-8: the add-in's version, the settings file read (or that the
// defaults hold) and any error in it, every setting's effective value (a
// password of the default lines as ***), the client library as loaded and
// the path its calls take, and the call log's last write error.
std::string ReportText(const Settings& settings);

}  // namespace rrdexport
