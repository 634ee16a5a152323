// Reading and writing the parameter object as an OpenCV persistence XML file.
//
// The file text is read and checked by us first and then handed to
// cv::FileStorage from memory, so OpenCV parses exactly the checked bytes
// (no re-open, no compression picked by file name). Every OpenCV exception is
// caught: a malformed file is a rejected file, never the end of the program.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "sv_internal.h"
#include "files/xml_precheck.h"

namespace {

// Component ranges, lower bound included, upper bound excluded. The K bound is
// the calibration's own acceptance bound, so every calibrated file loads back.
struct ISV_COMPONENT_S {
    // Name of the child node below CameraParamN, also used in the messages.
    const char* pcName;
    double f64Min;
    double f64Max;
    // Number of doubles the component must have, and the number copied into the object.
    int s32Count;
};
// The order must match apf64Dst in ISV_Reader::ReadCamera, and K must stay first, because the
// reader widens the bound of entry 0 only.
const ISV_COMPONENT_S g_astComponents[4] = {
    {"K", 0.0, 1920.0, 9}, // widened for large pictures (ISV_KLimit)
    {"Distortion", -1.0, 1.0, 4},
    {"Rotate", -10.0, 10.0, 3},
    {"Translate", -10.0, 10.0, 3},
};

// Largest camera picture side the reader accepts.
const int32_t g_s32MaxImageSide = 16384;

// Largest matrix the format has (K, 9 values); anything far larger is refused
// before OpenCV allocates it.
const int g_s32MaxMatElems = 64;

// Clears the object's file reference whatever way the call ends.
class ISV_FileRef {
public:
    // Keeps the address of the pointer, not its value, so a storage created after the guard is
    // also deleted.
    explicit ISV_FileRef(cv::FileStorage** ppstRef) : m_ppstRef(ppstRef) {}
    ~ISV_FileRef()
    {
        delete *m_ppstRef;
        *m_ppstRef = nullptr;
    }
    // A copy would delete the same storage a second time.
    ISV_FileRef(const ISV_FileRef&) = delete;
    ISV_FileRef& operator=(const ISV_FileRef&) = delete;

private:
    cv::FileStorage** m_ppstRef;
};

// Appends a single digit, so the index must lie in 0..9: "CameraParam" and 3 give "CameraParam3".
std::string ISV_Indexed(const char* pcPrefix, int s32Index)
{
    return std::string(pcPrefix) + static_cast<char>('0' + s32Index);
}

// One line of text: OpenCV messages may carry line ends.
std::string ISV_OneLine(std::string str)
{
    for (char& c : str)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Line ends at the tail have just become blanks; "bad\r\n" ends up as "bad".
    while (!str.empty() && str.back() == ' ')
        str.pop_back();
    return str;
}

// Reports a failure twice, to the log and to *pstrOut. With an empty reason the log line simply
// ends after "failed", while *pstrOut gets "cannot be read", so the caller always has a text.
void ISV_LogReadFailed(const char* pcPath, const std::string& strReason, std::string* pstrOut)
{
    *pstrOut = strReason.empty() ? "cannot be read" : ISV_OneLine(strReason);
    std::cout << "InnerSV_s32ReadFromXml"
              << ":Read " << pcPath << " failed";
    if (!strReason.empty())
        std::cout << ": " << ISV_OneLine(strReason);
    std::cout << std::endl;
}

// A pair of integers: exactly two numbers give them, anything else 0 and 0.
void ISV_ReadIntPair(const cv::FileNode& node, int32_t as32Out[2])
{
    // Zeroed first, so a malformed pair never leaves old values behind. For ImageSize, 0 then
    // fails the 1..g_s32MaxImageSide test.
    as32Out[0] = 0;
    as32Out[1] = 0;
    if (!node.isSeq() || node.size() != 2)
        return;
    as32Out[0] = static_cast<int>(node[0]);
    as32Out[1] = static_cast<int>(node[1]);
}

// The vehicle size: exactly two numbers, whole, within the plausible range.
bool ISV_ReadVehicleSize(const cv::FileNode& node, int32_t as32Out[2])
{
    if (!node.isSeq() || node.size() != 2)
        return false;
    for (int i = 0; i < 2; ++i) {
        const cv::FileNode item = node[i];
        // Text is turned away before the conversion, which would otherwise make a number of it.
        // Reals are let through, so 182.0 is accepted and 182.5 fails the floor test below.
        if (!item.isInt() && !item.isReal())
            return false;
        const double f64Value = static_cast<double>(item);
        // Written as a negated "inside" test because every comparison with NaN is false: NaN is
        // refused here too.
        if (!(f64Value >= SV_VEHICLE_MIN_CM && f64Value <= SV_VEHICLE_MAX_CM) ||
            f64Value != std::floor(f64Value))
            return false;
        as32Out[i] = static_cast<int32_t>(f64Value);
    }
    return true;
}

// The shape of an "opencv-matrix" node, checked before OpenCV allocates it.
bool ISV_MatrixShapeIsSane(const cv::FileNode& node)
{
    const cv::FileNode rows = node["rows"], cols = node["cols"], data = node["data"];
    if (!rows.isInt() || !cols.isInt())
        return false; // OpenCV would take text for a huge number and allocate it
    const int s32Rows = static_cast<int>(rows), s32Cols = static_cast<int>(cols);
    // Each side is bounded before the product is formed, so the product is at most 64 * 64 = 4096
    // and cannot overflow. 9x1 passes; 9x8 = 72 is refused.
    if (s32Rows < 0 || s32Cols < 0 || s32Rows > g_s32MaxMatElems || s32Cols > g_s32MaxMatElems ||
        s32Rows * s32Cols > g_s32MaxMatElems)
        return false;
    // Counts single numbers, not elements: up to four channels for each of 64 elements, 256 in
    // all. The eight two-channel ImagePoints need 16.
    return data.empty() || data.size() <= static_cast<size_t>(g_s32MaxMatElems) * 4;
}

// Gives SV_FAILURE only for an implausible shape. A node that is no map yields an empty matrix and
// SV_SUCCESS, so callers must still check type and element count.
int ISV_ReadMatrix(const cv::FileNode& node, cv::Mat* pMat)
{
    if (!node.isMap()) {
        *pMat = cv::Mat(); // not a matrix: refused by its element type
        return SV_SUCCESS;
    }
    if (!ISV_MatrixShapeIsSane(node))
        return SV_FAILURE;
    node >> *pMat;
    return SV_SUCCESS;
}

// Copies an opened storage into the parameter object node by node. The first problem ends the
// read: each helper sets the reason and returns the code that Read passes on. Values go straight
// into the object, so after a failure it holds a mix of new and old ones, and the caller must
// reset or discard it.
class ISV_Reader {
public:
    ISV_Reader(InnerSV_SvmParamClass* pstParam, const cv::FileStorage& fs, std::string* pstrReason)
        : m_pstParam(pstParam), m_fs(fs), m_pstrReason(pstrReason)
    {
    }

