// Running svsynth from a test, and reading back what it wrote.
#ifndef TESTS_SV_SVSYNTH_SVSYNTH_RUN_H
#define TESTS_SV_SVSYNTH_SVSYNTH_RUN_H

#include <cmath>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <unistd.h>

#include "svsynth_launch.h"

// A folder under the system's temporary folder for one test program, removed when
// the program ends.
struct SvsynthTempRoot {
    std::filesystem::path dir;
    explicit SvsynthTempRoot(const std::string& strTag)
        : dir(std::filesystem::temp_directory_path() /
              ("sv_svsynth_" + strTag + "_" + std::to_string(::getpid())))
    {
    }
    ~SvsynthTempRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// svsynth's exit code with the arguments; what it said goes to DIR/log.txt and,
// when pstrOut is given, into *pstrOut.
inline int RunSvsynth(const std::string& strArgs, const std::string& strDir,
                      std::string* pstrOut = nullptr)
{
    std::filesystem::create_directories(strDir);
    return LaunchSvsynth(strArgs, strDir + "/log.txt", pstrOut);
}

// Grey level at a sub-pixel position (bilinear), NaN outside the picture.
inline double SampleGrey(const cv::Mat& grey, cv::Point2d p)
{
    const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y));
    if (!(p.x >= 0) || !(p.y >= 0) || x0 + 1 >= grey.cols || y0 + 1 >= grey.rows)
        return std::nan("");
    const double fx = p.x - x0, fy = p.y - y0;
    const auto at = [&](int r, int c) { return static_cast<double>(grey.at<uchar>(r, c)); };
    return (at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx) * (1 - fy) +
           (at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx) * fy;
}

#endif // TESTS_SV_SVSYNTH_SVSYNTH_RUN_H
