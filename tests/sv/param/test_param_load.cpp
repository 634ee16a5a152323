// Loading the parameter object: a missing file, a refused one and a loaded one
// are told apart, and large cameras' calibrations load back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "param_test_support.h"
#include "sv_api.h"
#include "svsynth_launch.h"

namespace {

// The built-in defaults' camera 0, to see whether defaults are in use.
SV_CAMERA_PARAM_S DefaultCamera()
{
    // Loading a path that does not exist replaces the shared object with the built-in defaults.
    // Callers get that reset as well as the returned camera.
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml("/nonexistent/sv_defaults.xml");
    testing::internal::GetCapturedStdout();
    SV_CAMERA_PARAM_S p;
    int ch = 0;
    SV_GetCameraParam(&ch, &p);
    return p;
}

TEST(ParamLoad, MissingRefusedAndLoadedFilesAreToldApart)
{
    ScratchDir dir;
    const std::string strDefault = DefaultParamFileText();
    const SV_CAMERA_PARAM_S stDefault = DefaultCamera();
    struct Case {
        const char* pcName;
        std::function<std::string()> makePath;
        // The two calls differ for a missing file: this one returns SV_ERR_XML_READ_OPEN, the
        // plain one counts the defaults as success and returns 0. A refused file gives the same
        // code through both.
        int s32Ex;             // SV_LoadParamFromXmlEx
        int s32Plain;          // SV_LoadParamFromXml
        const char* pcReason;  // part of the reason ("" for none)
        double f64K0;          // camera 0's fx afterwards
    };
    const double f64Fx = stDefault.K[0];
    // The default fx, 504.958992, spelled as the parameter file spells it. Cases replace this
    // text, so it has to follow the writer's number format.
    const std::string strFx = "5.0495899200000002e+02";
    // The lambdas hold references to dir, strDefault and strFx, and write their files when the
    // loop calls makePath. The new focal lengths 512.25 and 515.5 are exact in binary, so == works
    // on them.
    const Case aCases[] = {
        {"missing file", [&] { return dir.Path("none.xml"); }, SV_ERR_XML_READ_OPEN, 0,
         "does not exist", f64Fx},
        {"empty path", [&] { return std::string(); }, SV_ERR_XML_READ_OPEN, 0, "does not exist",
         f64Fx},
        {"a folder", [&] { return dir.Path(""); }, SV_ERR_XML_REFUSED, SV_ERR_XML_REFUSED,
         "folder", f64Fx},
        {"garbage", [&] { return dir.Write("garbage.xml", "\x01\x02 not xml"); },
         SV_ERR_XML_REFUSED, SV_ERR_XML_REFUSED, "not a well-formed parameter file", f64Fx},
        {"K out of range",
         [&] { return dir.Write("range.xml", Replaced(strDefault, strFx, "-4.")); },
         SV_ERR_XML_REFUSED, SV_ERR_XML_REFUSED, "CameraParam0/K out of range", f64Fx},
        {"camera slot missing",
         [&] { return dir.Write("lost.xml", WithoutElement(strDefault, "CameraParam4")); },
         SV_ERR_XML_REFUSED, SV_ERR_XML_REFUSED, "CameraParam4 missing", f64Fx},
        {"ImageSize 0 x 0",
         [&] { return dir.Write("size.xml", Replaced(strDefault, "1920 1080", "0 0")); },
         SV_ERR_XML_REFUSED, SV_ERR_XML_REFUSED, "ImageSize", f64Fx},
        {"good file, another fx",
         [&] { return dir.Write("good.xml", Replaced(strDefault, strFx, "512.25")); }, 0, 0, "",
         512.25},
        {"good file with a byte-order mark",
         [&] {
             return dir.Write("bom.xml", "\xEF\xBB\xBF" + Replaced(strDefault, strFx, "515.5"));
         },
         0, 0, "", 515.5},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pcName);
        const std::string strPath = c.makePath();
        // Filled beforehand to show that a successful load empties the reason instead of leaving
        // an old one.
        std::string strReason = "stale";
        testing::internal::CaptureStdout();
        const int s32Ex = SV_LoadParamFromXmlEx(strPath.c_str(), &strReason);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.s32Ex, s32Ex);
        // An empty text is found at position 0 of any string, so the find below would prove
        // nothing for successful loads.
        if (c.pcReason[0] == '\0')
            EXPECT_EQ("", strReason);
        else
            EXPECT_NE(std::string::npos, strReason.find(c.pcReason)) << strReason;
        // The reason must stay on one line.
        EXPECT_EQ(std::string::npos, strReason.find('\n'));
        // The object exists and holds the file or the defaults, whole.
        SV_CAMERA_PARAM_S p;
        int ch = 0;
        ASSERT_EQ(0, SV_GetCameraParam(&ch, &p));
        EXPECT_EQ(c.f64K0, p.K[0]);
        // After a failure the whole camera equals the defaults, so no value of a half-read file
        // has stayed behind.
        if (s32Ex != 0)
            EXPECT_EQ(0, std::memcmp(&stDefault, &p, sizeof(p)));
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.s32Plain, SV_LoadParamFromXml(strPath.c_str()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, SV_GetCameraParam(&ch, &p));
        EXPECT_EQ(c.f64K0, p.K[0]);
    }
    // The reason pointer may be null, and the code returned is the same.
    EXPECT_EQ(SV_ERR_XML_READ_OPEN, SV_LoadParamFromXmlEx(dir.Path("none.xml").c_str(), nullptr));
}

