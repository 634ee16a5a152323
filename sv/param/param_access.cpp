// The public accessors of a context's parameter object: load, save, cameras
// and vehicle size; and the same on the default context. Kept apart from the
// object itself so that its file reader can be built alone (fuzz/).
#include <filesystem>
#include <new>

#include "context/context_internal.h"
#include "sv_internal.h"

// Manages the parameter object that a context holds through pstParam. Loading drops the old
// object, installs a new one and fills it from XML, or with the built-in defaults when the read
// fails; saving hands the object to the XML writer. The getters and setters copy values in or out
// and return SV_FAILURE while no object exists, so a load has to come first. The overloads without
// a context forward to these functions with SV_DefaultContext().
int SV_LoadParamFromXmlEx(SV_CONTEXT_S* pstCtx, const char* pcPath, std::string* pstrReason)
{
    if (pstrReason != nullptr)
        pstrReason->clear();
    // The old object goes before the new one is allocated, so pointers obtained earlier from
    // SV_GetSvmParamObject dangle from here on, whether or not the load succeeds.
    SV_ReleaseSvmParam(pstCtx);
    InnerSV_SvmParamClass* pstNew = new (std::nothrow) InnerSV_SvmParamClass();
    if (pstNew == nullptr) {
        if (pstrReason != nullptr)
            *pstrReason = "out of memory";
        return SV_FAILURE;
    }
    // Installed before the read, so that the later error returns also leave the context with a
    // usable object.
    pstCtx->pstParam = pstNew;
    // false skips the calibration pattern records: a load here never fills pstCaliPatern.
    if (ISV_ReadParamXml(pstNew, pcPath, false, &pstCtx->strReadReason) == SV_SUCCESS)
        return SV_SUCCESS;
    // The failed read may have stored some of the file's values already; the defaults overwrite
    // them and also set bInitialized.
    pstNew->InnerSV_Init();
    // A missing file means "no file yet": the built-in defaults, as always. A file
    // that is there but refused must not pass for a loaded one.
    std::error_code ec;
    // The error_code form of exists() reports a failed query as false instead of throwing, so such
    // a path counts as absent.
    const bool bExists = pcPath != nullptr && pcPath[0] != '\0' &&
                         std::filesystem::exists(std::filesystem::path(pcPath), ec);
    if (!bExists) {
        if (pstrReason != nullptr)
            *pstrReason = "file does not exist";
        return SV_ERR_XML_READ_OPEN;
    }
    if (pstrReason != nullptr) {
        if (std::filesystem::is_directory(std::filesystem::path(pcPath), ec))
            *pstrReason = "is a folder, not a file";
        else
            *pstrReason = pstCtx->strReadReason.empty() ? std::string("cannot be read")
                                                        : pstCtx->strReadReason;
    }
    // The reader's own code is replaced by this one; the detail survives only in the reason text.
    return SV_ERR_XML_REFUSED;
}

int SV_LoadParamFromXml(SV_CONTEXT_S* pstCtx, const char* pcPath)
{
    const int s32Ret = SV_LoadParamFromXmlEx(pstCtx, pcPath, nullptr);
    // Only the missing file becomes a success here. A refused file keeps its error although the
    // defaults are in place.
    return s32Ret == SV_ERR_XML_READ_OPEN ? SV_SUCCESS : s32Ret;
}

int SV_SaveParamToXml(SV_CONTEXT_S* pstCtx, const char* pcPath)
{
    InnerSV_SvmParamClass* pstParam = pstCtx->pstParam;
    if (pstParam == nullptr)
        return SV_FAILURE;
    return pstParam->InnerSV_s32WriteToXml(pcPath) == SV_SUCCESS ? SV_SUCCESS : SV_FAILURE;
}

int SV_SaveParamToXmlText(SV_CONTEXT_S* pstCtx, std::string* pstrText)
{
    if (pstCtx->pstParam == nullptr || pstrText == nullptr)
        return SV_FAILURE;
    return ISV_ParamToText(*pstCtx->pstParam, pstrText);
}

