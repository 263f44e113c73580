// Registration at library load: the settings applied and the component
// class offered to the host.
#pragma once

#include <string_view>

namespace dbaccess {
struct Config;
}

namespace rrdexport {

struct Settings;

// The database access layer's configuration the settings give (with the
// upper case of the code page already set).
dbaccess::Config ConfigOf(const Settings& settings);

// The library's main block: reads and applies the settings (looking in
// `systemSettingsDirectory` last) and registers the class.
void RegisterAddIn(std::string_view systemSettingsDirectory);

}  // namespace rrdexport
