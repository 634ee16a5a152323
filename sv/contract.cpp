// Contract stops of the library: programming errors, not bad input.
#include <cstdlib>
#include <iostream>

#include "sv_internal.h"

// Each check prints one line on standard output and aborts the process, so control returns to the
// caller only when the check passes.
void ISV_AssertInitialized(const InnerSV_SvmParamClass* pstParam)
{
    if (pstParam == nullptr || !pstParam->bInitialized) {
        std::cout << "InnerSV_SvmParamClass Used Befor Init" << std::endl;
        std::abort();
    }
}

// Tests the upper bound only, so negative channels pass; ISV_AssertChannelIndex refuses those too.
void ISV_AssertChannel(int s32Ch)
{
    if (s32Ch > SV_ENUM_CAMERA_BACK) {
        std::cout << "Camera Channel disvalid" << std::endl;
        std::abort();
    }
}

void ISV_AssertChannelIndex(int s32Ch)
{
    ISV_AssertChannel(s32Ch);
    if (s32Ch < 0) {
        std::cout << "Camera Channel disvalid" << std::endl;
        std::abort();
    }
}
