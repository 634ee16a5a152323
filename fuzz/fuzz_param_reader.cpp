// libFuzzer target: the parameter-file reader on arbitrary bytes.
//
// Findings are crashes, sanitizer reports, hangs (-timeout), memory blow-ups
// (-rss_limit_mb), and a broken round trip: whatever the reader accepts, the
// writer must write so that it reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "sv_api.h"

namespace {

// Both in-memory files are made once and reused for every input. The reader and writer take a
// path, so each descriptor is paired with a path that leads to it.
int g_inputFd = -1;
int g_rewriteFd = -1;
std::string g_inputPath;
std::string g_rewritePath;

// The descriptor must stay open as long as the path is used, because the path names it by number,
// as in /proc/self/fd/5.
int MemFile(const char* pcName, std::string* pstrPath)
{
    const int fd = memfd_create(pcName, 0);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    *pstrPath = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

void SetContent(int fd, const uint8_t* pu8Data, size_t size)
{
    // Without the truncation, a 40-byte input after a 100-byte one would keep 60 old bytes at its
    // end. A short write counts as failure, since the reader would then see other bytes than the
    // fuzzer recorded.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pu8Data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("memfd write");
        std::abort();
    }
}

// Equal values; -0 and 0 count as equal (OpenCV writes both as "0."), and so
// do two NaNs (pattern points are stored unchecked).
template <typename T> bool SameArray(const T* pa, const T* pb, size_t n)
{
    // Only a NaN differs from itself, so the second half lets a pair of NaNs through.
    for (size_t i = 0; i < n; ++i)
        if (!(pa[i] == pb[i]) && !(pa[i] != pa[i] && pb[i] != pb[i]))
            return false;
    return true;
}

bool SameValues(const InnerSV_SvmParamClass& a, const InnerSV_SvmParamClass& b)
{
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        const SV_CAMERA_PARAM_S &ca = a.CameraParam[slot], &cb = b.CameraParam[slot];
        if (!SameArray(ca.K, cb.K, 9) || !SameArray(ca.Distortion, cb.Distortion, 4) ||
            !SameArray(ca.Rotate, cb.Rotate, 3) || !SameArray(ca.Translate, cb.Translate, 3) ||
            !SameArray(ca.ImageSize, cb.ImageSize, 2))
            return false;
    }
    // Compared with plain !=, without SameArray's allowance for two NaNs.
    for (int c = 0; c < 4; ++c)
        if (a.OutTrigle[c].Py != b.OutTrigle[c].Py ||
            a.OutTrigle[c].Lenth != b.OutTrigle[c].Lenth ||
            a.OutTrigle[c].Visable != b.OutTrigle[c].Visable)
            return false;
    if (!SameArray(a.OverlayAngle, b.OverlayAngle, 4) ||
        !SameArray(a.DiplayRegion, b.DiplayRegion, 4) ||
        !SameArray(a.VehicleSize, b.VehicleSize, 2) || a.WheelBase != b.WheelBase ||
        a.RearWheelOffset != b.RearWheelOffset)
        return false;
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        // Must come before the pattern checks: they read both pointers as the type that a's method
        // selects.
        if (a.CaiMethod[slot] != b.CaiMethod[slot])
            return false;
        // Compares raw bytes, so unlike SameArray it tells -0 from 0.
        if (a.CaiMethod[slot] == SV_CALI_METHOD_CHESSBOARD &&
            std::memcmp(a.pstCaliPatern[slot], b.pstCaliPatern[slot],
                        sizeof(SV_CALI_UCHESSBOARD_PATERN_S)) != 0)
            return false;
        if (a.CaiMethod[slot] == SV_CALI_METHOD_U8P) {
            const auto* pa = static_cast<const SV_CALI_U8P_PATERN_S*>(a.pstCaliPatern[slot]);
            const auto* pb = static_cast<const SV_CALI_U8P_PATERN_S*>(b.pstCaliPatern[slot]);
            // Reads 16 values in a row from the first element, whatever s32PatternSize says.
            if (pa->s32PatternSize != pb->s32PatternSize ||
                !SameArray(&pa->stf32ImagePoints[0][0], &pb->stf32ImagePoints[0][0], 16))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader's diagnostics would drown libFuzzer's own (on stderr).
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    g_inputFd = MemFile("param-input", &g_inputPath);
    g_rewriteFd = MemFile("param-rewrite", &g_rewritePath);
    return 0;
}

// Reads the input, writes it out, reads that into a second object and compares the two. A refused
// input is a normal outcome and returns 0; a broken round trip aborts, which libFuzzer records as
// a crash with its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t size)
{
    SetContent(g_inputFd, pu8Data, size);
    InnerSV_SvmParamClass param;
    if (param.InnerSV_s32ReadFromXml(g_inputPath.c_str(), true) != 0)
        return 0;

    // Empties the file so that nothing written for an earlier input can be read back below.
    if (ftruncate(g_rewriteFd, 0) != 0)
        std::abort();
    if (param.InnerSV_s32WriteToXml(g_rewritePath.c_str()) != 0) {
        std::fprintf(stderr, "accepted file could not be written back\n");
        std::abort();
    }
    // A fresh object, because in a reused one a value lost in writing could survive from the first
    // read and hide the loss.
    InnerSV_SvmParamClass again;
    if (again.InnerSV_s32ReadFromXml(g_rewritePath.c_str(), true) != 0 ||
        !SameValues(param, again)) {
        std::fprintf(stderr, "accepted file does not read back after writing\n");
        std::abort();
    }
    return 0;
}
