// library_pending.cpp - stand-in for the library's display update while it is
// not built yet (app/CMakeLists.txt decides); it draws nothing.
#include "sv_api.h"

#ifdef SV_PENDING_UPDATE_IMAGE
void SV_UpdateImage(int, bool, int) {}
#endif
