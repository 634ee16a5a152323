// Peak memory of display updates over the loaded capture: the sample capture
// is loaded, the process's peak resident size is reset (Linux clear_refs),
// 50 updates run through every view channel with and without the grid, and
// the new peak is compared with the resident size before the first update.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sv_api.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when missing.
long statusKib(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : std::string(SV_SOURCE_DIR) + "/samples/demo";
    std::ostringstream log; // the library's log lines, not shown
    std::streambuf* old = std::cout.rdbuf(log.rdbuf());
    SV_LoadParamFromXml((dir + "/demo.xml").c_str());
    SV_LoadCameraImages((dir + "/demo_l.jpg").c_str(), (dir + "/demo_r.jpg").c_str(),
                        (dir + "/demo_f.jpg").c_str(), (dir + "/demo_b.jpg").c_str());
    std::cout.rdbuf(old);
    int as32Size[2] = {0, 0};
    if (SV_GetCameraImageSize(0, as32Size) != SV_SUCCESS) {
        std::fprintf(stderr, "no capture in %s\n", dir.c_str());
        return 1;
    }
    // Resets the peak to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long s64Loaded = statusKib("VmRSS");
    std::cout.rdbuf(log.rdbuf());
    for (int i = 0; i < 50; ++i) {
        SV_UpdateImage(i % SV_CAMERA_NUM, i % 2 == 0, 20);
        log.str("");
    }
    std::cout.rdbuf(old);
    const long s64Peak = statusKib("VmHWM");
    std::printf("capture %s, four %d x %d pictures\n", dir.c_str(), as32Size[0], as32Size[1]);
    std::printf("resident after loading %ld KiB, peak during 50 updates %ld KiB: +%.2f MiB\n",
                s64Loaded, s64Peak, (s64Peak - s64Loaded) / 1024.0);
    return 0;
}