    int Read(bool bReadPatern)
    {
        InnerSV_SvmParamClass& p = *m_pstParam;
        // Read first, because the fallback for WheelBase at the end relies on a checked length.
        const cv::FileNode vehicle = m_fs["VehicleSize"];
        if (vehicle.empty())
            return Lost("VehicleSize");
        // Everything the tool computes is scaled by the vehicle size: a size that
        // is not two plausible lengths refuses the file, it is never guessed.
        if (!ISV_ReadVehicleSize(vehicle, p.VehicleSize))
            return Refuse("VehicleSize is not two whole numbers from " +
                          std::to_string(SV_VEHICLE_MIN_CM) + " to " +
                          std::to_string(SV_VEHICLE_MAX_CM) + " (width and length, cm)");

        for (int s32Slot = 0; s32Slot < SV_CAMERA_SLOT_NUM; ++s32Slot) {
            int s32Ret = ReadCamera(s32Slot);
            // Pattern nodes are looked at only on request, so a file without them still loads when
            // bReadPatern is false.
            if (s32Ret == SV_SUCCESS && bReadPatern)
                s32Ret = ReadPatern(s32Slot);
            if (s32Ret != SV_SUCCESS)
                return s32Ret;
        }

        for (int c = 0; c < 4; ++c) {
            const cv::FileNode angle = m_fs[ISV_Indexed("OverlayAngle", c)];
            if (angle.empty())
                return Lost(ISV_Indexed("OverlayAngle", c));
            p.OverlayAngle[c] = static_cast<float>(angle);
            const cv::FileNode region = m_fs[ISV_Indexed("DiplayRegion", c)];
            if (region.empty())
                return Lost(ISV_Indexed("DiplayRegion", c));
            p.DiplayRegion[c] = static_cast<int>(region);
            // OpenCV's format can spell infinities and NaN as numbers; this stops them. The value
            // is already stored by then, but the failed read tells the caller not to use it.
            if (!std::isfinite(p.OverlayAngle[c]))
                return RangeFailure(ISV_Indexed("OverlayAngle", c));
        }

        for (int c = 0; c < 4; ++c) {
            const cv::FileNode trigle = m_fs[ISV_Indexed("OutTrigle", c)];
            if (trigle.empty())
                return Lost(ISV_Indexed("OutTrigle", c));
            const cv::FileNode lenth = trigle["Lenth"];
            if (lenth.empty())
                return Lost(ISV_Indexed("OutTrigle", c) + "/Lenth");
            p.OutTrigle[c].Lenth = static_cast<int>(lenth);
            const cv::FileNode py = trigle["Py"];
            if (py.empty())
                return Lost(ISV_Indexed("OutTrigle", c) + "/Py");
            p.OutTrigle[c].Py = static_cast<float>(py);
            const cv::FileNode visable = trigle["Visable"];
            if (visable.empty())
                return Lost(ISV_Indexed("OutTrigle", c) + "/Visable");
            p.OutTrigle[c].Visable = static_cast<int>(visable);
            if (!std::isfinite(p.OutTrigle[c].Py))
                return RangeFailure(ISV_Indexed("OutTrigle", c) + "/Py");
        }

        const cv::FileNode trace = m_fs["BackwardTrace"];
        // An absent BackwardTrace leaves both nodes empty, which leads to the derived values
        // below.
        const cv::FileNode wheelBase = trace.empty() ? cv::FileNode() : trace["WheelBase"];
        const cv::FileNode rearOffset = trace.empty() ? cv::FileNode() : trace["RearWheelOffset"];
        // The two values are taken as a pair: if either is missing, both are derived from the
        // vehicle length. A length of 475 gives WheelBase 237 and RearWheelOffset 118, each half
        // cut to a whole number.
        if (!trace.empty() && !wheelBase.empty() && !rearOffset.empty()) {
            p.WheelBase = static_cast<int>(wheelBase);
            p.RearWheelOffset = static_cast<int>(rearOffset);
        } else {
            // VehicleSize was checked above: the length is a plausible one.
            p.WheelBase = static_cast<int32_t>(p.VehicleSize[1] * 0.5);
            p.RearWheelOffset = static_cast<int32_t>(p.WheelBase * 0.5);
        }
        return SV_SUCCESS;
    }

private:
    // For a value of the right kind outside its bounds. The log line is general; only the reason
    // names the node.
    int RangeFailure(const std::string& strWhat)
    {
        std::cout << "Param is Out of Rang" << std::endl;
        *m_pstrReason = strWhat + " out of range";
        return SV_FAILURE;
    }

