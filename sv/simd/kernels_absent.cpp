// Built in place of the x86-64 kernel files elsewhere: the run-time choice
// (cpu_path.cpp) never picks those paths there, so nothing calls these.
#include <cstdlib>

#include "simd/compose_kernels.h"
#include "simd/project_kernels.h"
#include "simd/refine_kernels.h"

// These definitions satisfy the linker, which matches C++ functions by parameter types too, so a
// changed kernel signature must be changed here as well.
int ISV_ProjectLineAvx2(const ISV_SIMD_LINE_S*, int, int, int32_t*, int32_t*, int32_t*)
{
    // A returned number would pass for a count of open groups while the outputs stayed unwritten,
    // so the program stops instead.
    std::abort();
}
int ISV_ProjectLineAvx512(const ISV_SIMD_LINE_S*, int, int, int32_t*, int32_t*, int32_t*)
{
    std::abort();
}
int ISV_ListUndecidedAvx512(const int32_t*, int, const int32_t*, int, int32_t*)
{
    std::abort();
}
void ISV_ProbeLineAvx2(const ISV_SIMD_LINE_S*, int, int, const ISV_SIMD_PROBE_S*)
{
    std::abort();
}
void ISV_ProbeLineAvx512(const ISV_SIMD_LINE_S*, int, int, const ISV_SIMD_PROBE_S*)
{
    std::abort();
}
void ISV_RefineAvx2(const ISV_CAMERA_MODEL_S*, const double*, int, const float*, const float*,
                    int32_t*, int32_t*)
{
    std::abort();
}
void ISV_RefineAvx512(const ISV_CAMERA_MODEL_S*, const double*, int, const float*, const float*,
                      int32_t*, int32_t*)
{
    std::abort();
}
void ISV_CopyRunAvx2(const ISV_COPY_RUN_S*)
{
    // ISV_SetCpuPath cannot lead here either: without __x86_64__ the widest path is the baseline,
    // and it caps every request at that.
    std::abort();
}
void ISV_CopyRunAvx512(const ISV_COPY_RUN_S*)
{
    std::abort();
}
void ISV_BlendRunAvx2(const ISV_BLEND_RUN_S*)
{
    std::abort();
}
