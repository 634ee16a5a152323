// camera_names.h - what the four cameras are called, in channel order (left,
// right, front, back). The back camera is "back" / "Back" wherever this
// system names it; "Rear_Camera" and "Rear-camera" survive only inside the
// fixed texts of the point check and the camera list, which users know.
#ifndef SV_WORKFLOW_CAMERA_NAMES_H
#define SV_WORKFLOW_CAMERA_NAMES_H

struct CameraName {
    const char* id;            // points-file nodes, lens file names, JSON reports
    const char* title;         // notices, buttons, the sample layout
    const char* pictureSuffix; // NAME<suffix> is the camera's picture in a capture
    const char* pointLine;     // start of a line naming its missing points
    const char* reportLabel;   // start of its line in the calibration report
    const char* badText;       // camera list: its picture cannot be read
    const char* lackingText;   // camera list: no picture, or not checked
};

inline constexpr CameraName kCameraName[4] = {
    {"left", "Left", "_l.jpg", "Left_Camera", "Left   : ", "Left-camera is bad",
     "Lacking left-camera"},
    {"right", "Right", "_r.jpg", "Right_Camera", "Right : ", "Rigth-camera is bad",
     "Lacking rigth-Camera"},
    {"front", "Front", "_f.jpg", "Front_Camera", "Front : ", "Front-camera is bad",
     "Lacking front-camera"},
    {"back", "Back", "_b.jpg", "Rear_Camera", "Back  : ", "Rear-camera is bad",
     "Lacking Rear-camera"},
};

#endif // SV_WORKFLOW_CAMERA_NAMES_H
