// Chessboard method: one large board in front of the camera and up to two smaller
// boards beside it, found in the picture itself.
#include <algorithm>
#include <iostream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calib/calib_internal.h"

// Picks a cv::Mat type and conversion code from the job's format, then lets OpenCV convert into
// pstGray. An unsupported format or an OpenCV exception is logged and returned as false, so
// callers must test the result before using *pstGray.
bool InnerSV_ImageToGray(const SV_CALI_JOB_S* pstJob, cv::Mat* pstGray)
{
    const SV_IMAGE_S& stImage = pstJob->stImage;
    int s32Type = -1, s32Code = -1;
    switch (stImage.s32Format) {
    case SV_IMAGE_FORMAT_UYVY:
        s32Type = CV_8UC2;
        s32Code = cv::COLOR_YUV2RGB_UYVY;
        break;
    case SV_IMAGE_FORMAT_BGR888:
        s32Type = CV_8UC3;
        s32Code = cv::COLOR_BGR2GRAY;
        break;
    case SV_IMAGE_FORMAT_BGRA8888:
        s32Type = CV_8UC4;
        s32Code = cv::COLOR_BGRA2GRAY;
        break;
    default:
        std::cout << "InnerSV_ImageToGray"
                  << ":Format Not Support\n"
                  << std::endl;
        return false;
    }
    // Only a header over the job's own pixels: nothing is copied, so pData must stay valid until
    // the conversion ends. No step is passed, so rows are taken as tightly packed.
    const cv::Mat stWrapped(stImage.s32Height, stImage.s32Width, s32Type, stImage.pData);
    try {
        cv::cvtColor(stWrapped, *pstGray, s32Code);
    } catch (const cv::Exception& e) {
        std::cout << "InnerSV_ImageToGray:OpenCV error " << e.code << ": " << e.err << std::endl;
        return false;
    }
    return true;
}

// Searches one region for one board and appends its corners to pvecBoards in full-picture
// coordinates. An empty region, an OpenCV exception or an incomplete board returns false and
// leaves the list as it was, so the caller can count boards by its size.
bool InnerSV_FindChessboard(const cv::Mat& stRegion, cv::Size stPatternSize, int s32OffsetX,
                            std::vector<std::vector<cv::Point2f>>* pvecBoards)
{
    if (stRegion.empty()) {
        std::cout << "InnerSV_FindChessboard:empty search region" << std::endl;
        return false;
    }
    std::vector<cv::Point2f> vecCorners;
    bool bFound = false;
    try {
        // OpenCV throws for pattern sizes it cannot search; the catch turns that into "not found".
        // The fast check gives up early on regions without a board.
        bFound = cv::findChessboardCorners(stRegion, stPatternSize, vecCorners,
                                           cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_FAST_CHECK);
    } catch (const cv::Exception& e) {
        std::cout << "InnerSV_FindChessboard:OpenCV error " << e.code << ": " << e.err << std::endl;
        return false;
    }
    if (!bFound || vecCorners.size() != static_cast<size_t>(stPatternSize.area()))
        return false;
    // Corners come back relative to the region. Regions here span the full picture height, so only
    // x needs shifting: x = 50 in a strip starting at 800 becomes 850.
    for (cv::Point2f& p : vecCorners)
        p.x += static_cast<float>(s32OffsetX);
    pvecBoards->push_back(vecCorners);
    return true;
}

