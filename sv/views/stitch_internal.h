// stitch_internal.h - table-driven composition steps of the stitched view.
// Not for use outside sv/.
#ifndef SV_STITCH_INTERNAL_H
#define SV_STITCH_INTERNAL_H

#include <vector>

#include "lut/lut_internal.h"
#include "sv_api.h"

void ISV_CopyByLut(const SV_IMAGE_S* pstCam, const std::vector<SV_LUT_PAIR_S>& vecFullMap,
                   const std::vector<SV_LUT_PAIR_S>& vecHalfMap, SV_IMAGE_S* pstOut);
void ISV_BlendByLut(const SV_IMAGE_S* pstCamA, const SV_IMAGE_S* pstCamB,
                    const std::vector<SV_LUT_BLEND_S>& vecFullMap,
                    const std::vector<SV_LUT_BLEND_S>& vecHalfMap, SV_IMAGE_S* pstOut, int s32Mode);

// The display update's per-row runs and its scratch rows.
struct ISV_STRIPES_WORK_S;
ISV_STRIPES_WORK_S* ISV_NewStripesWork(void); // null when out of memory
void ISV_DeleteStripesWork(ISV_STRIPES_WORK_S* pstWork);

// Clears and draws both view pictures (W x H of the plan, BGR, rows packed)
// as SV_MergeAllChs and SV_MergeOneCh (view channel s32ViewCh) would from the
// plan's table. astCams: the camera pictures by channel; pstWork: the caller's
// rows and scratch (one per context), kept between calls so that an update
// allocates nothing.
void ISV_ComposeViewsInStripes(const ISV_LUT_PLAN_S* pstPlan,
                               const SV_IMAGE_S astCams[SV_CAMERA_NUM], int s32ViewCh,
                               unsigned char* pu8Stitched, unsigned char* pu8Single,
                               ISV_STRIPES_WORK_S* pstWork);

#endif // SV_STITCH_INTERNAL_H
