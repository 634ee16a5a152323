// sv_api.h - the surround-view library: parameter model, camera image store,
// calibration engine, bird's-eye table generation and stitched view.
//
// This is the library's only public header. The library is procedural: plain
// records and free SV_ functions. What it keeps between calls (one parameter
// object, one camera image store, two view images) lives in a context
// (SV_CONTEXT_S): every function that uses it takes the context first, and its
// form without one works on the default context. A context is used by one
// thread at a time; two contexts share nothing. It never includes Qt.
//
// Coordinate conventions (used by every function below)
// ------------------------------------------------------
// Vehicle frame: the ground plane z = 0, origin at the vehicle centre, x towards
//   the vehicle's right, y forward (towards the front camera).
// Normalised units: lengths in the vehicle-size unit (centimetres or inches, the
//   same unit for vehicle and mark sizes) are multiplied by 2 / max(width,
//   length), so the vehicle's longer half-dimension is 1.
// Camera ground frame: the vehicle frame turned about the vertical axis so that
//   +y points outward in the camera's viewing direction and +x to the camera's
//   right. A vehicle-frame point (x, y) is, in the ground frame of
//     front (x, y), back (-x, -y), left (y, -x), right (-y, x).
// Camera frame: SV_CAMERA_PARAM_S::Rotate / Translate is the rigid transform
//   T_camera_from_ground (rotation vector, then translation in normalised units)
//   taking a point of the camera's ground frame into the camera frame; the
//   camera model is OpenCV's fisheye (equidistant) model with K and Distortion.
// Camera pixels: columns and rows of the camera snapshot as decoded, (0, 0) the
//   top-left pixel.
// Picture (output) pixels: the 640 x 1080 bird's-eye picture, row 0 at the front;
//   pixel (col, row) stands for the vehicle-frame point
//     x = col * dx + ox, y = oy - row * dy   (its top-left corner).
#ifndef SV_API_H
#define SV_API_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// ---------------------------------------------------------------------------
// Camera channels and result codes
// ---------------------------------------------------------------------------
enum {
    SV_ENUM_CAMERA_LEFT = 0,
    SV_ENUM_CAMERA_RIGHT = 1,
    SV_ENUM_CAMERA_FRONT = 2,
    SV_ENUM_CAMERA_BACK = 3, // the last valid channel
};
#define SV_CAMERA_NUM 4      // cameras of the vehicle
#define SV_CAMERA_SLOT_NUM 6 // camera slots of the parameter object and file

#define SV_SUCCESS 0
#define SV_FAILURE (-1)
#define SV_ERR_XML_READ_OPEN 0x2010
#define SV_ERR_XML_WRITE_OPEN 0x2011
#define SV_ERR_XML_NODE_LOST 0x2012
#define SV_ERR_MALLOC 0x1011
#define SV_ERR_XML_REFUSED 0x2013 // the parameter file exists but was refused

// ---------------------------------------------------------------------------
// Parameter records
// ---------------------------------------------------------------------------
typedef struct {
    double K[9];          // fx, skew, cx / 0, fy, cy / 0, 0, 1 (row-major, pixels)
    double Distortion[4]; // fisheye k1..k4
    double Rotate[3];     // rotation vector of T_camera_from_ground
    double Translate[3];  // translation of T_camera_from_ground, normalised units
    int32_t ImageSize[2]; // width, height of the camera picture, pixels
} SV_CAMERA_PARAM_S;

// Pattern kinds (SV_CALI_METHOD_E)
enum {
    SV_CALI_METHOD_CHESSBOARD = 0,
    SV_CALI_METHOD_U8P = 1,
    SV_CALI_METHOD_NONE = 2,
};
typedef int32_t SV_CALI_METHOD_E;

typedef struct {
    int32_t s32Position; // side cameras: centre board middle from the rear end
    int32_t s32CenterW;  // squares of the centre board across the view
    int32_t s32CenterH;  // squares of the centre board along the view
    int32_t s32EdgeW;    // squares of each edge board across
    int32_t s32EdgeH;    // squares of each edge board along
    int32_t s32GridSize; // side of one square, vehicle-size unit
} SV_CALI_UCHESSBOARD_PATERN_S;

typedef struct {
    int32_t s32PatternSize;       // side of the square marks, vehicle-size unit
    float stf32ImagePoints[8][2]; // p0..p7 (x, y) in camera pixels
} SV_CALI_U8P_PATERN_S;

typedef union {
    SV_CALI_UCHESSBOARD_PATERN_S stChessboard;
    SV_CALI_U8P_PATERN_S stU8P;
} SV_CALI_PATERN_U;

