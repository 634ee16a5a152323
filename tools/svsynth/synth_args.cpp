// svsynth's command line: the options, their checks and the usage text.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "synth_args.h"

// Turns the command line into a filled SYNTH_ARGS_S or refuses it with a message. One pass over
// the arguments stores and range-checks each option on its own; checks between options follow, and
// only then are defaults put in for values not given. That order lets options come in any sequence
// and lets the checks still tell a given value from a default. The scheme relies on the structure
// arriving with its initial values, where zero, a negative number or an empty string stands for
// "not given". The text below is printed for help and after some errors, and repeats defaults and
// preset values that are set in the code, so both have to change together.
const char* const g_pcSynthUsage =
    "usage: svsynth --out DIR [--name NAME] [--params XML] [--vehicle W L] [--mark Z]\n"
    "               [--size W H] [--distortion K1 K2 K3 K4] [--rear mirrored|unmirrored]\n"
    "               [--chessboards] [--edge-boards both|left|right|none] [--current XML]\n"
    "               [--misalign DEG] [--truth XML] [--points YML] [--quality Q]\n"
    "               [--realistic] [--blur S] [--noise S] [--vignetting V] [--lighting L]\n"
    "               [--texture T] [--seed N] [--no-pictures] [--cloth marks|checker]\n"
    "               [--cell C] [--unit cm|in] [--features YML] [--features-truth YML]\n"
    "               [--wrong-features N] [--gains CAM B G R]... [--random-gains S]\n"
    "               [--gains-truth YML]\n"
    "\n"
    "Renders the four fisheye snapshots of a calibration ground seen from known camera\n"
    "parameters and writes them as a capture folder:\n"
    "  DIR/NAME_f.jpg, NAME_b.jpg, NAME_l.jpg, NAME_r.jpg  the pictures\n"
    "  DIR/NAME.xml         the capture's parameter file (the truth, or --current)\n"
    "  DIR/NAME_points.yml  true image points p0..p7 of the marks per camera (\"left\",\n"
    "                       \"right\", \"front\", \"back\": 8x1 CV_32FC2), and the\n"
    "                       chessboard pattern of each camera (\"chessboard_left\", ...:\n"
    "                       position, centre w, h, edge w, h, grid)\n"
    "  DIR/NAME_features.yml  with --cloth checker: the cloth's corners on the ground\n"
    "\n"
    "  --out DIR          output folder (created when missing)\n"
    "  --name NAME        capture name (default \"synth\")\n"
    "  --params XML       true camera parameters (default: the built-in defaults)\n"
    "  --vehicle W L      vehicle width and length (default: those of the parameters)\n"
    "  --mark Z           side of the square marks, vehicle-size unit (default 120)\n"
    "  --chessboards      lay out each camera's centre and edge chessboards in its picture\n"
    "  --edge-boards WHICH  which edge boards to lay out (default both)\n"
    "  --current XML      write this parameter file into the capture instead of the truth\n"
    "  --misalign DEG     write the truth with every camera turned by DEG degrees (each\n"
    "                     about its own fixed axis) as the capture's parameter file\n"
    "  --truth XML        also write the true parameters to this file\n"
    "  --points YML       write the points file here instead of DIR/NAME_points.yml\n"
    "  --size W H         camera picture size, pixels (default: that of the parameters);\n"
    "                     every camera's intrinsics are scaled to it (fx, cx by the width\n"
    "                     ratio, fy, cy by the height ratio)\n"
    "  --distortion K1 K2 K3 K4  every camera's fisheye distortion (default: that of the\n"
    "                     parameters); pictures and points are made with it\n"
    "  --rear KIND        the picture the rear camera delivers: \"mirrored\" (the vehicle's\n"
    "                     left side on the picture's left, as the built-in rear camera\n"
    "                     expects) or \"unmirrored\" (a plain camera: the vehicle's left\n"
    "                     side on the right); the truth holds the camera that gives that\n"
    "                     picture (default: as the parameters have it)\n"
    "  --quality Q        JPEG quality 1..100 (default 95)\n"
    "\n"
    "What a real capture adds (all off by default; the truth and the points are the same):\n"
    "  --realistic        shorthand for --blur 1 --noise 3 --quality 85 --vignetting 0.35\n"
    "                     --lighting 0.3 --texture 0.6 (options given too override it)\n"
    "  --blur S           Gaussian blur, sigma S pixels\n"
    "  --noise S          Gaussian sensor noise, sigma S grey levels\n"
    "  --vignetting V     brightness lost in the picture corners, 0..1\n"
    "  --lighting L       uneven lighting of the ground (a gradient and broad shade), 0..1\n"
    "  --texture T        grain of asphalt around the marks (and faintly on the cloth), 0..1\n"
    "  --seed N           seed of the noise (default 1)\n"
    "  --no-pictures      write only the parameter, points and features files\n"
    "\n"
    "The checkered cloth:\n"
    "  --cloth KIND       what lies around the vehicle: \"marks\" (four dark squares on\n"
    "                     white cloths, the default) or \"checker\" (a checkered cloth)\n"
    "  --cell C           side of the checker's cells, vehicle-size unit (default: the\n"
    "                     mark size; the mark side must be an odd number of cells)\n"
    "  The checkered cloth is a frame around the vehicle (W x L), nothing under it,\n"
    "  reaching Z + 3 C beyond the vehicle on every side. Its cells are C x C in the\n"
    "  four corner blocks, laid from each vehicle corner outwards; each stretch\n"
    "  between two marks (the vehicle's width or length) is cut into the odd number\n"
    "  of equal cells nearest to C (all cells are square when W and L are odd\n"
    "  multiples of C). Counting columns from the outer left edge and rows from the\n"
    "  outer front edge from 0, a cell is dark when column + row is even; each layout\n"
    "  mark (the Z x Z squares diagonally outside the vehicle's corners) is dark as a\n"
    "  whole, and the 32 layout points lie on crossings.\n"
    "  DIR/NAME_features.yml  \"unit\" (\"cm\" or \"in\") and \"ground_points\" (N x 2\n"
    "                     CV_64F, vehicle frame: x right, y forward from the vehicle's\n"
    "                     centre, vehicle-size unit): every crossing of four cloth\n"
    "                     cells and the vehicle's four corners (a dark mark there\n"
    "                     meets two light cells), front row first, each row left to\n"
    "                     right; the cloth's outer edge is not listed\n"
    "  --unit U           the vehicle-size unit the features file names: cm (default)\n"
    "                     or in\n"
    "  --features YML     write the features file here instead\n"
    "  --wrong-features N move N of the file's entries, chosen among those a camera\n"
    "                     sees, by 25-40 % of the smallest cell side in random\n"
    "                     directions (from --seed)\n"
    "  --features-truth YML  write the features' truth: \"unit\", \"cell\",\n"
    "                     \"ground_points\" (the true corners, N x 2 CV_64F), \"wrong\"\n"
    "                     (indices of the moved entries, from 0) and per camera\n"
    "                     (\"left\", \"right\", \"front\", \"back\") the pixel where it\n"
    "                     shows each true corner (N x 2 CV_64F, NaN when it does not)\n"
    "                     and why not (\"left_status\", ...: N x 1 CV_32S, 0 seen,\n"
    "                     1 behind the camera, 2 outside the picture, 3 hidden by the\n"
    "                     vehicle). The vehicle hides a corner when the line from the\n"
    "                     camera to it crosses the vehicle's rectangle raised to the\n"
    "                     camera's height, i.e. crosses the rectangle seen from above\n"
    "                     (a camera inside the rectangle counts as on its nearest edge)\n"
    "\n"
    "Each camera's exposure and tint (after blur, before noise and JPEG; clipped at\n"
    "255 as a camera clips):\n"
    "  --gains CAM B G R  multiply the blue, green and red of camera CAM's picture\n"
    "                     (left, right, front or back) by B, G, R (repeatable)\n"
    "  --random-gains S   every camera not given by --gains gets gains e (1 + t):\n"
    "                     exposure e drawn in 1 +- S, tint t in +- S/3 per channel\n"
    "                     (from --seed)\n"
    "  --gains-truth YML  write the gains applied, per camera [gB, gG, gR]\n";

