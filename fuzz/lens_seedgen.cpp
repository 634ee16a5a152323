// Writes lens files as OpenCV's own writer makes them (YAML and XML, matrices
// of both shapes, with and without a resolution, both node names) into the
// directory given as the only argument: the lens fuzzer's seeds.
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

namespace {

bool Write(const std::string& strPath, bool bLongNames, bool bColumnK, bool bColumnD, bool bResolution)
{
    cv::FileStorage fs(strPath, cv::FileStorage::WRITE);
    if (!fs.isOpened())
        return false;
    const cv::Matx33d K(302.45, 0, 496.64, 0, 320.75, 331.20, 0, 0, 1);
    const double ad[4] = {-0.0437, 0.0217, -0.0264, 0.0084};
    const cv::Mat k = bColumnK ? cv::Mat(K).reshape(1, 9) : cv::Mat(K);
    const cv::Mat d = bColumnD ? cv::Mat(4, 1, CV_64F, const_cast<double*>(ad))
                               : cv::Mat(1, 4, CV_64F, const_cast<double*>(ad));
    fs << (bLongNames ? "camera_matrix" : "K") << k;
    fs << (bLongNames ? "dist_coeffs" : "D") << d;
    if (bResolution)
        fs << "resolution" << cv::Mat((cv::Mat_<int>(2, 1) << 960, 640));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string strDir = argv[1];
    int n = 0;
    for (const char* pcExt : {".yaml", ".xml"})
        for (int s32Shape = 0; s32Shape < 4; ++s32Shape) {
            const std::string strPath = strDir + "/lens" + std::to_string(n++) + pcExt;
            if (!Write(strPath, s32Shape % 2 == 0, s32Shape & 1, s32Shape & 2, s32Shape != 3))
                return 1;
        }
    return 0;
}
