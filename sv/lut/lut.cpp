// SV_GenLutOfNormalSvm: the bird's-eye look-up table from the current camera
// parameters.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <thread>
#include <utility>

#include "lut/lut_internal.h"
#include "sv_internal.h"

namespace {

// Everything one table build works on. The records are recycled from the
// table being replaced, so a caller that keeps its table between builds keeps
// the map buffers (several MB) instead of allocating them afresh.
struct ISV_LUT_BUILD_S {
    ISV_LUT_PLAN_S stPlan;
    const SV_LUT_CONSULTS_S* pstConsults;
    SV_SINGLE_LUT_S astSingle[SV_CAMERA_NUM];
    SV_MULTI_LUT_S astMulti[SV_CAMERA_NUM];
    int as32Order[2 * SV_CAMERA_NUM];
    std::atomic<int> s32NextItem;
};

void ISV_BuildSingle(ISV_LUT_BUILD_S* pstBuild, int s32Ch)
{
    const SV_DST_VECT_S& stVect = pstBuild->stPlan.astSingleDst[s32Ch];
    if (stVect.stRuns.empty())
        return;
    ISV_ProjectSingleDstVect(&pstBuild->stPlan.astModel[stVect.s32Ch], pstBuild->pstConsults, &stVect,
                             &pstBuild->astSingle[s32Ch]);
}

void ISV_BuildMulti(ISV_LUT_BUILD_S* pstBuild, int s32Corner)
{
    const SV_MULTI_DST_VECT_S& stVect = pstBuild->stPlan.astMultiDst[s32Corner];
    if (stVect.stRuns.empty())
        return;
    ISV_ProjectMultiDstVect(&pstBuild->stPlan.astModel[stVect.s32ChA], &pstBuild->stPlan.astModel[stVect.s32ChB],
                            pstBuild->pstConsults, &stVect, &pstBuild->astMulti[s32Corner]);
}

// The eight records (four cameras, four overlaps) are independent, so two
// threads take them one at a time, largest first. Taking them as they come,
// rather than a fixed half each, keeps the update quick when the second
// thread starts late on a busy machine.
const int kItems = 2 * SV_CAMERA_NUM;

void ISV_BuildItem(ISV_LUT_BUILD_S* pstBuild, int s32Item)
{
    if (s32Item < SV_CAMERA_NUM)
        ISV_BuildSingle(pstBuild, s32Item);
    else
        ISV_BuildMulti(pstBuild, s32Item - SV_CAMERA_NUM);
}

void ISV_BuildWorker(ISV_LUT_BUILD_S* pstBuild)
{
    for (;;) {
        const int s32Next = pstBuild->s32NextItem.fetch_add(1);
        if (s32Next >= kItems)
            return;
        ISV_BuildItem(pstBuild, pstBuild->as32Order[s32Next]);
    }
}

// Work order: by number of projected points, largest first.
void ISV_OrderItems(ISV_LUT_BUILD_S* pstBuild)
{
    int64_t as64Work[kItems];
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        as64Work[k] = 0;
        for (const SV_DST_RUN_S& stRun : pstBuild->stPlan.astSingleDst[k].stRuns)
            as64Work[k] += stRun.s32ColEnd - stRun.s32ColBegin;
        as64Work[SV_CAMERA_NUM + k] = 0;
        for (const SV_DST_RUN_S& stRun : pstBuild->stPlan.astMultiDst[k].stRuns)
            as64Work[SV_CAMERA_NUM + k] += 2 * (stRun.s32ColEnd - stRun.s32ColBegin);
    }
    for (int k = 0; k < kItems; ++k)
        pstBuild->as32Order[k] = k;
    std::stable_sort(pstBuild->as32Order, pstBuild->as32Order + kItems,
                     [&](int a, int b) { return as64Work[a] > as64Work[b]; });
    pstBuild->s32NextItem = 0;
}

template <typename Record>
void ISV_TakeRecords(std::vector<Record>* pvecFrom, Record astTo[SV_CAMERA_NUM])
{
    for (size_t k = 0; k < pvecFrom->size() && k < SV_CAMERA_NUM; ++k)
        astTo[k] = std::move((*pvecFrom)[k]);
    pvecFrom->clear();
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        astTo[k].stFullMap.clear();
        astTo[k].stHalfMap.clear();
    }
}

} // namespace

void ISV_PlanLut(const SV_LUT_CFG_S* pstCfg, SV_LUT_S* pstLut, ISV_LUT_PLAN_S* pstPlan)
{
    ISV_AssertInitialized(pstCfg->pstSvmParam);
    const InnerSV_SvmParamClass* pstParam = pstCfg->pstSvmParam;
    ISV_CalcConsultsFromLut_S(pstCfg, pstLut, &pstPlan->stConsults);
    pstPlan->stRect = ISV_CalVehiclePixRect(&pstPlan->stConsults, pstLut);
    ISV_InitDstVectsForFourChs(&pstPlan->stConsults, &pstPlan->stRect, pstPlan->astSingleDst,
                               pstPlan->astMultiDst);
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        if (!pstPlan->astSingleDst[k].stRuns.empty()) {
            ISV_AssertInitialized(pstParam);
            ISV_AssertChannel(pstPlan->astSingleDst[k].s32Ch);
        }
        if (!pstPlan->astMultiDst[k].stRuns.empty()) {
            ISV_AssertInitialized(pstParam);
            ISV_AssertChannel(pstPlan->astMultiDst[k].s32ChA);
            ISV_AssertChannel(pstPlan->astMultiDst[k].s32ChB);
        }
        ISV_PrepareCameraModel(&pstParam->CameraParam[k], &pstPlan->astModel[k]);
    }
}

void SV_GenLutOfNormalSvm(const SV_LUT_CFG_S* pstCfg, SV_LUT_S* pstLut)
{
    if (pstLut == nullptr || pstCfg == nullptr)
        return;
    ISV_LUT_BUILD_S stBuild;
    ISV_PlanLut(pstCfg, pstLut, &stBuild.stPlan);
    stBuild.pstConsults = &stBuild.stPlan.stConsults;

    ISV_TakeRecords(&pstLut->stSingleLut, stBuild.astSingle);
    ISV_TakeRecords(&pstLut->stMultiLut, stBuild.astMulti);

    ISV_OrderItems(&stBuild);
    std::thread stWorker;
    try {
        stWorker = std::thread(ISV_BuildWorker, &stBuild);
    } catch (...) {
        // No second thread available: this one takes every record.
    }
    ISV_BuildWorker(&stBuild);
    if (stWorker.joinable())
        stWorker.join();

    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        if (!stBuild.astSingle[k].stFullMap.empty())
            pstLut->stSingleLut.push_back(std::move(stBuild.astSingle[k]));
    }
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        if (!stBuild.astMulti[k].stFullMap.empty())
            pstLut->stMultiLut.push_back(std::move(stBuild.astMulti[k]));
    }

    pstLut->stVehiclePixRect = stBuild.stPlan.stRect;
    pstLut->s32DstW = pstCfg->s32DstW;
    pstLut->s32DstH = pstCfg->s32DstH;
    std::cout << "SV_GenLutOfNormalSvm finished" << std::endl;
}
