// The process's configuration (common/config.h): the file of $GBNET_CONFIG or
// /etc/gabblenet/gabblenet.conf and the environment, read once at start-up through the
// system-call table; each program then lays its command line over it.
#pragma once

#include <string>

#include "common/config.h"

// Reads the file and the environment into the process's configuration. A file that is absent
// at the default place is no file (every key at its default); one named by GBNET_CONFIG must
// exist. False with an error naming the file (and the line and the key) when the file cannot
// be read or holds a bad line.
bool loadConfiguration(std::string& error);

// Reads the file at path into config and lays the environment over it, as loadConfiguration
// does for the process. mustExist: a missing file is an error too.
bool loadConfigurationFrom(gbconfig::Configuration& config, const std::string& path, bool mustExist,
                           std::string& error);

// The process's configuration; every key at its default until loadConfiguration.
const gbconfig::Configuration& configuration();

// Every key back at its default, no file (tests).
void resetConfiguration();

// The command line's layer: a program gives a key from its own option (named in origin, such
// as "option -d"). False, with why, for a value the key does not take.
bool setConfigurationFromCommandLine(gbconfig::Key key, const std::string& text, const std::string& option,
                                     std::string& why);

// The socket directory a program should use before the built-in default: the command line's,
// else NODEWEAVER_DIR (read now, as tests change it), else the file's; nullptr for none.
const char* configuredSocketDir();

// describe() of the process's configuration with the socket directory a program would use
// filled in where no layer gives it.
std::string describeConfiguration();
