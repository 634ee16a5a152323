// synth.h - the synthetic-capture generator: scene, camera rays and mark points.
#ifndef SVSYNTH_SYNTH_H
#define SVSYNTH_SYNTH_H

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "sv_api.h"

// Which edge boards of the chessboard layout are laid out (camera's left / right).
enum { SYNTH_EDGE_NONE = 0, SYNTH_EDGE_LEFT = 1, SYNTH_EDGE_RIGHT = 2, SYNTH_EDGE_BOTH = 3 };

// What lies on the ground around the vehicle: four square marks on white cloths,
// or a checkered cloth.
enum { SYNTH_CLOTH_MARKS = 0, SYNTH_CLOTH_CHECKER = 1 };

// Margin of the checkered cloth beyond each mark, in cells, on every side.
#define SYNTH_CHECKER_MARGIN 3

// The checkered cloth as its cell edges: columns from the outer left edge
// rightwards, rows from the outer front edge backwards (vehicle frame,
// vehicle-size unit). Column I, row J is dark when I + J is even; the cells under
// the vehicle are not cloth, and each layout mark is dark as a whole.
typedef struct {
    double f64Cell;
    std::vector<double> vecColumnX; // ascending
    std::vector<double> vecRowY;    // descending
} SYNTH_CHECKER_S;

// Board rectangle in one camera's ground frame, vehicle-size unit.
typedef struct {
    double f64X0, f64Y0; // corner with the smallest x and y
    int32_t s32SquaresX, s32SquaresY;
    double f64Grid;
} SYNTH_BOARD_S;

typedef struct {
    double f64Width, f64Length; // vehicle, vehicle-size unit
    double f64Mark;             // side of the square marks
    int32_t s32Cloth;           // SYNTH_CLOTH_*
    SYNTH_CHECKER_S stChecker;  // with SYNTH_CLOTH_CHECKER
    bool bChessboards;
    int32_t s32EdgeMode; // SYNTH_EDGE_*
    double f64Texture;   // 0..1: grain of the ground around the marks (0: the plain patches)
    double f64Lighting;  // 0..1: depth of the uneven lighting across the ground (0: even)
    SV_CALI_UCHESSBOARD_PATERN_S astBoardPattern[SV_CAMERA_NUM];
    // Per camera: centre board, left edge board, right edge board (ground frame).
    SYNTH_BOARD_S astBoards[SV_CAMERA_NUM][3];
} SYNTH_SCENE_S;

// Fills the board layout for the vehicle and mark size (chessboard method geometry).
void Synth_LayoutBoards(SYNTH_SCENE_S* pstScene);

// Lays out the checkered cloth for the vehicle, mark and cell size (the mark side
// an odd number of cells): C x C cells in each corner block, each stretch between
// two marks cut into the odd number of equal cells nearest to C.
void Synth_LayoutChecker(SYNTH_SCENE_S* pstScene, double f64Cell);

// 0 not cloth (outside it or under the vehicle), 1 dark, 2 light: the cell of the
// checkered cloth (column I, row J) or at a vehicle-frame point.
int Synth_CheckerCell(const SYNTH_SCENE_S* pstScene, int32_t s32I, int32_t s32J);
int Synth_CheckerAt(const SYNTH_SCENE_S* pstScene, double f64X, double f64Y);

// The corners on the ground the checkered cloth shows, front row first, each row
// left to right (vehicle frame, vehicle-size unit): every crossing of four cloth
// cells, and the vehicle's four corners, where a dark mark meets two light cells.
std::vector<cv::Point2d> Synth_CheckerFeatures(const SYNTH_SCENE_S* pstScene);

// The shortest side of any cell of the checkered cloth.
double Synth_CheckerSmallestCell(const SYNTH_SCENE_S* pstScene);

// Writes a YAML file that fnFill makes with OpenCV's FileStorage; false, said on
// stderr, when it cannot be written whole.
bool Synth_WriteYaml(const std::string& strPath,
                     const std::function<void(cv::FileStorage&)>& fnFill);

// Vehicle-frame point of a camera ground-frame point, and the reverse.
cv::Point2d Synth_GroundToVehicle(int s32Ch, cv::Point2d stGround);
cv::Point2d Synth_VehicleToGround(int s32Ch, cv::Point2d stVehicle);

