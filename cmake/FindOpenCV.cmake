# Finds OpenCV's per-module Debian packages (libopencv-<module>-dev), which ship
# headers and libraries but no OpenCVConfig.cmake (that one comes only with the
# umbrella libopencv-dev). Defines OpenCV_INCLUDE_DIRS, OpenCV_LIBS and an
# imported target opencv_<module> per requested component.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)

set(_opencv_components ${OpenCV_FIND_COMPONENTS})
if(NOT _opencv_components)
  set(_opencv_components core)
endif()

set(OpenCV_LIBS)
set(_opencv_missing)
foreach(_comp ${_opencv_components})
  find_library(OpenCV_${_comp}_LIBRARY NAMES opencv_${_comp})
  if(OpenCV_${_comp}_LIBRARY AND OpenCV_INCLUDE_DIR)
    set(OpenCV_${_comp}_FOUND TRUE)
    if(NOT TARGET opencv_${_comp})
      add_library(opencv_${_comp} UNKNOWN IMPORTED)
      set_target_properties(opencv_${_comp} PROPERTIES
        IMPORTED_LOCATION "${OpenCV_${_comp}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
    endif()
    list(APPEND OpenCV_LIBS opencv_${_comp})
  else()
    list(APPEND _opencv_missing ${_comp})
  endif()
endforeach()

if(OpenCV_INCLUDE_DIR AND EXISTS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp")
  file(STRINGS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _ver REGEX "#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
  string(REGEX REPLACE ".*MAJOR +([0-9]+).*" "\\1" _maj "${_ver}")
  string(REGEX REPLACE ".*MINOR +([0-9]+).*" "\\1" _min "${_ver}")
  string(REGEX REPLACE ".*REVISION +([0-9]+).*" "\\1" _rev "${_ver}")
  set(OpenCV_VERSION "${_maj}.${_min}.${_rev}")
endif()

set(OpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIR})
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV
  REQUIRED_VARS OpenCV_INCLUDE_DIR OpenCV_LIBS
  VERSION_VAR OpenCV_VERSION
  HANDLE_COMPONENTS)
mark_as_advanced(OpenCV_INCLUDE_DIR)
