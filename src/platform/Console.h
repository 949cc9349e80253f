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

/// Whether the standard input is the console of this process, from which it may read keys. On
/// Linux a job in the background would be suspended by reading its terminal, so it has none.
bool InputIsConsole();

/// From now on each request to end the process calls `stop` in its place, every time: Ctrl+C and
/// Ctrl+Break, closing the console window, logoff and shutdown on Windows, SIGINT and SIGTERM on
/// Linux. `stop` runs on a thread of the system's or in a signal handler, so it only sets a flag
/// that the program looks at, and the program then ends by itself. After the last three requests
/// Windows ends the process some seconds later however far it has come.
void CatchStopRequests(void (*stop)());

}  // namespace kmr::platform
