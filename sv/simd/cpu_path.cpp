// Run-time choice of the vector code (see cpu_path.h).
#include "simd/cpu_path.h"

#include <cstdlib>
#include <cstring>

namespace {

ISV_CPU_PATH_E ISV_DetectCpuPath()
{
    int s32Path = ISV_CPU_PATH_BASELINE;
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        s32Path = ISV_CPU_PATH_AVX2;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            s32Path = ISV_CPU_PATH_AVX512;
    }
#endif
    const char* pcDisable = std::getenv("SV_CPU_DISABLE");
    if (pcDisable != nullptr) {
        if (std::strstr(pcDisable, "AVX2") != nullptr)
            s32Path = ISV_CPU_PATH_BASELINE;
        else if (std::strstr(pcDisable, "AVX512") != nullptr && s32Path > ISV_CPU_PATH_AVX2)
            s32Path = ISV_CPU_PATH_AVX2;
    }
    return static_cast<ISV_CPU_PATH_E>(s32Path);
}

} // namespace

ISV_CPU_PATH_E ISV_CpuPath(void)
{
    static const ISV_CPU_PATH_E s_ePath = ISV_DetectCpuPath();
    return s_ePath;
}
