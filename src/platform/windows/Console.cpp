#include "platform/Console.h"

#include <windows.h>

#include <io.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kmr::platform {
namespace {

std::atomic<void (*)()> g_stop{nullptr};

/// Unlike the runtime's SIGINT, which falls back to ending the process once it has been delivered,
/// this stays for every request that follows.
BOOL WINAPI OnStopRequest(DWORD request) {
    const auto stop = g_stop.load();
    if (!stop) return FALSE;
    stop();
    // For these the system ends the process as soon as the handler returns, so it waits here for
    // the program to end, which ends this thread too.
    if (request == CTRL_CLOSE_EVENT || request == CTRL_LOGOFF_EVENT ||
        request == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

/// A process that has loaded user32.dll, as every one with libkmr.dll has, hears of logoff and
/// shutdown through its top-level windows only, not through its console.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ENDSESSION && wParam) OnStopRequest(CTRL_SHUTDOWN_EVENT);
    return DefWindowProcA(window, message, wParam, lParam);
}

/// Keeps a hidden window, which a thread of its own serves until the process ends.
void WatchSession() {
    std::thread([] {
        WNDCLASSA type{};
        type.lpfnWndProc = OnSessionMessage;
        type.hInstance = GetModuleHandleA(nullptr);
        type.lpszClassName = "kmr session watch";
        if (!RegisterClassA(&type)) return;
        if (!CreateWindowExA(0, type.lpszClassName, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                             type.hInstance, nullptr))
            return;
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    }).detach();
}

/// Unlike _getch() it leaves the console's mode alone, so Ctrl+C works during the wait.
std::optional<char> ReadConsoleKey(HANDLE console) {
    INPUT_RECORD record;
    for (DWORD count = 0; ReadConsoleInputA(console, &record, 1, &count);) {
        if (count == 0 || record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        if (key.bKeyDown && key.uChar.AsciiChar != 0) return key.uChar.AsciiChar;
    }
    return std::nullopt;
}

}  // namespace

std::optional<char> ReadKey() {
    const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    if (DWORD mode = 0; GetConsoleMode(input, &mode)) return ReadConsoleKey(input);

    char key = 0;
    DWORD count = 0;
    if (!ReadFile(input, &key, 1, &count, nullptr) || count == 0) return std::nullopt;
    return key;
}

std::string ReadWindowTitle() {
    char title[MAX_PATH + 1] = {};
    GetConsoleTitleA(title, MAX_PATH);
    return title;
}

void WriteWindowTitle(const char* title) {
    SetConsoleTitleA(title);
}

bool InputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

void CatchStopRequests(void (*stop)()) {
    g_stop = stop;
    static std::once_flag watching;
    std::call_once(watching, [] {
        SetConsoleCtrlHandler(OnStopRequest, TRUE);
        WatchSession();
    });
}

}  // namespace kmr::platform
