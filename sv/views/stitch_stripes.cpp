// The display update's composition: both view pictures are drawn straight
// from the projected camera pixels, a block of rows at a time, on the
// caller's thread.
//
// The pixels and their blend are exactly those of the table records applied
// by SV_MergeAllChs and SV_MergeOneCh (the same projection and entry rules
// are used); only the order of work differs. A block's entries are used
// while they are in the cache instead of being written out as a table of
// several megabytes and read back twice, and the half-resolution maps, which
// only 4:2:0 pictures need, are not made at all.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "lut/lut_internal.h"
#include "simd/compose_kernels.h"
#include "simd/cpu_path.h"
#include "views/stitch_internal.h"

namespace {

// A row's runs: at most three (left overlap, front or back camera, right
// overlap; or left and right camera beside the vehicle).
struct ISV_ROW_RUN_S {
    int16_t s16List; // 0..3 single-camera list of that channel, 4..7 overlap 0..3
    int32_t s32Begin;
    int32_t s32End;
};
struct ISV_ROW_S {
    int32_t s32Num;
    ISV_ROW_RUN_S astRun[3];
};

// Rows are projected a block at a time before they are composed, so that the
// points left to the double-precision projection come in numbers it can take
// several at once (a row has about five).
const int kRowsPerBlock = 8;

// Projected camera pixel indices (row * w + col, -1 when not seen) of a block
// of rows, each indexed by output column; camera A is the single camera of a
// single-camera run.
struct ISV_SCRATCH_S {
    std::vector<float> vecX0, vecX1;
    std::vector<int32_t> vecRows;
    std::vector<int32_t> vecIndexA, vecIndexB;
    ISV_UNDECIDED_S astUndecided[SV_CAMERA_NUM];
    size_t uRowLen = 0;
    void fit(size_t uNum)
    {
        uRowLen = uNum;
        if (vecX0.size() >= uNum)
            return;
        vecX0.resize(uNum);
        vecX1.resize(uNum);
        vecRows.resize(uNum);
        vecIndexA.resize(uNum * kRowsPerBlock);
        vecIndexB.resize(uNum * kRowsPerBlock);
    }
};

struct ISV_STRIPE_JOB_S {
    const ISV_LUT_PLAN_S* pstPlan;
    const SV_IMAGE_S* pstCams; // four, indexed by channel
    const ISV_ROW_S* pstRows;
    int s32Rows;
    int s32ViewCh;
    bool abSingleOn[SV_CAMERA_NUM]; // the camera's picture fits its record
    bool abMultiOn[SV_CAMERA_NUM];  // both pictures fit the overlap's record
    unsigned char* pu8Stitched;
    unsigned char* pu8Single;
};

inline void ISV_Copy3(unsigned char* pu8Dst, const unsigned char* pu8Src)
{
    pu8Dst[0] = pu8Src[0];
    pu8Dst[1] = pu8Src[1];
    pu8Dst[2] = pu8Src[2];
}

inline unsigned char ISV_Mix(int s32A, int s32WeightA, int s32B, int s32WeightB)
{
    const int s32V = (s32WeightA * s32A + s32WeightB * s32B) >> 5;
    return static_cast<unsigned char>(s32V < 0 ? 0 : (s32V > 255 ? 255 : s32V));
}

bool ISV_RunOn(const ISV_STRIPE_JOB_S* pstJob, const ISV_ROW_RUN_S& stRun)
{
    return stRun.s16List < SV_CAMERA_NUM ? pstJob->abSingleOn[stRun.s16List]
                                         : pstJob->abMultiOn[stRun.s16List - SV_CAMERA_NUM];
}

// Camera pixels of every run of a row, into the block's row s32Slot; some
// are left in the scratch's undecided lists.
void ISV_ProjectRow(ISV_STRIPE_JOB_S* pstJob, ISV_SCRATCH_S* pstScratch, int s32Row, int s32Slot)
{
    const ISV_LUT_PLAN_S* pstPlan = pstJob->pstPlan;
    const ISV_ROW_S& stRow = pstJob->pstRows[s32Row];
    for (int k = 0; k < stRow.s32Num; ++k) {
        const ISV_ROW_RUN_S& stRun = stRow.astRun[k];
        if (!ISV_RunOn(pstJob, stRun))
            continue;
        int s32ChA = stRun.s16List, s32ChB = -1;
        if (stRun.s16List >= SV_CAMERA_NUM) {
            const SV_MULTI_DST_VECT_S& stVect = pstPlan->astMultiDst[stRun.s16List - SV_CAMERA_NUM];
            s32ChA = stVect.s32ChA;
            s32ChB = stVect.s32ChB;
        }
        const int s32N = stRun.s32End - stRun.s32Begin;
        const size_t uSlot = pstScratch->uRowLen * s32Slot;
        int32_t* ps32IndexA = pstScratch->vecIndexA.data() + uSlot;
        ISV_ProjectRunToIndex(&pstPlan->astModel[s32ChA], &pstPlan->stConsults, s32ChA, s32Row,
                              stRun.s32Begin, s32N, pstScratch->vecX0.data(),
                              pstScratch->vecX1.data(), ps32IndexA + stRun.s32Begin,
                              pstScratch->vecRows.data(), &pstScratch->astUndecided[s32ChA]);
        if (s32ChB < 0)
            continue;
        int32_t* ps32IndexB = pstScratch->vecIndexB.data() + uSlot;
        ISV_ProjectRunToIndex(&pstPlan->astModel[s32ChB], &pstPlan->stConsults, s32ChB, s32Row,
                              stRun.s32Begin, s32N, pstScratch->vecX0.data(),
                              pstScratch->vecX1.data(), ps32IndexB + stRun.s32Begin,
                              pstScratch->vecRows.data(), &pstScratch->astUndecided[s32ChB]);
    }
}

// Copies the pixels [s32Begin, s32End) of a single-camera run; unseen ones stay black.
void ISV_CopyRunPlain(const unsigned char* pu8Cam, const int32_t* ps32Index, int s32Begin,
                      int s32End, unsigned char* pu8Stitched, unsigned char* pu8Single)
{
    for (int i = s32Begin; i < s32End; ++i) {
        if (ps32Index[i] < 0)
            continue;
        const unsigned char* pu8Src = pu8Cam + 3 * static_cast<int64_t>(ps32Index[i]);
        ISV_Copy3(pu8Stitched + 3 * i, pu8Src);
        if (pu8Single != nullptr)
            ISV_Copy3(pu8Single + 3 * i, pu8Src);
    }
}

// ISV_CopyRunPlain for the pixels a vector kernel hands back.
void ISV_CopyPixelsPlain(void* pvRun, int s32Begin, int s32End)
{
    const ISV_COPY_RUN_S* pstRun = static_cast<const ISV_COPY_RUN_S*>(pvRun);
    ISV_CopyRunPlain(pstRun->pu8Cam, pstRun->ps32Index, s32Begin, s32End, pstRun->pu8Stitched,
                     pstRun->pu8Single);
}

void ISV_ComposeSingleRun(ISV_STRIPE_JOB_S* pstJob, const int32_t* ps32Index, int s32Row,
                          const ISV_ROW_RUN_S& stRun)
{
    const int s32Ch = stRun.s16List;
    const unsigned char* pu8Cam = pstJob->pstCams[s32Ch].pData;
    const int64_t s64Row = static_cast<int64_t>(s32Row) * pstJob->pstPlan->stConsults.s32DstW * 3;
    unsigned char* pu8Stitched = pstJob->pu8Stitched + s64Row;
    unsigned char* pu8Single = pstJob->s32ViewCh == s32Ch ? pstJob->pu8Single + s64Row : nullptr;
    const ISV_CAMERA_MODEL_S& stModel = pstJob->pstPlan->astModel[s32Ch];
    const int64_t s64Pixels = static_cast<int64_t>(stModel.s32W) * stModel.s32H;
    // Gather offsets are 32-bit byte offsets.
    if (ISV_CpuPath() >= ISV_CPU_PATH_AVX2 && 3 * s64Pixels < INT32_MAX) {
        ISV_COPY_RUN_S stCopy = {
            pu8Cam,       static_cast<int32_t>(s64Pixels - 1),
            ps32Index,    stRun.s32Begin,
            stRun.s32End, pu8Stitched,
            pu8Single,    ISV_CopyPixelsPlain,
            nullptr,
        };
        stCopy.pvPlain = &stCopy;
        if (ISV_CpuPath() >= ISV_CPU_PATH_AVX512)
            ISV_CopyRunAvx512(&stCopy);
        else
            ISV_CopyRunAvx2(&stCopy);
        return;
    }
    ISV_CopyRunPlain(pu8Cam, ps32Index, stRun.s32Begin, stRun.s32End, pu8Stitched, pu8Single);
}

// Blends the pixels [s32Begin, s32End) of an overlap run, one by one.
void ISV_BlendRunPlain(const SV_MULTI_DST_VECT_S* pstVect, const SV_LUT_CONSULTS_S* pstConsults,
                       float f32Y, const unsigned char* pu8A, const unsigned char* pu8B,
                       int32_t* ps32IndexA, int32_t* ps32IndexB, int s32Begin, int s32End,
                       unsigned char* pu8Stitched, unsigned char* pu8Single, int s32SingleFrom)
{
    for (int i = s32Begin; i < s32End; ++i) {
        int s32WeightA, s32WeightB;
        if (!ISV_BlendPixelIndex(pstVect, pstConsults, i, f32Y, &ps32IndexA[i], &ps32IndexB[i],
                                 &s32WeightA, &s32WeightB))
            continue;
        const unsigned char* a = pu8A + 3 * static_cast<int64_t>(ps32IndexA[i]);
        const unsigned char* b = pu8B + 3 * static_cast<int64_t>(ps32IndexB[i]);
        unsigned char* d = pu8Stitched + 3 * i;
        d[0] = ISV_Mix(a[0], s32WeightA, b[0], s32WeightB);
        d[1] = ISV_Mix(a[1], s32WeightA, b[1], s32WeightB);
        d[2] = ISV_Mix(a[2], s32WeightA, b[2], s32WeightB);
        if (s32SingleFrom == 0)
            ISV_Copy3(pu8Single + 3 * i, a);
        else if (s32SingleFrom == 1)
            ISV_Copy3(pu8Single + 3 * i, b);
    }
}

// ISV_BlendRunPlain for the pixels a vector kernel hands back.
struct ISV_BLEND_PLAIN_S {
    const SV_MULTI_DST_VECT_S* pstVect;
    const SV_LUT_CONSULTS_S* pstConsults;
    const ISV_BLEND_RUN_S* pstRun;
};

void ISV_BlendPixelsPlain(void* pvPlain, int s32Begin, int s32End)
{
    const ISV_BLEND_PLAIN_S* pstPlain = static_cast<const ISV_BLEND_PLAIN_S*>(pvPlain);
    const ISV_BLEND_RUN_S* pstRun = pstPlain->pstRun;
    ISV_BlendRunPlain(pstPlain->pstVect, pstPlain->pstConsults, pstRun->f32Y, pstRun->pu8A,
                      pstRun->pu8B, pstRun->ps32IndexA, pstRun->ps32IndexB, s32Begin, s32End,
                      pstRun->pu8Stitched, pstRun->pu8Single, pstRun->s32SingleFrom);
}

void ISV_ComposeMultiRun(ISV_STRIPE_JOB_S* pstJob, int32_t* ps32IndexA, int32_t* ps32IndexB,
                         int s32Row, const ISV_ROW_RUN_S& stRun)
{
    const ISV_LUT_PLAN_S* pstPlan = pstJob->pstPlan;
    const SV_MULTI_DST_VECT_S* pstVect = &pstPlan->astMultiDst[stRun.s16List - SV_CAMERA_NUM];
    const int s32ChA = pstVect->s32ChA, s32ChB = pstVect->s32ChB;
    // The single view shows one of the two cameras alone, unblended.
    const int s32SingleFrom =
        pstJob->s32ViewCh == s32ChA ? 0 : (pstJob->s32ViewCh == s32ChB ? 1 : -1);
    const SV_LUT_CONSULTS_S* pstConsults = &pstPlan->stConsults;
    const unsigned char* pu8A = pstJob->pstCams[s32ChA].pData;
    const unsigned char* pu8B = pstJob->pstCams[s32ChB].pData;
    const float f32Y = ISV_PixelWorldY(pstConsults, s32Row);
    const int64_t s64Row = static_cast<int64_t>(s32Row) * pstConsults->s32DstW * 3;
    unsigned char* pu8Stitched = pstJob->pu8Stitched + s64Row;
    unsigned char* pu8Single = pstJob->pu8Single + s64Row;
    const int64_t s64PixelsA =
        static_cast<int64_t>(pstPlan->astModel[s32ChA].s32W) * pstPlan->astModel[s32ChA].s32H;
    const int64_t s64PixelsB =
        static_cast<int64_t>(pstPlan->astModel[s32ChB].s32W) * pstPlan->astModel[s32ChB].s32H;
    if (ISV_CpuPath() >= ISV_CPU_PATH_AVX2 && 3 * s64PixelsA < INT32_MAX &&
        3 * s64PixelsB < INT32_MAX) {
        const SV_LINE_S& stSeam = pstVect->stSeam;
        const SV_LINE_S& stEdge = pstVect->stEdge;
        ISV_BLEND_RUN_S stBlend = {{stSeam.a, stSeam.b, stSeam.c},
                                   {stEdge.a, stEdge.b, stEdge.c},
                                   pstVect->bRising,
                                   f32Y,
                                   pstConsults->f32UnitPerPixX,
                                   pstConsults->stOrginPoint.x,
                                   pu8A,
                                   static_cast<int32_t>(s64PixelsA - 1),
                                   pu8B,
                                   static_cast<int32_t>(s64PixelsB - 1),
                                   ps32IndexA,
                                   ps32IndexB,
                                   stRun.s32Begin,
                                   stRun.s32End,
                                   pu8Stitched,
                                   pu8Single,
                                   s32SingleFrom,
                                   ISV_BlendPixelsPlain,
                                   nullptr};
        ISV_BLEND_PLAIN_S stPlain = {pstVect, pstConsults, &stBlend};
        stBlend.pvPlain = &stPlain;
        ISV_BlendRunAvx2(&stBlend);
        return;
    }
    ISV_BlendRunPlain(pstVect, pstConsults, f32Y, pu8A, pu8B, ps32IndexA, ps32IndexB,
                      stRun.s32Begin, stRun.s32End, pu8Stitched, pu8Single, s32SingleFrom);
}

// Both pictures' pixels of a projected row, from the block's row s32Slot.
void ISV_ComposeRow(ISV_STRIPE_JOB_S* pstJob, ISV_SCRATCH_S* pstScratch, int s32Row, int s32Slot)
{
    // Cleared right before it is drawn, while the row is in the cache.
    const size_t uRowBytes = static_cast<size_t>(pstJob->pstPlan->stConsults.s32DstW) * 3;
    std::memset(pstJob->pu8Stitched + s32Row * uRowBytes, 0, uRowBytes);
    std::memset(pstJob->pu8Single + s32Row * uRowBytes, 0, uRowBytes);
    const ISV_ROW_S& stRow = pstJob->pstRows[s32Row];
    const size_t uSlot = pstScratch->uRowLen * s32Slot;
    int32_t* ps32IndexA = pstScratch->vecIndexA.data() + uSlot;
    int32_t* ps32IndexB = pstScratch->vecIndexB.data() + uSlot;
    for (int k = 0; k < stRow.s32Num; ++k) {
        const ISV_ROW_RUN_S& stRun = stRow.astRun[k];
        if (!ISV_RunOn(pstJob, stRun))
            continue;
        if (stRun.s16List < SV_CAMERA_NUM)
            ISV_ComposeSingleRun(pstJob, ps32IndexA, s32Row, stRun);
        else
            ISV_ComposeMultiRun(pstJob, ps32IndexA, ps32IndexB, s32Row, stRun);
    }
}

// Block by block of rows, top to bottom: a block is projected and then
// composed while its camera pixel indices are in the cache.
void ISV_DrawRows(ISV_STRIPE_JOB_S* pstJob, ISV_SCRATCH_S* pstScratch)
{
    for (int s32Block = 0; s32Block < pstJob->s32Rows; s32Block += kRowsPerBlock) {
        const int s32BlockEnd = std::min(s32Block + kRowsPerBlock, pstJob->s32Rows);
        for (int s32Row = s32Block; s32Row < s32BlockEnd; ++s32Row)
            ISV_ProjectRow(pstJob, pstScratch, s32Row, s32Row - s32Block);
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
            if (!pstScratch->astUndecided[s32Ch].vecIndex.empty())
                ISV_ResolveUndecided(&pstJob->pstPlan->astModel[s32Ch],
                                     &pstScratch->astUndecided[s32Ch]);
        }
        for (int s32Row = s32Block; s32Row < s32BlockEnd; ++s32Row)
            ISV_ComposeRow(pstJob, pstScratch, s32Row, s32Row - s32Block);
    }
}

