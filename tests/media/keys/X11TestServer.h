#pragma once

#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaly::test {

// One private X server for the key tests of this suite, started at first use.
inline const std::string& sharedTestDisplay() {
    static std::unique_ptr<PrivateXServer> server = std::make_unique<PrivateXServer>();
    return server->display();
}

#define TESSALY_REQUIRE_X_SERVER()                                                     \
    do {                                                                               \
        if (::tessaly::test::sharedTestDisplay().empty()) GTEST_FAIL() << "Xvfb did not start"; \
    } while (0)

}  // namespace tessaly::test
