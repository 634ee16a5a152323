// The calibration ground: texture, the four square marks or the checkered cloth,
// the vehicle footprint and the optional chessboards of each camera.
#include <algorithm>
#include <cmath>

#include "synth.h"

namespace {

const cv::Vec3f g_stBlack(22.f, 22.f, 22.f);
const cv::Vec3f g_stWhite(236.f, 236.f, 236.f);
const cv::Vec3f g_stVehicle(48.f, 40.f, 38.f);
const cv::Vec3f g_stHaze(196.f, 190.f, 182.f);

// Cheap integer hash so every ground patch gets its own, repeatable tint.
uint32_t hashCell(int32_t s32I, int32_t s32J)
{
    uint32_t u32H =
        static_cast<uint32_t>(s32I) * 73856093u ^ static_cast<uint32_t>(s32J) * 19349663u;
    u32H ^= u32H >> 13;
    u32H *= 0x5bd1e995u;
    u32H ^= u32H >> 15;
    return u32H;
}

// 0 outside the board, 1 on a black square, 2 on a white square or the white border.
int boardAt(const SYNTH_BOARD_S& stBoard, double f64X, double f64Y)
{
    if (stBoard.s32SquaresX <= 0)
        return 0;
    const double g = stBoard.f64Grid;
    const double dx = f64X - stBoard.f64X0, dy = f64Y - stBoard.f64Y0;
    const double w = stBoard.s32SquaresX * g, h = stBoard.s32SquaresY * g;
    // The quiet zone the corner search needs around the squares.
    const double border = 0.5 * g;
    if (dx < -border || dy < -border || dx >= w + border || dy >= h + border)
        return 0;
    if (dx < 0 || dy < 0 || dx >= w || dy >= h)
        return 2;
    const int i = static_cast<int>(dx / g), j = static_cast<int>(dy / g);
    return ((i + j) % 2 == 0) ? 1 : 2;
}

cv::Vec3f textureAt(const SYNTH_SCENE_S* pstScene, double f64X, double f64Y)
{
    const double unit = std::max(pstScene->f64Width, pstScene->f64Length) / 33.0; // ~20 cm
    const double patch = 5.0 * unit;
    const int32_t i = static_cast<int32_t>(std::floor(f64X / patch));
    const int32_t j = static_cast<int32_t>(std::floor(f64Y / patch));
    const uint32_t h = hashCell(i, j);
    const float base = 95.f + static_cast<float>(h & 63u);
    cv::Vec3f colour(base, base, base);
    // Some patches are coloured so that a misplaced camera shows as a broken pattern.
    switch ((h >> 8) % 6) {
    case 0:
        colour = cv::Vec3f(base * 0.55f, base * 0.85f, base * 1.25f);
        break;
    case 1:
        colour = cv::Vec3f(base * 1.25f, base * 0.8f, base * 0.5f);
        break;
    case 2:
        colour = cv::Vec3f(base * 0.6f, base * 1.15f, base * 0.6f);
        break;
    default:
        break;
    }
    // A fine grid of light lines every 2.5 units.
    const double line = 0.08 * unit;
    const double spacing = 2.5 * unit;
    const double mx = f64X - spacing * std::floor(f64X / spacing);
    const double my = f64Y - spacing * std::floor(f64Y / spacing);
    if (mx < line || my < line)
        colour = cv::Vec3f(214.f, 214.f, 200.f);
    // A diagonal stripe inside each patch makes rotations visible too.
    const double px = f64X - patch * i, py = f64Y - patch * j;
    if (((h >> 12) & 1u) && std::fabs(px - py) < 0.12 * unit)
        colour = cv::Vec3f(40.f, 60.f, 200.f);
    return colour;
}

// Smooth repeatable random field in [0, 1] with features of about the cell size.
double valueNoise(double f64X, double f64Y, double f64Cell, int32_t s32Salt)
{
    const double fx = f64X / f64Cell, fy = f64Y / f64Cell;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    // Far ground gives huge coordinates: keep the lattice indices in range.
    const int32_t i = static_cast<int32_t>(std::clamp(x0, -1e8, 1e8));
    const int32_t j = static_cast<int32_t>(std::clamp(y0, -1e8, 1e8)) + s32Salt * 7919;
    const double tx = fx - x0, ty = fy - y0;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const auto at = [](int32_t a, int32_t b) { return (hashCell(a, b) & 0xffffu) / 65535.0; };
    const double top = at(i, j) + (at(i + 1, j) - at(i, j)) * sx;
    const double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * sx;
    return top + (bottom - top) * sy;
}

// Grain of asphalt or concrete, -0.5..0.5: fine grit, coarser blotches and a few
// dark stones.
double grainAt(double f64X, double f64Y, double f64Unit)
{
    const double fine = valueNoise(f64X, f64Y, 0.07 * f64Unit, 1);
    double g = 0.55 * fine + 0.45 * valueNoise(f64X, f64Y, 0.35 * f64Unit, 2) - 0.5;
    if (fine > 0.88)
        g -= 0.6;
    return g;
}

// Light falling unevenly on the ground: a gradient across the vehicle and broad
// soft patches of shade; 1 - depth .. 1.
double lightAt(double f64X, double f64Y, double f64M, double f64Depth)
{
    const double gradient = 0.5 + 0.5 * f64X / std::hypot(f64X, f64M);
    const double shade = valueNoise(f64X, f64Y, 0.45 * f64M, 4);
    return 1.0 - f64Depth * (0.45 * gradient + 0.55 * shade);
}

cv::Vec3f plainGroundColour(const SYNTH_SCENE_S* pstScene, int s32Ch, double f64X, double f64Y,
                            double f64Distance);

} // namespace

