#pragma once

#include <gtest/gtest.h>

#include <string>

#include <kmr/KNetEngine.h>

namespace kmr::test {

/// A started engine. Derive a suite from it and hand the suite to KMR_ON_BOTH_BACKENDS.
class EngineTest : public testing::TestWithParam<NetEngineType> {
public:
    static std::string BackendName(const testing::TestParamInfo<NetEngineType>& info) {
        return info.param == NET_ENGINE_SELECT ? "Select" : "Iocp";
    }

protected:
    void SetUp() override { ASSERT_EQ(m_engine.StartEngine(GetParam()), 0); }
    /// Comes before the members of a derived fixture go, so its handlers may refer to them.
    void TearDown() override { m_engine.StopEngine(); }

    static bool OnSelect() { return GetParam() == NET_ENGINE_SELECT; }

    KNetEngine m_engine;
};

}  // namespace kmr::test

#define KMR_ON_BOTH_BACKENDS(Suite)                                                              \
    INSTANTIATE_TEST_SUITE_P(, Suite,                                                            \
                             testing::Values(kmr::NET_ENGINE_IOCP_ONLY, kmr::NET_ENGINE_SELECT), \
                             kmr::test::EngineTest::BackendName)
