// rotation_error.cpp - see rotation_error.h.
#include "rotation_error.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

// Forms the relative rotation as a matrix product and reads its angle, since subtracting two
// rotation vectors does not give it in general.
double RotationDistance(const double af64A[3], const double af64B[3])
{
    cv::Matx33d Ra, Rb;
    cv::Rodrigues(cv::Vec3d(af64A), Ra);
    cv::Rodrigues(cv::Vec3d(af64B), Rb);
    cv::Vec3d d;
    cv::Rodrigues(cv::Matx33d(Ra * Rb.t()), d);
    // Rodrigues returns axis times angle, so the length is the angle, from 0 to pi.
    return cv::norm(d);
}

double RotationDistanceDeg(const double af64A[3], const double af64B[3])
{
    return RotationDistance(af64A, af64B) * 180.0 / CV_PI;
}
