// Run-time choice of the vector code (see cpu_path.h).
#include "simd/cpu_path.h"

#include <cstdlib>
#include <cstring>

namespace {

int ISV_DetectWidest()
{
    int s32Path = ISV_CPU_PATH_BASELINE;
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        s32Path = ISV_CPU_PATH_AVX2;
        // Tested only once AVX2 and FMA are found, because the AVX-512 copy hands its last pixels
        // to the AVX2 one.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            s32Path = ISV_CPU_PATH_AVX512;
    }
#endif
    return s32Path;
}

int ISV_FromEnvironment(int s32Path)
{
    const char* pcDisable = std::getenv("SV_CPU_DISABLE");
    if (pcDisable == nullptr)
        return s32Path;
    if (std::strstr(pcDisable, "SIMD") != nullptr)
        return ISV_CPU_PATH_REFERENCE;
    // Tested before AVX512 so that the lower limit wins: "AVX512,AVX2" gives the baseline. The
    // path is only ever lowered.
    if (std::strstr(pcDisable, "AVX2") != nullptr && s32Path > ISV_CPU_PATH_BASELINE)
        return ISV_CPU_PATH_BASELINE;
    if (std::strstr(pcDisable, "AVX512") != nullptr && s32Path > ISV_CPU_PATH_AVX2)
        return ISV_CPU_PATH_AVX2;
    return s32Path;
}

int& ISV_PathInUse()
{
    // Set on the first call, so later changes to the environment have no effect; ISV_SetCpuPath
    // writes through the returned reference.
    static int s_s32Path = ISV_FromEnvironment(ISV_DetectWidest());
    return s_s32Path;
}

} // namespace

ISV_CPU_PATH_E ISV_CpuPath(void)
{
    return static_cast<ISV_CPU_PATH_E>(ISV_PathInUse());
}

ISV_CPU_PATH_E ISV_CpuPathWidest(void)
{
    static const int s_s32Widest = ISV_DetectWidest();
    return static_cast<ISV_CPU_PATH_E>(s_s32Widest);
}

void ISV_SetCpuPath(ISV_CPU_PATH_E ePath)
{
    // The cap is the processor's widest path, so a test can also pick one that SV_CPU_DISABLE took
    // away.
    ISV_PathInUse() = ePath < ISV_CpuPathWidest() ? ePath : ISV_CpuPathWidest();
}