// Finds the centre board in the whole picture, then searches a strip on either side for an edge
// board. The centre board and at least one edge board are required. Ground points are then built
// for each board and handed with the corners to InnerSV_FisheyeSolve, whose status is returned.
int32_t ISV_CaliByChessboard(const SV_CALI_JOB_S* pstJob, const int as32VehicleSize[2],
                                 SV_CAMERA_PARAM_S* pstCamera)
{
    cv::Mat stGray;
    if (!InnerSV_ImageToGray(pstJob, &stGray))
        return SV_CALI_STATUS_NOT_FOUND;
    const SV_CALI_UCHESSBOARD_PATERN_S& p = pstJob->unPatern.stChessboard;
    // The pattern counts squares, the search counts inner corners: 8 x 6 squares give 7 x 5
    // corners.
    const int cols = p.s32CenterW - 1, rows = p.s32CenterH - 1;
    const int ecols = p.s32EdgeW - 1, erows = p.s32EdgeH - 1;

    // The corner search takes boards of 3 x 3 corners and more; a pattern of
    // thousands of corners is a typing error, not a board.
    const int s32MaxCorners = 200;
    if (cols < 3 || rows < 3 || cols > s32MaxCorners || rows > s32MaxCorners) {
        std::cout << "ISV_CaliByChessboard:centre board " << p.s32CenterW << "x" << p.s32CenterH
                  << " not usable" << std::endl;
        return SV_CALI_STATUS_NOT_FOUND;
    }
    std::vector<std::vector<cv::Point2f>> vecBoards;
    // The centre board must be searched first: vecBoards[0] sets the side strips and is paired
    // with the full grid below.
    if (!InnerSV_FindChessboard(stGray, cv::Size(cols, rows), 0, &vecBoards))
        return SV_CALI_STATUS_NOT_FOUND;
    // Edge ground points are a corner of the centre board's grid: a larger edge
    // board has no ground points.
    if (ecols > cols || erows > rows) {
        std::cout << "ISV_CaliByChessboard:edge board " << ecols << "x" << erows
                  << " larger than centre board " << cols << "x" << rows << std::endl;
        return SV_CALI_STATUS_NOT_FOUND;
    }

    float f32Min = vecBoards[0][0].x, f32Max = vecBoards[0][0].x;
    for (const cv::Point2f& q : vecBoards[0]) {
        f32Min = std::min(f32Min, q.x);
        f32Max = std::max(f32Max, q.x);
    }
    // Each strip reaches a quarter of the centre board's width into it. Corners from x = 200 to
    // 1000 give a middle of 600, a left strip ending at 400 and a right strip starting at 800.
    const float f32Mid = (f32Min + f32Max) / 2;
    const int s32LeftEnd = static_cast<int>((f32Min + f32Mid) / 2);
    const int s32RightStart = static_cast<int>((f32Mid + f32Max) / 2);
    const int W = stGray.cols, H = stGray.rows;
    const cv::Size stEdge(ecols, erows);
    if (s32LeftEnd > 0)
        InnerSV_FindChessboard(stGray(cv::Rect(0, 0, std::min(s32LeftEnd, W), H)), stEdge, 0,
                               &vecBoards);
    else
        std::cout << "ISV_CaliByChessboard:left strip has no width" << std::endl;
    if (s32RightStart >= 0 && s32RightStart < W)
        InnerSV_FindChessboard(stGray(cv::Rect(s32RightStart, 0, W - s32RightStart, H)), stEdge,
                               s32RightStart, &vecBoards);
    else
        std::cout << "ISV_CaliByChessboard:right strip has no width" << std::endl;
    if (vecBoards.size() < 2)
        return SV_CALI_STATUS_NOT_FOUND;

    if (as32VehicleSize[0] <= 0 || as32VehicleSize[1] <= 0) {
        std::cout << "ISV_CaliByChessboard:vehicle size " << as32VehicleSize[0] << "x"
                  << as32VehicleSize[1] << " not usable" << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    const double W2 = as32VehicleSize[0], L2 = as32VehicleSize[1];
    // Scales lengths so that the vehicle's longer side spans 2 units: for 1800 x 4800 the factor
    // is 1/2400. The size check above keeps the divisor positive.
    const double s = 2.0 / std::max(W2, L2);
    const double g = p.s32GridSize;
    // O is the distance from the vehicle's centre to the side the camera faces, Q the board's
    // sideways offset from that centre. Front and back boards are centred. For a length of 4800
    // and a position of 2000, Q is -400 on the left and +400 on the right.
    double O = L2 / 2, Q = 0;
    if (pstJob->stImage.s32Ch == SV_ENUM_CAMERA_LEFT) {
        O = W2 / 2;
        Q = p.s32Position - L2 / 2;
    } else if (pstJob->stImage.s32Ch == SV_ENUM_CAMERA_RIGHT) {
        O = W2 / 2;
        Q = L2 / 2 - p.s32Position;
    }
    std::vector<cv::Point3f> vecCentre, vecEdge;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Rows run from far to near, columns are centred on Q. With 7 x 5 corners and g = 100,
            // x runs from Q - 300 to Q + 300 and y from O + 550 down to O + 150, before scaling.
            const cv::Point3f w(static_cast<float>(s * (Q - (cols - 1) * g / 2 + c * g)),
                                static_cast<float>(s * (O + g * (rows + 0.5) - r * g)), 0.f);
            vecCentre.push_back(w);
            if (r < erows && c < ecols)
                vecEdge.push_back(w);
        }
    // Object and image lists must stay parallel. Both edge boards use the same ground points, the
    // first erows x ecols part of the centre grid, so it does not matter which side was found.
    std::vector<std::vector<cv::Point3f>> vecObject = {vecCentre};
    for (size_t i = 1; i < vecBoards.size(); ++i)
        vecObject.push_back(vecEdge);
    return InnerSV_FisheyeSolve(vecObject, vecBoards,
                                cv::Size(pstJob->stImage.s32Width, pstJob->stImage.s32Height), true,
                                pstCamera);
}