    // A missing node has its own return code, apart from the SV_FAILURE of a present but
    // unacceptable one.
    int Lost(const std::string& strNode)
    {
        *m_pstrReason = "node " + strNode + " missing";
        return SV_ERR_XML_NODE_LOST;
    }

    // Prints strLine; the reason (default: the same line) may name the node fully.
    int Refuse(const std::string& strLine, const std::string& strReason = std::string())
    {
        std::cout << strLine << std::endl;
        *m_pstrReason = strReason.empty() ? strLine : strReason;
        return SV_FAILURE;
    }

    // Reads one slot's four matrices and its picture size. Each matrix passes the tests for
    // presence, shape, element type, range and count, in that order, before its values are copied.
    int ReadCamera(int s32Slot)
    {
        SV_CAMERA_PARAM_S& stCam = m_pstParam->CameraParam[s32Slot];
        // Destinations in the order of g_astComponents; the loop uses one index for both.
        double* apf64Dst[4] = {stCam.K, stCam.Distortion, stCam.Rotate, stCam.Translate};
        const std::string strCamera = ISV_Indexed("CameraParam", s32Slot);
        const cv::FileNode camera = m_fs[strCamera];
        if (camera.empty())
            return Lost(strCamera);
        // K's bound follows the picture size, so a large camera's file loads back.
        int32_t as32Size[2];
        // Taken ahead of the loop because K's bound needs it. A missing node gives 0 and 0 here
        // and is reported as missing only after K has been read.
        ISV_ReadIntPair(camera["ImageSize"], as32Size);
        const bool bSizeOk = as32Size[0] >= 1 && as32Size[0] <= g_s32MaxImageSide &&
                             as32Size[1] >= 1 && as32Size[1] <= g_s32MaxImageSide;
        for (int i = 0; i < 4; ++i) {
            const ISV_COMPONENT_S& stComp = g_astComponents[i];
            const std::string strWhat = strCamera + "/" + stComp.pcName;
            const cv::FileNode child = camera[stComp.pcName];
            if (child.empty()) {
                std::cout << "FileNode Lost" << std::endl;
                return Lost(strWhat);
            }
            cv::Mat mat;
            if (ISV_ReadMatrix(child, &mat) != SV_SUCCESS)
                return Refuse(std::string(stComp.pcName) + " has a wrong size",
                              strWhat + " has a wrong size");
            // The copy below moves raw doubles, so a float matrix must be refused rather than
            // misread. The empty matrix of a node that is no map also ends here, since its type is
            // not CV_64FC1.
            if (mat.type() != CV_64FC1) {
                std::cout << "Mat datatype is not CV_64FC1" << std::endl;
                *m_pstrReason = strWhat + " is not a matrix of doubles";
                return SV_FAILURE;
            }
            // Only K (i == 0) gets the wider bound, and only with a plausible size. With a
            // 2560x1440 picture K's values may reach just below 5120 instead of 1920.
            const double f64Max =
                i == 0 && bSizeOk ? ISV_KLimit(as32Size[0], as32Size[1]) : stComp.f64Max;
            // checkRange also fails on NaN and infinity, and its quiet mode returns false instead
            // of throwing.
            if (!cv::checkRange(mat, true, nullptr, stComp.f64Min, f64Max))
                return RangeFailure(strWhat);
            // Only the total counts, not the layout: K may be 9x1, as the writer stores it, or
            // 3x3. Continuity is needed for the single memcpy below.
            if (mat.total() != static_cast<size_t>(stComp.s32Count) || !mat.isContinuous())
                return Refuse(std::string(stComp.pcName) + " has a wrong size",
                              strWhat + " has a wrong size");
            std::memcpy(apf64Dst[i], mat.ptr<double>(), sizeof(double) * stComp.s32Count);

            // Done inside the loop, so a bad K is reported before a bad ImageSize, and a bad
            // ImageSize before the other three matrices.
            const cv::FileNode size = camera["ImageSize"];
            if (size.empty())
                return Lost(strCamera + "/ImageSize");
            ISV_ReadIntPair(size, stCam.ImageSize);
            // Zero, negative or huge sizes would reach the table's pixel arithmetic.
            if (!bSizeOk)
                return Refuse(strCamera + "/ImageSize is not two numbers in 1.." +
                              std::to_string(g_s32MaxImageSide));
        }
        return SV_SUCCESS;
    }