namespace {

// Camera channel of a name, -1 for none.
int cameraOf(const std::string& strName)
{
    // The position in this table is the channel number used to index the gains, so the order must
    // match the channel order of the camera arrays.
    static const char* const apcNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
        if (strName == apcNames[s32Ch])
            return s32Ch;
    return -1;
}

// Accepts a decimal integer only if it fills the whole text and lies within the limits, both
// included. On failure the output keeps its old value.
bool parseInt(const char* pcText, int s32Min, int s32Max, int* ps32Out)
{
    char* pcEnd = nullptr;
    const long v = std::strtol(pcText, &pcEnd, 10);
    // An end pointer still at the start means no digits, as for an empty text; one that stops
    // early means trailing characters, as in "12x". A number too large for long is clamped by
    // strtol to its largest value, which is above the limits passed in this file and so is refused
    // too.
    if (pcEnd == pcText || *pcEnd != '\0' || v < s32Min || v > s32Max)
        return false;
    *ps32Out = static_cast<int>(v);
    return true;
}

// The floating-point counterpart of parseInt, with the same whole-text rule, inclusive limits and
// untouched output on failure.
bool parseDouble(const char* pcText, double f64Min, double f64Max, double* pf64Out)
{
    char* pcEnd = nullptr;
    const double v = std::strtod(pcText, &pcEnd);
    // The range test is a negated "inside" rather than an "outside" test because strtod accepts
    // "nan". Every comparison with NaN is false, so this form refuses it, while v < min || v > max
    // would let it through.
    if (pcEnd == pcText || *pcEnd != '\0' || !(v >= f64Min && v <= f64Max))
        return false;
    *pf64Out = v;
    return true;
}

} // namespace

