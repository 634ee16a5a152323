// detect_lattice.h - checkerboard crossings found over a whole picture and
// linked into lattices (neighbours along the lines that cross there), without
// any camera: the start of detection when no camera is close enough to predict
// the ground pattern. Library-private.
#ifndef SV_DETECT_LATTICE_H
#define SV_DETECT_LATTICE_H

#include <vector>

#include <opencv2/core.hpp>

typedef struct {
    cv::Point2d stPixel;
    cv::Vec2d astDir[2]; // unit directions of the two lines, picture pixels
    double f64Contrast;
} ISV_XCORNER_S;

// One connected lattice: its crossings with whole-number lattice coordinates.
// Steps of +1 in i and j follow the directions of the crossing labelled (0, 0).
typedef struct {
    std::vector<int> vecCorner;  // indices into the crossing list
    std::vector<cv::Vec2i> vecIJ;
} ISV_LATTICE_S;

// Every verified checkerboard crossing of a grey picture (CV_8U).
std::vector<ISV_XCORNER_S> ISV_FindXCorners(const cv::Mat& stGray);

// Links crossings to their neighbours along both lines (each link checked for a
// cell edge between them) and labels the connected lattices; the largest first.
// Lattices smaller than s32MinSize are left out.
std::vector<ISV_LATTICE_S> ISV_BuildLattices(const std::vector<ISV_XCORNER_S>& vecCorners,
                                             const cv::Mat& stGray, int s32MinSize);

#endif // SV_DETECT_LATTICE_H
