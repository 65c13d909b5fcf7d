#pragma once

#include "engine/dsp/ToneLanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::test {

// The side-by-side kernels this processor runs, and with `perApplication` the path of every
// application on its own first: the parameters of tests that must hold on each.
inline std::vector<ApplicationKernel> runnableKernels(bool withPerApplication = false) {
    std::vector<ApplicationKernel> kernels;
    if (withPerApplication) kernels.push_back(ApplicationKernel::perApplication);
    for (ApplicationKernel k : {ApplicationKernel::sse2, ApplicationKernel::avx2, ApplicationKernel::avx512}) {
        if (canRun(k)) kernels.push_back(k);
    }
    return kernels;
}

// A readable test name for a kernel parameter.
inline std::string kernelName(const testing::TestParamInfo<ApplicationKernel>& info) {
    return std::string(nameOf(info.param));
}

}  // namespace tessaly::test