typedef struct {
    float Py;
    int32_t Lenth;
    int32_t Visable;
} SV_OUT_TRIGLE_S;

namespace cv {
class FileStorage;
}

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------
// All the library keeps between calls: the parameter object, the camera image
// store with its balance, the two view images, the last load's reason and the
// display update's working memory.
struct SV_CONTEXT_S;
// A fresh context (no parameter object, no pictures); null when out of memory.
SV_CONTEXT_S* SV_CreateContext(void);
// Frees the context and everything it holds; null is ignored.
void SV_DestroyContext(SV_CONTEXT_S* pstCtx);
// The context of the functions called without one.
SV_CONTEXT_S* SV_DefaultContext(void);

// A context's parameter object (cameras, vehicle, stitching layout).
// Reached through SV_GetSvmParamObject(); replaced by every SV_LoadParamFromXml.
class InnerSV_SvmParamClass {
public:
    InnerSV_SvmParamClass();
    ~InnerSV_SvmParamClass();
    InnerSV_SvmParamClass(const InnerSV_SvmParamClass&) = delete;
    InnerSV_SvmParamClass& operator=(const InnerSV_SvmParamClass&) = delete;

    void InnerSV_Init();
    int InnerSV_s32ReadFromXml(const char* pcPath, bool bReadPatern);
    int InnerSV_s32WriteToXml(const char* pcPath);
    // Hands out a fresh copy of the channel's pattern record (caller frees it
    // with free()) and the stored kind.
    int InnerSV_GetCaliPatern(int s32Ch, void** ppvPatern, int32_t* ps32Method);
    int InnerSV_SetCaliPatern(int32_t s32Method, int s32Ch, const void* pvPatern);

    bool bInitialized;
    const char* XmlKeyNames[15];

    // built-in defaults used by InnerSV_Init
    double f64DefaultK[9];
    double f64DefaultDistortion[4];
    double f64DefaultTranslate[SV_CAMERA_SLOT_NUM][3];
    double f64DefaultRotate[SV_CAMERA_SLOT_NUM][3];
    int32_t s32DefaultImageW;
    int32_t s32DefaultImageH;
    float f32DefaultOverlayAngle[4];

    int32_t s32CameraNum; // always 6
    SV_CAMERA_PARAM_S CameraParam[SV_CAMERA_SLOT_NUM];
    float OverlayAngle[4];   // seam angles, index = corner (FL, FR, RL, RR)
    int32_t DiplayRegion[4]; // reach beyond the vehicle: left, right, front, rear
    SV_OUT_TRIGLE_S OutTrigle[4];
    int32_t WheelBase;
    int32_t RearWheelOffset;
    int32_t VehicleSize[2]; // width, length
    int32_t CaiMethod[SV_CAMERA_SLOT_NUM];
    void* pstCaliPatern[SV_CAMERA_SLOT_NUM];
    cv::FileStorage* pstFileStorage; // the open file while reading or writing
};

// ---------------------------------------------------------------------------
// Parameter object operations
// ---------------------------------------------------------------------------
// Loads the parameter object from an XML file; without a usable file the object
// holds the built-in defaults. 0 for a loaded file and for a missing one (the
// defaults are the expected start then); SV_ERR_XML_REFUSED (or another non-zero
// code) when the file exists but is refused.
int SV_LoadParamFromXml(const char* pcPath);
int SV_LoadParamFromXml(SV_CONTEXT_S* pstCtx, const char* pcPath);
// The same load, telling the three outcomes apart: 0 loaded; SV_ERR_XML_READ_OPEN
// the file does not exist (defaults in use); SV_ERR_XML_REFUSED it exists and was
// refused (defaults in use), *pstrReason saying why in one line.
int SV_LoadParamFromXmlEx(const char* pcPath, std::string* pstrReason);
int SV_LoadParamFromXmlEx(SV_CONTEXT_S* pstCtx, const char* pcPath, std::string* pstrReason);
// The vehicle sizes the parameter file (and the command line) accept, centimetres:
// "VehicleSize" is two whole numbers in this range or the file is refused.
#define SV_VEHICLE_MIN_CM 10
#define SV_VEHICLE_MAX_CM 5000
int SV_SaveParamToXml(const char* pcPath);
int SV_SaveParamToXml(SV_CONTEXT_S* pstCtx, const char* pcPath);
// The text SV_SaveParamToXml would write, for a caller that writes (and checks) the
// file itself. 0, or -1 without a parameter object.
int SV_SaveParamToXmlText(std::string* pstrText);
int SV_SaveParamToXmlText(SV_CONTEXT_S* pstCtx, std::string* pstrText);
int SV_GetCameraParam(const int* ps32Ch, SV_CAMERA_PARAM_S* pstParam);
int SV_GetCameraParam(SV_CONTEXT_S* pstCtx, const int* ps32Ch, SV_CAMERA_PARAM_S* pstParam);
int SV_SetCameraParam(const int* ps32Ch, const SV_CAMERA_PARAM_S* pstParam);
int SV_SetCameraParam(SV_CONTEXT_S* pstCtx, const int* ps32Ch, const SV_CAMERA_PARAM_S* pstParam);
int SV_GetVehicleSize(int as32Size[2]);
int SV_GetVehicleSize(SV_CONTEXT_S* pstCtx, int as32Size[2]);
int SV_SetVehicleSize(const int as32Size[2]);
int SV_SetVehicleSize(SV_CONTEXT_S* pstCtx, const int as32Size[2]);
int SV_ReleaseSvmParam(void);
int SV_ReleaseSvmParam(SV_CONTEXT_S* pstCtx);
// The library's parameter object, or null when none exists.
InnerSV_SvmParamClass* SV_GetSvmParamObject(void);
InnerSV_SvmParamClass* SV_GetSvmParamObject(SV_CONTEXT_S* pstCtx);

