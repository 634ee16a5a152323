// A camera from scratch: the picture's lattices of crossings matched to the
// features' lattices.
//
// The features of a checkered ground lie on square lattices (one per cloth or
// board): their step is the distance between neighbouring features, which for a
// file holding every other crossing (a checker split) is the cell's diagonal.
// A lattice of the picture matches a features' lattice up to a turn or flip of
// the square, a translation, and, for a split, a half-diagonal step. Each match
// is scored by how many of the picture's crossings land on features without
// leaving the ground the features cover; the best matches are solved for a
// camera (pose from the planar points, then lens and pose), checked for being a
// camera that can sit on the vehicle there, and refined with every feature.
#include "detect/detect_register.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <opencv2/calib3d.hpp>

#include "calib/calib_internal.h"
#include "detect/detect_internal.h"
#include "detect/detect_lattice.h"
#include "calib/feature_calib.h"
#include "calib/fisheye_fit.h"

namespace {

const int g_s32MinLattice = 6;   // crossings of a picture lattice worth matching
const int g_s32Hypotheses = 40;  // best matches solved for a camera
const int g_s32Refined = 3;      // plausible cameras refined with every feature

typedef struct {
    cv::Point2d stOrigin;
    double f64Step;
    cv::Vec2d e1, e2; // unit axes
    std::unordered_map<int64_t, int> mapNode;
} ISV_FLATTICE_S;

int64_t ISV_Key(int i, int j)
{
    // Shift as unsigned: negative lattice indices are common.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32) | static_cast<uint32_t>(j));
}

int ISV_Find(std::vector<int>& p, int a)
{
    while (p[a] != a)
        a = p[a] = p[p[a]];
    return a;
}

std::vector<ISV_FLATTICE_S> ISV_FeatureLattices(const std::vector<cv::Point2d>& g)
{
    const int n = static_cast<int>(g.size());
    std::vector<double> nn(n, INFINITY);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j) {
                const double d = cv::norm(g[i] - g[j]);
                if (d > 1e-9)
                    nn[i] = std::min(nn[i], d);
            }
    std::vector<int> parent(n);
    for (int i = 0; i < n; ++i)
        parent[i] = i;
    std::vector<std::vector<cv::Vec2d>> links(n);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double d = cv::norm(g[i] - g[j]);
            if (d > 1e-9 && d <= 1.2 * std::min(nn[i], nn[j])) {
                parent[ISV_Find(parent, i)] = ISV_Find(parent, j);
                links[i].emplace_back(g[j].x - g[i].x, g[j].y - g[i].y);
            }
        }
    std::unordered_map<int, std::vector<int>> comps;
    for (int i = 0; i < n; ++i)
        comps[ISV_Find(parent, i)].push_back(i);
    std::vector<ISV_FLATTICE_S> vecOut;
    for (const auto& kv : comps) {
        const std::vector<int>& m = kv.second;
        if (m.size() < 4)
            continue;
        std::vector<double> vecStep;
        double s4 = 0, c4 = 0;
        for (int i : m) {
            vecStep.push_back(nn[i]);
            for (const cv::Vec2d& l : links[i]) {
                const double a = 4 * std::atan2(l[1], l[0]);
                s4 += std::sin(a);
                c4 += std::cos(a);
            }
        }
        std::nth_element(vecStep.begin(), vecStep.begin() + vecStep.size() / 2, vecStep.end());
        ISV_FLATTICE_S L;
        L.f64Step = vecStep[vecStep.size() / 2];
        const double th = 0.25 * std::atan2(s4, c4);
        L.e1 = cv::Vec2d(std::cos(th), std::sin(th));
        L.e2 = cv::Vec2d(-std::sin(th), std::cos(th));
        L.stOrigin = g[m[0]];
        for (int i : m) {
            const cv::Vec2d d(g[i].x - L.stOrigin.x, g[i].y - L.stOrigin.y);
            const double x = d.dot(L.e1) / L.f64Step, y = d.dot(L.e2) / L.f64Step;
            const int I = static_cast<int>(std::lround(x)), J = static_cast<int>(std::lround(y));
            if (std::hypot(x - I, y - J) < 0.15)
                L.mapNode[ISV_Key(I, J)] = i;
        }
        if (L.mapNode.size() < 4)
            continue;
        // A piece of a lattice already found (the same cloth, split by blocks
        // without crossings) joins it.
        bool bJoined = false;
        for (ISV_FLATTICE_S& M : vecOut) {
            // Same step, axes the same up to a quarter turn.
            if (std::fabs(M.f64Step - L.f64Step) > 0.03 * M.f64Step ||
                std::min(std::fabs(M.e1.dot(L.e1)), std::fabs(M.e1.dot(L.e2))) > 0.05)
                continue;
            const cv::Vec2d d(L.stOrigin.x - M.stOrigin.x, L.stOrigin.y - M.stOrigin.y);
            const double x = d.dot(M.e1) / M.f64Step, y = d.dot(M.e2) / M.f64Step;
            if (std::hypot(x - std::lround(x), y - std::lround(y)) > 0.15)
                continue;
            for (const auto& kv : L.mapNode) {
                const cv::Vec2d e(g[kv.second].x - M.stOrigin.x, g[kv.second].y - M.stOrigin.y);
                const double u = e.dot(M.e1) / M.f64Step, w = e.dot(M.e2) / M.f64Step;
                M.mapNode[ISV_Key(static_cast<int>(std::lround(u)), static_cast<int>(std::lround(w)))] = kv.second;
            }
            bJoined = true;
            break;
        }
        if (!bJoined)
            vecOut.push_back(std::move(L));
    }
    return vecOut;
}

