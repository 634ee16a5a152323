// mark_points_file.cpp - see mark_points_file.h.
#include "mark_points_file.h"

#include <opencv2/core/persistence.hpp>

// Reads each camera's corners from the node named at its channel's index, so the order of these
// names must follow the channel numbers.
const char* const g_apcMarkNodes[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

bool ReadMarkPoints(const std::string& strPath, MarkPoints* paPoints)
{
    cv::FileStorage fs(strPath, cv::FileStorage::READ);
    if (!fs.isOpened())
        return false;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat m;
        fs[g_apcMarkNodes[ch]] >> m;
        // A missing node reads as an empty matrix and fails here too; cameras before it have
        // already been copied to paPoints.
        if (m.total() != 8 || m.type() != CV_32FC2)
            return false;
        for (int i = 0; i < 8; ++i)
            (*paPoints)[ch][i] = m.at<cv::Point2f>(i);
    }
    return true;
}
