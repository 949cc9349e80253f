#pragma once

#include <optional>
#include <string>

namespace kmr::platform {

/// Waits for one byte of the standard input; a console neither echoes it nor waits for the end of
/// the line. Gives nothing at the end of the input.
std::optional<char> ReadKey();

/// The title of the console window. A Linux terminal does not tell, so there it is the title last
/// written, and at first the name of the program.
std::string ReadWindowTitle();
void WriteWindowTitle(const char* title);

}  // namespace kmr::platform
