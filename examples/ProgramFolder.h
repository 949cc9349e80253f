#pragma once

#include <string>

/// The folder of the running program, where the library looks for ESB.xml and the plug-ins, without
/// a slash at its end; empty when the system does not tell.
std::string ProgramFolder();