// ---------------------------------------------------------------------------
// Small text files
// ---------------------------------------------------------------------------
// Reads a whole file of at most uMaxBytes: a larger one (or a device that never
// ends) is refused after at most that many bytes. With bRegularOnly anything but
// a regular file is refused unread. 0 read; -1 with a one-line reason ("file does
// not exist", "is a folder, not a file", "file too large (more than 256 KB)" ...).
int SV_ReadTextFile(const char* pcPath, size_t uMaxBytes, bool bRegularOnly, std::string* pstrText,
                    std::string* pstrReason);
// Looks at the text of an OpenCV persistence file before OpenCV's parser does,
// which crashes or hangs on some malformed input (deep nesting, odd indentation):
// XML as the parameter file's checker takes it, YAML in the narrow shape
// calibration tools write (keys, opencv-matrix maps, scalars, flat sequences).
// 0 with *ps32Format a cv::FileStorage format flag (a byte-order mark and leading
// space before "<?xml" are taken out of *pstrText); -1 with a one-line reason.
int SV_PrecheckPersistenceText(std::string* pstrText, int* ps32Format, std::string* pstrReason);

// ---------------------------------------------------------------------------
// Lens files
// ---------------------------------------------------------------------------
// A lens as calibration tools give it: camera matrix, four fisheye coefficients
// and the picture size it was measured at.
typedef struct {
    double K[9];                // fx, skew, cx / 0, fy, cy / 0, 0, 1
    double D[4];                // fisheye k1..k4
    int32_t as32Resolution[2];  // width, height; 0, 0 when the file gives none
} SV_LENS_S;

// Reads a lens file, YAML or XML as OpenCV writes it: "camera_matrix" (or "K"),
// 3 x 3 or 9 x 1; "dist_coeffs" (or "D"), 4 x 1 or 1 x 4; optionally "resolution"
// (or "image_width" and "image_height"). 0 read; -1 refused (*pstrReason says why,
// one line; *pstLens unchanged). Malformed files never crash the reader.
int SV_ReadLensFile(const char* pcPath, SV_LENS_S* pstLens, std::string* pstrReason);
// Scales the lens's K from its resolution to another picture size (nothing when
// the lens has no resolution).
void SV_ScaleLens(SV_LENS_S* pstLens, int32_t s32Width, int32_t s32Height);

// ---------------------------------------------------------------------------
// Camera image store and view images
// ---------------------------------------------------------------------------
void SV_LoadCameraImages(const char* pcLeft, const char* pcRight, const char* pcFront,
                         const char* pcBack);
void SV_LoadCameraImages(SV_CONTEXT_S* pstCtx, const char* pcLeft, const char* pcRight,
                         const char* pcFront, const char* pcBack);
