#pragma once

#include <QString>

// The program's version, as the top CMakeLists.txt's project() names it
// ("1.0.0"): for what the tool tells other systems about itself (the MQTT
// device's software version), and for --version.
QString ProgramVersion();