bool ISV_Fits(const SV_IMAGE_S& stCam, const ISV_CAMERA_MODEL_S& stModel)
{
    return stCam.pData != nullptr && stCam.s32Width > 0 && stCam.s32Height > 0 &&
           stCam.s32Format == SV_IMAGE_FORMAT_BGR888 && stCam.s32Width == stModel.s32W &&
           stCam.s32Height == stModel.s32H;
}

void ISV_AddRowRun(std::vector<ISV_ROW_S>* pvecRows, int s32List, const SV_DST_RUN_S& stRun)
{
    ISV_ROW_S& stRow = (*pvecRows)[stRun.s32Row];
    if (stRow.s32Num < 3)
        stRow.astRun[stRow.s32Num++] = {static_cast<int16_t>(s32List), stRun.s32ColBegin,
                                        stRun.s32ColEnd};
}

} // namespace

// Kept between updates, like the scratch rows: an update allocates nothing.
struct ISV_STRIPES_WORK_S {
    std::vector<ISV_ROW_S> vecRows;
    ISV_SCRATCH_S stScratch;
};

ISV_STRIPES_WORK_S* ISV_NewStripesWork(void)
{
    return new (std::nothrow) ISV_STRIPES_WORK_S();
}

void ISV_DeleteStripesWork(ISV_STRIPES_WORK_S* pstWork)
{
    delete pstWork;
}

