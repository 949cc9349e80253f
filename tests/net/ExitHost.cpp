// Turns the DLL's answer into the exit code, 0 for success.
__declspec(dllimport) bool LeaveThreadsRunning();

int main() {
    return LeaveThreadsRunning() ? 0 : 1;
}
