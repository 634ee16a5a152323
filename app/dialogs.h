// dialogs.h - the sample-layout picture and the version selection dialog.
#ifndef DIALOGS_H
#define DIALOGS_H

#include <QDialog>
#include <QImage>
#include <QMutex>

class QLabel;

namespace Ui {
class calibrationExampleDialog;
class MessageBoxDialog;
} // namespace Ui

// Shows how the calibration cloths are laid out, with a title line and a
// close button above the picture. The main window shows it as a panel inside
// itself (see handleCalib::showSampleLayout), never as a window of its own:
// it takes no focus, and a click on it stays on it.
class calibrationExampleDialog : public QDialog {
    Q_OBJECT

public:
    explicit calibrationExampleDialog(QWidget* parent = nullptr);
    ~calibrationExampleDialog() override;
    // Shows this picture instead of the stock one, at its own size.
    void setPicture(const QImage& picture);
    static constexpr int kTitleHeight = 30;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Ui::calibrationExampleDialog* ui;
    QLabel* titleLabel = nullptr;
    QLabel* pictureLabel = nullptr;
};

// Asks for the target device's software version and writes its code (0..3)
// into *choice. It cannot be cancelled from the keyboard.
class MessageBoxDialog : public QDialog {
    Q_OBJECT

public:
    explicit MessageBoxDialog(int* choice, QWidget* parent = nullptr);
    ~MessageBoxDialog() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_btn_old_pressed();
    void on_btn_horizontal_pressed();
    void on_btn_vertical_pressed();
    void on_btn_horis_new_pressed();

private:
    void choose(int code);

    Ui::MessageBoxDialog* ui;
    int* choice; // not owned
    QMutex choiceMutex;
};

#endif // DIALOGS_H
