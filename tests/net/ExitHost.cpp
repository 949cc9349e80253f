__declspec(dllimport) bool LeaveEnginesRunning();

int main() {
    return LeaveEnginesRunning() ? 0 : 1;
}