    // Reads the slot's method and, if it has one, its pattern record. The record is completed in a
    // new block before the slot is touched, so a failure leaves the slot's previous record and
    // method in place.
    int ReadPatern(int s32Slot)
    {
        InnerSV_SvmParamClass& p = *m_pstParam;
        const cv::FileNode method = m_fs[ISV_Indexed("CaiMethod", s32Slot)];
        if (method.empty())
            return Lost(ISV_Indexed("CaiMethod", s32Slot));
        const int s32Method = static_cast<int>(method);
        // Values from SV_CALI_METHOD_NONE upwards mean that the file has no pattern for this slot;
        // the object's record and CaiMethod stay unchanged.
        if (s32Method >= SV_CALI_METHOD_NONE)
            return SV_SUCCESS;
        if (s32Method < 0) {
            return Refuse(ISV_Indexed("CaiMethod", s32Slot) + " is not a pattern kind");
        }

        void* pvRecord = nullptr;
        if (s32Method == SV_CALI_METHOD_CHESSBOARD) {
            const cv::FileNode node = m_fs[ISV_Indexed("ChessBordPatern", s32Slot)];
            if (node.empty())
                return Lost(ISV_Indexed("ChessBordPatern", s32Slot));
            SV_CALI_UCHESSBOARD_PATERN_S stChess;
            int32_t as32Pair[2];
            stChess.s32Position = static_cast<int>(node["ChessBoardPosition"]);
            // A missing or malformed pair becomes 0 and 0 here; it does not refuse the file.
            ISV_ReadIntPair(node["ChessBoardCenter"], as32Pair);
            stChess.s32CenterW = as32Pair[0];
            stChess.s32CenterH = as32Pair[1];
            ISV_ReadIntPair(node["ChessBoardEdge"], as32Pair);
            stChess.s32EdgeW = as32Pair[0];
            stChess.s32EdgeH = as32Pair[1];
            stChess.s32GridSize = static_cast<int>(node["GridSize"]);
            // malloc, because the object's destructor and pattern setter release records with
            // free.
            pvRecord = std::malloc(sizeof(stChess));
            if (pvRecord == nullptr)
                return SV_ERR_MALLOC;
            std::memcpy(pvRecord, &stChess, sizeof(stChess));
        } else {
            const cv::FileNode node = m_fs[ISV_Indexed("U8PPatern", s32Slot)];
            if (node.empty())
                return Lost(ISV_Indexed("U8PPatern", s32Slot));
            SV_CALI_U8P_PATERN_S stU8P;
            stU8P.s32PatternSize = static_cast<int>(node["U8PatternSize"]);
            cv::Mat points;
            // Type and count together guarantee 16 contiguous floats for the memcpy below. A
            // missing ImagePoints node gives an empty matrix and fails the type test.
            if (ISV_ReadMatrix(node["ImagePoints"], &points) != SV_SUCCESS ||
                points.type() != CV_32FC2 || points.total() != 8 || !points.isContinuous()) {
                return Refuse("ImagePoints is not eight 2f points");
            }
            std::memcpy(stU8P.stf32ImagePoints, points.ptr<float>(),
                        sizeof(stU8P.stf32ImagePoints));
            pvRecord = std::malloc(sizeof(stU8P));
            if (pvRecord == nullptr)
                return SV_ERR_MALLOC;
            std::memcpy(pvRecord, &stU8P, sizeof(stU8P));
        }
        // The new block is complete, so the old one can go. Pointer and method are set together
        // because the method tells later code how large the block is and how to interpret it.
        std::free(p.pstCaliPatern[s32Slot]);
        p.pstCaliPatern[s32Slot] = pvRecord;
        p.CaiMethod[s32Slot] = s32Method;
        return SV_SUCCESS;
    }