// Colour (B, G, R in 0..255) of the ground seen by camera s32Ch at a vehicle-frame
// point (vehicle-size unit); chessboards are those laid out for that camera only.
cv::Vec3f Synth_GroundColour(const SYNTH_SCENE_S* pstScene, int s32Ch, double f64X, double f64Y,
                             double f64Distance);

// Renders one camera's picture of the scene.
cv::Mat Synth_RenderCamera(const SYNTH_SCENE_S* pstScene, int s32Ch,
                           const SV_CAMERA_PARAM_S* pstCam);

// What a real camera adds to the rendered picture; zero effects and gains of 1
// leave it untouched.
typedef struct {
    double f64Vignetting; // 0..1: brightness lost in the picture's corners
    double f64Blur;       // Gaussian blur sigma, pixels
    double f64Noise;      // Gaussian noise sigma, grey levels
    uint32_t u32Seed;
    double aaf64Gain[SV_CAMERA_NUM][3]; // per camera: exposure and tint, B, G, R multipliers
} SYNTH_OPTICS_S;

// Applies vignetting, then blur, then the camera's gains (clipped at 255), then
// sensor noise to a rendered picture.
void Synth_ApplyOptics(const SYNTH_OPTICS_S* pstOptics, int s32Ch, cv::Mat* pstImage);

// Turns a rear camera that sees a mirrored picture (its pose below the ground,
// looking up) into the camera that sees the same picture flipped left to right
// (above the ground, as a plain camera), and back: the ground frame reflected in
// the ground plane, the camera's x axis reversed and the principal point moved to
// the other side, so pixel (u, v) of one picture is pixel (W - 1 - u, v) of the other.
void Synth_MirrorCamera(SV_CAMERA_PARAM_S* pstCam);

// True when the camera sits below the ground plane, i.e. models a mirrored picture.
bool Synth_IsMirrored(const SV_CAMERA_PARAM_S* pstCam);

// Random gains for every camera: exposure e in 1 +- f64Spread times a tint of
// 1 + t per channel, t in +- f64Spread / 3 (B, G, R). Repeatable per seed.
void Synth_RandomGains(double f64Spread, uint32_t u32Seed, double aaf64Gain[SV_CAMERA_NUM][3]);

// Scales the camera's intrinsics to another picture size.
void Synth_ScaleCamera(SV_CAMERA_PARAM_S* pstCam, int32_t s32Width, int32_t s32Height);

// The eight mark corners p0..p7 of a camera, vehicle-size unit, ground frame of
// that camera, in the order the eight-point method takes them.
std::vector<cv::Point3d> Synth_MarkCorners(const SYNTH_SCENE_S* pstScene, int s32Ch);

// Projects ground-frame points (vehicle-size unit) into the camera; false when a
// point lies behind the camera or outside the picture.
bool Synth_Project(const SYNTH_SCENE_S* pstScene, const SV_CAMERA_PARAM_S* pstCam,
                   const std::vector<cv::Point3d>& vecGround, std::vector<cv::Point2f>* pvecImage);

// The angle off the optical axis where the fisheye model stops being one-to-one
// (its distorted angle stops growing), at most 90 degrees: beyond it the picture
// shows nothing.
double Synth_FoldAngle(const double af64Distortion[4]);

// Why a camera does not show a ground point.
enum { SYNTH_SEEN = 0, SYNTH_BEHIND = 1, SYNTH_OUTSIDE = 2, SYNTH_HIDDEN = 3 };

// Where the camera shows vehicle-frame ground points (vehicle-size unit): the pixel
// (NaN unless seen) and SYNTH_* per point. The vehicle hides a point when the line
// from the camera to it crosses the vehicle's rectangle seen from above, as a box
// as high as the camera would (a camera inside the rectangle counts as standing
// on its nearest edge).
void Synth_SeeGroundPoints(const SYNTH_SCENE_S* pstScene, int s32Ch,
                           const SV_CAMERA_PARAM_S* pstCam,
                           const std::vector<cv::Point2d>& vecVehicle,
                           std::vector<cv::Point2d>* pvecPixel, std::vector<int>* pvecStatus);

// Moves s32Count of the points, chosen among the candidates, each by 25-40 % of
// f64Cell in a random direction; the moved indices, ascending. Repeatable per seed.
std::vector<int> Synth_MoveSomePoints(std::vector<cv::Point2d>* pvecPoints,
                                      const std::vector<int>& vecCandidates, int s32Count,
                                      double f64Cell, uint32_t u32Seed);

#endif // SVSYNTH_SYNTH_H
