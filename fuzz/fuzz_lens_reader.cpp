// libFuzzer target: the lens-file reader on arbitrary bytes.
//
// Findings are crashes, sanitizer reports, hangs (-timeout), memory blow-ups
// (-rss_limit_mb), and an accepted lens the rest of the tool cannot use: K not
// "fx skew cx / 0 fy cy / 0 0 1" with positive finite focal lengths, distortion
// outside the parameter file's [-1, 1), a resolution outside 1..16384, or a
// lens that stops being finite when scaled to another picture size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "sv_api.h"

namespace {

int g_inputFd = -1;
std::string g_inputPath;

void Finding(const char* pcWhat)
{
    std::fprintf(stderr, "accepted lens file: %s\n", pcWhat);
    std::abort();
}

bool Finite(const double* pf64, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(pf64[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const int fd = memfd_create("lens-input", 0);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    g_inputFd = fd;
    g_inputPath = "/proc/self/fd/" + std::to_string(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t size)
{
    if (ftruncate(g_inputFd, 0) != 0 ||
        pwrite(g_inputFd, pu8Data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("memfd write");
        std::abort();
    }
    SV_LENS_S stLens;
    std::string strReason;
    if (SV_ReadLensFile(g_inputPath.c_str(), &stLens, &strReason) != 0) {
        if (strReason.empty() || strReason.find('\n') != std::string::npos)
            Finding("refused without a one-line reason");
        return 0;
    }
    if (!Finite(stLens.K, 9) || !Finite(stLens.D, 4))
        Finding("values that are not numbers");
    if (!(stLens.K[0] > 0 && stLens.K[4] > 0) || stLens.K[3] != 0 || stLens.K[6] != 0 ||
        stLens.K[7] != 0 || stLens.K[8] != 1)
        Finding("camera matrix of the wrong form");
    for (double d : stLens.D)
        if (!(d >= -1.0 && d < 1.0))
            Finding("distortion outside [-1, 1)");
    const int32_t w = stLens.as32Resolution[0], h = stLens.as32Resolution[1];
    if (!((w == 0 && h == 0) || (w >= 1 && w <= 16384 && h >= 1 && h <= 16384)))
        Finding("resolution outside 1..16384");
    SV_ScaleLens(&stLens, 16384, 1);
    if (!Finite(stLens.K, 9))
        Finding("scaled values that are not numbers");
    return 0;
}
