// support_dialogs.cpp - scripted answers for the window's dialog seam.
#include "support_dialogs.h"

#include <QAbstractButton>
#include <QDialog>

// Hooks into the window so that each request it raises goes to answer(), which first copies what a
// test may check into seen and then takes the oldest queued reply. Texts and actions share one
// queue as functions, so then() and thenDo() can be chained and mixed freely. Queue the answers
// before triggering the dialogs that need them.
DialogScript::DialogScript(handleCalib& window) : window(window)
{
    window.dialogAnswerer = [this](const DialogRequest& request) { return answer(request); };
}

DialogScript::~DialogScript()
{
    // The installed lambda holds this script's address, so it must not stay in the window once the
    // script is gone.
    window.dialogAnswerer = nullptr;
}

DialogScript& DialogScript::then(const QString& text)
{
    queue.append([text](const DialogRequest&) { return text; });
    return *this;
}

DialogScript& DialogScript::thenDo(const std::function<QString(const DialogRequest&)>& action)
{
    queue.append(action);
    return *this;
}

int DialogScript::count(DialogRequest::Kind kind) const
{
    int n = 0;
    for (const SeenDialog& dialog : seen) {
        n += dialog.kind == kind ? 1 : 0;
    }
    return n;
}

QString DialogScript::answer(const DialogRequest& request)
{
    SeenDialog record;
    record.kind = request.kind;
    record.title = request.title;
    record.text = request.text;
    record.detail = request.detail;
    record.buttons = request.buttons;
    record.icon = QMessageBox::NoIcon;
    if (request.dialog != nullptr) {
        record.styleSheet = request.dialog->styleSheet();
        record.flags = request.dialog->windowFlags();
        if (request.dialog->minimumSize() == request.dialog->maximumSize()) {
            record.fixedSize = request.dialog->minimumSize();
        }
        if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
            record.icon = box->icon();
            const QList<QAbstractButton*> buttons = box->buttons();
            // A text that matches no button adds no role, so roles can be shorter than buttons.
            for (const QString& text : request.buttons) {
                for (QAbstractButton* button : buttons) {
                    if (button->text() == text) {
                        record.roles.append(box->buttonRole(button));
                        break;
                    }
                }
            }
        }
    }
    seen.append(record);
    if (queue.isEmpty()) {
        return QString();
    }
    // The entry leaves the queue before it runs, so a dialog raised inside an action gets the next
    // answer.
    return queue.takeFirst()(request);
}