// The eight symmetries of the square lattice.
cv::Vec2i ISV_Turn(int t, int i, int j)
{
    switch (t) {
    case 0: return {i, j};
    case 1: return {-j, i};
    case 2: return {-i, -j};
    case 3: return {j, -i};
    case 4: return {j, i};
    case 5: return {-i, j};
    case 6: return {-j, -i};
    default: return {i, -j};
    }
}

typedef struct {
    int s32Lattice, s32FLattice, s32Turn;
    cv::Vec2d a, b;     // ground steps of the picture lattice's i and j
    cv::Point2d O;      // ground place of the picture lattice's (0, 0)
    int s32Score;
} ISV_MATCH_S;

// +1 for a crossing on a feature; 0 for one where the file has none but the
// features all around it say the ground's pattern goes on there (a crossing the
// file leaves out: a hole in a full file, the other half of a split one); -1
// elsewhere.
int ISV_Score(const ISV_FLATTICE_S& L, const std::vector<cv::Vec2i>& vecIJ, const ISV_MATCH_S& h)
{
    auto has = [&](int I, int J) { return L.mapNode.count(ISV_Key(I, J)) > 0; };
    int score = 0;
    for (const cv::Vec2i& ij : vecIJ) {
        const cv::Vec2i t = ISV_Turn(h.s32Turn, ij[0], ij[1]);
        const cv::Point2d g = h.O + cv::Point2d(h.a * t[0] + h.b * t[1]);
        const cv::Vec2d d(g.x - L.stOrigin.x, g.y - L.stOrigin.y);
        const double x = d.dot(L.e1) / L.f64Step, y = d.dot(L.e2) / L.f64Step;
        const int I = static_cast<int>(std::lround(x)), J = static_cast<int>(std::lround(y));
        if (std::hypot(x - I, y - J) < 0.2) {
            if (has(I, J))
                ++score;
            else if (has(I + 1, J) + has(I - 1, J) + has(I, J + 1) + has(I, J - 1) < 3)
                --score;
            continue;
        }
        const int I0 = static_cast<int>(std::floor(x)), J0 = static_cast<int>(std::floor(y));
        if (std::fabs(x - I0 - 0.5) < 0.2 && std::fabs(y - J0 - 0.5) < 0.2 &&
            has(I0, J0) + has(I0 + 1, J0) + has(I0, J0 + 1) + has(I0 + 1, J0 + 1) >= 3)
            continue;
        --score;
    }
    return score;
}

