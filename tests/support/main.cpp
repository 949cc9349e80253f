#include <gmock/gmock.h>

#include <kmr/KBaseLib.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    kmr::KBaseLib::Init();
    const int result = RUN_ALL_TESTS();
    kmr::KBaseLib::Uninit();
    return result;
}