    InnerSV_SvmParamClass* m_pstParam;
    // A reference: the storage must outlive the reader. ISV_ReadParamXml uses the reader only as a
    // temporary, while the storage is open.
    const cv::FileStorage& m_fs;
    std::string* m_pstrReason;
};

void ISV_WritePair(cv::FileStorage& fs, const char* pcName, const int32_t as32Pair[2])
{
    // "[:" writes a compact sequence on one line, which the pair readers accept through isSeq().
    fs << pcName << "[:" << as32Pair[0] << as32Pair[1] << "]";
}

void ISV_WriteColumn(cv::FileStorage& fs, const char* pcName, const double* pf64Values, int n)
{
    // The matrix is only a header over the caller's values, with no copy. The cast is there
    // because cv::Mat takes a non-const pointer; the data is only read.
    fs << pcName << cv::Mat(n, 1, CV_64FC1, const_cast<double*>(pf64Values));
}

// Writes the nodes that ISV_Reader looks up by name, so a renamed or dropped node must change in
// both places. The method is written for every slot, but a pattern node only if the slot has a
// record.
void ISV_WriteObject(const InnerSV_SvmParamClass& p, cv::FileStorage& fs)
{
    ISV_WritePair(fs, "VehicleSize", p.VehicleSize);
    for (int s32Slot = 0; s32Slot < SV_CAMERA_SLOT_NUM; ++s32Slot) {
        const SV_CAMERA_PARAM_S& stCam = p.CameraParam[s32Slot];
        fs << ISV_Indexed("CameraParam", s32Slot) << "{";
        ISV_WriteColumn(fs, "K", stCam.K, 9);
        ISV_WriteColumn(fs, "Distortion", stCam.Distortion, 4);
        ISV_WriteColumn(fs, "Rotate", stCam.Rotate, 3);
        ISV_WriteColumn(fs, "Translate", stCam.Translate, 3);
        ISV_WritePair(fs, "ImageSize", stCam.ImageSize);
        fs << "}";

        const int32_t s32Method = p.CaiMethod[s32Slot];
        fs << ISV_Indexed("CaiMethod", s32Slot) << s32Method;
        const void* pvRecord = p.pstCaliPatern[s32Slot];
        if (s32Method == SV_CALI_METHOD_CHESSBOARD && pvRecord != nullptr) {
            const auto* pst = static_cast<const SV_CALI_UCHESSBOARD_PATERN_S*>(pvRecord);
            const int32_t as32Center[2] = {pst->s32CenterW, pst->s32CenterH};
            const int32_t as32Edge[2] = {pst->s32EdgeW, pst->s32EdgeH};
            fs << ISV_Indexed("ChessBordPatern", s32Slot) << "{";
            fs << "ChessBoardPosition" << pst->s32Position;
            ISV_WritePair(fs, "ChessBoardCenter", as32Center);
            ISV_WritePair(fs, "ChessBoardEdge", as32Edge);
            fs << "GridSize" << pst->s32GridSize;
            fs << "}";
        } else if (s32Method == SV_CALI_METHOD_U8P && pvRecord != nullptr) {
            const auto* pst = static_cast<const SV_CALI_U8P_PATERN_S*>(pvRecord);
            fs << ISV_Indexed("U8PPatern", s32Slot) << "{";
            fs << "U8PatternSize" << pst->s32PatternSize;
            fs << "ImagePoints"
               << cv::Mat(8, 1, CV_32FC2, const_cast<float*>(&pst->stf32ImagePoints[0][0]));
            fs << "}";
        }
    }
    for (int c = 0; c < 4; ++c) {
        // Widening a float to double is exact; the reader narrows it back to float.
        fs << ISV_Indexed("OverlayAngle", c) << static_cast<double>(p.OverlayAngle[c]);
        fs << ISV_Indexed("DiplayRegion", c) << p.DiplayRegion[c];
    }
    for (int c = 0; c < 4; ++c) {
        fs << ISV_Indexed("OutTrigle", c) << "{";
        fs << "Lenth" << p.OutTrigle[c].Lenth;
        fs << "Py" << static_cast<double>(p.OutTrigle[c].Py);
        fs << "Visable" << p.OutTrigle[c].Visable;
        fs << "}";
    }
    fs << "BackwardTrace"
       << "{";
    fs << "WheelBase" << p.WheelBase;
    fs << "RearWheelOffset" << p.RearWheelOffset;
    fs << "}";
}

} // namespace