// A camera that puts the picture lattice's crossings on their matched ground
// places. The starting lens may be far off (a built-in camera for another
// vehicle), so the pose is started from the planar points through it with its
// focal lengths scaled several ways; the best start is then solved for lens
// and pose together.
bool ISV_SolveMatch(const std::vector<cv::Point2d>& vecPix, const std::vector<cv::Point3d>& vecGround,
                    const SV_CAMERA_PARAM_S& stStart, cv::Size sz, ISV_FISHEYE_S* pcam)
{
    ISV_FIT_DATA_S d;
    d.vecGround = vecGround;
    d.vecPixel = vecPix;
    d.vecUse.assign(vecPix.size(), 1);
    double f64Best = -1;
    ISV_FISHEYE_S best;
    for (double f : {0.7, 0.85, 1.0, 1.2, 1.45}) {
        SV_CAMERA_PARAM_S rec = stStart;
        rec.K[0] *= f;
        rec.K[4] *= f;
        std::fill(rec.Distortion, rec.Distortion + 4, 0.0);
        ISV_DETECT_CAMERA_S dc;
        if (!ISV_DetectCamera(&rec, sz, &dc))
            continue;
        std::vector<cv::Point3d> obj;
        std::vector<cv::Point2d> norm;
        for (size_t i = 0; i < vecPix.size(); ++i) {
            cv::Vec3d ray;
            if (!ISV_PixelToRay(dc, vecPix[i], &ray) || ray[2] < 0.1)
                continue;
            obj.push_back(vecGround[i]);
            norm.emplace_back(ray[0] / ray[2], ray[1] / ray[2]);
        }
        if (obj.size() < 6)
            continue;
        cv::Vec3d rvec, tvec;
        try {
            if (!cv::solvePnP(obj, norm, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE))
                continue;
        } catch (const cv::Exception&) {
            continue;
        }
        ISV_FISHEYE_S c = ISV_FisheyeFromRecord(&rec, sz);
        for (int k = 0; k < 3; ++k) {
            c.af64V[ISV_RX + k] = rvec[k];
            c.af64V[ISV_TX + k] = tvec[k];
        }
        const double r = ISV_FitFisheye(d, ISV_FREE_POSE | (1u << ISV_FX) | (1u << ISV_FY), 2.0, 50, &c);
        if (r >= 0 && (f64Best < 0 || r < f64Best)) {
            f64Best = r;
            best = c;
        }
    }
    if (f64Best < 0)
        return false;
    const uint32_t u32Lens = ISV_FREE_POSE | ISV_FREE_FOCAL_CENTRE | (vecPix.size() >= 12 ? ISV_FreeDistortion(1) : 0);
    if (ISV_FitFisheye(d, u32Lens, 2.0, 50, &best) < 0)
        return false;
    // A match that the camera cannot reproduce is no match.
    const std::vector<double> res = ISV_FitResiduals(d, best);
    std::vector<double> v(res.begin(), res.end());
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    if (!(v[v.size() / 2] < 3.0))
        return false;
    *pcam = best;
    return true;
}

