// stitch_internal.h - table-driven composition steps of the stitched view.
// Not for use outside sv/.
#ifndef SV_STITCH_INTERNAL_H
#define SV_STITCH_INTERNAL_H

#include <vector>

#include "sv_api.h"

void ISV_CopyByLut(const SV_IMAGE_S* pstCam, const std::vector<SV_LUT_PAIR_S>& vecFullMap,
                   const std::vector<SV_LUT_PAIR_S>& vecHalfMap, SV_IMAGE_S* pstOut);
void ISV_BlendByLut(const SV_IMAGE_S* pstCamA, const SV_IMAGE_S* pstCamB,
                    const std::vector<SV_LUT_BLEND_S>& vecFullMap,
                    const std::vector<SV_LUT_BLEND_S>& vecHalfMap, SV_IMAGE_S* pstOut, int s32Mode);

#endif // SV_STITCH_INTERNAL_H
