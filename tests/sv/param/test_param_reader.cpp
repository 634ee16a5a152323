// The parameter-file reader against a table of files: the format's edge cases
// and malformed input. Every case runs in a forked child, so a crash or a hang
// inside the reader fails that case only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "param_test_support.h"
#include "sv_api.h"

namespace {

const int kNodeLost = SV_ERR_XML_NODE_LOST;
const int kReadOpen = SV_ERR_XML_READ_OPEN;
// Travels back in place of the reader's return value, so it must differ from each code a case
// expects.
const int kCheckFailed = 0x7eadbeef; // the case's value check did not hold

// How the output must look: nothing at all, the success lines, or exactly one
// line beginning with the given text ("@" stands for the file's path).
enum class Out { None, Success, Line };

// One row of the table: how to make the file, how to read it, and what must come back. The parent
// builds the text, while the read and the value check happen in the child.
struct ReaderCase {
    const char* pcName;
    // Receives the complete default file. Cases that need nothing from it ignore the argument.
    std::function<std::string(const std::string&)> makeText; // from the default file text
    // Passed on as the reader's second argument; true makes it read the calibration patterns as
    // well.
    bool bReadPatern;
    int s32Expected;
    Out out;
    // Used with Out::Line alone, and compared as a prefix, so the rest of the line is free.
    std::string strLine;
    // May be empty. It is filled in just for cases that expect 0, because it runs whatever the
    // reader returned.
    std::function<bool(const InnerSV_SvmParamClass&)> check;
};

std::string ReplaceAll(std::string str, const std::string& strFrom, const std::string& strTo)
{
    // The search resumes after the inserted text, so a replacement that contains strFrom is not
    // replaced again. strFrom must not be empty, as an empty text matches at each position.
    for (size_t pos = str.find(strFrom); pos != std::string::npos;
         pos = str.find(strFrom, pos + strTo.size()))
        str.replace(pos, strFrom.size(), strTo);
    return str;
}

// The first element <strName ...>...</strName> replaced by strElement.
std::string WithElement(const std::string& strText, const std::string& strName,
                        const std::string& strElement)
{
    // Looks for the bare tag first and then for one with attributes. Searching for "<K" alone
    // could stop at a longer name that begins the same way.
    size_t pos = strText.find("<" + strName + ">");
    if (pos == std::string::npos)
        pos = strText.find("<" + strName + " ");
    // The position was taken before the removal and still fits, because the text in front of the
    // element does not change.
    std::string str = WithoutElement(strText, strName);
    if (pos != std::string::npos)
        str.insert(pos, strElement);
    return str;
}

// Puts an OpenCV matrix element together without checking that shape, type and data agree, which
// is what lets cases write contradictory ones. A type such as 2f must bring its own quotes.
std::string Matrix(const std::string& strName, int rows, int cols, const std::string& strDt,
                   const std::string& strData)
{
    return "<" + strName + " type_id=\"opencv-matrix\"><rows>" + std::to_string(rows) +
           "</rows><cols>" + std::to_string(cols) + "</cols><dt>" + strDt + "</dt><data>" +
           strData + "</data></" + strName + ">";
}

// The first line exactly as the default file has it, since cases search for this text to replace
// it.
const char* const kDeclaration = "<?xml version=\"1.0\"?>\n";

// The table is returned by value and outlives this function, so the lambdas capture nothing. One
// that held a reference to a local string below would be left dangling.
std::vector<ReaderCase> ReaderCases()
{
    const auto same = [](const std::string& s) { return s; };
    const std::string kLost = "FileNode Lost";
    const std::string kType = "Mat datatype is not CV_64FC1";
    const std::string kRange = "Param is Out of Rang";
    // The @ becomes the path of the case's file. What follows this prefix is the reason, which is
    // not compared.
    const std::string kRefused = "InnerSV_s32ReadFromXml:Read @ failed: ";
    const std::string kImageSize = "CameraParam0/ImageSize is not two numbers in 1..16384";
    const std::string kVehicle = "VehicleSize is not two whole numbers from 10 to 5000 (width and length, cm)";
    return {
        {"written file", same, false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             // Samples the last slot and the float, nested and derived-when-missing nodes, so that
             // a reader that stops early is noticed.
             return p.bInitialized && p.VehicleSize[0] == 280 &&
                    p.CameraParam[5].ImageSize[0] == 1920 && p.OverlayAngle[3] == 0.0f &&
                    p.OutTrigle[2].Py == 0.75f && p.WheelBase == 300;
         }},
        {"slots 4 and 5 missing",
         [](const std::string& s) {
             // A file with four cameras is not filled up from defaults. A lost node is reported by
             // the return code, without output.
             return WithoutElement(WithoutElement(s, "CameraParam4"), "CameraParam5");
         },
         false, kNodeLost, Out::None, "", nullptr},
        {"no BackwardTrace: derived from the vehicle length",
         [](const std::string& s) { return WithoutElement(s, "BackwardTrace"); }, false, 0,
         Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             // Half the length of 660 is 330 and half of that 165. The default file itself has 300
             // and 150, so these cannot come from a leftover node.
             return p.WheelBase == 330 && p.RearWheelOffset == 165;
         }},
        {"BackwardTrace without RearWheelOffset: derived",
         [](const std::string& s) {
             // WheelBase is still in the file with 300, but one missing child makes the reader
             // derive both values.
             return Replaced(WithoutElement(s, "RearWheelOffset"), "280 660", "280 501");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             // The odd length shows the rounding: 501 / 2 gives 250 and not 250.5, and 250 / 2
             // gives 125.
             return p.WheelBase == 250 && p.RearWheelOffset == 125;
         }},
        // A vehicle size that is not two plausible lengths refuses the file; it
        // used to read as 0 x 0 (or as it was) and let everything scale by it.
        {"VehicleSize of -1 x -1", [](const std::string& s) { return Replaced(s, "280 660", "-1 -1"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize with three numbers", [](const std::string& s) { return Replaced(s, "280 660", "280 660 7"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize of one number", [](const std::string& s) { return Replaced(s, "280 660", "280"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize zero", [](const std::string& s) { return Replaced(s, "280 660", "0 660"); }, false,
         SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize negative", [](const std::string& s) { return Replaced(s, "280 660", "280 -660"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize absurd", [](const std::string& s) { return Replaced(s, "280 660", "280 2000000000"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize just past the longest", [](const std::string& s) { return Replaced(s, "280 660", "280 5001"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize not whole", [](const std::string& s) { return Replaced(s, "280 660", "280.5 660"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize not numbers", [](const std::string& s) { return Replaced(s, "280 660", ".Nan .Nan"); },
         false, SV_FAILURE, Out::Line, kVehicle, nullptr},
        {"VehicleSize at the smallest and longest", [](const std::string& s) { return Replaced(s, "280 660", "10 5000"); },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.VehicleSize[0] == 10 && p.VehicleSize[1] == 5000; }},
        {"VehicleSize written as whole reals", [](const std::string& s) { return Replaced(s, "280 660", "280. 660.0"); },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.VehicleSize[0] == 280 && p.VehicleSize[1] == 660; }},
        {"VehicleSize missing",
         [](const std::string& s) { return WithoutElement(s, "VehicleSize"); }, false, kNodeLost,
         Out::None, "", nullptr},
        {"nodes in another order",
         [](const std::string& s) {
             // In the default file VehicleSize stands directly before CameraParam0, so the text
             // between the two tags is the whole element. It is moved to the end of the file,
             // behind all cameras.
             const size_t a = s.find("<VehicleSize>"), b = s.find("<CameraParam0>");
             const std::string strVehicle = s.substr(a, b - a);
             std::string str = s;
             str.erase(a, b - a);
             return Replaced(str, "</opencv_storage>", strVehicle + "</opencv_storage>");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.VehicleSize[1] == 660; }},
        {"K as a 3 x 3 matrix",
         [](const std::string& s) {
             // The first K in the file belongs to CameraParam0. Nine elements are what counts, so
             // 3 x 3 is as good as the usual 9 x 1.
             return WithElement(s, "K",
                                Matrix("K", 3, 3, "d", "800. 0. 960. 0. 790. 540. 0. 0. 1."));
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             // Elements 2 and 5 hold the centre, which proves that the rows were read in order and
             // not the columns.
             return p.CameraParam[0].K[0] == 800.0 && p.CameraParam[0].K[2] == 960.0 &&
                    p.CameraParam[0].K[4] == 790.0 && p.CameraParam[0].K[5] == 540.0 &&
                    p.CameraParam[0].K[8] == 1.0;
         }},
        {"K with integer elements",
         [](const std::string& s) {
             // The count is right and the numbers are whole, yet integers are refused instead of
             // converted. Matrix elements must be doubles.
             return WithElement(s, "K", Matrix("K", 9, 1, "i", "800 0 960 0 790 540 0 0 1"));
         },
         false, -1, Out::Line, kType, nullptr},
        {"K not a matrix", [](const std::string& s) { return WithElement(s, "K", "<K>5</K>"); },
         false, -1, Out::Line, kType, nullptr},
        {"K with eight elements",
         [](const std::string& s) {
             // The type is right this time, so the message must be the one about the size.
             return WithElement(s, "K", Matrix("K", 8, 1, "d", "800. 0. 960. 0. 790. 540. 0. 0."));
         },
         false, -1, Out::Line, "K has a wrong size", nullptr},
        // K's bound follows the picture: max(1920, 2 x its larger side).
        {"K element 3839.9 of a 1920 x 1080 camera (a calibrated value) accepted",
         [](const std::string& s) { return Replaced(s, "9.9125724988929915e+02", "3839.9"); },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.CameraParam[0].K[2] == 3839.9; }},
        {"K element 3840 of a 1920 x 1080 camera refused",
         [](const std::string& s) { return Replaced(s, "9.9125724988929915e+02", "3840."); }, false,
         -1, Out::Line, kRange, nullptr},
        {"K element 7679 of a 3840 x 2160 camera accepted",
         [](const std::string& s) {
             // The picture size is changed along with K, because the bound is 2 x 3840 = 7680 for
             // this camera. 7679 lies below it, though a 1920 x 1080 camera would be refused with
             // it.
             return Replaced(Replaced(s, "9.9125724988929915e+02", "7679."), "1920 1080",
                             "3840 2160");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             return p.CameraParam[0].K[2] == 7679.0 && p.CameraParam[0].ImageSize[0] == 3840;
         }},
        {"K element 7680 of a 3840 x 2160 camera refused",
         [](const std::string& s) {
             // The bound itself is excluded, so 7680 fails where 7679 passed.
             return Replaced(Replaced(s, "9.9125724988929915e+02", "7680."), "1920 1080",
                             "3840 2160");
         },
         false, -1, Out::Line, kRange, nullptr},
        {"K element 1919.9 of a 640 x 480 camera accepted",
         [](const std::string& s) {
             // Twice the longer side would be 1280, but the bound does not fall below 1920, so
             // 1919.9 is still accepted.
             return Replaced(Replaced(s, "9.9125724988929915e+02", "1919.9"), "1920 1080",
                             "640 480");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.CameraParam[0].K[2] == 1919.9; }},
        {"K element 1920 of a 640 x 480 camera refused",
         [](const std::string& s) {
             // The floor is excluded in the same way as the computed bound.
             return Replaced(Replaced(s, "9.9125724988929915e+02", "1920."), "1920 1080",
                             "640 480");
         },
         false, -1, Out::Line, kRange, nullptr},
        {"K element below 0 refused",
         [](const std::string& s) { return Replaced(s, "9.9125724988929915e+02", "-1e-3"); }, false,
         -1, Out::Line, kRange, nullptr},
        {"Distortion -1 accepted, bound included",
         [](const std::string& s) {
             // Four zeros before the closing tag can only be Distortion, as the data of K ends in
             // 1. The lowest value, -1, belongs to the range.
             return Replaced(s, "0. 0. 0. 0.</data>", "-1. 0. 0. 0.</data>");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.CameraParam[0].Distortion[0] == -1.0; }},
        {"Distortion 1 refused, bound excluded",
         [](const std::string& s) {
             // Changes the last element instead of the first, so the check has to cover all four.
             return Replaced(s, "0. 0. 0. 0.</data>", "0. 0. 0. 1.</data>");
         },
         false, -1, Out::Line, kRange, nullptr},
        {"Rotate NaN refused",
         [](const std::string& s) { return Replaced(s, "2.4546150467783967e+00", ".Nan"); }, false,
         -1, Out::Line, kRange, nullptr},
        {"Translate 10 refused in slot 5",
         [](const std::string& s) {
             // Slot 5 repeats the values of slot 1, so the last match in the file is the one in
             // slot 5. The number is 23 characters long, which is what gets skipped. The last slot
             // must be checked like the first.
             const size_t pos = s.rfind("-3.6454178077750315e-01");
             return s.substr(0, pos) + "10." + s.substr(pos + 23);
         },
         false, -1, Out::Line, kRange, nullptr},
        {"Rotate missing", [](const std::string& s) { return WithoutElement(s, "Rotate"); }, false,
         kNodeLost, Out::Line, kLost, nullptr},
        {"ImageSize missing", [](const std::string& s) { return WithoutElement(s, "ImageSize"); },
         false, kNodeLost, Out::None, "", nullptr},
        // Picture sides 1..16384: anything else would reach the table's pixel arithmetic.
        {"ImageSize with one number refused",
         [](const std::string& s) { return Replaced(s, "1920 1080", "1920"); }, false, -1,
         Out::Line, kImageSize, nullptr},
        {"ImageSize 0 x 0 refused",
         [](const std::string& s) { return Replaced(s, "1920 1080", "0 0"); }, false, -1,
         Out::Line, kImageSize, nullptr},
        {"ImageSize with a negative side refused",
         [](const std::string& s) { return Replaced(s, "1920 1080", "-1920 1080"); }, false, -1,
         Out::Line, kImageSize, nullptr},
        {"ImageSize 16385 wide refused",
         [](const std::string& s) { return Replaced(s, "1920 1080", "16385 1080"); }, false, -1,
         Out::Line, kImageSize, nullptr},
        {"ImageSize 2^31 wide (32-bit overflow) refused",
         [](const std::string& s) { return Replaced(s, "1920 1080", "2147483648 1080"); }, false,
         -1, Out::Line, kImageSize, nullptr},
        {"ImageSize 16384 x 1 and 1 x 16384 accepted",
         [](const std::string& s) {
             // The last match is slot 5 and is cut out by its 9 characters. Replaced then changes
             // camera 0, so both extreme shapes are tested in one file.
             const size_t pos = s.rfind("1920 1080");
             return Replaced(s.substr(0, pos) + "1 16384" + s.substr(pos + 9), "1920 1080",
                             "16384 1");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             // Both limits, 1 and 16384, are allowed for either side.
             return p.CameraParam[0].ImageSize[0] == 16384 && p.CameraParam[0].ImageSize[1] == 1 &&
                    p.CameraParam[5].ImageSize[0] == 1 && p.CameraParam[5].ImageSize[1] == 16384;
         }},
        {"OverlayAngle2 missing",
         [](const std::string& s) { return WithoutElement(s, "OverlayAngle2"); }, false, kNodeLost,
         Out::None, "", nullptr},
        {"DiplayRegion3 missing",
         [](const std::string& s) { return WithoutElement(s, "DiplayRegion3"); }, false, kNodeLost,
         Out::None, "", nullptr},
        {"OutTrigle child Py missing", [](const std::string& s) { return WithoutElement(s, "Py"); },
         false, kNodeLost, Out::None, "", nullptr},
        {"integer OverlayAngle and real DiplayRegion convert",
         [](const std::string& s) {
             // Single numbers are more lenient than matrix elements: a whole number is taken for a
             // float, and 2.6e2 for the integer 260.
             return Replaced(
                 Replaced(s, "<OverlayAngle1>5.2399998903274536e-01", "<OverlayAngle1>1"),
                 "<DiplayRegion1>330", "<DiplayRegion1>2.6e2");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             return p.OverlayAngle[1] == 1.0f && p.DiplayRegion[1] == 260;
         }},
        {"OverlayAngle NaN refused",
         [](const std::string& s) {
             // Comparisons with NaN are false, so a test for "too small or too large" would let it
             // through. The range check has to refuse it all the same.
             return Replaced(s, "<OverlayAngle0>5.2399998903274536e-01", "<OverlayAngle0>.Nan");
         },
         false, -1, Out::Line, kRange, nullptr},
        {"patterns off: CaiMethod missing and pattern map broken are ignored",
         [](const std::string& s) {
             // Both faults are errors when patterns are read, as the next two cases show. With
             // patterns off the reader must not look at these nodes.
             return Replaced(WithoutElement(s, "CaiMethod2"), "<CaiMethod0>2", "<CaiMethod0>0");
         },
         false, 0, Out::Success, "", nullptr},
        {"patterns on: CaiMethod missing",
         [](const std::string& s) { return WithoutElement(s, "CaiMethod2"); }, true, kNodeLost,
         Out::None, "", nullptr},
        {"patterns on: kind 0 without its map",
         [](const std::string& s) { return Replaced(s, "<CaiMethod0>2", "<CaiMethod0>0"); }, true,
         kNodeLost, Out::None, "", nullptr},
        {"patterns on: negative kind refused",
         [](const std::string& s) { return Replaced(s, "<CaiMethod1>2", "<CaiMethod1>-1"); }, true,
         -1, Out::Line, "CaiMethod1 is not a pattern kind", nullptr},
        {"patterns on: ImagePoints of seven points",
         [](const std::string& s) {
             // Seven points of two floats need 14 numbers and 14 are given, so OpenCV accepts the
             // matrix and the refusal has to come from the reader's own count.
             return Replaced(
                 s, "<CaiMethod3>2</CaiMethod3>",
                 "<CaiMethod3>1</CaiMethod3><U8PPatern3><U8PatternSize>40</U8PatternSize>" +
                     Matrix("ImagePoints", 7, 1, "\"2f\"", "1 2 3 4 5 6 7 8 9 10 11 12 13 14") +
                     "</U8PPatern3>");
         },
         true, -1, Out::Line, "ImagePoints is not eight 2f points", nullptr},
        {"patterns on: chessboard with a short pair",
         [](const std::string& s) {
             // The centre has one number instead of two and the grid size is absent. Neither
             // refuses the file, unlike a short VehicleSize or ImageSize.
             return Replaced(s, "<CaiMethod4>2</CaiMethod4>",
                             "<CaiMethod4>0</CaiMethod4><ChessBordPatern4><ChessBoardPosition>120"
                             "</ChessBoardPosition><ChessBoardCenter>3</ChessBoardCenter>"
                             "<ChessBoardEdge>2 4</ChessBoardEdge></ChessBordPatern4>");
         },
         true, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) {
             // Slot 4 can receive a record from a file, although InnerSV_SetCaliPatern takes
             // channels up to 3.
             const auto* pst = static_cast<const SV_CALI_UCHESSBOARD_PATERN_S*>(p.pstCaliPatern[4]);
             // The short centre becomes 0 x 0 and does not keep the 3, while the missing grid size
             // becomes 0. The complete edge pair is read normally.
             return p.CaiMethod[4] == 0 && pst != nullptr && pst->s32Position == 120 &&
                    pst->s32CenterW == 0 && pst->s32CenterH == 0 && pst->s32EdgeW == 2 &&
                    pst->s32EdgeH == 4 && pst->s32GridSize == 0;
         }},

        // Malformed text: refused before or by OpenCV, one line naming the file.
        {"empty file", [](const std::string&) { return std::string(); }, false, kReadOpen,
         Out::Line, kRefused, nullptr},
        {"ends right after an attribute's '='",
         [](const std::string&) { return std::string("<?xml version="); }, false, kReadOpen,
         Out::Line, kRefused, nullptr},
        {"binary garbage",
         [](const std::string&) {
             // 37 is odd, so the sequence runs through all 256 byte values, zero included, before
             // it repeats. It is the same in each run, so a failure can be reproduced.
             std::string str;
             for (int i = 0; i < 3000; ++i)
                 str += static_cast<char>((i * 37 + 11) & 0xff);
             return str;
         },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"wrong root element",
         [](const std::string& s) { return ReplaceAll(s, "opencv_storage>", "storage>"); }, false,
         kReadOpen, Out::Line, kRefused, nullptr},
        {"truncated in the middle", [](const std::string& s) { return s.substr(0, s.size() / 2); },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"mismatched end tag",
         [](const std::string& s) { return Replaced(s, "</CaiMethod0>", "</CaiMethod1>"); }, false,
         kReadOpen, Out::Line, kRefused, nullptr},
        {"30000 nested elements",
         [](const std::string&) {
             // Correctly nested, and at about 210 kB well below the 1 MiB limit, so the depth
             // alone must refuse it. A parser that recurses once per level could run out of stack
             // here.
             std::string str = std::string(kDeclaration) + "<opencv_storage>";
             for (int i = 0; i < 30000; ++i)
                 str += "<a>";
             for (int i = 0; i < 30000; ++i)
                 str += "</a>";
             return str + "</opencv_storage>\n";
         },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"base64 matrix data",
         [](const std::string& s) {
             // Matrix data has to be plain numbers. The code is the one for a file that cannot be
             // opened, so the refusal does not wait until K is looked up.
             return WithElement(
                 s, "K",
                 "<K type_id=\"opencv-matrix\"><rows>9</rows><cols>1</cols><dt>d</dt>"
                 "<data type_id=\"binary\">AAAAAAAA8D8AAAAAAAAAQAAAAAAAAAhA</data></K>");
         },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"base64 text without a type",
         [](const std::string& s) {
             // The same encoding announced by its prefix in the text, with no type attribute that
             // a check could go by.
             return Replaced(s, "0. 0. 0. 0.</data>", "$base64$AAAA</data>");
         },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"unknown entity",
         [](const std::string& s) { return Replaced(s, "280 660", "&#50;80 660"); }, false,
         kReadOpen, Out::Line, kRefused, nullptr},
        {"YAML text",
         [](const std::string&) {
             // FileStorage recognises YAML by its first line and would open it, so the refusal is
             // our own rule.
             return std::string("%YAML:1.0\n---\nVehicleSize: [ 280, 660 ]\n");
         },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        // Text editors and other tools: accepted as OpenCV reads them.
        {"declaration in single quotes (Python's writer)",
         [](const std::string& s) {
             // Both the quotes and the encoding attribute differ from what our writer puts there.
             return Replaced(s, kDeclaration, "<?xml version='1.0' encoding='utf-8'?>\n");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.VehicleSize[1] == 660; }},
        {"matrix attribute in single quotes",
         [](const std::string& s) {
             return Replaced(s, "<K type_id=\"opencv-matrix\">", "<K type_id='opencv-matrix'>");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.CameraParam[0].K[8] == 1.0; }},
        {"UTF-8 byte-order mark (Windows editors)",
         [](const std::string& s) { return "\xEF\xBB\xBF" + s; }, false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.VehicleSize[0] == 280; }},
        {"UTF-8 and Latin-1 bytes in comments and text",
         [](const std::string& s) {
             // The lone E9 bytes are Latin-1 and not valid UTF-8, so comments are not checked for
             // their encoding.
             return Replaced(Replaced(s, "<VehicleSize>", "<!-- V\xC3\xA9hicule \xE9t\xE9 --><VehicleSize>"),
                             "</opencv_storage>",
                             "<Note>Fahrzeug Gr\xC3\xB6\xC3\x9F" "e</Note></opencv_storage>");
         },
         false, 0, Out::Success, "",
         [](const InnerSV_SvmParamClass& p) { return p.VehicleSize[1] == 660; }},
        {"non-ASCII byte in an element name refused",
         [](const std::string& s) { return ReplaceAll(s, "DiplayRegion2>", "DiplayRegion\xC3\xA92>"); },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"non-ASCII byte in an attribute value refused",
         [](const std::string& s) {
             // The byte accepted in a comment is refused inside an attribute.
             return Replaced(s, "<K type_id=\"opencv-matrix\">", "<K type_id=\"opencv-m\xE9trix\">");
         },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"control byte in a comment refused",
         [](const std::string& s) { return Replaced(s, "<VehicleSize>", "<!-- \x01 --><VehicleSize>"); },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"quotes that do not match refused",
         [](const std::string& s) { return Replaced(s, kDeclaration, "<?xml version='1.0\"?>\n"); },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"byte-order mark twice refused",
         [](const std::string& s) { return "\xEF\xBB\xBF\xEF\xBB\xBF" + s; }, false, kReadOpen,
         Out::Line, kRefused, nullptr},
        {"over 1 MiB",
         [](const std::string& s) { return s + "<!--" + std::string(1100000, 'x') + "-->\n"; },
         false, kReadOpen, Out::Line, kRefused, nullptr},
        {"matrix data count differs from its shape",
         [](const std::string& s) {
             // The declared shape of 9 x 1 is correct, so the fault shows when the data is read.
             // That gives -1 and not the code for a file that cannot be opened.
             return WithElement(s, "K", Matrix("K", 9, 1, "d", "1. 2. 3."));
         },
         false, -1, Out::Line, kRefused, nullptr},
        {"matrix of 100000 x 100000",
         [](const std::string& s) {
             // As doubles this would take 80 GB. The message is about the size, so the shape has
             // to be judged before the matrix is allocated.
             return WithElement(s, "K", Matrix("K", 100000, 100000, "d", "1. 2. 3."));
         },
         false, -1, Out::Line, "K has a wrong size", nullptr},
        {"matrix whose column count is text",
         [](const std::string& s) { return Replaced(s, "<cols>1</cols>", "<cols>q</cols>"); },
         false, -1, Out::Line, "K has a wrong size", nullptr},
        {"matrix with a nonsense element type",
         [](const std::string& s) {
             // The shape and the count are right, so nothing but the unknown element type can
             // cause the refusal.
             return WithElement(s, "K", Matrix("K", 9, 1, "q", "1 2 3 4 5 6 7 8 9"));
         },
         false, -1, Out::Line, kRefused, nullptr},
    };
}

std::string Substituted(std::string str, const std::string& strPath)
{
    // Replaces the first @ and leaves texts without one unchanged, so fixed messages can pass
    // through here too.
    const size_t pos = str.find('@');
    if (pos != std::string::npos)
        str.replace(pos, 1, strPath);
    return str;
}

TEST(ParamReader, TableOfFiles)
{
    const std::string strDefault = DefaultParamFileText();
    // With an empty default text the cases would have nothing to change, and many would be refused
    // for the wrong reason.
    ASSERT_FALSE(strDefault.empty());
    ScratchDir dir;
    // Raised while the file is being named, so the first case is case0.xml but its optional seed
    // copy is reader-case-1.xml.
    int s32Index = 0;
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.pcName);
        const std::string strText = c.makeText(strDefault);
        const std::string strPath =
            dir.Write("case" + std::to_string(s32Index++) + ".xml", strText);
        // The fuzzer starts from these files: fuzz/run collects them this way.
        if (const char* pcSeedDir = std::getenv("SV_PARAM_SEED_DIR"))
            std::ofstream(std::string(pcSeedDir) + "/reader-case-" + std::to_string(s32Index) +
                              ".xml",
                          std::ios::binary)
                << strText;
        // The child hands back its return value and its captured output, so the object has to be
        // examined inside it.
        const ChildOutcome outcome = RunInChild(
            [&]() {
                InnerSV_SvmParamClass param;
                const int s32Ret = param.InnerSV_s32ReadFromXml(strPath.c_str(), c.bReadPatern);
                // Checked before anything else and for refused files too, because the pointer must
                // be cleared on each way out of the reader.
                if (param.pstFileStorage != nullptr)
                    return kCheckFailed; // the file reference must be cleared
                if (c.check && !c.check(param))
                    return kCheckFailed;
                return s32Ret;
            },
            10000);
        EXPECT_TRUE(outcome.bExited) << outcome.Describe();
        // After a crash or a timeout there is no result to compare. The loop goes on, so one bad
        // case does not hide the rest.
        if (!outcome.bExited)
            continue;
        EXPECT_EQ(outcome.s32Result, c.s32Expected) << outcome.Describe();
        switch (c.out) {
        case Out::None:
            EXPECT_EQ(outcome.strOut, "");
            break;
        case Out::Success:
            // The two numbers vary from case to case, so they are copied from the output itself
            // and this comparison covers just the text around them. The values are tested by the
            // checks.
            EXPECT_EQ(outcome.strOut, "read:" + strPath + "succed \nvehicle size:" +
                                          outcome.strOut.substr(outcome.strOut.find("size:") + 5));
            break;
        case Out::Line: {
            const std::string strLine = Substituted(c.strLine, strPath);
            // Compares the beginning alone. The next two checks then make sure that the output is
            // a single line and that it is complete.
            EXPECT_EQ(outcome.strOut.compare(0, strLine.size(), strLine), 0) << outcome.strOut;
            EXPECT_EQ(std::count(outcome.strOut.begin(), outcome.strOut.end(), '\n'), 1)
                << outcome.strOut;
            EXPECT_EQ(outcome.strOut.back(), '\n');
            break;
        }
        }
    }
}

TEST(ParamReader, UnopenablePathsNameTheFile)
{
    ScratchDir dir;
    const std::string strFifo = dir.Path("fifo.xml");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that simply opened it would hang until the child is stopped.
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    // A folder, a missing file, a FIFO and an endless device. /dev/zero can be opened and read
    // without end, so waiting for the end of the file is no option.
    const std::string astrPaths[] = {dir.Path(""), dir.Path("missing.xml"), strFifo, "/dev/zero"};
    for (const std::string& strPath : astrPaths) {
        SCOPED_TRACE(strPath);
        const ChildOutcome outcome = RunInChild(
            [&] {
                InnerSV_SvmParamClass param;
                const int s32Ret = param.InnerSV_s32ReadFromXml(strPath.c_str(), false);
                // The class method does not fall back to defaults: a failed read leaves the object
                // uninitialised. The fallback belongs to the public load.
                return param.bInitialized ? kCheckFailed : s32Ret;
            },
            10000);
        EXPECT_TRUE(outcome.bExited) << outcome.Describe();
        EXPECT_EQ(outcome.s32Result, SV_ERR_XML_READ_OPEN);
        // Malformed text returns the same code, so the message tells the two apart: there a colon
        // and a reason follow "failed", here the line ends.
        EXPECT_EQ(outcome.strOut, "InnerSV_s32ReadFromXml:Read " + strPath + " failed\n");
    }
}

} // namespace