void ISV_ComposeViewsInStripes(const ISV_LUT_PLAN_S* pstPlan,
                               const SV_IMAGE_S astCams[SV_CAMERA_NUM], int s32ViewCh,
                               unsigned char* pu8Stitched, unsigned char* pu8Single,
                               ISV_STRIPES_WORK_S* pstWork)
{
    std::vector<ISV_ROW_S>& vecRows = pstWork->vecRows;
    const int s32W = pstPlan->stConsults.s32DstW;
    const int s32H = pstPlan->stConsults.s32DstH;
    vecRows.assign(s32H, ISV_ROW_S{0, {}});
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        for (const SV_DST_RUN_S& stRun : pstPlan->astSingleDst[k].stRuns)
            ISV_AddRowRun(&vecRows, k, stRun);
        for (const SV_DST_RUN_S& stRun : pstPlan->astMultiDst[k].stRuns)
            ISV_AddRowRun(&vecRows, SV_CAMERA_NUM + k, stRun);
    }
    // Runs within a row left to right (only the order of writing changes).
    for (ISV_ROW_S& stRow : vecRows)
        std::sort(
            stRow.astRun, stRow.astRun + stRow.s32Num,
            [](const ISV_ROW_RUN_S& a, const ISV_ROW_RUN_S& b) { return a.s32Begin < b.s32Begin; });
    pstWork->stScratch.fit(static_cast<size_t>(s32W));

    ISV_STRIPE_JOB_S stJob;
    stJob.pstPlan = pstPlan;
    stJob.pstCams = astCams;
    stJob.pstRows = vecRows.data();
    stJob.s32Rows = s32H;
    stJob.s32ViewCh = s32ViewCh;
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        stJob.abSingleOn[k] = ISV_Fits(astCams[pstPlan->astSingleDst[k].s32Ch],
                                       pstPlan->astModel[pstPlan->astSingleDst[k].s32Ch]);
        const int s32ChA = pstPlan->astMultiDst[k].s32ChA, s32ChB = pstPlan->astMultiDst[k].s32ChB;
        stJob.abMultiOn[k] = ISV_Fits(astCams[s32ChA], pstPlan->astModel[s32ChA]) &&
                             ISV_Fits(astCams[s32ChB], pstPlan->astModel[s32ChB]);
    }
    stJob.pu8Stitched = pu8Stitched;
    stJob.pu8Single = pu8Single;

    ISV_DrawRows(&stJob, &pstWork->stScratch);
}
