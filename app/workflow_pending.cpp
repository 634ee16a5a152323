// workflow_pending.cpp - empty bodies for the slots whose work belongs to the
// point placement, calibrate and save files, compiled only while such a file
// does not exist yet (app/CMakeLists.txt decides).
#include "handleCalib.h"

#ifdef SV_PENDING_INTERACTION
void handleCalib::on_comboBox_view_currentIndexChanged(int) {}
#endif

#ifdef SV_PENDING_CALIBRATE
void handleCalib::on_btn_calibrate_clicked() {}
#endif

#ifdef SV_PENDING_SAVE
void handleCalib::on_btn_save_clicked() {}
#endif