void SV_ReleaseCameraImages(void);
void SV_ReleaseCameraImages(SV_CONTEXT_S* pstCtx);
// Why the channel's slot stayed empty after the last load although a path was
// given, one line: "cut off: the file ends before the end of its picture", "not a
// picture that can be decoded", "20000 x 20000 pixels, more than the 64 megapixels
// a picture may have". "" for a loaded slot, an empty path or another channel.
const char* SV_GetCameraImageProblem(int s32Ch);
const char* SV_GetCameraImageProblem(SV_CONTEXT_S* pstCtx, int s32Ch);
int SV_GetCameraImageSize(int s32Ch, int as32Size[2]);
int SV_GetCameraImageSize(SV_CONTEXT_S* pstCtx, int s32Ch, int as32Size[2]);
const cv::Mat* SV_GetCameraImage(int s32Ch);
const cv::Mat* SV_GetCameraImage(SV_CONTEXT_S* pstCtx, int s32Ch);
const cv::Mat* SV_GetResultViewImage(void);
const cv::Mat* SV_GetResultViewImage(SV_CONTEXT_S* pstCtx);
const cv::Mat* SV_GetSingleViewImage(void);
const cv::Mat* SV_GetSingleViewImage(SV_CONTEXT_S* pstCtx);
void SV_ReleaseViewImages(void);
void SV_ReleaseViewImages(SV_CONTEXT_S* pstCtx);

// ---------------------------------------------------------------------------
// Image descriptor
// ---------------------------------------------------------------------------
enum {
    SV_IMAGE_FORMAT_UYVY = 0,
    SV_IMAGE_FORMAT_BGR888 = 2,
    SV_IMAGE_FORMAT_BGRA8888 = 3,
    SV_IMAGE_FORMAT_YUV420SP = 4,
};

typedef struct {
    unsigned char* pData; // first byte of the pixels, null for none
    int32_t s32Format;
    int32_t s32Width;
    int32_t s32Height;
    int32_t s32Ch; // camera channel; unused for output pictures
} SV_IMAGE_S;

// ---------------------------------------------------------------------------
// Calibration engine
// ---------------------------------------------------------------------------
enum {
    SV_CALI_STATUS_IDLE = 0,
    SV_CALI_STATUS_NOT_FOUND = 1,
    SV_CALI_STATUS_SOLVE_FAILED = 2,
    SV_CALI_STATUS_OK = 4,
    SV_CALI_STATUS_NO_PARAM = 5,
};
typedef int32_t SV_CALI_STATUS_E;

// How the eight-point method solves a camera (SV_CALI_INPUT_S::s32Solve).
enum {
    SV_CALI_SOLVE_FULL = 0, // intrinsics and pose, distortion 0
    SV_CALI_SOLVE_POSE = 1, // keep K and Distortion of the camera's record, solve the pose only
};

typedef struct {
    int32_t s32Ch;
    int32_t s32Method; // SV_CALI_METHOD_E
    SV_CALI_PATERN_U unPatern;
    int32_t s32Solve; // SV_CALI_SOLVE_*; zero (FULL) for a memset request
} SV_CALI_INPUT_S;

typedef struct {
    SV_IMAGE_S stImage; // borrowed from the camera image store
    int32_t s32Method;
    SV_CALI_PATERN_U unPatern;
    int32_t s32Solve; // SV_CALI_SOLVE_* of the request
} SV_CALI_JOB_S;

typedef struct {
    int32_t s32Status;
    int32_t s32Ch;
    SV_CAMERA_PARAM_S stCameraParam;
    int32_t s32Method;
    SV_CALI_PATERN_U unPatern;
} SV_CALI_RESULT_S;

typedef struct {
    int32_t s32Status;
    int32_t s32Ch;
} SV_CALI_STATUS_S;

// Worst reprojection error, in camera pixels, of a camera's eight points that is
// still accepted. After every eight-point solve the engine projects the eight true
// ground corners with the solved camera; a camera whose worst point lands farther
// than this from where it was placed gets status 2 and keeps its previous values.
#define SV_CALI_MAX_REPROJ_PX 4.0

