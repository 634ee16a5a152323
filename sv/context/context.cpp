// Contexts: made, destroyed, and the one the context-free SV_ functions use.
#include <new>

#include "context/context_internal.h"

SV_CONTEXT_S::SV_CONTEXT_S()
    : pstParam(nullptr), aau8BalancedTables{}, stGeometry(), stPlan(), pstStripes(nullptr)
{
    SV_BalanceNone(&stBalance);
}

SV_CONTEXT_S::~SV_CONTEXT_S()
{
    delete pstParam;
    ISV_DeleteStripesWork(pstStripes);
}

SV_CONTEXT_S* SV_CreateContext(void)
{
    return new (std::nothrow) SV_CONTEXT_S();
}

void SV_DestroyContext(SV_CONTEXT_S* pstCtx)
{
    delete pstCtx;
}

SV_CONTEXT_S* SV_DefaultContext(void)
{
    // Made on first use, destroyed at exit.
    static SV_CONTEXT_S s_stDefault;
    return &s_stDefault;
}