void Synth_LayoutBoards(SYNTH_SCENE_S* pstScene)
{
    const double m = std::max(pstScene->f64Width, pstScene->f64Length);
    const int32_t s32Grid = std::max(1, static_cast<int32_t>(std::lround(m / 33.0)));
    const double g = s32Grid;
    const double hw = pstScene->f64Width * 0.5, hl = pstScene->f64Length * 0.5;
    const double Z = pstScene->f64Mark;
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        SV_CALI_UCHESSBOARD_PATERN_S& p = pstScene->astBoardPattern[s32Ch];
        p.s32Position = static_cast<int32_t>(std::lround(hl));
        p.s32CenterW = 7;
        p.s32CenterH = 5;
        p.s32EdgeW = 5;
        p.s32EdgeH = 4;
        p.s32GridSize = s32Grid;
        const bool bSide = s32Ch == SV_ENUM_CAMERA_LEFT || s32Ch == SV_ENUM_CAMERA_RIGHT;
        const double O = bSide ? hw : hl;
        double Q = 0.0;
        if (s32Ch == SV_ENUM_CAMERA_LEFT)
            Q = p.s32Position - hl;
        else if (s32Ch == SV_ENUM_CAMERA_RIGHT)
            Q = hl - p.s32Position;
        // Centre board: its middle at x = Q, its nearest corner row 1.5 squares
        // beyond the vehicle outline.
        SYNTH_BOARD_S* b = pstScene->astBoards[s32Ch];
        b[0] = {Q - p.s32CenterW * g * 0.5, O + 0.5 * g, p.s32CenterW, p.s32CenterH, g};
        // Edge boards (the centre board's middle is at x = 0 here) between the centre
        // board and the mark cloths when there is room, so they are larger in the
        // picture, else beyond the marks.
        const double clothInner = (bSide ? hl : hw) - Z * 0.25;
        const double besideCentre = p.s32CenterW * g * 0.5 + 1.5 * g;
        double xEdge = Q + besideCentre;
        if (xEdge + (p.s32EdgeW + 1.5) * g > clothInner)
            xEdge = (bSide ? hl : hw) + Z * 1.25 + g;
        b[1] = {-xEdge - p.s32EdgeW * g, O + 0.5 * g, p.s32EdgeW, p.s32EdgeH, g};
        b[2] = {xEdge, O + 0.5 * g, p.s32EdgeW, p.s32EdgeH, g};
        if (!pstScene->bChessboards)
            b[0].s32SquaresX = 0;
        if (!pstScene->bChessboards || !(pstScene->s32EdgeMode & SYNTH_EDGE_LEFT))
            b[1].s32SquaresX = 0;
        if (!pstScene->bChessboards || !(pstScene->s32EdgeMode & SYNTH_EDGE_RIGHT))
            b[2].s32SquaresX = 0;
    }
}