// Why the engine did not accept a solved camera (SV_CALI_QUALITY_S::s32Reject).
enum {
    SV_CALI_REJECT_NONE = 0,
    SV_CALI_REJECT_NO_SOLUTION = 1,  // no camera fits the points (or nothing was solved)
    SV_CALI_REJECT_REPROJECTION = 2, // its worst point lands beyond SV_CALI_MAX_REPROJ_PX
    SV_CALI_REJECT_BELOW_GROUND = 3, // a front or side camera below the ground (mirrored order)
    SV_CALI_REJECT_WRONG_SIDE = 4,   // not on its own side of the vehicle
    SV_CALI_REJECT_LOOKS_INWARD = 5, // looking toward the vehicle (points from the wrong end)
    SV_CALI_REJECT_SWAPPED = 6,      // where the vehicle has the camera across from it
};
// Whether a solved camera can be the channel's camera of a vehicle: on its own
// side of the vehicle (its centre on the outward half of its ground frame),
// looking away from the vehicle (its view axis leans at most 10 degrees toward
// it), and, but for the rear camera, above the ground. SV_CALI_REJECT_NONE, or
// why not. The eight-point solve is judged by it; any other solve can be.
int32_t SV_CheckCameraPlacement(int s32Ch, const SV_CAMERA_PARAM_S* pstCam);
// The left and right cameras see the same layout in their own ground frames
// (so do front and back, mirrored), so their point sets swapped fit exactly,
// each camera on its own side: only where the vehicle's cameras are tells
// them apart. SV_CALI_REJECT_SWAPPED when the solved camera's centre lies where
// the vehicle has the camera across from it (left-right, front-back; astVehicle
// the vehicle's four cameras, channel order) at least four times nearer than
// where it has this one, and those two places are apart by at least 0.1
// (normalised units); SV_CALI_REJECT_NONE otherwise.
int32_t SV_CheckCameraNotSwapped(int s32Ch, const SV_CAMERA_PARAM_S* pstSolved,
                                 const SV_CAMERA_PARAM_S astVehicle[SV_CAMERA_NUM]);

// Quality of one camera's eight-point calibration.
typedef struct {
    int32_t s32Ch;
    int32_t s32Status;       // as in the status list
    int32_t s32Solve;        // SV_CALI_SOLVE_*
    double f64RmsPx;         // reprojection of the eight points, camera pixels (NaN when not solved)
    double f64WorstPx;       // NaN when not solved
    int32_t s32WorstPoint;   // 0..7 (-1 when not solved)
    double af64Reproj[8][2]; // true ground corners projected with the solved camera, camera pixels
    double af64Ground[8][2]; // placed points back-projected to the ground, vehicle frame, vehicle-size unit
    double af64True[8][2];   // true ground corners, vehicle frame, vehicle-size unit
    double f64WorstGround;   // worst |Ground - True|, vehicle-size unit (NaN when not solved)
    int32_t s32Reject;       // SV_CALI_REJECT_*: why a solved camera was not accepted
} SV_CALI_QUALITY_S;

// ---------------------------------------------------------------------------
// Ground features: corners on the ground whose place in the vehicle frame is known
// ---------------------------------------------------------------------------
// Every feature is a corner of the ground's pattern: a crossing of a checkerboard,
// or the corner of a dark patch on a light ground, or the reverse. With features,
// each camera's eight-point solve is only the start: every feature the camera can
// see is predicted, found in the picture to a fraction of a pixel and verified,
// the camera solved again with all of them, until the set is stable.
typedef struct {
    std::vector<cv::Point2d> vecPoints; // vehicle frame, vehicle-size unit
} SV_FEATURES_S;

// Reads a features file (OpenCV YAML or XML): "ground_points", an N x 2 matrix of
// (x, y) in the vehicle frame, in the unit of the optional node "unit" ("cm", the
// default, or "in"). Points come back in centimetres. 0 read; -1 refused (*pstrReason
// one line; *pstFeatures unchanged).
int SV_ReadFeaturesFile(const char* pcPath, SV_FEATURES_S* pstFeatures, std::string* pstrReason);

// What became of one feature in one camera.
enum {
    SV_FEATURE_NOT_FOUND = 0, // predicted in the picture, no verified corner there
    SV_FEATURE_USED = 1,      // found and used in the camera's final fit
    SV_FEATURE_DROPPED = 2,   // found, but too far from where the final fit puts it: wrong
};

typedef struct {
    int32_t s32Index;     // into SV_FEATURES_S::vecPoints
    int32_t s32State;     // SV_FEATURE_*
    double af64Found[2];  // where the corner was found, camera pixels (NaN when not found)
    double af64Solved[2]; // where the final camera puts the feature
    double f64CheckPx;    // |found - the prediction of a fit that did not use it| (NaN: not checked)
} SV_FEATURE_OBS_S;

// The features' part of one camera's calibration. The check is cross-validated:
// every feature used, and every one of the eight points, predicted by a fit that
// did not use it; its figures cover both.
typedef struct {
    int32_t s32Ch;
    int32_t s32Used;             // features in the final fit
    int32_t s32Dropped;          // found but dropped as wrong
    int32_t s32FreeDistortion;   // distortion coefficients solved (k1..kn); 0 for pose-only
    double f64CheckMedianPx;     // median of the checks, camera pixels (NaN: none)
    double f64CheckWorstPx;
    int32_t s32CheckWorst;       // the feature with the worst check (index), -1 none
    int32_t s32CheckWorstPoint;  // or the point (0..7) with the worst check, -1 none
    double af64PointCheckPx[8];  // each point's check (NaN: not checked, e.g. it is a feature too)
    std::vector<SV_FEATURE_OBS_S> vecObs; // every feature predicted in the picture
} SV_FEATURE_FIT_S;