// A 4K camera's calibrated values (centre near 1920, focal length near 1000) and a
// 16384-wide one are saved and load back unchanged.
TEST(ParamLoad, LargeCamerasLoadBack)
{
    ScratchDir dir;
    // K must lie below the larger of 1920 and twice the longer side. For 3840 that is 7680, so cx
    // 1982.5 passes. For 640 the floor of 1920 applies, and 1919 is just under it.
    const struct {
        int w, h;
        double fx, cx, cy;
    } aCases[] = {{3840, 2160, 1010.0, 1982.5, 1099.4}, {16384, 9216, 4300.0, 8190.0, 4600.0},
                  {640, 480, 300.0, 1919.0, 240.0}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        // Called for its side effect: each round starts from a fresh default object, which the
        // accessors below need.
        DefaultCamera();
        SV_CAMERA_PARAM_S p;
        // Channel 3 is the highest one the accessors take.
        int ch = 3;
        SV_GetCameraParam(&ch, &p);
        p.K[0] = c.fx;
        p.K[4] = c.fx * 0.95;
        p.K[2] = c.cx;
        p.K[5] = c.cy;
        p.Distortion[0] = 0.05;
        p.Distortion[3] = -0.0003;
        p.ImageSize[0] = c.w;
        p.ImageSize[1] = c.h;
        SV_SetCameraParam(&ch, &p);
        const std::string strPath = dir.Path("large" + std::to_string(c.w) + ".xml");
        ASSERT_EQ(0, SV_SaveParamToXml(strPath.c_str()));
        std::string strReason;
        testing::internal::CaptureStdout();
        // The load replaces the object, so q below comes from the file and not from the earlier
        // SV_SetCameraParam.
        EXPECT_EQ(0, SV_LoadParamFromXmlEx(strPath.c_str(), &strReason)) << strReason;
        testing::internal::GetCapturedStdout();
        SV_CAMERA_PARAM_S q;
        SV_GetCameraParam(&ch, &q);
        EXPECT_EQ(0, std::memcmp(&p, &q, sizeof(p)));
    }
}

// The generator must not render a capture from built-in defaults when its
// --params file was refused.
TEST(ParamLoad, GeneratorRefusesARefusedParameterFile)
{
    ScratchDir dir;
    const std::string strGood = dir.Write("good.xml", DefaultParamFileText());
    // Differs from the good file in the ImageSize alone, so a failed launch can be put down to
    // that.
    const std::string strBad =
        dir.Write("bad.xml", Replaced(DefaultParamFileText(), "1920 1080", "0 0"));
    // The good file serves as the control: if it fails too, the launch is at fault and not the
    // parameter file.
    for (const auto& c : {std::make_pair(strGood, true), std::make_pair(strBad, false)}) {
        // The arguments travel as one string, hence the quotes around the paths.
        const std::string strArgs =
            "--no-pictures --out '" + dir.Path("out") + "' --params '" + c.first + "'";
        EXPECT_EQ(c.second, LaunchSvsynth(strArgs, dir.Path("log")) == 0) << c.first;
        // A non-zero exit could have other causes, so the log must also name the refused node.
        if (!c.second)
            EXPECT_NE(std::string::npos, ReadWholeFile(dir.Path("log")).find("ImageSize"));
    }
}

} // namespace