// Runs a load in stages: read the text, check it, let OpenCV parse it from memory, then copy the
// nodes into the object. Failing before the last stage leaves the parameter values untouched;
// failing in it can leave some replaced. The code tells the stages apart: SV_ERR_XML_READ_OPEN for
// text that cannot be read or parsed, the reader's own code after that. bInitialized is set only
// at the end, and *pstrReason is empty after a success.
int ISV_ReadParamXml(InnerSV_SvmParamClass* pstParam, const char* pcPath, bool bReadPatern,
                     std::string* pstrReason)
{
    // The path is printed in the messages below, and streaming a null char pointer is undefined
    // behaviour.
    if (pcPath == nullptr)
        pcPath = "";
    pstrReason->clear();
    std::string strText;
    std::string strReason;
    if (SV_ReadTextFile(pcPath, SV_XML_MAX_BYTES, true, &strText, &strReason) != SV_SUCCESS) {
        // Only a file that is there but too large is worth a reason here; the
        // load tells a missing file from a refused one itself.
        ISV_LogReadFailed(pcPath,
                          strReason.find("too large") != std::string::npos ? "file too large" : "",
                          pstrReason);
        return SV_ERR_XML_READ_OPEN;
    }
    if (ISV_PrecheckXml(strText.data(), strText.size(), &strReason) != 0) {
        ISV_LogReadFailed(pcPath, "not a well-formed parameter file (" + strReason + ")",
                          pstrReason);
        return SV_ERR_XML_READ_OPEN;
    }

    // A byte-order mark passed the check; OpenCV is not shown it.
    if (strText.compare(0, 3, "\xEF\xBB\xBF") == 0)
        strText.erase(0, 3);

    // A reference to the object's own field, so the assignment below also sets the pointer that
    // the guard clears on return.
    cv::FileStorage*& pstFileStorage = pstParam->pstFileStorage;
    ISV_FileRef fileRef(&pstFileStorage);
    delete pstFileStorage;
    pstFileStorage = new (std::nothrow) cv::FileStorage();
    if (pstFileStorage == nullptr)
        return SV_ERR_MALLOC;
    try {
        // With the MEMORY flag the first argument is the document text itself, not a file name.
        if (!pstFileStorage->open(strText, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                                               cv::FileStorage::FORMAT_XML)) {
            ISV_LogReadFailed(pcPath, "", pstrReason);
            return SV_ERR_XML_READ_OPEN;
        }
    } catch (const cv::Exception& e) {
        // err holds the bare message, while what() adds OpenCV's source position. The
        // cv::Exception handler must come first, since that class derives from std::exception.
        ISV_LogReadFailed(pcPath, e.err, pstrReason);
        return SV_ERR_XML_READ_OPEN;
    } catch (const std::exception& e) {
        // Catches what is not an OpenCV error, such as a failed allocation.
        ISV_LogReadFailed(pcPath, e.what(), pstrReason);
        return SV_ERR_XML_READ_OPEN;
    }

    int s32Ret;
    // A second guarded block, because nodes can still raise OpenCV errors while being converted,
    // for example by a matrix with a bad element format. Such a failure returns SV_FAILURE, as the
    // document itself was parsed.
    try {
        s32Ret = ISV_Reader(pstParam, *pstFileStorage, pstrReason).Read(bReadPatern);
    } catch (const cv::Exception& e) {
        ISV_LogReadFailed(pcPath, e.err, pstrReason);
        s32Ret = SV_FAILURE;
    } catch (const std::exception& e) {
        ISV_LogReadFailed(pcPath, e.what(), pstrReason);
        s32Ret = SV_FAILURE;
    }
    if (s32Ret != SV_SUCCESS)
        return s32Ret;

    // Set only after a complete read, because the accessors take it as a sign that the fields hold
    // usable values.
    pstParam->bInitialized = true;
    std::cout << "read:" << pcPath << "succed " << std::endl;
    std::cout << "vehicle size:" << pstParam->VehicleSize[0] << ":" << pstParam->VehicleSize[1]
              << std::endl;
    return SV_SUCCESS;
}