// A camera that can sit on the vehicle for this channel: above the ground (the
// back camera may model a mirrored picture, below it), on its own half of the
// vehicle and not far outside it, looking outward, with a sane lens.
bool ISV_Plausible(const ISV_FISHEYE_S& c, int s32Ch, const int V[2], cv::Size sz)
{
    const cv::Matx33d R = ISV_FisheyeRotation(c);
    const cv::Vec3d t(c.af64V[ISV_TX], c.af64V[ISV_TY], c.af64V[ISV_TZ]);
    const cv::Vec3d centre = -(R.t() * t), axis = R.t() * cv::Vec3d(0, 0, 1);
    const double s = 2.0 / std::max(V[0], V[1]);
    const bool bSide = s32Ch == SV_ENUM_CAMERA_LEFT || s32Ch == SV_ENUM_CAMERA_RIGHT;
    const double halfAcross = 0.5 * (bSide ? V[1] : V[0]) * s, halfOut = 0.5 * (bSide ? V[0] : V[1]) * s;
    const double h = s32Ch == SV_ENUM_CAMERA_BACK ? std::fabs(centre[2]) : centre[2];
    const double fLimit = ISV_KLimit(sz.width, sz.height);
    return h > 0.02 && h < 2.0 && std::fabs(centre[0]) < halfAcross + 0.5 && centre[1] > -0.2 &&
           centre[1] < halfOut + 0.5 && axis[1] > 0 && c.af64V[ISV_FX] > 0.05 * sz.width &&
           c.af64V[ISV_FY] > 0.05 * sz.height && c.af64V[ISV_FX] < fLimit && c.af64V[ISV_FY] < fLimit &&
           ISV_FisheyeMonotonic(c, sz);
}

// Grows a match over the whole picture with the crossings already found: the
// features the camera puts within reach of a crossing (a quarter of the way to
// the nearest other feature's picture) are matched to it and the camera refitted
// on them, a few times over. Returns how many features ended matched; a match
// shifted by cells along the periodic cloth loses the features at the cloth's
// edges and gaps that the true one keeps.
int ISV_GrowOnCrossings(ISV_FISHEYE_S* pcam, const std::vector<cv::Point2d>& vecG,
                        const std::vector<ISV_XCORNER_S>& vecX, cv::Size sz)
{
    int s32Matched = 0;
    for (int round = 0; round < 3; ++round) {
        const cv::Matx33d R = ISV_FisheyeRotation(*pcam);
        std::vector<cv::Point2d> vecP(vecG.size(), cv::Point2d(-1e9, -1e9));
        std::vector<char> vecIn(vecG.size(), 0);
        for (size_t i = 0; i < vecG.size(); ++i) {
            cv::Point2d p;
            if (vecG[i].y > 0 && ISV_FisheyeProject(*pcam, R, cv::Point3d(vecG[i].x, vecG[i].y, 0), &p) && p.x >= 0 &&
                p.y >= 0 && p.x < sz.width && p.y < sz.height) {
                vecP[i] = p;
                vecIn[i] = 1;
            }
        }
        ISV_FIT_DATA_S d;
        for (size_t i = 0; i < vecG.size(); ++i) {
            if (!vecIn[i])
                continue;
            double nearest = 1e9;
            for (size_t j = 0; j < vecG.size(); ++j)
                if (j != i && vecIn[j])
                    nearest = std::min(nearest, cv::norm(vecP[j] - vecP[i]));
            const double reach = std::max(1.5, 0.25 * nearest);
            const ISV_XCORNER_S* pBest = nullptr;
            double best = reach;
            for (const ISV_XCORNER_S& x : vecX) {
                const double e = cv::norm(x.stPixel - vecP[i]);
                if (e <= best) {
                    best = e;
                    pBest = &x;
                }
            }
            if (pBest == nullptr)
                continue;
            d.vecGround.emplace_back(vecG[i].x, vecG[i].y, 0.0);
            d.vecPixel.push_back(pBest->stPixel);
            d.vecUse.push_back(1);
        }
        s32Matched = static_cast<int>(d.vecGround.size());
        if (round == 2 || s32Matched < 8)
            break;
        const uint32_t u32Free = ISV_FREE_POSE | ISV_FREE_FOCAL_CENTRE | (s32Matched >= 16 ? ISV_FreeDistortion(1) : 0);
        ISV_FISHEYE_S c = *pcam;
        if (ISV_FitFisheye(d, u32Free, 1.0, 30, &c) < 0)
            break;
        *pcam = c;
    }
    return s32Matched;
}

} // namespace