// A camera's check is poor when the median of its cross-validated errors exceeds
// the first figure or its worst the second (camera pixels).
#define SV_FEATURE_CHECK_MEDIAN_PX 1.0
#define SV_FEATURE_CHECK_WORST_PX 4.0

// One request per channel in channel order. Returns 0 when every request ended
// with status 4, else -1; the status list is indexed by channel. With pvecQuality,
// one quality record per request (eight-point requests that were solved carry figures).
// With features (not empty), every eight-point camera is refined with them and
// pvecFits gets one record per request.
int SV_CalibrateCameras(const std::vector<SV_CALI_INPUT_S>& vecInputs, const int as32VehicleSize[2],
                        std::vector<SV_CALI_STATUS_S>* pvecStatus,
                        std::vector<SV_CALI_QUALITY_S>* pvecQuality = nullptr,
                        const SV_FEATURES_S* pstFeatures = nullptr,
                        std::vector<SV_FEATURE_FIT_S>* pvecFits = nullptr);
int SV_CalibrateCameras(SV_CONTEXT_S* pstCtx, const std::vector<SV_CALI_INPUT_S>& vecInputs,
                        const int as32VehicleSize[2], std::vector<SV_CALI_STATUS_S>* pvecStatus,
                        std::vector<SV_CALI_QUALITY_S>* pvecQuality = nullptr,
                        const SV_FEATURES_S* pstFeatures = nullptr,
                        std::vector<SV_FEATURE_FIT_S>* pvecFits = nullptr);

// Seam misalignment per vehicle corner, index FL, FR, RL, RR (vehicle-size unit):
// the worst distance between the same mark corner as back-projected by the two
// cameras that see that mark; NaN when either camera has no accepted result.
void SV_SeamMisalignment(const std::vector<SV_CALI_QUALITY_S>& vecQuality, double af64Seam[4]);

// The eight-point layout: the true ground corner of each of a camera's points p0..p7,
// vehicle frame (x right, y forward, origin the vehicle centre), vehicle-size unit.
// p0..p3 run along the far line, p4..p7 back along the near line; the back camera's
// order is mirrored (its p0 lies on the vehicle's left), so that on a mirrored rear
// picture the points run left to right as on the other cameras.
void SV_U8PGroundCorners(int s32Ch, const int as32VehicleSize[2], int32_t s32MarkSize,
                         double af64XY[8][2]);

// Vehicle-frame ground point (vehicle-size unit) -> camera pixel with a camera record
// (its K, Distortion, Rotate, Translate; OpenCV's fisheye model). -1 when the point is
// behind the camera or the input is unusable.
int SV_ProjectGroundPoint(const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const int as32VehicleSize[2],
                          double x, double y, double* pu, double* pv);
// Camera pixel -> the vehicle-frame ground point (vehicle-size unit) it sees. -1 when the
// pixel's ray does not meet the ground in front of the camera or the input is unusable.
int SV_BackProjectToGround(const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const int as32VehicleSize[2],
                           double u, double v, double* px, double* py);

// ---------------------------------------------------------------------------
// Bird's-eye look-up table
// ---------------------------------------------------------------------------
#define SV_VIEW_WIDTH 640
#define SV_VIEW_HEIGHT 1080

typedef struct {
    float x;
    float y;
} SV_POINT2F_S;

typedef struct {
    int32_t x;
    int32_t y;
} SV_POINT2I_S;

typedef struct {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
} SV_RECT_S;

typedef struct {
    float a;
    float b;
    float c; // a*x + b*y + c = 0
} SV_LINE_S;

typedef struct {
    const InnerSV_SvmParamClass* pstSvmParam;
    int32_t s32DstW;
    int32_t s32DstH;
} SV_LUT_CFG_S;

typedef struct {
    SV_POINT2F_S stNormalVhicleSize; // A, B
    float f32FrontEdgeY;
    float f32RearEdgeY;
    int32_t s32DstW;
    int32_t s32DstH;
    SV_POINT2F_S stOrginPoint; // vehicle-frame point of the picture's top-left corner
    float f32UnitPerPixX;
    float f32UnitPerPixY;
    float f32PixPerUnitX;
    float f32PixPerUnitY;
    SV_LINE_S stLine[4]; // seam lines, index = corner (FL, FR, RL, RR)
} SV_LUT_CONSULTS_S;