int SV_GetCameraParam(SV_CONTEXT_S* pstCtx, const int* ps32Ch, SV_CAMERA_PARAM_S* pstParam)
{
    const InnerSV_SvmParamClass* pstObject = pstCtx->pstParam;
    if (pstObject == nullptr || ps32Ch == nullptr || pstParam == nullptr)
        return SV_FAILURE;
    // The null tests above must stay first, since the channel check dereferences ps32Ch.
    ISV_AssertInitialized(pstObject);
    ISV_AssertChannelIndex(*ps32Ch);
    *pstParam = pstObject->CameraParam[*ps32Ch];
    return SV_SUCCESS;
}

int SV_SetCameraParam(SV_CONTEXT_S* pstCtx, const int* ps32Ch, const SV_CAMERA_PARAM_S* pstParam)
{
    InnerSV_SvmParamClass* pstObject = pstCtx->pstParam;
    if (pstObject == nullptr || ps32Ch == nullptr || pstParam == nullptr)
        return SV_FAILURE;
    ISV_AssertInitialized(pstObject);
    ISV_AssertChannelIndex(*ps32Ch);
    // Replaces the whole record, picture size included; to change one field, get the record, edit
    // it and set it back.
    pstObject->CameraParam[*ps32Ch] = *pstParam;
    return SV_SUCCESS;
}

int SV_GetVehicleSize(SV_CONTEXT_S* pstCtx, int as32Size[2])
{
    const InnerSV_SvmParamClass* pstObject = pstCtx->pstParam;
    if (pstObject == nullptr || as32Size == nullptr)
        return SV_FAILURE;
    ISV_AssertInitialized(pstObject);
    // Width first, then length, both in centimetres, the same order as the VehicleSize node.
    as32Size[0] = pstObject->VehicleSize[0];
    as32Size[1] = pstObject->VehicleSize[1];
    return SV_SUCCESS;
}

int SV_SetVehicleSize(SV_CONTEXT_S* pstCtx, const int as32Size[2])
{
    InnerSV_SvmParamClass* pstObject = pstCtx->pstParam;
    if (pstObject == nullptr || as32Size == nullptr)
        return SV_FAILURE;
    ISV_AssertInitialized(pstObject);
    pstObject->VehicleSize[0] = as32Size[0];
    pstObject->VehicleSize[1] = as32Size[1];
    return SV_SUCCESS;
}

int SV_ReleaseSvmParam(SV_CONTEXT_S* pstCtx)
{
    // Deleting null does nothing, so a repeated release is harmless. Clearing the pointer makes
    // later accessors fail instead of reading freed memory.
    delete pstCtx->pstParam;
    pstCtx->pstParam = nullptr;
    return SV_SUCCESS;
}

InnerSV_SvmParamClass* SV_GetSvmParamObject(SV_CONTEXT_S* pstCtx)
{
    // The context keeps ownership: the pointer may be null and holds only until the next load or
    // release.
    return pstCtx->pstParam;
}

// The same on the default context.
int SV_LoadParamFromXmlEx(const char* pcPath, std::string* pstrReason)
{
    return SV_LoadParamFromXmlEx(SV_DefaultContext(), pcPath, pstrReason);
}

int SV_LoadParamFromXml(const char* pcPath)
{
    return SV_LoadParamFromXml(SV_DefaultContext(), pcPath);
}

int SV_SaveParamToXml(const char* pcPath)
{
    return SV_SaveParamToXml(SV_DefaultContext(), pcPath);
}

int SV_SaveParamToXmlText(std::string* pstrText)
{
    return SV_SaveParamToXmlText(SV_DefaultContext(), pstrText);
}

int SV_GetCameraParam(const int* ps32Ch, SV_CAMERA_PARAM_S* pstParam)
{
    return SV_GetCameraParam(SV_DefaultContext(), ps32Ch, pstParam);
}

int SV_SetCameraParam(const int* ps32Ch, const SV_CAMERA_PARAM_S* pstParam)
{
    return SV_SetCameraParam(SV_DefaultContext(), ps32Ch, pstParam);
}

int SV_GetVehicleSize(int as32Size[2])
{
    return SV_GetVehicleSize(SV_DefaultContext(), as32Size);
}

int SV_SetVehicleSize(const int as32Size[2])
{
    return SV_SetVehicleSize(SV_DefaultContext(), as32Size);
}

int SV_ReleaseSvmParam(void)
{
    return SV_ReleaseSvmParam(SV_DefaultContext());
}

InnerSV_SvmParamClass* SV_GetSvmParamObject(void)
{
    return SV_GetSvmParamObject(SV_DefaultContext());
}