// Returns 0 when pstArgs is complete, 1 after printing the help text and 2 after an error.
// Arguments are read left to right and the first bad one ends the parse, so after a non-zero
// result the structure may be only partly filled and must not be used. When an option is repeated,
// the later value replaces the earlier one.
int Synth_ParseArgs(int argc, char** argv, SYNTH_ARGS_S* pstArgs)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Only tells that another argument follows, not what it looks like, which is how a
        // negative number such as "--misalign -5" gets through. An option at the very end without
        // its value matches no branch and falls to the last else.
        const bool bHasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::cout << g_pcSynthUsage;
            return 1;
        } else if (a == "--out" && bHasValue) {
            pstArgs->strOut = argv[++i];
        } else if (a == "--name" && bHasValue) {
            pstArgs->strName = argv[++i];
        } else if (a == "--params" && bHasValue) {
            pstArgs->strParams = argv[++i];
        } else if (a == "--current" && bHasValue) {
            pstArgs->strCurrent = argv[++i];
        } else if (a == "--vehicle" && i + 2 < argc) {
            // Options with several values look ahead without moving i, and skip the values
            // afterwards; the loop's own ++i then steps to the next option. With argc 5 and
            // --vehicle at 2, i + 2 is 4, the last valid index.
            if (!parseInt(argv[i + 1], 1, 100000, &pstArgs->as32Vehicle[0]) ||
                !parseInt(argv[i + 2], 1, 100000, &pstArgs->as32Vehicle[1])) {
                std::cerr << "svsynth: bad vehicle size" << std::endl;
                return 2;
            }
            i += 2;
        } else if (a == "--mark" && bHasValue) {
            // The ++i inside the call consumes the value, so it must appear exactly once in the
            // branch.
            if (!parseInt(argv[++i], 1, 100000, &pstArgs->s32Mark)) {
                std::cerr << "svsynth: bad mark size" << std::endl;
                return 2;
            }
        } else if (a == "--quality" && bHasValue) {
            if (!parseInt(argv[++i], 1, 100, &pstArgs->s32Quality)) {
                std::cerr << "svsynth: bad JPEG quality" << std::endl;
                return 2;
            }
        } else if (a == "--size" && i + 2 < argc) {
            // Width and height must come together, since main tests only the width to see whether
            // a size was given.
            if (!parseInt(argv[i + 1], 16, 10000, &pstArgs->as32Size[0]) ||
                !parseInt(argv[i + 2], 16, 10000, &pstArgs->as32Size[1])) {
                std::cerr << "svsynth: bad picture size (16..10000 pixels)" << std::endl;
                return 2;
            }
            i += 2;
        } else if (a == "--distortion" && i + 4 < argc) {
            for (int k = 0; k < 4; ++k)
                if (!parseDouble(argv[i + 1 + k], -10, 10, &pstArgs->af64Distortion[k])) {
                    std::cerr << "svsynth: bad distortion coefficient " << argv[i + 1 + k]
                              << std::endl;
                    return 2;
                }
            // A separate flag is needed because 0 is a valid coefficient, so the values themselves
            // cannot show whether the option was given. It is set only after all four have been
            // parsed.
            pstArgs->bDistortion = true;
            i += 4;
        } else if (a == "--rear" && bHasValue) {
            const std::string v = argv[++i];
            // Stores 1 for mirrored and 2 for unmirrored; main takes 0 as "leave the rear camera
            // as the parameters have it".
            if (v == "mirrored")
                pstArgs->s32Rear = 1;
            else if (v == "unmirrored")
                pstArgs->s32Rear = 2;
            else {
                std::cerr << "svsynth: bad --rear value " << v << std::endl;
                return 2;
            }
        } else if (a == "--realistic") {
            // Only notes the request. The preset values are put in after the loop, so "--realistic
            // --blur 2" and "--blur 2 --realistic" give the same result.
            pstArgs->bRealistic = true;
        } else if ((a == "--blur" || a == "--noise") && bHasValue) {
            // The lower limit of 0 matters beyond the range check: a given value can never be
            // negative, which keeps negative numbers free to mean "not given" for the preset step.
            if (!parseDouble(argv[++i], 0, 100,
                             a == "--blur" ? &pstArgs->f64Blur : &pstArgs->f64Noise)) {
                std::cerr << "svsynth: bad " << a << " value (0..100)" << std::endl;
                return 2;
            }
        } else if ((a == "--vignetting" || a == "--lighting" || a == "--texture") && bHasValue) {
            // The three options share one range and one message, so only the destination differs.
            // These also start at 0, for the same reason as blur and noise.
            double* pf64 = a == "--vignetting" ? &pstArgs->f64Vignetting
                           : a == "--lighting" ? &pstArgs->f64Lighting
                                               : &pstArgs->f64Texture;
            if (!parseDouble(argv[++i], 0, 1, pf64)) {
                std::cerr << "svsynth: bad " << a << " value (0..1)" << std::endl;
                return 2;
            }
        } else if (a == "--seed" && bHasValue) {
            // Limited to non-negative values that fit an int, so the later cast to uint32_t keeps
            // the number as typed.
            if (!parseInt(argv[++i], 0, 1000000000, &pstArgs->s32Seed)) {
                std::cerr << "svsynth: bad seed" << std::endl;
                return 2;
            }
        } else if (a == "--truth" && bHasValue) {
            pstArgs->strTruth = argv[++i];
        } else if (a == "--points" && bHasValue) {
            pstArgs->strPoints = argv[++i];
        } else if (a == "--misalign" && bHasValue) {
            char* pcEnd = nullptr;
            pstArgs->f64MisalignDeg = std::strtod(argv[++i], &pcEnd);
            // By now i already points at the value, so argv[i] is the text just parsed. The
            // negated comparison refuses NaN as well as angles beyond 45 degrees either way. An
            // angle of 0 is accepted and means the same as leaving the option out.
            if (pcEnd == argv[i] || *pcEnd != '\0' || !(std::fabs(pstArgs->f64MisalignDeg) <= 45)) {
                std::cerr << "svsynth: bad misalignment (degrees, at most 45)" << std::endl;
                return 2;
            }
        } else if (a == "--no-pictures") {
            pstArgs->bPictures = false;
        } else if (a == "--chessboards") {
            pstArgs->bChessboards = true;
        } else if (a == "--edge-boards" && bHasValue) {
            // The choice is stored whether or not --chessboards is given, and it also shapes the
            // board patterns that main writes to the points file.
            const std::string v = argv[++i];
            if (v == "both")
                pstArgs->s32EdgeMode = SYNTH_EDGE_BOTH;
            else if (v == "left")
                pstArgs->s32EdgeMode = SYNTH_EDGE_LEFT;
            else if (v == "right")
                pstArgs->s32EdgeMode = SYNTH_EDGE_RIGHT;
            else if (v == "none")
                pstArgs->s32EdgeMode = SYNTH_EDGE_NONE;
            else {
                std::cerr << "svsynth: bad --edge-boards value " << v << std::endl;
                return 2;
            }
        } else if (a == "--cloth" && bHasValue) {
            const std::string v = argv[++i];
            if (v == "marks")
                pstArgs->s32Cloth = SYNTH_CLOTH_MARKS;
            else if (v == "checker")
                pstArgs->s32Cloth = SYNTH_CLOTH_CHECKER;
            else {
                std::cerr << "svsynth: bad --cloth value " << v << std::endl;
                return 2;
            }
        } else if (a == "--cell" && bHasValue) {
            // A given cell is at least 1, which leaves 0 to mean "not given" in the checks after
            // the loop and keeps the division there defined.
            if (!parseInt(argv[++i], 1, 100000, &pstArgs->s32Cell)) {
                std::cerr << "svsynth: bad cell size" << std::endl;
                return 2;
            }
        } else if (a == "--unit" && bHasValue) {
            pstArgs->strUnit = argv[++i];
            // The unit is just a label that main copies into the features files; no length is
            // converted because of it.
            if (pstArgs->strUnit != "cm" && pstArgs->strUnit != "in") {
                std::cerr << "svsynth: bad --unit value " << pstArgs->strUnit << " (cm or in)"
                          << std::endl;
                return 2;
            }
        } else if (a == "--features" && bHasValue) {
            pstArgs->strFeatures = argv[++i];
        } else if (a == "--features-truth" && bHasValue) {
            pstArgs->strFeaturesTruth = argv[++i];
        } else if (a == "--wrong-features" && bHasValue) {
            // Zero is allowed and equals leaving the option out. Whether enough features are
            // visible can only be decided once the scene exists, so writeFeatures checks that.
            if (!parseInt(argv[++i], 0, 100000, &pstArgs->s32WrongFeatures)) {
                std::cerr << "svsynth: bad number of wrong features" << std::endl;
                return 2;
            }
        } else if (a == "--gains" && i + 4 < argc) {
            // An unknown name gives -1, which must be caught before it is used as an index into
            // the gains.
            const int s32Ch = cameraOf(argv[i + 1]);
            if (s32Ch < 0) {
                std::cerr << "svsynth: bad --gains camera " << argv[i + 1]
                          << " (left, right, front or back)" << std::endl;
                return 2;
            }
            // The camera name sits at i + 1, so blue, green and red are at i + 2 to i + 4. The
            // minimum of 0.001 keeps each given gain above zero, which main relies on to tell
            // given gains from absent ones.
            for (int c = 0; c < 3; ++c)
                if (!parseDouble(argv[i + 2 + c], 1e-3, 10, &pstArgs->aaf64Gain[s32Ch][c])) {
                    std::cerr << "svsynth: bad gain " << argv[i + 2 + c] << " (0.001..10)"
                              << std::endl;
                    return 2;
                }
            i += 4;
        } else if (a == "--random-gains" && bHasValue) {
            // The limit keeps the gains well above zero: at a spread of 0.5 the exposure is at
            // least 0.5 and the tint factor at least 1 - 0.5 / 3, so the smallest gain is about
            // 0.42 and the largest about 1.75.
            if (!parseDouble(argv[++i], 0, 0.5, &pstArgs->f64RandomGains)) {
                std::cerr << "svsynth: bad --random-gains spread (0..0.5)" << std::endl;
                return 2;
            }
        } else if (a == "--gains-truth" && bHasValue) {
            pstArgs->strGainsTruth = argv[++i];
        } else {
            // Reached both by names no branch knows and by known options with too few values after
            // them, since the branch conditions include the count.
            std::cerr << "svsynth: unknown or incomplete argument " << a << "\n" << g_pcSynthUsage;
            return 2;
        }
    }
    // Both options decide what the capture's parameter file holds, one by replacing the truth and
    // the other by turning it, so only one can apply.
    if (!pstArgs->strCurrent.empty() && pstArgs->f64MisalignDeg != 0.0) {
        std::cerr << "svsynth: --current and --misalign exclude each other" << std::endl;
        return 2;
    }
    if (pstArgs->strOut.empty()) {
        std::cerr << "svsynth: --out is required\n" << g_pcSynthUsage;
        return 2;
    }
    const bool bChecker = pstArgs->s32Cloth == SYNTH_CLOTH_CHECKER;
    // Has to run before the default cell is filled in below. There s32Cell becomes non-zero in
    // every run, and this test would then refuse plain mark scenes where --cell was never given.
    if (!bChecker && (!pstArgs->strFeatures.empty() || !pstArgs->strFeaturesTruth.empty() ||
                      pstArgs->s32WrongFeatures != 0 || pstArgs->s32Cell != 0)) {
        std::cerr << "svsynth: --cell, --features, --features-truth and --wrong-features need "
                     "--cloth checker"
                  << std::endl;
        return 2;
    }
    if (bChecker && pstArgs->bChessboards) {
        std::cerr << "svsynth: --chessboards and --cloth checker exclude each other" << std::endl;
        return 2;
    }
    // With the mark side as the cell, a mark is one cell, which is an odd number, so the default
    // passes the check below.
    if (pstArgs->s32Cell == 0)
        pstArgs->s32Cell = pstArgs->s32Mark;
    // A mark of an odd number of cells is dark at its four corner cells, as the
    // checker around it needs for its corners to be crossings.
    if (bChecker && (pstArgs->s32Mark % pstArgs->s32Cell != 0 ||
                     (pstArgs->s32Mark / pstArgs->s32Cell) % 2 == 0)) {
        // For a mark of 120, a cell of 40 gives 3 cells and passes. A cell of 60 gives 2, an even
        // number, and is refused; 50 leaves a remainder of 20, and a cell larger than the mark,
        // such as 200, leaves 120, so both are refused as well.
        std::cerr << "svsynth: the mark side (" << pstArgs->s32Mark
                  << ") must be an odd number of cells (" << pstArgs->s32Cell << ")" << std::endl;
        return 2;
    }
    // The realistic preset fills only what was not given.
    const auto preset = [&](double* pf64, double f64Value) {
        // A negative value is the mark of an option that was not given. An explicit 0 is therefore
        // kept, and "--realistic --noise 0" yields the preset without noise. Without the preset
        // the effect is switched off with 0.
        if (*pf64 < 0)
            *pf64 = pstArgs->bRealistic ? f64Value : 0.0;
    };
    preset(&pstArgs->f64Blur, 1.0);
    preset(&pstArgs->f64Noise, 3.0);
    preset(&pstArgs->f64Vignetting, 0.35);
    preset(&pstArgs->f64Lighting, 0.3);
    preset(&pstArgs->f64Texture, 0.6);
    // Handled apart from the others because quality is an integer and its plain default is 95
    // rather than 0.
    if (pstArgs->s32Quality < 0)
        pstArgs->s32Quality = pstArgs->bRealistic ? 85 : 95;
    return 0;
}
