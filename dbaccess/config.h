// Process-wide settings of the database access layer, set once at load.
#pragma once

#include <array>
#include <string>

namespace dbaccess {

// Upper-casing of the 8-bit code page, byte for byte (all its letters).
using UpperTable = std::array<unsigned char, 256>;

// Which calls of the client library do the work: its object interfaces
// where it offers them, or always the legacy ones.
enum class ClientInterface { kAuto, kLegacy };

UpperTable AsciiUpperTable();

// The add-in configures the layer from its settings, whose defaults are
// written in export/settings.h (ConfigOf in export/registration.h); these values serve the
// layer used on its own, unconfigured.
struct Config {
  std::string clientLibrary = "libfbclient.so.2";
  char decimalSeparator = '.';  // '\0': nothing is written
  char timeSeparator = ':';     // '\0': nothing is written
  UpperTable upper = AsciiUpperTable();
  ClientInterface clientInterface = ClientInterface::kAuto;
  // false: a CHAR or VARCHAR value ends at its first zero byte; true: it is
  // kept whole, so that a writer that cannot hold the zero can refuse it.
  bool wholeText = false;
};

// Set at library load, before any call; only read afterwards.
void Configure(const Config& config);
const Config& CurrentConfig();

}  // namespace dbaccess