typedef struct {
    int32_t s32DstIdx; // picture pixel index y * dstW + x
    int32_t s32SrcIdx; // camera pixel index row * srcW + col
} SV_LUT_PAIR_S;

typedef struct {
    int32_t s32DstIdx;
    int32_t s32SrcIdxA;
    int32_t s32SrcIdxB;
    int32_t s32WeightA; // 0..32, A + B = 32
    int32_t s32WeightB;
} SV_LUT_BLEND_S;

typedef struct {
    std::vector<SV_LUT_PAIR_S> stFullMap;
    std::vector<SV_LUT_PAIR_S> stHalfMap; // half-resolution chroma grid
    int32_t s32Ch;
    int32_t s32SrcW;
    int32_t s32SrcH;
} SV_SINGLE_LUT_S;

typedef struct {
    std::vector<SV_LUT_BLEND_S> stFullMap;
    std::vector<SV_LUT_BLEND_S> stHalfMap;
    int32_t s32ChA; // side camera
    int32_t s32ChB; // front or back camera
    int32_t s32SrcAW;
    int32_t s32SrcAH;
    int32_t s32SrcBW;
    int32_t s32SrcBH;
} SV_MULTI_LUT_S;

typedef struct {
    std::vector<SV_SINGLE_LUT_S> stSingleLut; // at most one per channel, channel order
    std::vector<SV_MULTI_LUT_S> stMultiLut;   // at most one per overlap FL, FR, RL, RR
    SV_POINT2I_S stVehicleSize;               // width, length
    SV_RECT_S stVehiclePixRect;
    float f32PixPerUnitX;
    float f32PixPerUnitY;
    int32_t s32DstW;
    int32_t s32DstH;
    int32_t DiplayRegion[4];
    float OverlayAngle[4];
    SV_POINT2F_S stOrginPoint;
} SV_LUT_S;

// Replaces the content of *pstLut with the table for pstCfg's parameters.
void SV_GenLutOfNormalSvm(const SV_LUT_CFG_S* pstCfg, SV_LUT_S* pstLut);

// ---------------------------------------------------------------------------
// Stitched view
// ---------------------------------------------------------------------------
enum {
    SV_BLEND_ONLY_A = 0,
    SV_BLEND_ONLY_B = 1,
    SV_BLEND_WEIGHTED = 2,
};

// Regenerates the table and redraws both view images (stitched, single camera).
void SV_UpdateImage(int s32ViewCh, bool bDrawGrid, int s32GridSize);
void SV_UpdateImage(SV_CONTEXT_S* pstCtx, int s32ViewCh, bool bDrawGrid, int s32GridSize);
int SV_MergeAllChs(const SV_LUT_S* pstLut, const std::vector<SV_IMAGE_S>& vecCams,
                   SV_IMAGE_S* pstOut);
int SV_MergeOneCh(const SV_LUT_S* pstLut, const std::vector<SV_IMAGE_S>& vecCams, int s32Ch,
                  SV_IMAGE_S* pstOut);
void SV_DrawAuxGrid(bool bDraw, int s32GridSize, int s32W, int s32H);
void SV_DrawAuxGrid(SV_CONTEXT_S* pstCtx, bool bDraw, int s32GridSize, int s32W, int s32H);

// ---------------------------------------------------------------------------
// Photometric balance
// ---------------------------------------------------------------------------
// Each camera meters its own exposure and white balance, so the same ground
// comes out in other brightnesses and tints in different cameras. A balance is
// one gain per camera and colour channel: a picture value v becomes
// min(255, round(v x gain)). Gains of exactly 1.0 leave a picture as decoded.
//
// Both the estimate and the measure look at the ground outside each vehicle
// corner (FL, FR, RL, RR, as the seams), which the corner's two cameras (left or
// right, and front or back) both see: the square of side f64Side (vehicle-size
// unit) diagonally outside the corner, as the layout marks lie but of that side,
// sampled at the centres of a 140 x 140 grid and projected through each camera's
// record into its picture, nearest pixel, as the stitched view reads it. A
// camera without a picture, or with one whose size is not its record's
// ImageSize, sees none of it.
#define SV_BALANCE_CORNER_NUM 4
#define SV_BALANCE_SQUARE_CM 140.0 // the square's side the tool uses, centimetres