bool ISV_RegisterFeatures(const cv::Mat& stGray, int s32Ch, const int V[2], const SV_FEATURES_S& stFeatures,
                          SV_CAMERA_PARAM_S* pstCam, SV_FEATURE_FIT_S* pstFit)
{
    if (stGray.empty() || V == nullptr || V[0] <= 0 || V[1] <= 0 || stFeatures.vecPoints.size() < 6)
        return false;
    const cv::Size sz = stGray.size();
    const double s = 2.0 / std::max(V[0], V[1]);
    std::vector<cv::Point2d> vecG;
    for (const cv::Point2d& p : stFeatures.vecPoints) {
        double gx, gy;
        ISV_VehicleToGround(s32Ch, p.x * s, p.y * s, &gx, &gy);
        vecG.emplace_back(gx, gy);
    }
    const std::vector<ISV_FLATTICE_S> vecF = ISV_FeatureLattices(vecG);
    const std::vector<ISV_XCORNER_S> vecX = ISV_FindXCorners(stGray);
    const std::vector<ISV_LATTICE_S> vecL = ISV_BuildLattices(vecX, stGray, g_s32MinLattice);
    if (vecF.empty() || vecL.empty())
        return false;

    // Every match of a picture lattice with a features' lattice, scored.
    std::vector<ISV_MATCH_S> vecH;
    for (size_t l = 0; l < vecL.size(); ++l) {
        const ISV_LATTICE_S& P = vecL[l];
        // The anchor: the crossing nearest the lattice's middle in the picture.
        cv::Point2d mid(0, 0);
        for (int k : P.vecCorner)
            mid += vecX[k].stPixel * (1.0 / P.vecCorner.size());
        size_t a0 = 0;
        for (size_t k = 0; k < P.vecCorner.size(); ++k)
            if (cv::norm(vecX[P.vecCorner[k]].stPixel - mid) < cv::norm(vecX[P.vecCorner[a0]].stPixel - mid))
                a0 = k;
        for (size_t f = 0; f < vecF.size(); ++f) {
            const ISV_FLATTICE_S& F = vecF[f];
            for (int family = 0; family < 2; ++family) {
                const double st = F.f64Step;
                const cv::Vec2d a = family == 0 ? F.e1 * st : (F.e1 + F.e2) * (0.5 * st);
                const cv::Vec2d b = family == 0 ? F.e2 * st : (F.e1 - F.e2) * (0.5 * st);
                for (int t = 0; t < 8; ++t) {
                    const cv::Vec2i ta = ISV_Turn(t, P.vecIJ[a0][0], P.vecIJ[a0][1]);
                    const cv::Point2d off(a * ta[0] + b * ta[1]);
                    for (const auto& node : F.mapNode)
                        for (int shift = 0; shift < (family == 0 ? 1 : 2); ++shift) {
                            ISV_MATCH_S h;
                            h.s32Lattice = static_cast<int>(l);
                            h.s32FLattice = static_cast<int>(f);
                            h.s32Turn = t;
                            h.a = a;
                            h.b = b;
                            h.O = vecG[node.second] - off + (shift ? cv::Point2d(a) : cv::Point2d(0, 0));
                            h.s32Score = ISV_Score(F, P.vecIJ, h);
                            if (h.s32Score >= 4)
                                vecH.push_back(h);
                        }
                }
            }
        }
    }
    std::sort(vecH.begin(), vecH.end(), [](const ISV_MATCH_S& x, const ISV_MATCH_S& y) { return x.s32Score > y.s32Score; });
    // One entry per distinct mapping (anchors on different features give the same one).
    std::vector<ISV_MATCH_S> vecDistinct;
    for (const ISV_MATCH_S& h : vecH) {
        if (static_cast<int>(vecDistinct.size()) >= g_s32Hypotheses)
            break;
        bool bSame = false;
        for (const ISV_MATCH_S& o : vecDistinct)
            if (o.s32Lattice == h.s32Lattice && cv::norm(o.O - h.O) < 1e-6 &&
                cv::norm(o.a * ISV_Turn(o.s32Turn, 1, 0)[0] + o.b * ISV_Turn(o.s32Turn, 1, 0)[1] -
                         (h.a * ISV_Turn(h.s32Turn, 1, 0)[0] + h.b * ISV_Turn(h.s32Turn, 1, 0)[1])) < 1e-6 &&
                cv::norm(o.a * ISV_Turn(o.s32Turn, 0, 1)[0] + o.b * ISV_Turn(o.s32Turn, 0, 1)[1] -
                         (h.a * ISV_Turn(h.s32Turn, 0, 1)[0] + h.b * ISV_Turn(h.s32Turn, 0, 1)[1])) < 1e-6)
                bSame = true;
        if (!bSame)
            vecDistinct.push_back(h);
    }

    // The best matches as cameras; each plausible one votes: how many features it
    // puts on a crossing of the picture. The periodic cloth makes neighbouring
    // shifts of a match fit their own crossings as well; only the features'
    // edges, the cloth's and its gaps', tell them apart, and the vote counts them.
    struct Voted {
        ISV_FISHEYE_S cam;
        int s32Votes;
    };
    std::vector<Voted> vecV;
    for (const ISV_MATCH_S& h : vecDistinct) {
        const ISV_LATTICE_S& P = vecL[h.s32Lattice];
        std::vector<cv::Point2d> vecPix;
        std::vector<cv::Point3d> vecGround;
        for (size_t i = 0; i < P.vecCorner.size(); ++i) {
            const cv::Vec2i t = ISV_Turn(h.s32Turn, P.vecIJ[i][0], P.vecIJ[i][1]);
            const cv::Point2d g = h.O + cv::Point2d(h.a * t[0] + h.b * t[1]);
            vecPix.push_back(vecX[P.vecCorner[i]].stPixel);
            vecGround.emplace_back(g.x, g.y, 0.0);
        }
        ISV_FISHEYE_S c;
        if (!ISV_SolveMatch(vecPix, vecGround, *pstCam, sz, &c) || !ISV_Plausible(c, s32Ch, V, sz))
            continue;
        const int s32Votes = ISV_GrowOnCrossings(&c, vecG, vecX, sz);
        if (ISV_Plausible(c, s32Ch, V, sz))
            vecV.push_back({c, s32Votes});
    }
    std::sort(vecV.begin(), vecV.end(), [](const Voted& x, const Voted& y) { return x.s32Votes > y.s32Votes; });
    // The best voted, refined with every feature; the one that explains most wins.
    struct Refined {
        SV_CAMERA_PARAM_S cam;
        SV_FEATURE_FIT_S fit;
    };
    std::vector<Refined> vecR;
    for (size_t k = 0; k < vecV.size() && static_cast<int>(k) < g_s32Refined; ++k) {
        Refined r;
        r.cam = *pstCam;
        ISV_FisheyeToRecord(vecV[k].cam, sz, &r.cam);
        ISV_FEATURE_JOB_S job;
        job.s32Ch = s32Ch;
        job.ps32VehicleSize = V;
        job.pstFeatures = &stFeatures;
        job.bPoseOnly = false;
        if (!ISV_CalibrateWithFeatures(stGray, job, &r.cam, &r.fit))
            continue;
        ISV_FISHEYE_S fin = ISV_FisheyeFromRecord(&r.cam, sz);
        if (!ISV_Plausible(fin, s32Ch, V, sz))
            continue;
        vecR.push_back(r);
    }
    if (vecR.empty())
        return false;
    const Refined* best = &vecR[0];
    for (const Refined& r : vecR)
        if (r.fit.s32Used > best->fit.s32Used)
            best = &r;
    if (best->fit.s32Used < 10 || !(best->fit.f64CheckMedianPx <= 1.5))
        return false;
    *pstCam = best->cam;
    if (pstFit != nullptr)
        *pstFit = best->fit;
    return true;
}
