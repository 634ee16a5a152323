// rotation_error.h - how far apart two camera rotations are.
#ifndef TESTS_COMMON_ROTATION_ERROR_H
#define TESTS_COMMON_ROTATION_ERROR_H

// Angle of the rotation that takes one rotation to the other, both given as
// rotation vectors (axis times angle, as the parameter file holds them).
double RotationDistance(const double af64A[3], const double af64B[3]); // radians
double RotationDistanceDeg(const double af64A[3], const double af64B[3]);

#endif // TESTS_COMMON_ROTATION_ERROR_H