typedef struct {
    double af64Gain[SV_CAMERA_NUM][3]; // per channel (left, right, front, back): B, G, R
} SV_BALANCE_S;

// Every gain 1.0.
void SV_BalanceNone(SV_BALANCE_S* pstBalance);

// Estimates the gains that give the ground of every corner one colour in both
// balanced pictures, consistent around the ring of four cameras and keeping the
// overall brightness: the gains of the cameras linked through used corners have
// a geometric mean of 1 per colour channel. Ground the two cameras do not see
// alike (the vehicle, walls, objects standing there) is left out, and so are
// black points; clipped points do not decide what is ground, and count as the
// balanced pictures will show them. as32Cells (optional): per corner, the 5 x 5
// point cells the gains rest on (of 28 x 28), 0 for a corner not used. 0 when at
// least one corner was used; -1 (every gain 1.0) otherwise. A camera linked to
// no used corner keeps gain 1.0.
int SV_EstimateBalance(const SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM],
                       const cv::Mat* const apstImages[SV_CAMERA_NUM], const int as32VehicleSize[2],
                       double f64Side, SV_BALANCE_S* pstBalance,
                       int32_t as32Cells[SV_BALANCE_CORNER_NUM] = nullptr);

// How far apart the two cameras of each corner see the colour of the ground:
// each camera's mean colour of the corner's square over the points it sees
// (those it does not see are left out of its mean), with the balance's gains
// applied to the pictures (null: as decoded), both converted to CIE L*a*b*
// (sRGB, D65, as cv::cvtColor converts float BGR); af64DeltaE[corner] is the
// Delta E 1976 between the two, NaN when a camera of the corner sees none of
// it. 0 when every corner was measured, else -1.
int SV_OverlapDeltaE(const SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM],
                     const cv::Mat* const apstImages[SV_CAMERA_NUM], const int as32VehicleSize[2],
                     double f64Side, const SV_BALANCE_S* pstBalance,
                     double af64DeltaE[SV_BALANCE_CORNER_NUM]);

// The balance the stitched and single-camera views apply (null: none, every
// gain 1.0). The store keeps a balanced copy of each picture whose gains are not
// all 1.0, made here and whenever pictures are loaded, so that no view update
// multiplies a pixel; SV_GetCameraImage keeps handing out the pictures as
// decoded. -1 for a gain that is not a finite positive number (nothing changes)
// or when a copy could not be made (the balance is then none).
int SV_SetCameraBalance(const SV_BALANCE_S* pstBalance);
int SV_SetCameraBalance(SV_CONTEXT_S* pstCtx, const SV_BALANCE_S* pstBalance);
// The picture the views compose for a camera: its balanced copy, or the picture
// as decoded when its gains are all 1.0. Null when the camera has no picture.
const cv::Mat* SV_GetViewCameraImage(int s32Ch);
const cv::Mat* SV_GetViewCameraImage(SV_CONTEXT_S* pstCtx, int s32Ch);

// ---------------------------------------------------------------------------
// Mark corners in camera pictures (corner snapping and automatic detection)
// ---------------------------------------------------------------------------
// stImage is the decoded camera picture (BGR, BGRA or grey, 8 bits); pstCam the
// camera's current record, whose K is scaled when its ImageSize differs from the
// picture's size. Points are camera pixels of stImage.

// The corner of role s32Point (0..7: which corner of which dark square, from the
// layout) nearest the click, refined to sub-pixel. Reach: about a third of the
// mark's side in the picture (at least 6 pixels) from the click. 0 found (af64Out
// filled); -1 no such corner within reach or bad arguments (af64Out unchanged).
int SV_SnapU8PPoint(const cv::Mat& stImage, const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                    const int as32VehicleSize[2], int32_t s32MarkSize, int s32Point,
                    const double af64Click[2], double af64Out[2]);

// Places a camera's eight points from its current parameters: predicts each mark,
// searches it around the prediction, verifies every corner's role and refines it.
// With ground features (vehicle-size unit, not empty) the camera is found from them
// first, also when the current parameters are far off (a built-in camera for
// another vehicle): then each layout corner is searched where that camera puts it.
// Returns how many were found; abFound[n] is false for the others, whose
// af64Points[n] are left unchanged.
int SV_DetectU8PPoints(const cv::Mat& stImage, const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                       const int as32VehicleSize[2], int32_t s32MarkSize, double af64Points[8][2],
                       bool abFound[8], const SV_FEATURES_S* pstFeatures = nullptr);

#endif // SV_API_H