cv::Point2d Synth_GroundToVehicle(int s32Ch, cv::Point2d stGround)
{
    switch (s32Ch) {
    case SV_ENUM_CAMERA_LEFT:
        return {-stGround.y, stGround.x};
    case SV_ENUM_CAMERA_RIGHT:
        return {stGround.y, -stGround.x};
    case SV_ENUM_CAMERA_BACK:
        return {-stGround.x, -stGround.y};
    default:
        return stGround;
    }
}

cv::Point2d Synth_VehicleToGround(int s32Ch, cv::Point2d stVehicle)
{
    switch (s32Ch) {
    case SV_ENUM_CAMERA_LEFT:
        return {stVehicle.y, -stVehicle.x};
    case SV_ENUM_CAMERA_RIGHT:
        return {-stVehicle.y, stVehicle.x};
    case SV_ENUM_CAMERA_BACK:
        return {-stVehicle.x, -stVehicle.y};
    default:
        return stVehicle;
    }
}

cv::Vec3f Synth_GroundColour(const SYNTH_SCENE_S* pstScene, int s32Ch, double f64X, double f64Y,
                             double f64Distance)
{
    cv::Vec3f colour = plainGroundColour(pstScene, s32Ch, f64X, f64Y, f64Distance);
    if (pstScene->f64Lighting > 0) {
        const double m = std::max(pstScene->f64Width, pstScene->f64Length);
        colour *= static_cast<float>(lightAt(f64X, f64Y, m, pstScene->f64Lighting));
    }
    return colour;
}

namespace {

cv::Vec3f plainGroundColour(const SYNTH_SCENE_S* pstScene, int s32Ch, double f64X, double f64Y,
                            double f64Distance)
{
    const double hw = pstScene->f64Width * 0.5, hl = pstScene->f64Length * 0.5;
    const double ax = std::fabs(f64X), ay = std::fabs(f64Y);
    if (ax < hw && ay < hl)
        return g_stVehicle;
    const double Z = pstScene->f64Mark;
    const double unit = std::max(pstScene->f64Width, pstScene->f64Length) / 33.0; // ~20 cm
    const float grain = pstScene->f64Texture > 0
                            ? static_cast<float>(pstScene->f64Texture * grainAt(f64X, f64Y, unit))
                            : 0.f;
    // The cloth is not perfectly even either, but much less grainy than the ground.
    const cv::Vec3f stDarkCloth = g_stBlack + cv::Vec3f(grain, grain, grain) * 7.f;
    const cv::Vec3f stLightCloth = g_stWhite + cv::Vec3f(grain, grain, grain) * 14.f;
    if (pstScene->s32Cloth == SYNTH_CLOTH_CHECKER) {
        const int s32Cell = Synth_CheckerAt(pstScene, f64X, f64Y);
        if (s32Cell != 0)
            return s32Cell == 1 ? stDarkCloth : stLightCloth;
    } else {
        if (ax >= hw && ax <= hw + Z && ay >= hl && ay <= hl + Z)
            return stDarkCloth;
        const double cloth = Z * 0.25;
        if (ax >= hw - cloth && ax <= hw + Z + cloth && ay >= hl - cloth && ay <= hl + Z + cloth)
            return stLightCloth;
    }
    if (pstScene->bChessboards) {
        const cv::Point2d g = Synth_VehicleToGround(s32Ch, cv::Point2d(f64X, f64Y));
        for (const SYNTH_BOARD_S& stBoard : pstScene->astBoards[s32Ch]) {
            const int s32On = boardAt(stBoard, g.x, g.y);
            if (s32On != 0)
                return s32On == 1 ? g_stBlack : g_stWhite;
        }
    }
    // Far ground fades into haze instead of aliasing into noise (and the texture
    // never sees the huge coordinates near the horizon).
    const double m = std::max(pstScene->f64Width, pstScene->f64Length);
    const double fade = std::clamp((f64Distance - 3.0 * m) / (6.0 * m), 0.0, 1.0);
    if (!(fade < 1.0))
        return g_stHaze;
    cv::Vec3f colour = textureAt(pstScene, f64X, f64Y);
    colour += cv::Vec3f(grain, grain, grain) * 110.f;
    return colour * static_cast<float>(1.0 - fade) + g_stHaze * static_cast<float>(fade);
}

} // namespace
