// support_dialogs.h - answers the window's modal dialogs in tests, without a
// person: scripted answers in order, a record of every dialog that was asked.
#ifndef SUPPORT_DIALOGS_H
#define SUPPORT_DIALOGS_H

#include <QList>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

#include "handleCalib.h"

// What a test can check of a dialog after it was answered (the dialog object
// itself is gone by then).
struct SeenDialog {
    DialogRequest::Kind kind;
    QString title;
    QString text;
    QString detail; // a message box's detailed text
    QStringList buttons;
    QList<QMessageBox::ButtonRole> roles; // message boxes only, in button order
    QMessageBox::Icon icon;               // message boxes only
    QString styleSheet;
    Qt::WindowFlags flags;
    QSize fixedSize; // minimum == maximum size of the dialog, else invalid
};

class DialogScript {
public:
    // Installs itself as the window's answerer; the window must outlive it or
    // be given a new answerer.
    explicit DialogScript(handleCalib& window);
    ~DialogScript();

    // Queues answers, consumed one per dialog in order. Once the queue is empty
    // every dialog gets "" (a cancelled directory dialog, the default button).
    DialogScript& then(const QString& answer);
    // Runs for the next dialog instead of a queued text (for example to press
    // keys in the sample dialog); its result is the answer.
    DialogScript& thenDo(const std::function<QString(const DialogRequest&)>& action);

    QList<SeenDialog> seen;
    int count(DialogRequest::Kind kind) const;

private:
    QString answer(const DialogRequest& request);

    handleCalib& window;
    QList<std::function<QString(const DialogRequest&)>> queue;
};

#endif // SUPPORT_DIALOGS_H