// The reason text is dropped here; the caller gets the code and whatever was printed.
int InnerSV_SvmParamClass::InnerSV_s32ReadFromXml(const char* pcPath, bool bReadPatern)
{
    std::string strReason;
    return ISV_ReadParamXml(this, pcPath, bReadPatern, &strReason);
}

// Produces the document in memory, for both saving to a file and handing out the text. *pstrText
// is assigned only after the whole object has been written.
int ISV_ParamToText(const InnerSV_SvmParamClass& stParam, std::string* pstrText)
{
    try {
        // In memory mode the name only suggests the format; no file is created.
        cv::FileStorage fs(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY |
                                       cv::FileStorage::FORMAT_XML);
        ISV_WriteObject(stParam, fs);
        *pstrText = fs.releaseAndGetString();
    } catch (const cv::Exception& e) {
        std::cout << "ISV_ParamToText failed: " << ISV_OneLine(e.err) << std::endl;
        return SV_FAILURE;
    }
    return SV_SUCCESS;
}

// Separate codes tell the caller whether the file could not be opened (SV_ERR_XML_WRITE_OPEN) or
// could not be completed (SV_FAILURE).
int InnerSV_SvmParamClass::InnerSV_s32WriteToXml(const char* pcPath)
{
    if (pcPath == nullptr)
        return SV_ERR_XML_WRITE_OPEN;
    // Binary mode keeps the bytes as generated, without line end translation on Windows.
    FILE* pFile = std::fopen(pcPath, "wb");
    if (pFile == nullptr)
        return SV_ERR_XML_WRITE_OPEN;
    std::string strText;
    if (ISV_ParamToText(*this, &strText) != SV_SUCCESS) {
        std::fclose(pFile);
        return SV_FAILURE;
    }
    // A full disk shows only in the write or the close: report it, the caller
    // must not announce a saved file that is not there.
    const bool bWritten = std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size();
    // A statement of its own, so the file is closed even after a short write; joined to the write
    // with && it would be skipped and the handle lost.
    const bool bClosed = std::fclose(pFile) == 0;
    if (!bWritten || !bClosed) {
        std::cout << "InnerSV_s32WriteToXml:Write " << pcPath << " failed" << std::endl;
        return SV_FAILURE;
    }
    return SV_SUCCESS;
}
